/*
 * Holds the command line of kestrova-cli as constant tables (commands, calling forms, options,
 * option groups, exit statuses, notes and manual sections) with small lookups over them. Functions
 * such as Commands() and Options() hand an array out as a Table, a pointer and a count into static
 * storage, so no rows are copied and the caller owns nothing. CommandNamed turns a word into a
 * CliCommand, and FindOption takes that command to choose between rows that share an option name.
 * Row order matters: the lookups return the first match, an option without text is told with the
 * row before it, and GroupOf falls back on the first group. The tables are constant, so the
 * lookups may be called in any order.
 */
#include "cli/CliTable.h"

#include "import/PlaylistFetch.h"
#include "store/RecHistory.h"

#include <csignal>

namespace kestrova::cli {

// A stopped check ends with 128 + the signal's number, as a shell reports a process the signal ended.
static_assert(kExitHangup == 128 + SIGHUP && kExitInterrupted == 128 + SIGINT && kExitTerminated == 128 + SIGTERM);

namespace {

// The commands that select stored rows and so share one set of filter options. Import and
// apply-results stay out, as they take their input from files. A command added here is at once
// accepted by FindOption for --group, --channel, --url, --result and --failed-last.
constexpr CommandSet kFiltered = kCheck | kExport | kList | kDelete;
// Import and check are the commands that read playlists, so they alone take the request options.
// The enum puts Import at 3 and Check at 4, which makes this set 8 | 16 = 24.
constexpr CommandSet kFetching = kImport | kCheck;
// --help and --version come without a command too.
constexpr CommandSet kAnyCommand = kEveryCommand | CommandBit(CliCommand::None);

// A bash extended glob on the extension, without its dot. It lists the all-lower and all-upper
// spellings; a mixed one such as "M3u" does not match the pattern itself. It steers what
// completion offers and plays no part in the lookups below.
constexpr const char* kPlaylistGlob = "@(txt|m3u|m3u8|TXT|M3U|M3U8)";

// One row for each command that has a name to type. None, Help and Version have no row, which is
// why CommandName gives them an empty string. Names must be unique, since CommandNamed stops at
// the first match, and plain ASCII, since both lookups read them as Latin-1.
constexpr CommandRow kCommands[] = {
    {"import", CliCommand::Import, Completion::Files, kPlaylistGlob},
    {"check", CliCommand::Check, Completion::Files, kPlaylistGlob},
    {"export", CliCommand::Export, Completion::Nothing, nullptr},
    {"list", CliCommand::List, Completion::Nothing, nullptr},
    {"apply-results", CliCommand::ApplyResults, Completion::Files, "jsonl"},
    {"delete", CliCommand::Delete, Completion::Nothing, nullptr},
};

// A command may have several rows: check and export have two each, so a reader looking for a
// command's forms must not stop at the first. Where a command has listed options of its own, one
// of its rows carries the final true, or they would be printed twice or not at all. List,
// apply-results and delete can all say false because their own options are unlisted or absent. The
// last row has null texts. The scheme name used as an example is not ASCII, so these texts have to
// be decoded as UTF-8.
constexpr FormRow kForms[] = {
    {CliCommand::Import, "[--store FILE] import [--update] [--prune] [FETCH...] FILE|URL...",
     "Merge TXT/M3U playlists, files or http(s) addresses, into the store (duplicate URLs are\n"
     "ignored and counted).",
     "It prints the counts of each file. Only import creates a missing store; every command refuses a file that "
     "is not a store and changes nothing in it.",
     true},
    {CliCommand::Check,
     "[--store FILE] check [--threads N] [--timeout S] [FILTER...]\n"
     "[--shard K/N] [--results FILE.jsonl] [--online FILE] [--failed FILE]",
     "Play the source of every row the filter selects and store OK, NG or TO with its measurements.",
     "This is the desktop program's check run, with its engine, probe rules and scheduler. Progress goes to "
     "standard error: on a terminal a one-line bar, otherwise a line every 5 seconds, and a summary at the end. "
     "SIGINT, SIGTERM or SIGHUP stops the run: its probes are closed, the rows still being checked stay unknown, "
     "the others keep what they had, and the files asked for are written with what was decided.",
     false},
    {CliCommand::Check, "check [OPTIONS...] [FETCH...] PLAYLIST... | -",
     "Check TXT/M3U playlists (- reads standard input) without a store of yours: they are read as\n"
     "import reads them into a store of the run's own, which goes with it.",
     "A playlist may be given by its http:// or https:// address, as to import.", true},
    {CliCommand::Export, "[--store FILE] export [SCHEME | --scheme SCHEME] [--dir DIR] [FILTER...]",
     "Write the rows the filter selects as the pages of a saved export scheme under DIR (default:\n"
     "the desktop program's export folder: this program's directory, or ~/Documents/Kestrova for an\n"
     "installed copy). Without a scheme's name, list the saved schemes.",
     "A scheme is named as the export window names it, for example 大部分播放器自定义; the saved ones are listed "
     "one a line.",
     false},
    {CliCommand::Export, "[--store FILE] export --format m3u8|txt [--split] [FILTER...] [--out FILE|DIR|-]",
     "Write the rows the filter selects as one playlist (to FILE, or to stdout with - or no --out),\n"
     "or with --split one file per group in DIR; M3U8 keeps every entry's attributes and option lines.",
     "The playlist is UTF-8, written by the export window's generator; TXT has ,#genre# group lines.", true},
    {CliCommand::List, "[--store FILE] list [FILTER...] [--format json|csv|tsv]",
     "Print the rows the filter selects, one record per row (default JSON): group, channel, url,\n"
     "result, width, height, connect_ms, speed_kBps, reason, checked_at, checks, ok_checks, last_ok.",
     "JSON is an array, an object a line; CSV follows RFC 4180 with a header; TSV has a header, and a tab, line "
     "break or backslash in a value is written as \\t, \\n, \\r or \\\\.",
     false},
    {CliCommand::ApplyResults, "[--store FILE] apply-results FILE.jsonl...",
     "Store results written by check --results, by URL (the latest check of a URL wins).",
     "They are stored in one transaction, each only when it is newer than the row's own last check. A bad line "
     "names its file and line, and nothing is written.",
     false},
    {CliCommand::Delete, "[--store FILE] delete FILTER... [--dry-run]",
     "Remove the rows the filter selects, printing each (--dry-run: only print them). A filter is\n"
     "required.",
     "It removes the rows as the main window's clear button removes the rows in view, in one write transaction, "
     "and never every row: without a filter it is refused.",
     false},
    {CliCommand::None, "-h | --help | --version", nullptr, nullptr, false},
};

// Starts a row with the three fields an option needs; the chained calls in the table fill in the
// rest. Those calls return a reference to this temporary, and the array element is copied from it
// before it dies. Order counts within a chain: range() switches completion to words when the span
// is under 100 (--threads, 1 to 64, but not --best, 1 to 1000), so a later files() or words()
// would replace that.
constexpr OptionRow Option(const char* name, CommandSet commands, OptionGroup group = OptionGroup::Command) {
    // Each OptionRow field has a default initializer, so whatever a chain does not set has a
    // defined value. Before C++20 a constexpr function also requires this of a local declared
    // without an initializer; a new field needs a default too.
    OptionRow option;
    option.name = name;
    option.commands = commands;
    option.group = group;
    return option;
}

// In the order --help and the manual list them.
const OptionRow kOptions[] = {
    // import
    Option("--update", kImport)
        .says("the lists' entries replace group, channel name and extras of URLs already stored",
              "Verdicts and figures stay: the source is the same. A list whose decoding was damaged or uncertain "
              "renames nothing, and the exit status is 1."),
    Option("--prune", kImport)
        .says("remove the rows of the lists' groups whose URL none of the lists holds anymore",
              "Groups are compared regardless of letter case; rows without a group stay. A list that was not read "
              "cleanly removes nothing from its groups, and the exit status is 1."),
    // check
    Option("--threads", kCheck)
        .takes("N")
        .says("parallel probes, {range} (default {default})")
        .range(1, kMaxCliThreads, kDefaultCliThreads),
    Option("--timeout", kCheck)
        .takes("S")
        .says("seconds before a source that has not played counts as TO, {range} (default {default})")
        .range(5, 60, kDefaultCheckTimeoutSeconds),
    Option("--shard", kCheck)
        .takes("K/N")
        .says("only the rows whose fID modulo N is K-1", "So N machines share one list; 1 <= K <= N."),
    Option("--results", kCheck)
        .takes("FILE")
        .says("also write one JSON object per checked row to FILE",
              "The file takes its name when the run ends, also after a stop; apply-results stores it.")
        .files("jsonl"),
    Option("--online", kCheck).takes("FILE").says("write the sources found OK as a playlist (- for stdout)").files(),
    Option("--failed", kCheck)
        .takes("FILE")
        .says("write the sources found NG or TO, each with its reason (kestrova-reason).\n"
              "Playlists are M3U8 keeping every entry's attributes and option lines,\n"
              "or TXT when FILE ends in .txt.",
              "Both lists are written also after a stop, with what was decided. --online, --failed and --results "
              "must name different files.")
        .files(),
    // export
    Option("--scheme", kExport)
        .takes("SCHEME")
        .says("the saved scheme to write, as the one argument names it; alone, list the saved schemes")
        .valueMayBeLeftOut()
        .unlisted(),
    Option("--dir", kExport)
        .takes("DIR")
        .says("where the pages of a scheme go (default: the desktop program's export folder)",
              "The folder must exist; the default one is made when missing (see FILES).")
        .folders()
        .unlisted(),
    Option("--format", kExport)
        .oneOf("m3u8|txt")
        .says("write the rows as one playlist, M3U8 or TXT, without a saved scheme")
        .unlisted(),
    Option("--split", kExport).says("with --format: one file per group, in the folder --out names").unlisted(),
    Option("--out", kExport)
        .takes("FILE|DIR|-")
        .says("with --format: the file, with --split the folder (which must exist), or - for stdout (the default)")
        .files()
        .unlisted(),
    Option("--best", kExport)
        .takes("N")
        .says("only the N best OK sources of each channel (bigger picture, then speed, then\n"
              "connect time, then record), channels matched by name (CCTV-1 = cctv 1 HD)",
              "Goes with a scheme or --format. The record is the larger share of OK checks among the kept ones, "
              "then more checks; each channel's best source comes first.")
        .range(1, 1000),
    Option("--min-height", kExport)
        .takes("H")
        .says("with --best: leave out sources whose picture is less than H lines high")
        .range(1, 100000),
    Option("--min-speed", kExport)
        .takes("KBPS")
        .says("with --best: leave out sources slower than KBPS")
        .range(1, 100000000),
    Option("--aliases", kExport)
        .takes("FILE")
        .says("with --best: more names of channels, a line each: name,other name,...",
              "UTF-8; blank lines and lines starting with # are skipped.")
        .files(),
    // list
    Option("--format", kList).oneOf("json|csv|tsv").says("print the rows as JSON (the default), CSV or TSV").unlisted(),
    // delete
    Option("--dry-run", kDelete).says("only print the rows that would be removed").unlisted(),

    Option("--group", kFiltered, OptionGroup::Filter)
        .takes("TEXT")
        .says("rows whose column contains TEXT (any letter case)"),
    Option("--channel", kFiltered, OptionGroup::Filter).takes("TEXT"),
    Option("--url", kFiltered, OptionGroup::Filter).takes("TEXT"),
    Option("--result", kFiltered, OptionGroup::Filter)
        .takes("R[,R...]")
        .says("rows whose result is one of R: '' (not checked yet),\nOK, NG, TO, or all")
        .words("OK NG TO all ''"),
    Option("--failed-last", kFiltered, OptionGroup::Filter)
        .takes("K")
        .says("rows whose last K kept checks all failed ({range})",
              "Failed is NG or TO: what has been dead for a while goes, not what blinked once.")
        .range(1, kKeptChecks),

    Option("--header", kFetching, OptionGroup::Fetch)
        .takes("'NAME: VALUE'")
        .says("send this request header (repeatable)",
              "Authorization, Proxy-Authorization and Cookie go only to the address given, not where it "
              "redirects.")
        .repeated(),
    Option("--user-agent", kFetching, OptionGroup::Fetch)
        .takes("TEXT")
        .says("the User-Agent header (default Kestrova/VERSION)", "A User-Agent given with --header wins."),
    Option("--fetch-timeout", kFetching, OptionGroup::Fetch)
        .takes("S")
        .says("seconds the whole fetch may take, {range} (default {default})", "Connecting and redirects count.")
        .range(1, kMaxFetchTimeoutSeconds, kDefaultFetchTimeoutSeconds),
    Option("--insecure-accept-self-signed", kFetching, OptionGroup::Fetch)
        .says("accept a server whose certificate is self-signed", "Its host name and dates are still checked."),

    Option("--store", kEveryCommand, OptionGroup::General)
        .takes("FILE")
        .says("the store to work on, in place of the default store", "See ENVIRONMENT and FILES.")
        .files("MDB")
        .unlisted(),
    Option("--help", kAnyCommand, OptionGroup::General).withShort("-h").says("print the usage").asWritten().unlisted(),
    Option("--version", kAnyCommand, OptionGroup::General).says("print the program's version").asWritten().unlisted(),
    Option("--quiet", kAnyCommand, OptionGroup::General)
        .withShort("-q")
        .says("print errors only", "Reports, progress and the summary of a check are left out.")
        .asWritten(),
    Option("--verbose", kAnyCommand, OptionGroup::General)
        .withShort("-v")
        .says("also print the media engine's own log",
              "It goes to standard error, each line marked [engine] and ending with the source it comes from.")
        .asWritten(),
};

// One row for each OptionGroup value, with Command first because GroupOf falls back on the first
// row. Command and General have null names and texts, so a reader must test the pointers before
// using them.
constexpr GroupRow kGroups[] = {
    {OptionGroup::Command, nullptr, nullptr, nullptr},
    {OptionGroup::Filter, "FILTER", "every row when none is given; several narrow the rows together",
     "They select the rows as the main window's filter boxes do; --result NG,TO selects the rows of either "
     "result."},
    {OptionGroup::Fetch, "FETCH",
     "a playlist given as an http:// or https:// address; redirects followed, gzip accepted",
     "Redirects are followed at most 10 times, never from https to plain http; the server's certificate is "
     "verified; the list is bounded as a file is (128 MiB). An error names the address and the cause, exit "
     "status 1."},
    {OptionGroup::General, nullptr, nullptr, nullptr},
};

// Pairs the constants of CliTable.h with their wording, so a new status needs both a constant
// there and a row here. The second text is null where the manual has nothing to add.
constexpr ExitRow kExitStatuses[] = {
    {kExitDone, "done", nullptr},
    {kExitFailed, "a store or file error (the message names the file), or check without its media engine",
     "Also a playlist that could not be fetched (the message names its address), and an import whose --prune or "
     "--update was held back for a list that was not read cleanly."},
    {kExitUsage, "bad usage", "The message says why, followed by the usage."},
    {kExitHangup, "stopped by SIGHUP (the terminal or ssh session went away)", nullptr},
    {kExitInterrupted, "stopped by SIGINT (Ctrl+C)", nullptr},
    {kExitTerminated, "stopped by SIGTERM", nullptr},
};

// Adjacent literals join into one string, so this array holds a single paragraph. A comma between
// the literals would split it into two entries.
constexpr const char* kStoreNotes[] = {
    "The store defaults to the desktop program's store: kestrova.MDB beside this program, or\n"
    "~/.local/share/kestrova/kestrova.MDB for an installed copy; KESTROVA_STORE names another one.",
};

// Two entries, separated by the comma after the first literal. Without that comma the sentences
// would silently join into one note, and the table's count would drop to 1.
constexpr const char* kExitNotes[] = {
    "A stopped check closes its probes and prints a summary; rows still being checked stay unknown.",
    "A check waits for another process's write lock on the store as long as it is held.",
};

// Kept apart from the notes above because it explains a shell's view: an import ended by SIGINT
// (signal 2) returns no status of its own, yet the shell reports 128 + 2 = 130, the same number a
// stopped check returns.
constexpr const char* kManualExitNotes[] = {
    "Only check stops by itself on a signal; other commands end as the signal ends them, which a shell reports "
    "as the same status.",
};

// Raw strings keep the troff backslashes single. The text has to stay at the left margin, because
// a request such as .B is recognised only when its dot is the first character of the line.
constexpr ManualSection kSectionsBefore[] = {
    {"DESCRIPTION", R"(.B kestrova\-cli
works on the store of the desktop program
.BR kestrova (1)
with the same libraries, without a window and without a display.
Both programs may work on one store at the same time.)"},
};

constexpr ManualSection kSectionsAfter[] = {
    {"ENVIRONMENT", R"(.TP
.B KESTROVA_STORE
Names the store file of both
.B kestrova
and
.BR kestrova\-cli ;
.B \-\-store
takes precedence.
.TP
.BR XDG_DATA_HOME ", " XDG_CONFIG_HOME
Decide the user's data folder and, through
.IR user\-dirs.dirs ,
the documents folder of an installed copy.)"},
    {"FILES", R"(.TP
.I kestrova.MDB
beside the programs, when their folder can be written (a build tree or a portable copy): the store, an
SQLite database.
Relative export folders are then beside the programs too.
.TP
.I $XDG_DATA_HOME/kestrova/kestrova.MDB
the store of an installed copy
.RI ( ~/.local/share/kestrova/kestrova.MDB
by default), made on first use.
Relative export folders of an installed copy are under
.I ~/Documents/Kestrova
(the XDG documents folder).
.TP
.IR /usr/lib/systemd/user/kestrova\-check.service ", " kestrova\-check.timer
a daily check of the user's store writing
.IR ~/.local/share/kestrova/online.m3u8 ,
enabled with
.BR "systemctl \-\-user enable \-\-now kestrova\-check.timer" .)"},
    {"EXAMPLES", R"(Check a playlist without a store, writing what plays and what does not:
.PP
.RS
.EX
kestrova\-cli check list.m3u \-\-threads 10 \-\-online working.m3u8 \-\-failed failed.m3u8
.EE
.RE
.PP
Check one store on four machines, a shard each, and gather the results:
.PP
.RS
.EX
kestrova\-cli \-\-store copy.MDB check \-\-shard 2/4 \-\-results part2.jsonl
kestrova\-cli \-\-store kestrova.MDB apply\-results part1.jsonl part2.jsonl part3.jsonl part4.jsonl
.EE
.RE
.PP
Write the sources found OK as one playlist, the two best of each channel:
.PP
.RS
.EX
kestrova\-cli export \-\-format m3u8 \-\-result OK \-\-best 2 \-\-out working.m3u8
.EE
.RE)"},
    {"SEE ALSO", R"(.BR kestrova (1))"},
};

// Takes the array by reference so that its length is deduced and cannot drift from the rows:
// kCommands gives a count of 6. The Table keeps just the address, so the array must have static
// storage; a local one would leave it dangling. N is an int to match Table::count, which avoids a
// narrowing conversion in the braces.
template <typename T, int N> constexpr Table<T> TableOf(const T (&entries)[N]) {
    return {entries, N};
}

}  // namespace

Table<CommandRow> Commands() {
    return TableOf(kCommands);
}
Table<FormRow> Forms() {
    return TableOf(kForms);
}
// Walking this table meets --format twice, once for export and once for list, with different
// choices. To get the row that applies to a command, use FindOption.
Table<OptionRow> Options() {
    return TableOf(kOptions);
}
Table<GroupRow> Groups() {
    return TableOf(kGroups);
}
Table<ExitRow> ExitStatuses() {
    return TableOf(kExitStatuses);
}
Table<const char*> StoreNotes() {
    return TableOf(kStoreNotes);
}
Table<const char*> ExitNotes() {
    return TableOf(kExitNotes);
}
Table<const char*> ManualExitNotes() {
    return TableOf(kManualExitNotes);
}
// One plain line without troff markup, unlike the section texts.
const char* ManualSummary() {
    return "import, check and export IPTV channel lists of Kestrova's store";
}
Table<ManualSection> ManualSectionsBefore() {
    return TableOf(kSectionsBefore);
}
Table<ManualSection> ManualSectionsAfter() {
    return TableOf(kSectionsAfter);
}

// Searches the same rows as CommandNamed, in the other direction, so for the commands in the table
// the two undo each other.
QString CommandName(CliCommand command) {
    for (const CommandRow& entry : kCommands) {
        if (entry.command == command)
            return QLatin1String(entry.name);
    }
    // Reached for a command without a row, not just for a value outside the enum.
    return QString();
}

// The comparison is exact and case-sensitive: "import" is found, "Import" is not.
CliCommand CommandNamed(const QString& name) {
    for (const CommandRow& entry : kCommands) {
        if (name == QLatin1String(entry.name))
            return entry.command;
    }
    // The result for an empty name or a file name, and also for "help" and "version", which exist
    // as options and not as command words.
    return CliCommand::None;
}

// Returns a pointer into kOptions, valid for the whole run and not to be freed. The name must
// match in full, so "--threads=8" finds nothing until the value has been cut off.
const OptionRow* FindOption(const QString& name, CliCommand command) {
    for (const OptionRow& option : kOptions) {
        // Both tests have to hold for the same row. "--format" with List passes over export's row,
        // whose set lacks the List bit, and reaches the one with json|csv|tsv; with None it stops
        // at export's. None needs its own test because its bit is set just in the kAnyCommand
        // rows, so takenBy alone would find --help, --version, --quiet and --verbose and miss the
        // others. Help and Version are in no row's set and find nothing.
        if (option.isNamed(name) && (command == CliCommand::None || option.takenBy(command)))
            return &option;
    }
    return nullptr;
}

// Returns a reference into the static table, so it may be kept.
const GroupRow& GroupOf(OptionGroup group) {
    for (const GroupRow& entry : kGroups) {
        if (entry.group == group)
            return entry;
    }
    // All four groups have a row, so this is for a value added to the enum without one. It then
    // counts as the Command group, which has no name and no texts.
    return kGroups[0];
}

// "m3u8|txt" becomes the two entries "m3u8" and "txt", in the order of the table.
QStringList ChoicesOf(const OptionRow& option) {
    // The null test gives an option without choices an empty list. Splitting an empty string
    // instead would yield a list with one empty entry, which would look like a choice.
    return option.choices ? QString::fromLatin1(option.choices).split(QLatin1Char('|')) : QStringList();
}

}  // namespace kestrova::cli
