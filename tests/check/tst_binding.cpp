// The engine wrapper, the attach sequence, the source URL's header suffix and the window texts, without a
// window of their own.
#include "check/EngineLoader.h"
#include "check/MpvEngine.h"
#include "check/ProbeDecision.h"
#include "check/ScriptedEngine.h"
#include "check/SourceUrl.h"
#include "check/TPlayer.h"
#include "common/Error.h"

#include <QtTest>

using namespace kestrova;

// Each private slot runs as its own test, and a slot named with the ending _data fills the table
// whose rows QFETCH reads in the slot of the same name. The engine tests build their own maker,
// whose log records the calls its engine receives, so no state passes from one test to the next.
// The class carries Q_OBJECT inside a .cpp file, which is why the .moc file is included at the
// end.
class TstBinding : public QObject {
    Q_OBJECT

private slots:
    // Checks the whole life of a connection: reports made before ConnectTo are lost, later ones
    // arrive in order with their arguments, and destroying the wrapper unsubscribes and then
    // releases the engine.
    void eventsReachHandlersFromConnectionUntilFreed() {
        ScriptedEngineMaker maker;
        auto player = std::make_unique<TPlayer>(nullptr);
        QList<QVariantList> seen;
        player->OnStateChanged = [&](TPlayer* sender, int oldState, int newState) {
            // A failing QCOMPARE returns from the lambda only, so the test is marked as failed but
            // runs on. player.get() is already null while reset() destroys the wrapper, so a state
            // change delivered at that point would fail here too.
            QCOMPARE(sender, player.get());
            seen.append({QStringLiteral("state"), oldState, newState});
        };
        player->OnDownloadCodec = [&](TPlayer*, const QString& path) { seen.append({QStringLiteral("codec"), path}); };
        player->OnEvent = [&](TPlayer*, int code, int param) { seen.append({QStringLiteral("event"), code, param}); };

        std::unique_ptr<Engine> made = maker.factory()();
        // The raw pointer is taken before ownership moves into the player. It may be used only
        // until player.reset().
        auto* engine = static_cast<ScriptedEngine*>(made.get());
        // No handler sees this report, but the engine still remembers the state, which is why the
        // first change recorded below has 1 as its old state.
        engine->ReportState(StateOpening);  // before ConnectTo: nobody listens
        player->ConnectTo(std::move(made));
        QVERIFY(engine->subscribed());

        engine->ReportState(StatePaused);
        engine->ReportDownloadCodec(QStringLiteral("hevc"));
        engine->Emit(EventEvent, {7, 9});
        // Neither -1 nor 9 may end up in one of the three assigned handlers; the list compared
        // below has no entry for them.
        engine->Emit(-1, {1});
        engine->Emit(9, {1});
        engine->Emit(EventBuffer, {50});  // no handler assigned: nothing
        // Three entries remain of the reports sent after connecting: the change from 1 to 3, the
        // codec name, and the event whose two arguments arrive as code 7 and param 9.
        QCOMPARE(seen, (QList<QVariantList>{{QStringLiteral("state"), 1, 3},
                                            {QStringLiteral("codec"), QStringLiteral("hevc")},
                                            {QStringLiteral("event"), 7, 9}}));

        // QPointer turns null when its object is destroyed, so it can show that the player really
        // destroyed the engine, where the raw pointer would just dangle.
        QPointer<ScriptedEngine> watch(engine);
        player.reset();
        QVERIFY(!watch);
        // The last two entries are compared as a pair because order matters: the subscription has
        // to end before the engine goes. The log is reached through maker and can still be read
        // afterwards.
        QCOMPARE(maker.log->mid(maker.log->size() - 2), (QStringList{"Unadvise", "released"}));
    }

    // The wrapper is made with plain new because the handler itself deletes it. The event call
    // that is still running must then not touch the wrapper or the engine again on its way out.
    void handlerMayFreeTheWrapperInsideAnEvent() {
        ScriptedEngineMaker maker;
        auto* player = new TPlayer(nullptr);
        int calls = 0;
        player->OnDownloadCodec = [&](TPlayer* sender, const QString&) {
            // Counted before the delete, because the lambda and its captures are stored in the
            // wrapper and may go with it. Nothing captured may be used after that.
            ++calls;
            sender->CloseMedia();
            delete sender;
        };
        player->ConnectTo(maker.factory()());
        maker.latest->ReportDownloadCodec(QStringLiteral("x"));
        QCOMPARE(calls, 1);
        // The engine has to be gone by the time the report call returns; the test runs no event
        // loop in between that could finish a postponed deletion.
        QVERIFY(!maker.latest);
        QVERIFY(maker.log->contains(QStringLiteral("released")));
    }

    void failingOperationsRaiseWithTheCause_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("OpenUrl") << "OpenUrl";
        QTest::newRow("CloseMedia") << "CloseMedia";
        QTest::newRow("QueryVideoWidth") << "QueryVideoWidth";
        QTest::newRow("QueryVideoHeight") << "QueryVideoHeight";
        QTest::newRow("ReadConfig") << "ReadConfig";
        QTest::newRow("WriteConfig") << "WriteConfig";
    }
    // The maker lets exactly one named operation fail, so connecting still succeeds and the error
    // can come only from the call under test.
    void failingOperationsRaiseWithTheCause() {
        QFETCH(QString, operation);
        ScriptedEngineMaker maker;
        maker.failing = {operation};
        TPlayer player(nullptr);
        player.ConnectTo(maker.factory()());
        maker.latest->ReportState(StateOpening);
        try {
            // The last branch takes every name not listed above it. A new data row therefore needs
            // its own branch, or it would call WriteConfig, which is not set to fail in that row,
            // and end in QFAIL.
            if (operation == "OpenUrl")
                player.OpenUrl(QStringLiteral("http://127.0.0.1/"));
            else if (operation == "CloseMedia")
                player.CloseMedia();
            else if (operation == "QueryVideoWidth")
                player.QueryVideoWidth();
            else if (operation == "QueryVideoHeight")
                player.QueryVideoHeight();
            else if (operation == "ReadConfig")
                player.ReadConfig(EngineItem::DownloadSpeed);
            else
                player.WriteConfig(EngineItem::StatusText, QStringLiteral("x"));
            QFAIL("no error raised");
        } catch (const Error& e) {
            // The message has to carry both parts: the name of the operation that failed and the
            // engine's own text for the cause.
            QVERIFY2(e.message().contains(operation), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("scripted failure")), qPrintable(e.message()));
        }
    }

    void operationsWithoutEngineRaise() {
        TPlayer player(nullptr);
        QVERIFY_THROWS_EXCEPTION(Error, player.OpenUrl(QStringLiteral("http://127.0.0.1/")));
        QVERIFY_THROWS_EXCEPTION(Error, player.ReadConfig(EngineItem::DownloadSpeed));
    }

    void attachConfiguresForTheModeThenHosts_data() {
        QTest::addColumn<bool>("viewMode");
        QTest::addColumn<QStringList>("calls");
        // The numbers are written as the engine receives them. Viewing sends three settings and
        // probing one, in both cases after Advise and before HostIn.
        QTest::newRow("probe") << false << QStringList{"Advise", "WriteConfig 15 1", "HostIn"};
        QTest::newRow("view") << true
                              << QStringList{"Advise", "WriteConfig 602 1", "WriteConfig 608 168",
                                             "WriteConfig 613 Arial;18;15655238;0", "HostIn"};
    }
    void attachConfiguresForTheModeThenHosts() {
        QFETCH(bool, viewMode);
        QFETCH(QStringList, calls);
        ScriptedEngineMaker maker;
        ScopedEngineFactory scope(maker.factory());
        QObject owner;
        TPlayer player(&owner);
        QVERIFY(AttachEngine(nullptr, viewMode, player));
        // The complete log is compared, so an additional, missing or reordered call fails the
        // test.
        QCOMPARE(*maker.log, calls);
        QCOMPARE(player.DefaultInterface(), static_cast<Engine*>(maker.latest.data()));
    }

    // In the last two rows the engine was connected before the step that failed, and it stays
    // connected although AttachEngine returns false. A caller cannot conclude from false that the
    // player has no engine.
    void attachFailsSilently_data() {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("hostable");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("staysConnected");
        QTest::newRow("no engine") << true << true << "" << false;
        QTest::newRow("configuration write fails") << false << true << "WriteConfig" << true;
        QTest::newRow("cannot host") << false << false << "" << true;
    }
    void attachFailsSilently() {
        QFETCH(bool, refuse);
        QFETCH(bool, hostable);
        QFETCH(QString, failing);
        QFETCH(bool, staysConnected);
        ScriptedEngineMaker maker;
        maker.refuse = refuse;
        maker.hostable = hostable;
        // An empty name stands for no failure and must not become an entry in the list of failing
        // operations.
        if (!failing.isEmpty())
            maker.failing = {failing};
        ScopedEngineFactory scope(maker.factory());
        QObject owner;
        TPlayer player(&owner);
        QVERIFY(!AttachEngine(nullptr, false, player));
        QCOMPARE(player.DefaultInterface() != nullptr, staysConnected);
    }

    void missingLibraryMeansNoEngine_data() {
        QTest::addColumn<QByteArray>("soname");
        QTest::newRow("not installed") << QByteArray("libmpv-not-installed.so.9");
        QTest::newRow("path into the working directory") << QByteArray("./libmpv.so.2");
    }
    void missingLibraryMeansNoEngine() {
        QFETCH(QByteArray, soname);
        // The factory receives a bare character pointer into soname. soname is declared first and
        // not changed, so the pointer stays valid for as long as scope exists.
        ScopedEngineFactory scope(MpvEngineFactory(soname.constData()));
        QObject owner;
        TPlayer player(&owner);
        // A library that cannot be used shows up as an empty result here and as false from
        // AttachEngine, not as an exception.
        QVERIFY(!CreateEngineInstance());
        QVERIFY(!AttachEngine(nullptr, false, player));
    }

    void sourceUrlHeaderSuffix_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QString>("referer");
        QTest::addColumn<QStringList>("others");
        QTest::newRow("plain") << "http://h/a.m3u8"
                               << "http://h/a.m3u8"
                               << ""
                               << "" << QStringList{};
        // The first bar ends the URL; after it, & separates the headers and = splits name from
        // value.
        QTest::newRow("both headers") << "http://h/a.m3u8|User-Agent=Mozilla/5.0&Referer=http://r/"
                                      << "http://h/a.m3u8"
                                      << "Mozilla/5.0"
                                      << "http://r/" << QStringList{};
        QTest::newRow("names without case, values decoded")
            << "http://h/x|user-agent=My%20Player%2F1.0&REFERER=http%3A%2F%2Fr%2Fp%3Fa%3D1"
            << "http://h/x"
            << "My Player/1.0"
            << "http://r/p?a=1" << QStringList{};
        QTest::newRow("other header kept") << "http://h/x|Origin=http://o"
                                           << "http://h/x"
                                           << ""
                                           << "" << QStringList{"Origin: http://o"};
        // %0D%0A decodes to a line break, so the check has to look at the decoded value. The whole
        // User-Agent is dropped, not cut down to "a", and the Referer after it still counts.
        QTest::newRow("line break cannot add a header") << "http://h/x|User-Agent=a%0D%0AX-Evil: 1&Referer=http://r/"
                                                        << "http://h/x"
                                                        << ""
                                                        << "http://r/" << QStringList{};
        // Three pieces fail for different reasons: a space in the name, an empty name, and no
        // equals sign. The URL itself is kept.
        QTest::newRow("name that is no token dropped") << "http://h/x|Bad Name=1&=2&flag"
                                                       << "http://h/x"
                                                       << ""
                                                       << "" << QStringList{};
        QTest::newRow("empty suffix") << "http://h/x|"
                                      << "http://h/x"
                                      << ""
                                      << "" << QStringList{};
    }
    void sourceUrlHeaderSuffix() {
        QFETCH(QString, stored);
        QFETCH(QString, url);
        QFETCH(QString, userAgent);
        QFETCH(QString, referer);
        QFETCH(QStringList, others);
        const SourceRequest request = ParseSourceUrl(stored);
        QCOMPARE(request.url, url);
        QCOMPARE(request.userAgent, userAgent);
        QCOMPARE(request.referer, referer);
        QStringList got;
        // User-Agent and Referer have fields of their own, so they must not turn up in this list
        // as well.
        for (const auto& [name, value] : request.otherHeaders)
            got.append(name + QStringLiteral(": ") + value);
        QCOMPARE(got, others);
    }

    void onlyNetworkStreamsAndFilesAreOpened_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openable");
        // The scheme is matched without regard to case, and a path without a scheme, absolute or
        // relative, counts as a file.
        const char* network[] = {"http://h/x.ts",
                                 "HTTPS://h/x.m3u8",
                                 "rtmp://h/live/a",
                                 "rtsp://h:554/s",
                                 "rtp://239.0.0.1:5000",
                                 "udp://@239.1.1.1:1234",
                                 "mmsh://h/x",
                                 "srt://h:9000",
                                 "file:///srv/a.ts",
                                 "/srv/a.ts",
                                 "clips/a.ts"};
        for (const char* url : network)
            QTest::newRow(url) << QString::fromLatin1(url) << true;
        const char* pseudo[] = {"fdclose://5",
                                "fd://3",
                                "av://lavfi:testsrc",
                                "avdevice://v4l2:/dev/video0",
                                "lavf://file:/etc/passwd",
                                "ffmpeg://concat:a.ts|b.ts",
                                "edl://a.ts,0,10",
                                "memory://abc",
                                "dvd://1",
                                "ytdl://x",
                                "-",
                                ""};
        for (const char* url : pseudo)
            QTest::newRow(url) << QString::fromLatin1(url) << false;
    }
    void onlyNetworkStreamsAndFilesAreOpened() {
        QFETCH(QString, url);
        QFETCH(bool, openable);
        QCOMPARE(IsOpenableSource(url), openable);
    }

    void statusTextIsFortyThreeCharacters() {
        const QString text = StatusText(0, 1280, 720);
        QCOMPARE(text, QStringLiteral("\nSpeed = 0 KB/s \nWidth = 1280 \nHeight= 720 "));
        // The three lines count 16, 14 and 13 characters, each with its leading line feed and
        // trailing space. The total holds for these values only, since numbers are not padded: 720
        // takes one character less than 1280.
        QCOMPARE(text.size(), 43);
        QVERIFY(!text.contains(QLatin1Char('\r')));
    }

    void captionNamesEveryState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("caption");
        // The position in the array is the state number, so the order matters and the loop bound
        // must match the seven entries. The texts are not Latin-1 and need fromUtf8.
        const char* names[] = {"已关闭", "打开..", "暂停..", "已暂停", "播放..", "播放中", "关闭.."};
        for (int state = 0; state <= 6; ++state)
            QTest::addRow("state %d", state) << state << QString::fromUtf8(names[state]) + "->http://h/x";
        // A state without a name is shown as its number, so the caption still tells which state
        // was reported.
        QTest::newRow("unknown") << 9 << "9->http://h/x";
    }
    void captionNamesEveryState() {
        QFETCH(int, state);
        QFETCH(QString, caption);
        QCOMPARE(StateCaption(state, QStringLiteral("http://h/x")), caption);
    }
};

QTEST_MAIN(TstBinding)
#include "tst_binding.moc"
