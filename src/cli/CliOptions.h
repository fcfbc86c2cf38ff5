#pragma once

#include "common/ErrorBox.h"
#include "store/DataPlace.h"
#include "store/StoreQueries.h"

#include <QString>
#include <QStringList>

namespace kestrova::cli {

// Exit statuses of kestrova-cli.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;         // a store or file error; the message names the file
inline constexpr int kExitUsage = 2;          // a bad command line
inline constexpr int kExitInterrupted = 130;  // stopped by SIGINT (128 + the signal's number)

// A command line that cannot be run; its text says why.
class UsageError : public Error {
public:
    using Error::Error;
};

enum class CliCommand { None, Help, Version, Import, Check, Export, ApplyResults };

// What the command line asks for. Ranges are checked when parsing: a parsed command line is runnable.
struct CliOptions {
    CliCommand command = CliCommand::None;
    QString storePath;        // empty: the default store (DefaultDataPlace)
    QStringList files;        // import: playlists; apply-results: result files
    QString scheme;           // export: the scheme's name
    QString directory;        // export: where the pages go; empty: the default export folder (DefaultDataPlace)
    int threads = 4;          // check: parallel probes, 1-10 (the main window's neThread)
    int timeoutSeconds = 10;  // check: 5-60 (neTimeOut)
    ChannelFilter filter;     // check, export: the main window's filter boxes (texts trimmed)
    int shardIndex = 0;       // check: 1-based K of --shard K/N; 0 without sharding
    int shardCount = 0;
    QString resultsPath;  // check: the JSON-lines file of results; empty for none
};

// Parses the arguments after the program's name. Options may come before or after the command's name, as
// "--name value" or "--name=value"; "--" ends the options. Raises UsageError.
CliOptions ParseCommandLine(const QStringList& arguments);

// The --help text.
QString UsageText();

// The store and export folder of the desktop program installed beside this one (the file that `kestrova` in
// the same directory opens, KESTROVA_STORE included). Needs the application object.
DataPlace DefaultDataPlace();

// The statement of the rows a check or an export works on: the main window's view statement for the filter,
// narrowed to the shard's rows (fID modulo N equal to K-1) when there is one.
QString ViewStatement(const CliOptions& options);

}  // namespace kestrova::cli
