// kestrova-cli import and check of playlists given by their address: the options that shape the fetch, and the
// program run as a process against playlist servers on 127.0.0.1.

#include "PlaylistServer.h"
#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "support/TempStore.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using test::PlaylistServer;
using test::QueryRows;

namespace {

// One group line and two sources, which is where the "2 sources, 2 added" of
// importsFromAddresses() comes from. The same bytes are served gzipped by m_server and plain by
// m_secure.
const QByteArray kList = "央视,#genre#\nCCTV-1,http://127.0.0.1:9/cctv1\nCCTV-2,http://127.0.0.1:9/cctv2\n";
// Ordering by fID makes the rows come back in the order they were stored, so the tests can compare
// whole lists.
const QString kStoredRows = QStringLiteral("select fGroup, fChannel, fUrl from RecData order by fID");

}  // namespace

// Two servers, one plain and one over TLS, are shared by the tests and get their routes once in
// initTestCase(). They live on the test's own thread, so they answer only while its event loop
// runs, and their recorded requests add up from test to test.
class TestFetchCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        PlaylistServer::Route gzip = PlaylistServer::Route::Body(test::Gzip(kList));
        // test::Gzip() makes only the bytes; without this header the client would have no sign
        // that the body must be unpacked.
        gzip.headers = {{"Content-Encoding", "gzip"}};
        m_server.route("/list.gz", gzip);
        m_server.route("/more.m3u", PlaylistServer::Route::Body(
                                        "#EXTM3U\n#EXTINF:-1 group-title=\"News\",N1\nhttp://127.0.0.1:9/n1\n"));
        m_server.redirect("/moved", "/more.m3u");
        m_server.route("/gone", PlaylistServer::Route::Body("gone\n", "404 Not Found"));
        // The literal is split after \x7f because the E that follows is a hexadecimal digit and
        // would join the escape. The length of 16 keeps the trailing zero bytes; repeated 64
        // times, the body is 1024 bytes.
        m_server.route("/binary", PlaylistServer::Route::Body(QByteArray("\x7f"
                                                                         "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                                                         16)
                                                                  .repeated(64)));
        PlaylistServer::Route silent;
        silent.silent = true;
        m_server.route("/silent", silent);
        // The only source points at a port without a listener, so checksAListFromItsAddress() gets
        // a list that downloads well but whose source fails.
        m_server.route("/one.txt",
                       PlaylistServer::Route::Body("Refused,#genre#\nNobody,http://127.0.0.1:" +
                                                   QByteArray::number(PlaylistServer::RefusedPort()) + "/none.ts\n"));
        QVERIFY(m_certificates.isValid());
        // The certificate names the very address that url() uses, so being self-signed is the one
        // thing left to object to.
        auto identity = test::TlsIdentity::SelfSigned(m_certificates.path(), "IP:127.0.0.1");
        QVERIFY2(identity, "openssl could not make the test certificate");
        m_secure = std::make_unique<PlaylistServer>(std::move(identity));
        m_secure->route("/list.txt", PlaylistServer::Route::Body(kList));
    }

    // The fetch's options go with import and check, each --header adding one; the rest take one value.
    void parsesFetchOptions() {
        for (const char* command : {"import", "check"}) {
            const cli::CliOptions options = cli::ParseCommandLine(
                {command, "--header", "X-Token: abc", "--user-agent=Probe/2.0", "--header=Referer: http://h/",
                 "--fetch-timeout", "5", "--insecure-accept-self-signed", "http://h/a.m3u", "b.txt"});
            QCOMPARE(options.files, QStringList({"http://h/a.m3u", "b.txt"}));
            QCOMPARE(options.fetch.headers.size(), 2);
            QCOMPARE(options.fetch.headers[0], qMakePair(QByteArray("X-Token"), QByteArray("abc")));
            QCOMPARE(options.fetch.headers[1], qMakePair(QByteArray("Referer"), QByteArray("http://h/")));
            QCOMPARE(options.fetch.userAgent, QByteArray("Probe/2.0"));
            QCOMPARE(options.fetch.timeoutSeconds, 5);
            QVERIFY(options.fetch.acceptSelfSigned);
        }
        // Without any of the options the result must hold the defaults, so that a plain import
        // sends nothing extra and does not accept self-signed certificates.
        const cli::CliOptions defaults = cli::ParseCommandLine({"import", "http://h/a.m3u"});
        QVERIFY(defaults.fetch.headers.isEmpty());
        QVERIFY(defaults.fetch.userAgent.isEmpty());
        QCOMPARE(defaults.fetch.timeoutSeconds, kDefaultFetchTimeoutSeconds);
        QVERIFY(!defaults.fetch.acceptSelfSigned);
    }

    void refusesBadFetchOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("header without a colon")
            << QStringList{"import", "--header", "X-Token abc", "a.txt"}
            << "--header: \"X-Token abc\" is no request header (Name: value): it has no name before a colon";
        // Passed on as it stands, this value would put a second header line, "Host: x", into the
        // request.
        QTest::newRow("header with a line break")
            << QStringList{"import", "--header", "A: b\nHost: x", "a.txt"} << "its value holds a control character";
        QTest::newRow("empty user agent")
            << QStringList{"import", "--user-agent", "", "a.txt"} << "--user-agent needs a text";
        QTest::newRow("time-out of 0") << QStringList{"import", "--fetch-timeout", "0", "a.txt"}
                                       << "--fetch-timeout takes a whole number from 1 to 3600, not '0'";
        QTest::newRow("switch with a value") << QStringList{"import", "--insecure-accept-self-signed=yes", "a.txt"}
                                             << "--insecure-accept-self-signed takes no value";
        // The options are known to the program, but these two commands do not take them; the
        // refusal names both the command and the option.
        QTest::newRow("not for export") << QStringList{"export", "--header", "A: b"} << "export does not take --header";
        QTest::newRow("not for list") << QStringList{"list", "--fetch-timeout", "5"}
                                      << "list does not take --fetch-timeout";
    }
    void refusesBadFetchOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        // QFAIL is reached only when the arguments were accepted. Only UsageError is caught, so an
        // exception of another type fails the test as well. The message may say more than the
        // reason looked for.
        try {
            cli::ParseCommandLine(arguments);
            QFAIL("accepted");
        } catch (const cli::UsageError& e) {
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }

    // Lists from their addresses merge as files do, reported by the address; the user agent and headers given
    // reach the server.
    void importsFromAddresses() {
        test::TempStore temp;
        const QString gz = m_server.url("/list.gz");
        const QString moved = m_server.url("/moved");
        const test::CliOutcome run = test::RunCli({"--store", temp.storePath(), "import", "--user-agent", "Probe/2.0",
                                                   "--header", "X-Token: abc", gz, moved});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(gz + ": 2 sources, 2 added, 0 ignored (already in the store), 0 lines skipped"),
                 qPrintable(run.out));
        // The report names the address that was given, /moved, and not /more.m3u, where the
        // redirect led.
        QVERIFY2(run.out.contains(moved + ": 1 sources, 1 added"), qPrintable(run.out));
        QCOMPARE(QueryRows(temp.storePath(), kStoredRows),
                 QStringList({"央视|CCTV-1|http://127.0.0.1:9/cctv1", "央视|CCTV-2|http://127.0.0.1:9/cctv2",
                              "News|N1|http://127.0.0.1:9/n1"}));
        // /moved and /more.m3u are two requests of one fetch, so this also shows that the user
        // agent and the header are sent again after a redirect. last() is taken because the server
        // keeps the requests of other tests too.
        for (const QByteArray& path : {QByteArray("/list.gz"), QByteArray("/moved"), QByteArray("/more.m3u")}) {
            const PlaylistServer::Request request = m_server.requestsOf(path).last();
            QCOMPARE(request.headers.value("user-agent"), QByteArray("Probe/2.0"));
            QCOMPARE(request.headers.value("x-token"), QByteArray("abc"));
        }
    }

    // A list that cannot be fetched names its address and the cause, exit 1, and nothing of any list is merged:
    // the store is not even made.
    void refusedAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("cause");
        // The addresses can be built here because Qt Test runs initTestCase() before it asks for
        // data, so both servers already have their ports and routes.
        QTest::newRow("404") << m_server.url("/gone") << QStringList() << "The server answered 404 Not Found";
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/a.m3u").arg(PlaylistServer::RefusedPort())
                                 << QStringList() << "The server refused the connection";
        QTest::newRow("time-out") << m_server.url("/silent") << QStringList{"--fetch-timeout", "1"}
                                  << "It timed out after 1 s: the server did not answer";
        QTest::newRow("not a playlist") << m_server.url("/binary") << QStringList()
                                        << "It is not a playlist: it holds NUL bytes";
        QTest::newRow("self-signed") << m_secure->url("/list.txt") << QStringList()
                                     << "Its certificate is not accepted: The certificate is self-signed";
    }
    void refusedAddresses() {
        QFETCH(QString, address);
        QFETCH(QStringList, options);
        QFETCH(QString, cause);
        test::TempStore temp;
        // A path where no store exists yet, so that its absence at the end proves nothing was
        // written.
        const QString store = QDir(temp.dir()).filePath("new.MDB");
        // The good list comes first: although it can be fetched, the failure of the second address
        // must keep its two sources out as well.
        const test::CliOutcome run = test::RunCli(QStringList{"--store", store, "import"} + options +
                                                  QStringList{m_server.url("/list.gz"), address});
        QCOMPARE(run.exitCode, 1);
        // Both texts are filled in by one call, so a percent sign in the address is not taken for
        // the second placeholder.
        const QString expected = QStringLiteral("kestrova-cli: Cannot read \"%1\". %2").arg(address, cause);
        QVERIFY2(run.err.startsWith(expected), qPrintable(run.err + "\nexpected: " + expected));
        QVERIFY(!QFileInfo::exists(store));
    }

    // The same server and list as the "self-signed" row of refusedAddresses_data(), with only the
    // switch added. The two rows counted are the two sources of kList.
    void acceptsASelfSignedServerWhenTold() {
        test::TempStore temp;
        const test::CliOutcome run = test::RunCli(
            {"--store", temp.storePath(), "import", "--insecure-accept-self-signed", m_secure->url("/list.txt")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(QueryRows(temp.storePath(), "select count(*) from RecData"), QStringList{"2"});
    }

    // check reads an address as import does, into the run's own store, and writes the sources it found OK.
    void checksAListFromItsAddress() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString online = folder.filePath("online.m3u8");
        const QString failed = folder.filePath("failed.m3u8");
        const test::CliOutcome run =
            test::RunCli({"check", "--timeout", "5", m_server.url("/one.txt"), "--online", online, "--failed", failed});
        // A source that fails is a result of the check, not an error of the run, so the exit code
        // is still 0. The list of working sources then holds nothing but its header line.
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(test::ReadFile(online), QByteArray("#EXTM3U\r\n"));
        const QByteArray failedList = test::ReadFile(failed);
        // The text searched for stops before the port, which RefusedPort() picked at run time.
        QVERIFY2(failedList.contains(",Nobody\r\nhttp://127.0.0.1:"), failedList.constData());
    }

private:
    PlaylistServer m_server;
    // Holds the key and certificate files that openssl writes; the folder is removed together with
    // the test object.
    QTemporaryDir m_certificates;
    // Null until initTestCase() has made the certificate, which the server's constructor needs;
    // m_server needs none and listens from the start.
    std::unique_ptr<PlaylistServer> m_secure;
};

QTEST_GUILESS_MAIN(TestFetchCli)
#include "tst_fetchcli.moc"
