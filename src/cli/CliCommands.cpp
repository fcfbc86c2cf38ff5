#include "cli/CliCommands.h"

#include "app/CheckScheduler.h"
#include "app/TfPlayerLauncher.h"
#include "check/TfPlayer.h"
#include "cli/CheckProgressReport.h"
#include "cli/CheckResults.h"
#include "cli/StopSignals.h"
#include "export/ExportScheme.h"
#include "export/ExportSource.h"
#include "import/PlaylistMerge.h"
#include "import/PlaylistText.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace kestrova::cli {

namespace {

void PrintTo(std::FILE* stream, const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Set once by RunCommand, before any output.
Verbosity g_verbosity = Verbosity::Normal;

// What a command did; not printed with --quiet.
void Report(const QString& text) {
    if (g_verbosity != Verbosity::Quiet)
        PrintTo(stdout, text);
}

void Complain(const QString& text) {
    PrintTo(stderr, QStringLiteral("kestrova-cli: ") + text);
}

// The store a command works on, opened as the desktop program opens it: the connection, its command object and
// the view. Only import makes a missing store; the other commands have nothing to do in an empty one, and a
// mistyped --store must not pass for an empty list. Errors name the file.
class CliStore {
public:
    CliStore(const CliOptions& options, bool create)
        : m_path(options.storePath.isEmpty() ? DefaultStorePath() : options.storePath) {
        if (!create && !QFileInfo::exists(m_path))
            throw Error(m_path + QStringLiteral(": no such store"));
        guarded([&] { OpenStoreFile(connection, command, view, m_path); });
    }
    ~CliStore() {
        view.close();
        connection.close();
    }
    CliStore(const CliStore&) = delete;
    CliStore& operator=(const CliStore&) = delete;

    const QString& path() const { return m_path; }

    // Runs store work; an error raised in it is raised again naming the store.
    template <class Work> void guarded(Work&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            throw Error(m_path + QStringLiteral(": ") + ErrorText(e));
        }
    }

    // Re-opens the view on `statement`.
    void openView(const QString& statement) {
        guarded([&] {
            view.close();
            view.setSql(statement);
            view.open();
        });
    }

    Connection connection;
    Command command{connection};
    Dataset view{connection};

private:
    QString m_path;
};

int RunImport(const CliOptions& options) {
    // Every file is read before anything is merged, so a missing file changes nothing.
    std::vector<QStringList> texts;
    for (const QString& file : options.files)
        texts.push_back(LoadPlaylistText(file));
    CliStore store(options, true);
    for (size_t i = 0; i < texts.size(); ++i) {
        MergeCounts counts;
        store.guarded([&] { counts = MergePlaylist(texts[i], store.view); });
        Report(QStringLiteral("%1: %2 sources, %3 added, %4 ignored (already in the store), %5 lines skipped")
                   .arg(options.files[int(i)])
                   .arg(counts.processed)
                   .arg(counts.appended)
                   .arg(counts.ignored())
                   .arg(counts.skipped));
        if (counts.skipped > 0)
            Complain(options.files[int(i)] + QStringLiteral(": ") + SkippedLinesMessage(counts));
    }
    return kExitDone;
}

// Starts real probes through the desktop's launcher and tells `record` each probe's outcome once the scheduler
// has stored it.
class RecordingLauncher : public ProbeLauncher {
public:
    using Record = std::function<void(const ProbeRequest&, const ProbeOutcome&)>;
    explicit RecordingLauncher(Record record) : m_record(std::move(record)) {}

    QPointer<QWidget> launch(QWidget* owner, const ProbeRequest& request, VerdictAhead verdictAhead,
                             Finished finished) override {
        return m_probes.launch(
            owner, request, std::move(verdictAhead),
            [this, finished = std::move(finished)](const ProbeRequest& done, const ProbeOutcome& outcome) {
                finished(done, outcome);
                m_record(done, outcome);
            });
    }
    void closeNow(QWidget* window) override { m_probes.closeNow(window); }

private:
    TfPlayerLauncher m_probes;
    Record m_record;
};

int RunCheck(const CliOptions& options) {
    CliStore store(options, false);
    store.openView(ViewStatement(options));
    std::unique_ptr<ResultsWriter> results;
    if (!options.resultsPath.isEmpty())
        results = std::make_unique<ResultsWriter>(options.resultsPath);

    bool failed = false;
    int stoppedBy = 0;
    QEventLoop loop;
    // The probes' owner: never shown; it only stands where the main window stands in the desktop program.
    QWidget owner;
    CheckScheduler scheduler(
        &owner, store.connection, store.command, store.view, [&] { return options.threads; },
        [&] { return options.timeoutSeconds; });
    const auto closeProbes = qScopeGuard([&] { TfPlayer::CloseAllOwnedBy(&owner); });
    const auto stop = [&] {
        if (scheduler.running())
            scheduler.stop();
        loop.quit();
    };
    scheduler.setLauncher(
        std::make_unique<RecordingLauncher>([&](const ProbeRequest& request, const ProbeOutcome& outcome) {
            if (!results || outcome.verdict == pvUndecided || failed)
                return;
            try {
                results->write({request.channelId, request.storedUrl, outcome});
            } catch (const std::exception& e) {
                Complain(ErrorText(e));
                failed = true;
                QTimer::singleShot(0, &loop, stop);  // not from inside the probe's destroy path
            }
        }));
    QObject::connect(&scheduler, &CheckScheduler::storeFailed, &loop, [&](const QString& message) {
        Complain(store.path() + QStringLiteral(": ") + message);
        failed = true;
    });
    QObject::connect(&scheduler, &CheckScheduler::runEnded, &loop, &QEventLoop::quit);
    const StopSignals stopSignals([&](int signal) {
        stoppedBy = signal;
        stop();
    });

    std::unique_ptr<CheckProgressReport> progress;
    if (g_verbosity != Verbosity::Quiet)
        progress = std::make_unique<CheckProgressReport>(scheduler, stderr, ::isatty(STDERR_FILENO) == 1);
    store.guarded([&] { scheduler.start(); });
    // Started once the run knows how many rows it has, so that its first line reads 0/N.
    if (progress)
        progress->start();
    if (scheduler.running())
        loop.exec();
    if (progress)
        progress->finish(stoppedBy != 0);
    if (stoppedBy != 0)
        return 128 + stoppedBy;
    return failed ? kExitFailed : kExitDone;
}

// Export without a scheme's name: the saved schemes, one name a line, as the export window lists them.
int ListSchemes(CliStore& store) {
    QStringList names;
    store.guarded([&] { names = ExportSchemeNames(store.connection); });
    for (const QString& name : names)
        PrintTo(stdout, name);
    return kExitDone;
}

int RunExport(const CliOptions& options) {
    CliStore store(options, false);
    if (options.scheme.isEmpty())
        return ListSchemes(store);
    store.openView(ViewStatement(options));
    ExportSchemeSettings scheme;
    QStringList groups;
    ExportSource source;
    store.guarded([&] {
        scheme = ReadExportScheme(store.connection, options.scheme);
        // The group order the export window starts with.
        FillDistinctList(store.connection, QStringLiteral("RecData"), QStringLiteral("fGroup"), QString(),
                         QStringLiteral("min(fid)"), groups);
        source.load(store.view);
    });
    const std::vector<ExportPage> pages = BuildExportPages(source, groups, scheme.options);
    const QString directory =
        options.directory.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(options.directory).absolutePath();
    for (const ExportPage& page : pages) {
        // One file at a time, so that a failure names its file; the first failure ends the export.
        const QString path = ExportTargetPath(directory, page.caption);
        try {
            WriteExportFiles(directory, {ExportFile{page.caption, ExportFileText(page.lines)}}, scheme.encoding);
        } catch (const std::exception& e) {
            throw Error(path + QStringLiteral(": ") + ErrorText(e));
        }
        Report(QStringLiteral("%1: %2 lines").arg(path).arg(page.lines.size()));
    }
    return kExitDone;
}

int RunApplyResults(const CliOptions& options) {
    std::vector<CheckResult> results;
    for (const QString& file : options.files) {
        std::vector<CheckResult> read = ReadResultsFile(file);
        results.insert(results.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    }
    CliStore store(options, false);
    ApplyCounts counts;
    store.guarded([&] { counts = ApplyResults(store.connection, results); });
    Report(QStringLiteral("%1: %2 results, %3 rows stored, %4 URLs not in the store, %5 rows checked since")
               .arg(store.path())
               .arg(counts.results)
               .arg(counts.stored)
               .arg(counts.unknown)
               .arg(counts.older));
    return kExitDone;
}

}  // namespace

int RunCommand(const CliOptions& options) {
    g_verbosity = options.verbosity;
    try {
        switch (options.command) {
        case CliCommand::Import:
            return RunImport(options);
        case CliCommand::Check:
            return RunCheck(options);
        case CliCommand::Export:
            return RunExport(options);
        case CliCommand::ApplyResults:
            return RunApplyResults(options);
        default:
            Complain(QStringLiteral("no command to run"));
            return kExitUsage;
        }
    } catch (const std::exception& e) {
        Complain(ErrorText(e));
        return kExitFailed;
    }
}

}  // namespace kestrova::cli
