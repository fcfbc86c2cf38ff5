#pragma once

#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kestrova::bench {

// The executable path a program in `dir` would have; its store is StorePathFor() of it, "<dir>/kestrova.MDB".
QString ExecutablePathIn(const QString& dir);

// Makes sure "<dir>/kestrova.MDB" holds a generated channel list of exactly `rows` rows and returns the
// executable path that opens it. A file with another row count (an interrupted run, another size) is
// replaced. The file is created by the program's own bootstrap, so its schema is the real one; the rows go
// in through one prepared insert in one transaction.
QString EnsureChannelStore(const QString& dir, int rows);

// The store behind `exePath` opened as the program opens it: its current view, unfiltered, and its groups in the
// order of their first rows (as the export pages list them).
struct OpenedView {
    explicit OpenedView(const QString& exePath);

    Connection connection;
    Command command{connection};
    Dataset view{connection};
    QStringList groups;
};

// Median of the samples (mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> samples);

// Resident set of this process in KiB (VmRSS of /proc/self/status), after handing freed heap back to the
// system so that what is counted is what is still in use.
long ResidentKiB();
// The highest resident set this process has had so far, in KiB (VmHWM), as the kernel counted it (no trim).
long PeakResidentKiB();

// Runs `program storePath sql` (the sqlite3 shell) with its output going to /dev/null and returns the wall time
// of the whole process, from spawn to exit, in milliseconds. Raises when it cannot start or does not exit 0.
double ShellRunMs(const QString& program, const QString& storePath, const QString& sql);

// ShellRunMs() of the shell reading the script file at `scriptPath` (".read").
double ShellScriptMs(const QString& program, const QString& storePath, const QString& scriptPath);

// The samples as text, one decimal each, separated by blanks.
QString FormatSamples(const std::vector<double>& samples);

// The value following `name` on the command line ("--rows 1000"), or `fallback` when absent.
QString Option(int argc, char** argv, const char* name, const QString& fallback);

// The main() of a benchmark: returns what `run` returns; an exception goes to stderr as "<name>: <what>" and
// makes the exit code 1.
int Main(int argc, char** argv, const char* name, int (*run)(int, char**));

}  // namespace kestrova::bench
