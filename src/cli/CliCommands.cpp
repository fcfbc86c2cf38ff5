#include "cli/CliCommands.h"

#include "check/EngineLoader.h"
#include "check/MpvEngine.h"
#include "check/Probe.h"
#include "cli/CheckProgressReport.h"
#include "cli/CheckResults.h"
#include "cli/StopSignals.h"
#include "cli/ViewReport.h"
#include "common/OutputFile.h"
#include "export/BestSources.h"
#include "export/ExportGenerator.h"
#include "export/ExportScheme.h"
#include "export/ExportSource.h"
#include "export/ExportWriter.h"
#include "import/PlaylistFetch.h"
#include "import/PlaylistMerge.h"
#include "import/PlaylistSync.h"
#include "import/PlaylistText.h"
#include "run/CheckScheduler.h"
#include "run/PlayerLauncher.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/RecHistory.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"
#include "store/StoreWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace kestrova::cli {

namespace {

void PrintTo(std::FILE* stream, const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Set once by RunCommand, before any output.
Verbosity g_verbosity = Verbosity::Normal;
// Where Report writes: stdout, but stderr for check, whose stdout may carry a playlist (--online -).
std::FILE* g_reportStream = stdout;

// What a command did; not printed with --quiet.
void Report(const QString& text) {
    if (g_verbosity != Verbosity::Quiet)
        PrintTo(g_reportStream, text);
}

void Complain(const QString& text) {
    PrintTo(stderr, QStringLiteral("kestrova-cli: ") + text);
}

// Why an output could not be written: the door's refusal names the file itself ("<file> is a store"); a failure of
// the system is the file and the system's own words ("Permission denied", "No space left on device").
QString OutputFailureText(const QString& path, const std::exception& e) {
    if (const auto* file = dynamic_cast<const FileError*>(&e)) {
        if (file->refusal())
            return file->message();
        if (file->systemError() != 0)
            return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(file->systemError()));
    }
    return path + QStringLiteral(": ") + ErrorText(e);
}

// An output of the command, checked by the file door before any work starts; "-" is standard output.
OutputTarget CheckedOutput(const QString& path) {
    try {
        return CheckOutput(path);
    } catch (const std::exception& e) {
        throw Error(OutputFailureText(path, e));
    }
}

// A folder the command writes files into, checked as CheckedOutput checks a file.
QString CheckedOutputFolder(const QString& folder, const OutputRules& rules = {}) {
    try {
        return CheckOutputFolder(folder, rules);
    } catch (const std::exception& e) {
        throw Error(OutputFailureText(folder, e));
    }
}

// The store a command works on, opened as the desktop program opens it: the connection, its command object and
// the view. Only import makes a missing store; the other commands have nothing to do in an empty one, and a
// mistyped --store must not pass for an empty list. Errors name the file.
class CliStore {
public:
    CliStore(const CliOptions& options, bool create)
        : CliStore(options.storePath.isEmpty() ? DefaultDataPlace().storePath : options.storePath, create,
                   options.storePath.isEmpty()) {}
    // `defaultPlace`: the path is the default store's, whose folder (the user's data folder for an installed
    // copy) is made when a store is created there.
    CliStore(const QString& path, bool create, bool defaultPlace = false) : m_path(path) {
        if (!create && !QFileInfo::exists(m_path))
            throw Error(m_path + QStringLiteral(": no such store"));
        if (create && defaultPlace)
            PrepareStoreFolder(DefaultDataPlace());
        guarded([&] { OpenStoreFile(connection, command, view, m_path); });
    }
    ~CliStore() {
        view.close();
        connection.close();
    }
    CliStore(const CliStore&) = delete;
    CliStore& operator=(const CliStore&) = delete;

    const QString& path() const { return m_path; }

    // For commands that write: a store that opened for reading only says why, before anything is done.
    void requireWritable() const {
        if (!connection.isReadOnly())
            return;
        const QString folder = QFileInfo(m_path).absolutePath();
        if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
            throw Error(m_path + QStringLiteral(": the store can only be read here: its folder %1 must take its "
                                                "-wal and -shm files (%2)")
                                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        throw Error(m_path + QStringLiteral(": the store can only be read here: the file cannot be written"));
    }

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

// Text from a file or the command line as the terminal gets it: every control character but the line break
// escaped (EscapedText), so that no byte of a file reaches the terminal raw.
QString Visible(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = EscapedText(line);
    return lines.join(QLatin1Char('\n'));
}

// Standard input, read whole (a playlist piped in), as lines.
// Bounded as a playlist file is: a pipe may never end.
LoadedPlaylist ReadStandardInput() {
    const QString name = QStringLiteral("standard input");
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1. %2").arg(name, input.errorString()));
    return ReadPlaylistLines(ReadPlaylistBytes(input, name), name);
}

// Every playlist is read before anything is merged, so a missing file (or one that is no playlist) changes
// nothing; "-" is standard input, and an http:// or https:// address is fetched (the thread's events run
// meanwhile).
std::vector<LoadedPlaylist> ReadPlaylists(const QStringList& files, const FetchOptions& fetch) {
    std::vector<LoadedPlaylist> lists;
    try {
        for (const QString& file : files) {
            if (file == QLatin1String("-"))
                lists.push_back(ReadStandardInput());
            else if (IsPlaylistAddress(file))
                lists.push_back(FetchPlaylist(file, fetch));
            else
                lists.push_back(LoadPlaylist(file));
        }
    } catch (const Error& e) {
        throw Error(Visible(e.message()));
    }
    return lists;
}

// Merges the playlists in order, reporting the counts of each, its skipped lines and the lines its decoding
// could not take.
void MergePlaylists(CliStore& store, const QStringList& files, const std::vector<LoadedPlaylist>& lists) {
    for (size_t i = 0; i < lists.size(); ++i) {
        const QString file = Visible(files[int(i)]);
        MergeCounts counts;
        store.guarded([&] {
            try {
                counts = MergePlaylist(lists[i].lines, store.view);
            } catch (const MergeStopped& e) {
                throw Error(e.cause() + QStringLiteral("\nimport of %1 stopped: %2 sources stored, the rest not")
                                            .arg(file)
                                            .arg(e.counts().appended));
            }
        });
        const DecodingNotes& notes = lists[i].notes;
        Report(QStringLiteral("%1: %2 sources, %3 added, %4 ignored (already in the store), %5 lines skipped%6")
                   .arg(file)
                   .arg(counts.processed)
                   .arg(counts.appended)
                   .arg(counts.ignored())
                   .arg(counts.skipped)
                   .arg(notes.damagedCount == 0 ? QString()
                        : notes.damagedCount == 1
                            ? QStringLiteral(", 1 line with bytes replaced")
                            : QStringLiteral(", %1 lines with bytes replaced").arg(notes.damagedCount)));
        if (counts.skipped > 0)
            Complain(file + QStringLiteral(": ") + SkippedLinesReport(counts));
        const QString decoding = DecodingReport(notes);
        if (!decoding.isEmpty())
            Complain(file + QStringLiteral(": ") + decoding);
    }
}

// Why a sync held back from a list: its first doubt, and how many more there are.
QString DoubtsText(const QList<ReadDoubt>& doubts, int count) {
    const ReadDoubt& first = doubts.first();
    QString text = first.line > 0 ? QStringLiteral("line %1: %2").arg(first.line).arg(first.reason) : first.reason;
    if (count > 1)
        text += QStringLiteral(" (and %1 more)").arg(count - 1);
    return text;
}

int RunImport(const CliOptions& options) {
    const std::vector<LoadedPlaylist> lists = ReadPlaylists(options.files, options.fetch);
    CliStore store(options, true);
    store.requireWritable();
    MergePlaylists(store, options.files, lists);
    if (!options.update && !options.prune)
        return kExitDone;
    // Destructive steps act only on what was read cleanly: a list read with a doubt keeps its groups' rows
    // (prune) and its names (update), and the exit status says so.
    std::vector<SyncList> readings;
    bool heldBack = false;
    for (size_t i = 0; i < lists.size(); ++i) {
        readings.push_back(ReadForSync(lists[i]));
        const SyncList& read = readings.back();
        const QString file = Visible(options.files[int(i)]);
        if (options.prune && !read.prunable()) {
            Complain(file + QStringLiteral(": --prune removes nothing from the groups of this list: ") +
                     Visible(DoubtsText(read.pruneDoubts, read.pruneDoubtCount)));
            heldBack = true;
        }
        if (options.update && !read.renamable()) {
            Complain(file + QStringLiteral(": --update renames nothing from this list: ") +
                     Visible(DoubtsText(read.updateDoubts, read.updateDoubtCount)));
            heldBack = true;
        }
    }
    SyncCounts sync;
    store.guarded([&] { sync = SyncWithPlaylists(store.connection, readings, options.update, options.prune); });
    const auto names = [](const QString& group, const QString& channel) {
        return (group.isEmpty() ? QStringLiteral("(no group)") : EscapedText(group)) + QStringLiteral(" / ") +
               EscapedText(channel);
    };
    for (const SyncChange& change : sync.updated)
        Report(QStringLiteral("updated: %1: %2 -> %3%4")
                   .arg(EscapedText(change.url), names(change.oldGroup, change.oldChannel),
                        names(change.group, change.channel),
                        change.extrasChanged ? QStringLiteral(" (extras)") : QString()));
    for (const SyncChange& change : sync.removed)
        Report(QStringLiteral("removed: %1: %2").arg(EscapedText(change.url), names(change.group, change.channel)));
    Report(QStringLiteral("%1: %2 rows updated, %3 rows removed")
               .arg(Visible(store.path()))
               .arg(sync.updated.size())
               .arg(sync.removed.size()));
    return heldBack ? kExitFailed : kExitDone;
}

// The engines' opening memory bound for `slotCount` probes: the desktop's for its ten, and for each slot beyond them
// what a normal source holds (ten probes of 1080p sources hold some 250 MiB), so that many slots of normal
// sources do not count as one hostile source, while a hostile one stays bounded.
std::size_t OpeningMemoryBudgetFor(int slotCount) {
    constexpr std::size_t kPerSlot = std::size_t(25) << 20;
    return kDefaultOpeningMemoryBudget + std::size_t(std::max(0, slotCount - 10)) * kPerSlot;
}

// A check without its engine would walk every row without a verdict: said once, before anything is read, written
// or changed.
void RequireEngine() {
    const MissingEngine engine = MissingEngineLibrary();
    if (engine.missing())
        throw Error(QStringLiteral("no media engine: %1 cannot be loaded (%2); nothing was checked. The checks play "
                                   "every source with libmpv (Debian: apt install libmpv2)")
                        .arg(engine.library, engine.reason));
}

// Checks the rows the options select in `store`; each decided row's reason is stored with it (RecCheck).
// `results`: the results file (--results), written as rows are decided and put in place when the run ends.
// `runRows`, when given, gets the fIDs the run starts with: those its filter selects now (a filter on a result
// would select others once the run has stored new verdicts).
int CheckRows(CliStore& store, const CliOptions& options, ResultsWriter* results, QSet<qint64>* runRows) {
    store.openView(ViewStatement(options));
    if (runRows) {
        store.guarded([&] {
            const int fid = store.view.fieldByName(QStringLiteral("fID"));
            runRows->reserve(store.view.recordCount());
            for (int row = 0; row < store.view.recordCount(); ++row)
                runRows->insert(store.view.valueAt(row, fid).toLongLong());
        });
    }
    SetOpeningMemoryBudget(OpeningMemoryBudgetFor(options.threads));

    bool failed = false;
    int stoppedBy = 0;
    QEventLoop loop;
    // The probes' owner: it stands where the main window stands in the desktop program.
    QObject owner;
    CheckScheduler scheduler(
        &owner, store.connection, store.command, store.view, [&] { return options.threads; },
        [&] { return options.timeoutSeconds; });
    const auto closeProbes = qScopeGuard([&] { Probe::CloseAllOwnedBy(&owner); });
    const auto stop = [&] {
        if (scheduler.running())
            scheduler.stop();
        loop.quit();
    };
    scheduler.setLauncher(std::make_unique<PlayerLauncher>());
    // A row goes into the results file as it is stored and counted, so the file and the summary tell of the
    // same rows.
    QObject::connect(&scheduler, &CheckScheduler::rowStored, &loop,
                     [&](const ProbeRequest& request, const ProbeOutcome& outcome) {
                         if (!results || failed)
                             return;
                         try {
                             results->write({request.channelId, request.storedUrl, outcome});
                         } catch (const std::exception& e) {
                             Complain(ErrorText(e));
                             failed = true;
                             QTimer::singleShot(0, &loop, stop);  // not from inside the probe's destroy path
                         }
                     });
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
    bool saidWaiting = false;
    QObject::connect(&scheduler, &CheckScheduler::lockWaitChanged, &loop, [&](bool waiting) {
        if (!waiting || saidWaiting)
            return;
        saidWaiting = true;  // once a run: the lock may come and go many times
        if (progress)
            progress->note(store.path() +
                           QStringLiteral(": another process holds the store's write lock; the run waits for it"));
    });
    if (const int early = StopSignalReceived()) {
        // Stopped before the run began (while the program started, or read a playlist): nothing was checked.
        stoppedBy = early;
        CheckProgress none;
        none.total = store.view.recordCount();
        Report(ProgressSummary(none, 0, true));
        return 128 + stoppedBy;
    }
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

// The playlist of the run's rows (`runRows`, by fID) in `store` whose result is one of `results`, in the export
// window's order: M3U8 with every entry's attributes and option lines (and, `withReasons`, its stored reason as
// kestrova-reason), or TXT when the file name ends in ".txt".
void WriteCheckPlaylist(CliStore& store, const QSet<qint64>& runRows, const OutputTarget& target,
                        const QStringList& results, bool withReasons);

int RunCheck(const CliOptions& options) {
    g_reportStream = stderr;
    RequireEngine();
    // Every output is checked before anything runs: a path that cannot be written ends the command before the
    // first source is played, not after the run, whose results would then be lost.
    std::optional<OutputTarget> online;
    std::optional<OutputTarget> failed;
    std::unique_ptr<ResultsWriter> results;
    if (!options.onlinePath.isEmpty())
        online = CheckedOutput(options.onlinePath);
    if (!options.failedPath.isEmpty())
        failed = CheckedOutput(options.failedPath);
    if (!options.resultsPath.isEmpty())
        results = std::make_unique<ResultsWriter>(CheckedOutput(options.resultsPath));
    QSet<qint64> runRows;
    const auto finish = [&](CliStore& store, int status) {
        // Written also after a stop: what was decided is worth keeping.
        if (results)
            results->commit();
        if (online)
            WriteCheckPlaylist(store, runRows, *online, {QStringLiteral("OK")}, false);
        if (failed)
            WriteCheckPlaylist(store, runRows, *failed, {QStringLiteral("NG"), QStringLiteral("TO")}, true);
        return status;
    };
    if (options.files.isEmpty()) {
        CliStore store(options, false);
        store.requireWritable();
        return finish(store, CheckRows(store, options, results.get(), online || failed ? &runRows : nullptr));
    }
    const auto texts = ReadPlaylists(options.files, options.fetch);
    QTemporaryDir folder;
    if (!folder.isValid())
        throw Error(QStringLiteral("cannot make a temporary folder for the check: ") + folder.errorString());
    CliStore store(folder.filePath(QStringLiteral("check.MDB")), true);
    MergePlaylists(store, options.files, texts);
    return finish(store, CheckRows(store, options, results.get(), online || failed ? &runRows : nullptr));
}

// The rows of the view as the export window starts with them: its private copy of the rows, and the group order.
void LoadExportRows(CliStore& store, ExportSource& source, QStringList& groups) {
    store.guarded([&] {
        FillDistinctList(store.connection, QStringLiteral("RecData"), QStringLiteral("fGroup"), QString(),
                         QStringLiteral("min(fid)"), groups);
        source.load(store.view);
    });
}

// Why a page of an export could not be written, naming its file: the door's refusal as it stands, the system's
// own words where the system refused ("Permission denied", "Read-only file system"), else the writer's reason;
// never the export window's page line.
QString PageFailureText(const QString& path, const std::exception& e) {
    if (const auto* page = dynamic_cast<const ExportPageError*>(&e)) {
        if (page->systemError() != 0)
            return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(page->systemError()));
        if (page->reason().startsWith(path))
            return page->reason();
        return path + QStringLiteral(": ") + page->reason();
    }
    return OutputFailureText(path, e);
}

// Writes each of `files` into `folder` (which exists) through the door, naming the file that failed.
void WriteIntoFolder(const QString& folder, const std::vector<ExportFile>& files) {
    for (const ExportFile& file : files) {
        const QString path = QDir(folder).filePath(file.caption);
        try {
            OutputRules rules;
            rules.standardOutput = false;
            WriteOutput(path, EncodeExportText(file.text, ExportEncoding::Utf8), rules);
        } catch (const std::exception& e) {
            throw Error(OutputFailureText(path, e));
        }
        Report(QStringLiteral("%1: %2 lines").arg(path).arg(file.text.count(QLatin1Char('\n'))));
    }
}

// One playlist page in UTF-8 to `target` (standard output included). No page (no rows) is an empty playlist.
void WritePlaylistText(const OutputTarget& target, const std::vector<ExportPage>& pages, const ExportOptions& options) {
    QString text;
    if (!pages.empty())
        text = ExportFileText(pages.front().lines);
    else if (!options.text)
        text = ExportFileText({QStringLiteral("#EXTM3U")});
    try {
        WriteOutput(target, EncodeExportText(text, ExportEncoding::Utf8));
    } catch (const std::exception& e) {
        throw Error(OutputFailureText(target.named, e));
    }
    if (target.kind != OutputTarget::Kind::StandardOutput)
        Report(QStringLiteral("%1: %2 lines").arg(target.named).arg(text.count(QLatin1Char('\n'))));
}

// With --best: the view's rows narrowed to the N best OK sources of each channel, in publishing order (channels in
// the order of their first row, the best source first); each kept row as it is stored.
void ChooseBest(CliStore& store, const CliOptions& options, ExportSource& source) {
    if (options.best <= 0)
        return;
    const ChannelAliases aliases =
        options.aliasesPath.isEmpty() ? ChannelAliases() : ChannelAliases::FromFile(options.aliasesPath);
    BestChoice choice;
    choice.perChannel = options.best;
    choice.minHeight = options.minHeight;
    choice.minSpeedKBps = options.minSpeedKBps;
    store.guarded([&] { KeepBestSources(source, store.view, choice, aliases); });
}

// export --format: the export window's generator with the given options, in UTF-8, to one file, to stdout or
// with --split to a file per group.
int RunFormatExport(CliStore& store, const CliOptions& options) {
    // The output is checked before the rows are read: a folder for --split, else a file or standard output.
    QString folder;
    std::optional<OutputTarget> target;
    if (options.split)
        folder = CheckedOutputFolder(options.outPath.isEmpty() ? QStringLiteral(".") : options.outPath);
    else
        target = CheckedOutput(options.outPath.isEmpty() ? QStringLiteral("-") : options.outPath);
    ExportOptions exportOptions;
    exportOptions.text = options.format == QLatin1String("txt");
    exportOptions.suffix = exportOptions.text;
    exportOptions.split = options.split;
    ExportSource source;
    QStringList groups;
    LoadExportRows(store, source, groups);
    ChooseBest(store, options, source);
    const std::vector<ExportPage> pages = BuildExportPages(source, groups, exportOptions);
    if (options.split) {
        // Page captions are "TV\<group>.<ext>": the files go straight into the folder given.
        const QString base = ExportBaseName(exportOptions) + QLatin1Char('\\');
        std::vector<ExportFile> files;
        for (const ExportPage& page : pages)
            files.push_back({page.caption.mid(base.size()), ExportFileText(page.lines)});
        WriteIntoFolder(folder, files);
        return kExitDone;
    }
    WritePlaylistText(*target, pages, exportOptions);
    return kExitDone;
}

int RunExport(const CliOptions& options) {
    CliStore store(options, false);
    if (options.scheme.isEmpty() && options.format.isEmpty())
        return ListSchemes(store);
    if (!options.format.isEmpty()) {
        store.openView(ViewStatement(options));
        return RunFormatExport(store, options);
    }
    // The export folder given is the user's and must be there; the program's own is made as the export window
    // makes it, and so are the scheme's folders below either.
    OutputRules folderRules;
    folderRules.makeFolders = options.directory.isEmpty();
    const QString directory = CheckedOutputFolder(
        options.directory.isEmpty() ? DefaultDataPlace().exportRoot : options.directory, folderRules);
    store.openView(ViewStatement(options));
    ExportSchemeSettings scheme;
    QStringList groups;
    ExportSource source;
    store.guarded([&] { scheme = ReadExportScheme(store.connection, options.scheme); });
    LoadExportRows(store, source, groups);
    ChooseBest(store, options, source);
    const std::vector<ExportPage> pages = BuildExportPages(source, groups, scheme.options);
    std::vector<ExportFile> files;
    files.reserve(pages.size());
    for (const ExportPage& page : pages)
        files.push_back({page.caption, ExportFileText(page.lines)});
    // Every page's name is checked before any file is written: a refused one stops the export untouched.
    QStringList paths;
    try {
        paths = CheckExportTargets(directory, files);
    } catch (const ExportPagesRefused& e) {
        QString message = QStringLiteral("no file written: %1 of %2 pages have a name no file can take")
                              .arg(e.pages().size())
                              .arg(files.size());
        // Each refused page by its caption and the file it would have been, its control characters shown.
        for (const ExportPagesRefused::Page& page : e.pages())
            message += QStringLiteral("\n  page %1, file %2: %3")
                           .arg(VisibleCaption(page.caption),
                                QDir::toNativeSeparators(QDir::cleanPath(
                                    directory + QLatin1Char('/') +
                                    VisibleCaption(page.caption).replace(QLatin1Char('\\'), QLatin1Char('/')))),
                                page.reason);
        throw Error(message);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        // One file at a time, so that a failure names its file; the first failure ends the export.
        const QString& path = paths.at(qsizetype(i));
        try {
            WriteExportFiles(directory, {files[i]}, scheme.encoding);
        } catch (const std::exception& e) {
            throw Error(PageFailureText(path, e) +
                        QStringLiteral("\nexport stopped: %1 of %2 files written, this one and the %3 after it not")
                            .arg(i)
                            .arg(files.size())
                            .arg(files.size() - i - 1));
        }
        Report(QStringLiteral("%1: %2 lines").arg(path).arg(pages[i].lines.size()));
    }
    return kExitDone;
}

void WriteCheckPlaylist(CliStore& store, const QSet<qint64>& runRows, const OutputTarget& target,
                        const QStringList& results, bool withReasons) {
    QStringList quoted;
    for (const QString& result : results)
        quoted.append(QLatin1Char('\'') + result + QLatin1Char('\''));
    store.openView(ViewStatementWhere(QStringLiteral("fResult in (%1)").arg(quoted.join(QLatin1Char(',')))));
    ExportOptions exportOptions;
    exportOptions.text = target.named.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive);
    exportOptions.suffix = exportOptions.text;
    ExportSource source;
    QStringList groups;
    LoadExportRows(store, source, groups);
    // Only the rows of this run; each failed one with its stored reason (this run's, or an earlier run's for a
    // row it did not decide), else its result.
    QHash<qint64, CheckRecord> stored;
    const bool reasons = withReasons && !exportOptions.text;
    if (reasons)
        store.guarded([&] { stored = AllCheckRecords(store.connection); });
    const int fid = store.view.fieldByName(QStringLiteral("fID"));
    const int result = store.view.fieldByName(QStringLiteral("fResult"));
    std::vector<ExportRow> rows = source.rows();
    std::vector<ExportRow> kept;
    kept.reserve(rows.size());
    for (int row = 0; row < int(rows.size()); ++row) {
        const qint64 id = store.view.valueAt(row, fid).toLongLong();
        if (!runRows.contains(id))
            continue;
        if (reasons) {
            QString reason = stored.value(id).reason;
            if (reason.isEmpty())
                reason = store.view.displayText(row, result);
            QString& attributes = rows[size_t(row)].extras.attributes;
            attributes += (attributes.isEmpty() ? QString() : QStringLiteral(" ")) +
                          QStringLiteral("kestrova-reason=\"") +
                          QString(reason).replace(QLatin1Char('"'), QLatin1Char('\'')) + QLatin1Char('"');
        }
        kept.push_back(std::move(rows[size_t(row)]));
    }
    source.assign(std::move(kept));
    const std::vector<ExportPage> pages = BuildExportPages(source, groups, exportOptions);
    WritePlaylistText(target, pages, exportOptions);
}

// list: the view as a report on stdout (printed also with --quiet: it is what was asked for).
int RunList(const CliOptions& options) {
    CliStore store(options, false);
    store.openView(ViewStatement(options));
    WriteViewReport(store.view, ReportFormatFor(options.format), stdout);
    return kExitDone;
}

int RunApplyResults(const CliOptions& options) {
    std::vector<CheckResult> results;
    try {
        for (const QString& file : options.files) {
            std::vector<CheckResult> read = ReadResultsFile(file);
            results.insert(results.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
        }
    } catch (const Error& e) {
        throw Error(Visible(e.message()));
    }
    CliStore store(options, false);
    store.requireWritable();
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

// delete: removes the rows the filter selects, as the desktop's clear button removes the rows in view, each
// printed first; with --dry-run only printed. Read and removed in one write transaction, so another process's
// changes between the two cannot slip in.
int RunDelete(const CliOptions& options) {
    CliStore store(options, false);
    if (!options.dryRun)
        store.requireWritable();
    int removed = 0;
    store.guarded([&] {
        std::optional<WriteTransaction> write;
        if (!options.dryRun)
            write.emplace(store.connection, [] {});
        store.view.close();
        store.view.setSql(ViewStatement(options));
        store.view.open();
        const Dataset& view = store.view;
        const int group = view.fieldByName(QStringLiteral("fGroup"));
        const int channel = view.fieldByName(QStringLiteral("fChannel"));
        const int url = view.fieldByName(QStringLiteral("fUrl"));
        for (int row = 0; row < view.recordCount(); ++row) {
            const QString groupText = view.displayText(row, group);
            Report(QStringLiteral("%1: %2: %3 / %4")
                       .arg(options.dryRun ? QStringLiteral("would remove") : QStringLiteral("removed"),
                            EscapedText(view.displayText(row, url)),
                            groupText.isEmpty() ? QStringLiteral("(no group)") : EscapedText(groupText),
                            EscapedText(view.displayText(row, channel))));
        }
        removed = view.recordCount();
        if (write) {
            // By the rows printed, each by its key: exactly what was listed goes.
            const int fid = view.fieldByName(QStringLiteral("fID"));
            Statement remove(store.connection.handle(), QStringLiteral("delete from RecData where fID = ?"));
            for (int row = 0; row < view.recordCount(); ++row) {
                remove.bind(1, view.valueAt(row, fid));
                remove.step();
                remove.reset();
            }
            write->commit();
        }
    });
    Report(QStringLiteral("%1: %2 rows %3")
               .arg(Visible(store.path()))
               .arg(removed)
               .arg(options.dryRun ? QStringLiteral("would be removed (dry run)") : QStringLiteral("removed")));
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
        case CliCommand::List:
            return RunList(options);
        case CliCommand::ApplyResults:
            return RunApplyResults(options);
        case CliCommand::Delete:
            return RunDelete(options);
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
