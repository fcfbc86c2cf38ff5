/*
 * Drives the import window through its real widgets, over a main window and a store in a temporary
 * folder. Text reaches the memo by the open dialog, a drop, a paste, typing or an address; the
 * import button then merges it into the store through the target dataset. A test typically builds
 * a Fixture, acts on the widgets, and compares the memo, the stored rows and the messages that
 * Prompts recorded. Scripted prompts keep message boxes from waiting for a person. Address tests
 * serve lists from the same thread, so they wait with QTRY_ macros, which let events run.
 */
#include "PlaylistServer.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/StatusPanels.h"
#include "app/TfImTrans.h"
#include "app/Tfmain.h"
#include "common/TextCodec.h"
#include "import/PlaylistText.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QClipboard>
#include <QFrame>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <sys/stat.h>

using namespace kestrova;
using test::QueryRows;

namespace {

// One hint for two places: controls() expects it on the panel and on the memo's viewport.
const QString kMemoHint = QStringLiteral("直接拖入文件，或CTRL+V粘贴剪贴板内容，双击上部面板区清除显示内容");
// Ordered by fID, so the rows appear in the order in which the merge stored them.
const QString kStoredRows = QStringLiteral("select fGroup, fChannel, fUrl from RecData order by fID");

// The exact sentence shown after a merge. In the expectations below, processed is the sum of
// appended and ignored: 5 sources with 1 duplicate give (5, 4, 1). Lines that were skipped are not
// in these numbers; their list follows the sentence.
QString CountsMessage(int processed, int appended, int ignored) {
    return QStringLiteral("本次共处理了%1 个频道源，追加了 %2 个，忽略了 %3 个。")
        .arg(processed)
        .arg(appended)
        .arg(ignored);
}

// The main window over a store in a temporary folder, with the import window as the program creates it.
struct Fixture {
    // The order of these members matters: the main window needs the folder's path and the import
    // window needs the main window. They are destroyed in reverse, so the folder goes last, when
    // nothing uses the store any more.
    test::TempStore temp;
    Tfmain main{temp.exePath()};
    TfImTrans window{&main};

    // Does by hand what the main window's import button does otherwise, so that most tests can go
    // straight to the import window. throughTheMainWindow() takes the target away again to test
    // that button.
    Fixture() {
        main.setSubWindows(&window, nullptr);
        window.setTargetDataSet(&main.currentView());
    }
    // Gives null when no child has this name and this type. Most callers use the result unchecked,
    // so renaming a widget in the window breaks them here.
    template <class T> T* find(const char* name) const { return window.findChild<T*>(QLatin1String(name)); }
    QPlainTextEdit* memo() const { return find<QPlainTextEdit>("mmo1"); }
    QFrame* panel() const { return find<QFrame>("pnl1"); }
    // Asks the store by its path and not through the view, so the tests see what was really
    // written, even when the dataset is closed.
    QStringList stored() const { return QueryRows(temp.storePath(), kStoredRows); }
    // Mouse, key and paint tests need a window that is on screen. qFatal ends the whole run, as
    // later checks would only report confusing failures.
    void showWindow() {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the import window was not shown");
    }
    // Returns the full path. A failure ends the run, since QVERIFY returns without a value and so
    // cannot be used in a function that returns a path.
    QString write(const QString& name, const QByteArray& bytes) const {
        const QString path = QDir(temp.dir()).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return path;
    }
    // What the desktop's file manager sends: an enter, then the drop, on `target`.
    void drop(QWidget* target, const QStringList& paths) const {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        // The paths are offered as text too. A window that turned the files down but left the
        // event to the memo would get these paths inserted, and the comparison with the old text
        // would show it.
        data.setText(paths.join(u'\n'));
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Checked even for files that will not load: a real drag delivers no drop to a widget that
        // refused the enter, while sendEvent() below would deliver it anyway. A failure returns
        // only from this helper, but is still recorded for the test.
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
    }
    // Keeps the order in which the prompts were shown, so first() and last() of the result mean
    // the oldest and the newest of that kind.
    QList<Prompts::Shown> shownOf(Prompts::Kind kind) const {
        QList<Prompts::Shown> found;
        for (const Prompts::Shown& shown : Prompts::shown()) {
            if (shown.kind == kind)
                found.append(shown);
        }
        return found;
    }
};

}  // namespace

// Each test function gets its own windows and store, mostly through Fixture. What outlives a test
// is global: the recorded prompts, the override cursor, the clipboard and the statement observer,
// so a test that changes one of them must leave it fit for the next.
class TestImportWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and again before each data row. With prompts scripted,
    // dialogs and message boxes are recorded instead of waiting for an answer.
    void init() {
        Prompts::setScripted(true);
        // A fetch that ends its reply from inside the reply's own signal makes Qt report it twice.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QNetworkReply")));
    }
    // Runs after each row, when the fixture is gone. The override cursor belongs to the
    // application, so an hourglass left behind by one test would spoil the cursor checks of the
    // next.
    void cleanup() { QCOMPARE(QGuiApplication::overrideCursor(), nullptr); }

    // Pins the window's look to fixed numbers. They depend on each other: the panel's height of 57
    // is where the memo begins, and 57 + 380 gives the window's 437, so moving one part means
    // changing several lines here.
    void controls() {
        Fixture f;
        f.showWindow();
        QCOMPARE(f.window.objectName(), QStringLiteral("fImTrans"));
        QCOMPARE(f.window.windowTitle(), QStringLiteral("导入格式化频道信息"));
        QCOMPARE(f.window.size(), QSize(621, 437));
        QCOMPARE(f.window.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(f.window.font().pixelSize(), 11);
        QCOMPARE(f.panel()->geometry(), QRect(0, 0, 621, 57));
        QCOMPARE(f.panel()->frameShape(), QFrame::NoFrame);
        QCOMPARE(f.memo()->geometry(), QRect(0, 57, 621, 380));

        auto* open = f.find<QPushButton>("btnOpen");
        auto* input = f.find<QPushButton>("btnInput");
        QCOMPARE(open->parentWidget(), f.panel());
        QCOMPARE(open->text(), QStringLiteral("打开(&O)"));
        QCOMPARE(open->geometry(), QRect(16, 10, 81, 36));
        QCOMPARE(input->parentWidget(), f.panel());
        QCOMPARE(input->text(), QStringLiteral("导入(&I)"));
        QCOMPARE(input->geometry(), QRect(120, 10, 81, 36));

        QCOMPARE(HintRouter::HintFor(open), QStringLiteral("打开频道数据文件(TXT，M3U)"));
        QCOMPARE(HintRouter::HintFor(input), QStringLiteral("当前显示数据内容并入频道数据库内并关闭此窗口"));
        QCOMPARE(HintRouter::HintFor(f.panel()), kMemoHint);
        // The viewport is the widget under the pointer inside a text edit, so the hint has to be
        // found there and not only on the memo around it.
        QCOMPARE(HintRouter::HintFor(f.memo()->viewport()), kMemoHint);
        QCOMPARE(HintRouter::HintFor(&f.window), QString());

        // The hint goes to the main window's status bar, never into a pop-up.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(open, &enter);
        QCOMPARE(f.main.statusPanels()->panelText(0), QStringLiteral("打开频道数据文件(TXT，M3U)"));

        QCOMPARE(f.memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(f.memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(f.memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // In a dialog, an auto-default button is pressed by Return in another field. That would
        // open a file or start the merge when Return is meant for the address box.
        QVERIFY(!open->autoDefault() && !input->autoDefault());
    }

    void memoTakesFocusAndTabs() {
        Fixture f;
        f.showWindow();
        // focusWidget() reports a widget only while its window is active, and activation may need
        // a turn of the event loop, hence the waiting comparison that follows.
        QApplication::setActiveWindow(&f.window);
        QTRY_COMPARE(QApplication::focusWidget(), f.memo());
        QTest::keyClicks(f.memo(), QStringLiteral("a"));
        QTest::keyClick(f.memo(), Qt::Key_Tab);
        QTest::keyClicks(f.memo(), QStringLiteral("b"));
        // The Tab key must put a tab into the text; if it moved the focus instead, the "b" typed
        // after it would still reach the memo, but the text would read "ab".
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("a\tb"));
        QCOMPARE(QApplication::focusWidget(), f.memo());
        // Typed text is not converted: its leading "?" stays.
        f.memo()->clear();
        QTest::keyClicks(f.memo(), QStringLiteral("?abc"));
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("?abc"));
    }

    void panelDoubleClickClears() {
        Fixture f;
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("a,u1\nb,u2"));
        // The buttons lie on the panel, and a double click that a child ignores travels on to its
        // parent; this one must not clear the text.
        QTest::mouseDClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);  // a button is not the panel
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("a,u1\nb,u2"));
        QTest::mouseDClick(f.memo()->viewport(), Qt::LeftButton);
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("a,u1\nb,u2"));
        // The event is handed to the panel itself, whatever child lies at that point, so this is
        // the one double click here that must clear the memo.
        QTest::mouseDClick(f.panel(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 30));
        QCOMPARE(f.memo()->toPlainText(), QString());
    }

    void memoKeptBetweenShowings() {
        Fixture f;
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("a,u1"));
        // Closing only hides the window: the same object is shown again below, with its memo as it
        // was.
        f.window.close();
        QVERIFY(!f.window.isVisible());
        f.showWindow();
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("a,u1"));
    }

    // Reopened over kept text, a paste or typing replaces the text whole instead of landing inside an old line;
    // the kept text, merged as it stands, still gives its rows.
    void keptTextIsSelectedOnShowing() {
        Fixture f;
        const QString old = QStringLiteral("G,#genre#\nold,http://old/1\nother,http://old/2");
        f.showWindow();
        f.memo()->setPlainText(old);
        // Leaves the cursor at the top with nothing selected, so a selection found after reopening
        // can only come from the showing itself.
        f.memo()->moveCursor(QTextCursor::Start);
        f.window.close();

        f.showWindow();
        QApplication::setActiveWindow(&f.window);
        QTRY_COMPARE(QApplication::focusWidget(), f.memo());
        // selectedText() marks line ends with U+2029 instead of a line feed, so they are turned
        // back before comparing.
        QCOMPARE(f.memo()->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'), old);
        QGuiApplication::clipboard()->setText(QStringLiteral("#EXTM3U\n#EXTINF:-1,new\nhttp://new/1"));
        QTest::keyClick(f.memo(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("#EXTM3U\n#EXTINF:-1,new\nhttp://new/1"));

        f.window.close();
        f.showWindow();
        // The first key replaces the selection, and the rest must follow it; were the text
        // selected again after each key, only the last letter would remain.
        QTest::keyClicks(f.memo(), QStringLiteral("x,http://typed/1"));
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("x,http://typed/1"));

        // With the whole text selected and nothing typed, the merge must still take the memo as it
        // is: two rows, and the text unchanged afterwards.
        f.memo()->setPlainText(old);
        f.window.close();
        f.showWindow();
        QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);
        QCOMPARE(f.stored(), (QStringList{"G|old|http://old/1", "G|other|http://old/2"}));
        QCOMPARE(f.memo()->toPlainText(), old);
    }

    void drop_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("onPanel");
        QTest::addColumn<bool>("loads");
        // The rows fix the rule for a drop: exactly one file, whose last extension is m3u8, m3u or
        // txt in any case. "list.txt.bak" counts as bak, and the dot in "dir.txt/list" belongs to
        // the folder. Memo and panel behave alike.
        QTest::newRow("one .M3U8 on the memo") << QStringList{"list.M3U8"} << false << true;
        QTest::newRow("one .txt on the panel") << QStringList{"list.txt"} << true << true;
        QTest::newRow("one .m3u") << QStringList{"list.m3u"} << false << true;
        QTest::newRow("two files") << QStringList{"list.m3u8", "other.txt"} << false << false;
        QTest::newRow("two files on the panel") << QStringList{"list.m3u8", "other.txt"} << true << false;
        QTest::newRow(".json") << QStringList{"list.json"} << false << false;
        QTest::newRow("no extension") << QStringList{"list"} << false << false;
        QTest::newRow("dot in the folder only") << QStringList{"dir.txt/list"} << false << false;
        QTest::newRow(".txt.bak") << QStringList{"list.txt.bak"} << false << false;
    }
    void drop() {
        QFETCH(QStringList, names);
        QFETCH(bool, onPanel);
        QFETCH(bool, loads);
        Fixture f;
        // Needed by the row whose file lies in a folder with a dot in its name; without the
        // folder, write() would end the run.
        QDir(f.temp.dir()).mkpath(QStringLiteral("dir.txt"));
        QStringList paths;
        // The bytes start with a UTF-8 mark and a "?", and their lines end in CR LF. The expected
        // text has neither the mark nor the "?", and plain line feeds, so a loaded file is seen to
        // pass through the import's decoding and not straight into the memo.
        for (const QString& name : names)
            paths.append(f.write(name, QByteArray("\xEF\xBB\xBF?央视,#genre#\r\nCCTV-1,u1\r\n")));
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("before"));
        f.drop(onPanel ? static_cast<QWidget*>(f.panel()) : f.memo()->viewport(), paths);
        QCOMPARE(f.memo()->toPlainText(),
                 loads ? QStringLiteral("央视,#genre#\nCCTV-1,u1\n") : QStringLiteral("before"));
        // A drop that is not taken is ignored without a message.
        QCOMPARE(Prompts::shown().size(), 0);
    }

    // Data without file addresses is left to the memo's own handling, so a dragged piece of text
    // is inserted as in any text field.
    void dropOfTextStaysTheMemos() {
        Fixture f;
        f.showWindow();
        QMimeData data;
        data.setText(QStringLiteral("x,u1"));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.memo()->viewport(), &enter);
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.memo()->viewport(), &dropped);
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("x,u1"));
    }

    void openDialog() {
        Fixture f;
        f.showWindow();
        auto* open = f.find<QPushButton>("btnOpen");
        // Through the dialog any extension loads, and code page 936 text arrives decoded.
        const QString path = f.write(QStringLiteral("list.json"), EncodeGbk(QStringLiteral("湖南卫视,u4\r\n?x")));
        // Sets the answer for the next open dialog only: the second click below finds none and
        // counts as cancelled.
        Prompts::setNextFileName(path);
        QTest::mouseClick(open, Qt::LeftButton);
        // The "?" is removed from the second line, so the cleaning goes through the lines and does
        // not stop at the start of the file.
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("湖南卫视,u4\nx"));
        const QList<Prompts::Shown> dialogs = f.shownOf(Prompts::Kind::OpenFile);
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().caption, QString());
        // The second filter is what lets a person pick the .json file used here; a drop of the
        // same name is refused.
        QCOMPARE(dialogs.first().text,
                 QStringLiteral("Channel Files(*.m3u8,*.m3u,*.txt) (*.m3u8 *.m3u *.txt);;All Files(*.*) (*)"));

        // Cancelled: nothing changes.
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("湖南卫视,u4\nx"));
        // The cancelled dialog was shown and recorded too, which makes two prompts and no error
        // among them.
        QCOMPARE(Prompts::shown().size(), 2);
    }

    // The address box beside the buttons: return there fetches the list at the address and returns at once; the
    // window paints and shows the hourglass, and the memo, the buttons and the box wait, until the list replaces
    // the memo's text as a file's does.
    void addressBoxFetchesWithoutBlocking() {
        Fixture f;
        test::PlaylistServer server;
        test::PlaylistServer::Route held;
        held.body = EncodeGbk(QStringLiteral("湖南卫视,http://h/4\r\n?x"));
        // Holding the answer back gives the test as long as it needs to look at the waiting
        // window; nothing here depends on timing.
        held.held = true;
        server.route("/list.txt", held);
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("before"));
        auto* address = f.find<QLineEdit>("edtAddress");
        auto* open = f.find<QPushButton>("btnOpen");
        auto* input = f.find<QPushButton>("btnInput");
        QCOMPARE(address->parentWidget(), f.panel());
        QCOMPARE(address->geometry(), QRect(224, 17, 380, 22));
        QCOMPARE(HintRouter::HintFor(address), QStringLiteral("输入频道数据文件的网址(http://、https://)，回车打开"));
        // Walks the focus chain past widgets that Tab skips, such as plain containers, to find
        // where Tab really goes from the import button.
        QWidget* next = input->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        QCOMPARE(next, address);

        address->setFocus();
        QTest::keyClicks(address, server.url("/list.txt"));
        QTest::keyClick(address, Qt::Key_Return);
        // No event loop has run since the key press returned, so seeing the fetch under way here
        // proves that Return did not wait for the server.
        QVERIFY(f.window.fetching());
        QVERIFY(QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
        QVERIFY(!open->isEnabled() && !input->isEnabled());
        // The memo and the box are made read-only, not disabled as the buttons are.
        QVERIFY(f.memo()->isReadOnly() && address->isReadOnly());
        // Painting goes on while the server has not answered.
        int paints = 0;
        // Counts paint events on their way to the viewport. Returning false lets each event go on
        // to the widget, so painting itself is not disturbed. Being declared after the fixture,
        // the filter is destroyed first, and Qt then removes it from the viewport.
        struct PaintCounter : QObject {
            int* count;
            explicit PaintCounter(int* c) : count(c) {}
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint)
                    ++*count;
                return false;
            }
        } paintCounter(&paints);
        f.memo()->viewport()->installEventFilter(&paintCounter);
        // From here on the request has arrived and its answer is held, so the paint that follows
        // surely happens in the middle of the fetch.
        QTRY_COMPARE(server.requests().size(), 1);
        // update() only asks for a repaint; it is carried out when the waiting macro below lets
        // events run.
        f.memo()->viewport()->update();
        QTRY_VERIFY(paints > 0);
        QVERIFY(f.window.fetching());
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));

        server.release();
        QTRY_VERIFY(!f.window.fetching());
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("湖南卫视,http://h/4\nx"));
        QVERIFY(open->isEnabled() && input->isEnabled() && !f.memo()->isReadOnly() && !address->isReadOnly());
        QVERIFY(f.shownOf(Prompts::Kind::Error).isEmpty());
    }

    // A list that cannot be fetched shows the standard error box naming the address and the cause; the memo keeps
    // its text.
    void addressFailureKeepsTheMemo_data() {
        QTest::addColumn<QString>("path");  // on the server; empty: the text itself
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The "%1" is filled with the address inside the test, as the server and its port do not
        // exist yet when the rows are made. "/gone" needs no route: a path the server does not
        // know is answered with 404.
        QTest::newRow("404") << "/gone" << QString() << "Cannot read \"%1\". The server answered 404 Not Found";
        QTest::newRow("not a playlist") << "/binary" << QString()
                                        << "Cannot read \"%1\". It is not a playlist: it holds NUL bytes";
        QTest::newRow("no http address") << QString() << "ftp://127.0.0.1/list.txt"
                                         << "Cannot read \"%1\". It is no http:// or https:// address";
    }
    void addressFailureKeepsTheMemo() {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Fixture f;
        test::PlaylistServer server;
        test::PlaylistServer::Route binary;
        // The length is given because the bytes hold zeros, at which the literal would otherwise
        // be cut off; these zeros are what the expected refusal names.
        binary.body = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16).repeated(16);
        server.route("/binary", binary);
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("before"));
        const QString address = path.isEmpty() ? text : server.url(path);
        auto* box = f.find<QLineEdit>("edtAddress");
        box->setText(address);
        QTest::keyClick(box, Qt::Key_Return);
        // The ftp address can be turned down without any connection. Both waits then pass at once,
        // so one test body serves for immediate and for late failures.
        QTRY_VERIFY(!f.window.fetching());
        QTRY_COMPARE(f.shownOf(Prompts::Kind::Error).size(), 1);
        const QString error = f.shownOf(Prompts::Kind::Error).first().text;
        QVERIFY2(error.startsWith(expected.arg(address)), qPrintable(error));
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));
        QVERIFY(f.window.isVisible());
        // A failed fetch must give the memo back for editing just as a successful one does.
        QVERIFY(!f.memo()->isReadOnly());
    }

    // Closing the window (Esc) ends a fetch: the connection goes, the hourglass with it, and the memo stays.
    void closingEndsTheFetch() {
        Fixture f;
        test::PlaylistServer server;
        test::PlaylistServer::Route held;
        held.body = "G,#genre#\nC,http://h/c\n";
        held.held = true;
        server.route("/list.txt", held);
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("before"));
        f.window.loadAddress(server.url("/list.txt"));
        // Closing before the request had arrived would test less: here a live connection with an
        // outstanding answer is cut.
        QTRY_COMPARE(server.requests().size(), 1);
        QTest::keyClick(&f.window, Qt::Key_Escape);
        QVERIFY(!f.window.isVisible());
        QVERIFY(!f.window.fetching());
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        // Seen from the server's side, the client really hung up; merely ignoring the later answer
        // would leave this count at 0.
        QTRY_COMPARE(server.closedConnections(), 1);
        // The server dropped its held entry when the connection ended, so this has nothing left to
        // send. A late answer would show as changed text in the memo, and a cancelled fetch must
        // not show as an error either.
        server.release();
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));
        QVERIFY(f.shownOf(Prompts::Kind::Error).isEmpty());
    }

    void unreadableFileKeepsTheMemo() {
        Fixture f;
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("before"));
        // The name has an allowed extension and a folder that exists, so the only thing wrong is
        // that there is no such file; the message must give both the path and the system's own
        // reason.
        const QString missing = QDir(f.temp.dir()).filePath(QStringLiteral("gone.txt"));
        Prompts::setNextFileName(missing);
        QTest::mouseClick(f.find<QPushButton>("btnOpen"), Qt::LeftButton);
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));
        const QList<Prompts::Shown> errors = f.shownOf(Prompts::Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().text.contains(missing), qPrintable(errors.first().text));
        QVERIFY2(errors.first().text.contains(QStringLiteral("No such file or directory")),
                 qPrintable(errors.first().text));
        QVERIFY(f.window.isVisible());
    }

    // A line the memo cannot hold is refused with an error instead of keeping the window busy for minutes;
    // lines of a megabyte and bytes of no character load; binary bytes (NULs) are no playlist.
    void hostileFiles() {
        Fixture f;
        f.memo()->setPlainText(QStringLiteral("before"));
        const QString noBreak = f.write(QStringLiteral("big.txt"), QByteArray(50 * 1024 * 1024, 'a'));
        f.window.WMDropFiles({QUrl::fromLocalFile(noBreak)});
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));
        QList<Prompts::Shown> errors = f.shownOf(Prompts::Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().text.contains(QStringLiteral("line 1 holds more than 2097152 characters")),
                 qPrintable(errors.first().text));

        // The zeros begin only after 1000001 bytes of ordinary text, so a check of the file's
        // beginning alone would miss them.
        const QByteArray binary = QByteArray(1000 * 1000, 'u') + "\n" + QByteArray(1000 * 1000, '\0');
        f.window.WMDropFiles({QUrl::fromLocalFile(f.write(QStringLiteral("binary.txt"), binary))});
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));
        errors = f.shownOf(Prompts::Kind::Error);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.last().text.contains(QStringLiteral("It is not a playlist: it holds NUL bytes")),
                 qPrintable(errors.last().text));

        // Each line stays under the limit: a million characters, a short one with bytes that form
        // no UTF-8, and another million. The memo must hold them as three blocks, with the first
        // at its full length and no third error.
        const QByteArray mixed =
            QByteArray(1000 * 1000, 'u') + "\n" + QByteArray("a,\xFF\xFE\x80u1\n", 8) + QByteArray(1000 * 1000, 'v');
        f.window.WMDropFiles({QUrl::fromLocalFile(f.write(QStringLiteral("mixed.txt"), mixed))});
        const QTextDocument* document = f.memo()->document();
        QCOMPARE(document->blockCount(), 3);
        QCOMPARE(document->firstBlock().text().size(), 1000 * 1000);
        QCOMPARE(Prompts::shown().size(), 2);
        // Merging such lines has to come to an end with the usual counts and not with an error.
        f.window.btnInputClick();
        QCOMPARE(Prompts::shown().last().kind, Prompts::Kind::Information);
    }

    // Files that never end or are larger than the import reads are refused by the open dialog with the reason,
    // before anything is read, and the memo keeps its text.
    void endlessOrHugeFilesAreRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("zeros device") << "/dev/zero"
                                      << "It is not a regular file";
        QTest::newRow("random device") << "/dev/urandom"
                                       << "It is not a regular file";
        // The names with "@" stand for files that the test makes in its own temporary folder,
        // which does not exist yet when the rows are set up.
        QTest::newRow("a pipe") << "@fifo"
                                << "It is not a regular file";
        QTest::newRow("a file past the limit") << "@sparse"
                                               << "It holds 134217729 bytes, at most 134217728 are read";
    }
    void endlessOrHugeFilesAreRefused() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        Fixture f;
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("before"));
        if (file == "@fifo") {
            file = f.temp.dir() + "/pipe.txt";
            // Opening a pipe for reading waits until somebody writes to it, so reaching the error
            // box at all shows that the kind of file is tested first. The mode 0600 lets the owner
            // read and write, so permissions are not the cause of the refusal.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (file == "@sparse") {
            file = f.write(QStringLiteral("huge.txt"), QByteArray());
            // Sets the length to one byte past the limit, 134217728 + 1, without writing any data;
            // where the file system supports holes, this takes hardly any disk space.
            QVERIFY(QFile::resize(file, kMaxPlaylistFileBytes + 1));
        }
        Prompts::setNextFileName(file);
        QTest::mouseClick(f.find<QPushButton>("btnOpen"), Qt::LeftButton);
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));
        const QList<Prompts::Shown> errors = f.shownOf(Prompts::Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().text.contains(file) && errors.first().text.contains(reason),
                 qPrintable(errors.first().text));
    }

    // A file that is no text in an encoding the import reads is refused by name, through the open dialog and by a
    // drop, and the memo keeps its text: the program itself, and a database named like a list.
    void filesThatAreNoPlaylistsAreRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("reason");
        QTest::newRow("an executable, opened") << "@exe" << false << "it holds NUL bytes";
        QTest::newRow("a database, dropped as list.m3u") << "@db" << true << "it is an SQLite database";
        QTest::newRow("a database, opened") << "@db" << false << "it is an SQLite database";
    }
    void filesThatAreNoPlaylistsAreRefused() {
        QFETCH(QString, file);
        QFETCH(bool, dropped);
        QFETCH(QString, reason);
        Fixture f;
        f.showWindow();
        if (file == "@exe") {
            // The running test program is itself a binary file that is sure to exist.
            file = QCoreApplication::applicationFilePath();
        } else {
            file = QDir(f.temp.dir()).filePath(QStringLiteral("list.m3u"));
            // Makes a genuine database under a list's name. The stored value reads like a source
            // line, so a loader that merely searched for such lines would find one in it.
            test::ShellQuery(file, QStringLiteral("create table t (a); insert into t values ('x,http://h/1');"));
        }
        f.memo()->setPlainText(QStringLiteral("before"));
        if (dropped) {
            f.drop(f.memo()->viewport(), {file});
        } else {
            Prompts::setNextFileName(file);
            QTest::mouseClick(f.find<QPushButton>("btnOpen"), Qt::LeftButton);
        }
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("before"));
        const QList<Prompts::Shown> errors = f.shownOf(Prompts::Kind::Error);
        QCOMPARE(errors.size(), 1);
        // File name and reason are filled in by one call, so a percent sign in the path cannot be
        // mistaken for the second placeholder.
        QVERIFY2(errors.first().text.contains(
                     QStringLiteral("Cannot read file \"%1\". It is not a playlist: %2").arg(file, reason)),
                 qPrintable(errors.first().text));
    }

    void merge_data() {
        QTest::addColumn<QStringList>("before");  // URLs the store holds already, in group "old"
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QStringList>("rows");  // the store afterwards
        QTest::addColumn<QString>("message");
        // u1 … u4 of the worked examples as real URLs: a "#" separates sources where a URL follows it.
        QTest::newRow("TXT example")
            << QStringList()
            << "央视频道,#genre#\nCCTV-1,http://u/1#http://u/2\nCCTV-2 , http://u/3\nCCTV-3,http://u/1\n卫视频道\n"
               "湖南卫视,http://u/4"
            << QStringList{"央视频道|CCTV-1|http://u/1", "央视频道|CCTV-1|http://u/2", "央视频道|CCTV-2|http://u/3",
                           "卫视频道|湖南卫视|http://u/4"}
            << CountsMessage(5, 4, 1);
        // The second #EXTINF names no group, so its sources stay in the group of the first. Its
        // one address line holds two addresses, making 3 sources in all.
        QTest::newRow("M3U example")
            << QStringList()
            << "#EXTM3U\n#EXTINF:-1 tvg-id=\"1\" group-title=\"央视\",CCTV-1 高清\nhttp://u/1\n"
               "#EXTINF:-1,CCTV-2\nhttp://u/2#http://u/3"
            << QStringList{"央视|CCTV-1 高清|http://u/1", "央视|CCTV-2|http://u/2", "央视|CCTV-2|http://u/3"}
            << CountsMessage(3, 3, 0);
        QTest::newRow("duplicates in the text and against the store")
            << QStringList{"http://u/9"} << "G,#genre#\na,http://u/1#http://u/1\nb,http://u/9\nc,u2\nd,u2"
            << QStringList{"old|old|http://u/9", "G|a|http://u/1", "G|c|u2"} << CountsMessage(5, 2, 3);
        QTest::newRow("empty memo") << QStringList() << "" << QStringList() << CountsMessage(0, 0, 0);
        QTest::newRow("blank lines only") << QStringList() << "\n  \n\t\n" << QStringList() << CountsMessage(0, 0, 0);
        // These characters must pass through the memo and the store unchanged, so the merge may
        // not convert its text to the old code page on the way.
        QTest::newRow("characters outside code page 936 kept")
            << QStringList() << "😀组,#genre#\n𠀀台 Ελλάδα,u1" << QStringList{"😀组|𠀀台 Ελλάδα|u1"}
            << CountsMessage(1, 1, 0);
        // The line that follows is taken whole as the URL: the channel stays empty and the comma
        // is not a separator, which gives "G||CCTV-1,u1".
        QTest::newRow("text after #EXT is URLs") << QStringList() << "G,#genre#\n#EXT-X-X\nCCTV-1,u1"
                                                 << QStringList{"G||CCTV-1,u1"} << CountsMessage(1, 1, 0);
        // Lines that look meant to give a source but give none are listed below the counts, and change nothing.
        QTest::newRow("full-width comma and bare URL listed")
            << QStringList() << "G,#genre#\nCCTV-1，http://a/1\nx,u1\nhttp://b/2" << QStringList{"G|x|u1"}
            << CountsMessage(1, 1, 0) +
                   "\n跳过了 2 行：\n第 2 行（全角逗号）：CCTV-1，http://a/1\n第 4 行（地址前没有频道名）：http://b/2";
        // The literal is split after \x01 because the digit 1 behind it would join the escape. The
        // refused line is quoted with U+FFFD in place of the control character, and counts neither
        // as processed nor as ignored.
        QTest::newRow("control character refused")
            << QStringList()
            << "x,u\x01"
               "1\ny,u2"
            << QStringList{"|y|u2"} << CountsMessage(1, 1, 0) + "\n跳过了 1 行：\n第 1 行（含控制字符）：x,u\uFFFD1";
    }
    void merge() {
        QFETCH(QStringList, before);
        QFETCH(QString, memo);
        QFETCH(QStringList, rows);
        QFETCH(QString, message);
        Fixture f;
        // These rows go in by plain SQL, behind the view's back; the requery that follows lets the
        // view see them before the merge.
        for (const QString& url : before)
            test::ExecuteOn(
                f.temp.storePath(),
                QStringLiteral("insert into RecData (fGroup, fChannel, fUrl) values ('old', 'old', '%1')").arg(url));
        f.main.currentView().requery();
        f.showWindow();
        f.memo()->setPlainText(memo);
        QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);

        QCOMPARE(f.stored(), rows);
        // The counts are the only message, after which the window closes itself but keeps its text
        // for the next showing.
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Information);
        QCOMPARE(Prompts::shown().first().text, message);
        QVERIFY(!f.window.isVisible());
        QCOMPARE(f.memo()->toPlainText(), memo);
        // The appended rows are in the view, with the numbers the store gave them.
        Dataset& view = f.main.currentView();
        QCOMPARE(view.recordCount(), rows.size());
        QCOMPARE(view.state(), Dataset::State::Browse);
        QStringList inView;
        for (view.first(); !view.eof(); view.next())
            inView.append(view.asString(view.fieldByName("fGroup")) + '|' +
                          view.asString(view.fieldByName("fChannel")) + '|' + view.asString(view.fieldByName("fUrl")));
        QCOMPARE(inView, rows);
        QCOMPARE(QueryRows(f.temp.storePath(), "select fID from RecData order by fID").size(), rows.size());
    }

    // A list saved as "Unicode" (UTF-16LE with a mark) and this program's own UTF-16LE export (no mark) load as
    // text: no code page 936 mojibake, no rows of NUL characters.
    void utf16FileImports_data() {
        QTest::addColumn<bool>("mark");
        QTest::newRow("with byte-order mark") << true;
        QTest::newRow("without byte-order mark") << false;
    }
    void utf16FileImports() {
        QFETCH(bool, mark);
        Fixture f;
        // The same text is written with and without the mark. Without it, nothing but the bytes
        // themselves can tell the loader that this is UTF-16.
        QStringEncoder encoder(QStringConverter::Utf16LE,
                               mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        const QByteArray bytes = encoder.encode(QStringLiteral("央视频道,#genre#\r\nCCTV-1 综合,http://a/1\r\n"
                                                               "湖南卫视,http://b/2#http://b/3\r\n"));
        const QString path = f.temp.dir() + QStringLiteral("/unicode.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // Closing writes out what is still buffered, so loadFile() finds the complete file.
        file.close();
        f.showWindow();
        f.window.loadFile(path);
        QCOMPARE(f.memo()->toPlainText(),
                 QStringLiteral("央视频道,#genre#\nCCTV-1 综合,http://a/1\n湖南卫视,http://b/2#http://b/3\n"));
        QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);
        // The second line has no address separator problem in either form: the "#" before a URL
        // still splits it, which makes three rows out of two source lines.
        QCOMPARE(f.stored(), (QStringList{"央视频道|CCTV-1 综合|http://a/1", "央视频道|湖南卫视|http://b/2",
                                          "央视频道|湖南卫视|http://b/3"}));
        QCOMPARE(Prompts::shown().last().text, CountsMessage(3, 3, 0));
    }

    // The grid stays suspended and the hourglass up while rows are posted; both are back afterwards.
    void cursorAndGridDuringTheRun() {
        Fixture f;
        f.memo()->setPlainText(QStringLiteral("a,http://u/1#http://u/2#http://u/1"));
        Dataset& view = f.main.currentView();
        QList<bool> waiting;
        QList<bool> suspended;
        // The observer looks at cursor and grid at the moment a row is sent to the store, which no
        // check after the click could do. Other statements are passed over.
        SetStatementObserver([&](const QString& sql) {
            if (!sql.startsWith(QLatin1String("INSERT"), Qt::CaseInsensitive))
                return;
            const QCursor* cursor = QGuiApplication::overrideCursor();
            waiting.append(cursor && cursor->shape() == Qt::WaitCursor);
            suspended.append(view.controlsDisabled());
        });
        QSignalSpy resets(&view, &Dataset::dataReset);
        f.window.btnInputClick();
        // The observer refers to local variables of this test and must be removed before they go
        // out of scope.
        SetStatementObserver(nullptr);
        // Three entries for three sources, though the third repeats the first: the duplicate is
        // sent to the store as well and is counted as ignored only after that.
        QCOMPARE(waiting, (QList<bool>{true, true, true}));
        QCOMPARE(suspended, (QList<bool>{true, true, true}));
        QVERIFY(!view.controlsDisabled());
        QCOMPARE(resets.size(), 1);  // one redraw at the end, not one per row
        QCOMPARE(Prompts::shown().last().text, CountsMessage(3, 2, 1));
    }

    // Tries the button with a target that is closed and then with none. In both cases the click
    // must leave the window open and say nothing, and must not leave the grid suspended.
    void closedDatasetDoesNothing() {
        Fixture f;
        f.showWindow();
        f.memo()->setPlainText(QStringLiteral("a,u1"));
        f.main.currentView().close();
        QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);
        QCOMPARE(Prompts::shown().size(), 0);
        QVERIFY(f.window.isVisible());
        QCOMPARE(f.memo()->toPlainText(), QStringLiteral("a,u1"));
        QCOMPARE(f.stored(), QStringList());
        QVERIFY(!f.main.currentView().controlsDisabled());

        f.window.setTargetDataSet(nullptr);
        QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);
        QCOMPARE(Prompts::shown().size(), 0);
        QVERIFY(f.window.isVisible());
    }

    // An error while a row is filled ends the run: rows posted before it stay, the error is shown instead of the
    // counts, the window stays open, and grid and cursor are restored.
    void errorWhileFillingEndsTheRun() {
        Fixture f;
        // Here fGroup is an integer column, unlike in the program's own table, so that a group
        // name which is no number fails while the row is being filled.
        test::ExecuteOn(f.temp.storePath(), "create table Typed (fID integer primary key autoincrement, "
                                            "fGroup integer, fChannel varchar(100), fUrl varchar(255) unique)");
        Dataset typed(f.main.connection());
        typed.setSql(QStringLiteral("select * from Typed"));
        typed.open();
        f.window.setTargetDataSet(&typed);
        f.showWindow();
        // Group "1" converts and its row is stored; "abc" does not, so the run ends before the
        // second source is posted.
        f.memo()->setPlainText(QStringLiteral("1,#genre#\na,u1\nabc,#genre#\nb,u2"));
        QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);
        QCOMPARE(QueryRows(f.temp.storePath(), "select fGroup, fChannel, fUrl from Typed"), QStringList{"1|a|u1"});
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Error);
        QCOMPARE(Prompts::shown().first().text, QStringLiteral("'abc' is not a valid integer value"));
        QVERIFY(f.window.isVisible());
        // The error leaves the merge in the middle of a row, so these checks cover its clean-up:
        // the grid is released, the unfinished row is given up, and only the posted one remains.
        QVERIFY(!typed.controlsDisabled());
        QCOMPARE(typed.state(), Dataset::State::Browse);
        QCOMPARE(typed.recordCount(), 1);
        // The store is free again: another connection can write.
        test::ExecuteOn(f.temp.storePath(), "insert into Typed (fUrl) values ('u3')");
    }

    // A store that rolls back the whole transaction on one refused row must not lose the rows posted before it.
    // The refusal is no duplicate: the merge stops there, saying how many rows are stored.
    void storeRollingBackTheTransaction() {
        Fixture f;
        // raise(rollback) makes SQLite undo the whole open transaction, not just the refused
        // statement. Rows posted earlier survive only if the merge takes care of them.
        test::ExecuteOn(f.temp.storePath(), "create trigger Refuse before insert on RecData when new.fUrl = 'boom' "
                                            "begin select raise(rollback, 'refused'); end");
        // Two rows come before the refused one and one after it, so the expected 2 tells apart a
        // merge that lost the earlier rows from one that went on to the last.
        f.memo()->setPlainText(QStringLiteral("G,#genre#\na,u1\nb,u2\nc,boom\nd,u3"));
        f.window.btnInputClick();
        QCOMPARE(Prompts::shown().last().kind, Prompts::Kind::Error);
        QCOMPARE(Prompts::shown().last().text,
                 QStringLiteral("refused\n导入已停止：已存入 2 个频道源，之后的没有存入。"));
        QCOMPARE(f.stored(), (QStringList{"G|a|u1", "G|b|u2"}));
        Dataset& view = f.main.currentView();
        // The IDs in the view must be those in the store; a row numbered before the rollback and
        // stored again after it could otherwise show an outdated number.
        QStringList fids;
        for (view.first(); !view.eof(); view.next())
            fids.append(view.asString(view.fieldByName("fID")));
        QCOMPARE(fids, QueryRows(f.temp.storePath(), "select fID from RecData order by fID"));
    }

    // The main window's button hands over the current view and shows the window modally.
    void throughTheMainWindow() {
        Fixture f;
        // Undoes the fixture's own setting, so that the target found below can only come from the
        // main window's button.
        f.window.setTargetDataSet(nullptr);
        f.main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.main));
        bool shownModally = false;
        Dataset* target = nullptr;
        // The click on the main window's button does not return while the import window is open.
        // This timer is therefore queued first and fires in the inner event loop, where it notes
        // the state and merges a row; the merge closes the window and so lets the click return.
        QTimer::singleShot(0, &f.window, [&] {
            shownModally = f.window.isVisible() && f.window.isModal();
            target = f.window.targetDataSet();
            f.memo()->setPlainText(QStringLiteral("G,#genre#\nx,http://a/1"));
            QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);
        });
        QTest::mouseClick(f.main.findChild<QPushButton*>(QStringLiteral("btnImport")), Qt::LeftButton);
        QVERIFY(shownModally);
        QCOMPARE(target, &f.main.currentView());
        QVERIFY(!f.window.isVisible());
        QCOMPARE(f.stored(), QStringList{"G|x|http://a/1"});
        QCOMPARE(f.main.currentView().recordCount(), 1);
        QCOMPARE(Prompts::shown().last().text, CountsMessage(1, 1, 0));
    }

    // Pasted or dropped text is held to the same line limit as a file, before it reaches the memo: laying out
    // one line of tens of megabytes kept the window busy for minutes.
    void oversizedPasteIsRefused_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("taken");
        // The pairs share one test body: one character over the limit is refused, and 40
        // characters are taken, each by paste and by drop.
        QTest::newRow("paste over the limit") << "paste" << kMaxMemoLineLength + 1 << false;
        QTest::newRow("drop over the limit") << "drop" << kMaxMemoLineLength + 1 << false;
        QTest::newRow("paste of a usual line") << "paste" << qsizetype(40) << true;
        QTest::newRow("drop of a usual line") << "drop" << qsizetype(40) << true;
    }
    void oversizedPasteIsRefused() {
        QFETCH(QString, way);
        QFETCH(qsizetype, length);
        QFETCH(bool, taken);
        Fixture f;
        f.showWindow();
        f.memo()->setPlainText("G,#genre#\n");
        // The text ends in a line break, so the cursor stands on an empty last line and the pasted
        // text has a line to itself.
        f.memo()->moveCursor(QTextCursor::End);
        // The fixed part has 11 characters, so the filler brings the text to exactly the wanted
        // length: for 40, that is 29 times "x".
        const QString text = QStringLiteral("C,http://h/") + QString(length - 11, u'x');
        if (way == "paste") {
            QGuiApplication::clipboard()->setText(text);
            f.memo()->paste();
        } else {
            QMimeData data;
            data.setText(text);
            const QPoint at(5, 40);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(f.memo()->viewport(), &enter);
            QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(f.memo()->viewport(), &dropped);
        }
        if (taken) {
            QCOMPARE(f.memo()->toPlainText(), "G,#genre#\n" + text);
            QVERIFY(f.shownOf(Prompts::Kind::Error).isEmpty());
        } else {
            QCOMPARE(f.memo()->toPlainText(), QStringLiteral("G,#genre#\n"));
            QCOMPARE(f.shownOf(Prompts::Kind::Error).size(), 1);
            QVERIFY(f.shownOf(Prompts::Kind::Error)
                        .first()
                        .text.startsWith(
                            QStringLiteral("The text is too large for the import window: line 1 holds %1 characters")
                                .arg(length)));
        }
    }

    // The line a paste lands in counts: the text before the cursor and after the selection continue its lines.
    void pastedLineCountsWithItsSurroundings_data() {
        // head is the number of characters before the cursor in its line, and tail the number
        // after the selection in its line. The first line of the inserted text is added to head
        // and the last to tail; text without a break joins both.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("head");
        QTest::addColumn<qsizetype>("tail");
        QTest::addColumn<bool>("fits");
        const qsizetype max = kMaxMemoLineLength;
        // (max - 5) + 3 + 2 is just the limit; the next row's tail of 3 makes it one more.
        QTest::newRow("one line, up to the limit") << "abc" << max - 5 << qsizetype(2) << true;
        QTest::newRow("one line, one over") << "abc" << max - 5 << qsizetype(3) << false;
        // The break separates the two sums: (max - 2) + 2 before it and 2 + (max - 2) after it,
        // each just at the limit. Added together they would be far over.
        QTest::newRow("head ends at the first break") << "ab\ncd" << max - 2 << max - 2 << true;
        // "abc" after max - 2 characters is one too many; CR LF ends the line there.
        QTest::newRow("head over at the first break") << "abc\r\nd" << max - 2 << qsizetype(0) << false;
        // A lone CR is a break as well: "bc" and the tail make 2 + (max - 1), one over the limit.
        QTest::newRow("tail over at the last line") << "a\rbc" << qsizetype(0) << max - 1 << false;
        QTest::newRow("paragraph separator breaks") << QStringLiteral("ab\u2029cd") << max - 2 << max - 2 << true;
    }
    void pastedLineCountsWithItsSurroundings() {
        QFETCH(QString, text);
        QFETCH(qsizetype, head);
        QFETCH(qsizetype, tail);
        QFETCH(bool, fits);
        bool passed = true;
        try {
            // Tests the arithmetic without a window; a line that is too long is reported by
            // throwing Error.
            CheckInsertFitsMemo(text, head, tail);
        } catch (const Error&) {
            passed = false;
        }
        QCOMPARE(passed, fits);
    }

    // A long list shows its progress while it merges, and the window keeps handling events.
    void largeMergeShowsProgress() {
        Fixture f;
        f.showWindow();
        // Enough rows for the merge to outlast the timer's 10 ms many times over. With the group
        // line, the bar's maximum is 60001 lines.
        constexpr int kRows = 60000;
        QStringList lines{QStringLiteral("G,#genre#")};
        for (int i = 0; i < kRows; ++i)
            lines.append(QStringLiteral("C%1,http://h/%1").arg(i));
        f.memo()->setPlainText(lines.join(u'\n'));
        auto* bar = f.find<QProgressBar>("pbInput");
        QVERIFY(bar && !bar->isVisible());
        auto* address = f.find<QLineEdit>("edtAddress");
        bool addressWithBar = false;  // the bar stands where the address box does
        QList<int> seen;
        // The timer can fire during the click only if the merge lets events run, so an empty list
        // of values afterwards means the window was frozen.
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] {
            if (bar->isVisible()) {
                seen.append(bar->value());
                addressWithBar = addressWithBar || address->isVisible();
            }
        });
        tick.start(10);
        QTest::mouseClick(f.find<QPushButton>("btnInput"), Qt::LeftButton);
        tick.stop();
        QVERIFY2(!seen.isEmpty(), "no event ran during the merge");
        QVERIFY(seen.last() > 0 && seen.last() <= lines.size());
        // The values were noted in order of time, so a sorted list means that the bar never went
        // backwards.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(bar->maximum(), int(lines.size()));
        QVERIFY(!bar->isVisible());
        QVERIFY(!addressWithBar);
        // The window has closed itself by now, which makes isVisible() false for its children in
        // any case. isHidden() tells whether the box itself was left hidden, which is what would
        // matter at the next showing.
        QVERIFY(!address->isHidden());
        QCOMPARE(f.shownOf(Prompts::Kind::Information).last().text, CountsMessage(kRows, kRows, 0));
    }

    // A store that cannot be written is said once at start-up, naming the file; the window opens and shows the
    // rows. An import then stops at its first row with the cause, and nothing counts as ignored. In a folder that
    // cannot take the store's journal files (a read-only mount) the store is read as it stands.
    void readOnlyStoreIsReportedAtStart_data() {
        QTest::addColumn<bool>("wholeFolder");
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder") << true;
    }
    void readOnlyStoreIsReportedAtStart() {
        QFETCH(bool, wholeFolder);
        test::TempStore temp;
        {
            // This first main window writes one row and is gone, with its connection, at the end
            // of the block; the store must hold something and be closed before it is made
            // read-only. Fixture cannot be used here, as it opens the store at once.
            Tfmain first(temp.exePath());
            first.connection().execute("Insert into RecData (fGroup, fChannel, fUrl) Values ('G','C','http://a/0')");
        }
        // Declared after the temporary store, so it is destroyed before the folder is.
        test::ReadOnlyFile readOnly(wholeFolder ? temp.dir() : temp.storePath());
        if (!readOnly.ok())
            QSKIP("no way to make a file read-only for this user here");
        // Forgets what the first main window may have shown, so that the counts below start from
        // zero.
        Prompts::clearShown();
        Tfmain main(temp.exePath());
        main.show();
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Error);
        QCOMPARE(Prompts::shown().first().text, ReadOnlyStoreMessage(temp.storePath()));
        QVERIFY(Prompts::shown().first().text.contains(temp.storePath()));
        // The row written earlier can be read although nothing can be written.
        QCOMPARE(main.currentView().recordCount(), 1);

        TfImTrans window(&main);
        window.setTargetDataSet(&main.currentView());
        window.show();
        window.findChild<QPlainTextEdit*>("mmo1")->setPlainText("G,#genre#\nC1,http://a/1\nC2,http://a/2");
        QTest::mouseClick(window.findChild<QPushButton*>("btnInput"), Qt::LeftButton);
        // One message from the start and one from the import: two sources were in the memo, but
        // the run stopped at the first instead of reporting the same cause again for the second.
        QCOMPARE(Prompts::shown().size(), 2);
        QCOMPARE(Prompts::shown().last().kind, Prompts::Kind::Error);
        // The beginning is SQLite's own wording and the end is the merge's count of stored rows,
        // here 0; the text between them is not fixed by this test.
        QVERIFY2(Prompts::shown().last().text.startsWith("attempt to write a readonly database"),
                 qPrintable(Prompts::shown().last().text));
        QVERIFY(Prompts::shown().last().text.endsWith(QStringLiteral("已存入 0 个频道源，之后的没有存入。")));
        QVERIFY(window.isVisible());
        QCOMPARE(main.currentView().recordCount(), 1);
    }
};

// Makes a full QApplication, which the widgets, the clipboard and the cursor checks need.
QTEST_MAIN(TestImportWindow)
#include "tst_importwindow.moc"
