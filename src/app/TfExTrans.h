#pragma once

#include "export/ExportGenerator.h"
#include "export/ExportSource.h"
#include "export/ExportWriter.h"
#include "store/Dataset.h"

#include <QDialog>
#include <QSpinBox>
#include <QStringList>

#include <functional>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;

namespace kestrova {

class Connection;
class DbGrid;
class RadioGroup;

// The export window: lives from start-up to the end of the program and is shown modally on demand. Its
// scheme list uses the main window's store connection and is the only thing it writes; its rows come from
// the view it is pointed at, which it only reads. GUI thread only.
class TfExTrans : public QDialog {
    Q_OBJECT
public:
    explicit TfExTrans(Connection& connection, QWidget* parent = nullptr);
    ~TfExTrans() override;

    // The group order list (the items of lstGrp), refilled by the main window before each showing.
    void setGroupOrder(const QStringList& groups);
    QStringList groupOrder() const;
    // The dataset whose rows are exported (the main window's current view); not owned.
    void setSourceView(Dataset* view) { m_source = view; }
    Dataset* sourceView() const { return m_source; }
    // The directory the pages' captions are relative to; the running executable's directory unless set.
    void setProgramDirectory(const QString& directory) { m_programDirectory = directory; }
    QString programDirectory() const { return m_programDirectory; }
    // Called after a successful save with the full path of the last file written ("" when there were no
    // pages) and the program's directory. By default the desktop's file manager shows the file.
    using ShowFileHook = std::function<void(const QString& lastFile, const QString& programDirectory)>;
    void setShowFileHook(ShowFileHook hook);

    Dataset& schemes() { return qrycfg; }
    const ExportSource& exportSource() const { return cds1; }
    // The preview pages as they stand, with any edits the user made: caption and file text (lines in CR LF).
    std::vector<ExportFile> currentPages() const;

    // Handlers.
    void FormShow();
    void FormClose();
    void qrycfgAfterPost();
    void dbrgrpfFormatChange(QObject* sender);
    void tmrRefreshTimer();
    bool lstGrpDragOver(QObject* source) const;
    // `position` in the coordinates of lstGrp's viewport.
    void lstGrpDragDrop(QObject* source, const QPoint& position);
    void cds1FilterRecord(const ExportRow& row, bool& accept) const;
    void LoadExportSource();
    void BuildExportText();
    void btnSaveClick();

signals:
    // Raised after every rebuild of the preview, also when it ended with an error.
    void pagesRebuilt();
    // Raised after a successful save with a note for the status bar: how many files were written, and where.
    void saved(const QString& note);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

public slots:
    void done(int result) override;

private:
    void buildControls();
    void startRefresh();
    void showSchemeControls();
    void checkClicked(QCheckBox* box, const char* field);
    void formatClicked(int index);
    void encodeClicked(int index);
    void dirEdited(const QString& text);
    // A best-sources control changed by the user: stored for the scheme, the preview rebuilt.
    void bestChoiceEdited();
    QString currentSchemeName() const;
    void setSchemeField(const char* field, const QVariant& value);
    void rereadSchemes();
    void layoutSchemeControls();
    ExportOptions readOptions() const;

    Connection& m_connection;
    Dataset* m_source = nullptr;
    QString m_programDirectory;
    ShowFileHook m_showFile;
    ExportOptions m_builtOptions;  // what the pages shown were built with
    QMetaObject::Connection m_focusHandler;
    bool m_showingScheme = false;
    bool m_rereading = false;

    Dataset qrycfg;
    ExportSource cds1;

    QFrame* pnl1 = nullptr;
    QLabel* lbl2 = nullptr;
    DbGrid* dbgrd1 = nullptr;
    QPushButton* btnSave = nullptr;
    RadioGroup* dbrgrpfFormat = nullptr;
    RadioGroup* dbrgrpfEncode = nullptr;
    QCheckBox* dbchk1Tag = nullptr;
    QCheckBox* dbchk1Combi = nullptr;
    QCheckBox* dbchk1Split = nullptr;
    QLabel* lbl1 = nullptr;
    QLineEdit* dbedt1Dir = nullptr;
    // The scheme's choice of the best sources per channel (SaveBest): how many, and the least height and speed.
    QLabel* lblBest = nullptr;
    QSpinBox* neBest = nullptr;
    QLabel* lblMinHeight = nullptr;
    QSpinBox* neMinHeight = nullptr;
    QLabel* lblMinSpeed = nullptr;
    QSpinBox* neMinSpeed = nullptr;
    QSplitter* spl1 = nullptr;
    QFrame* pnl2 = nullptr;
    QLabel* pnl3 = nullptr;
    QListWidget* lstGrp = nullptr;
    QTabWidget* pgc1 = nullptr;
    QTimer* tmrRefresh = nullptr;
};

}  // namespace kestrova
