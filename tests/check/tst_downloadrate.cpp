// The download rate recovered from libmpv's smoothed "cache-speed" figure: a source's windows of counting are
// fed as libmpv reports them (half the last window's rate plus half the one before, truncated to whole bytes),
// and the rate read back must be the window's own, never that of the opening or the reader's first window.
#include "check/DownloadRate.h"

#include <QtTest>

#include <cmath>

using namespace kestrova;

namespace {

// One window of libmpv's counting: its rate in bytes per second and when the engine's reading sees it close.
struct Window {
    double bytesPerSecond;
    qint64 seenAtMs;
};

// Feeds the windows as libmpv reports them, with readings every 100 ms in between that see no change; answers
// the rate read back after each window (-1 while pending).
QList<qint64> Feed(DownloadRate& rate, const QList<Window>& windows, qint64 fromMs) {
    QList<qint64> read;
    double previous = 0;
    qint64 reported = 0;
    qint64 now = fromMs;
    for (const Window& window : windows) {
        for (; now < window.seenAtMs; now += 100)
            rate.Reported(reported, now);
        reported = static_cast<qint64>(0.5 * previous + 0.5 * window.bytesPerSecond);
        previous = window.bytesPerSecond;
        now = window.seenAtMs;
        rate.Reported(reported, now);
        read.append(rate.Pending() ? -1 : rate.BytesPerSecond());
    }
    return read;
}

}  // namespace

class TstDownloadRate : public QObject {
    Q_OBJECT

private slots:
    void windowsAfterTheReadersFirstAreReadExactly_data() {
        QTest::addColumn<QList<double>>("rates");  // opening, reader's first window, then steady windows
        QTest::addColumn<QList<qint64>>("expected");
        // The opening's window reaches back to the library's start: a few bytes per second.
        QTest::newRow("twice real time, start-up burst drained in the first window")
            << QList<double>{7013.4, 209746.0, 131944.0, 131950.7, 98000.0}
            << QList<qint64>{-1, -1, 131944, 131950, 98000};
        QTest::newRow("sound only") << QList<double>{216.9, 12384.0, 10120.0, 10121.5}
                                    << QList<qint64>{-1, -1, 10120, 10121};
        QTest::newRow("stalled after the first window: nothing received")
            << QList<double>{4204.2, 33098.0, 0.0, 0.0} << QList<qint64>{-1, -1, 0, 0};
    }
    void windowsAfterTheReadersFirstAreReadExactly() {
        QFETCH(QList<double>, rates);
        QFETCH(QList<qint64>, expected);
        DownloadRate rate;
        rate.NewSource();
        rate.Reported(0, 900);  // no window closed yet
        rate.Loaded(1000);
        QList<Window> windows;
        for (int i = 0; i < rates.size(); ++i)
            windows.append({rates.at(i), 1050 + 1040 * i});
        const QList<qint64> read = Feed(rate, windows, 1000);
        QCOMPARE(read.size(), expected.size());
        for (int i = 0; i < read.size(); ++i) {
            // libmpv truncates each figure to whole bytes: a recovered rate may be a byte per second off.
            QVERIFY2(expected.at(i) < 0 ? read.at(i) < 0 : std::llabs(read.at(i) - expected.at(i)) <= 1,
                     qPrintable(
                         QStringLiteral("window %1: read %2, expected %3").arg(i).arg(read.at(i)).arg(expected.at(i))));
        }
    }

    // A process that has run for hours makes the opening's figure truncate to 0: the first change seen is then
    // the reader's first window, which must still not count.
    void openingFigureOfZeroStillSkipsTheReadersFirstWindow() {
        DownloadRate rate;
        rate.Loaded(1000);
        const QList<qint64> read = Feed(rate, {{0.9, 1050}, {150000.0, 2090}, {100000.0, 3130}}, 1000);
        QCOMPARE(read, (QList<qint64>{-1, -1, 100000}));
    }

    // Another source (a playlist's entry, a viewer's next source) counts from nothing, as libmpv does.
    void newSourceForgetsTheLastOne() {
        DownloadRate rate;
        rate.Loaded(1000);
        QCOMPARE(Feed(rate, {{5000.0, 1050}, {90000.0, 2090}, {60000.0, 3130}}, 1000).last(), 60000);
        rate.NewSource();
        QVERIFY(rate.Pending());
        QCOMPARE(rate.BytesPerSecond(), 0);
        rate.Loaded(5000);
        QCOMPARE(Feed(rate, {{3000.0, 5050}, {40000.0, 6090}, {20000.0, 7130}}, 5000), (QList<qint64>{-1, -1, 20000}));
    }
};

QTEST_MAIN(TstDownloadRate)
#include "tst_downloadrate.moc"
