#pragma once

// The command line of kestrova-cli, described once: its commands and the ways of calling them, its options with
// the commands that take them, their values, ranges and defaults, and its exit statuses. The parser
// (CliOptions.cpp) reads it, and --help, the manual page and the bash completion are written from it
// (CliDocs.h; the manual and the completion at build time, by kestrova-cli-docs).

#include <QString>
#include <QStringList>

namespace kestrova::cli {

// Exit statuses of kestrova-cli.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // a store or file error; the message names the file
inline constexpr int kExitUsage = 2;   // a bad command line
// Stopped by a signal: 128 + the signal's number.
inline constexpr int kExitHangup = 129;       // SIGHUP (the terminal or ssh session went away)
inline constexpr int kExitInterrupted = 130;  // SIGINT
inline constexpr int kExitTerminated = 143;   // SIGTERM

enum class CliCommand { None, Help, Version, Import, Check, Export, List, ApplyResults, Delete };

// Parallel probes of a check run from the command line. The desktop's spin box stops at ten; a server has
// room for more, and the engines' opening memory bound holds whatever the number.
inline constexpr int kMaxCliThreads = 64;
inline constexpr int kDefaultCliThreads = 4;            // the main window's neThread
inline constexpr int kDefaultCheckTimeoutSeconds = 10;  // the main window's neTimeOut

// Commands as a set, a bit each.
using CommandSet = unsigned;
constexpr CommandSet CommandBit(CliCommand command) {
    return 1u << unsigned(command);
}
inline constexpr CommandSet kImport = CommandBit(CliCommand::Import);
inline constexpr CommandSet kCheck = CommandBit(CliCommand::Check);
inline constexpr CommandSet kExport = CommandBit(CliCommand::Export);
inline constexpr CommandSet kList = CommandBit(CliCommand::List);
inline constexpr CommandSet kApplyResults = CommandBit(CliCommand::ApplyResults);
inline constexpr CommandSet kDelete = CommandBit(CliCommand::Delete);
inline constexpr CommandSet kEveryCommand = kImport | kCheck | kExport | kList | kApplyResults | kDelete;

// What bash offers for an option's value or a command's arguments: files (those matching the glob when one is
// given, in _filedir's form), folders, the option's words, or nothing.
enum class Completion { Nothing, Files, Directories, Words };

struct CommandRow {
    const char* name;
    CliCommand command;
    Completion arguments;
    const char* argumentGlob;  // Files: the names offered, for _filedir; nullptr for every file
};

// One way of calling the program, as the usage shows it.
struct FormRow {
    CliCommand command;    // None: without a command (--help, --version)
    const char* synopsis;  // what follows the program's name; "\n" goes on in a line of its own
    const char* text;      // what it does; "\n" breaks the line in --help, the manual fills it
    const char* more;      // what the manual tells besides; nullptr for nothing
    bool listsOptions;     // --help lists the command's own options under this form
};

// Where an option is told: with its command, in a group that several commands share, or among the options of
// every command.
enum class OptionGroup { Command, Filter, Fetch, General };

struct OptionRow {
    // Set with the functions below, as the table in CliTable.cpp reads.
    const char* name = nullptr;       // "--threads"
    const char* shortName = nullptr;  // "-q"; nullptr for none
    CommandSet commands = 0;          // those that take it
    OptionGroup group = OptionGroup::Command;
    const char* value = nullptr;    // the value's name in the usage ("N"); nullptr with choices, or for a switch
    const char* choices = nullptr;  // the values it takes, "m3u8|txt" (any letter case)
    // What it does, a line of --help ("\n" goes on under it); "{range}" and "{default}" stand for the number's
    // range and default. nullptr: told with the option before it, on its line and in its entry.
    const char* text = nullptr;
    const char* more = nullptr;  // what the manual tells besides
    int minimum = 0;             // a whole number's range; 0 to 0 for a value that is not one
    int maximum = 0;
    int defaultValue = 0;
    bool repeatable = false;     // each one given adds one; any other option with a value takes one value
    bool optionalValue = false;  // the value may be left out: the next argument is taken unless it starts "--"
    // Taken only as written, before anything else and whatever the command (--help, -q): "--quiet=x" is no such
    // option.
    bool standalone = false;
    bool listed = true;  // --help gives it a line of its own; otherwise its form's synopsis and text tell it
    Completion completion = Completion::Nothing;
    const char* completionWords = nullptr;  // Words: bash words ("OK NG ''"); nullptr: the choices
    const char* completionGlob = nullptr;   // Files: as CommandRow::argumentGlob

    constexpr OptionRow& withShort(const char* shortForm) {
        shortName = shortForm;
        return *this;
    }
    constexpr OptionRow& takes(const char* valueName) {
        value = valueName;
        return *this;
    }
    constexpr OptionRow& oneOf(const char* values) {
        choices = values;
        completion = Completion::Words;
        return *this;
    }
    constexpr OptionRow& says(const char* what, const char* manual = nullptr) {
        text = what;
        more = manual;
        return *this;
    }
    constexpr OptionRow& range(int from, int to, int byDefault = 0) {
        minimum = from;
        maximum = to;
        defaultValue = byDefault;
        if (to - from < 100)
            completion = Completion::Words;
        return *this;
    }
    constexpr OptionRow& files(const char* glob = nullptr) {
        completion = Completion::Files;
        completionGlob = glob;
        return *this;
    }
    constexpr OptionRow& folders() {
        completion = Completion::Directories;
        return *this;
    }
    constexpr OptionRow& words(const char* bashWords) {
        completion = Completion::Words;
        completionWords = bashWords;
        return *this;
    }
    constexpr OptionRow& repeated() {
        repeatable = true;
        return *this;
    }
    constexpr OptionRow& valueMayBeLeftOut() {
        optionalValue = true;
        return *this;
    }
    constexpr OptionRow& asWritten() {
        standalone = true;
        return *this;
    }
    constexpr OptionRow& unlisted() {
        listed = false;
        return *this;
    }

    bool isSwitch() const { return value == nullptr && choices == nullptr; }
    bool isNumber() const { return minimum != 0 || maximum != 0; }
    bool takenBy(CliCommand command) const { return (commands & CommandBit(command)) != 0; }
    bool isNamed(const QString& argument) const {
        return argument == QLatin1String(name) || (shortName && argument == QLatin1String(shortName));
    }
};

struct GroupRow {
    OptionGroup group;
    const char* name;  // as the usage names it ("FILTER"); nullptr for none
    const char* text;  // the heading's note in --help
    const char* more;  // what the manual tells besides
};

struct ExitRow {
    int code;
    const char* text;
    const char* more;  // what the manual tells besides
};

// A section of the manual page that only the manual has, as troff text.
struct ManualSection {
    const char* title;
    const char* troff;
};

template <typename T> struct Table {
    const T* first;
    int count;
    const T* begin() const { return first; }
    const T* end() const { return first + count; }
};

Table<CommandRow> Commands();
Table<FormRow> Forms();
Table<OptionRow> Options();  // an option taken by several commands in different ways has an entry for each
Table<GroupRow> Groups();
Table<ExitRow> ExitStatuses();
// --help's paragraphs after the options, and after the exit statuses; the manual has them too.
Table<const char*> StoreNotes();
Table<const char*> ExitNotes();
// What the manual tells of the exit statuses besides.
Table<const char*> ManualExitNotes();
// The manual's sections before its options and after its exit statuses.
const char* ManualSummary();  // the NAME line: what the program is
Table<ManualSection> ManualSectionsBefore();
Table<ManualSection> ManualSectionsAfter();

// The name of a command; empty for None, Help and Version.
QString CommandName(CliCommand command);
// The command of that name; None for no command.
CliCommand CommandNamed(const QString& name);
// The entry of an option (by its long or short name) for a command; nullptr when the command does not take it.
// None finds the first entry of any command.
const OptionRow* FindOption(const QString& name, CliCommand command = CliCommand::None);
const GroupRow& GroupOf(OptionGroup group);
// The option's choices ("m3u8|txt") one by one.
QStringList ChoicesOf(const OptionRow& option);

}  // namespace kestrova::cli
