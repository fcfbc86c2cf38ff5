// Opening the unfiltered current view and walking it, against the sqlite3 shell reading the same rows.
//
// Ours: in this process, OpenStore() on the generated store (connect, check the tables, run the view's
// statement and hold its rows), then first() and next() to the end reading asString() of every field of
// every row. Closing the view and the connection afterwards is not timed.
// Theirs: `sqlite3 <store> "<the view's statement>" > /dev/null` as a whole process, from spawn to exit.
// Both sides run in turns after one untimed round of each (warm file cache); the figure is the ratio of
// their medians. The raw times go to stderr, the ratio alone to stdout.
//
// Usage: bench_view_open [--rows N] [--repeat R] [--data DIR] [--sqlite3 PROGRAM] [--only ours|shell]
// (--only runs that side alone, R times, for a profiler; it prints the side's median in ms.)

#include "BenchSupport.h"

#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"

#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::bench::Median;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct OurTimes {
    double openMs = 0;
    double walkMs = 0;
    double totalMs() const { return openMs + walkMs; }
};

// The characters read, so that the reads cannot be left out.
qint64 g_sink = 0;

OurTimes OpenAndWalk(const QString& exePath) {
    using namespace kestrova;
    Connection connection;
    Command command(connection);
    Dataset view(connection);
    OurTimes times;
    const Clock::time_point start = Clock::now();
    OpenStore(connection, command, view, exePath);
    times.openMs = MillisecondsSince(start);
    const Clock::time_point walk = Clock::now();
    const int fields = view.fieldCount();
    for (view.first(); !view.eof(); view.next()) {
        for (int field = 0; field < fields; ++field)
            g_sink += view.asString(field).size();
    }
    times.walkMs = MillisecondsSince(walk);
    return times;
}

int Run(int argc, char** argv) {
    using namespace kestrova::bench;
    const int rows = Option(argc, argv, "--rows", QStringLiteral("100000")).toInt();
    const int repeat = std::max(1, Option(argc, argv, "--repeat", QStringLiteral("5")).toInt());
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString shell = Option(argc, argv, "--sqlite3", QStringLiteral("sqlite3"));
    const QString only = Option(argc, argv, "--only", QString());

    const QString exePath = EnsureChannelStore(dataDir + QStringLiteral("/rows-%1").arg(rows), rows);
    const QString storePath = kestrova::StorePathFor(exePath);
    const QString sql = kestrova::InitialViewStatement();
    QTextStream err(stderr);
    QTextStream out(stdout);

    if (only == QLatin1String("ours") || only == QLatin1String("shell")) {
        std::vector<double> samples;
        for (int i = 0; i < repeat; ++i)
            samples.push_back(only == QLatin1String("ours") ? OpenAndWalk(exePath).totalMs()
                                                            : ShellRunMs(shell, storePath, sql));
        err << "# " << only << " ms: " << FormatSamples(samples) << '\n';
        out << QString::number(Median(samples), 'f', 1) << '\n';
        return 0;
    }
    if (!only.isEmpty())
        throw kestrova::Error(QStringLiteral("--only takes ours or shell, not %1").arg(only));

    // One untimed round of each side: the file is in the page cache for both, the heap grown for ours.
    ShellRunMs(shell, storePath, sql);
    OpenAndWalk(exePath);

    std::vector<double> shellMs;
    std::vector<double> oursMs;
    std::vector<double> openMs;
    std::vector<double> walkMs;
    for (int i = 0; i < repeat; ++i) {
        shellMs.push_back(ShellRunMs(shell, storePath, sql));
        const OurTimes ours = OpenAndWalk(exePath);
        oursMs.push_back(ours.totalMs());
        openMs.push_back(ours.openMs);
        walkMs.push_back(ours.walkMs);
    }
    const double shellMedian = Median(shellMs);
    const double oursMedian = Median(oursMs);
    err << "# view_open " << rows << " rows, median of " << repeat << ": in-process OpenStore + walk of every field "
        << QString::number(oursMedian, 'f', 1) << " ms (open " << QString::number(Median(openMs), 'f', 1) << ", walk "
        << QString::number(Median(walkMs), 'f', 1) << "); sqlite3 shell process "
        << QString::number(shellMedian, 'f', 1) << " ms\n";
    err << "#   ours ms:  " << FormatSamples(oursMs) << "\n#   shell ms: " << FormatSamples(shellMs) << '\n';
    out << QString::number(oursMedian / shellMedian, 'f', 2) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_view_open", Run);
}
