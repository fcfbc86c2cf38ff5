#pragma once

#include "common/DataPlace.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace kestrova {

class CheckScheduler;
struct CheckProgress;
class DbGrid;
class DropDownCombo;
struct ChannelFilter;
class HintRouter;
class RadioGroup;
class StatusPanels;
class TfExTrans;
class TfImTrans;

// The hint of the main window's status bar: which store file is open.
QString StoreHint(const QString& storePath);
// The status bar's account of a check run that ended after `elapsedMs`, by itself or `stopped` before its end: rows
// decided of the rows in view, the verdicts, the time taken.
QString CheckSummaryText(const CheckProgress& progress, qint64 elapsedMs, bool stopped);

// The main window: filter controls, command buttons, check settings, the grid over the current view and
// the status bar. It owns the one store connection. `executablePath` decides the store file and the export
// window's folder (DataPlaceFor; tests point it into a temporary folder); the caption's version comes from the
// running executable's own record.
class Tfmain : public QMainWindow {
    Q_OBJECT
public:
    explicit Tfmain(const QString& executablePath = QCoreApplication::applicationFilePath(), QWidget* parent = nullptr);
    ~Tfmain() override;

    Connection& connection() { return conEDB; }
    Command& command() { return cmdADO; }
    Dataset& currentView() { return qryDatV; }
    StatusPanels* statusPanels() const { return stat1; }

    // Closes a running check and the store; runs once, from the window's destruction.
    void FormDestroy();

    // The import and export windows, created after the main window at start-up; not owned.
    void setSubWindows(TfImTrans* importWindow, TfExTrans* exportWindow);

    // Handlers of the filter and the command buttons.
    void cbbChnGrpChange();
    void cbbGrpDropDown();
    void cbbChnDropDown();
    void grpRewDblClick();
    void btnClearClick();
    void btnImportClick();
    void btnExportClick();
    // The check run: starts with the button down, stops with it up.
    void btnCheckClick();
    void btnExportXLSClick();
    void btnImportXLSClick();
    void dbgrd1DblClick();
    CheckScheduler* scheduler() const { return m_scheduler; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void FormCreate();
    void FormResize();
    void dsetAfterOpen();
    void dsetAfterScroll();
    // The hint of the grid cell under a point of its viewport when that is a result cell with a check record.
    QString resultCellHint(const QPoint& viewportPos);
    // A source's last check and its record over the kept checks, as the status bar and the result cell's hint show it.
    QString SourceRecordText(qint64 fid);
    ChannelFilter readFilter() const;
    // Posts a row the user is editing in the grid before the view is used otherwise; false (the store's
    // message shown, the row still in edit) when the store refuses it.
    bool leaveEditedRow();
    void showCheckProgress();
    // The next command takes the last run's account out of the status bar.
    void endRunSummary();
    // Runs `work` with the hourglass cursor and the grid suspended, both restored on every path.
    template <class Work> void withGridSuspended(Work&& work);

    QString m_executablePath;
    DataPlace m_place;
    bool m_destroyed = false;

    Connection conEDB;
    Command cmdADO{conEDB};
    Dataset qryDatV{conEDB};

    HintRouter* m_hints = nullptr;
    QString m_gridHintShown;  // what the pointer over the grid last put in the status bar
    TfImTrans* fImTrans = nullptr;
    TfExTrans* fExTrans = nullptr;
    QFrame* pnl1 = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnImport = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnImportXLS = nullptr;
    QGroupBox* grpNew = nullptr;
    QLabel* lblgrp = nullptr;
    DropDownCombo* cbbGrp = nullptr;
    QLabel* lblchn = nullptr;
    DropDownCombo* cbbChn = nullptr;
    QLabel* lblAdr = nullptr;
    QLineEdit* edtUrl = nullptr;
    RadioGroup* rgChecked = nullptr;
    QPushButton* btnExportXLS = nullptr;
    QLabel* lblCount = nullptr;
    QSpinBox* neThread = nullptr;
    QLabel* lbl1 = nullptr;
    QSpinBox* neTimeOut = nullptr;
    QPushButton* btnCheck = nullptr;
    QProgressBar* pbCheck = nullptr;
    QLabel* lblCheckProgress = nullptr;
    CheckScheduler* m_scheduler = nullptr;
    QElapsedTimer m_runClock;  // valid while a run goes
    qint64 m_runMs = 0;        // how long the last run took
    bool m_runSummaryShown = false;
    bool m_runStopped = false;  // the last run was stopped before its end
    DbGrid* dbgrd1 = nullptr;
    StatusPanels* stat1 = nullptr;
};

}  // namespace kestrova
