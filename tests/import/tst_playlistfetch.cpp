// Playlists fetched from their address with Qt Network, against playlist servers on 127.0.0.1 (plain HTTP, and
// HTTPS with certificates that openssl makes for the run): what arrives, what is refused and how the error says so.

#include "PlaylistServer.h"
#include "common/Error.h"
#include "import/PlaylistFetch.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using test::PlaylistServer;

namespace {

// The body behind most routes that should succeed. Tests compare fetched bytes with it exactly, so
// the final newline counts too.
const QByteArray kList = "央视,#genre#\nCCTV-1,http://127.0.0.1:9/cctv1\nCCTV-2,http://127.0.0.1:9/cctv2\n";

// The error of a fetch that must fail, or a test failure naming what arrived instead.
QString FetchError(const QString& address, const FetchOptions& options = {}) {
    // A fetch that succeeds gives back a text beginning "<fetched" instead of throwing, so the
    // caller's comparison with the wanted error fails and shows how many lines came. An exception
    // that is no Error passes through to Qt Test.
    try {
        // The error tests call FetchPlaylist, which gives lines, while the success tests call
        // FetchPlaylistBytes. Refusals about content, such as a line too long for the memo, are
        // checked on this path.
        const LoadedPlaylist list = FetchPlaylist(address, options);
        return QStringLiteral("<fetched %1 lines>").arg(list.lines.size());
    } catch (const Error& e) {
        return e.message();
    }
}

}  // namespace

// One object serves the whole run: the servers and their routes are set up once, and m_plain's
// record of requests grows from test to test. That is why tests look at the last request, or the
// last for a path, and do not count requests on m_plain.
class TestPlaylistFetch : public QObject {
    Q_OBJECT
private slots:
    // A fetch that ends its reply from inside the reply's own signal makes Qt report it twice.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("QNetworkReply"))); }

    // Qt Test runs this once before the first test and skips the tests if a check in here fails,
    // so the tests may use the two TLS servers without asking whether they exist.
    void initTestCase() {
        m_plain.route("/list.txt", PlaylistServer::Route::Body(kList));
        // The body is compressed here and the header set by hand; the fetch has to undo the
        // compression for the result to equal kList.
        PlaylistServer::Route gzip = PlaylistServer::Route::Body(test::Gzip(kList));
        gzip.headers = {{"Content-Encoding", "gzip"}};
        m_plain.route("/list.gz", gzip);
        // qCompress() puts four bytes with the uncompressed length before the zlib stream. mid(4)
        // drops them, because the HTTP coding "deflate" is the bare zlib stream.
        PlaylistServer::Route deflate = PlaylistServer::Route::Body(qCompress(kList).mid(4));
        deflate.headers = {{"Content-Encoding", "deflate"}};
        m_plain.route("/list.deflate", deflate);
        m_plain.route("/gone", PlaylistServer::Route::Body("gone\n", "404 Not Found"));
        m_plain.route("/broken", PlaylistServer::Route::Body("oops\n", "500 Internal Server Error"));
        // A chain of four hops, each written differently. The relative "2" resolves against
        // /moved/1 to /moved/2, which leads on by way of /moved/3 and /moved/4 to /list.txt.
        m_plain.redirect("/moved/1", "2");  // relative
        m_plain.redirect("/moved/2", m_plain.url("/moved/3").toUtf8(), "301 Moved Permanently");
        m_plain.redirect("/moved/3", "/moved/4", "307 Temporary Redirect");
        m_plain.redirect("/moved/4", "/list.txt", "308 Permanent Redirect");
        // Two addresses that point at each other: from /loop/a the fetch goes to /loop/b, and the
        // next redirect would lead back to an address it has already visited.
        m_plain.redirect("/loop/a", "/loop/b");
        m_plain.redirect("/loop/b", "/loop/a");
        m_plain.redirect("/elsewhere", "ftp://127.0.0.1/list.txt");
        // Ten redirects are followed, the eleventh is not.
        for (int i = 0; i < 11; ++i) {
            // i runs from 0 to 10. The hops /ten/0 to /ten/9 make ten redirects ending at /ten/10,
            // while /eleven/0 to /eleven/10 make eleven ending at /eleven/11. The condition leaves
            // /ten/10 free for the list.
            if (i < 10)
                m_plain.redirect("/ten/" + QByteArray::number(i), "/ten/" + QByteArray::number(i + 1));
            m_plain.redirect("/eleven/" + QByteArray::number(i), "/eleven/" + QByteArray::number(i + 1));
        }
        m_plain.route("/ten/10", PlaylistServer::Route::Body(kList));
        // The end of the longer chain does serve a list, so a fetch that followed one redirect too
        // many would succeed, and the refused() row would fail with "<fetched".
        m_plain.route("/eleven/11", PlaylistServer::Route::Body(kList));
        PlaylistServer::Route announced;
        // 200 MiB is 209715200 bytes, the number the expected message repeats, against a bound of
        // 134217728. No body is set here: the announced length has to be enough for the refusal.
        announced.announcedLength = 200 * 1024 * 1024;
        m_plain.route("/announced-huge", announced);
        PlaylistServer::Route streamed;
        // Just 4096 bytes past the bound, so the limit is crossed near the end of the transfer.
        // The expected message can therefore say "more than" and gives no total.
        streamed.streamedBytes = kMaxPlaylistFileBytes + 4096;
        m_plain.route("/streamed-huge", streamed);
        PlaylistServer::Route streamedFits;
        streamedFits.streamedBytes = 1024 * 1024;
        m_plain.route("/streamed", streamedFits);
        // One line of 3 * 2097152 + 1 = 6291457 characters. That is far below the bound for the
        // whole file, so the limit for a line is what refuses it.
        m_plain.route("/long-line", PlaylistServer::Route::Body(QByteArray(3 * kMaxMemoLineLength + 1, 'a')));
        // The explicit length 16 keeps the NUL that ends the SQLite header text; without it the
        // QByteArray would stop before that byte. With 4080 zero bytes the body is 4096 bytes
        // long.
        m_plain.route("/store",
                      PlaylistServer::Route::Body(QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0')));
        PlaylistServer::Route silent;
        silent.silent = true;
        m_plain.route("/silent", silent);
        // Nine bytes are sent and 1000 announced, so the fetch keeps waiting for the other 991
        // until its deadline. The time-out message counts these nine.
        PlaylistServer::Route stalled = PlaylistServer::Route::Body("CCTV-1,ht");
        stalled.announcedLength = 1000;
        m_plain.route("/stalled", stalled);

        QVERIFY(m_certificates.isValid());
        // The first certificate names the address the tests connect to, the second a host that
        // cannot exist. With self-signed servers accepted, the wrong name is thus the one thing
        // left to refuse on the second server.
        auto identity = test::TlsIdentity::SelfSigned(m_certificates.path(), "IP:127.0.0.1");
        auto otherHost = test::TlsIdentity::SelfSigned(m_certificates.path(), "DNS:elsewhere.invalid");
        QVERIFY2(identity && otherHost, "openssl could not make the test certificates");
        // The identities are moved into the servers, so the check that both were made has to come
        // before this.
        m_selfSigned = std::make_unique<PlaylistServer>(std::move(identity));
        m_otherHost = std::make_unique<PlaylistServer>(std::move(otherHost));
        for (PlaylistServer* server : {m_selfSigned.get(), m_otherHost.get()}) {
            server->route("/list.txt", PlaylistServer::Route::Body(kList));
            // Leads from https to plain http. The target is a working list, so a fetch that
            // followed the redirect would succeed and be noticed in tls().
            server->redirect("/down", m_plain.url("/list.txt").toUtf8());
        }
    }

    // What arrives is the list, whatever way it came: compressed, or after redirects of every kind.
    void arrives_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/list.txt";
        QTest::newRow("gzip") << "/list.gz";
        QTest::newRow("deflate") << "/list.deflate";
        QTest::newRow("302 relative, 301 absolute, 307, 308") << "/moved/1";
        QTest::newRow("ten redirects") << "/ten/0";
    }
    void arrives() {
        QFETCH(QString, path);
        try {
            QCOMPARE(FetchPlaylistBytes(m_plain.url(path)), kList);
        } catch (const Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        // gzip is asked for, and the program names itself.
        const PlaylistServer::Request request = m_plain.requests().last();
        // The request looked at is the last hop. For "/moved/1" it is the one for /list.txt, so
        // that row also shows that the headers survive four redirects. The server keeps header
        // names in lower case.
        QVERIFY2(request.headers.value("accept-encoding").contains("gzip"), request.headers.value("accept-encoding"));
        QCOMPARE(request.headers.value("user-agent"), DefaultUserAgent());
        QVERIFY(DefaultUserAgent().startsWith("Kestrova/"));
    }

    // Each refusal names the address (and where it was redirected) and the cause.
    void refused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("404") << "/gone"
                             << "Cannot read \"%1\". The server answered 404 Not Found";
        QTest::newRow("500") << "/broken"
                             << "Cannot read \"%1\". The server answered 500 Internal Server Error";
        QTest::newRow("loop") << "/loop/a"
                              << "Cannot read \"%1\" (redirected to \"%2/loop/b\"). It was redirected in a loop, "
                                 "back to \"%2/loop/a\"";
        // The tenth redirect leads to /eleven/10, which the message names as the place reached;
        // the redirect that address answers with is the eleventh and is refused.
        QTest::newRow("eleven redirects")
            << "/eleven/0"
            << "Cannot read \"%1\" (redirected to \"%2/eleven/10\"). It was redirected more than 10 times";
        // The message has no "(redirected to …)" part, as the first redirect is already refused
        // and no second address was asked.
        QTest::newRow("not http") << "/elsewhere"
                                  << "Cannot read \"%1\". It was redirected to \"ftp://127.0.0.1/list.txt\", which is "
                                     "no http or https address";
        QTest::newRow("announced too large")
            << "/announced-huge"
            << "Cannot read \"%1\". It holds 209715200 bytes, at most 134217728 are read";
        QTest::newRow("streamed too large") << "/streamed-huge"
                                            << "Cannot read \"%1\". It holds more than 134217728 bytes";
        QTest::newRow("a line the memo cannot hold")
            << "/long-line"
            << "Cannot read \"%1\". The text is too large for the import window: line 1 holds more than 2097152 "
               "characters, at most 2097152 fit in one line";
        QTest::newRow("not a playlist") << "/store"
                                        << "Cannot read \"%1\". It is not a playlist: it is an SQLite database";
    }
    void refused() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QString address = m_plain.url(path);
        const QString error = FetchError(address);
        // %1 stands for the address asked and %2 for the server's address without a path.
        // replace() leaves rows without %2 alone, where arg() would warn about an argument too
        // many.
        const QString wanted = QString(expected).replace("%1", address).replace("%2", m_plain.url(QString()));
        // Only the beginning is compared, so a message may go on after the cause.
        QVERIFY2(error.startsWith(wanted), qPrintable(error + "\nwanted: " + wanted));
    }

    // The counterpart of /streamed-huge: a streamed body of 1 MiB, well within the bound, has to
    // arrive whole.
    void streamedListWithinTheBoundArrives() {
        try {
            const QByteArray bytes = FetchPlaylistBytes(m_plain.url("/streamed"));
            QCOMPARE(bytes.size(), 1024 * 1024);
            QVERIFY(bytes.startsWith("Channel 0,http://127.0.0.1:9/s/0\n"));
        } catch (const Error& e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void gzipBeyondTheBoundIsRefused() {
        test::PlaylistServer server;
        // Short lines, so that the limit for one line cannot be the cause of the refusal.
        const QByteArray line = "Channel,http://127.0.0.1:9/a-source-on-a-line-of-its-own\n";
        // The bound applies to the bytes after decompression. A line has 57 bytes, and 134217728 /
        // 57 rounds down to 2354696; two more lines give 2354698 * 57 = 134217786 bytes, 58 over
        // the bound. What travels is much smaller, as the text repeats.
        PlaylistServer::Route bomb =
            PlaylistServer::Route::Body(test::Gzip(line.repeated(kMaxPlaylistFileBytes / line.size() + 2), 1));
        bomb.headers = {{"Content-Encoding", "gzip"}};
        server.route("/bomb.gz", bomb);
        const QString address = server.url("/bomb.gz");
        const QString error = FetchError(address);
        QCOMPARE(error, QStringLiteral("Cannot read \"%1\". It holds more than 134217728 bytes").arg(address));
    }

    void refusedConnection() {
        const QString address = QStringLiteral("http://127.0.0.1:%1/list.txt").arg(PlaylistServer::RefusedPort());
        QCOMPARE(FetchError(address),
                 QStringLiteral("Cannot read \"%1\". The server refused the connection").arg(address));
    }

    // The whole fetch has one deadline: a server that never answers, or stops half-way, ends it.
    void timeOut_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no answer") << "/silent"
                                   << "It timed out after 1 s: the server did not answer";
        QTest::newRow("stalled half-way") << "/stalled"
                                          << "It timed out after 1 s, 9 bytes received";
    }
    void timeOut() {
        QFETCH(QString, path);
        QFETCH(QString, cause);
        FetchOptions options;
        // The shortest whole second keeps the test quick, and it is the "1 s" in both expected
        // messages.
        options.timeoutSeconds = 1;
        const QString address = m_plain.url(path);
        QCOMPARE(FetchError(address, options), QStringLiteral("Cannot read \"%1\". %2").arg(address, cause));
    }

    // The user's headers and user agent go with every request; credentials only to the origin the user named.
    void requestHeaders() {
        // A second server on the same host has another port, which makes it another origin: enough
        // for the credentials to be held back.
        PlaylistServer other;
        other.route("/list.txt", PlaylistServer::Route::Body(kList));
        m_plain.redirect("/to-other", other.url("/list.txt").toUtf8());
        FetchOptions options;
        options.userAgent = "Probe/2.0";
        // One ordinary header and two that carry credentials; after the redirect to the other
        // server the first must still be sent and the other two must not.
        options.headers = {{"X-Token", "abc"}, {"Authorization", "Bearer secret"}, {"Cookie", "session=1"}};
        try {
            QCOMPARE(FetchPlaylistBytes(m_plain.url("/moved/3"), options), kList);
            QCOMPARE(FetchPlaylistBytes(m_plain.url("/to-other"), options), kList);
        } catch (const Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        // These three requests all went to m_plain, the origin the user named, and /moved/4 was
        // reached by a redirect. The credentials are therefore expected on each of them. last()
        // passes over requests for the same paths from earlier tests.
        for (const QByteArray& path : {QByteArray("/moved/3"), QByteArray("/moved/4"), QByteArray("/to-other")}) {
            const PlaylistServer::Request request = m_plain.requestsOf(path).last();
            QCOMPARE(request.headers.value("user-agent"), QByteArray("Probe/2.0"));
            QCOMPARE(request.headers.value("x-token"), QByteArray("abc"));
            QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer secret"));
            QCOMPARE(request.headers.value("cookie"), QByteArray("session=1"));
        }
        const PlaylistServer::Request away = other.requests().last();
        QCOMPARE(away.headers.value("user-agent"), QByteArray("Probe/2.0"));
        QCOMPARE(away.headers.value("x-token"), QByteArray("abc"));
        QVERIFY(!away.headers.contains("authorization"));
        QVERIFY(!away.headers.contains("cookie"));

        // A User-Agent header given among the headers wins.
        options.headers = {{"User-Agent", "Other/1"}};
        try {
            FetchPlaylistBytes(m_plain.url("/list.txt"), options);
        } catch (const Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(m_plain.requests().last().headers.value("user-agent"), QByteArray("Other/1"));
    }

    // TLS is verified: a self-signed server is refused unless the user accepts self-signed servers, and even then
    // a certificate for another host is refused; a redirect from https to plain http is not followed.
    void tls() {
        const QString address = m_selfSigned->url("/list.txt");
        const QString refused = FetchError(address);
        QVERIFY2(
            refused.startsWith(QStringLiteral("Cannot read \"%1\". Its certificate is not accepted: ").arg(address)),
            qPrintable(refused));
        QVERIFY2(refused.contains("self-signed"), qPrintable(refused));

        FetchOptions accept;
        accept.acceptSelfSigned = true;
        try {
            QCOMPARE(FetchPlaylistBytes(address, accept), kList);
        } catch (const Error& e) {
            QFAIL(qPrintable(e.message()));
        }

        const QString otherHost = FetchError(m_otherHost->url("/list.txt"), accept);
        QVERIFY2(otherHost.contains("Its certificate is not accepted: ") && otherHost.contains("host name"),
                 qPrintable(otherHost));

        // Self-signed servers have to be accepted here, or the certificate would end the fetch
        // before the redirect is seen.
        const QString down = FetchError(m_selfSigned->url("/down"), accept);
        QCOMPARE(down, QStringLiteral("Cannot read \"%1\". It was redirected from https to the plain http address "
                                      "\"%2\", which is not followed")
                           .arg(m_selfSigned->url("/down"), m_plain.url("/list.txt")));
    }

    // A fetch ends later, never inside start(), with exactly one signal; abort() ends it with none, and the
    // server sees the connection go.
    void endsLaterWithOneSignal() {
        PlaylistFetch fetch;
        QSignalSpy finished(&fetch, &PlaylistFetch::finished);
        QSignalSpy failed(&fetch, &PlaylistFetch::failed);
        // An address without a host is known to be bad at once, yet the failure must wait for the
        // event loop: running() is true and no signal has come when start() returns.
        fetch.start(QStringLiteral("http://"));
        QVERIFY(fetch.running());
        QCOMPARE(failed.size(), 0);
        QVERIFY(failed.wait());
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("Cannot read \"http://\". It is no http:// or https:// address with a host"));
        QVERIFY(!fetch.running());

        PlaylistServer held;
        PlaylistServer::Route route = PlaylistServer::Route::Body(kList);
        route.held = true;
        held.route("/held", route);
        fetch.start(held.url("/held"));
        // Waits until the request has reached the server, so that abort() meets a fetch that is
        // really under way and there is a connection to see closed.
        QTRY_COMPARE(held.requests().size(), 1);
        fetch.abort();
        QVERIFY(!fetch.running());
        QTRY_COMPARE(held.closedConnections(), 1);
        held.release();
        // The same object is started a third time, after a failure and an abort, to show that
        // neither leaves it unusable.
        fetch.start(m_plain.url("/list.txt"));
        QVERIFY(finished.wait());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toByteArray(), kList);
        // Still the one failure of the first start. Together with the single finished signal this
        // shows that abort() emitted neither.
        QCOMPARE(failed.size(), 1);
    }

    void addressNames_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "http://h/l.m3u"
                               << "\"http://h/l.m3u\"";
        QTest::newRow("password left out") << "https://user:secret@h/l.m3u"
                                           << "\"https://user@h/l.m3u\"";
    }
    void addressNames() {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(AddressName(address), name);
    }

    void requestHeaderText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");  // empty: refused
        QTest::newRow("plain") << "X-Token: abc" << QByteArray("X-Token") << QByteArray("abc");
        // The first colon ends the name; later ones belong to the value, whose outer blanks are
        // dropped.
        QTest::newRow("blanks and colons in the value")
            << "Referer:  http://h/a:b  " << QByteArray("Referer") << QByteArray("http://h/a:b");
        QTest::newRow("no colon") << "X-Token abc" << QByteArray() << QByteArray();
        QTest::newRow("no name") << ": abc" << QByteArray() << QByteArray();
        QTest::newRow("blank in the name") << "X Token: abc" << QByteArray() << QByteArray();
        // A line break in a value would end the header and begin another one, here "Host", so the
        // text is refused as a whole.
        QTest::newRow("line break in the value") << "X-Token: a\r\nHost: evil" << QByteArray() << QByteArray();
    }
    void requestHeaderText() {
        QFETCH(QString, text);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        try {
            const auto header = ParseRequestHeader(text);
            // Rows with an empty name expect a refusal, so getting this far with one is the
            // failure. The catch block checks the reverse: an error is right just for those rows.
            QVERIFY2(!name.isEmpty(), "taken");
            QCOMPARE(header.first, name);
            QCOMPARE(header.second, value);
        } catch (const Error& e) {
            QVERIFY2(name.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(QStringLiteral("\"%1\" is no request header").arg(text)),
                     qPrintable(e.message()));
        }
    }

    // The scheme counts in either case and needs its "//": "http:list" is taken for no address,
    // and neither is a file URL.
    void addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("address");
        QTest::newRow("http") << "http://h/a" << true;
        QTest::newRow("HTTPS") << "HTTPS://h/a" << true;
        QTest::newRow("file") << "list.m3u" << false;
        QTest::newRow("file URL") << "file:///tmp/list.m3u" << false;
        QTest::newRow("no slashes") << "http:list" << false;
    }
    void addresses() {
        QFETCH(QString, text);
        QFETCH(bool, address);
        QCOMPARE(IsPlaylistAddress(text), address);
    }

private:
    PlaylistServer m_plain;
    // Declared before the two TLS servers and so destroyed after them: the directory outlasts the
    // servers that use its certificates.
    QTemporaryDir m_certificates;
    // Pointers, because these servers can be made only once initTestCase() has their certificates.
    std::unique_ptr<PlaylistServer> m_selfSigned;
    std::unique_ptr<PlaylistServer> m_otherHost;
};

// Qt Network needs an application object for its event loop but no GUI, so the run needs no
// display.
QTEST_GUILESS_MAIN(TestPlaylistFetch)
#include "tst_playlistfetch.moc"
