// kestrova-cli run as a process, as cron, a CI job or a shell would run it: with no display (DISPLAY and
// QT_QPA_PLATFORM removed from its environment), on real stores in temporary folders, checking real sources
// that the test makes with ffmpeg and serves on 127.0.0.1: playing, refused, never answering, missing.

#include "CliRun.h"
#include "LoopbackServer.h"
#include "TestStream.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>

using namespace kestrova;
using test::LoopbackServer;
using test::QueryRows;
using test::ShellQuery;

namespace {

using Outcome = test::CliOutcome;
using test::ReadFile;
using test::WriteFile;

void Start(QProcess& process, const QStringList& arguments, const QString& program = KESTROVA_CLI_PATH,
           const QString& workingFolder = QString()) {
    test::StartCli(process, arguments, program, workingFolder);
}

Outcome Finish(QProcess& process, int timeoutMs = 120000) {
    return test::FinishCli(process, timeoutMs);
}

Outcome Run(const QStringList& arguments, const QString& program = KESTROVA_CLI_PATH) {
    return test::RunCli(arguments, program);
}

// Sends `signal` to the program while it runs. Never kill() with the id of a process that has ended: QProcess
// gives 0 then, and kill(0, ...) would reach this test's whole process group, the test runner included.
// Returns whether it was sent.
bool SendSignal(QProcess& process, int signal) {
    const qint64 pid = process.processId();
    if (pid <= 0 || process.state() != QProcess::Running)
        return false;
    return ::kill(pid_t(pid), signal) == 0;
}

// A store of ten rows made by the program itself, each reported stored.
void MakeTenRowStore(const QString& folder, const QString& store) {
    QByteArray list = "Ten,#genre#\n";
    for (int i = 1; i <= 10; ++i)
        list += "C" + QByteArray::number(i) + ",http://h/" + QByteArray::number(i) + "\n";
    WriteFile(folder + "/ten.txt", list);
    const Outcome made = Run({"--store", store, "import", folder + "/ten.txt"});
    QVERIFY2(made.exitCode == 0 && made.out.contains("10 added"), qPrintable(made.err));
}

// Whether the process catches `signal` (its handler is installed), as the kernel reports it.
bool CatchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
    }
    return false;
}

// What a store holds, read by another process: its integrity and its rows.
QString StoreState(const QString& store) {
    return ShellQuery(store, "pragma integrity_check; select count(*), group_concat(fUrl || '=' || "
                             "ifnull(fResult, '-'), ' ') from (select * from RecData order by fID);");
}

}  // namespace

class TestCliProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoopbackServer::Route stream = test::TestStreamRoute(m_media.path());
        QVERIFY(!stream.body.isEmpty());
        for (const char* path : {"/a.ts", "/b.ts", "/c.ts"})
            m_server.addRoute(path, stream);
        stream.userAgent = "TestPlayer/1.0";
        for (const char* path : {"/ua1.ts", "/ua2.ts", "/ua3.ts", "/ua4.ts"})
            m_server.addRoute(path, stream);
    }

    // A server that answers only its own player: every option line that lists use to name the User-Agent
    // gets it sent, and a URL's own "|User-Agent=" comes first.
    void optionLinesNameTheRequestHeaders() {
        test::TempStore temp;
        const QString store = temp.storePath();
        const QByteArray list =
            "#EXTM3U\n"
            "#EXTINF:-1,VLC\n#EXTVLCOPT:http-user-agent=TestPlayer/1.0\n" +
            m_server.url("/ua1.ts").toUtf8() +
            "\n#EXTINF:-1,HTTP\n#EXTHTTP:{\"User-Agent\":\"TestPlayer/1.0\",\"Referer\":\"http://r/\"}\n" +
            m_server.url("/ua2.ts").toUtf8() +
            "\n#EXTINF:-1,Kodi\n#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=TestPlayer%2F1.0\n" +
            m_server.url("/ua3.ts").toUtf8() + "\n#EXTINF:-1,Own\n#EXTHTTP:{\"User-Agent\":\"Other/2.0\"}\n" +
            m_server.url("/ua4.ts").toUtf8() + "|User-Agent=TestPlayer%2F1.0\n";
        WriteFile(temp.dir() + "/list.m3u", list);
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.m3u"}).exitCode, 0);
        const Outcome outcome = Run({"--store", store, "check", "--timeout", "10"});
        QVERIFY2(outcome.err.contains("checked 4 of 4 rows: OK 4, NG 0, TO 0"), qPrintable(outcome.err));
    }

    void usageAndExitCodes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("no command") << QStringList{} << 2 << ""
                                    << "no command given";
        QTest::newRow("unknown command") << QStringList{"play"} << 2 << ""
                                         << "unknown command 'play'";
        QTest::newRow("threads out of range") << QStringList{"check", "--threads", "0"} << 2 << ""
                                              << "--threads";
        QTest::newRow("bad shard") << QStringList{"check", "--shard", "2/1"} << 2 << ""
                                   << "--shard";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "apply-results FILE.jsonl"
                              << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "kestrova-cli "
                                 << "";
    }
    void usageAndExitCodes() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        const Outcome outcome = Run(arguments);
        QCOMPARE(outcome.exitCode, exitCode);
        QVERIFY2(outcome.out.contains(stdoutHas), qPrintable(outcome.out));
        QVERIFY2(outcome.err.contains(stderrHas), qPrintable(outcome.err));
        if (exitCode == 2)
            QVERIFY2(outcome.err.contains("Usage:"), qPrintable(outcome.err));
    }

    // Without --store the program uses kestrova.MDB beside itself: the desktop program's store.
    void importMergesBesideTheExecutable() {
        test::TempStore temp;
        const QString program = temp.exePath("kestrova-cli");
        QVERIFY(QFile::copy(KESTROVA_CLI_PATH, program));
        WriteFile(temp.dir() + "/list.txt",
                  "央视,#genre#\r\nCCTV1,http://h/1#http://h/2\r\nCCTV2,http://h/1\r\nhttp://h/9\r\n");
        WriteFile(temp.dir() + "/list.m3u",
                  "#EXTM3U\n#EXTINF:-1 group-title=\"卫视\",湖南\nhttp://h/3\n#EXTINF:-1,无组\nhttp://h/2\n");
        const Outcome outcome = Run({"import", temp.dir() + "/list.txt", temp.dir() + "/list.m3u"}, program);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(
            outcome.out.contains("list.txt: 3 sources, 2 added, 1 ignored (already in the store), 1 lines skipped"),
            qPrintable(outcome.out));
        QVERIFY2(outcome.err.contains("list.txt: 1 line skipped:\n  line 4 (a URL without a channel name): http://h/9"),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains("list.m3u: 2 sources, 1 added, 1 ignored"), qPrintable(outcome.out));
        QCOMPARE(QueryRows(temp.storePath("kestrova"), "select fGroup, fChannel, fUrl from RecData order by fID"),
                 (QStringList{"央视|CCTV1|http://h/1", "央视|CCTV1|http://h/2", "卫视|湖南|http://h/3"}));
        QVERIFY(!QFile::exists(temp.storePath("kestrova-cli")));
    }

    void storeOrFileErrorsNameTheFile_data() {
        QTest::addColumn<QStringList>("arguments");  // %S the store, %D the folder
        QTest::addColumn<QString>("named");
        QTest::newRow("store that is not a database")
            << QStringList{"--store", "%D/junk.MDB", "check"} << "%D/junk.MDB";
        QTest::newRow("missing store") << QStringList{"--store", "%D/none.MDB", "export", "TV"} << "%D/none.MDB";
        QTest::newRow("missing playlist") << QStringList{"--store", "%S", "import", "%D/none.txt"} << "%D/none.txt";
        QTest::newRow("results file that cannot be made")
            << QStringList{"--store", "%S", "check", "--results", "%D/no/dir/r.jsonl"} << "%D/no/dir: no such folder";
        QTest::newRow("bad results line")
            << QStringList{"--store", "%S", "apply-results", "%D/bad.jsonl"} << "%D/bad.jsonl:2";
        QTest::newRow("unknown scheme") << QStringList{"--store", "%S", "export", "Nope"} << "%S";
    }
    void storeOrFileErrorsNameTheFile() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/empty.txt", "");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/empty.txt"}).exitCode, 0);
        WriteFile(temp.dir() + "/junk.MDB", QByteArray(4096, 'x'));
        WriteFile(temp.dir() + "/bad.jsonl",
                  "{\"url\":\"http://h/1\",\"result\":\"OK\",\"checked_at\":\"2026-12-14T03:04:05Z\"}\n{\"url\":\n");
        for (QString& argument : arguments)
            argument.replace("%S", store).replace("%D", temp.dir());
        named.replace("%S", store).replace("%D", temp.dir());
        const QByteArray before = ReadFile(store);
        const Outcome outcome = Run(arguments);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(named), qPrintable(outcome.err));
        QCOMPARE(ReadFile(store), before);
        QVERIFY(!QFile::exists(temp.dir() + "/none.MDB"));
    }

    // The desktop run's verdicts, from the same engine and probe rules; rows outside the filter are untouched,
    // and the results file says what was stored.
    void checkStoresVerdictsAndResults() {
        test::TempStore temp;
        const QString store = temp.storePath();
        const QString refused = QStringLiteral("http://127.0.0.1:%1/x.ts").arg(LoopbackServer::RefusedPort());
        const QStringList urls = {m_server.url("/a.ts"), refused, m_silent.url("/never.ts"), m_server.url("/gone.ts")};
        WriteFile(temp.dir() + "/list.txt", "Live,#genre#\nA," + urls.join("\nB,").toUtf8() + "\nOther,#genre#\nZ," +
                                                m_server.url("/b.ts").toUtf8() + "\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        // Wide enough for a busy machine to bring the playing source to OK; the silent one is TO all the same.
        const Outcome outcome = Run({"--store", store, "check", "--group", "live", "--threads", "4", "--timeout", "30",
                                     "--results", temp.dir() + "/r.jsonl"});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(outcome.err.contains("checked 4 of 4 rows: OK 1, NG 2, TO 1"), qPrintable(outcome.err));
        QCOMPARE(
            QueryRows(store, "select fUrl, fResult, fVWidth, fVHeight, fThread > 0, fConnect >= 0, fSpeed >= 0 "
                             "from RecData order by fID"),
            (QStringList{urls[0] + "|OK|320|240|1|1|1", refused + "|NG|<null>|<null>|1|<null>|<null>",
                         urls[2] + "|TO|<null>|<null>|1|<null>|<null>", urls[3] + "|NG|<null>|<null>|1|<null>|<null>",
                         m_server.url("/b.ts") + "|<null>|<null>|<null>|<null>|<null>|<null>"}));

        QHash<QString, QJsonObject> lines;
        for (const QByteArray& line : ReadFile(temp.dir() + "/r.jsonl").split('\n')) {
            if (!line.isEmpty())
                lines.insert(QJsonDocument::fromJson(line).object().value("url").toString(),
                             QJsonDocument::fromJson(line).object());
        }
        QCOMPARE(lines.size(), 4);
        const QJsonObject playing = lines.value(urls[0]);
        QCOMPARE(playing.value("fID").toInt(), 1);
        QCOMPARE(playing.value("result").toString(), "OK");
        QCOMPARE(playing.value("width").toInt(), 320);
        QCOMPARE(playing.value("height").toInt(), 240);
        QCOMPARE(QString::number(playing.value("connect_ms").toInt()),
                 QueryRows(store, "select fConnect from RecData where fID = 1").value(0));
        QVERIFY(playing.value("speed_kBps").isDouble());
        const QDateTime at = QDateTime::fromString(playing.value("checked_at").toString(), Qt::ISODateWithMs);
        QVERIFY(at.isValid() && qAbs(at.secsTo(QDateTime::currentDateTimeUtc())) < 300);
        QCOMPARE(lines.value(urls[2]).value("result").toString(), "TO");
        QVERIFY(lines.value(urls[2]).value("width").isNull());
        QCOMPARE(lines.value(urls[3]).value("result").toString(), "NG");
        // Why each ended so, in the file and in the store's check records.
        QCOMPARE(playing.value("reason").toString(), "played");
        QCOMPARE(lines.value(urls[1]).value("reason").toString(), "refused");
        QCOMPARE(lines.value(urls[2]).value("reason").toString(), "timeout: nothing received");
        QCOMPARE(lines.value(urls[3]).value("reason").toString(), "http 404");
        QCOMPARE(QueryRows(store, "select fID, fReason from RecCheck order by fID"),
                 (QStringList{"1|played", "2|refused", "3|timeout: nothing received", "4|http 404"}));
        QCOMPARE(QueryRows(store, "select fCheckedAt from RecCheck where fID = 1"),
                 QStringList{playing.value("checked_at").toString()});
    }

    // A row whose request headers come from its option lines is named in the results exactly as stored, so
    // that apply-results finds it in the master.
    void resultsNameRowsAsStored() {
        test::TempStore temp;
        const QString master = temp.storePath("master");
        const QString url = m_server.url("/a.ts");
        WriteFile(temp.dir() + "/list.m3u", "#EXTM3U\n#EXTINF:-1 http-user-agent=\"Agent/2.0\",A\n" + url.toUtf8() +
                                                "\n#EXTINF:-1,B\n#EXTVLCOPT:http-user-agent=TestPlayer/1.0\n" +
                                                m_server.url("/b.ts").toUtf8() + "\n");
        QCOMPARE(Run({"--store", master, "import", temp.dir() + "/list.m3u"}).exitCode, 0);
        QVERIFY(QFile::copy(master, temp.storePath("copy")));
        const Outcome checked =
            Run({"--store", temp.storePath("copy"), "check", "--timeout", "10", "--results", temp.dir() + "/r.jsonl"});
        QVERIFY2(checked.exitCode == 0, qPrintable(checked.err));
        QStringList named;
        for (const QByteArray& line : ReadFile(temp.dir() + "/r.jsonl").split('\n')) {
            if (!line.isEmpty())
                named.append(QJsonDocument::fromJson(line).object().value("url").toString());
        }
        named.sort();
        QCOMPARE(named, (QStringList{url, m_server.url("/b.ts")}));
        const Outcome applied = Run({"--store", master, "apply-results", temp.dir() + "/r.jsonl"});
        QVERIFY2(applied.out.contains("2 results, 2 rows stored, 0 URLs not in the store"), qPrintable(applied.out));
    }

    // Two copies of one store checked in halves (as on two machines) and gathered into the master with
    // apply-results give what one run over the whole store gives.
    void twoShardsAndApplyEqualOneRun() {
        test::TempStore temp;
        const QString master = temp.storePath("master");
        QByteArray list = "Mixed,#genre#\n";
        const QStringList urls = {m_server.url("/a.ts"),
                                  QStringLiteral("http://127.0.0.1:%1/r1.ts").arg(LoopbackServer::RefusedPort()),
                                  m_server.url("/gone1.ts"),
                                  m_server.url("/b.ts"),
                                  m_server.url("/gone2.ts"),
                                  m_server.url("/c.ts"),
                                  QStringLiteral("http://127.0.0.1:%1/r2.ts").arg(LoopbackServer::RefusedPort())};
        for (const QString& url : urls)
            list += "C," + url.toUtf8() + "\n";
        WriteFile(temp.dir() + "/list.txt", list);
        QCOMPARE(Run({"--store", master, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        for (const char* copy : {"one", "shard1", "shard2"})
            QVERIFY(QFile::copy(master, temp.storePath(copy)));

        // No source here waits out the time-out: the longest one leaves a busy machine room to reach OK.
        QProcess one, shard1, shard2;
        Start(one, {"--store", temp.storePath("one"), "check", "--threads", "3", "--timeout", "60"});
        Start(shard1, {"--store", temp.storePath("shard1"), "check", "--shard", "1/2", "--threads", "2", "--timeout",
                       "60", "--results", temp.dir() + "/r1.jsonl"});
        Start(shard2, {"--store", temp.storePath("shard2"), "check", "--shard", "2/2", "--threads", "2", "--timeout",
                       "60", "--results", temp.dir() + "/r2.jsonl"});
        for (QProcess* process : {&one, &shard1, &shard2}) {
            const Outcome outcome = Finish(*process);
            QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
        }
        // Each shard checked its own rows only.
        QCOMPARE(QueryRows(temp.storePath("shard1"), "select fID from RecData where fResult is not null"),
                 (QStringList{"2", "4", "6"}));
        QCOMPARE(QueryRows(temp.storePath("shard2"), "select fID from RecData where fResult is not null"),
                 (QStringList{"1", "3", "5", "7"}));

        const Outcome applied =
            Run({"--store", master, "apply-results", temp.dir() + "/r1.jsonl", temp.dir() + "/r2.jsonl"});
        QCOMPARE(applied.exitCode, 0);
        QVERIFY2(applied.out.contains("7 results, 7 rows stored, 0 URLs not in the store"), qPrintable(applied.out));
        const QString columns = "select fID, fGroup, fChannel, fUrl, fResult, fVWidth, fVHeight, fConnect is null, "
                                "fSpeed is null from RecData order by fID";
        const QStringList gathered = QueryRows(master, columns);
        QCOMPARE(gathered, QueryRows(temp.storePath("one"), columns));
        QCOMPARE(QueryRows(master, "select count(*) from RecData where fResult = 'OK'"), QStringList{"3"});
    }

    // The media libraries' own lines never reach stderr raw, however many probes run at once (they did once the
    // first engine had gone); with -v they come through the program's log, marked.
    void libraryLinesGoThroughTheLog() {
        test::TempStore temp;
        const QString store = temp.storePath();
        QByteArray list = "G,#genre#\n";
        for (int i = 0; i < 12; ++i)
            list +=
                QStringLiteral("R%1,http://127.0.0.1:%2/r%1.ts\n").arg(i).arg(LoopbackServer::RefusedPort()).toUtf8();
        for (int i = 0; i < 6; ++i)  // ".invalid" is never a host (RFC 6761)
            list += QStringLiteral("N%1,http://nosuch%1.invalid/x.ts\n").arg(i).toUtf8();
        WriteFile(temp.dir() + "/list.txt", list);
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        // Every source is NG by itself, never TO: the time-out is the widest there is, for a busy machine.
        const Outcome quiet = Run({"--store", store, "check", "--threads", "8", "--timeout", "60"});
        QCOMPARE(quiet.exitCode, 0);
        for (const QString& line : quiet.err.split('\n'))
            QVERIFY2(!line.startsWith('[') && !line.contains(" @ 0x"), qPrintable(line));
        QVERIFY2(quiet.err.contains("checked 18 of 18 rows: OK 0, NG 18"), qPrintable(quiet.err));
        const Outcome verbose = Run({"-v", "--store", store, "check", "--threads", "8", "--timeout", "60"});
        QVERIFY2(verbose.err.contains("[engine] libav: [tcp @"), qPrintable(verbose.err));
        for (const QString& line : verbose.err.split('\n'))
            QVERIFY2(!line.startsWith("[tcp") && !line.startsWith("[http"), qPrintable(line));
    }

    // Ctrl+C stops the run as letting the check button up does: probes closed, the rows they held stay unknown in
    // all, the rest keep their earlier verdict and figures.
    void sigintStopsTheRunCleanly() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt", "S," + m_silent.url("/1.ts").toUtf8() + "\nS," +
                                                m_silent.url("/2.ts").toUtf8() + "\nS," +
                                                m_silent.url("/3.ts").toUtf8() + "\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ExecuteOn(store,
                        "update RecData set fResult = 'OK', fVWidth = 1, fVHeight = 2, fConnect = 3, fSpeed = 4");

        QProcess process;
        Start(process,
              {"--store", store, "check", "--threads", "2", "--timeout", "60", "--results", temp.dir() + "/r.jsonl"});
        QTRY_COMPARE_WITH_TIMEOUT(QueryRows(store, "select count(*) from RecData where fThread > 0"), QStringList{"2"},
                                  45000);
        QTRY_COMPARE_WITH_TIMEOUT(m_silent.connections() >= 2, true, 45000);
        QElapsedTimer stopping;
        stopping.start();
        QVERIFY(SendSignal(process, SIGINT));
        const Outcome outcome = Finish(process, 30000);
        QCOMPARE(outcome.exitCode, 130);
        QVERIFY2(stopping.elapsed() < 45000, "the stop waited for the probes' time-out (60 s)");
        QVERIFY2(outcome.err.contains("interrupted after checking 0 of 3 rows: OK 0, NG 0, TO 0, 2 without a verdict"),
                 qPrintable(outcome.err));
        QCOMPARE(QueryRows(store, "select fThread > 0, fResult, fVWidth, fVHeight, fConnect, fSpeed from RecData "
                                  "order by fID"),
                 (QStringList{"1|<null>|<null>|<null>|<null>|<null>", "1|<null>|<null>|<null>|<null>|<null>",
                              "<null>|OK|1|2|3|4"}));
        QCOMPARE(ReadFile(temp.dir() + "/r.jsonl"), QByteArray());
    }

    // The scheme's pages, written by the export window's generator and writer, of the filtered rows.
    void exportWritesTheSchemesPages() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt",
                  "央视,#genre#\nCCTV1,http://h/1#http://h/2\nCCTV2,http://h/3\n卫视,#genre#\n湖南,http://h/4\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ExecuteOn(store, "update RecData set fResult = 'OK' where fUrl <> 'http://h/3'");
        const QString out = temp.dir() + "/out";
        QVERIFY(QDir().mkpath(out));
        const Outcome outcome =
            Run({"--store", store, "export", "百川/DIYP影音网络接口", "--result", "OK", "--dir", out});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(outcome.out.contains(out + "/TV.txt"), qPrintable(outcome.out));
        QCOMPARE(ReadFile(out + "/TV.txt"), QByteArray("央视,#genre#\r\nCCTV1,http://h/1\r\nCCTV1,http://h/2\r\n"
                                                       "卫视,#genre#\r\n湖南,http://h/4\r\n"));
    }

    // Sources that lead the engine to a file of the store it works on: named relative to the working folder in a
    // file URL (whose "." or ".." the name check once read as a host), or inside a local playlist it follows.
    // The engine's open of the store would drop the run's locks on it; then one open and close of the store by
    // another process deletes the write-ahead log, and the rows the run stores afterwards vanish with it. The
    // run is polled by the sqlite3 shell throughout and killed -9 once it has reported the row after the attack.
    void sourceLeadingToTheStoreLeavesItsLocks_data() {
        QTest::addColumn<QString>("form");  // %S the store, %N the store's folder name; run in the folder's "sub"
        QTest::newRow("file URL from the working folder") << "file://../%N/kestrova.MDB";
        QTest::newRow("file URL with a dot host") << "@dot";
        QTest::newRow("local playlist naming the store") << "@playlist";
        QTest::newRow("local HLS playlist with the store as segment") << "@hls";
    }
    void sourceLeadingToTheStoreLeavesItsLocks() {
        QFETCH(QString, form);
        test::TempStore temp;
        const QString store = temp.storePath();
        QString workingFolder = temp.dir() + "/sub";
        QVERIFY(QDir().mkpath(workingFolder));
        QString attack = form;
        if (form == "@dot") {
            attack = "file://./kestrova.MDB";
            workingFolder = temp.dir();
        } else if (form == "@playlist") {
            WriteFile(temp.dir() + "/list.m3u", "#EXTM3U\n#EXTINF:-1,x\n" + store.toUtf8() + "\n");
            attack = temp.dir() + "/list.m3u";
        } else if (form == "@hls") {
            WriteFile(temp.dir() + "/live.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                                                 "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n" +
                                                     store.toUtf8() + "\n#EXT-X-ENDLIST\n");
            attack = temp.dir() + "/live.m3u8";
        }
        attack.replace("%N", QFileInfo(temp.dir()).fileName());
        WriteFile(temp.dir() + "/list.txt", "A,#genre#\nA," + attack.toUtf8() + "\nS," +
                                                m_silent.url("/after1.ts").toUtf8() + "\nS," +
                                                m_silent.url("/after2.ts").toUtf8() + "\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);

        QProcess process;
        Start(process,
              {"--store", store, "check", "--threads", "1", "--timeout", "5", "--results", temp.dir() + "/r.jsonl"},
              KESTROVA_CLI_PATH, workingFolder);
        // Until the row after the attack is stored, another process keeps opening and closing the store.
        const QString decided = "select count(*) from RecData where fUrl like '%after1%' and fResult is not null;";
        QElapsedTimer waited;
        waited.start();
        while (ShellQuery(store, decided) != "1" && waited.elapsed() < 60000)
            QTest::qWait(100);
        QVERIFY2(ShellQuery(store, decided) == "1", qPrintable(process.readAllStandardError()));
        const test::StoreLocks locks = test::StoreLockHolders(store);
        QCOMPARE(locks.db, qint64(process.processId()));
        QCOMPARE(locks.shm, qint64(process.processId()));
        process.kill();  // SIGKILL
        process.waitForFinished();

        QCOMPARE(ShellQuery(store, "pragma integrity_check;"), QStringLiteral("ok"));
        QCOMPARE(QueryRows(store, "select fResult from RecData order by fID"), (QStringList{"NG", "TO", "<null>"}));
    }

    // The results file, a page of an export or a playlist to import that is a file of the store: refused before it
    // is opened, naming the file, while another process uses the store, which keeps every row.
    void fileThatIsTheStoreIsRefused_data() {
        QTest::addColumn<QStringList>("arguments");  // %S the store, %D its folder
        QTest::addColumn<QString>("refused");
        QTest::newRow("results file is the store") << QStringList{"--store", "%S", "check", "--results", "%S"} << "%S";
        QTest::newRow("results file is the -wal")
            << QStringList{"--store", "%S", "check", "--results", "%S-wal"} << "%S-wal";
        QTest::newRow("results file is the -shm through a link")
            << QStringList{"--store", "%S", "check", "--results", "%D/shm-link"} << "%D/shm-link";
        QTest::newRow("export page named like the store")
            << QStringList{"--store", "%D/TV.txt", "export", "百川/DIYP影音网络接口", "--dir", "%D"} << "%D/TV.txt";
    }
    void fileThatIsTheStoreIsRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, refused);
        test::TempStore temp;
        QString store = temp.storePath();
        if (arguments.contains("%D/TV.txt"))
            store = temp.dir() + "/TV.txt";
        MakeTenRowStore(temp.dir(), store);
        QVERIFY(QFile::link(store + "-shm", temp.dir() + "/shm-link"));
        for (QString& argument : arguments)
            argument.replace("%S", store).replace("%D", temp.dir());
        refused.replace("%S", store).replace("%D", temp.dir());
        test::SqliteShell other(store);
        other.run("select count(*) from RecData;");
        const QString before = StoreState(store);
        QVERIFY(before.startsWith("ok\n10|"));

        const Outcome outcome = Run(arguments);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(refused + " is a store"), qPrintable(outcome.err));
        QCOMPARE(other.run("pragma integrity_check; select count(*) from RecData;"), QStringLiteral("ok\n10"));
        QCOMPARE(StoreState(store), before);
    }

    // An output that names a store the command has not opened (the desktop holds it open here: the sqlite3 shell
    // stands for it) is refused before anything runs: no source is played, the store keeps every row.
    void outputNamingAnotherStoreIsRefused_data() {
        QTest::addColumn<QStringList>("arguments");  // %S the store, %P a playlist, %D the folder
        QTest::addColumn<QString>("said");
        QTest::newRow("check of a list, its failed list the store")
            << QStringList{"check", "%P", "--failed", "%S"} << "%S is a store";
        QTest::newRow("check of a list, online list the store's -wal")
            << QStringList{"check", "%P", "--online", "%S-wal"} << "%S-wal is a store";
        QTest::newRow("export of a copy over the store")
            << QStringList{"--store", "%D/copy.MDB", "export", "--format", "m3u8", "--out", "%S"} << "%S is a store";
        QTest::newRow("results through 17 links to the store's missing -journal")
            << QStringList{"--store", "%S", "check", "--results", "%D/l1"} << "%D/l1 is a store";
    }
    void outputNamingAnotherStoreIsRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        test::TempStore temp;
        const QString store = temp.storePath();
        MakeTenRowStore(temp.dir(), store);
        MakeTenRowStore(temp.dir(), temp.dir() + "/copy.MDB");
        WriteFile(temp.dir() + "/one.m3u", "#EXTM3U\n#EXTINF:-1,S\n" + m_silent.url("/one.ts").toUtf8() + "\n");
        for (int i = 17; i >= 1; --i)
            QVERIFY(QFile::link(i == 17 ? store + "-journal" : temp.dir() + QStringLiteral("/l%1").arg(i + 1),
                                temp.dir() + QStringLiteral("/l%1").arg(i)));
        for (QString& argument : arguments)
            argument.replace("%S", store).replace("%P", temp.dir() + "/one.m3u").replace("%D", temp.dir());
        said.replace("%S", store).replace("%D", temp.dir());
        test::SqliteShell desktop(store);
        desktop.run("select count(*) from RecData;");
        const QString before = StoreState(store);
        const int contacted = m_silent.connections();

        const Outcome outcome = Run(arguments);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains("kestrova-cli: " + said + "\n"), qPrintable(outcome.err));
        QCOMPARE(m_silent.connections(), contacted);
        QVERIFY(!QFileInfo::exists(store + "-journal"));
        QCOMPARE(desktop.run("pragma integrity_check; select count(*) from RecData;"), QStringLiteral("ok\n10"));
        QCOMPARE(StoreState(store), before);
    }

    // Every output is checked before the first source is played: a path that cannot take the file names it and
    // ends the command; nothing is written, and no folder is made.
    void badOutputEndsTheCheckBeforeItRuns_data() {
        QTest::addColumn<QStringList>("outputs");  // %D the folder
        QTest::addColumn<QString>("said");
        QTest::newRow("a file where a folder is needed")
            << QStringList{"--online", "%D/notadir.MDB/ok.m3u", "--failed", "%D/ok.bad.m3u"}
            << "%D/notadir.MDB/ok.m3u: Not a directory";
        QTest::newRow("a missing folder")
            << QStringList{"--failed", "%D/ok.bad.m3u", "--online", "%D/nonexistent/d/ok.m3u"}
            << "%D/nonexistent/d: no such folder";
        QTest::newRow("results into a folder")
            << QStringList{"--failed", "%D/ok.bad.m3u", "--results", "%D"} << "%D is a folder";
    }
    void badOutputEndsTheCheckBeforeItRuns() {
        QFETCH(QStringList, outputs);
        QFETCH(QString, said);
        QTemporaryDir dir;
        WriteFile(dir.filePath("notadir.MDB"), "x");
        WriteFile(dir.filePath("small.m3u"), "#EXTM3U\n#EXTINF:-1,S\n" + m_silent.url("/small.ts").toUtf8() + "\n");
        for (QString& output : outputs)
            output.replace("%D", dir.path());
        said.replace("%D", dir.path());
        const int contacted = m_silent.connections();
        const Outcome outcome = Run(QStringList{"check", dir.filePath("small.m3u"), "--timeout", "5"} + outputs);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains("kestrova-cli: " + said + "\n"), qPrintable(outcome.err));
        QCOMPARE(m_silent.connections(), contacted);
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 (QStringList{"notadir.MDB", "small.m3u"}));
    }

    // The playlists of a check hold the rows of that run, the filter's, not the whole store: rows of other groups
    // decided by earlier runs stay out.
    void playlistsHoldTheRowsOfTheRun() {
        test::TempStore temp;
        const QString store = temp.storePath();
        const QString refused = QStringLiteral("http://127.0.0.1:%1/r.ts").arg(LoopbackServer::RefusedPort());
        WriteFile(temp.dir() + "/list.txt",
                  "A,#genre#\nR," + refused.toUtf8() + "\nB,#genre#\nOld OK,http://h/ok\nOld NG,http://h/ng\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ExecuteOn(store, "update RecData set fResult = 'OK' where fUrl = 'http://h/ok';"
                               "update RecData set fResult = 'NG' where fUrl = 'http://h/ng';");
        const Outcome outcome = Run({"--store", store, "check", "--group", "A", "--timeout", "5", "--online",
                                     temp.dir() + "/on.m3u8", "--failed", temp.dir() + "/off.txt"});
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(ReadFile(temp.dir() + "/on.m3u8"), QByteArray("#EXTM3U\r\n"));
        QCOMPARE(ReadFile(temp.dir() + "/off.txt"), "A,#genre#\r\nR," + refused.toUtf8() + "\r\n");
    }

    // Each source's record is kept over runs and through apply-results; list reports it, --failed-last selects the
    // sources that failed every time, and delete removes them (only with a filter; --dry-run only prints).
    void recordOverRunsAndDeleteByIt() {
        test::TempStore temp;
        const QString store = temp.storePath();
        const QString refused = QStringLiteral("http://127.0.0.1:%1/dead.ts").arg(LoopbackServer::RefusedPort());
        WriteFile(temp.dir() + "/list.txt",
                  "G,#genre#\nLive," + m_server.url("/a.ts").toUtf8() + "\nDead," + refused.toUtf8() + "\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        for (int run = 0; run < 2; ++run)
            QCOMPARE(Run({"--store", store, "check", "--timeout", "20", "-q"}).exitCode, 0);
        // A third check made elsewhere comes in through apply-results.
        QVERIFY(QFile::copy(store, temp.dir() + "/copy.MDB"));
        QCOMPARE(Run({"--store", temp.dir() + "/copy.MDB", "check", "--timeout", "20", "-q", "--results",
                      temp.dir() + "/r.jsonl"})
                     .exitCode,
                 0);
        QCOMPARE(Run({"--store", store, "apply-results", temp.dir() + "/r.jsonl"}).exitCode, 0);
        const Outcome listed = Run({"--store", store, "list", "--format", "tsv"});
        const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0).section('\t', 10), QString("checks\tok_checks\tlast_ok"));
        QCOMPARE(lines.value(1).section('\t', 10, 11), QString("3\t3"));
        QVERIFY2(!lines.value(1).section('\t', 12).isEmpty(), qPrintable(lines.value(1)));
        QCOMPARE(lines.value(2).section('\t', 10), QString("3\t0\t"));

        const Outcome dead = Run({"--store", store, "list", "--failed-last", "3", "--format", "csv"});
        QCOMPARE(dead.out.count('\n'), 2);  // the header and the dead source
        QVERIFY2(dead.out.contains(refused), qPrintable(dead.out));
        QCOMPARE(Run({"--store", store, "list", "--failed-last", "4", "--format", "csv"}).out.count('\n'), 1);

        const Outcome refusedDelete = Run({"--store", store, "delete"});
        QCOMPARE(refusedDelete.exitCode, 2);
        QVERIFY2(refusedDelete.err.contains("delete needs a filter"), qPrintable(refusedDelete.err));
        const Outcome dry = Run({"--store", store, "delete", "--failed-last", "3", "--dry-run"});
        QCOMPARE(dry.exitCode, 0);
        QVERIFY2(dry.out.contains("would remove: " + refused + ": G / Dead"), qPrintable(dry.out));
        QCOMPARE(QueryRows(store, "select count(*) from RecData"), QStringList{"2"});
        const Outcome removed = Run({"--store", store, "delete", "--failed-last", "3"});
        QCOMPARE(removed.exitCode, 0);
        QVERIFY2(removed.out.contains("removed: " + refused + ": G / Dead"), qPrintable(removed.out));
        QCOMPARE(QueryRows(store, "select fChannel from RecData"), QStringList{"Live"});
        QCOMPARE(QueryRows(store, "select count(*) from RecHistory"), QStringList{"3"});  // the dead one's went too
    }

    // --best keeps the N best working sources of each channel, channels matched by name and by the alias file;
    // each kept entry as it is stored, the best first.
    void bestSourcesOfEachChannel() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.m3u", "#EXTM3U\n"
                                            "#EXTINF:-1 tvg-id=\"c1\" group-title=\"央视\",CCTV-1\nhttp://h/1a\n"
                                            "#EXTINF:-1 group-title=\"央视\",cctv1 HD\nhttp://h/1b\n"
                                            "#EXTINF:-1 group-title=\"央视\",中央一台\nhttp://h/1c\n"
                                            "#EXTINF:-1 group-title=\"央视\",CCTV-10\nhttp://h/10a\n"
                                            "#EXTINF:-1 group-title=\"央视\",CCTV 10\nhttp://h/10b\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.m3u"}).exitCode, 0);
        test::ExecuteOn(store, "update RecData set fResult='OK', fVWidth=1280, fVHeight=720, fSpeed=500, fConnect=300;"
                               "update RecData set fVWidth=1920, fVHeight=1080 where fUrl='http://h/1b';"
                               "update RecData set fSpeed=900 where fUrl='http://h/1c';"
                               "update RecData set fResult='NG' where fUrl='http://h/10a';");
        WriteFile(temp.dir() + "/aliases.txt", "CCTV-1,中央一台\n");
        const Outcome best = Run(
            {"--store", store, "export", "--format", "m3u8", "--best", "2", "--aliases", temp.dir() + "/aliases.txt"});
        QCOMPARE(best.exitCode, 0);
        QCOMPARE(best.out, QString("#EXTM3U\r\n"
                                   "#EXTINF:-1 group-title=\"央视\",cctv1 HD\r\nhttp://h/1b\r\n"
                                   "#EXTINF:-1 group-title=\"央视\",中央一台\r\nhttp://h/1c\r\n"
                                   "#EXTINF:-1 group-title=\"央视\",CCTV 10\r\nhttp://h/10b\r\n"));
        const Outcome tall =
            Run({"--store", store, "export", "--format", "txt", "--best", "3", "--min-height", "1080"});
        QCOMPARE(tall.out, QString("央视,#genre#\r\ncctv1 HD,http://h/1b\r\n"));
        QCOMPARE(Run({"--store", store, "export", "--format", "txt", "--min-height", "1080"}).exitCode, 2);
    }

    // A device is written as a shell redirection writes it (run as root, /dev/null once became a regular file), and
    // a symbolic link has its target written, the link kept.
    void devicesAndLinksAreWrittenNotReplaced() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("published"));
        WriteFile(dir.filePath("published/list.m3u"), "old\n");
        QVERIFY(QFile::link("published/list.m3u", dir.filePath("link.m3u")));
        const QString refused = QStringLiteral("http://127.0.0.1:%1/r.ts").arg(LoopbackServer::RefusedPort());
        QProcess process;
        Start(process, {"check", "-", "--timeout", "5", "--failed", "/dev/null", "--online", dir.filePath("link.m3u")});
        process.write("#EXTM3U\n#EXTINF:-1,R\n" + refused.toUtf8() + "\n");
        process.closeWriteChannel();
        const Outcome outcome = Finish(process);
        QCOMPARE(outcome.exitCode, 0);
        struct stat null {};
        QVERIFY(::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode));
        QVERIFY(QFileInfo(dir.filePath("link.m3u")).isSymLink());
        QCOMPARE(ReadFile(dir.filePath("published/list.m3u")), QByteArray("#EXTM3U\r\n"));
    }

    // SIGTERM or SIGHUP at any moment of an export leaves the target whole (the old list or the new one) and no
    // hidden partial file beside it.
    void stoppedExportLeavesNoPartialFile() {
        test::TempStore temp;
        const QString store = temp.storePath();
        QByteArray list = "#EXTM3U\n";
        for (int i = 0; i < 40000; ++i)
            list += "#EXTINF:-1 group-title=\"G" + QByteArray::number(i % 50) + "\",Channel " + QByteArray::number(i) +
                    "\nhttp://h/" + QByteArray::number(i) + "/" + QByteArray(60, 'p') + "\n";
        WriteFile(temp.dir() + "/big.m3u", list);
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/big.m3u"}).exitCode, 0);
        const QString out = temp.dir() + "/out";
        QVERIFY(QDir().mkpath(out));
        const QStringList arguments{"--store", store, "export", "--format", "m3u8", "--out", out + "/list.m3u8"};
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(Run(arguments).exitCode, 0);
        const qint64 wholeMs = std::max<qint64>(timer.elapsed(), 20);
        const QByteArray whole = ReadFile(out + "/list.m3u8");
        QVERIFY(whole.size() > 4000000);
        int stopped = 0;
        for (int i = 0; i < 16; ++i) {
            QProcess process;
            Start(process, arguments);
            // Spread over the export's time, the write at its end included.
            QTest::qWait(int(wholeMs * (i + 4) / 20));
            SendSignal(process, i % 2 ? SIGHUP : SIGTERM);  // it may have ended already
            const Outcome outcome = Finish(process);
            stopped += outcome.exitCode != 0;
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"list.m3u8"});
            QCOMPARE(ReadFile(out + "/list.m3u8"), whole);
        }
        QVERIFY2(stopped > 0, "no export was stopped");
    }

    // An export page that is the store through a link, in a folder that takes no new file (where the page is
    // rewritten in place): refused, the store kept.
    void exportPageLinkedToTheStoreIsRefused() {
        test::TempStore temp;
        const QString store = temp.storePath();
        MakeTenRowStore(temp.dir(), store);
        const QString out = temp.dir() + "/out";
        QVERIFY(QDir().mkpath(out));
        QVERIFY(QFile::link(store, out + "/TV.txt"));
        test::ReadOnlyFile locked(out);
        if (!locked.ok())
            QSKIP("no way to make a folder read-only here");
        test::SqliteShell other(store);
        other.run("select count(*) from RecData;");
        const QString before = StoreState(store);
        const Outcome outcome = Run({"--store", store, "export", "百川/DIYP影音网络接口", "--dir", out});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(out + "/TV.txt is a store"), qPrintable(outcome.err));
        QCOMPARE(StoreState(store), before);
    }

    // Only a store is changed as a store: a file without the store's tables, a device, or a store that fails the
    // check is named and left exactly as it was, its journal mode included. Only import makes a store, and only
    // where no file is.
    void fileThatIsNotAStoreIsLeftAlone_data() {
        QTest::addColumn<QString>("file");  // @foreign, @empty, @lacking: made in the test
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("said");
        const QString noTables = "it holds neither of the tables RecData and SaveCfg";
        QTest::newRow("another program's database, export") << "@foreign" << QStringList{"export", "TV"} << noTables;
        QTest::newRow("another program's database, import")
            << "@foreign" << QStringList{"import", "%D/list.txt"} << noTables;
        QTest::newRow("empty file, check") << "@empty" << QStringList{"check"} << noTables;
        QTest::newRow("store lacking a column, rollback journal")
            << "@lacking" << QStringList{"export", "TV"} << "table RecData lacks the column fRemark";
        QTest::newRow("a device") << "/dev/null" << QStringList{"check"} << "it is not a regular file";
    }
    void fileThatIsNotAStoreIsLeftAlone() {
        QFETCH(QString, file);
        QFETCH(QStringList, command);
        QFETCH(QString, said);
        test::TempStore temp;
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nC,http://h/1\n");
        const bool made = file.startsWith("@");
        if (made) {
            const QString kind = file;
            file = temp.dir() + "/other.db";
            WriteFile(file, "");
            if (kind == "@foreign")
                ShellQuery(file, "create table t (a); insert into t values (1);");
            else if (kind == "@lacking")
                ShellQuery(file, "create table RecData (fID integer primary key, fGroup, fChannel, fUrl unique, "
                                 "fResult, fVWidth, fVHeight, fConnect, fSpeed, fThread); create table SaveCfg "
                                 "(fName primary key, fFormat, fEncode, fGrpTag, fOneline, fSplit, fDir);");
        }
        const bool journalThere = QFile::exists(file + "-journal");
        const QByteArray before = made ? ReadFile(file) : QByteArray();
        for (QString& argument : command)
            argument.replace("%D", temp.dir());
        const Outcome outcome = Run(QStringList{"--store", file} + command);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(file) && outcome.err.contains(said) &&
                     outcome.err.contains("Nothing in the file was changed"),
                 qPrintable(outcome.err));
        if (made) {
            QCOMPARE(ReadFile(file), before);
            QVERIFY(!QFile::exists(file + "-wal"));
        }
        QCOMPARE(QFile::exists(file + "-journal"), journalThere);
    }

    // The import reads no more than it can take: a device that never ends, or a line longer than any value the
    // program takes (the import window's limit), is refused with the reason before a store is made.
    void importReadsOnlyWhatItCanTake_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("said");
        QTest::newRow("zeros device") << "/dev/zero"
                                      << "It is not a regular file";
        QTest::newRow("random device") << "/dev/urandom"
                                       << "It is not a regular file";
        QTest::newRow("a URL longer than the window takes") << "@long"
                                                            << "line 2 holds 2097153 characters";
    }
    void importReadsOnlyWhatItCanTake() {
        QFETCH(QString, file);
        QFETCH(QString, said);
        test::TempStore temp;
        if (file == "@long") {
            file = temp.dir() + "/long.txt";
            WriteFile(file, "G,#genre#\nC,http://h/" + QByteArray(2 * 1024 * 1024 + 1 - 11, 'a') + "\nD,http://h/2\n");
        }
        const Outcome outcome = Run({"--store", temp.storePath(), "import", file});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(file) && outcome.err.contains(said), qPrintable(outcome.err));
        QVERIFY(!QFile::exists(temp.storePath()));
    }

    // A split export with a group whose name holds a control character writes nothing, naming the page and the file.
    void splitExportErrorNamesPageAndFile() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt", "Good,#genre#\nC,http://h/1\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ExecuteOn(
            store, "insert into RecData (fGroup, fChannel, fUrl) values ('ba' || char(1) || 'd', 'D', 'http://h/2')");
        const QString out = temp.dir() + "/out";
        QVERIFY(QDir().mkpath(out));
        const Outcome outcome = Run({"--store", store, "export", "大部分播放器自定义", "--dir", out});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(QStringLiteral("page FTV\\ba\u2401d.txt, file ") + out +
                                      QStringLiteral("/FTV/ba\u2401d.txt: Invalid filename")),
                 qPrintable(outcome.err));
        QVERIFY(!QFileInfo::exists(out + "/FTV/Good.txt"));
    }

    // A split export whose groups include one holding a TAB and one too long for a file name: nothing is
    // written, and the message names both pages.
    void exportRefusesBadNamesBeforeWriting() {
        test::TempStore temp;
        const QString store = temp.storePath();
        const QString longGroup(186, QChar(0x9891));
        WriteFile(temp.dir() + "/list.txt", ("A,#genre#\na,http://h/1\nTab\tGroup,#genre#\nt,http://h/2\n" + longGroup +
                                             ",#genre#\nl,http://h/3\nB,#genre#\nb,http://h/4\n")
                                                .toUtf8());
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        const QString out = temp.dir() + "/out";
        QVERIFY(QDir().mkpath(out));
        const Outcome outcome = Run({"--store", store, "export", "大部分播放器自定义", "--dir", out});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains("no file written: 2 of 4 pages have a name no file can take"),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains("page FTV\\Tab␉Group.txt, file " + out + "/FTV/Tab␉Group.txt: Invalid filename"),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains("page FTV\\" + longGroup + ".txt, file " + out + "/FTV/" + longGroup +
                                      ".txt: Invalid filename"),
                 qPrintable(outcome.err));
        QVERIFY(!QFileInfo::exists(out + "/FTV"));
    }

    // A file that is not text in an encoding the import reads is refused as "not a playlist", naming the file,
    // before a store is made: an executable, an image, a database (also the open store through a link), binary
    // bytes without NUL, binary behind a UTF-16 mark, bytes that are neither UTF-8 nor code page 936.
    void importRefusesWhatIsNotAPlaylist_data() {
        QTest::addColumn<QString>("file");  // @name: made in the test
        QTest::addColumn<QString>("said");
        QTest::newRow("an executable") << KESTROVA_CLI_PATH << "it holds NUL bytes";
        QTest::newRow("an image") << "@png"
                                  << "it holds NUL bytes";
        QTest::newRow("an SQLite database") << "@db"
                                            << "it is an SQLite database";
        QTest::newRow("the open store through a link") << "@store-link"
                                                       << "it is an SQLite database";
        const QString notText = "it is not text in UTF-8, code page 936 or UTF-16";
        QTest::newRow("binary without NUL bytes") << "@noise" << notText;
        QTest::newRow("binary behind a UTF-16 mark") << "@utf16-noise" << notText;
        QTest::newRow("bytes of no encoding the import reads") << "@no-encoding" << notText;
    }
    void importRefusesWhatIsNotAPlaylist() {
        QFETCH(QString, file);
        QFETCH(QString, said);
        test::TempStore temp;
        QString store = temp.storePath();
        QByteArray noise(64 * 1024, '\0');
        quint32 seed = 7;
        for (char& c : noise) {
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
            if (c == '\0')
                c = 'x';
        }
        if (file == "@png") {
            file = temp.dir() + "/logo.png";
            WriteFile(file, QByteArray::fromHex(
                                "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                                "1f15c4890000000a49444154789c63000100000500010d0a2db40000000049454e44ae426082"));
        } else if (file == "@db" || file == "@store-link") {
            const QString made = file == "@db" ? temp.storePath("other") : store;
            MakeTenRowStore(temp.dir(), made);
            file = made;
            if (made == store) {
                file = temp.dir() + "/list.m3u";
                QVERIFY(QFile::link(store, file));
            }
        } else if (file == "@noise") {
            file = temp.dir() + "/noise.txt";
            WriteFile(file, noise);
        } else if (file == "@utf16-noise") {
            file = temp.dir() + "/noise16.txt";
            WriteFile(file, "\xFF\xFE" + noise);
        } else if (file == "@no-encoding") {
            file = temp.dir() + "/latin.txt";
            QByteArray text;
            for (int i = 0; i < 40; ++i)
                text += "T\xE9l\xE9 \x81" + QByteArray::number(i) + ",http://h/" + QByteArray::number(i) + "\n";
            WriteFile(file, text);
        }
        const QByteArray before = ReadFile(store);
        const Outcome outcome = Run({"--store", store, "import", file});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains("file \"" + file + "\". It is not a playlist: " + said), qPrintable(outcome.err));
        QCOMPARE(ReadFile(store), before);
    }

    // apply-results reads no more than it can take, as import: a pipe or a device is not read at all (a FIFO
    // blocked it, /dev/zero gave "0 results"), nor a file past the size limit or a line past the line limit.
    void applyResultsReadsOnlyWhatItCanTake_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("said");
        QTest::newRow("a FIFO") << "@fifo"
                                << "it is not a regular file";
        QTest::newRow("zeros device") << "/dev/zero"
                                      << "it is not a regular file";
        QTest::newRow("a file past the limit") << "@huge"
                                               << "it holds 268435457 bytes, at most 268435456 are read";
        QTest::newRow("a line past the limit") << "@long"
                                               << "line 2 holds more than 12648448 bytes";
    }
    void applyResultsReadsOnlyWhatItCanTake() {
        QFETCH(QString, file);
        QFETCH(QString, said);
        test::TempStore temp;
        const QString store = temp.storePath();
        MakeTenRowStore(temp.dir(), store);
        const QByteArray good = "{\"url\":\"http://h/1\",\"result\":\"OK\",\"checked_at\":\"2026-12-14T03:04:05Z\"}\n";
        if (file == "@fifo") {
            file = temp.dir() + "/pipe.jsonl";
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (file == "@huge") {
            file = temp.dir() + "/huge.jsonl";
            WriteFile(file, good);
            QVERIFY(QFile::resize(file, 256 * 1024 * 1024 + 1));
        } else if (file == "@long") {
            file = temp.dir() + "/long.jsonl";
            WriteFile(file, good + "{\"url\":\"http://h/" + QByteArray(13 * 1024 * 1024, 'a') + "\"}\n");
        }
        const QString before = StoreState(store);
        QProcess process;
        Start(process, {"--store", store, "apply-results", file});
        const Outcome outcome = Finish(process, 60000);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(file + ": " + said), qPrintable(outcome.err));
        QCOMPARE(StoreState(store), before);
    }

    // --prune removes rows only on a clean read of the list: a skipped line (control character, DEL, full-width
    // comma, bare URL), an "#EXT" line that turns a TXT list into M3U, or an empty "##" piece that ends a URL list
    // keeps every row of the list's groups, names the file, the line and the reason, and exits 1; the import
    // itself still happens. A clean list prunes as before.
    void pruneActsOnlyOnACleanRead_data() {
        QTest::addColumn<QByteArray>("changed");  // replaces line `line` of the stored list ("+": inserted before)
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("reason");  // empty: a clean read, the prune runs
        QTest::newRow("clean: one channel gone") << QByteArray("") << 3 << "";
        QTest::newRow("control character")
            << QByteArray("CNN\x01,http://h/cnn") << 2 << "skipped (a control character)";
        QTest::newRow("DEL") << QByteArray("CNN\x7F,http://h/cnn") << 2 << "skipped (a control character)";
        QTest::newRow("full-width comma")
            << QByteArray("CNN\xEF\xBC\x8Chttp://h/cnn") << 2 << "skipped (a full-width comma before the URL)";
        QTest::newRow("bare URL") << QByteArray("http://h/cnn") << 2 << "skipped (a URL without a channel name)";
        QTest::newRow("#EXTINF inside a TXT list")
            << QByteArray("+#EXTINF note: CNN moved") << 2 << "an #EXT line in a list that began as TXT";
        QTest::newRow("empty ## piece") << QByteArray("Multi,http://h/u1##http://h/u2") << 7
                                        << "an empty piece ends the URL list";
    }
    void pruneActsOnlyOnACleanRead() {
        QFETCH(QByteArray, changed);
        QFETCH(int, line);
        QFETCH(QString, reason);
        test::TempStore temp;
        const QString store = temp.storePath();
        QList<QByteArray> lines{"News,#genre#",
                                "CNN,http://h/cnn",
                                "BBC,http://h/bbc",
                                "Sports,#genre#",
                                "ESPN,http://h/espn",
                                "Sky,http://h/sky",
                                "Multi,http://h/u1#http://h/u2"};
        WriteFile(temp.dir() + "/v1.txt", lines.join('\n') + '\n');
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/v1.txt"}).exitCode, 0);
        if (changed.startsWith('+'))
            lines.insert(line - 1, changed.mid(1));
        else if (changed.isEmpty())
            lines.removeAt(line - 1);
        else
            lines[line - 1] = changed;
        lines.append("New,http://h/new");
        const QString v3 = temp.dir() + "/v3.txt";
        WriteFile(v3, lines.join('\n') + '\n');
        const QString rows = "select fUrl from RecData where fUrl not like '%new%' order by fID";
        const QStringList before = QueryRows(store, rows);

        const Outcome outcome = Run({"--store", store, "import", "--prune", v3});
        if (reason.isEmpty()) {
            QCOMPARE(outcome.exitCode, 0);
            QVERIFY2(outcome.out.contains("removed: http://h/bbc: News / BBC"), qPrintable(outcome.out));
            QVERIFY2(!outcome.err.contains("--prune"), qPrintable(outcome.err));
            QCOMPARE(QueryRows(store, rows).size(), before.size() - 1);
            return;
        }
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(!outcome.out.contains("removed:"), qPrintable(outcome.out));
        QVERIFY2(outcome.err.contains(v3 + ": --prune removes nothing from the groups of this list: line " +
                                      QString::number(line) + ": " + reason),
                 qPrintable(outcome.err));
        const QStringList after = QueryRows(store, rows);  // an M3U reading adds rows of its own
        for (const QString& url : before)
            QVERIFY2(after.contains(url), qPrintable(url));
        QVERIFY2(outcome.out.contains(v3 + ": "), qPrintable(outcome.out));  // the merge ran and was counted
        if (!changed.startsWith('+'))
            QCOMPARE(QueryRows(store, "select fGroup, fChannel from RecData where fUrl = 'http://h/new'"),
                     QStringList{"Sports|New"});
    }

    // Of several lists, one read with a doubt keeps the rows of every group it names, also where a clean list names
    // the same group; the groups only clean lists name are pruned. The exit status says a prune was held back.
    void pruneKeepsTheGroupsOfAListWithADoubt() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/all.txt", "News,#genre#\nA,http://h/a\nB,http://h/b\nFilm,#genre#\nF1,http://h/f1\n"
                                           "F2,http://h/f2\nKids,#genre#\nK1,http://h/k1\nK2,http://h/k2\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/all.txt"}).exitCode, 0);
        WriteFile(temp.dir() + "/clean.txt", "Film,#genre#\nF1,http://h/f1\nKids,#genre#\nK1,http://h/k1\n");
        WriteFile(temp.dir() + "/doubt.txt", "News,#genre#\nA\x02,http://h/a\nKids,#genre#\nK9,http://h/k9\n");
        const Outcome outcome =
            Run({"--store", store, "import", "--prune", temp.dir() + "/clean.txt", temp.dir() + "/doubt.txt"});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.out.contains("removed: http://h/f2: Film / F2"), qPrintable(outcome.out));
        QVERIFY2(outcome.out.contains("0 rows updated, 1 rows removed"), qPrintable(outcome.out));
        QVERIFY2(outcome.err.contains(temp.dir() + "/doubt.txt: --prune removes nothing from the groups of this "
                                                   "list: line 2: skipped (a control character)"),
                 qPrintable(outcome.err));
        QCOMPARE(QueryRows(store, "select fUrl from RecData order by fID"),
                 (QStringList{"http://h/a", "http://h/b", "http://h/f1", "http://h/k1", "http://h/k2", "http://h/k9"}));
    }

    // A UTF-8 list with one stray byte is read as UTF-8 (the damaged line reported with the byte shown as an
    // escape), never as code page 936: --update renames nothing from it and --prune removes nothing (exit 1).
    // The same list saved in code page 936 is read as such, cleanly: its one changed name is updated.
    void updateRenamesNothingFromADamagedDecoding() {
        test::TempStore temp;
        const QString store = temp.storePath();
        QString list = QStringLiteral("体育,#genre#\n");
        for (int i = 1; i <= 20; ++i)
            list += QStringLiteral("体育频道%1,http://h/%1\n").arg(i);
        WriteFile(temp.dir() + "/v1.txt", list.toUtf8());
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/v1.txt"}).exitCode, 0);
        const QString names = "select fGroup || '/' || fChannel from RecData order by fID";
        const QStringList stored = QueryRows(store, names);
        QCOMPARE(stored.size(), 20);

        QByteArray damaged = list.toUtf8();
        damaged.insert(damaged.indexOf("http://h/5\n") - 1, '\xB0');
        const QString bad = temp.dir() + "/damaged.txt";
        WriteFile(bad, damaged);
        const Outcome outcome = Run({"--store", store, "import", "--update", "--prune", bad});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(bad + ": 1 line with bytes that are not UTF-8, replaced:"),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("line 6: 体育频道5\\xb0,http://h/5")), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(bad + ": --update renames nothing from this list: line 6: bytes that are not "
                                            "UTF-8, replaced"),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(bad + ": --prune removes nothing from the groups of this list: line 6"),
                 qPrintable(outcome.err));
        QVERIFY2(!outcome.out.contains("updated:"), qPrintable(outcome.out));
        QCOMPARE(QueryRows(store, names), stored);

        list.replace(QStringLiteral("体育频道7,"), QStringLiteral("体育频道七,"));
        const QString gbk = temp.dir() + "/gbk.txt";
        QProcess iconv;
        iconv.start("iconv", {"-f", "UTF-8", "-t", "GBK", "-o", gbk});
        QVERIFY(iconv.waitForStarted());
        iconv.write(list.toUtf8());
        iconv.closeWriteChannel();
        QVERIFY(iconv.waitForFinished() && iconv.exitCode() == 0);
        const Outcome fromGbk = Run({"--store", store, "import", "--update", "--prune", gbk});
        QCOMPARE(fromGbk.exitCode, 0);
        QVERIFY2(fromGbk.out.contains(QStringLiteral("updated: http://h/7: 体育 / 体育频道7 -> 体育 / 体育频道七")),
                 qPrintable(fromGbk.out));
        QVERIFY2(fromGbk.out.contains("1 rows updated, 0 rows removed"), qPrintable(fromGbk.out));
    }

    // Every message of the import is English, and text from a file reaches the terminal escaped: a control
    // character as \xNN, a byte that is no UTF-8 as \xNN, also in the file's own name. A merge that the store
    // stops says so in English.
    void importSpeaksEnglishAndEscapesFileText() {
        test::TempStore temp;
        const QString store = temp.storePath();
        QByteArray list = "G,#genre#\n";
        for (int i = 1; i <= 10; ++i)
            list += "频道" + QByteArray::number(i) + ",http://h/" + QByteArray::number(i) + "\n";
        list += "Bell\x07\x1B[2J,http://h/bell\nBad \xFF\xFE name,http://h/bad\nWide\xEF\xBC\x8Chttp://h/w\n";
        const QString file = temp.dir() + "/li\x01st.txt";
        WriteFile(file, list);
        QProcess process;
        Start(process, {"--store", store, "import", file});
        QVERIFY(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        QCOMPARE(process.exitCode(), 0);
        const QString said = QString::fromUtf8(out + err);
        QCOMPARE(said.toUtf8(), out + err);  // valid UTF-8 throughout
        for (const char c : out + err)
            QVERIFY2(c == '\n' || uchar(c) >= 0x20, qPrintable(said));
        QVERIFY2(
            said.contains("li\\x01st.txt: 11 sources, 11 added, 0 ignored (already in the store), 2 lines skipped"),
            qPrintable(said));
        QVERIFY2(said.contains("line 12 (a control character): Bell\\x07\\x1b[2J,http://h/bell"), qPrintable(said));
        QVERIFY2(said.contains("line 14 (a full-width comma before the URL): Wide，http://h/w"), qPrintable(said));
        QVERIFY2(said.contains("line 13: Bad \\xff\\xfe name,http://h/bad"), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("跳过")) && !said.contains(QStringLiteral("行")), qPrintable(said));

        // The store's write lock held by another process past the busy time-out stops the merge.
        test::SqliteShell other(store);
        other.run("begin immediate; insert into RecData (fUrl) values ('http://h/held');");
        WriteFile(temp.dir() + "/more.txt", "G,#genre#\nM,http://h/more\n");
        const Outcome stopped = Run({"--store", store, "import", temp.dir() + "/more.txt"});
        other.run("rollback;");
        QCOMPARE(stopped.exitCode, 1);
        QVERIFY2(stopped.err.contains("import of " + temp.dir() + "/more.txt stopped: 0 sources stored, the rest not"),
                 qPrintable(stopped.err));
        QVERIFY2(!stopped.err.contains(QStringLiteral("导入已停止")), qPrintable(stopped.err));
    }

    // Another process prunes and renames rows while a check goes (import --update --prune beside it): a row
    // deleted is passed over and counted, whether its probe was under way or its turn had not come; a renamed
    // row keeps its new names and gets its verdict. Nothing stops the run, and the results file holds the rows
    // the summary counts.
    void rowsChangedBesideARunAreDecidedOrCounted() {
        test::TempStore temp;
        const QString store = temp.storePath();
        // Silent sources: each waits out the time-out, so the run is under way when the other import comes.
        QStringList urls;
        QByteArray before = "#EXTM3U\n";
        for (int i = 1; i <= 6; ++i) {
            urls.append(m_silent.url(QStringLiteral("/p%1.ts").arg(i)));
            before += "#EXTINF:-1 group-title=\"G\",C" + QByteArray::number(i) + "\n" + urls.last().toUtf8() + "\n";
        }
        WriteFile(temp.dir() + "/before.m3u", before);
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/before.m3u"}).exitCode, 0);

        QProcess check;
        Start(check,
              {"--store", store, "check", "--threads", "2", "--timeout", "5", "--results", temp.dir() + "/r.jsonl"});
        QTRY_COMPARE_WITH_TIMEOUT(QueryRows(store, "select count(*) from RecData where fThread > 0"), QStringList{"2"},
                                  45000);
        QTRY_COMPARE_WITH_TIMEOUT(m_silent.connections() >= 2, true, 45000);
        // Rows 1 and 2 are being checked. Row 1 moves to another group and row 3 is renamed, row 4 gets
        // attributes; row 2 (under way) and row 5 (not reached) are gone from the list.
        const QByteArray after = "#EXTM3U\n#EXTINF:-1 group-title=\"H\",C1\n" + urls[0].toUtf8() +
                                 "\n#EXTINF:-1 group-title=\"G\",Renamed3\n" + urls[2].toUtf8() +
                                 "\n#EXTINF:-1 tvg-id=\"four\" group-title=\"G\",C4\n" + urls[3].toUtf8() +
                                 "\n#EXTINF:-1 group-title=\"G\",C6\n" + urls[5].toUtf8() + "\n";
        WriteFile(temp.dir() + "/after.m3u", after);
        const Outcome pruned = Run({"--store", store, "import", "--update", "--prune", temp.dir() + "/after.m3u"});
        QVERIFY2(pruned.exitCode == 0, qPrintable(pruned.err));
        QVERIFY2(pruned.out.contains("removed: " + urls[1]) && pruned.out.contains("removed: " + urls[4]),
                 qPrintable(pruned.out));

        const Outcome outcome = Finish(check);
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains("checked 4 of 6 rows: OK 0, NG 0, TO 4, 2 removed during the run"),
                 qPrintable(outcome.err));
        QCOMPARE(QueryRows(store, "select fID, fGroup, fChannel, fResult from RecData order by fID"),
                 (QStringList{"1|H|C1|TO", "3|G|Renamed3|TO", "4|G|C4|TO", "6|G|C6|TO"}));
        QStringList inResults;
        for (const QByteArray& line : ReadFile(temp.dir() + "/r.jsonl").split('\n')) {
            if (!line.isEmpty())
                inResults.append(QString::number(QJsonDocument::fromJson(line).object().value("fID").toInt()));
        }
        inResults.sort();
        QCOMPARE(inResults, (QStringList{"1", "3", "4", "6"}));
    }

    // Another process (the sqlite3 shell) holds the store's write lock for longer than any statement waits:
    // the run waits for it, says so once, and goes on when the lock is let go; every row is decided, and the
    // summary and the results file count the same rows.
    void runWaitsForAnotherProcesssWriteLock_data() {
        QTest::addColumn<bool>("beforeTheRun");
        QTest::newRow("held as the run starts") << true;
        QTest::newRow("held while probes are under way") << false;
    }
    void runWaitsForAnotherProcesssWriteLock() {
        QFETCH(bool, beforeTheRun);
        test::TempStore temp;
        const QString store = temp.storePath();
        const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::RefusedPort());
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nS1," + m_silent.url("/l1.ts").toUtf8() + "\nS2," +
                                                m_silent.url("/l2.ts").toUtf8() + "\nR1," + refused.toUtf8() +
                                                "r1.ts\nR2," + refused.toUtf8() + "r2.ts\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);

        test::SqliteShell other(store);
        QProcess check;
        QByteArray said;
        const auto readErr = [&] { said += check.readAllStandardError(); };
        QObject::connect(&check, &QProcess::readyReadStandardError, readErr);
        // The run's own clock while it waits for the lock: its progress lines, one every 5 s ("checking: …"),
        // since it said that it waits.
        const auto linesSinceWaitSaid = [&] { return said.mid(said.indexOf("write lock")).count("\nchecking: "); };
        if (beforeTheRun) {
            other.run("begin immediate;");
            Start(check, {"--store", store, "check", "--threads", "2", "--timeout", "5", "--results",
                          temp.dir() + "/r.jsonl"});
            QTRY_VERIFY_WITH_TIMEOUT(said.contains("write lock"), 45000);
            // Longer than any statement of the run would wait for the lock by itself (5 s): 10 s at least.
            QTRY_VERIFY_WITH_TIMEOUT(linesSinceWaitSaid() >= 3, 60000);
            QCOMPARE(QueryRows(store, "select count(*) from RecData where fThread > 0"), QStringList{"0"});
        } else {
            Start(check, {"--store", store, "check", "--threads", "2", "--timeout", "5", "--results",
                          temp.dir() + "/r.jsonl"});
            QTRY_COMPARE_WITH_TIMEOUT(QueryRows(store, "select count(*) from RecData where fThread > 0"),
                                      QStringList{"2"}, 45000);
            QTRY_COMPARE_WITH_TIMEOUT(m_silent.connections() >= 2, true, 45000);
            other.run("begin immediate;");
            // The two probes time out after 5 s and their rows wait to be stored; held well beyond that.
            QTRY_VERIFY_WITH_TIMEOUT(said.contains("write lock"), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(linesSinceWaitSaid() >= 3, 60000);
            QCOMPARE(QueryRows(store, "select count(*) from RecData where fResult is not null"), QStringList{"0"});
        }
        QVERIFY2(check.state() == QProcess::Running, said.constData());
        other.run("commit;");
        const Outcome outcome = Finish(check);
        said += outcome.err.toLocal8Bit();
        QVERIFY2(outcome.exitCode == 0, said.constData());
        QVERIFY2(said.contains("checked 4 of 4 rows: OK 0, NG 2, TO 2"), said.constData());
        QCOMPARE(said.count("the run waits for it"), 1);
        QCOMPARE(QueryRows(store, "select fResult from RecData order by fID"), (QStringList{"TO", "TO", "NG", "NG"}));
        QCOMPARE(ReadFile(temp.dir() + "/r.jsonl").count('\n'), 4);
    }

    // Without its engine library (a file in the loader's path that is no library hides the system's libmpv) a
    // check says so once, naming the library, and ends with status 1 before anything is written or changed.
    void checkWithoutTheEngineLibraryWritesNothing_data() {
        QTest::addColumn<bool>("withStore");
        QTest::newRow("a store") << true;
        QTest::newRow("a playlist without a store") << false;
    }
    void checkWithoutTheEngineLibraryWritesNothing() {
        QFETCH(bool, withStore);
        test::TempStore temp;
        const QString store = temp.storePath();
        const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::RefusedPort());
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nA," + refused.toUtf8() + "a\nB," + refused.toUtf8() + "b\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ExecuteOn(store, "update RecData set fResult = 'OK', fVWidth = 7");
        const QString rowsBefore = StoreState(store);
        const QString loaderPath = temp.dir() + "/lib";
        QVERIFY(QDir().mkpath(loaderPath));
        WriteFile(loaderPath + "/libmpv.so.2", "not a library\n");

        QProcess check;
        QProcessEnvironment env = test::HeadlessEnvironment();
        env.insert("LD_LIBRARY_PATH", loaderPath);
        check.setProcessEnvironment(env);
        QStringList arguments = withStore ? QStringList{"--store", store, "check"} : QStringList{"check"};
        arguments << "--results" << temp.dir() + "/r.jsonl"
                  << "--online" << temp.dir() + "/on.m3u8"
                  << "--failed" << temp.dir() + "/failed.m3u8";
        if (!withStore)
            arguments << temp.dir() + "/list.txt";
        check.start(KESTROVA_CLI_PATH, arguments);
        QVERIFY(check.waitForStarted());
        const Outcome outcome = Finish(check);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err.count("libmpv.so.2 cannot be loaded"), 1);
        QVERIFY2(!outcome.err.contains("rows:"), qPrintable(outcome.err));  // no summary of a run
        for (const char* file : {"/r.jsonl", "/on.m3u8", "/failed.m3u8"})
            QVERIFY2(!QFileInfo::exists(temp.dir() + file), file);
        QCOMPARE(StoreState(store), rowsBefore);
        QCOMPARE(QueryRows(store, "select count(*) from RecData where fThread is not null or fVWidth <> 7"),
                 QStringList{"0"});
    }

    // A stop signal in the first moments of a check, before its run begins (here: while it reads a playlist from
    // standard input that has not ended), ends the command as a stop: a summary of nothing checked, the playlists
    // written, and the signal's status, rather than a death with nothing said or written.
    void stopBeforeTheRunBeginsEndsAsAStop_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void stopBeforeTheRunBeginsEndsAsAStop() {
        QFETCH(int, signal);
        test::TempStore temp;
        const int connectionsBefore = m_silent.connections();
        QProcess check;
        Start(check, {"check", "--online", temp.dir() + "/on.m3u8", "--failed", temp.dir() + "/failed.m3u8", "-"});
        check.write("G,#genre#\nA," + m_silent.url("/early.ts").toUtf8() + "\n");
        // Once the program has its handlers (the kernel shows which signals a process catches), and in any case
        // after a while, the signal comes; standard input is still open, so the run has not begun.
        QElapsedTimer waited;
        waited.start();
        while (!CatchesSignal(check.processId(), signal) && waited.elapsed() < 20000)
            QTest::qWait(20);
        QTest::qWait(300);
        QVERIFY(SendSignal(check, signal));
        const Outcome outcome = Finish(check, 60000);
        QCOMPARE(outcome.exitCode, 128 + signal);
        QVERIFY2(outcome.err.contains("interrupted after checking 0 of"), qPrintable(outcome.err));
        QVERIFY2(QFileInfo::exists(temp.dir() + "/on.m3u8") && QFileInfo::exists(temp.dir() + "/failed.m3u8"),
                 qPrintable(outcome.err));
        QCOMPARE(m_silent.connections(), connectionsBefore);  // no probe started
    }

    // The command line says what it refuses, through the process: an option given twice, and two lists of a check
    // named to one file.
    void repeatedOptionsAndOneFileForTwoListsAreUsageErrors_data() {
        QTest::addColumn<QStringList>("arguments");  // %D the folder
        QTest::addColumn<QString>("named");
        QTest::newRow("--store twice") << QStringList{"--store", "%D/a.MDB", "--store", "%D/b.MDB", "list"}
                                       << "--store";
        QTest::newRow("--threads twice") << QStringList{"check", "--threads", "2", "--threads", "3"} << "--threads";
        QTest::newRow("--online and --failed, one file by two spellings")
            << QStringList{"check", "--online", "%D/out.m3u8", "--failed", "%D/sub/../out.m3u8"} << "--failed";
    }
    void repeatedOptionsAndOneFileForTwoListsAreUsageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        test::TempStore temp;
        QVERIFY(QDir().mkpath(temp.dir() + "/sub"));
        for (QString& argument : arguments)
            argument.replace("%D", temp.dir());
        const Outcome outcome = Run(arguments);
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.contains(named) && outcome.err.contains("Usage:"), qPrintable(outcome.err));
        QVERIFY(!QFileInfo::exists(temp.dir() + "/out.m3u8"));
    }

    // Stopped while another process holds the store's write lock, which it keeps after the program has gone: the
    // summary says which verdicts and which rows' earlier figures could not be written, and the program does not
    // wait for the lock.
    void stopWhileTheLockIsHeldSaysWhatIsNotWritten() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt", "S," + m_silent.url("/w1.ts").toUtf8() + "\nS," +
                                                m_silent.url("/w2.ts").toUtf8() + "\nS," +
                                                m_silent.url("/w3.ts").toUtf8() + "\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ExecuteOn(store, "update RecData set fResult = 'OK', fVWidth = 1, fVHeight = 2, fConnect = 3, "
                               "fSpeed = 4");

        QProcess process;
        Start(process, {"--store", store, "check", "--threads", "1", "--timeout", "60"});
        QTRY_COMPARE_WITH_TIMEOUT(QueryRows(store, "select count(*) from RecData where fThread > 0"), QStringList{"1"},
                                  45000);
        QTRY_COMPARE_WITH_TIMEOUT(m_silent.connections() >= 1, true, 45000);
        test::SqliteShell other(store);
        other.run("begin immediate;");
        QVERIFY(SendSignal(process, SIGINT));
        const Outcome outcome = Finish(process, 30000);
        QCOMPARE(outcome.exitCode, 130);
        QVERIFY2(outcome.err.contains("interrupted after checking 0 of 3 rows: OK 0, NG 0, TO 0, 1 verdicts not stored "
                                      "(another process held the write lock), earlier figures of 3 rows not put back"),
                 qPrintable(outcome.err));
        other.run("rollback;");
    }

private:
    QTemporaryDir m_media;
    LoopbackServer m_server;
    LoopbackServer m_silent{true};
};

QTEST_GUILESS_MAIN(TestCliProcess)
#include "tst_cliprocess.moc"
