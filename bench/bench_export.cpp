// Rebuilding and saving the export preview pages over the unfiltered current view.
//
// Two schemes are rebuilt, as the export window rebuilds them: TEXT with one line per channel, and M3U8 split
// into one page per group. The view is the generated store's (OpenStore), the group order the one the main
// window hands to the export window (FillDistinctList over fGroup by min(fid)).
//
// --figure rebuild: a rebuild is ExportSource::load() of the view followed by BuildExportPages(). The baseline
// is load() alone, the copy every rebuild makes anyway. One round times load alone, TEXT rebuild, load alone,
// M3U8 rebuild; the figure is the median over the rounds of (TEXT + M3U8 rebuild) divided by the median of the
// two loads' sum. Freeing the copy and the pages is not timed.
//
// --figure save: WriteExportFiles() in UTF-8 of the pages of both schemes (the file texts made beforehand, as
// the window collects them before it calls the writer) under a scratch program directory, against one
// `sh -c 'cat <scratch> > <target>; ...'` process writing the same bytes to the same target paths, from files
// holding exactly the bytes the writer wrote. Both sides replace existing files (one untimed round of each
// first) and run in turns; the figure is the ratio of their medians.
//
// The raw times go to stderr, the ratio alone to stdout. The scratch directory is removed at the end.
//
// Usage: bench_export [--figure rebuild|save] [--rows N] [--repeat R] [--data DIR] [--scratch DIR]
//                     [--only load|text|m3u8|write|cat]
// (--only runs that step alone, R times, for a profiler; it prints the step's median in ms.)

#include "BenchSupport.h"

#include "common/Error.h"
#include "export/ExportGenerator.h"
#include "export/ExportSource.h"
#include "export/ExportWriter.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::bench::FormatSamples;
using kestrova::bench::Median;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

kestrova::ExportOptions TextOneLine() {
    kestrova::ExportOptions options;
    options.text = true;
    options.oneLine = true;
    return options;
}

kestrova::ExportOptions M3u8Split() {
    kestrova::ExportOptions options;
    options.text = false;
    options.split = true;
    return options;
}

// The lines written, so that the work cannot be left out.
qint64 g_sink = 0;

// load() of the view into a fresh source; the copy is freed after the clock stops.
double TimeLoad(const kestrova::Dataset& view) {
    auto source = std::make_unique<kestrova::ExportSource>();
    const Clock::time_point start = Clock::now();
    source->load(view);
    const double ms = MillisecondsSince(start);
    g_sink += source->recordCount();
    return ms;
}

// load() and BuildExportPages() with `options`; the pages and the copy are freed after the clock stops.
double TimeRebuild(const kestrova::Dataset& view, const QStringList& groups, const kestrova::ExportOptions& options,
                   std::vector<kestrova::ExportPage>* keep = nullptr) {
    auto source = std::make_unique<kestrova::ExportSource>();
    const Clock::time_point start = Clock::now();
    source->load(view);
    std::vector<kestrova::ExportPage> pages = kestrova::BuildExportPages(*source, groups, options);
    const double ms = MillisecondsSince(start);
    for (const kestrova::ExportPage& page : pages)
        g_sink += page.lines.size();
    if (keep)
        *keep = std::move(pages);
    return ms;
}

QString Ms(double ms) {
    return QString::number(ms, 'f', 1);
}

// A word for sh: single-quoted, a quote inside closed, escaped and reopened.
QString ShellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

int RunRebuild(const kestrova::Dataset& view, const QStringList& groups, int repeat, const QString& only) {
    QTextStream err(stderr);
    QTextStream out(stdout);
    const kestrova::ExportOptions text = TextOneLine();
    const kestrova::ExportOptions m3u8 = M3u8Split();

    if (!only.isEmpty()) {
        if (only != QLatin1String("load") && only != QLatin1String("text") && only != QLatin1String("m3u8"))
            throw kestrova::Error(QStringLiteral("--only takes load, text or m3u8 here, not %1").arg(only));
        std::vector<double> samples;
        for (int i = 0; i < repeat; ++i) {
            if (only == QLatin1String("load"))
                samples.push_back(TimeLoad(view));
            else
                samples.push_back(TimeRebuild(view, groups, only == QLatin1String("text") ? text : m3u8));
        }
        err << "# " << only << " ms: " << FormatSamples(samples) << '\n';
        out << Ms(Median(samples)) << '\n';
        return 0;
    }

    // One untimed round: the heap grown for the copy and the pages.
    TimeLoad(view);
    TimeRebuild(view, groups, text);
    TimeRebuild(view, groups, m3u8);

    std::vector<double> loadMs, textMs, m3u8Ms, loadsMs, rebuildsMs;
    for (int i = 0; i < repeat; ++i) {
        const double firstLoad = TimeLoad(view);
        const double textRebuild = TimeRebuild(view, groups, text);
        const double secondLoad = TimeLoad(view);
        const double m3u8Rebuild = TimeRebuild(view, groups, m3u8);
        loadMs.push_back(firstLoad);
        loadMs.push_back(secondLoad);
        textMs.push_back(textRebuild);
        m3u8Ms.push_back(m3u8Rebuild);
        loadsMs.push_back(firstLoad + secondLoad);
        rebuildsMs.push_back(textRebuild + m3u8Rebuild);
    }
    const double rebuilds = Median(rebuildsMs);
    const double loads = Median(loadsMs);
    err << "# export_rebuild " << view.recordCount() << " rows, " << groups.size() << " groups, median of " << repeat
        << ": load + build TEXT one-line and M3U8 split " << Ms(rebuilds) << " ms (TEXT " << Ms(Median(textMs))
        << ", M3U8 " << Ms(Median(m3u8Ms)) << "); load alone twice " << Ms(loads) << " ms\n";
    err << "#   TEXT ms:  " << FormatSamples(textMs) << "\n#   M3U8 ms:  " << FormatSamples(m3u8Ms)
        << "\n#   load ms:  " << FormatSamples(loadMs) << '\n';
    out << QString::number(rebuilds / loads, 'f', 2) << '\n';
    return 0;
}

int RunSave(const kestrova::Dataset& view, const QStringList& groups, int repeat, const QString& only,
            const QString& scratch) {
    QTextStream err(stderr);
    QTextStream out(stdout);
    if (!only.isEmpty() && only != QLatin1String("write") && only != QLatin1String("cat"))
        throw kestrova::Error(QStringLiteral("--only takes write or cat here, not %1").arg(only));

    // The pages of both schemes, as the files the save button hands to the writer.
    std::vector<kestrova::ExportFile> files;
    qint64 bytesTotal = 0;
    for (const kestrova::ExportOptions& options : {TextOneLine(), M3u8Split()}) {
        std::vector<kestrova::ExportPage> pages;
        TimeRebuild(view, groups, options, &pages);
        for (const kestrova::ExportPage& page : pages)
            files.push_back({page.caption, kestrova::ExportFileText(page.lines)});
    }

    QDir(scratch).removeRecursively();
    const QString programDir = scratch + QStringLiteral("/program");
    const QString bytesDir = scratch + QStringLiteral("/bytes");
    QDir().mkpath(programDir);
    QDir().mkpath(bytesDir);

    // The shell's script: each file's bytes, as the writer encodes them, copied by cat onto the same target.
    QString script;
    for (size_t i = 0; i < files.size(); ++i) {
        const QByteArray bytes = kestrova::EncodeExportText(files[i].text, kestrova::ExportEncoding::Utf8);
        bytesTotal += bytes.size();
        const QString bytesPath = bytesDir + QStringLiteral("/%1").arg(i);
        QFile dump(bytesPath);
        if (!dump.open(QIODevice::WriteOnly) || dump.write(bytes) != bytes.size())
            throw kestrova::Error(QStringLiteral("cannot write %1").arg(bytesPath));
        const QString target = kestrova::ExportTargetPath(programDir, files[i].caption);
        script += QStringLiteral("cat ") + ShellQuote(bytesPath) + QStringLiteral(" > ") + ShellQuote(target) +
                  QStringLiteral(" || exit 1\n");
    }

    const auto write = [&] {
        const Clock::time_point start = Clock::now();
        kestrova::WriteExportFiles(programDir, files, kestrova::ExportEncoding::Utf8);
        return MillisecondsSince(start);
    };
    // ShellRunMs() spawns `program arg sql`: with "-c" in the middle it runs the script in one sh process.
    const auto cat = [&] { return kestrova::bench::ShellRunMs(QStringLiteral("sh"), QStringLiteral("-c"), script); };

    // One untimed round of each: the directories and targets exist, the scratch bytes are in the page cache.
    write();
    cat();

    std::vector<double> writeMs, catMs;
    if (only == QLatin1String("write")) {
        for (int i = 0; i < repeat; ++i)
            writeMs.push_back(write());
    } else if (only == QLatin1String("cat")) {
        for (int i = 0; i < repeat; ++i)
            catMs.push_back(cat());
    } else {
        for (int i = 0; i < repeat; ++i) {
            catMs.push_back(cat());
            writeMs.push_back(write());
        }
    }
    QDir(scratch).removeRecursively();

    if (!only.isEmpty()) {
        const std::vector<double>& samples = only == QLatin1String("write") ? writeMs : catMs;
        err << "# " << only << " ms: " << FormatSamples(samples) << '\n';
        out << Ms(Median(samples)) << '\n';
        return 0;
    }
    const double writeMedian = Median(writeMs);
    const double catMedian = Median(catMs);
    err << "# export_save " << files.size() << " files, " << bytesTotal << " bytes UTF-8, median of " << repeat
        << ": WriteExportFiles " << Ms(writeMedian) << " ms; sh + cat per file " << Ms(catMedian) << " ms\n";
    err << "#   write ms: " << FormatSamples(writeMs) << "\n#   cat ms:   " << FormatSamples(catMs) << '\n';
    out << QString::number(writeMedian / catMedian, 'f', 2) << '\n';
    return 0;
}

int Run(int argc, char** argv) {
    using namespace kestrova::bench;
    const QString figure = Option(argc, argv, "--figure", QStringLiteral("rebuild"));
    const int rows = Option(argc, argv, "--rows", QStringLiteral("100000")).toInt();
    const int repeat = std::max(1, Option(argc, argv, "--repeat", QStringLiteral("5")).toInt());
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString scratch = Option(argc, argv, "--scratch", ownDir + QStringLiteral("/bench-export-scratch"));
    const QString only = Option(argc, argv, "--only", QString());
    if (figure != QLatin1String("rebuild") && figure != QLatin1String("save"))
        throw kestrova::Error(QStringLiteral("--figure takes rebuild or save, not %1").arg(figure));

    const QString exePath = EnsureChannelStore(dataDir + QStringLiteral("/rows-%1").arg(rows), rows);
    const OpenedView store(exePath);
    return figure == QLatin1String("rebuild") ? RunRebuild(store.view, store.groups, repeat, only)
                                              : RunSave(store.view, store.groups, repeat, only, scratch);
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_export", Run);
}
