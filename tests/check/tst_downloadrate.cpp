// The rate at which a source's bytes arrived while it delivered them: timed where the program reads them from the
// socket (TransferTiming), and from readings of libmpv's reader state as the engine takes them: a simulated reader
// receives bytes in phases (reading at a rate, resting with a full buffer or after the end, pausing for a live list's
// next segment, starving for slow bytes), libmpv's smoothed figure is made from them as libmpv makes it, and the rate
// read back must be the rate of the phases that delivered.
#include "check/DownloadRate.h"

#include <QtTest>

#include <cmath>

using namespace kestrova;

namespace {

// Paused: bytes may come, no packet completes. Unread: reading as ever, but the engine's thread is too busy to
// take readings. CatchingUp: packets complete (at `bytesPerSecond`) out of bytes that came before, none arrive.
enum class Phase { Reading, Paused, Starving, Full, Ended, Unread, CatchingUp };

struct Step {
    Phase phase;
    qint64 ms;
    double bytesPerSecond = 0;  // what arrives meanwhile (also in a pause between the packets of a slow stream)
};

// The reader and libmpv's counting, read every 25 ms from `fromMs` on. libmpv closes a window at its first
// update at least a second after the last one, and reports half the rate of the last window plus half the one
// before, truncated; its first window reaches back to the start of its clock (here 60 s), so the first figure
// is about nothing. Answers the rate read back after the whole script (-1 while pending).
struct Reader {
    static constexpr qint64 ReadEveryMs = 25;
    DownloadRate rate;
    qint64 now = 0;
    double received = 0;  // bytes since the last window closed
    double previousWindow = 0;
    qint64 windowOpenedAt = -60000;
    qint64 reported = 0;
    qint64 buffered = 0;

    explicit Reader(qint64 fromMs) : now(fromMs) { windowOpenedAt = fromMs - 60000; }

    void run(const QList<Step>& steps) {
        for (const Step& step : steps) {
            for (qint64 spent = 0; spent < step.ms; spent += ReadEveryMs) {
                now += ReadEveryMs;
                const double arrived = step.phase == Phase::CatchingUp ? 0 : step.bytesPerSecond * ReadEveryMs / 1000.0;
                received += arrived;
                if (step.phase == Phase::CatchingUp)
                    buffered += qint64(step.bytesPerSecond * ReadEveryMs / 1000.0);
                // Packets reach the buffer only now and then while a slow source starves the player.
                const bool reading = step.phase == Phase::Reading || step.phase == Phase::Unread;
                if (reading || (step.phase == Phase::Starving && (now / ReadEveryMs) % 8 == 0))
                    buffered += qint64(std::ceil(arrived)) + 1;
                if (now - windowOpenedAt >= 1000) {
                    const double window = received * 1000.0 / double(now - windowOpenedAt);
                    reported = qint64(0.5 * previousWindow + 0.5 * window);
                    previousWindow = window;
                    received = 0;
                    windowOpenedAt = now;
                }
                ReaderSample sample;
                sample.reportedBytesPerSecond = reported;
                sample.bufferedBytes = buffered;
                sample.idle = step.phase == Phase::Full || step.phase == Phase::Ended;
                sample.ended = step.phase == Phase::Ended;
                sample.starving = step.phase == Phase::Starving;
                if (step.phase != Phase::Unread)
                    rate.Sampled(sample, now);
            }
        }
    }
    qint64 read() const { return rate.Pending() ? -1 : rate.BytesPerSecond(); }
};

// Reads of an answer's body: `withHeader` bytes came with the header at 0 ms, then `bytes` every `everyMs` from
// `fromMs` to `toMs` (inclusive).
struct Arrival {
    qint64 withHeader = 0;
    double fromMs = 0, everyMs = 0, toMs = 0;
    qint64 bytes = 0;
};

}  // namespace

class TstDownloadRate : public QObject {
    Q_OBJECT

private slots:
    // An answer timed at the socket: the bytes after the header's read over the time since it; a transfer of
    // 0.4 s or more over its second half. Reads every 2 ms are a fine-paced server; every 20 ms a coarse one.
    void transferTiming_data() {
        QTest::addColumn<QList<Arrival>>("arrivals");
        QTest::addColumn<double>("expected");  // bytes per second; -1: no rate
        const auto paced = [](double bytesPerSecond, double everyMs, double totalBytes, qint64 withHeader = 0) {
            const qint64 bytes = qint64(bytesPerSecond * everyMs / 1000);
            return Arrival{withHeader, everyMs, everyMs, totalBytes / double(bytes) * everyMs, bytes};
        };
        QTest::newRow("45 KB segment at 384 KB/s, fine reads") << QList<Arrival>{paced(393216, 2, 46080)} << 393216.0;
        QTest::newRow("40 KB segment at 2048 KB/s, fine reads")
            << QList<Arrival>{paced(2097152, 2, 40960)} << 2097152.0;
        QTest::newRow("40 KB segment at 2048 KB/s, in one read 20 ms after the header")
            << QList<Arrival>{{0, 20, 20, 20, 40960}} << 2048000.0;
        QTest::newRow("1.3 MB file at 16384 KB/s, the header's read with 64 KB of it")
            << QList<Arrival>{paced(16777216, 2, 1300000, 65536)} << 16777216.0;
        QTest::newRow("1.3 MB file at 4096 KB/s, coarse reads")
            << QList<Arrival>{paced(4194304, 20, 1300000)} << 4194304.0;
        // A live server: its first second at once (with the header, and in the reads right after), then its rate.
        QTest::newRow("live stream after its first second at once")
            << QList<Arrival>{{16000, 1, 1, 5, 2000}, paced(16794, 20, 16794 * 1.5)} << 16794.0;
        QTest::newRow("live stream after its first second at once, fine reads")
            << QList<Arrival>{{0, 1, 1, 3, 100000}, paced(262144, 2, 262144 * 1.5)} << 262144.0;
        QTest::newRow("all with the header") << QList<Arrival>{{1300000, 0, 0, 0, 0}} << -1.0;
        QTest::newRow("too few bytes to time") << QList<Arrival>{{0, 10, 10, 40, 400}} << -1.0;
    }
    void transferTiming() {
        QFETCH(QList<Arrival>, arrivals);
        QFETCH(double, expected);
        TransferTiming timing;
        const qint64 headerAt = 5'000'000'000;  // ns of the clock
        timing.Header(headerAt, arrivals.first().withHeader);
        double offsetMs = 0;  // each arrival after the one before
        for (const Arrival& arrival : arrivals) {
            double at = arrival.fromMs;
            for (; arrival.bytes > 0 && at <= arrival.toMs + 1e-9; at += arrival.everyMs)
                timing.Read(headerAt + qint64((offsetMs + at) * 1e6), arrival.bytes);
            offsetMs += at - arrival.everyMs;
        }
        const qint64 rate = timing.BytesPerSecond();
        QVERIFY2(expected < 0 ? rate < 0 : rate >= 0 && std::abs(double(rate) - expected) <= expected * 0.06,
                 qPrintable(QStringLiteral("read %1, expected %2").arg(rate).arg(expected)));
    }

    // Each script starts as the source is loaded: the reader's first window drains what piled up while it
    // opened (here at 3 MB/s), unless said otherwise.
    void rateWhileDelivering_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<double>("expected");  // bytes per second; -1: pending
        const Step pileUp{Phase::Reading, 1000, 3000000};
        QTest::newRow("steady stream: the reader's first window does not count")
            << QList<Step>{pileUp, {Phase::Reading, 3000, 262144}} << 262144.0;
        QTest::newRow("whole file in a burst, then the end")
            << QList<Step>{pileUp, {Phase::Reading, 500, 4194304}, {Phase::Ended, 3000}} << 4194304.0;
        QTest::newRow("burst until the buffer is full, then reading what plays")
            << QList<Step>{pileUp,
                           {Phase::Reading, 800, 2097152},
                           {Phase::Full, 150},
                           {Phase::Reading, 25, 2097152},
                           {Phase::Full, 150},
                           {Phase::Reading, 25, 2097152},
                           {Phase::Full, 2500}}
            << 2097152.0;
        QTest::newRow("live list: segments in bursts, pauses for the next one")
            << QList<Step>{pileUp,
                           {Phase::Reading, 700, 393216},
                           {Phase::Paused, 1300},
                           {Phase::Reading, 700, 393216},
                           {Phase::Paused, 1300},
                           {Phase::Reading, 700, 393216},
                           {Phase::Paused, 1300}}
            << 393216.0;
        // A slow stream: a packet completes every 200 ms or so while bytes keep coming, and the player starves.
        QList<Step> slow{pileUp};
        for (int i = 0; i < 12; ++i)
            slow << Step{Phase::Paused, 150 + 25 * (i % 3), 30000} << Step{Phase::Reading, 25, 30000};
        slow << Step{Phase::Starving, 800, 30000};
        for (int i = 0; i < 6; ++i)
            slow << Step{Phase::Paused, 175, 30000} << Step{Phase::Reading, 25, 30000};
        QTest::newRow("slow stream: packets now and then, the player starving") << slow << 30000.0;
        QTest::newRow("steady stream read late by a busy thread") << QList<Step>{pileUp,
                                                                                 {Phase::Reading, 1300, 262144},
                                                                                 {Phase::Unread, 400, 262144},
                                                                                 {Phase::Reading, 400, 262144}}
                                                                  << 262144.0;
        // A busy machine: the whole file has come, and the reader still demultiplexes what it received for a
        // second and a half. Those packets came earlier: the window in which they are read tells no rate.
        QTest::newRow("whole file demultiplexed behind its arrival") << QList<Step>{pileUp,
                                                                                    {Phase::Reading, 1000, 2097152},
                                                                                    {Phase::CatchingUp, 1500, 1048576},
                                                                                    {Phase::Ended, 2500}}
                                                                     << 2097152.0;
        QTest::newRow("stalled: starving with nothing arriving")
            << QList<Step>{pileUp, {Phase::Starving, 3000, 0}} << 0.0;
        // The whole source came within the reader's first window: its figure stands once another window closed.
        QTest::newRow("whole file within the reader's first window")
            << QList<Step>{{Phase::Reading, 400, 4194304}, {Phase::Ended, 2500}} << 4194304.0;
        QTest::newRow("first window not followed by another yet")
            << QList<Step>{{Phase::Reading, 400, 4194304}, {Phase::Ended, 500}} << -1.0;
        QTest::newRow("nothing delivered: a full buffer from the start") << QList<Step>{{Phase::Full, 3000}} << -1.0;
    }
    void rateWhileDelivering() {
        QFETCH(QList<Step>, steps);
        QFETCH(double, expected);
        Reader reader(100000);
        reader.run(steps);
        const qint64 read = reader.read();
        // Readings every 25 ms place the start and end of a burst to within a reading.
        QVERIFY2(expected < 0 ? read < 0 : read >= 0 && std::abs(double(read) - expected) <= expected * 0.06 + 1,
                 qPrintable(QStringLiteral("read %1, expected %2").arg(read).arg(expected)));
    }

    // Another source (a playlist's entry, a viewer's next source) counts from nothing, as libmpv does.
    void newSourceForgetsTheLastOne() {
        Reader reader(1000);
        reader.run({{Phase::Reading, 1000, 50000}, {Phase::Reading, 2000, 90000}});
        QCOMPARE(reader.read(), 90000);
        reader.rate.NewSource();
        QVERIFY(reader.rate.Pending());
        QCOMPARE(reader.rate.BytesPerSecond(), 0);
        reader.received = 0;
        reader.previousWindow = 0;
        reader.reported = 0;
        reader.windowOpenedAt = reader.now - 60000;
        reader.run({{Phase::Reading, 1000, 500000}, {Phase::Reading, 2000, 20000}});
        QCOMPARE(reader.read(), 20000);
    }
};

QTEST_MAIN(TstDownloadRate)
#include "tst_downloadrate.moc"
