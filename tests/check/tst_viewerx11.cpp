// The viewer under a real X server. What is tested lives between native windows: the engine's video output
// draws into the viewer's X window from threads of its own while Qt creates and destroys that window, and an
// X error raised by a library (Xlib's default handler ends the process) must not end the program. So the test
// starts an Xvfb of its own and runs itself again as a second process on it with Qt's xcb platform; the first
// process reports when the second one ended before its tests did.
//
// The viewers play a stream made with ffmpeg and served on 127.0.0.1. Xvfb runs no window manager, so the
// window manager's close request is sent as one sends it: a WM_DELETE_WINDOW client message to the window.
#include "LoopbackServer.h"
#include "TestStream.h"
#include "app/Prompts.h"
#include "app/TfPlayer.h"
#include "app/Tfmain.h"
#include "check/EngineLoader.h"
#include "check/FailureReason.h"
#include "check/MpvEngine.h"
#include "check/ProbeDecision.h"
#include "check/TPlayer.h"
#include "run/CheckScheduler.h"
#include "support/OwnXServer.h"
#include "support/TempStore.h"
#include "support/Ticks.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

using namespace kestrova;
using test::LoopbackServer;

namespace {

// Set in the second process: the file it writes when its tests have run to their end.
constexpr char kChildMarker[] = "KESTROVA_VIEWER_X11_DONE_FILE";

using test::GrabScreen;
using test::SendWmDelete;

QString Playing(const QString& url) {
    return QStringLiteral("播放中->") + url;
}

// The text a viewer has written over its picture; empty before its first tick has written one.
QString StatusTextOf(TfPlayer* viewer) {
    try {
        return viewer && viewer->probe().Player() ? viewer->probe().Player()->ReadConfig(EngineItem::StatusText)
                                                  : QString();
    } catch (const std::exception&) {
        return QString();
    }
}

// The pixels of `image` within `tolerance` of `colour` in each channel.
int CountNear(const QImage& image, QColor colour, int tolerance = 4) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            count += std::abs(qRed(line[x]) - colour.red()) <= tolerance &&
                     std::abs(qGreen(line[x]) - colour.green()) <= tolerance &&
                     std::abs(qBlue(line[x]) - colour.blue()) <= tolerance;
        }
    }
    return count;
}

}  // namespace

class TstViewerX11 : public QObject {
    Q_OBJECT

    QTemporaryDir m_media;
    std::unique_ptr<LoopbackServer> m_server;
    LoopbackServer::Route m_stream;
    QString m_url;

    // Opens a viewer as a double-click does; its verdict lands in `verdict`.
    QPointer<TfPlayer> startViewer(QWidget* owner, int channelId, int* verdict) {
        QPointer<TfPlayer> viewer = new TfPlayer(owner);
        viewer->probe().SlotIndex = kViewerSlot;
        viewer->probe().ChannelId = channelId;
        viewer->probe().Url = m_url;
        viewer->probe().OnFinished = [verdict](Probe& done) { *verdict = done.Verdict(); };
        viewer->StartPlayer();
        return viewer;
    }
    // ... and waits until it plays.
    QPointer<TfPlayer> openPlayingViewer(QWidget* owner, int channelId, int* verdict) {
        QPointer<TfPlayer> viewer = startViewer(owner, channelId, verdict);
        [&] {
            QVERIFY(viewer && viewer->probe().EngineAttached());
            QTRY_COMPARE_WITH_TIMEOUT(viewer->windowTitle(), Playing(m_url), 60000);
        }();
        return viewer;
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Prompts::setScripted(true);
        m_stream = test::TestStreamRoute(m_media.path());
        QVERIFY(!m_stream.body.isEmpty());
        m_server = std::make_unique<LoopbackServer>();
        m_server->addRoute("/live.ts", m_stream);
        m_url = m_server->url("/live.ts");
        LoopbackServer::Route page;
        page.body = "<!DOCTYPE html>\n<html><body><p>Not here.</p></body></html>\n";
        page.contentType = "text/html";
        m_server->addRoute("/page.html", page);
    }

    void cleanupTestCase() { QVERIFY(WaitForEngineShutdown(std::chrono::seconds(30))); }

    // Closing never raises an X error, not even one that would only be logged.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("X (picture host: X )?error"))); }

    void viewerClosedTwentyTimes_data() {
        QTest::addColumn<bool>("byWindowManager");
        QTest::newRow("window manager's close request") << true;
        QTest::newRow("closed by the program") << false;
    }
    void viewerClosedTwentyTimes() {
        QFETCH(bool, byWindowManager);
        int verdict = -1;  // outlives the owner, which closes a viewer still open when the test fails
        QWidget owner;
        owner.resize(200, 100);
        owner.show();
        for (int round = 1; round <= 20; ++round) {
            verdict = -1;
            const QPointer<TfPlayer> viewer = openPlayingViewer(&owner, round, &verdict);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("viewer %1 did not play").arg(round)));
            if (byWindowManager) {
                QVERIFY(SendWmDelete(viewer->winId()));
                QTRY_VERIFY_WITH_TIMEOUT(verdict != -1, 60000);
            } else {
                viewer->close();
                QVERIFY(verdict != -1);
            }
            QVERIFY(verdict != VerdictNG);  // 0 when closed before its first tick
            QTRY_VERIFY(viewer.isNull());
            // The engine's picture goes on its own threads after the window has gone: the process must still be
            // here when it has.
            QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
        }
    }

    // Viewers opened together on a machine where no sound output opens (as on this one) each play. After the
    // system's outputs, mpv would try JACK's and SDL's, which keep state once per process: viewers setting them
    // up and tearing them down at once left one waiting forever for a thread of theirs, stuck at "播放..".
    void viewersOpenedTogetherAllPlay() {
        constexpr int kTogether = 4;
        std::array<int, kTogether> verdicts{};  // outlive the owner, which closes viewers still open on failure
        QWidget owner;
        owner.resize(200, 100);
        owner.show();
        for (int round = 1; round <= 5; ++round) {
            std::vector<QPointer<TfPlayer>> viewers;
            for (int i = 0; i < kTogether; ++i) {
                verdicts[size_t(i)] = -1;
                viewers.push_back(startViewer(&owner, round * 10 + i, &verdicts[size_t(i)]));
            }
            for (const QPointer<TfPlayer>& viewer : viewers) {
                QVERIFY(viewer);
                QTRY_COMPARE_WITH_TIMEOUT(viewer->windowTitle(), Playing(m_url), 60000);
            }
            for (const QPointer<TfPlayer>& viewer : viewers)
                viewer->close();
            for (const QPointer<TfPlayer>& viewer : viewers)
                QTRY_VERIFY(viewer.isNull());
            QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
        }
    }

    // The program closes its viewers itself when the main window closes (here by the window manager's request),
    // idle or in the middle of a check run whose hidden probes it stops first; a viewer's verdict is stored
    // before the store closes.
    void mainWindowClosingWithViewersOpen_data() {
        QTest::addColumn<bool>("duringRun");
        QTest::newRow("idle") << false;
        QTest::newRow("during a check run") << true;
    }
    void mainWindowClosingWithViewersOpen() {
        QFETCH(bool, duringRun);
        test::TempStore temp;
        { Tfmain first(temp.exePath()); }
        test::ExecuteOn(temp.storePath(), "insert into RecData (fUrl) values ('" + m_url + "')");
        for (int row = 2; row <= 7; ++row) {  // sources for the run's probes, three rounds of two slots
            const QByteArray path = "/probe" + QByteArray::number(row) + ".ts";
            m_server->addRoute(path, m_stream);
            test::ExecuteOn(temp.storePath(), "insert into RecData (fUrl) values ('" + m_server->url(path) + "')");
        }
        QPointer<Tfmain> main = new Tfmain(temp.exePath());
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->show();
        main->scheduler()->openViewer(1, m_url);
        main->scheduler()->openViewer(1, m_url);
        const QList<TfPlayer*> viewers = main->findChildren<TfPlayer*>();
        QCOMPARE(viewers.size(), 2);
        for (TfPlayer* viewer : viewers)
            QTRY_COMPARE_WITH_TIMEOUT(viewer->windowTitle(), Playing(m_url), 60000);
        if (duringRun) {
            main->findChild<QSpinBox*>("neThread")->setValue(2);
            QTest::mouseClick(main->findChild<QPushButton*>("btnCheck"), Qt::LeftButton);
            QVERIFY(main->scheduler()->running());
        }
        for (TfPlayer* viewer : viewers) {  // they have played long enough for OK
            const QPointer<TfPlayer> playing(viewer);
            QTRY_VERIFY_WITH_TIMEOUT(playing && playing->probe().decision().Confirmed(), 60000);
        }
        QCOMPARE(main->scheduler()->running(), duringRun);
        QVERIFY(SendWmDelete(main->winId()));
        QTRY_VERIFY_WITH_TIMEOUT(main.isNull(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
        QCOMPARE(test::QueryRows(temp.storePath(), "select fResult from RecData where fID = 1"), QStringList{"OK"});
    }

    // An engine that cannot be started after its picture window was made: the viewer goes by itself, with no
    // verdict, and the next one plays.
    void viewerWhoseEngineCannotStart() {
        int verdict = -1;
        QWidget owner;
        {
            const ScopedEngineFactory failing(
                MpvEngineFactory("libmpv.so.2", {{"o", "/nonexistent/out.unknownformat"}}));
            const QPointer<TfPlayer> viewer = startViewer(&owner, 1, &verdict);
            QTRY_VERIFY_WITH_TIMEOUT(viewer.isNull(), 60000);
            QCOMPARE(verdict, int(VerdictNone));
        }
        QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
        const QPointer<TfPlayer> next = openPlayingViewer(&owner, 2, &verdict);
        QVERIFY(!QTest::currentTestFailed());
        next->close();
    }

    // A viewer shows its grey background from the moment it is shown, and its status text on it, whatever its
    // source does: never the pixels of the windows beneath it (which it would carry along when dragged, while
    // it took the clicks meant for them). Its source here never answers (the viewer is still opening) or fails.
    void viewerIsGreyFromTheStartWhateverItsSource_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("state");  // the state the viewer is seen in
        QTest::newRow("still opening") << QString() << int(StateOpening);
        QTest::newRow("failed") << QStringLiteral("/missing.ts") << int(StateClosed);
    }
    void viewerIsGreyFromTheStartWhateverItsSource() {
        QFETCH(QString, path);
        QFETCH(int, state);
        const LoopbackServer silent(true);
        const QString url = path.isEmpty() ? silent.url(QStringLiteral("/live.ts")) : m_server->url(path);
        const QColor beneath(255, 0, 255);
        QWidget owner;  // the window beneath: the whole screen in a colour of its own
        owner.setWindowFlag(Qt::FramelessWindowHint);
        QPalette palette = owner.palette();
        palette.setColor(QPalette::Window, beneath);
        owner.setPalette(palette);
        owner.setAutoFillBackground(true);
        owner.setGeometry(0, 0, 1280, 1024);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QTRY_VERIFY_WITH_TIMEOUT(CountNear(GrabScreen({600, 500, 80, 20}), beneath) == 80 * 20, 30000);

        int verdict = -1;
        QPointer<TfPlayer> viewer = new TfPlayer(&owner);
        viewer->probe().SlotIndex = kViewerSlot;
        viewer->probe().ChannelId = 1;
        viewer->probe().Url = url;
        viewer->probe().OnFinished = [&verdict](Probe& done) { verdict = done.Verdict(); };
        viewer->StartPlayer();
        QVERIFY(viewer && viewer->probe().EngineAttached());
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        const QRect area = viewer->geometry();
        const QColor grey = viewer->palette().color(QPalette::Window);
        const int pixels = area.width() * area.height();
        QImage shown = GrabScreen(area);
        QVERIFY(!shown.isNull());
        QCOMPARE(CountNear(shown, beneath), 0);

        QTRY_COMPARE_WITH_TIMEOUT(viewer->windowTitle(), StateCaption(state, url), 60000);
        QVERIFY(test::TicksPass(viewer->probe().tmrSpeed(), 10));  // the status text has been written again since
        QCOMPARE(viewer->windowTitle(), StateCaption(state, url));
        // The status text stands in the top left corner; everything else is the grey.
        const QRect text(0, 0, area.width() / 2, area.height() / 3);
        const auto written = [&] {
            shown = GrabScreen(area);
            return CountNear(shown.copy(text), grey) < text.width() * text.height() - 200;
        };
        QTRY_VERIFY_WITH_TIMEOUT(written(), 30000);
        QCOMPARE(CountNear(shown, beneath), 0);
        QVERIFY2(CountNear(shown, grey) > pixels * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2 pixels grey").arg(CountNear(shown, grey)).arg(pixels)));
        viewer->close();
        QTRY_VERIFY(viewer.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
    }

    // A viewer whose source fails says why over its grey picture, beside the caption's "已关闭", and stays open.
    void viewerSaysWhyItsSourceFailed_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("HTTP 404") << m_server->url("/missing.ts") << "http 404";
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/live.ts").arg(LoopbackServer::RefusedPort())
                                 << Reason::Refused;
        QTest::newRow("not media") << m_server->url("/page.html") << Reason::NotMedia;
    }
    void viewerSaysWhyItsSourceFailed() {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        QWidget owner;
        int verdict = -1;
        QPointer<TfPlayer> viewer = new TfPlayer(&owner);
        viewer->probe().SlotIndex = kViewerSlot;
        viewer->probe().Url = url;
        viewer->probe().OnFinished = [&verdict](Probe& done) { verdict = done.Verdict(); };
        viewer->StartPlayer();
        QVERIFY(viewer && viewer->probe().EngineAttached());
        const auto shown = [&] { return StatusTextOf(viewer); };
        QTRY_COMPARE_WITH_TIMEOUT(viewer->windowTitle(), StateCaption(StateClosed, url), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(shown().endsWith(QStringLiteral("\nReason= %1 ").arg(reason)), 60000);
        QVERIFY(test::TicksPass(viewer->probe().tmrSpeed(), 10));  // it stays, saying so
        QVERIFY(viewer);
        QCOMPARE(viewer->windowTitle(), StateCaption(StateClosed, url));
        QVERIFY2(shown().endsWith(QStringLiteral("\nReason= %1 ").arg(reason)), qPrintable(shown()));
        QVERIFY(SendWmDelete(viewer->winId()));
        QTRY_VERIFY_WITH_TIMEOUT(verdict != -1, 60000);
        QCOMPARE(verdict, int(VerdictNG));
        QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
    }

    // A viewer whose source never answers says, after the check's time-out, that it timed out and why, and stays
    // open for the user to close (here by the window manager's close request).
    void viewerSaysItTimedOut() {
        const LoopbackServer silent(true);
        const QString url = silent.url(QStringLiteral("/live.ts"));
        QWidget owner;
        int verdict = -1;
        QPointer<TfPlayer> viewer = new TfPlayer(&owner);
        viewer->probe().SlotIndex = kViewerSlot;
        viewer->probe().Url = url;
        viewer->probe().ViewTimeoutMs = 5000;  // the check's time-out
        viewer->probe().OnFinished = [&verdict](Probe& done) { verdict = done.Verdict(); };
        viewer->StartPlayer();
        QVERIFY(viewer && viewer->probe().EngineAttached());
        const auto shown = [&] { return StatusTextOf(viewer); };
        const QString timedOut = QStringLiteral("\nTimed out after 5 s: %1 ").arg(Reason::NothingReceived);
        QTRY_VERIFY_WITH_TIMEOUT(shown().endsWith(timedOut), 60000);
        QCOMPARE(viewer->windowTitle(), StateCaption(StateOpening, url));
        QVERIFY(test::TicksPass(viewer->probe().tmrSpeed(), 10));  // it stays, saying so
        QVERIFY(viewer);
        QVERIFY2(shown().endsWith(timedOut), qPrintable(shown()));
        QVERIFY(SendWmDelete(viewer->winId()));
        QTRY_VERIFY_WITH_TIMEOUT(verdict != -1, 60000);
        QCOMPARE(verdict, int(VerdictTO));
        QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
    }

    // After a viewer's picture has gone, an X error on any Xlib connection of the process is logged; Xlib's own
    // handler would end the process.
    void xErrorAfterViewerClosedIsLogged() {
        int verdict = -1;
        QWidget owner;
        const QPointer<TfPlayer> viewer = openPlayingViewer(&owner, 1, &verdict);
        QVERIFY(!QTest::currentTestFailed());
        viewer->close();
        QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);

        void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        QVERIFY(xlib);
        using Display = void;
        const auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(xlib, "XOpenDisplay"));
        const auto unmap = reinterpret_cast<int (*)(Display*, unsigned long)>(dlsym(xlib, "XUnmapWindow"));
        const auto sync = reinterpret_cast<int (*)(Display*, int)>(dlsym(xlib, "XSync"));
        const auto close = reinterpret_cast<int (*)(Display*)>(dlsym(xlib, "XCloseDisplay"));
        QVERIFY(open && unmap && sync && close);
        Display* display = open(nullptr);
        QVERIFY(display);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("X error.*BadWindow")));
        unmap(display, 0x1fffff);  // a window that does not exist
        sync(display, 0);
        close(display);
    }
};

int main(int argc, char** argv) {
    return test::RunOnOwnXServer<TstViewerX11>(argc, argv, kChildMarker, [] { TuneHeapForEngines(); });
}

#include "tst_viewerx11.moc"
