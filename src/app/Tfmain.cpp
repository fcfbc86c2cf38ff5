#include "app/Tfmain.h"

#include "app/AppVerInfo.h"
#include "app/DbGrid.h"
#include "app/DropDownCombo.h"
#include "app/ErrorBox.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/RadioGroup.h"
#include "app/SpreadsheetExchange.h"
#include "app/StatusPanels.h"
#include "app/TfExTrans.h"
#include "app/TfImTrans.h"
#include "app/TfPlayer.h"
#include "check/MpvEngine.h"
#include "common/DataPlace.h"
#include "common/TextUtil.h"
#include "run/CheckScheduler.h"
#include "run/PlayerLauncher.h"
#include "store/ColumnCatalogue.h"
#include "store/DatasetModel.h"
#include "store/RecCheck.h"
#include "store/RecHistory.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// The size is in pixels because the panel above the grid and the status bar have fixed pixel
// heights, which a size in points could outgrow on a screen of higher density.
QFont PixelFont(const QString& family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    HintRouter::SetHint(button, hint);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

DropDownCombo* MakeFilterCombo(QWidget* parent, const char* name) {
    auto* combo = new DropDownCombo(parent);
    combo->setObjectName(QLatin1String(name));
    return combo;
}

QSpinBox* MakeSpin(QWidget* parent, const char* name, int minimum, int maximum, int step, int value) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    // The range comes before the value: QSpinBox starts with 0 to 99 and cuts a value to the range
    // in force, so a larger start value set first would be lost.
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    spin->setValue(value);
    return spin;
}

}  // namespace

// The separators are those of the platform: on Windows D:/tv/a.db is shown as D:\tv\a.db.
QString StoreHint(const QString& storePath) {
    return QStringLiteral("数据库文件：") + QDir::toNativeSeparators(storePath);
}

QString CheckSummaryText(const CheckProgress& progress, qint64 elapsedMs, bool stopped) {
    const qint64 seconds = (elapsedMs + 500) / 1000;
    const QString time = seconds < 60     ? QStringLiteral("%1秒").arg(seconds)
                         : seconds < 3600 ? QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60)
                                          : QStringLiteral("%1时%2分").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1 %2/%3  OK %4  NG %5  TO %6  用时%7")
        .arg(stopped ? QStringLiteral("检查停止") : QStringLiteral("检查完成"))
        .arg(progress.decided)
        .arg(progress.total)
        .arg(progress.ok)
        .arg(progress.ng)
        .arg(progress.to)
        .arg(time);
}

Tfmain::Tfmain(const QString& executablePath, QWidget* parent) : QMainWindow(parent), m_executablePath(executablePath) {
    setObjectName(QStringLiteral("fmain"));
    InstallDesktopErrorReport();  // the errors of the core's handlers (a probe's) show in the error box
    qryDatV.setObjectName(QStringLiteral("qryDatV"));
    buildControls();
    m_hints = new HintRouter([this](const QString& hint) { stat1->setPanelText(0, hint); }, this);
    connect(&qryDatV, &Dataset::afterOpen, this, &Tfmain::dsetAfterOpen);
    connect(&qryDatV, &Dataset::afterScroll, this, &Tfmain::dsetAfterScroll);
    connect(&qryDatV, &Dataset::afterPost, this, &Tfmain::dsetAfterScroll);
    connect(&qryDatV, &Dataset::afterCancel, this, &Tfmain::dsetAfterScroll);
    // While the grid is suspended (imports, claims) the position is shown once, when it catches up.
    connect(&qryDatV, &Dataset::currentMoved, this, &Tfmain::dsetAfterScroll);
    // The position is the grid's, which a sort changes.
    connect(dbgrd1->datasetModel(), &QAbstractItemModel::layoutChanged, this, &Tfmain::dsetAfterScroll);

    // The filter runs on the user's edits only: textEdited and activated are never raised by the program's
    // own changes to these controls.
    for (DropDownCombo* combo : {cbbGrp, cbbChn}) {
        connect(combo->lineEdit(), &QLineEdit::textEdited, this, &Tfmain::cbbChnGrpChange);
        // The combo box also reports an activation when the typed text merely matches an item as the box
        // loses focus; only a pick that changed the text is a change.
        connect(combo, &QComboBox::activated, this, [this] {
            if (!qryDatV.active() || ViewStatementFor(readFilter()) != qryDatV.sql())
                cbbChnGrpChange();
        });
    }
    connect(edtUrl, &QLineEdit::textEdited, this, &Tfmain::cbbChnGrpChange);
    connect(rgChecked, &RadioGroup::itemClicked, this, &Tfmain::cbbChnGrpChange);
    connect(cbbGrp, &DropDownCombo::dropDown, this, &Tfmain::cbbGrpDropDown);
    connect(cbbChn, &DropDownCombo::dropDown, this, &Tfmain::cbbChnDropDown);
    grpNew->installEventFilter(this);
    connect(btnClear, &QPushButton::clicked, this, &Tfmain::btnClearClick);
    connect(btnImport, &QPushButton::clicked, this, &Tfmain::btnImportClick);
    connect(btnExport, &QPushButton::clicked, this, &Tfmain::btnExportClick);

    m_scheduler = new CheckScheduler(
        this, conEDB, cmdADO, qryDatV, [this] { return neThread->value(); }, [this] { return neTimeOut->value(); });
    m_scheduler->setLauncher(std::make_unique<PlayerLauncher>(&TfPlayer::NewViewer));
    connect(btnCheck, &QPushButton::clicked, this, &Tfmain::btnCheckClick);
    connect(btnExportXLS, &QPushButton::clicked, this, &Tfmain::btnExportXLSClick);
    connect(btnImportXLS, &QPushButton::clicked, this, &Tfmain::btnImportXLSClick);
    connect(m_scheduler, &CheckScheduler::runEnded, this, [this] {
        btnCheck->setChecked(false);
        btnCheckClick();
    });
    connect(m_scheduler, &CheckScheduler::storeFailed, this,
            [this](const QString& message) { Prompts::error(this, message); });
    connect(m_scheduler, &CheckScheduler::progressChanged, this, &Tfmain::showCheckProgress);
    connect(m_scheduler, &CheckScheduler::lockWaitChanged, this, &Tfmain::showCheckProgress);
    // The last run's account stays until the next command.
    for (QPushButton* command : {btnClear, btnImport, btnExport, btnExportXLS, btnImportXLS})
        connect(command, &QPushButton::clicked, this, &Tfmain::endRunSummary);
    connect(dbgrd1, &QAbstractItemView::doubleClicked, this, &Tfmain::dbgrd1DblClick);
    FormCreate();
}

// The work is done here because the button, the scheduler and the other child widgets still exist;
// the base class deletes the children only after this body has ended.
Tfmain::~Tfmain() {
    FormDestroy();
}

void Tfmain::buildControls() {
    setFont(PixelFont(QStringLiteral("微软雅黑"), 13));
    resize(736, 556);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    pnl1 = new QFrame(central);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFrameShape(QFrame::NoFrame);
    pnl1->setFixedHeight(145);
    column->addWidget(pnl1);

    btnClear = MakeButton(pnl1, "btnClear", QStringLiteral("清空(&C)"),
                          QStringLiteral("清空当前所有显示的频道数据行（过滤条件以外的不受影响）"));
    btnImport = MakeButton(pnl1, "btnImport", QStringLiteral("导入(&I)"),
                           QStringLiteral("导入频道数据从其他文件(TXT，M3U)，合并到当前数据中，忽略掉重复地址连接。"));
    btnExport = MakeButton(pnl1, "btnExport", QStringLiteral("导出(&E)"),
                           QStringLiteral("导出频道数据到其他文件(TXT，M3U)，仅导出当前过滤条件显示的内容行。"));
    btnImportXLS = MakeButton(
        pnl1, "btnImportXLS", QStringLiteral("XLS导入(&L)"),
        QStringLiteral(
            "导入频道数据从EXCEL或WPS/ET当前页面（请预先打开软件），合并到当前数据中，忽略掉重复地址连接。"));

    grpNew = new QGroupBox(QStringLiteral("过滤频道"), pnl1);
    grpNew->setObjectName(QStringLiteral("grpNew"));
    HintRouter::SetHint(grpNew, QStringLiteral("各种条件过滤频道内容，双击间隙处清空过滤条件"));
    lblgrp = MakeLabel(grpNew, "lblgrp", QStringLiteral("分类:"));
    cbbGrp = MakeFilterCombo(grpNew, "cbbGrp");
    lblchn = MakeLabel(grpNew, "lblchn", QStringLiteral("频道:"));
    cbbChn = MakeFilterCombo(grpNew, "cbbChn");
    lblAdr = MakeLabel(grpNew, "lblAdr", QStringLiteral("地址链接:"));
    edtUrl = new QLineEdit(grpNew);
    edtUrl->setObjectName(QStringLiteral("edtUrl"));
    rgChecked = new RadioGroup(QStringLiteral("检查结果"),
                               {QStringLiteral("空=未知"), QStringLiteral("OK=有效"), QStringLiteral("NG=无效"),
                                QStringLiteral("TO=超时"), QStringLiteral("[全体]")},
                               2, grpNew);
    rgChecked->setObjectName(QStringLiteral("rgChecked"));

    auto* filter = new QGridLayout(grpNew);
    filter->setContentsMargins(8, 4, 8, 6);
    filter->addWidget(lblgrp, 0, 0);
    filter->addWidget(cbbGrp, 0, 1);
    filter->addWidget(lblchn, 0, 2);
    filter->addWidget(cbbChn, 0, 3);
    filter->addWidget(lblAdr, 1, 0);
    filter->addWidget(edtUrl, 1, 1, 1, 3);
    filter->addWidget(rgChecked, 0, 4, 2, 1);
    filter->setColumnStretch(1, 1);
    filter->setColumnStretch(3, 2);

    btnExportXLS = MakeButton(
        pnl1, "btnExportXLS", QStringLiteral("XLS导出(&S)"),
        QStringLiteral(
            "导出频道数据到EXCEL或WPS/ET当前页面（请预先打开软件），导出范围为当前显示所有行(受过滤影响)。"));
    lblCount = MakeLabel(pnl1, "lblCount", QStringLiteral("检查线程数:"));
    neThread = MakeSpin(pnl1, "neThread", 1, 10, 1, 4);
    lbl1 = MakeLabel(pnl1, "lbl1", QStringLiteral("检查超时秒:"));
    neTimeOut = MakeSpin(pnl1, "neTimeOut", 5, 60, 5, 10);
    btnCheck = MakeButton(pnl1, "btnCheck", QStringLiteral("开始检查(&D)"),
                          QStringLiteral("按指定线程数和链接超时播放各频道源检查有效性(需要libmpv和解码库)"));
    btnCheck->setCheckable(true);
    btnCheck->setFocusPolicy(Qt::NoFocus);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(btnClear);
    buttons->addWidget(btnImport);
    buttons->addWidget(btnExport);
    buttons->addWidget(btnImportXLS);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btnExportXLS);
    bottom->addSpacing(12);
    bottom->addWidget(lblCount);
    bottom->addWidget(neThread);
    bottom->addSpacing(12);
    bottom->addWidget(lbl1);
    bottom->addWidget(neTimeOut);
    bottom->addStretch(1);
    bottom->addWidget(btnCheck);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(grpNew, 1);
    right->addLayout(bottom);

    auto* top = new QHBoxLayout(pnl1);
    top->setContentsMargins(6, 4, 6, 4);
    top->addLayout(buttons);
    top->addLayout(right, 1);

    dbgrd1 = new DbGrid(central);
    dbgrd1->setObjectName(QStringLiteral("dbgrd1"));
    HintRouter::SetHint(dbgrd1, QStringLiteral("双击任意行:打开频道源，观察实际播放效果(需要完整的codecs解码库)。"));
    // A double-click opens the viewer; cells are edited by typing or F2.
    dbgrd1->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    dbgrd1->setFont(PixelFont(QStringLiteral("新宋体"), 13));
    dbgrd1->horizontalHeader()->setFont(PixelFont(QStringLiteral("微软雅黑"), 13));
    dbgrd1->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { color: rgb(128, 0, 128); }"));
    dbgrd1->verticalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(166, 202, 240); }"));
    dbgrd1->setDataset(&qryDatV);
    // A click on a heading sorts the grid (only: exports, checks and the spreadsheet walk the view in fID order).
    dbgrd1->setSortingEnabled(true);
    dbgrd1->viewport()->setMouseTracking(true);
    dbgrd1->viewport()->installEventFilter(this);
    column->addWidget(dbgrd1, 1);

    stat1 = new StatusPanels(this);
    stat1->setObjectName(QStringLiteral("stat1"));
    stat1->setFixedHeight(19);
    setStatusBar(stat1);
    // Progress of a check run, in the status bar (always in sight, whatever the window's width): rows decided
    // out of the rows in view, and the verdicts so far.
    auto* progress = new QWidget;
    pbCheck = new QProgressBar(progress);
    pbCheck->setObjectName(QStringLiteral("pbCheck"));
    pbCheck->setTextVisible(false);
    pbCheck->setFixedWidth(90);
    lblCheckProgress = MakeLabel(progress, "lblCheckProgress", QString());
    auto* progressRow = new QHBoxLayout(progress);
    progressRow->setContentsMargins(2, 2, 2, 2);
    progressRow->addWidget(pbCheck);
    progressRow->addWidget(lblCheckProgress, 1);
    stat1->setOverlay(progress, 320);

    setTabOrder(cbbGrp, cbbChn);
    setTabOrder(cbbChn, edtUrl);
    setTabOrder(edtUrl, rgChecked->item(0));
    setTabOrder(rgChecked->item(0), btnImport);
    setTabOrder(btnImport, btnExport);
    setTabOrder(btnExport, btnClear);
    setTabOrder(btnClear, btnExportXLS);
    setTabOrder(btnExportXLS, btnImportXLS);
    setTabOrder(btnImportXLS, neThread);
    setTabOrder(neThread, neTimeOut);
    setTabOrder(neTimeOut, dbgrd1);
}

// Opens the store and gives the window its title. A failure is shown in a box and leaves the
// window up with no usable store, which is why handlers ask qryDatV.active() before they read a
// row.
void Tfmain::FormCreate() {
    HintRouter::SetHint(this, AppTitle());
    {
        const TAppVerInfo version(this);
        setWindowTitle(HintRouter::OwnHint(this) + version.ProductVersion());
    }
    // The place has to be known before the hint, the folder and the file; setSubWindows() later
    // takes the export folder from it as well.
    m_place = DataPlaceFor(m_executablePath);
    // Hovering over the status bar says which store is open (an installed copy keeps it in the user's folders).
    HintRouter::SetHint(stat1, StoreHint(m_place.storePath));
    try {
        // The folder is prepared first, since the file is opened inside it.
        PrepareStoreFolder(m_place);
        OpenStoreFile(conEDB, cmdADO, qryDatV, m_place.storePath);
    } catch (const std::exception& e) {
        ShowErrorBox(this, e);
        return;
    }
    // Said once, now, rather than by every import or check that would fail later.
    if (conEDB.isOpen() && conEDB.isReadOnly())
        Prompts::error(this, ReadOnlyStoreMessage(conEDB.path()));
}

void Tfmain::FormDestroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    // Releasing the check button is the stop path of a check run: every probe closes before the
    // store does.
    btnCheck->setChecked(false);
    btnCheckClick();
    // Viewers still open store their verdicts while the store is still there.
    m_scheduler->closeViewers();
    TfPlayer::CloseAllOwnedBy(this);
    Probe::CloseAllOwnedBy(this);
    qryDatV.close();
    conEDB.close();
}

// Writes a row still being edited and returns false when that fails. Callers must then give up
// their action, because the dataset still holds the edit and the stored rows lack it.
bool Tfmain::leaveEditedRow() {
    return RunHandler(this, [&] { qryDatV.checkBrowseMode(); });
}

void Tfmain::closeEvent(QCloseEvent* event) {
    // A row the store refuses stays on screen for the user to correct or abandon (Esc).
    if (!leaveEditedRow()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void Tfmain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void Tfmain::FormResize() {
    // A frame 736 wide asks for 636 and leaves 100 to the row position. A frame narrower than 100
    // gives a negative number, which the bar takes as 0.
    stat1->setPanel0Width(frameGeometry().width() - 100);
}

void Tfmain::dsetAfterOpen() {
    // The labels are set after each opening because a change of filter closes the dataset and
    // opens it with another statement.
    ApplyColumnLabels(qryDatV);
}

void Tfmain::dsetAfterScroll() {
    if (qryDatV.controlsDisabled())
        return;
    // An empty view is at no row of none: "0/0"; the row is the grid's, in its sorted order.
    stat1->setPanelText(1, QStringLiteral("%1/%2").arg(qMax(0, dbgrd1->recNo())).arg(qryDatV.recordCount()));
    // The current row's last check, why it ended so and when, as the user moves through the grid (other
    // moves of the row, a claim or a re-query, leave the panel's text alone).
    if (dbgrd1->hasFocus() && qryDatV.active() && !qryDatV.isEmpty())
        stat1->setPanelText(0, SourceRecordText(qryDatV.asInteger(qryDatV.fieldByName(QStringLiteral("fID")))));
}

QString Tfmain::resultCellHint(const QPoint& viewportPos) {
    const QModelIndex index = dbgrd1->indexAt(viewportPos);
    if (!index.isValid() || !qryDatV.active() || index.column() != qryDatV.fieldByName(QStringLiteral("fResult")))
        return QString();
    const int row = dbgrd1->datasetModel()->rowFromIndex(index);
    const qint64 fid = qryDatV.displayText(row, qryDatV.fieldByName(QStringLiteral("fID"))).toLongLong();
    return SourceRecordText(fid);
}

QString Tfmain::SourceRecordText(qint64 fid) {
    // The last check, then the source's record over the kept checks.
    const QString last = CheckRecordText(CheckRecordOf(conEDB, fid));
    const QString record = CheckHistoryText(CheckHistorySummaryOf(conEDB, fid));
    if (last.isEmpty() || record.isEmpty())
        return last + record;
    return last + QStringLiteral(" · ") + record;
}

bool Tfmain::eventFilter(QObject* watched, QEvent* event) {
    // Only the group box's own free area clears: labels and the radio group's frame pass a double-click they
    // do not use up to the group box, so the point decides, not which widget the event reached.
    if (watched == grpNew && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A point that lies on a child is swallowed without clearing; only a point with no child
        // under it empties the filter. In both cases the event ends here.
        if (grpNew->childAt(mouse->position().toPoint()))
            return true;
        grpRewDblClick();
        return true;
    }
    // The result cell's hint is its row's last check; elsewhere the grid's own hint stands.
    if (watched == dbgrd1->viewport() && event->type() == QEvent::MouseMove) {
        const QString reason = resultCellHint(static_cast<QMouseEvent*>(event)->position().toPoint());
        const QString hint = reason.isEmpty() ? HintRouter::HintFor(dbgrd1) : reason;
        // The panel is written only when the hint differs from the last one, not on each pixel
        // moved. A message that another handler has put there therefore stays until the pointer
        // reaches a cell with a different hint.
        if (hint != m_gridHintShown) {
            m_gridHintShown = hint;
            stat1->setPanelText(0, hint);
        }
    }
    // Mouse moves are passed on after the hint is set, so the grid still handles them itself.
    return QMainWindow::eventFilter(watched, event);
}

// The texts are trimmed, so stray blanks around a typed name neither narrow the view nor make the
// statement differ from the one already running.
ChannelFilter Tfmain::readFilter() const {
    ChannelFilter filter;
    filter.group = Trim(cbbGrp->currentText());
    filter.channel = Trim(cbbChn->currentText());
    filter.url = Trim(edtUrl->text());
    filter.resultChoice = rgChecked->itemIndex();
    return filter;
}

void Tfmain::cbbChnGrpChange() {
    endRunSummary();
    RunHandler(this, [&] {
        qryDatV.checkBrowseMode();  // a row edited in the grid is written before the view closes
        qryDatV.close();
        qryDatV.setSql(ViewStatementFor(readFilter()));
        qryDatV.open();
    });
}

// The list is read anew on each drop-down, so it follows imports and deletions. It comes from the
// table and not from the view, so groups hidden by the filter can still be picked.
void Tfmain::cbbGrpDropDown() {
    RunHandler(this, [&] {
        QStringList groups;
        FillDistinctList(conEDB, QStringLiteral("RecData"), QStringLiteral("fGroup"), QString(),
                         QStringLiteral("min(fid)"), groups);
        cbbGrp->replaceItems(groups);
        // With twelve groups the label reads 分类(12):.
        lblgrp->setText(QStringLiteral("分类(%1):").arg(groups.size()));
    });
}

// The condition is built from the group box as it stands at this moment, so the channels offered
// follow the group chosen or typed there.
void Tfmain::cbbChnDropDown() {
    RunHandler(this, [&] {
        QStringList channels;
        FillDistinctList(conEDB, QStringLiteral("RecData"), QStringLiteral("fChannel"),
                         ChannelListWhere(Trim(cbbGrp->currentText())), QStringLiteral("min(fid)"), channels);
        cbbChn->replaceItems(channels);
        lblchn->setText(QStringLiteral("频道(%1):").arg(channels.size()));
    });
}

void Tfmain::grpRewDblClick() {
    // This has to be read before the controls are emptied, as afterwards the filter would never
    // count as set. With nothing set, the view is not reopened.
    const bool wasSet = readFilter().isSet();
    // The controls are emptied without starting the filter, so the view is reopened once at the
    // end and not for each half-cleared state.
    cbbGrp->setTextSilently(QString());
    cbbChn->setTextSilently(QString());
    edtUrl->clear();
    rgChecked->setItemIndex(-1);
    if (wasSet)
        cbbChnGrpChange();
}

// Cancel is the default button, so pressing Enter by habit deletes nothing. The edited row is
// settled only after the user agrees, and a row that cannot be written stops the deletion.
void Tfmain::btnClearClick() {
    if (Prompts::ask(this, QMessageBox::Question, QStringLiteral("确认"),
                     QStringLiteral("确定清除全体(当前显示的)频道信息吗？"), QMessageBox::Ok | QMessageBox::Cancel,
                     QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    if (!leaveEditedRow())
        return;
    RunHandler(this, [&] { DeleteRowsInView(cmdADO, qryDatV); });
}

// Takes the two windows made elsewhere. Either may be null, and its button then does nothing. Each
// call with an export window adds a connection, so repeating it would report every save more than
// once.
void Tfmain::setSubWindows(TfImTrans* importWindow, TfExTrans* exportWindow) {
    fImTrans = importWindow;
    fExTrans = exportWindow;
    if (fExTrans) {
        fExTrans->setProgramDirectory(m_place.exportRoot);
        connect(fExTrans, &TfExTrans::saved, this, [this](const QString& note) { stat1->setPanelText(0, note); });
    }
}

void Tfmain::btnImportClick() {
    if (!fImTrans || !leaveEditedRow())
        return;
    // The dataset is handed over before exec(), which blocks until the window is dismissed.
    fImTrans->setTargetDataSet(&qryDatV);
    fImTrans->exec();
    fImTrans->close();
}

void Tfmain::btnExportClick() {
    if (!fExTrans || !leaveEditedRow())
        return;
    RunHandler(this, [&] {
        // The window closes once more however the showing ended, also when preparing it raised.
        const auto closeAgain = qScopeGuard([&] { fExTrans->close(); });
        QStringList groups;
        // The arguments are those of cbbGrpDropDown(), so the export gets the groups in the order
        // the filter box lists them, including groups that the current filter hides.
        FillDistinctList(conEDB, QStringLiteral("RecData"), QStringLiteral("fGroup"), QString(),
                         QStringLiteral("min(fid)"), groups);
        fExTrans->setGroupOrder(groups);
        fExTrans->setSourceView(&qryDatV);
        fExTrans->exec();
    });
}

void Tfmain::btnCheckClick() {
    if (btnCheck->isChecked()) {
        if (!leaveEditedRow()) {
            btnCheck->setChecked(false);
            return;
        }
        // Without the engine every row would be walked without a verdict: said before the run, which does not start.
        const MissingEngine engine =
            m_scheduler->launcher() ? m_scheduler->launcher()->missingEngine() : MissingEngine{};
        if (engine.missing()) {
            btnCheck->setChecked(false);
            Prompts::warn(this, AppTitle(),
                          QStringLiteral("无法加载媒体引擎库 %1，检查没有开始。请安装 libmpv（Debian: libmpv2）。\n%2")
                              .arg(engine.library, engine.reason));
            return;
        }
        btnCheck->setText(QStringLiteral("停止检查"));
        // A store error in the reset leaves the button down and nothing running until the user lets it up.
        RunHandler(this, [&] { m_scheduler->start(); });
        return;
    }
    // Let up while the run goes: the user (or a store failure) stopped it before its end.
    m_runStopped = m_scheduler->running();
    m_scheduler->stop();
    btnCheck->setText(QStringLiteral("开始检查"));
    ReleaseEngineHeap();
}

void Tfmain::dbgrd1DblClick() {
    if (!qryDatV.active() || qryDatV.isEmpty())
        return;
    RunHandler(this, [&] {
        // The dataset's current row is used, and its id goes along with the address so that the
        // viewer can store its verdict for that row.
        m_scheduler->openViewer(qryDatV.asInteger(qryDatV.fieldByName(QStringLiteral("fID"))),
                                qryDatV.asString(qryDatV.fieldByName(QStringLiteral("fUrl"))));
    });
}

void Tfmain::showCheckProgress() {
    const CheckProgress& progress = m_scheduler->progress();
    if (m_scheduler->running()) {
        if (!m_runClock.isValid())
            m_runClock.start();
        m_runSummaryShown = false;
        pbCheck->show();
        pbCheck->setRange(0, qMax(1, progress.total));
        pbCheck->setValue(qMin(progress.decided, progress.total));
        lblCheckProgress->setText(QStringLiteral("%1/%2  OK %3  NG %4  TO %5")
                                      .arg(progress.decided)
                                      .arg(progress.total)
                                      .arg(progress.ok)
                                      .arg(progress.ng)
                                      .arg(progress.to) +
                                  (m_scheduler->waitingForLock() ? QStringLiteral("  等待数据库写锁") : QString()));
        stat1->showOverlay(true);
        return;
    }
    // The run has ended: its account stays in the progress's place, beside the hints, until the next command.
    if (m_runClock.isValid()) {
        m_runMs = m_runClock.elapsed();
        m_runClock.invalidate();
        m_runSummaryShown = true;
    }
    if (!m_runSummaryShown) {
        stat1->showOverlay(false);
        return;
    }
    pbCheck->hide();
    lblCheckProgress->setText(CheckSummaryText(progress, m_runMs, m_runStopped));
    stat1->showOverlay(true);
}

void Tfmain::endRunSummary() {
    if (!m_runSummaryShown)
        return;
    m_runSummaryShown = false;
    stat1->showOverlay(false);
}

// Runs `work` with the grid frozen and a wait cursor. The guard undoes both however `work` ends,
// also by an exception; otherwise the grid would stay frozen and the cursor would wait for good.
template <class Work> void Tfmain::withGridSuspended(Work&& work) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qryDatV.disableControls();
    const auto restore = qScopeGuard([&] {
        qryDatV.enableControls();
        QApplication::restoreOverrideCursor();
    });
    work();
}

void Tfmain::btnExportXLSClick() {
    if (!leaveEditedRow())
        return;
    const int result = rgChecked->itemIndex();
    // With no result chosen the index is -1 and the description gets an empty text; index 1 gives
    // the caption OK=有效.
    const QString description = FilterDescription(cbbGrp->currentText(), cbbChn->currentText(), edtUrl->text(),
                                                  result >= 0 ? rgChecked->item(result)->text() : QString());
    SheetTransfer transfer;
    // The suspension lies inside RunHandler(), so an exception unfreezes the grid and restores the
    // cursor before it gets there. `transfer` is declared outside because its outcome is read
    // afterwards.
    RunHandler(this, [&] { withGridSuspended([&] { transfer = ExportToSpreadsheet(description, qryDatV); }); });
    if (transfer.reached)
        stat1->setPanelText(0, ExportStatusText(transfer));
    else if (!transfer.failure.isEmpty())
        stat1->setPanelText(0, transfer.failure);
}

// Works like the export, but the rows go into the dataset, so an edit in progress is written
// first. The panel tells the outcome or the failure; with neither, its text is left alone.
void Tfmain::btnImportXLSClick() {
    if (!leaveEditedRow())
        return;
    SheetTransfer transfer;
    RunHandler(this, [&] { withGridSuspended([&] { transfer = ImportFromSpreadsheet(qryDatV); }); });
    if (transfer.reached)
        stat1->setPanelText(0, ImportStatusText(transfer));
    else if (!transfer.failure.isEmpty())
        stat1->setPanelText(0, transfer.failure);
}

}  // namespace kestrova
