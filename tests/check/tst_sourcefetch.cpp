// The program's own requests to a source's server, against a loopback server sending at fixed rates: the speed
// sample times what arrives (a file, a stream, the segment of an HLS list), and tells nothing where nothing can be
// timed; the count of a playlist's entries stops once there are more than the bound.
#include "LoopbackServer.h"
#include "TestStream.h"
#include "check/SourceFetch.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace kestrova;
using test::LoopbackServer;

namespace {

// Builds a zero-filled body with 0x47 at every 188th byte. The size need not be a multiple of 188:
// 1300000 bytes hold 6914 whole packets and 168 bytes of one more, which still begins with its
// sync byte.
QByteArray Bytes(qint64 size) {
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; i += 188)
        bytes[i] = 0x47;  // a transport stream's sync bytes: media, not text
    return bytes;
}

// Rates are in units of 1024 bytes, the same unit the speed test divides by when it compares. At
// 4096 the 1300000-byte body takes about 0.31 s, at 16384 about 0.08 s.
LoopbackServer::Route Paced(const QByteArray& body, qint64 kbPerSecond, bool leadSecond = false) {
    LoopbackServer::Route route;
    route.body = body;
    route.contentType = "video/mp2t";
    route.bytesPerSecond = kbPerSecond * 1024;
    route.leadSecond = leadSecond;
    return route;
}

// Sets no rate, unlike Paced: playlists and pages are only read on the way to a verdict, and no
// expected speed rests on them.
LoopbackServer::Route Text(const QByteArray& body, const QByteArray& type = "application/vnd.apple.mpegurl") {
    LoopbackServer::Route route;
    route.body = body;
    route.contentType = type;
    return route;
}

// Turns the asynchronous sample into a plain call by running the event loop until the callback
// comes. The handle has to be kept in `fetch` meanwhile, since a fetch whose handle is destroyed
// never reports. It is declared after `result` and `done`, so it is destroyed before the variables
// its callback writes to.
SpeedSample Sample(const QString& url, const QString& userAgent = QString()) {
    SpeedSample result;
    bool done = false;
    FetchRequest request;
    request.url = url;
    request.userAgent = userAgent;
    const auto fetch = SourceFetch::SampleSpeed(request, [&](const SpeedSample& sample) {
        result = sample;
        done = true;
    });
    // On failure the QTRY macro executes a bare `return`, which would not compile in a function
    // returning a SpeedSample, so a lambda takes it. After a time-out the test is marked failed,
    // but the caller still goes on, with a default `result`.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, SourceFetch::SampleLimitMs + 20000); }();
    return result;
}

}  // namespace

class TstSourceFetch : public QObject {
    Q_OBJECT

    LoopbackServer m_server;

private slots:
    void initTestCase() {
        m_server.addRoute("/small-4096.ts", Paced(Bytes(1300000), 4096));
        m_server.addRoute("/small-16384.ts", Paced(Bytes(1300000), 16384));
        // Both live bodies are long enough to look endless: 64 MiB at 256 KB/s and 4 MiB at 16
        // KB/s each come to about 256 s of sending.
        m_server.addRoute("/live-256.ts", Paced(Bytes(64 << 20), 256, true));
        m_server.addRoute("/live-16.ts", Paced(Bytes(4 << 20), 16, true));
        for (int i = 0; i < 6; ++i) {
            // The two sets of segments differ in rate so that the speed read shows which playlist
            // was followed: 384 for `seg`, 2048 for `hi`. They are short transfers, about 0.12 s
            // and 0.1 s each.
            m_server.addRoute("/hls/seg" + QByteArray::number(i) + ".ts", Paced(Bytes(46000), 384));
            m_server.addRoute("/hls/hi" + QByteArray::number(i) + ".ts", Paced(Bytes(200000), 2048));
        }
        // Without an EXT-X-ENDLIST tag the list counts as live, and it starts at seg3 as a window
        // that has moved on would.
        m_server.addRoute("/hls/live.m3u8", Text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg3.ts\n#EXTINF:2,\n"
                                                 "seg4.ts\n#EXTINF:2,\nseg5.ts\n"));
        m_server.addRoute("/hls/hi.m3u8", Text("#EXTM3U\n#EXTINF:2,\nhi0.ts\n#EXTINF:2,\nhi1.ts\n#EXT-X-ENDLIST\n"));
        // The higher bandwidth stands second, so taking the first variant would read 384 instead
        // of 2048. One variant is a relative address and the other an absolute one, so both forms
        // have to resolve.
        m_server.addRoute("/hls/master.m3u8",
                          Text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180\nlive.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=1800000,RESOLUTION=1280x720\n" +
                               m_server.url("/hls/hi.m3u8").toUtf8() + "\n"));
        // One file, its segments given as byte ranges of it.
        m_server.addRoute("/hls/ranges.ts", Paced(Bytes(400000), 2048));
        // The second range gives no offset and so continues where the first ended: bytes 0 to
        // 199999, then 200000 to 399999, which together are exactly the 400000 bytes of ranges.ts.
        m_server.addRoute("/hls/ranges.m3u8", Text("#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:200000@0\nranges.ts\n"
                                                   "#EXTINF:2,\n#EXT-X-BYTERANGE:200000\nranges.ts\n#EXT-X-ENDLIST\n"));
        // The target is given as a path without a host, to be resolved against the address first
        // asked for. A speed of 4096 shows that the target's body was timed.
        LoopbackServer::Route moved;
        moved.status = "302 Found";
        moved.headers = {{"Location", "/small-4096.ts"}};
        m_server.addRoute("/moved.ts", moved);
        // The same route serves two tests: asked as "Player/2" it sends its body, asked without
        // that name it is expected to answer 403.
        LoopbackServer::Route agent = Paced(Bytes(1300000), 4096);
        agent.userAgent = "Player/2";
        m_server.addRoute("/agent.ts", agent);
        m_server.addRoute("/page.html", Text("<!DOCTYPE html>\n<html><body>no</body></html>\n", "text/html"));
        m_server.addRoute("/empty.m3u8", Text("#EXTM3U\n#EXT-X-ENDLIST\n"));
        m_server.addRoute("/flood.m3u8", Text(test::MakeFloodPlaylist(400000)));
        m_server.addRoute("/list.m3u8", Text(test::MakeFloodPlaylist(9500)));
    }

    // What arrives is timed, within 15%: short transfers by the time from the answer's header to their last byte,
    // long ones over their second half (a live server's first second at once does not count).
    void speedIsTheRateOfWhatArrives_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<double>("kbPerSecond");
        QTest::newRow("1.3 MB file at 4096 KB/s") << "/small-4096.ts"
                                                  << "" << 4096.0;
        QTest::newRow("1.3 MB file at 16384 KB/s") << "/small-16384.ts"
                                                   << "" << 16384.0;
        QTest::newRow("live stream at 256 KB/s") << "/live-256.ts"
                                                 << "" << 256.0;
        QTest::newRow("live stream at 16 KB/s") << "/live-16.ts"
                                                << "" << 16.0;
        QTest::newRow("live HLS list: its last segment, 45 KB at 384 KB/s") << "/hls/live.m3u8"
                                                                            << "" << 384.0;
        QTest::newRow("HLS master: the variant of the highest bandwidth") << "/hls/master.m3u8"
                                                                          << "" << 2048.0;
        QTest::newRow("HLS segment as a byte range") << "/hls/ranges.m3u8"
                                                     << "" << 2048.0;
        QTest::newRow("redirect followed") << "/moved.ts"
                                           << "" << 4096.0;
        QTest::newRow("the source's own User-Agent") << "/agent.ts"
                                                     << "Player/2" << 4096.0;
    }
    void speedIsTheRateOfWhatArrives() {
        QFETCH(QString, path);
        QFETCH(QString, userAgent);
        QFETCH(double, kbPerSecond);
        const SpeedSample sample = Sample(m_server.url(path), userAgent);
        QVERIFY2(sample.measured, qPrintable(sample.what));
        const double read = double(sample.bytesPerSecond) / 1024;
        // The margin is relative: 4096 passes from about 3482 to 4710, and 16 from 13.6 to 18.4.
        // No two of the rates served have overlapping margins, so a speed taken from the wrong
        // route fails.
        QVERIFY2(qAbs(read - kbPerSecond) <= kbPerSecond * 0.15,
                 qPrintable(QStringLiteral("read %1 KB/s: %2").arg(read).arg(sample.what)));
    }

    // `why` is a part of the sample's own explanation, compared without regard to case, so each
    // row must fail for its own reason and not merely fail.
    void nothingIsMeasuredWhereNothingArrivesToTime_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("why");
        QTest::newRow("404") << m_server.url("/missing.ts") << "http 404";
        QTest::newRow("another User-Agent refused") << m_server.url("/agent.ts") << "http 403";
        QTest::newRow("a page") << m_server.url("/page.html") << "not media";
        QTest::newRow("a playlist without entries") << m_server.url("/empty.m3u8") << "without an entry";
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/a.ts").arg(LoopbackServer::RefusedPort())
                                 << "refused";
        QTest::newRow("not HTTP") << "rtmp://127.0.0.1/live/a"
                                  << "not fetched";
    }
    void nothingIsMeasuredWhereNothingArrivesToTime() {
        QFETCH(QString, url);
        QFETCH(QString, why);
        const SpeedSample sample = Sample(url);
        QVERIFY(!sample.measured);
        QCOMPARE(sample.bytesPerSecond, 0);
        QVERIFY2(sample.what.contains(why, Qt::CaseInsensitive), qPrintable(sample.what));
    }

    // A server that never answers: the sample gives up within its bound.
    void silentServerGivesNothingWithinTheBound() {
        const LoopbackServer silent(true);
        QElapsedTimer clock;
        clock.start();
        const SpeedSample sample = Sample(silent.url("/a.ts"));
        QVERIFY(!sample.measured);
        // Sample itself waits up to 20 s past the limit, so an answer that is 5 to 20 s late still
        // gets here and fails with its elapsed time shown.
        QVERIFY2(clock.elapsed() < SourceFetch::SampleLimitMs + 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // A count of 10001 means "more than 10000", whatever the real length; 9500 lies under the
    // bound and is exact. A master playlist counts its variants, and -1 stands for no count at
    // all, as for media or a 404.
    void entriesAreCountedToTheBound_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("entries");
        QTest::newRow("400,000 segments") << "/flood.m3u8" << 10001;
        QTest::newRow("9,500 segments") << "/list.m3u8" << 9500;
        QTest::newRow("master") << "/hls/master.m3u8" << 2;
        QTest::newRow("media, no playlist") << "/small-16384.ts" << -1;
        QTest::newRow("404") << "/missing.m3u8" << -1;
    }
    void entriesAreCountedToTheBound() {
        QFETCH(QString, path);
        QFETCH(int, entries);
        // Starts at -2 because -1 is a valid answer; the wait below could not otherwise tell it
        // from no answer yet.
        int counted = -2;
        FetchRequest request;
        request.url = m_server.url(path);
        const auto fetch = SourceFetch::CountEntries(request, 10000, [&](int count) { counted = count; });
        QTRY_VERIFY_WITH_TIMEOUT(counted != -2, 30000);
        QCOMPARE(counted, entries);
    }

    // A fetch whose handle has gone reports nothing, and stops.
    void destroyedHandleReportsNothing() {
        int reports = 0;
        FetchRequest request;
        request.url = m_server.url("/live-256.ts");
        // The server's record of requests also holds those of earlier tests, so the wait is for
        // growth past this number.
        const qsizetype before = m_server.requests().size();
        {
            // Waiting for the request to reach the server means the handle is dropped with the
            // fetch under way, not before it has begun.
            const auto fetch = SourceFetch::SampleSpeed(request, [&](const SpeedSample&) { ++reports; });
            QTRY_VERIFY(m_server.requests().size() > before);
        }
        // A sample of the same source started after it has reported: the first one's time to report has passed.
        bool laterReported = false;
        const auto later = SourceFetch::SampleSpeed(request, [&](const SpeedSample&) { laterReported = true; });
        QTRY_VERIFY_WITH_TIMEOUT(laterReported, 60000);
        QCOMPARE(reports, 0);
    }
};

QTEST_MAIN(TstSourceFetch)
#include "tst_sourcefetch.moc"
