/*
 * Edits saved export schemes, previews the channel pages they give and writes those pages to
 * files. The current row of qrycfg feeds the controls through showSchemeControls, and user edits
 * go back through setSchemeField, while m_showingScheme keeps loading from being taken for
 * editing. Changes that matter to the preview start tmrRefresh, whose timeout loads the source
 * view, applies the best-source choice and builds one tab per page. Saving takes its text from
 * those tabs, not from a new build, with m_builtOptions recording the options they were built
 * with. A source view must be set before the timer fires, or the rebuild raises.
 */
#include "app/TfExTrans.h"

#include "app/DbGrid.h"
#include "app/ErrorBox.h"
#include "app/FileManager.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/RadioGroup.h"
#include "common/TextUtil.h"
#include "export/BestSources.h"
#include "export/ExportGenerator.h"
#include "export/ExportScheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Name of the widget property holding a page's caption as built. The tab's own text has each "&"
// doubled ("A&B" is shown from "A&&B"), so file names must be taken from this property.
const char kPageCaption[] = "exportCaption";
const char kGroupMime[] = "application/x-kestrova-group";

// The group order list: an item is dragged within the list only, and where it lands is decided by the window.
class GroupListBox : public QListWidget {
public:
    GroupListBox(TfExTrans* owner, QWidget* parent) : QListWidget(parent), m_owner(owner) {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDropIndicatorShown(false);
    }

protected:
    // Replaces the base version, which removes the selected rows itself after a move. Here that
    // would delete an item the drop has already placed.
    void startDrag(Qt::DropActions /*supportedActions*/) override {
        // The item stays where it is until the drop moves it; nothing is removed when the drag ends.
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setData(QLatin1String(kGroupMime), currentItem() ? currentItem()->text().toUtf8() : QByteArray());
        drag->setMimeData(data);
        // exec() returns only when the drag is over, so dropEvent and the reordering in the window
        // run inside this call.
        drag->exec(Qt::MoveAction);
    }
    void dragEnterEvent(QDragEnterEvent* event) override { judge(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { judge(event); }
    // The base handler is not called, so the list never inserts anything by itself; the window's
    // lstGrpDragDrop is the one place that reorders items.
    void dropEvent(QDropEvent* event) override {
        if (!m_owner->lstGrpDragOver(event->source())) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::MoveAction);
        event->accept();
        // The position is relative to the viewport, which is what itemAt() in the window's handler
        // expects.
        m_owner->lstGrpDragDrop(event->source(), event->position().toPoint());
    }

private:
    // Takes the common base of the enter and move events, so both get the same answer. Qt delivers
    // a drop only where the last of them was accepted.
    void judge(QDropEvent* event) {
        if (m_owner->lstGrpDragOver(event->source())) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
    }
    TfExTrans* m_owner;
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    HintRouter::SetHint(label, hint);
    return label;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    HintRouter::SetHint(box, hint);
    return box;
}

}  // namespace

TfExTrans::TfExTrans(Connection& connection, QWidget* parent)
    : QDialog(parent), m_connection(connection), m_programDirectory(QCoreApplication::applicationDirPath()),
      m_showFile([](const QString& file, const QString& folder) { ShowInFileManager(file, folder); }),
      qrycfg(connection) {
    setObjectName(QStringLiteral("fExTrans"));
    setWindowTitle(QStringLiteral("格式化导出频道信息"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    // The dialog is still hidden, so Qt holds the resize event back until it is shown. resizeEvent
    // therefore does not reach layoutSchemeControls before buildControls has made the controls. A
    // font change is delivered at once, hence the check in changeEvent.
    resize(652, 503);
    qrycfg.setObjectName(QStringLiteral("qrycfg"));
    qrycfg.setSql(QStringLiteral("select * from savecfg"));
    // Must come before the connections below and before layoutSchemeControls, since both use the
    // controls without checking for null.
    buildControls();
    layoutSchemeControls();

    connect(&qrycfg, &Dataset::afterPost, this, [this] { RunHandler(this, [this] { qrycfgAfterPost(); }); });
    // After each of these the current row or its values may differ. Closing counts too: with no
    // row left the controls go blank.
    for (auto signal : {&Dataset::afterOpen, &Dataset::afterScroll, &Dataset::afterCancel, &Dataset::afterClose})
        connect(&qrycfg, signal, this, &TfExTrans::showSchemeControls);
    // The controls show one row only, so changes to other rows need no refresh.
    connect(&qrycfg, &Dataset::rowChanged, this, [this](int row) {
        if (row == qrycfg.currentIndex())
            showSchemeControls();
    });
    connect(&qrycfg, &Dataset::dataReset, this, [this] {
        // A reset of the grid's model brings back every column; only the name is shown.
        for (int i = 0; i < qrycfg.fieldCount(); ++i)
            dbgrd1->setColumnHidden(i, !SameTextAscii(qrycfg.fieldDef(i).fieldName(), QStringLiteral("fName")));
        const int name = qrycfg.fieldIndex(QStringLiteral("fName"));
        if (name >= 0)
            dbgrd1->setColumnWidth(name, 148);
        const int dir = qrycfg.fieldIndex(QStringLiteral("fDir"));
        // Limits typing to what the column can hold. A field without a declared size leaves the
        // edit's default limit in place.
        if (dir >= 0 && qrycfg.fieldDef(dir).size() > 0)
            dbedt1Dir->setMaxLength(qrycfg.fieldDef(dir).size());
    });
    // A new scheme row that was left untouched is dropped when the focus leaves the grid (its own cell editor
    // is part of it).
    // The application outlives the window: the destructor ends this handler before the grid and the scheme
    // list it reads go.
    m_focusHandler = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        // isAncestorOf() is also true for the grid itself, so the focus moving between the grid
        // and its cell editor counts as staying inside.
        const auto inGrid = [this](const QWidget* widget) { return widget && dbgrd1->isAncestorOf(widget); };
        // A null `now` means that no widget of the application has the focus, for example after
        // switching to another program; the new row is kept then.
        if (!inGrid(before) || inGrid(now) || !now)
            return;
        if (qrycfg.state() == Dataset::State::Insert && !qrycfg.modified())
            qrycfg.cancel();
    });
    showSchemeControls();
}

TfExTrans::~TfExTrans() {
    // The child widgets are deleted after the members by the base classes, and deleting the focused one moves
    // the focus: no handler may see a grid or a scheme list that is already gone.
    disconnect(m_focusHandler);
}

// pnl1 has no layout. Only the grid and the save button get their final place here; the other
// controls on it stay unplaced until layoutSchemeControls runs, so a control added to the panel
// needs a place there too.
void TfExTrans::buildControls() {
    const QString schemeHint = QStringLiteral("导出配置的项目方案，向下箭头新增一个，CTRL+DEL删除一个");
    const QString dirHint = QStringLiteral("本方案输出时指定的文件名或分割目录，空白则为\"TV\"");
    const QString groupHint = QStringLiteral("输出时的分类顺序，上下拖动可重新排列");

    pnl1 = new QFrame(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFixedHeight(97);
    pnl1->setFrameShape(QFrame::StyledPanel);

    lbl2 = MakeLabel(pnl1, "lbl2", QStringLiteral("输出配置的方案:"), schemeHint);

    dbgrd1 = new DbGrid(pnl1);
    dbgrd1->setObjectName(QStringLiteral("dbgrd1"));
    HintRouter::SetHint(dbgrd1, schemeHint);
    dbgrd1->setGeometry(115, 12, 171, 80);
    dbgrd1->horizontalHeader()->hide();
    dbgrd1->verticalHeader()->hide();
    dbgrd1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    dbgrd1->setTabKeyNavigation(true);
    dbgrd1->setDataset(&qrycfg);

    btnSave = new QPushButton(QStringLiteral("保存(&S)"), pnl1);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    HintRouter::SetHint(btnSave, QStringLiteral("按当前方案保存频道数据文件(TXT，M3U)到指定的文件名或分割目录"));
    btnSave->setGeometry(16, 36, 81, 35);
    // Enter in the directory edit must not save.
    btnSave->setAutoDefault(false);
    connect(btnSave, &QPushButton::clicked, this, &TfExTrans::btnSaveClick);

    dbrgrpfFormat =
        new RadioGroup(QStringLiteral("文件格式"), {QStringLiteral("TEXT"), QStringLiteral("M3U8")}, 2, pnl1);
    dbrgrpfFormat->setObjectName(QStringLiteral("dbrgrpfFormat"));
    HintRouter::SetHint(dbrgrpfFormat, QStringLiteral("保存文件时使用的输出文件格式"));
    connect(dbrgrpfFormat, &RadioGroup::itemClicked, this, &TfExTrans::formatClicked);

    dbrgrpfEncode =
        new RadioGroup(QStringLiteral("字符编码"),
                       {QStringLiteral("ASCII"), QStringLiteral("UTF-8"), QStringLiteral("UNICODE")}, 3, pnl1);
    dbrgrpfEncode->setObjectName(QStringLiteral("dbrgrpfEncode"));
    HintRouter::SetHint(dbrgrpfEncode, QStringLiteral("保存文件时，指定的内容编码格式"));
    connect(dbrgrpfEncode, &RadioGroup::itemClicked, this, &TfExTrans::encodeClicked);

    dbchk1Tag = MakeCheck(pnl1, "dbchk1Tag", QStringLiteral("分类加后缀\"#genre#\""),
                          QStringLiteral("分类名后是否加后缀,#genre#，仅TEXT格式保存时有效"));
    dbchk1Combi = MakeCheck(pnl1, "dbchk1Combi", QStringLiteral("单行频道，各源以\"#\"分割"),
                            QStringLiteral("当一个频道有多个源链接时，是否保存在一行内并以#号隔开"));
    dbchk1Split = MakeCheck(pnl1, "dbchk1Split", QStringLiteral("按分类名分割多文件"),
                            QStringLiteral("多个分类以分类名为文件名称，保存于指定的目录内。"));
    // clicked() comes from the user only, not from setChecked(), so loading a scheme into the
    // boxes does not write it back. The same holds for textEdited() of the directory edit.
    connect(dbchk1Tag, &QCheckBox::clicked, this, [this] { checkClicked(dbchk1Tag, "fGrpTag"); });
    connect(dbchk1Combi, &QCheckBox::clicked, this, [this] { checkClicked(dbchk1Combi, "fOneline"); });
    connect(dbchk1Split, &QCheckBox::clicked, this, [this] { checkClicked(dbchk1Split, "fSplit"); });

    lbl1 = MakeLabel(pnl1, "lbl1", QStringLiteral("保存于:"), dirHint);
    dbedt1Dir = new QLineEdit(pnl1);
    dbedt1Dir->setObjectName(QStringLiteral("dbedt1Dir"));
    HintRouter::SetHint(dbedt1Dir, dirHint);
    connect(dbedt1Dir, &QLineEdit::textEdited, this, &TfExTrans::dirEdited);

    const QString bestHint = QStringLiteral("每个频道只输出最好的几个有效源（画面大、速度快、连接快、记录好的在前），"
                                            "0 为输出全部");
    const QString heightHint = QStringLiteral("只输出画面高度不低于此值的源，0 为不限");
    const QString speedHint = QStringLiteral("只输出速度不低于此值（KB/s）的源，0 为不限");
    lblBest = MakeLabel(pnl1, "lblBest", QStringLiteral("每频道最佳源:"), bestHint);
    lblMinHeight = MakeLabel(pnl1, "lblMinHeight", QStringLiteral("最低高度:"), heightHint);
    lblMinSpeed = MakeLabel(pnl1, "lblMinSpeed", QStringLiteral("最低速度:"), speedHint);
    const auto spin = [this](const char* name, int maximum, const QString& none, const QString& hint) {
        auto* box = new QSpinBox(pnl1);
        box->setObjectName(QLatin1String(name));
        box->setRange(0, maximum);
        // The special text is shown in place of the number at the range's minimum, here 0, which
        // stands for "no limit".
        box->setSpecialValueText(none);
        HintRouter::SetHint(box, hint);
        // Unlike clicked(), valueChanged() is also emitted by setValue(). bestChoiceEdited must
        // therefore check m_showingScheme, or showing a scheme would store its values again.
        connect(box, &QSpinBox::valueChanged, this, &TfExTrans::bestChoiceEdited);
        return box;
    };
    neBest = spin("neBest", 1000, QStringLiteral("全部"), bestHint);
    neMinHeight = spin("neMinHeight", 4320, QStringLiteral("不限"), heightHint);
    neMinSpeed = spin("neMinSpeed", 10000000, QStringLiteral("不限"), speedHint);

    pnl2 = new QFrame(this);
    pnl2->setObjectName(QStringLiteral("pnl2"));
    auto* column = new QVBoxLayout(pnl2);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    pnl3 = MakeLabel(pnl2, "pnl3", QStringLiteral("分类排序"), groupHint);
    pnl3->setFixedHeight(24);
    pnl3->setAlignment(Qt::AlignCenter);
    column->addWidget(pnl3);
    lstGrp = new GroupListBox(this, pnl2);
    lstGrp->setObjectName(QStringLiteral("lstGrp"));
    HintRouter::SetHint(lstGrp, groupHint);
    column->addWidget(lstGrp);

    pgc1 = new QTabWidget(this);
    pgc1->setObjectName(QStringLiteral("pgc1"));

    spl1 = new QSplitter(Qt::Horizontal, this);
    spl1->setObjectName(QStringLiteral("spl1"));
    spl1->addWidget(pnl2);
    spl1->addWidget(pgc1);
    // Extra width goes to the preview tabs; the group list keeps its width until the splitter is
    // dragged.
    spl1->setStretchFactor(0, 0);
    spl1->setStretchFactor(1, 1);
    spl1->setChildrenCollapsible(false);
    spl1->setSizes({115, 652 - 115});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnl1);
    layout->addWidget(spl1, 1);

    tmrRefresh = new QTimer(this);
    tmrRefresh->setObjectName(QStringLiteral("tmrRefresh"));
    tmrRefresh->setSingleShot(true);
    tmrRefresh->setInterval(300);
    connect(tmrRefresh, &QTimer::timeout, this, &TfExTrans::tmrRefreshTimer);
}

// The directory edit runs to the right edge and the encoding group may shift with it, so each new
// width needs a new placement.
void TfExTrans::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutSchemeControls();
}

// The places are computed from size hints, which depend on the font.
void TfExTrans::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && pnl1)  // the first font is set before the controls exist
        layoutSchemeControls();
}

void TfExTrans::layoutSchemeControls() {
    // The scheme controls keep their places where their captions fit, and move right or down where the font
    // (a CJK font's Latin letters are wider) needs more room: no caption is ever cut. The directory edit
    // takes the rest of its row.
    const int gap = 6;
    // The scheme label ends before the grid, from its place leftwards as far as the panel's edge.
    const QSize schemeLabel = lbl2->sizeHint();
    // With the grid at x = 115, a caption 85 wide would fit at 24 and stays at 21; one 100 wide
    // moves to 9; one 120 wide would need -11 and is held at 2.
    lbl2->setGeometry(std::max(2, std::min(21, dbgrd1->x() - gap - schemeLabel.width())), 11, schemeLabel.width(),
                      schemeLabel.height());
    const QSize format = dbrgrpfFormat->sizeHint().expandedTo(QSize(105, 33));
    const QSize encode = dbrgrpfEncode->sizeHint().expandedTo(QSize(192, 33));
    // The panel may not have been stretched by the dialog's layout yet, so the dialog's own width
    // counts when it is larger.
    const int right = std::max(pnl1->width(), width()) - 8;
    // At the initial width of 652, `right` is 644. With the minimum sizes the format group and gap
    // end at 304 + 105 + 6 = 415, and the encoding group may start as far right as 644 - 192 =
    // 452, so it keeps its place at 441.
    const int formatX = 304;
    // The encoding group moves left from its place, not over the format group, when the panel's edge is near.
    const int encodeX = std::max(formatX + format.width() + gap, std::min(441, right - encode.width()));
    // Both groups take the taller of the two heights, so their frames line up.
    dbrgrpfFormat->setGeometry(formatX, 7, format.width(), std::max(format.height(), encode.height()));
    dbrgrpfEncode->setGeometry(encodeX, 7, encode.width(), dbrgrpfFormat->height());

    // QRect::bottom() is the last pixel inside, hence the + 1. Groups 33 high end at 40, which
    // asks for 44, so the row stays at 47; groups 40 high push it to 51.
    const int row2 = std::max(47, dbrgrpfFormat->geometry().bottom() + 1 + 4);
    const QSize tag = dbchk1Tag->sizeHint();
    const QSize combi = dbchk1Combi->sizeHint();
    dbchk1Tag->setGeometry(formatX, row2, tag.width(), tag.height());
    // Captions up to 137 wide leave the second column at 447; one 160 wide moves it to 304 + 160 +
    // 6 = 470.
    const int column2 = std::max(447, formatX + tag.width() + gap);
    dbchk1Combi->setGeometry(column2, row2, combi.width(), combi.height());

    const int row3 = std::max(70, row2 + std::max(tag.height(), combi.height()) + 3);
    const QSize split = dbchk1Split->sizeHint();
    const QSize dirLabel = lbl1->sizeHint();
    const int editHeight = dbedt1Dir->sizeHint().height();
    dbchk1Split->setGeometry(formatX, row3, split.width(), split.height());
    const int labelX = std::max(column2, formatX + split.width() + gap);
    lbl1->setGeometry(labelX, row3 + std::max(0, (editHeight - dirLabel.height()) / 2), dirLabel.width(),
                      dirLabel.height());
    const int editX = labelX + dirLabel.width() + 4;
    // The edit keeps 60 pixels even when the labels before it leave less, and then runs past the
    // right margin.
    dbedt1Dir->setGeometry(editX, row3, std::max(60, right - editX), editHeight);

    // The best-sources row, under the folder row, each label before its box.
    const int row4 = row3 + editHeight + 3;
    // x runs along the row: each label and box starts where the one before it ended, so a wider
    // caption pushes the rest to the right.
    int x = formatX;
    for (const auto& [label, box] :
         {std::pair<QLabel*, QSpinBox*>{lblBest, neBest}, {lblMinHeight, neMinHeight}, {lblMinSpeed, neMinSpeed}}) {
        const QSize caption = label->sizeHint();
        const QSize field = box->sizeHint().expandedTo(QSize(64, 0));
        label->setGeometry(x, row4 + std::max(0, (field.height() - caption.height()) / 2), caption.width(),
                           caption.height());
        x += caption.width() + 4;
        box->setGeometry(x, row4, field.width(), field.height());
        x += field.width() + gap;
    }
    const int bottom = neBest->geometry().bottom() + 1;
    // The grid ends at 92 and alone would fit in the 97. The best-sources row usually decides:
    // with the folder row at 70 and fields 20 high it starts at 93, ends at 113 and gives a height
    // of 115.
    pnl1->setFixedHeight(std::max(97, std::max(bottom, dbgrd1->geometry().bottom() + 1) + 2));
}

// An empty hook is allowed: btnSaveClick then shows no file.
void TfExTrans::setShowFileHook(ShowFileHook hook) {
    m_showFile = std::move(hook);
}

// Does not start a rebuild; the new order takes effect in the pages with the next one.
void TfExTrans::setGroupOrder(const QStringList& groups) {
    lstGrp->clear();
    lstGrp->addItems(groups);
}

QStringList TfExTrans::groupOrder() const {
    QStringList groups;
    for (int i = 0; i < lstGrp->count(); ++i)
        groups.append(lstGrp->item(i)->text());
    return groups;
}

// ---- showing and closing ----

void TfExTrans::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for example when the window is restored
    // from minimized. Only a show made by the program centres the dialog and refreshes it.
    if (event->spontaneous())
        return;
    if (QWidget* owner = parentWidget()) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
    }
    RunHandler(this, [this] { FormShow(); });
}

void TfExTrans::FormShow() {
    qrycfg.open();  // nothing happens when it is open already
    // Needed on every show, as the source view may have changed while the dialog was hidden. If
    // opening the list has already started the timer, this changes nothing.
    startRefresh();
}

void TfExTrans::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

// Escape and reject() end the dialog here without a close event, so the pending scheme has to be
// handled in both places. Closing the window passes through both: QDialog::closeEvent calls
// reject() on a visible dialog, and the second FormClose returns at its state check once the row
// is posted or cancelled.
void TfExTrans::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TfExTrans::FormClose() {
    if (qrycfg.state() != Dataset::State::Edit && qrycfg.state() != Dataset::State::Insert)
        return;
    try {
        qrycfg.post();
    } catch (const std::exception&) {
        // A scheme that cannot be stored (no name, a name in use) is dropped without a message.
        qrycfg.cancel();
    }
}

// ---- the scheme list and its bound controls ----

void TfExTrans::qrycfgAfterPost() {
    if (m_rereading)
        return;
    rereadSchemes();
}

void TfExTrans::rereadSchemes() {
    m_rereading = true;
    // Clears the flag on an exception too; left set, it would stop every later post from rereading
    // the list.
    const auto done = qScopeGuard([this] { m_rereading = false; });
    const int nameField = qrycfg.fieldByName(QStringLiteral("fName"));
    // Must be read before the requery, which may leave another row current. The loop below finds
    // the row again by this name; if no row matches, the one the requery made current stays.
    const QString current = qrycfg.asString(nameField);
    qrycfg.requery();
    // The scheme just stored stays the current one.
    for (int row = 0; row < qrycfg.recordCount(); ++row) {
        if (qrycfg.displayText(row, nameField) == current) {
            qrycfg.moveTo(row);
            break;
        }
    }
}

void TfExTrans::showSchemeControls() {
    // Changes made to the dataset or the controls while this runs must not start it again.
    // bestChoiceEdited reads the same flag.
    if (m_showingScheme)
        return;
    m_showingScheme = true;
    const auto done = qScopeGuard([this] { m_showingScheme = false; });
    const bool hasRow = qrycfg.active() && qrycfg.currentIndex() >= 0;
    // Without a row, or for an unknown field, the result is a null value, which the code below
    // shows as no radio item, an unticked box or an empty text.
    const auto field = [&](const char* name) -> QVariant {
        const int index = hasRow ? qrycfg.fieldIndex(QLatin1String(name)) : -1;
        return index >= 0 ? qrycfg.value(index) : QVariant();
    };
    // Null and out-of-range numbers select nothing. With the two formats, 0 and 1 select an item,
    // while 2 or -1 gives -1.
    const auto radioIndex = [](const QVariant& value, int count) {
        if (value.isNull())
            return -1;
        const qint64 number = value.toLongLong();
        return number >= 0 && number < count ? int(number) : -1;
    };
    // Every control whose state changes raises its own event, as when the user changed it.
    QList<QObject*> changed;
    const int format = radioIndex(field("fFormat"), dbrgrpfFormat->count());
    if (dbrgrpfFormat->itemIndex() != format) {
        dbrgrpfFormat->setItemIndex(format);
        changed.append(dbrgrpfFormat);
    }
    // The encoding is not added to `changed`: it is read only when saving and has no effect on the
    // preview.
    const int encode = radioIndex(field("fEncode"), dbrgrpfEncode->count());
    if (dbrgrpfEncode->itemIndex() != encode)
        dbrgrpfEncode->setItemIndex(encode);
    const std::pair<QCheckBox*, const char*> boxes[] = {
        {dbchk1Tag, "fGrpTag"}, {dbchk1Combi, "fOneline"}, {dbchk1Split, "fSplit"}};
    for (const auto& [box, name] : boxes) {
        const QVariant value = field(name);
        const bool ticked = !value.isNull() && value.toBool();
        if (box->isChecked() != ticked) {
            box->setChecked(ticked);
            changed.append(box);
        }
    }
    const QString dir = field("fDir").toString();
    // setText() moves the cursor to the end and drops the undo history. Setting an equal text
    // while the user types in the middle would disturb each keystroke.
    if (dbedt1Dir->text() != dir)
        dbedt1Dir->setText(dir);
    SchemeBestChoice best;
    const QString scheme = field("fName").toString();
    // The best-source limits are read by scheme name, apart from the row in qrycfg. A row without
    // a name, or a failed read, shows the defaults of SchemeBestChoice.
    if (hasRow && !scheme.isEmpty())
        RunHandler(this, [&] { best = ReadSchemeBestChoice(m_connection, scheme); });
    // Has to be worked out before the setValue() calls, which remove the difference.
    const bool bestChanged = neBest->value() != best.perChannel || neMinHeight->value() != best.minHeight ||
                             neMinSpeed->value() != best.minSpeedKBps;
    neBest->setValue(best.perChannel);
    neMinHeight->setValue(best.minHeight);
    neMinSpeed->setValue(best.minSpeedKBps);
    // A hidden dialog needs no rebuild here, since FormShow starts one when it is shown.
    if (bestChanged && isVisible())
        tmrRefresh->start();
    // Runs only after every control has its new state, because dbrgrpfFormatChange looks at the
    // format and the split box whichever control it is called for.
    for (QObject* sender : std::as_const(changed))
        dbrgrpfFormatChange(sender);
}

// Puts the row into edit state and sets one field by the kind of value: null, text or integer.
// Nothing is posted here, so the change stays pending; FormClose posts it at the latest.
void TfExTrans::setSchemeField(const char* field, const QVariant& value) {
    const bool stored = RunHandler(this, [&] {
        const int index = qrycfg.fieldByName(QLatin1String(field));
        qrycfg.edit();
        if (value.isNull())
            qrycfg.setNull(index);
        else if (value.typeId() == QMetaType::QString)
            qrycfg.setAsString(index, value.toString());
        else
            qrycfg.setAsInteger(index, value.toLongLong());
    });
    if (!stored)
        showSchemeControls();  // the control shows the row's value again
}

void TfExTrans::checkClicked(QCheckBox* box, const char* field) {
    // When clicked() arrives the box already has its new state, so this stores the state now
    // shown, as 1 or 0.
    setSchemeField(field, QVariant(qlonglong(box->isChecked() ? 1 : 0)));
    dbrgrpfFormatChange(box);
}

void TfExTrans::formatClicked(int index) {
    const int fieldIndex = qrycfg.active() ? qrycfg.fieldIndex(QStringLiteral("fFormat")) : -1;
    const QVariant stored = fieldIndex >= 0 && qrycfg.currentIndex() >= 0 ? qrycfg.value(fieldIndex) : QVariant();
    // A scheme with no stored format does not stop here, so clicking any item gives it one.
    if (!stored.isNull() && stored.toLongLong() == index)
        return;  // a click on the item already shown changes nothing
    setSchemeField("fFormat", QVariant(qlonglong(index)));
    dbrgrpfFormatChange(dbrgrpfFormat);
}

void TfExTrans::encodeClicked(int index) {
    setSchemeField("fEncode", QVariant(qlonglong(index)));
}

QString TfExTrans::currentSchemeName() const {
    const int index = qrycfg.active() && qrycfg.currentIndex() >= 0 ? qrycfg.fieldIndex(QStringLiteral("fName")) : -1;
    return index >= 0 ? qrycfg.value(index).toString() : QString();
}

// Stores the three limits at once under the scheme's name, without waiting for the row to be
// posted. A new scheme that has no name yet only gets a new preview; its limits are not stored.
void TfExTrans::bestChoiceEdited() {
    if (m_showingScheme)
        return;
    const QString scheme = currentSchemeName();
    if (!scheme.isEmpty()) {
        RunHandler(this, [&] {
            StoreSchemeBestChoice(m_connection, scheme, {neBest->value(), neMinHeight->value(), neMinSpeed->value()});
        });
    }
    // start() restarts a running timer, unlike startRefresh. Edits at 0, 200 and 400 ms give one
    // rebuild at 700 ms, so it waits until the user stops changing the value.
    tmrRefresh->start();
}

void TfExTrans::dirEdited(const QString& text) {
    // An emptied edit is stored as null, not as an empty text. No rebuild is started, because
    // currentPages applies the folder as it stands when saving.
    setSchemeField("fDir", text.isEmpty() ? QVariant() : QVariant(text));
}

// Decides whether a changed control needs a rebuild. The suffix and split boxes count only for
// TEXT (item 0), and the suffix box only while split is off; a change of the format or of the
// one-line box always rebuilds.
void TfExTrans::dbrgrpfFormatChange(QObject* sender) {
    const bool text = dbrgrpfFormat->itemIndex() == 0;
    if (!text && sender == dbchk1Tag)
        return;
    if (!text && sender == dbchk1Split)
        return;
    if (dbchk1Split->isChecked() && sender == dbchk1Tag)
        return;
    startRefresh();
}

void TfExTrans::startRefresh() {
    // A running timer is left alone, so a burst of events rebuilds once, 300 ms after its first event.
    if (!tmrRefresh->isActive())
        tmrRefresh->start();
}

// ---- the group order list ----

bool TfExTrans::lstGrpDragOver(QObject* source) const {
    // Compares the widget itself, not the dragged data. A drag from another application has a null
    // source and is refused as well.
    return source == lstGrp;
}

void TfExTrans::lstGrpDragDrop(QObject* /*source*/, const QPoint& position) {
    const QList<QListWidgetItem*> selection = lstGrp->selectedItems();
    const int dragged = selection.isEmpty() ? -1 : lstGrp->row(selection.first());
    QListWidgetItem* under = lstGrp->itemAt(position);
    const int target = under ? lstGrp->row(under) : -1;
    // A drop on the empty area gives target -1, which moves the item to the end. A drop on the
    // item itself, or without a selection, changes nothing.
    if (dragged < 0 || target == dragged)
        return;
    // The target row was counted before the item is taken out, so the direction matters. In A B C
    // D, A dropped on C gives B C A D, after C; D dropped on B gives A D B C, before B. takeItem()
    // hands over ownership, and both branches give it back to the list.
    QListWidgetItem* item = lstGrp->takeItem(dragged);
    if (target < 0)
        lstGrp->addItem(item);
    else
        lstGrp->insertItem(target, item);
    // Taking the item out lost its selection; this restores it, so the moved item can be dragged
    // again at once.
    lstGrp->setCurrentItem(item);
    startRefresh();
}

// ---- the preview ----

void TfExTrans::cds1FilterRecord(const ExportRow& row, bool& accept) const {
    // Can only turn a row down: one already refused stays refused and is not tested.
    accept = accept && cds1.passes(row);
}

void TfExTrans::LoadExportSource() {
    if (!m_source)
        throw Error(QStringLiteral("No view is set for the export"));
    cds1.load(*m_source);
}

// Reads the controls, not the scheme row, so edits not yet posted already count. With no format
// selected the item index is -1 and `text` is false, as for M3U8.
ExportOptions TfExTrans::readOptions() const {
    ExportOptions options;
    options.text = dbrgrpfFormat->itemIndex() == 0;
    options.suffix = dbchk1Tag->isChecked();
    options.oneLine = dbchk1Combi->isChecked();
    options.split = dbchk1Split->isChecked();
    options.dir = dbedt1Dir->text();
    return options;
}

void TfExTrans::tmrRefreshTimer() {
    // A timeout has already stopped the single-shot timer; this matters for a direct call, where
    // it drops a rebuild still pending.
    tmrRefresh->stop();
    RunHandler(this, [this] { BuildExportText(); });
    // Emitted even when the rebuild failed, so a receiver cannot take it as a sign that new pages
    // exist.
    emit pagesRebuilt();
}

void TfExTrans::BuildExportText() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lstGrp->setUpdatesEnabled(false);
    // Runs on every way out, exceptions included; otherwise the wait cursor and the frozen list
    // would remain. It also brings the last tab to the front.
    const auto restore = qScopeGuard([this] {
        if (pgc1->count() > 0)
            pgc1->setCurrentIndex(pgc1->count() - 1);
        lstGrp->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
    });
    // Loading and choosing the sources come before the old tabs are removed, so an error in either
    // leaves the previous pages and their m_builtOptions as they were.
    LoadExportSource();
    if (neBest->value() > 0) {
        BestChoice choice;
        choice.perChannel = neBest->value();
        // A limit of 0 is not passed on; BestChoice keeps its own default for it.
        if (neMinHeight->value() > 0)
            choice.minHeight = neMinHeight->value();
        if (neMinSpeed->value() > 0)
            choice.minSpeedKBps = neMinSpeed->value();
        KeepBestSources(cds1, *m_source, choice, ChannelAliases());
    }
    const ExportOptions options = readOptions();
    while (pgc1->count() > 0) {
        QWidget* page = pgc1->widget(0);
        // removeTab() only takes the page out of the tab widget and does not delete it, hence the
        // delete that follows.
        pgc1->removeTab(0);
        delete page;
    }
    const std::vector<ExportPage> pages = BuildExportPages(cds1, groupOrder(), options);
    // Set only once the pages exist, since currentPages needs the options that the shown captions
    // were made with.
    m_builtOptions = options;
    for (const ExportPage& page : pages) {
        // The views are not read-only: text the user changes here is what gets saved, and the next
        // rebuild discards it. addTab() gives the view its owner.
        auto* view = new QPlainTextEdit;
        view->setObjectName(QStringLiteral("ExportPage"));
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setPlainText(page.lines.join(QLatin1Char('\n')));
        view->setProperty(kPageCaption, page.caption);
        QString shown = page.caption;
        shown.replace(QLatin1Char('&'), QLatin1String("&&"));  // a tab's text would take "&" as a mnemonic
        pgc1->addTab(view, shown);
    }
}

std::vector<ExportFile> TfExTrans::currentPages() const {
    // The pages keep their text until the next rebuild, but their files are named by the folder field as it is
    // now: a changed "保存于" must not overwrite the files of the old one.
    ExportOptions now = m_builtOptions;
    now.dir = dbedt1Dir->text();
    const QString builtBase = ExportBaseName(m_builtOptions);
    const QString currentBase = ExportBaseName(now);
    std::vector<ExportFile> files;
    for (int i = 0; i < pgc1->count(); ++i) {
        const auto* view = qobject_cast<const QPlainTextEdit*>(pgc1->widget(i));
        if (!view)
            continue;
        // Block by block: the document's plain-text export would turn non-breaking spaces into blanks.
        QStringList lines;
        const QTextDocument* document = view->document();
        // Even an empty document has one block. Without this check an empty page would count as
        // one empty line.
        if (!document->isEmpty()) {
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                lines.append(block.text());
        }
        files.push_back(
            {RebasedCaption(view->property(kPageCaption).toString(), builtBase, currentBase), ExportFileText(lines)});
    }
    return files;
}

// ---- saving ----

void TfExTrans::btnSaveClick() {
    RunHandler(this, [this] {
        ExportSaveResult result;
        // The saved signal carries the failure notes as well as the success note, so a receiver
        // must go by its text. Rethrowing lets RunHandler deal with the error after the note is
        // out; other exceptions pass without a note.
        try {
            // The encoding is read at this moment, so a change made after the last rebuild
            // applies.
            result =
                WriteExportFiles(m_programDirectory, currentPages(), ExportEncodingFor(dbrgrpfEncode->itemIndex()));
        } catch (const ExportPagesRefused& e) {
            emit saved(ExportNotSavedNote(e));
            throw;  // the box names every refused page
        } catch (const ExportPageError& e) {
            emit saved(ExportStoppedNote(e, m_programDirectory));
            throw;
        }
        emit saved(ExportSavedNote(result, m_programDirectory));
        if (m_showFile)
            m_showFile(result.lastFile(), m_programDirectory);
        // Comes last, so the note and the file manager do not wait for the user to answer the
        // message.
        if (!result.replaced.empty())
            Prompts::inform(this, AppTitle(), ExportReplacementNotice(result.replaced));
    });
}

}  // namespace kestrova
