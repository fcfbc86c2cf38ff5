#pragma once

#include <QDialog>
#include <QStringList>

namespace kestrova {

class Connection;
class Dataset;

// The export window: lives from start-up to the end of the program and is shown modally on demand. Its
// scheme list uses the main window's store connection; its rows come from the view it is pointed at.
class TfExTrans : public QDialog {
    Q_OBJECT
public:
    explicit TfExTrans(Connection& connection, QWidget* parent = nullptr);

    // The group order list, refilled by the main window before each showing.
    void setGroupOrder(const QStringList& groups) { m_groups = groups; }
    QStringList groupOrder() const { return m_groups; }
    // The dataset whose rows are exported (the main window's current view); not owned.
    void setSourceView(Dataset* view) { m_source = view; }
    Dataset* sourceView() const { return m_source; }

private:
    Connection& m_connection;
    QStringList m_groups;
    Dataset* m_source = nullptr;
};

}  // namespace kestrova
