#pragma once

#include "cli/CliTable.h"
#include "common/DataPlace.h"
#include "common/Error.h"
#include "import/PlaylistFetch.h"
#include "store/StoreQueries.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrova::cli {

// A command line that cannot be run; its text says why.
class UsageError : public Error {
public:
    using Error::Error;
};

// How much goes to the terminal: errors only, the usual reports and progress, or also the engine's own log.
enum class Verbosity { Quiet, Normal, Verbose };

// What the command line asks for. Ranges are checked when parsing: a parsed command line is runnable.
struct CliOptions {
    CliCommand command = CliCommand::None;
    QString storePath;  // empty: the default store (DefaultDataPlace)
    QStringList files;  // import, check: playlists ("-" standard input); apply-results: result files
    QString scheme;     // export: the scheme's name; empty: list the saved schemes
    QString directory;  // export: where the pages go; empty: the default export folder (DefaultDataPlace)
    // export: "m3u8" or "txt" to write the rows without a saved scheme; list: "json", "csv" or "tsv".
    // Empty: export by scheme; list as JSON.
    QString format;
    bool split = false;                // export --format: one file per group
    QString outPath;                   // export --format: the file (or with --split the folder); "-" or empty: stdout
    bool update = false;               // import: entries replace group, channel and extras of URLs the store holds
    bool prune = false;                // import: rows of the lists' groups whose URL no list holds are removed
    int threads = kDefaultCliThreads;  // check: parallel probes (ranges: CliTable.cpp)
    int timeoutSeconds = kDefaultCheckTimeoutSeconds;  // check
    ChannelFilter filter;                              // check, export: the main window's filter boxes (texts trimmed)
    // check, export: --result with several choices ("NG,TO"): rows with any of them. Empty when --result names
    // one choice (then in `filter`) or is not given.
    QList<int> resultChoices;
    Verbosity verbosity = Verbosity::Normal;
    int shardIndex = 0;  // check: 1-based K of --shard K/N; 0 without sharding
    int shardCount = 0;
    QString resultsPath;              // check: the JSON-lines file of results; empty for none
    QString onlinePath;               // check: the playlist of the sources found OK ("-" stdout); empty for none
    QString failedPath;               // check: the playlist of the sources found NG or TO, each with its reason
    int failedLast = 0;               // filter: rows whose last K kept checks all failed; 0 for none
    int best = 0;                     // export: the N best OK sources of each channel; 0 for every row
    std::optional<int> minHeight;     // export --best: sources with a smaller picture are left out
    std::optional<int> minSpeedKBps;  // export --best: slower sources are left out
    QString aliasesPath;              // export --best: the channel alias file
    bool dryRun = false;              // delete: print the rows, remove nothing
    // import, check: how playlists given by their address (http://, https://) are fetched: --header (each adds
    // one), --user-agent, --fetch-timeout, --insecure-accept-self-signed.
    FetchOptions fetch;
};

// Whether the options narrow the rows at all (a filter box, --result, --failed-last or --shard).
bool HasRowFilter(const CliOptions& options);

// Parses the arguments after the program's name. Options may come before or after the command's name, as
// "--name value" or "--name=value"; the switches -h, -q and -v also in their short form; "--" ends the options,
// and "-" alone is a file (standard input). Raises UsageError.
CliOptions ParseCommandLine(const QStringList& arguments);

// The --help text (HelpText of CliDocs.h).
QString UsageText();

// The store and export folder of the desktop program installed beside this one (the file that `kestrova` in
// the same directory opens, KESTROVA_STORE included). Needs the application object.
DataPlace DefaultDataPlace();

// The statement of the rows a check or an export works on: the main window's view statement for the filter,
// narrowed to the shard's rows (fID modulo N equal to K-1) when there is one.
QString ViewStatement(const CliOptions& options);

}  // namespace kestrova::cli
