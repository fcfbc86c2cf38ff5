// Ten probe windows side by side on the real engine, each on a 1920x1080 H.264/AAC stream served in real time
// on loopback (a server on a thread of its own). As in a check run, a slot whose probe has ended starts the next
// one, for --waves rounds (4 unless given: 40 probes), so that the figures show the steady cost of ten busy slots
// and not only the program's first probes, which also grow its heap (the first round's CPU share is printed on
// stderr as well). Prints one figure on stdout, what was measured on stderr:
//   --figure cpu    CPU time of the process over the wall time from the first start to the last verdict, in
//                   percent of one core (the loopback server's sending is included: a small part)
//   --figure rss    peak resident memory during the run minus the resident memory just before it, in MiB
//   --figure stall  the longest gap between two turns of the GUI thread's event loop, less the 10 ms probing
//                   timer's period, in ms, over a run that adds three sources that never answer (they time out
//                   after 5 s and are destroyed while still waiting)
//   --figure hostile
//                   ten probes side by side (a check run's ten slots, time-out 10 s) on ten HLS playlists of
//                   --segments segments each (2,000,000 unless given: some 56 MB of text each, whose segments are
//                   never served), served on loopback by a second process (this program with --serve-flood, so
//                   that the served text is not counted): the peak resident memory of the process (VmHWM) once
//                   every probe has its verdict and every engine is destroyed, in MiB
// The stream is generated once with ffmpeg into --data and reused.
#include "BenchStreams.h"
#include "BenchSupport.h"
#include "LoopbackServer.h"
#include "TestStream.h"
#include "check/MpvEngine.h"
#include "check/Probe.h"
#include "common/Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <functional>

#include <sys/resource.h>

#include <clocale>
#include <cstdio>
#include <unistd.h>

using namespace kestrova;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kHostileSources = 10;

// The segments of each hostile playlist: --segments, 2,000,000 unless given.
QString HostileSegments(int argc, char** argv) {
    return bench::Option(argc, argv, "--segments", QStringLiteral("2000000"));
}

// The second process of --figure hostile: serves the playlists on loopback, prints the server's base URL on a
// line of its own, and ends when its standard input closes.
int ServeFlood(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::LoopbackServer server;
    test::LoopbackServer::Route route;
    route.body = test::MakeFloodPlaylist(HostileSegments(argc, argv).toInt());
    route.contentType = "application/vnd.apple.mpegurl";
    for (int i = 0; i < kHostileSources; ++i)
        server.addRoute("/flood" + QByteArray::number(i) + ".m3u8", route);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    std::printf("%s\n", qPrintable(server.url(QString())));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int RunHostile(QCoreApplication& app, int argc, char** argv) {
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {"--serve-flood", "--segments", HostileSegments(argc, argv)});
    if (!server.waitForReadyRead(120000))
        throw Error(QStringLiteral("the playlist server did not start: %1").arg(server.errorString()));
    const QString base = QString::fromUtf8(server.readLine()).trimmed();
    QThread::msleep(3000);  // the user's reaction time: the library has been loaded by the time a check starts

    QObject owner;
    const long baseKiB = bench::PeakResidentKiB();
    int running = 0, ng = 0;
    QStringList results;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < kHostileSources; ++i) {
        // One per turn of the event loop, as the check scheduler starts its slots.
        QTimer::singleShot(0, &app, [&, i] {
            auto* window = new Probe(&owner);
            window->SlotIndex = i;
            window->ChannelId = i + 1;
            window->Url = base + QStringLiteral("/flood%1.m3u8").arg(i);
            window->TimeoutMs = 10000;
            window->OnFinished = [&](Probe& done) {
                ng += done.Verdict() == VerdictNG ? 1 : 0;
                results.append(QStringLiteral("#%1 verdict %2 after %3 ms")
                                   .arg(done.SlotIndex)
                                   .arg(done.Verdict())
                                   .arg(wall.elapsed()));
                if (--running == 0)
                    QTimer::singleShot(0, &app, &QCoreApplication::quit);
            };
            ++running;
            window->StartPlayer(Probe::Mode::Probe);
        });
    }
    QCoreApplication::exec();
    if (!WaitForEngineShutdown(std::chrono::seconds(30)))
        std::fprintf(stderr, "warning: engines still being destroyed after 30 s\n");
    const long peakKiB = bench::PeakResidentKiB();
    server.closeWriteChannel();
    server.waitForFinished(10000);

    for (const QString& line : results)
        std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fprintf(stderr, "%d of %d NG; %.2f s wall; peak RSS %ld KiB (%ld KiB before the probes)\n", ng,
                 kHostileSources, wall.elapsed() / 1000.0, peakKiB, baseKiB);
    std::printf("%.1f\n", peakKiB / 1024.0);
    return 0;
}

int Run(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--serve-flood")
        return ServeFlood(argc, argv);
    TuneHeapForEngines();  // as the program does at start-up
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QString figure = bench::Option(argc, argv, "--figure", QStringLiteral("cpu"));
    const QString data = bench::Option(argc, argv, "--data", QStringLiteral("."));
    PreloadEngineLibrary();  // as the program does at start-up
    if (figure == QLatin1String("hostile"))
        return RunHostile(app, argc, argv);

    bench::LoopbackStreams servers(bench::EnsureTestStream(data + QStringLiteral("/probe10_1080p.ts"),
                                                           QStringLiteral("1920x1080"), 12,
                                                           {"-b:v", "3M", "-b:a", "96k"}),
                                   12, {"/live.ts"});
    servers.serve();
    const QString streamUrl = servers.playingBase() + QStringLiteral("/live.ts");
    const QString silentUrl = servers.silentBase() + QStringLiteral("/live.ts");
    QThread::msleep(3000);  // the user's reaction time: the library has been loaded by the time a check starts

    QObject owner;
    const int silentCount = figure == QLatin1String("stall") ? 3 : 0;
    const int waves = std::max(1, bench::Option(argc, argv, "--waves", QStringLiteral("4")).toInt());
    int firstRoundLeft = 10;  // the first ten probes, until each has its verdict
    double firstRoundCpu = 0, firstRoundSeconds = 0;
    int running = 0, ok = 0;
    QStringList results;

    long peakKiB = 0;
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, [&] { peakKiB = std::max(peakKiB, bench::ResidentKiB()); });
    qint64 longestGapMs = 0;
    QElapsedTimer sinceLast;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { longestGapMs = std::max(longestGapMs, sinceLast.restart() - 10); });

    const long baseKiB = bench::ResidentKiB();
    const double cpuStart = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    if (figure == QLatin1String("rss"))
        sampler.start();
    if (silentCount > 0) {
        sinceLast.start();
        heartbeat.start();
    }
    // Probes start one per turn of the event loop, as the check scheduler starts its slots.
    const int total = 10 + silentCount;
    int startedCount = 0;
    int streamsLeft = 10 * (waves - 1);
    int probeNumber = 0;
    std::function<void(int)> startOne = [&](int i) {
        auto* window = new Probe(&owner);
        window->SlotIndex = i;
        window->ChannelId = ++probeNumber;
        window->Url = i < 10 ? streamUrl : silentUrl;
        window->TimeoutMs = i < 10 ? 20000 : 5000;
        window->OnFinished = [&](Probe& done) {
            if (done.ChannelId <= 10 && --firstRoundLeft == 0) {
                firstRoundCpu = CpuSeconds() - cpuStart;
                firstRoundSeconds = wall.elapsed() / 1000.0;
            }
            // A slot that goes on stays busy until its next probe has started: probes that finish together must
            // not end the run before the next ones are under way.
            if (done.SlotIndex < 10 && streamsLeft > 0) {
                --streamsLeft;
                const int slot = done.SlotIndex;
                QTimer::singleShot(0, &app, [&startOne, &running, slot] {
                    --running;
                    startOne(slot);
                });
            } else {
                --running;
            }
            ok += done.Verdict() == VerdictOK ? 1 : 0;
            results.append(QStringLiteral("#%1 verdict %2 %3x%4 connect %5 ms speed %6 KB/s")
                               .arg(done.SlotIndex)
                               .arg(done.Verdict())
                               .arg(done.VideoWidth())
                               .arg(done.VideoHeight())
                               .arg(done.ConnectMs())
                               .arg(done.SpeedKBps()));
            if (running == 0 && startedCount == total && streamsLeft == 0)
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
        };
        ++running;
        if (startedCount < total)
            ++startedCount;
        QElapsedTimer starting;
        starting.start();
        window->StartPlayer(Probe::Mode::Probe);
        std::fprintf(stderr, "probe %d started in %lld ms\n", i, static_cast<long long>(starting.elapsed()));
        if (startedCount < total && i + 1 < total)
            QTimer::singleShot(0, &app, [&startOne, i] { startOne(i + 1); });
    };
    QTimer::singleShot(0, &app, [&startOne] { startOne(0); });
    QCoreApplication::exec();
    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpuStart;
    sampler.stop();
    heartbeat.stop();

    for (const QString& line : results)
        std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fprintf(stderr, "%d of %d OK; %.2f s wall, %.2f s CPU, peak RSS %ld KiB over a base of %ld KiB\n", ok,
                 10 * waves, seconds, cpu, peakKiB, baseKiB);
    if (firstRoundSeconds > 0)
        std::fprintf(
            stderr, "first round (the first ten probes, until each had its verdict): %.2f s wall, %.2f s CPU, %.1f%%\n",
            firstRoundSeconds, firstRoundCpu, 100.0 * firstRoundCpu / firstRoundSeconds);
    if (ok != 10 * waves)
        std::fprintf(stderr, "warning: not every stream was proved playing\n");

    if (figure == QLatin1String("rss"))
        std::printf("%.1f\n", (peakKiB - baseKiB) / 1024.0);
    else if (figure == QLatin1String("stall"))
        std::printf("%lld\n", static_cast<long long>(longestGapMs));
    else
        std::printf("%.1f\n", 100.0 * cpu / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_check_probe10", Run);
}
