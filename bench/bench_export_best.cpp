// The best two working sources of each channel, exported from the unfiltered view of 100,000 rows in 20,000
// channels (five sources each, their names written as lists write them: "CCTV-7", "cctv 7 HD", "ＣＣＴＶ７", ...),
// against the sqlite3 shell running the window query that ranks them the same way into /dev/null.
//
// Ours, in process: ExportSource::load() of the view, KeepBestSources() (channel keys, every row's figures and
// record, the ranking) and BuildExportPages() of one M3U8 page; the pages are freed after the clock stops. The
// shell: row_number() over each channel (its name folded by lower() and stripped of "-" and blanks, the nearest
// the shell has to the channel key) ordered by height, width, speed and connect time, rows numbered 1 and 2 kept,
// in fID order. Both sides run in turns; the figure is the ratio of their medians. Raw times go to stderr.
//
// Usage: bench_export_best [--rows N] [--repeat R] [--data DIR] [--sqlite PROGRAM]

#include "BenchSupport.h"

#include "common/Error.h"
#include "export/BestSources.h"
#include "export/ExportGenerator.h"
#include "export/ExportSource.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextStream>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::bench::FormatSamples;
using kestrova::bench::Median;

constexpr int kSourcesPerChannel = 5;

// The channel's i-th name, as lists write one channel differently.
QString ChannelName(int channel, int variant) {
    switch (variant % kSourcesPerChannel) {
    case 0:
        return QStringLiteral("CCTV-%1").arg(channel);
    case 1:
        return QStringLiteral("cctv %1 HD").arg(channel);
    case 2:
        return QStringLiteral("CCTV%1").arg(channel);
    case 3:
        return QStringLiteral("CCTV-%1 高清").arg(channel);
    default:
        return QStringLiteral("Cctv %1").arg(channel);
    }
}

int RowCount(const QString& storePath) {
    kestrova::Connection connection;
    connection.open(storePath);
    kestrova::Statement count(connection.handle(), QStringLiteral("select count(*) from RecData"));
    return count.step() ? count.column(0).toInt() : -1;
}

// A store of `rows` rows beside `exePath`, made by the program's bootstrap, figures drawn from a fixed seed.
void EnsureStore(const QString& exePath, int rows) {
    const QString storePath = kestrova::StorePathFor(exePath);
    if (QFile::exists(storePath) && RowCount(storePath) == rows)
        return;
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(storePath + QLatin1String(suffix));
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    kestrova::Connection connection;
    kestrova::Command command(connection);
    kestrova::Dataset view(connection);
    kestrova::OpenStore(connection, command, view, exePath);
    view.close();
    kestrova::Transaction transaction(connection.handle());
    kestrova::Statement insert(
        connection.handle(), QStringLiteral("insert into RecData (fGroup, fChannel, fUrl, fResult, fVWidth, fVHeight, "
                                            "fConnect, fSpeed) values (?, ?, ?, ?, ?, ?, ?, ?)"));
    QRandomGenerator random(20261214);
    const int heights[] = {360, 576, 720, 1080};
    for (int row = 0; row < rows; ++row) {
        const int channel = row / kSourcesPerChannel;
        const int height = heights[random.bounded(4)];
        insert.bind(1, QStringLiteral("G%1").arg(channel % 50));
        insert.bind(2, ChannelName(channel, row));
        insert.bind(3, QStringLiteral("http://h%1.example/live/%2.m3u8").arg(row % 97).arg(row));
        insert.bind(4, random.bounded(10) < 8 ? QStringLiteral("OK") : QStringLiteral("NG"));
        insert.bind(5, height * 16 / 9);
        insert.bind(6, height);
        insert.bind(7, int(random.bounded(3000)));
        insert.bind(8, int(random.bounded(5000)));
        insert.step();
        insert.reset();
    }
    transaction.commit();
}

qint64 g_sink = 0;

double BestExportMs(const kestrova::Dataset& view, const QStringList& groups) {
    kestrova::BestChoice choice;
    choice.perChannel = 2;
    kestrova::ExportOptions options;
    options.text = false;
    auto source = std::make_unique<kestrova::ExportSource>();
    const Clock::time_point start = Clock::now();
    source->load(view);
    kestrova::KeepBestSources(*source, view, choice, kestrova::ChannelAliases());
    const std::vector<kestrova::ExportPage> pages = kestrova::BuildExportPages(*source, groups, options);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (const kestrova::ExportPage& page : pages)
        g_sink += page.lines.size();
    return ms;
}

const QString kShellQuery = QStringLiteral(
    "select fGroup, fChannel, fUrl from (select fID, fGroup, fChannel, fUrl, row_number() over (partition by "
    "replace(replace(lower(fChannel), '-', ''), ' ', '') order by fVHeight desc, fVWidth desc, fSpeed desc, "
    "fConnect asc) as rank from RecData where fResult = 'OK') where rank <= 2 order by fID;");

int Run(int argc, char** argv) {
    using namespace kestrova::bench;
    const int rows = Option(argc, argv, "--rows", QStringLiteral("100000")).toInt();
    const int repeat = std::max(1, Option(argc, argv, "--repeat", QStringLiteral("5")).toInt());
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString sqlite = Option(argc, argv, "--sqlite", QStringLiteral("sqlite3"));
    const QString exePath = ExecutablePathIn(dataDir + QStringLiteral("/best-%1").arg(rows));
    EnsureStore(exePath, rows);

    const OpenedView store(exePath);
    const QString storePath = kestrova::StorePathFor(exePath);
    BestExportMs(store.view, store.groups);  // untimed: the heap grown for the copy and the pages
    ShellRunMs(sqlite, storePath, kShellQuery);
    std::vector<double> ours, shell;
    for (int i = 0; i < repeat; ++i) {
        ours.push_back(BestExportMs(store.view, store.groups));
        shell.push_back(ShellRunMs(sqlite, storePath, kShellQuery));
    }
    QTextStream err(stderr);
    err << "# export_best " << rows << " rows, best 2 of " << kSourcesPerChannel << " per channel, median of " << repeat
        << ": ours " << Median(ours) << " ms; sqlite3 window query " << Median(shell) << " ms\n"
        << "#   ours ms:  " << FormatSamples(ours) << "\n#   shell ms: " << FormatSamples(shell) << '\n';
    QTextStream(stdout) << QString::number(Median(ours) / Median(shell), 'f', 2) << '\n';
    return g_sink > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_export_best", Run);
}
