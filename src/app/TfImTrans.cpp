#include "app/TfImTrans.h"

#include "app/ErrorBox.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "common/TextUtil.h"
#include "import/PlaylistFetch.h"
#include "import/PlaylistMerge.h"
#include "import/PlaylistText.h"
#include "store/Dataset.h"
#include "store/StoreWait.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kestrova {

namespace {

constexpr int kMergeBatchRows = 2000;

const QString kMemoHint = QStringLiteral("直接拖入文件，或CTRL+V粘贴剪贴板内容，双击上部面板区清除显示内容");
const QString kAddressHint = QStringLiteral("输入频道数据文件的网址(http://、https://)，回车打开");

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                        const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setGeometry(geometry);
    HintRouter::SetHint(button, hint);
    return button;
}

// The hourglass for the life of the object.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { restore(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    void restore() {
        if (m_on)
            QGuiApplication::restoreOverrideCursor();
        m_on = false;
    }

private:
    bool m_on = true;
};

// The controls attached to a dataset suspended for the life of the object.
class SuspendedControls {
public:
    explicit SuspendedControls(Dataset& dataset) : m_dataset(dataset) { m_dataset.disableControls(); }
    ~SuspendedControls() { resume(); }
    SuspendedControls(const SuspendedControls&) = delete;
    SuspendedControls& operator=(const SuspendedControls&) = delete;
    void resume() {
        if (m_on)
            m_dataset.enableControls();
        m_on = false;
    }

private:
    Dataset& m_dataset;
    bool m_on = true;
};

// The import memo. Text pasted or dropped into it is refused whole, with the standard error box, when one of its
// lines would be longer than the memo holds: laying out such a line would keep the window busy for minutes.
class ImportMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (source && source->hasText()) {
            // The text replaces the selection: its first line continues what precedes the selection in its line,
            // its last line is continued by what follows the selection in its line.
            const QTextCursor cursor = textCursor();
            const QTextBlock first = document()->findBlock(cursor.selectionStart());
            const QTextBlock last = document()->findBlock(cursor.selectionEnd());
            const qsizetype head = cursor.selectionStart() - first.position();
            const qsizetype tail = last.position() + last.length() - 1 - cursor.selectionEnd();
            if (!RunHandler(this, [&] { CheckInsertFitsMemo(source->text(), head, tail); }))
                return;
        }
        QPlainTextEdit::insertFromMimeData(source);
    }
};

}  // namespace

bool IsPlaylistFileName(const QString& fileName) {
    const QString name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QString extension = name.mid(dot);
    return SameTextAscii(extension, QStringLiteral(".txt")) || SameTextAscii(extension, QStringLiteral(".m3u")) ||
           SameTextAscii(extension, QStringLiteral(".m3u8"));
}

TfImTrans::TfImTrans(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fImTrans"));
    setWindowTitle(QStringLiteral("导入格式化频道信息"));
    buildControls();
    connect(btnOpen, &QPushButton::clicked, this, &TfImTrans::btnOpenClick);
    connect(btnInput, &QPushButton::clicked, this, &TfImTrans::btnInputClick);
    connect(edtAddress, &QLineEdit::returnPressed, this, &TfImTrans::edtAddressReturnPressed);
    m_fetch = new PlaylistFetch(this);
    connect(m_fetch, &PlaylistFetch::finished, this, &TfImTrans::fetchFinished);
    connect(m_fetch, &PlaylistFetch::failed, this, &TfImTrans::fetchFailed);
}

TfImTrans::~TfImTrans() {
    m_fetch->abort();
    setFetching(false);
}

void TfImTrans::buildControls() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    resize(621, 437);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Created first so that it comes first in the tab order and has the focus when the window opens.
    mmo1 = new ImportMemo(this);
    mmo1->setObjectName(QStringLiteral("mmo1"));
    mmo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmo1->setTabChangesFocus(false);
    mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    HintRouter::SetHint(mmo1, kMemoHint);

    pnl1 = new QFrame(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFrameShape(QFrame::NoFrame);
    pnl1->setFixedHeight(57);
    HintRouter::SetHint(pnl1, kMemoHint);
    pnl1->installEventFilter(this);

    btnOpen = MakeButton(pnl1, "btnOpen", QStringLiteral("打开(&O)"), QStringLiteral("打开频道数据文件(TXT，M3U)"),
                         QRect(16, 10, 81, 36));
    btnInput = MakeButton(pnl1, "btnInput", QStringLiteral("导入(&I)"),
                          QStringLiteral("当前显示数据内容并入频道数据库内并关闭此窗口"), QRect(120, 10, 81, 36));

    // Shown while a merge runs: the lines read so far.
    pbInput = new QProgressBar(pnl1);
    pbInput->setObjectName(QStringLiteral("pbInput"));
    pbInput->setGeometry(QRect(224, 18, 380, 20));
    pbInput->hide();

    // A playlist's address, where pbInput stands while a merge runs.
    edtAddress = new QLineEdit(pnl1);
    edtAddress->setObjectName(QStringLiteral("edtAddress"));
    edtAddress->setGeometry(QRect(224, 17, 380, 22));
    edtAddress->setPlaceholderText(QStringLiteral("http://… 或 https://…"));
    HintRouter::SetHint(edtAddress, kAddressHint);

    layout->addWidget(pnl1);
    layout->addWidget(mmo1, 1);
    setTabOrder(mmo1, btnOpen);
    setTabOrder(btnOpen, btnInput);
    setTabOrder(btnInput, edtAddress);
    mmo1->setFocus();

    // Files dropped anywhere on the window are loaded, the memo included; other drags (text) stay the memo's.
    setAcceptDrops(true);
    mmo1->viewport()->installEventFilter(this);
}

QString TfImTrans::OpenFilter() {
    return QStringLiteral("Channel Files(*.m3u8,*.m3u,*.txt) (*.m3u8 *.m3u *.txt);;All Files(*.*) (*)");
}

void TfImTrans::btnOpenClick() {
    RunHandler(this, [&] {
        const QString fileName = Prompts::openFileName(this, QString(), OpenFilter());
        if (!fileName.isEmpty())
            loadFile(fileName);
    });
}

void TfImTrans::loadFile(const QString& fileName) {
    WaitCursor wait;
    showLines(LoadPlaylistText(fileName));
}

void TfImTrans::showLines(const QStringList& lines) {
    mmo1->setUpdatesEnabled(false);
    const auto resume = qScopeGuard([&] { mmo1->setUpdatesEnabled(true); });
    mmo1->setPlainText(lines.join(u'\n'));
}

void TfImTrans::edtAddressReturnPressed() {
    const QString address = edtAddress->text().trimmed();
    if (address.isEmpty() || fetching())
        return;
    RunHandler(this, [&] { loadAddress(address); });
}

void TfImTrans::loadAddress(const QString& address) {
    // The memo is read-only while a merge reads it, and a fetch runs one at a time.
    if (mmo1->isReadOnly())
        return;
    if (!IsPlaylistAddress(address))
        throw Error(QStringLiteral("Cannot read %1. It is no http:// or https:// address").arg(AddressName(address)));
    setFetching(true);
    m_fetch->start(address);
}

bool TfImTrans::fetching() const {
    return m_fetching;
}

void TfImTrans::setFetching(bool fetching) {
    if (fetching == m_fetching)
        return;
    m_fetching = fetching;
    if (fetching)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
    mmo1->setReadOnly(fetching);
    edtAddress->setReadOnly(fetching);
    btnOpen->setEnabled(!fetching);
    btnInput->setEnabled(!fetching);
}

void TfImTrans::fetchFinished(const QByteArray& bytes) {
    RunHandler(this, [&] {
        // The hourglass stays while the bytes are decoded and shown; an error box comes after it.
        const auto done = qScopeGuard([&] { setFetching(false); });
        showLines(PlaylistLines(bytes, AddressName(m_fetch->address())));
    });
}

void TfImTrans::fetchFailed(const QString& message) {
    setFetching(false);
    Prompts::error(this, message);
}

void TfImTrans::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!mmo1->document()->isEmpty())
        mmo1->selectAll();
    mmo1->setFocus();
}

void TfImTrans::hideEvent(QHideEvent* event) {
    m_fetch->abort();
    setFetching(false);
    QDialog::hideEvent(event);
}

void TfImTrans::pnl1DblClick() {
    mmo1->clear();
}

void TfImTrans::WMDropFiles(const QList<QUrl>& urls) {
    if (urls.size() != 1)
        return;
    const QString fileName = urls.first().toLocalFile();
    // The memo is read-only while a merge reads it: its text must stay as it is.
    if (mmo1->isReadOnly() || fileName.isEmpty() || !IsPlaylistFileName(fileName))
        return;
    RunHandler(this, [&] { loadFile(fileName); });
}

void TfImTrans::btnInputClick() {
    if (!m_target)
        return;
    RunHandler(this, [&] {
        WaitCursor wait;
        SuspendedControls suspended(*m_target);
        if (!m_target->active())
            return;
        // The memo's lines are read one at a time as the merge goes: a list of 200,000 lines held as one string
        // each costs more than the reading itself. No input reaches the memo meanwhile: the merge lets no user
        // input run, the memo is read-only and dropped files are refused until it ends.
        mmo1->setReadOnly(true);
        const auto reading = qScopeGuard([&] { mmo1->setReadOnly(false); });
        const QTextDocument* document = mmo1->document();
        const int lineCount = document->blockCount();
        QTextBlock block = document->begin();
        const auto nextLine = [&](QString& line) {
            if (!block.isValid())
                return false;
            line = block.text();
            block = block.next();
            return true;
        };
        pbInput->setRange(0, lineCount);
        pbInput->setValue(0);
        edtAddress->hide();
        pbInput->show();
        auto hide = qScopeGuard([&] {
            pbInput->hide();
            edtAddress->show();
        });
        const MergeCounts counts = MergePlaylist(lineCount, nextLine, *m_target, kMergeBatchRows, [&](int done, int) {
            pbInput->setValue(done);
            LetWindowsPaint();
        });
        hide.dismiss();
        pbInput->hide();
        edtAddress->show();
        suspended.resume();
        wait.restore();
        // The counts stand as ever on the first line; what was skipped, if anything, follows below them.
        const QString skipped = SkippedLinesMessage(counts);
        Prompts::inform(this, AppTitle(),
                        skipped.isEmpty() ? MergeCountsMessage(counts)
                                          : MergeCountsMessage(counts) + QLatin1Char('\n') + skipped);
        close();
    });
}

bool TfImTrans::CarriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return false;
    }
    return !urls.isEmpty();
}

bool TfImTrans::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnl1 && event->type() == QEvent::MouseButtonDblClick) {
        pnl1DblClick();
        return true;
    }
    if (watched == mmo1->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!CarriesFiles(drag->mimeData()))
                break;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!CarriesFiles(drop->mimeData()))
                break;
            dropEvent(drop);
            return true;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfImTrans::dragEnterEvent(QDragEnterEvent* event) {
    if (CarriesFiles(event->mimeData()))
        event->acceptProposedAction();
}

void TfImTrans::dragMoveEvent(QDragMoveEvent* event) {
    if (CarriesFiles(event->mimeData()))
        event->acceptProposedAction();
}

void TfImTrans::dropEvent(QDropEvent* event) {
    if (!CarriesFiles(event->mimeData()))
        return;
    event->acceptProposedAction();
    WMDropFiles(event->mimeData()->urls());
}

}  // namespace kestrova
