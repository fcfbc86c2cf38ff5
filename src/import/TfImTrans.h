#pragma once

#include <QDialog>

namespace kestrova {

class Dataset;

// The import window: lives from start-up to the end of the program and is shown modally on demand.
// The rows it merges go into its target dataset (the main window's current view), which it never owns,
// opens or closes.
class TfImTrans : public QDialog {
    Q_OBJECT
public:
    explicit TfImTrans(QWidget* parent = nullptr);

    void setTargetDataSet(Dataset* target) { m_target = target; }
    Dataset* targetDataSet() const { return m_target; }

private:
    Dataset* m_target = nullptr;
};

}  // namespace kestrova
