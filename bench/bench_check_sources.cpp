// A check run on the real engine over 100 loopback sources, against the ideal schedule of the same sources.
//
// The sources, in a fixed shuffled order: 60 that play (a 320x240 H.264/AAC transport stream served in real time,
// each on a path of its own), 20 on a loopback port where nothing listens (refused) and 20 on a server that
// accepts and never answers. The servers run on a thread of their own, as remote servers would not share the
// program's GUI thread.
//
// Ours: the main window (offscreen) on a fresh store holding those 100 rows, ten slots, time-out 10 s, the real
// probe windows and the system's libmpv; from the press of the check button until the run ends by itself.
// Ideal: each source takes what it must: a playing one its connect time (as the run stored it) plus the 2 s of
// play that prove it, a refused one nothing, a silent one the 10 s time-out. They are packed greedily into ten
// slots in view order (each source to the slot that comes free first), as the run claims them; the ideal run
// lasts until the last slot is done.
// The figure is ours over ideal. Stdout gets the ratio alone, stderr what was measured and any source whose
// verdict was not the expected one (which makes the figure meaningless; the program exits 1).
//
// With --cli PATH, ours is that kestrova-cli instead: the whole process of "kestrova-cli --store <store> check
// --threads 10 --timeout 10" on the same fresh store, from its start until it exits (loading the engine included).
//
// With --sources 1000 (kestrova-cli only), the list a server checks: 1,000 sources in a fixed shuffled order, 600
// playing a 320x180 stream, 200 refused, 100 silent and 100 answered "404 Not Found" (NG, ideally no time, as a
// refused one), at 50 slots. With --figure rss, stdout gets the peak resident memory of the kestrova-cli process
// (VmHWM, read every 100 ms while it runs) in MiB instead of the ratio.
//
// Usage: bench_check_sources [--data DIR] [--cli PATH] [--sources 100|1000] [--figure ratio|rss]  (the stream is
// generated once with ffmpeg into DIR and reused) Runs on the offscreen platform unless QT_QPA_PLATFORM is set.

#include "BenchStreams.h"
#include "BenchSupport.h"
#include "LoopbackServer.h"

#include "app/Tfmain.h"
#include "check/MpvEngine.h"
#include "common/Error.h"
#include "run/CheckScheduler.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <random>
#include <vector>

using namespace kestrova;

namespace {

using Clock = std::chrono::steady_clock;

// The list of one figure: how many sources of each kind, the slots they are checked with, the picture's size.
struct SourceMix {
    int playing;
    int refused;
    int silent;
    int missing;  // HTTP 404
    int slotCount;
    const char* pictureSize;
};
constexpr SourceMix kDesktopMix{60, 20, 20, 0, 10, "320x240"};
constexpr SourceMix kServerMix{600, 200, 100, 100, 50, "320x180"};
constexpr int kTimeoutSeconds = 10;
constexpr double kPlayProofMs = 2000;  // the probe's 20 ticks of play
constexpr int kStreamSeconds = 20;

enum class Kind { Playing, Refused, Silent, Missing };

struct Source {
    QString url;
    Kind kind;
};

std::vector<Source> MakeSources(const SourceMix& mix, const QString& playingBase, const QString& silentBase) {
    std::vector<Source> sources;
    for (int i = 0; i < mix.playing; ++i)
        sources.push_back({playingBase + QStringLiteral("/s%1.ts").arg(i), Kind::Playing});
    const quint16 refusedPort = test::LoopbackServer::RefusedPort();
    for (int i = 0; i < mix.refused; ++i)
        sources.push_back({QStringLiteral("http://127.0.0.1:%1/r%2.ts").arg(refusedPort).arg(i), Kind::Refused});
    for (int i = 0; i < mix.silent; ++i)
        sources.push_back({silentBase + QStringLiteral("/n%1.ts").arg(i), Kind::Silent});
    for (int i = 0; i < mix.missing; ++i)  // the playing server has no such path
        sources.push_back({playingBase + QStringLiteral("/missing%1.ts").arg(i), Kind::Missing});
    std::mt19937 random(20261213);
    std::shuffle(sources.begin(), sources.end(), random);
    return sources;
}

// A fresh store of the given sources behind an executable path in `dir`.
QString MakeStore(const QString& dir, const std::vector<Source>& sources) {
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString exePath = bench::ExecutablePathIn(dir);
    Connection connection;
    Command command(connection);
    Dataset view(connection);
    OpenStore(connection, command, view, exePath);
    view.close();
    Transaction transaction(connection.handle());
    Statement insert(connection.handle(),
                     QStringLiteral("Insert into RecData (fGroup, fChannel, fUrl) values (?, ?, ?)"));
    int number = 0;
    for (const Source& source : sources) {
        insert.bind(1, QStringLiteral("Bench"));
        insert.bind(2, QStringLiteral("Channel %1").arg(++number));
        insert.bind(3, source.url);
        insert.step();
        insert.reset();
    }
    transaction.commit();
    return exePath;
}

// Greedy list scheduling: each duration, in order, goes to the slot that comes free first.
double IdealMakespanMs(const std::vector<double>& durations, int slotCount) {
    std::vector<double> freeAt(size_t(slotCount), 0.0);
    for (double duration : durations) {
        auto earliest = std::min_element(freeAt.begin(), freeAt.end());
        *earliest += duration;
    }
    return *std::max_element(freeAt.begin(), freeAt.end());
}

// Ours through the main window: from the press of the check button until the run ends by itself. `viewOrder`
// receives the fIDs of the view in its order.
double WindowRunMs(const QString& exePath, int rows, int slotCount, std::vector<qint64>& viewOrder) {
    Tfmain window(exePath);
    window.show();
    QCoreApplication::processEvents();
    Dataset& view = window.currentView();
    if (view.recordCount() != rows)
        throw Error(QStringLiteral("the main window opened %1 rows, not %2").arg(view.recordCount()).arg(rows));
    for (view.first(); !view.eof(); view.next())
        viewOrder.push_back(view.asInteger(view.fieldByName(QStringLiteral("fID"))));
    view.first();

    auto* threads = window.findChild<QSpinBox*>(QStringLiteral("neThread"));
    auto* timeout = window.findChild<QSpinBox*>(QStringLiteral("neTimeOut"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("btnCheck"));
    CheckScheduler* scheduler = window.scheduler();
    if (!threads || !timeout || !button || !scheduler)
        throw Error(QStringLiteral("the main window has no neThread, neTimeOut, btnCheck or scheduler"));
    threads->setValue(slotCount);
    timeout->setValue(kTimeoutSeconds);

    QEventLoop loop;
    bool ended = false;
    Clock::time_point endedAt;
    QObject::connect(scheduler, &CheckScheduler::runEnded, &loop, [&] {
        endedAt = Clock::now();
        ended = true;
        loop.quit();
    });
    const Clock::time_point start = Clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    if (!ended && scheduler->running())
        loop.exec();
    if (!ended)
        throw Error(QStringLiteral("the check run stopped without ending by itself"));
    return std::chrono::duration<double, std::milli>(endedAt - start).count();
}

// The peak resident memory of a running process so far, in KiB; 0 once it is gone.
long PeakResidentKiBOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Ours through kestrova-cli: the whole process of "kestrova-cli --store <store> check --threads N --timeout 10",
// from its start until it exits, engine loading included. Its progress lines go to stderr. `peakKiB` receives the
// highest VmHWM read while it ran.
double CliRunMs(const QString& cliPath, const QString& storePath, int slotCount, std::vector<qint64>& viewOrder,
                long& peakKiB) {
    {
        Connection connection;
        connection.open(storePath);
        Statement select(connection.handle(), QStringLiteral("select fID from RecData order by fid"));
        while (select.step())
            viewOrder.push_back(select.column(0).toLongLong());
    }
    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.setStandardOutputFile(QProcess::nullDevice());
    const QStringList arguments = {QStringLiteral("--store"),       storePath,
                                   QStringLiteral("check"),         QStringLiteral("--threads"),
                                   QString::number(slotCount),      QStringLiteral("--timeout"),
                                   QString::number(kTimeoutSeconds)};
    const Clock::time_point start = Clock::now();
    cli.start(cliPath, arguments);
    if (!cli.waitForStarted())
        throw Error(QStringLiteral("%1 did not run: %2").arg(cliPath, cli.errorString()));
    const qint64 pid = cli.processId();
    peakKiB = 0;
    while (!cli.waitForFinished(100))
        peakKiB = std::max(peakKiB, PeakResidentKiBOf(pid));
    const Clock::time_point end = Clock::now();
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        throw Error(QStringLiteral("%1 check ended with status %2").arg(cliPath).arg(cli.exitCode()));
    return std::chrono::duration<double, std::milli>(end - start).count();
}

int Run(int argc, char** argv) {
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = bench::Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString cliPath = bench::Option(argc, argv, "--cli", QString());
    const bool serverMix = bench::Option(argc, argv, "--sources", QStringLiteral("100")) == QLatin1String("1000");
    const SourceMix& mix = serverMix ? kServerMix : kDesktopMix;
    if (serverMix && cliPath.isEmpty())
        throw Error(QStringLiteral("--sources 1000 is a kestrova-cli figure: the desktop takes ten slots at most"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TuneHeapForEngines();  // as the program does at start-up
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    PreloadEngineLibrary();
    QTextStream err(stderr);

    QList<QByteArray> playingPaths;
    for (int i = 0; i < mix.playing; ++i)
        playingPaths.append("/s" + QByteArray::number(i) + ".ts");
    const QString size = QLatin1String(mix.pictureSize);
    bench::LoopbackStreams servers(bench::EnsureTestStream(dataDir + QStringLiteral("/sources_%1.ts").arg(size), size,
                                                           kStreamSeconds, {"-b:a", "64k"}),
                                   kStreamSeconds, playingPaths);
    servers.serve();
    const std::vector<Source> sources = MakeSources(mix, servers.playingBase(), servers.silentBase());
    const QString exePath = MakeStore(dataDir + QStringLiteral("/check-sources-%1").arg(sources.size()), sources);
    QHash<QString, Kind> kindOf;
    for (const Source& source : sources)
        kindOf.insert(source.url, source.kind);
    if (cliPath.isEmpty())
        QThread::msleep(2000);  // the user's reaction time: the engine library is loaded by the time a check starts

    std::vector<qint64> viewOrder;
    long peakKiB = 0;
    const double oursMs = cliPath.isEmpty()
                              ? WindowRunMs(exePath, int(sources.size()), mix.slotCount, viewOrder)
                              : CliRunMs(cliPath, StorePathFor(exePath), mix.slotCount, viewOrder, peakKiB);
    Connection connection;
    connection.open(StorePathFor(exePath));

    // What each row got, and what it ideally takes.
    Statement select(connection.handle(), QStringLiteral("select fUrl, fResult, fConnect from RecData where fID = ?"));
    std::vector<double> durations;
    int unexpected = 0;
    double connectSum = 0;
    int okCount = 0, ngCount = 0, toCount = 0;
    for (qint64 id : viewOrder) {
        select.bind(1, id);
        if (!select.step())
            throw Error(QStringLiteral("row %1 has gone").arg(id));
        const QString url = select.column(0).toString();
        const QString result = select.column(1).toString();
        const double connectMs = select.column(2).toDouble();
        select.reset();
        const Kind kind = kindOf.value(url);
        const QString expected = kind == Kind::Playing  ? QStringLiteral("OK")
                                 : kind == Kind::Silent ? QStringLiteral("TO")
                                                        : QStringLiteral("NG");
        okCount += result == QLatin1String("OK");
        ngCount += result == QLatin1String("NG");
        toCount += result == QLatin1String("TO");
        if (result != expected) {
            ++unexpected;
            err << "# unexpected: " << url << " got '" << result << "', expected " << expected << '\n';
        }
        if (kind == Kind::Playing) {
            connectSum += connectMs;
            durations.push_back(connectMs + kPlayProofMs);
        } else {
            durations.push_back(kind == Kind::Silent ? kTimeoutSeconds * 1000.0 : 0.0);
        }
    }
    const double idealMs = IdealMakespanMs(durations, mix.slotCount);
    err << "# ours" << (cliPath.isEmpty() ? "" : " (kestrova-cli)") << ": " << sources.size() << " sources, "
        << mix.slotCount << " slots, time-out " << kTimeoutSeconds << " s: OK " << okCount << ", NG " << ngCount
        << ", TO " << toCount << "; " << QString::number(oursMs, 'f', 0) << " ms\n";
    err << "# ideal: mean connect time of the playing sources " << QString::number(connectSum / mix.playing, 'f', 0)
        << " ms; greedy schedule " << QString::number(idealMs, 'f', 0) << " ms\n"
        << Qt::flush;
    if (unexpected > 0) {
        err << "# " << unexpected << " sources got an unexpected verdict: no figure\n" << Qt::flush;
        return 1;
    }
    err << "# peak resident memory of kestrova-cli: " << QString::number(double(peakKiB) / 1024.0, 'f', 0) << " MiB\n"
        << Qt::flush;
    const bool rssFigure = bench::Option(argc, argv, "--figure", QStringLiteral("ratio")) == QLatin1String("rss");
    QTextStream(stdout) << (rssFigure ? QString::number(double(peakKiB) / 1024.0, 'f', 0)
                                      : QString::number(oursMs / idealMs, 'f', 3))
                        << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_check_sources", Run);
}
