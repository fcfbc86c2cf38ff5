// kestrova-cli as a user of command-line tools expects it: short switches, unknown options called that, several
// results in one filter, quiet and verbose runs, the saved schemes listed, a progress line that starts at 0/N and
// keeps its clock moving on a terminal, and a dropped ssh session (SIGHUP) stopping a run as Ctrl+C does. Run as
// a process without a display, on real stores in temporary folders, against sources served on 127.0.0.1.

#include "CliRun.h"
#include "LoopbackServer.h"
#include "TestStream.h"
#include "cli/CliOptions.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrova;
using test::LoopbackServer;
using test::QueryRows;

namespace {

using Outcome = test::CliOutcome;
using test::HeadlessEnvironment;
using test::WriteFile;

Outcome Run(const QStringList& arguments) {
    return test::RunCli(arguments);
}

// kestrova-cli on a pseudo-terminal of its own, as a user at a shell runs it: its stderr is a terminal. The
// child dies with the test (PR_SET_PDEATHSIG) and is killed and reaped when this object goes.
class TerminalRun {
public:
    explicit TerminalRun(const QStringList& arguments) {
        QList<QByteArray> args{QByteArray(KESTROVA_CLI_PATH)};
        for (const QString& argument : arguments)
            args.append(argument.toLocal8Bit());
        const pid_t parent = ::getpid();
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            std::vector<char*> argv;
            for (QByteArray& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (m_master >= 0)
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~TerminalRun() {
        if (m_pid > 0 && m_status < 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    bool started() const { return m_pid > 0 && m_master >= 0; }
    pid_t pid() const { return m_pid; }

    // Everything written so far; keeps the event loop turning while it waits.
    const QByteArray& read() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_output.append(buffer, int(n));
        }
        return m_output;
    }
    // Waits up to `ms` for `done` to hold on the output so far.
    template <class Predicate> bool waitFor(Predicate done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done(read())) {
            if (waited.elapsed() > ms)
                return false;
            QTest::qWait(50);
        }
        return true;
    }
    // The exit status, or -1 when the process did not end within `ms` (or ended by a signal).
    int finish(int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                read();
                return m_status;
            }
            read();
            QTest::qWait(50);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    int m_status = -1;
    QByteArray m_output;
};

}  // namespace

class TestCliConventions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const LoopbackServer::Route stream = test::TestStreamRoute(m_media.path());
        QVERIFY(!stream.body.isEmpty());
        m_server.addRoute("/a.ts", stream);
    }

    void usage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("-h") << QStringList{"-h"} << 0 << QStringList{"Usage:", "-q, --quiet", "-v, --verbose"} << "";
        QTest::newRow("help lists every exit status")
            << QStringList{"--help"} << 0 << QStringList{"0    done", "129", "130", "143", "FILTER", "rows"} << "";
        QTest::newRow("short option unknown")
            << QStringList{"check", "-t", "4"} << 2 << QStringList{} << "unknown option -t";
        QTest::newRow("long option unknown")
            << QStringList{"check", "--thread", "4"} << 2 << QStringList{} << "unknown option --thread";
        QTest::newRow("64 slots") << QStringList{"--store", "/nonexistent/s.MDB", "check", "--threads", "64"} << 1
                                  << QStringList{} << "no such store";
        QTest::newRow("65 slots") << QStringList{"check", "--threads", "65"} << 2 << QStringList{} << "1 to 64";
        QTest::newRow("bad result among several")
            << QStringList{"check", "--result", "NG,XX"} << 2 << QStringList{} << "not 'XX'";
        QTest::newRow("scheme named twice")
            << QStringList{"export", "a", "--scheme", "b"} << 2 << QStringList{} << "export takes one scheme name";
    }
    void usage() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, stdoutHas);
        QFETCH(QString, stderrHas);
        const Outcome outcome = Run(arguments);
        QCOMPARE(outcome.exitCode, exitCode);
        for (const QString& text : stdoutHas)
            QVERIFY2(outcome.out.contains(text), qPrintable(text + " not in:\n" + outcome.out));
        QVERIFY2(outcome.err.contains(stderrHas), qPrintable(outcome.err));
        QVERIFY2(!outcome.out.contains("main window"), "the help speaks of rows and filters");
    }

    // "--result NG,TO" selects the rows of either result and no other; "all" among several is every row.
    void severalResultsSelectEither_data() {
        QTest::addColumn<QString>("results");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("NG,TO") << "NG,TO" << QStringList{"http://h/ng", "http://h/to"};
        QTest::newRow("unknown and OK") << ",ok" << QStringList{"http://h/new", "http://h/ok"};
        QTest::newRow("one") << "TO" << QStringList{"http://h/to"};
        QTest::newRow("all among several")
            << "NG,all" << QStringList{"http://h/new", "http://h/ok", "http://h/ng", "http://h/to"};
    }
    void severalResultsSelectEither() {
        QFETCH(QString, results);
        QFETCH(QStringList, urls);
        test::TempStore temp;
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nA,http://h/new\nB,http://h/ok\nC,http://h/ng\nD,http://h/to\n");
        QCOMPARE(Run({"--store", temp.storePath(), "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ExecuteOn(temp.storePath(), "update RecData set fResult = upper(substr(fUrl, 10)) where fID > 1");
        const cli::CliOptions options = cli::ParseCommandLine({"check", "--group", "G", "--result", results});
        const QString statement = cli::ViewStatement(options).replace("Select *", "Select fUrl");
        QCOMPARE(QueryRows(temp.storePath(), statement), urls);
    }

    // Quiet: nothing but errors. Export without a scheme's name lists the saved ones.
    void quietAndSchemeList() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nA,http://h/1\nhttp://h/2\n");
        const Outcome quiet = Run({"-q", "--store", store, "import", temp.dir() + "/list.txt"});
        QCOMPARE(quiet.exitCode, 0);
        QCOMPARE(quiet.out, QString());
        QCOMPARE(QueryRows(store, "select count(*) from RecData"), QStringList{"1"});
        for (const QStringList& arguments :
             {QStringList{"--store", store, "export"}, QStringList{"--store", store, "export", "--scheme"}}) {
            const Outcome listed = Run(arguments);
            QCOMPARE(listed.exitCode, 0);
            QCOMPARE(listed.out.split('\n', Qt::SkipEmptyParts), QueryRows(store, "select fName from savecfg"));
        }
        const Outcome missing = Run({"--store", store, "export", "--scheme", "no such scheme"});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains("no such scheme"), qPrintable(missing.err));
    }

    // Verbose adds the engine's own log (here the refused connection); without it, none of it shows.
    void verboseShowsTheEnginesLog() {
        test::TempStore temp;
        const QString store = temp.storePath();
        const QByteArray refused = "http://127.0.0.1:" + QByteArray::number(LoopbackServer::RefusedPort()) + "/a.ts";
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nA," + refused + "\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        const Outcome plain = Run({"--store", store, "check", "--timeout", "60"});
        QCOMPARE(plain.exitCode, 0);
        QVERIFY2(!plain.err.contains("[engine]"), qPrintable(plain.err));
        const Outcome verbose = Run({"-v", "--store", store, "check", "--timeout", "60"});
        QCOMPARE(verbose.exitCode, 0);
        QVERIFY2(verbose.err.contains("[engine]"), qPrintable(verbose.err));
        QVERIFY2(verbose.err.contains("checked 1 of 1 rows: OK 0, NG 1"), qPrintable(verbose.err));
    }

    // On a terminal the line starts at 0/N with an empty bar, and its clock moves while no source has answered;
    // SIGHUP then stops the run as Ctrl+C does, with a summary and status 129.
    void terminalProgressAndHangup() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt",
                  "S,#genre#\nA," + m_silent.url("/1.ts").toUtf8() + "\nB," + m_silent.url("/2.ts").toUtf8() + "\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);

        TerminalRun run({"--store", store, "check", "--threads", "2", "--timeout", "60"});
        QVERIFY(run.started());
        QVERIFY2(run.waitFor([](const QByteArray& out) { return out.contains("] 0/2"); }, 60000),
                 run.read().constData());
        QVERIFY2(!run.read().contains("0/0"), run.read().constData());
        QVERIFY2(run.read().contains("[........................] 0/2"), run.read().constData());
        // Two different readings of the clock before any row is decided (the time-out is a minute away).
        QVERIFY2(run.waitFor([](const QByteArray& out) { return out.contains("0/2  OK 0  NG 0  TO 0  0:02"); }, 60000),
                 run.read().constData());
        QTRY_VERIFY_WITH_TIMEOUT(m_silent.connections() >= 2, 60000);
        ::kill(run.pid(), SIGHUP);
        QCOMPARE(run.finish(60000), 129);
        QVERIFY2(run.read().contains("interrupted after checking 0 of 2 rows"), run.read().constData());
        QCOMPARE(QueryRows(store, "select count(*) from RecData where fResult is not null"), QStringList{"0"});
    }

    // The rows as a report (JSON, CSV, TSV) and as playlists without a saved scheme: M3U8 to stdout with its
    // attributes and option lines, TXT to a file, a file per group with --split.
    void reportsAndPlaylistsWithoutAScheme() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.m3u",
                  "#EXTM3U\n#EXTINF:-1 tvg-id=\"a.b\" group-title=\"News\",One\n#EXTVLCOPT:http-user-agent=X\n"
                  "http://h/1\n#EXTINF:-1 group-title=\"Film\",Two, \"q\" \\ x\nhttp://h/2\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.m3u"}).exitCode, 0);
        test::ExecuteOn(store, "update RecData set fResult = 'OK', fVWidth = 1920, fVHeight = 1080, fConnect = 120, "
                               "fSpeed = 300 where fID = 1");
        test::ExecuteOn(store, "update RecData set fResult = 'NG' where fID = 2");
        test::ExecuteOn(store, "insert into RecCheck values (2, 'http 404', '2026-12-14T10:00:00.000Z')");

        const Outcome json = Run({"--store", store, "list", "--format", "json"});
        QCOMPARE(json.exitCode, 0);
        QJsonParseError error;
        const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json.out));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].toObject().value("speed_kBps").toInt(), 300);
        QCOMPARE(rows[0].toObject().value("width").toInt(), 1920);
        QCOMPARE(rows[1].toObject().value("channel").toString(), QString("Two, \"q\" \\ x"));
        QVERIFY(rows[1].toObject().value("speed_kBps").isNull());
        QCOMPARE(rows[1].toObject().value("result").toString(), QString("NG"));
        QCOMPARE(rows[1].toObject().value("reason").toString(), QString("http 404"));
        QCOMPARE(rows[1].toObject().value("checked_at").toString(), QString("2026-12-14T10:00:00.000Z"));
        QVERIFY(rows[0].toObject().value("reason").isNull());

        const Outcome csv = Run({"--store", store, "list", "--format", "csv", "--result", "NG"});
        QCOMPARE(csv.out, QString("group,channel,url,result,width,height,connect_ms,speed_kBps,reason,checked_at,"
                                  "checks,ok_checks,last_ok\n"
                                  "Film,\"Two, \"\"q\"\" \\ x\",http://h/2,NG,,,,,http 404,2026-12-14T10:00:00.000Z,"
                                  "0,0,\n"));
        const Outcome tsv = Run({"--store", store, "list", "--format", "tsv", "--result", "NG"});
        QCOMPARE(
            tsv.out.split('\n').value(1),
            QString("Film\tTwo, \"q\" \\\\ x\thttp://h/2\tNG\t\t\t\t\thttp 404\t2026-12-14T10:00:00.000Z\t0\t0\t"));

        const Outcome m3u8 = Run({"--store", store, "export", "--format", "m3u8", "--out", "-"});
        QCOMPARE(m3u8.exitCode, 0);
        QCOMPARE(m3u8.out, QString("#EXTM3U\r\n#EXTINF:-1 tvg-id=\"a.b\" group-title=\"News\",One\r\n"
                                   "#EXTVLCOPT:http-user-agent=X\r\nhttp://h/1\r\n"
                                   "#EXTINF:-1 group-title=\"Film\",Two, \"q\" \\ x\r\nhttp://h/2\r\n"));
        const Outcome txt =
            Run({"--store", store, "export", "--format", "txt", "--result", "OK", "--out", temp.dir() + "/ok.txt"});
        QCOMPARE(txt.exitCode, 0);
        QFile written(temp.dir() + "/ok.txt");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("News,#genre#\r\nOne,http://h/1\r\n"));
        QVERIFY(QDir().mkpath(temp.dir() + "/groups"));
        const Outcome split =
            Run({"--store", store, "export", "--format", "m3u8", "--split", "--out", temp.dir() + "/groups"});
        QCOMPARE(split.exitCode, 0);
        QCOMPARE(QDir(temp.dir() + "/groups").entryList(QDir::Files, QDir::Name),
                 (QStringList{"Film.m3u8", "News.m3u8"}));
    }

    // A folder that takes no file: the error names the folder or file and the system's cause, not the export
    // window's page line, before anything is written.
    void exportErrorsNameTheCause() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nA,http://h/1\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        const QString locked = temp.dir() + "/locked";
        QVERIFY(QDir().mkpath(locked));
        test::ReadOnlyFile readOnly(locked);
        if (!readOnly.ok())
            QSKIP("no way to make a folder read-only here");
        const QStringList causes{QString::fromLocal8Bit(std::strerror(EACCES)),
                                 QString::fromLocal8Bit(std::strerror(EPERM))};
        const QList<QPair<QStringList, QString>> cases{
            {{"export", "黑鸟播放器PC端", "--dir", locked}, locked + "/playlist/TV.txt: "},
            {{"export", "--format", "m3u8", "--out", locked + "/x.m3u8"}, locked + "/x.m3u8: "},
            {{"export", "--format", "txt", "--split", "--out", locked}, locked + "/G.txt: "}};
        for (const auto& [arguments, named] : cases) {
            const Outcome outcome = Run(QStringList{"--store", store} + arguments);
            QCOMPARE(outcome.exitCode, 1);
            QVERIFY2(outcome.err.contains(named + causes[0]) || outcome.err.contains(named + causes[1]),
                     qPrintable(outcome.err));
            QVERIFY2(!outcome.err.contains("页面") && !outcome.err.contains("Invalid filename"),
                     qPrintable(outcome.err));
        }
        QCOMPARE(QDir(locked).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A store in a folder that cannot take its -wal and -shm files (a read-only mount) is read as it stands:
    // listing and exporting work, and a command that writes says what the folder must allow, changing nothing.
    void readOnlyFolderStoreIsReadAndSaysWhy() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/list.txt", "G,#genre#\nA,http://h/1\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/list.txt"}).exitCode, 0);
        test::ReadOnlyFile readOnly(temp.dir());
        if (!readOnly.ok())
            QSKIP("no way to make a folder read-only here");
        const Outcome listed = Run({"--store", store, "list", "--format", "tsv"});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY2(listed.out.contains("G\tA\thttp://h/1"), qPrintable(listed.err));
        const Outcome exported = Run({"--store", store, "export", "--format", "m3u8"});
        QCOMPARE(exported.exitCode, 0);
        QVERIFY2(exported.out.contains("http://h/1"), qPrintable(exported.err));
        for (const QStringList& writing : {QStringList{"import", temp.dir() + "/list.txt"}, QStringList{"check"}}) {
            const Outcome refused = Run(QStringList{"--store", store} + writing);
            QCOMPARE(refused.exitCode, 1);
            QVERIFY2(refused.err.contains(store + ": the store can only be read here: its folder " + temp.dir() +
                                          " must take its -wal and -shm files"),
                     qPrintable(refused.err));
            QVERIFY2(!refused.err.contains("attempt to write a readonly database"), qPrintable(refused.err));
        }
    }

    // Keeping a store in step with an upstream list: without the switches a known URL is ignored as ever; with
    // --update its entry replaces group, name and extras (verdicts stay); with --prune the rows of the list's
    // groups that it no longer holds go, other groups stay. Each change is printed.
    void importUpdatesAndPrunes() {
        test::TempStore temp;
        const QString store = temp.storePath();
        WriteFile(temp.dir() + "/old.m3u",
                  "#EXTM3U\n#EXTINF:-1 tvg-id=\"old\" group-title=\"News\",One\nhttp://h/1\n"
                  "#EXTINF:-1 group-title=\"News\",Two\nhttp://h/2\n#EXTINF:-1 group-title=\"news\",Three\nhttp://h/3\n"
                  "#EXTINF:-1 group-title=\"Film\",F1\nhttp://h/f1\n");
        WriteFile(temp.dir() + "/new.m3u", "#EXTM3U\n#EXTINF:-1 group-title=\"News\",One HD\nhttp://h/1\n"
                                           "#EXTINF:-1 tvg-logo=\"l.png\" group-title=\"Sport\",Two\nhttp://h/2\n"
                                           "#EXTINF:-1 group-title=\"News\",Four\nhttp://h/4\n");
        QCOMPARE(Run({"--store", store, "import", temp.dir() + "/old.m3u"}).exitCode, 0);
        test::ExecuteOn(store, "update RecData set fResult = 'OK', fSpeed = 100 where fUrl = 'http://h/1'");
        const QString rows = "select fGroup, fChannel, fUrl, ifnull(fResult, ''), ifnull((select fAttrs from "
                             "RecExtra e where e.fID = r.fID), '') from RecData r order by fUrl";
        const Outcome plain = Run({"--store", store, "import", temp.dir() + "/new.m3u"});
        QCOMPARE(plain.exitCode, 0);
        QVERIFY2(!plain.out.contains("updated") && !plain.out.contains("removed"), qPrintable(plain.out));
        QCOMPARE(QueryRows(store, rows),
                 (QStringList{"News|One|http://h/1|OK|tvg-id=\"old\"", "News|Two|http://h/2||",
                              "news|Three|http://h/3||", "News|Four|http://h/4||", "Film|F1|http://h/f1||"}));

        const Outcome synced = Run({"--store", store, "import", "--update", "--prune", temp.dir() + "/new.m3u"});
        QCOMPARE(synced.exitCode, 0);
        QVERIFY2(synced.out.contains("updated: http://h/1: News / One -> News / One HD (extras)"),
                 qPrintable(synced.out));
        QVERIFY2(synced.out.contains("updated: http://h/2: News / Two -> Sport / Two (extras)"),
                 qPrintable(synced.out));
        QVERIFY2(synced.out.contains("removed: http://h/3: news / Three"), qPrintable(synced.out));
        QVERIFY2(synced.out.contains("2 rows updated, 1 rows removed"), qPrintable(synced.out));
        QCOMPARE(QueryRows(store, rows),
                 (QStringList{"News|One HD|http://h/1|OK|", "Sport|Two|http://h/2||tvg-logo=\"l.png\"",
                              "News|Four|http://h/4||", "Film|F1|http://h/f1||"}));
        QCOMPARE(QueryRows(store, "select count(*) from RecExtra where fID not in (select fID from RecData)"),
                 QStringList{"0"});
    }

    // A source that never answers is TO by the check's own time-out, whatever the time-out: the engine's own
    // network wait must not end it first as a failure (it did at 10 s, NG).
    void silentSourceIsTimedOutByTheCheck() {
        test::TempStore temp;
        WriteFile(temp.dir() + "/list.txt", "S,#genre#\nA," + m_silent.url("/late.ts").toUtf8() + "\n");
        const Outcome run = Run({"check", temp.dir() + "/list.txt", "--timeout", "15"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("checked 1 of 1 rows: OK 0, NG 0, TO 1"), qPrintable(run.err));
    }

    // A playlist checked on its own (a file, or standard input): no store of the user's is made or touched; the
    // working sources come out as M3U8 with their attributes and option lines, the failed ones with a reason.
    void checksAPlaylistWithoutAStore() {
        test::TempStore temp;
        const QByteArray list =
            "#EXTM3U\n#EXTINF:-1 tvg-id=\"p.1\" group-title=\"Live\",Plays\n#EXTVLCOPT:http-user-agent=UA\n" +
            m_server.url("/a.ts").toUtf8() + "\n#EXTINF:-1 group-title=\"Live\",Missing\n" +
            m_server.url("/missing.ts").toUtf8() + "\n#EXTINF:-1 tvg-id=\"r\" group-title=\"Gone\",Refused\n" +
            "http://127.0.0.1:" + QByteArray::number(LoopbackServer::RefusedPort()) + "/r.ts\n";
        WriteFile(temp.dir() + "/list.m3u", list);
        const QString online = temp.dir() + "/online.m3u8";
        const QString failed = temp.dir() + "/failed.m3u8";
        const Outcome run = Run({"check", temp.dir() + "/list.m3u", "--timeout", "60", "--online", online, "--failed",
                                 failed, "--results", temp.dir() + "/r.jsonl"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("checked 3 of 3 rows: OK 1, NG 2, TO 0"), qPrintable(run.err));
        QCOMPARE(QDir(temp.dir()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"failed.m3u8", "list.m3u", "online.m3u8", "r.jsonl"}));
        QCOMPARE(
            QString::fromUtf8(test::ReadFile(online)),
            "#EXTM3U\r\n#EXTINF:-1 tvg-id=\"p.1\" group-title=\"Live\",Plays\r\n#EXTVLCOPT:http-user-agent=UA\r\n" +
                m_server.url("/a.ts") + "\r\n");
        const QString failedText = QString::fromUtf8(test::ReadFile(failed));
        QVERIFY2(failedText.contains("#EXTINF:-1 kestrova-reason=\"http 404\" group-title=\"Live\",Missing"),
                 qPrintable(failedText));
        QVERIFY2(
            failedText.contains("#EXTINF:-1 tvg-id=\"r\" kestrova-reason=\"refused\" group-title=\"Gone\",Refused"),
            qPrintable(failedText));
        QCOMPARE(test::ReadFile(temp.dir() + "/r.jsonl").count('\n'), 3);

        // The same list piped in, the working sources to stdout as TXT-less M3U8.
        QProcess piped;
        piped.setProcessEnvironment(HeadlessEnvironment());
        piped.start(KESTROVA_CLI_PATH, {"check", "-", "--timeout", "60", "--online", "-"});
        QVERIFY(piped.waitForStarted());
        piped.write(list);
        piped.closeWriteChannel();
        QSignalSpy finished(&piped, &QProcess::finished);
        QVERIFY(piped.state() == QProcess::NotRunning || finished.wait(120000));
        QCOMPARE(piped.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(piped.readAllStandardOutput()), QString::fromUtf8(test::ReadFile(online)));
    }

    // A tool for servers: kestrova-cli links no part of Qt that draws, and a check plays its sources with no
    // display and no platform plugin to be had (an unknown platform named, as a broken desktop setting would).
    void checksWithoutAnythingThatDraws() {
        QProcess ldd;
        ldd.start("ldd", {KESTROVA_CLI_PATH});
        QVERIFY(ldd.waitForFinished(60000));
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY2(libraries.contains("libQt6Core.so"), qPrintable(libraries));
        for (const char* drawing : {"libQt6Gui.so", "libQt6Widgets.so", "libxcb", "libGL", "libEGL"})
            QVERIFY2(!libraries.contains(drawing), qPrintable(libraries));

        test::TempStore temp;
        const QString list = temp.dir() + "/list.txt";
        WriteFile(list, "Live,#genre#\nPlays," + m_server.url("/a.ts").toUtf8() + "\n");
        QProcess check;
        QProcessEnvironment env = HeadlessEnvironment();
        env.insert("QT_QPA_PLATFORM", "kestrova-no-such-platform");
        check.setProcessEnvironment(env);
        check.start(KESTROVA_CLI_PATH, {"check", list, "--timeout", "60"});
        QVERIFY(check.waitForStarted());
        const Outcome run = test::FinishCli(check);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("checked 1 of 1 rows: OK 1, NG 0, TO 0"), qPrintable(run.err));
    }

private:
    LoopbackServer m_silent{true};
    QTemporaryDir m_media;
    LoopbackServer m_server;
};

QTEST_GUILESS_MAIN(TestCliConventions)
#include "tst_cliconventions.moc"
