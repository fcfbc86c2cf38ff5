// A check run through the real main window, real probe windows and the system's libmpv, over sources the
// test makes with ffmpeg and serves on 127.0.0.1: playing, refused, never answering and missing.

#include "LoopbackServer.h"
#include "TestStream.h"
#include "app/Prompts.h"
#include "app/Tfmain.h"
#include "check/MpvEngine.h"
#include "run/CheckScheduler.h"
#include "support/TempStore.h"

#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace kestrova;
using test::LoopbackServer;
using test::QueryRows;

class TestCheckRun : public QObject {
    Q_OBJECT
private slots:
    void mixedViewGetsTheRightVerdicts() {
        Prompts::setScripted(true);
        QTemporaryDir mediaDir;
        const LoopbackServer::Route stream = test::TestStreamRoute(mediaDir.path());
        QVERIFY(!stream.body.isEmpty());

        LoopbackServer server;
        server.addRoute("/a.ts", stream);
        server.addRoute("/b.ts", stream);
        LoopbackServer silent(true);

        test::TempStore temp;
        { Tfmain first(temp.exePath()); }
        const QStringList urls = {server.url("/a.ts"),
                                  QStringLiteral("http://127.0.0.1:%1/x.ts").arg(LoopbackServer::RefusedPort()),
                                  silent.url("/never.ts"), server.url("/missing.ts"), server.url("/b.ts")};
        for (const QString& url : urls)
            test::ExecuteOn(temp.storePath(), "insert into RecData (fUrl, fResult) values ('" + url + "', 'OK')");

        Tfmain window(temp.exePath());
        window.findChild<QSpinBox*>("neThread")->setValue(4);
        // Wide enough for a busy machine to bring the playing sources to OK; the silent one is TO all the same.
        window.findChild<QSpinBox*>("neTimeOut")->setValue(30);
        auto* button = window.findChild<QPushButton*>("btnCheck");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(window.scheduler()->running());
        QTRY_VERIFY_WITH_TIMEOUT(!window.scheduler()->running() && !button->isChecked(), 240000);
        QCOMPARE(button->text(), QStringLiteral("开始检查"));

        const QStringList rows = QueryRows(temp.storePath(), "select fResult, fVWidth, fVHeight, fThread is not null, "
                                                             "fConnect >= 0, fSpeed >= 0 from RecData order by fID");
        QCOMPARE(rows, (QStringList{"OK|320|240|1|1|1", "NG|<null>|<null>|1|<null>|<null>",
                                    "TO|<null>|<null>|1|<null>|<null>", "NG|<null>|<null>|1|<null>|<null>",
                                    "OK|320|240|1|1|1"}));
    }

    // A playlist that would hold some 200 MiB while it opens (its first segments play) is stopped by the engines'
    // opening budget (made small here) and stored NG; the sources checked beside it are stored OK.
    void playlistHoldingTooMuchIsStoredNg() {
        Prompts::setScripted(true);
        SetOpeningMemoryBudget(std::size_t(64) << 20);
        const auto restore = qScopeGuard([] { SetOpeningMemoryBudget(kDefaultOpeningMemoryBudget); });
        QTemporaryDir mediaDir;
        LoopbackServer server;
        const LoopbackServer::Route stream = test::TestStreamRoute(mediaDir.path());
        QVERIFY(!stream.body.isEmpty());
        server.addRoute("/a.ts", stream);
        server.addRoute("/b.ts", stream);
        LoopbackServer::Route flood;
        flood.body = test::MakeFloodPlaylist(400000);
        flood.contentType = "application/vnd.apple.mpegurl";
        server.addRoute("/flood.m3u8", flood);
        for (const char* segment : {"/seg0.ts", "/seg1.ts", "/seg2.ts"})
            server.addRoute(segment, stream);

        test::TempStore temp;
        { Tfmain first(temp.exePath()); }
        for (const char* path : {"/flood.m3u8", "/a.ts", "/b.ts"})
            test::ExecuteOn(temp.storePath(), "insert into RecData (fUrl) values ('" + server.url(path) + "')");
        Tfmain window(temp.exePath());
        window.findChild<QSpinBox*>("neThread")->setValue(3);
        window.findChild<QSpinBox*>("neTimeOut")->setValue(30);  // no source waits it out
        auto* button = window.findChild<QPushButton*>("btnCheck");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.scheduler()->running() && !button->isChecked(), 240000);
        QCOMPARE(QueryRows(temp.storePath(), "select fResult from RecData order by fID"),
                 (QStringList{"NG", "OK", "OK"}));
    }
};

QTEST_MAIN(TestCheckRun)
#include "tst_checkrun.moc"
