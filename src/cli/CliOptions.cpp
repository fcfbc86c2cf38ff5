#include "cli/CliOptions.h"

#include "store/RecHistory.h"

#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace kestrova::cli {

namespace {

// The filter's "all" item, after '' OK NG TO.
constexpr int kAllResults = resultTO + 1;

struct CommandName {
    const char* name;
    CliCommand command;
};

constexpr CommandName kCommands[] = {{"import", CliCommand::Import},
                                     {"check", CliCommand::Check},
                                     {"export", CliCommand::Export},
                                     {"list", CliCommand::List},
                                     {"apply-results", CliCommand::ApplyResults},
                                     {"delete", CliCommand::Delete}};

QString CommandText(CliCommand command) {
    for (const CommandName& entry : kCommands) {
        if (entry.command == command)
            return QLatin1String(entry.name);
    }
    return QString();
}

int IntegerIn(const QString& option, const QString& text, int minimum, int maximum) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        throw UsageError(QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
                             .arg(option)
                             .arg(minimum)
                             .arg(maximum)
                             .arg(text));
    return value;
}

// The result choice of the main window's filter: '' unknown, OK, NG, TO, all.
int ResultChoice(const QString& text) {
    const QString upper = text.trimmed().toUpper();
    if (upper.isEmpty())
        return resultNull;
    if (upper == QLatin1String("OK"))
        return resultOK;
    if (upper == QLatin1String("NG"))
        return resultNG;
    if (upper == QLatin1String("TO"))
        return resultTO;
    if (upper == QLatin1String("ALL"))
        return kAllResults;
    throw UsageError(QStringLiteral("--result takes '', OK, NG, TO or all, or several joined by commas, not '%1'")
                         .arg(text));
}

// --result: one choice goes into the filter as the main window's radio group holds it; several ("NG,TO") are
// kept apart, since the radio group has no such choice. "all" among several means every row.
void ParseResults(const QString& text, CliOptions& options) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() == 1) {
        options.filter.resultChoice = ResultChoice(text);
        options.resultChoices.clear();
        return;
    }
    QList<int> choices;
    for (const QString& part : parts) {
        const int choice = ResultChoice(part);
        if (choice == kAllResults) {
            options.filter.resultChoice = kAllResults;
            options.resultChoices.clear();
            return;
        }
        if (!choices.contains(choice))
            choices.append(choice);
    }
    options.filter.resultChoice = -1;
    options.resultChoices = choices;
}

void ParseShard(const QString& text, CliOptions& options) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    bool okIndex = false;
    bool okCount = false;
    const int index = slash > 0 ? text.left(slash).toInt(&okIndex) : 0;
    const int count = slash > 0 ? text.mid(slash + 1).toInt(&okCount) : 0;
    if (!okIndex || !okCount || count < 1 || index < 1 || index > count)
        throw UsageError(QStringLiteral("--shard takes K/N with 1 <= K <= N, not '%1'").arg(text));
    options.shardIndex = index;
    options.shardCount = count;
}

// The options of fetching playlists by their address, which import and check take.
bool IsFetchOption(const QString& option) {
    return option == QLatin1String("--header") || option == QLatin1String("--user-agent") ||
           option == QLatin1String("--fetch-timeout") || option == QLatin1String("--insecure-accept-self-signed");
}

// --header adds a header each time it is given; the others set one value.
void ParseFetchOption(const QString& name, const QString& value, FetchOptions& fetch) {
    try {
        if (name == QLatin1String("--header")) {
            fetch.headers.append(ParseRequestHeader(value));
        } else if (name == QLatin1String("--user-agent")) {
            if (value.trimmed().isEmpty())
                throw UsageError(QStringLiteral("--user-agent needs a text"));
            fetch.userAgent = ParseRequestHeader(QStringLiteral("User-Agent: ") + value).second;
        } else if (name == QLatin1String("--fetch-timeout")) {
            fetch.timeoutSeconds = IntegerIn(name, value, 1, kMaxFetchTimeoutSeconds);
        } else if (name == QLatin1String("--insecure-accept-self-signed")) {
            fetch.acceptSelfSigned = true;
        }
    } catch (const UsageError&) {
        throw;
    } catch (const Error& e) {
        throw UsageError(name + QStringLiteral(": ") + e.message());
    }
}

// Which commands take an option; the store is everyone's.
bool Accepts(CliCommand command, const QString& option) {
    if (option == QLatin1String("--store"))
        return true;
    const bool filter = option == QLatin1String("--group") || option == QLatin1String("--channel") ||
                        option == QLatin1String("--url") || option == QLatin1String("--result") ||
                        option == QLatin1String("--failed-last");
    switch (command) {
    case CliCommand::Check:
        return filter || IsFetchOption(option) || option == QLatin1String("--threads") ||
               option == QLatin1String("--timeout") || option == QLatin1String("--shard") ||
               option == QLatin1String("--results") || option == QLatin1String("--online") ||
               option == QLatin1String("--failed");
    case CliCommand::Export:
        return filter || option == QLatin1String("--dir") || option == QLatin1String("--scheme") ||
               option == QLatin1String("--format") || option == QLatin1String("--split") ||
               option == QLatin1String("--out") || option == QLatin1String("--best") ||
               option == QLatin1String("--min-height") || option == QLatin1String("--min-speed") ||
               option == QLatin1String("--aliases");
    case CliCommand::Delete:
        return filter || option == QLatin1String("--dry-run");
    case CliCommand::List:
        return filter || option == QLatin1String("--format");
    case CliCommand::Import:
        return IsFetchOption(option) || option == QLatin1String("--update") || option == QLatin1String("--prune");
    default:
        return false;
    }
}

// A file as the system finds it: the folders that are there resolved (links, "." and ".."), and what is not there
// yet appended as written. Two names of one file to be made give the same text.
QString ResolvedPath(const QString& path) {
    QFileInfo info(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    QStringList rest;
    while (!info.exists() && !info.isSymLink()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;  // the root
        rest.prepend(info.fileName());
        info = QFileInfo(parent);
    }
    QString found = info.canonicalFilePath();
    if (found.isEmpty())
        found = info.absoluteFilePath();  // a dangling link: its own name
    for (const QString& part : rest)
        found = QDir(found).filePath(part);
    return QDir::cleanPath(found);
}

// Whether two output names reach one file: "-" both, one file by two names (links, relative and absolute
// spellings, hard links), or one file to be made named two ways.
bool SameOutput(const QString& a, const QString& b) {
    const bool stdoutA = a == QLatin1String("-");
    const bool stdoutB = b == QLatin1String("-");
    if (stdoutA || stdoutB)
        return stdoutA && stdoutB;
    struct stat first {};
    struct stat second {};
    if (::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return ResolvedPath(a) == ResolvedPath(b);
}

// The files a check writes must be different files: written one after the other, the second would replace the
// first and a list would be lost.
void RequireDistinctOutputs(const CliOptions& options) {
    const QList<QPair<QString, QString>> outputs = {{QStringLiteral("--online"), options.onlinePath},
                                                    {QStringLiteral("--failed"), options.failedPath},
                                                    {QStringLiteral("--results"), options.resultsPath}};
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        for (qsizetype j = i + 1; j < outputs.size(); ++j) {
            if (outputs[i].second.isEmpty() || outputs[j].second.isEmpty())
                continue;
            if (SameOutput(outputs[i].second, outputs[j].second))
                throw UsageError(QStringLiteral("%1 %2 and %3 %4 name one file; each takes a file of its own")
                                     .arg(outputs[i].first, outputs[i].second, outputs[j].first, outputs[j].second));
        }
    }
}

}  // namespace

CliOptions ParseCommandLine(const QStringList& arguments) {
    static const QStringList switches = {"--split", "--update", "--prune", "--dry-run",
                                         "--insecure-accept-self-signed"};
    CliOptions options;
    QStringList positional;
    QList<QPair<QString, QString>> valued;  // in order, checked against the command once it is known
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    bool schemeGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            version = true;
            continue;
        }
        if (argument == QLatin1String("--quiet") || argument == QLatin1String("-q")) {
            options.verbosity = Verbosity::Quiet;
            continue;
        }
        if (argument == QLatin1String("--verbose") || argument == QLatin1String("-v")) {
            options.verbosity = Verbosity::Verbose;
            continue;
        }
        if (!argument.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("unknown option %1").arg(argument));
        QString name = argument;
        QString value;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals > 0)
            name = argument.left(equals);
        static const QStringList known = {"--store",   "--threads", "--timeout", "--group", "--channel",
                                          "--url",     "--result",  "--shard",   "--results", "--dir",
                                          "--scheme",  "--format",  "--split",   "--out",
                                          "--update",  "--prune",   "--online",  "--failed",
                                          "--failed-last", "--best", "--min-height", "--min-speed", "--aliases",
                                          "--dry-run", "--header", "--user-agent", "--fetch-timeout",
                                          "--insecure-accept-self-signed"};
        if (!known.contains(name))
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        if (switches.contains(name)) {
            if (equals > 0)
                throw UsageError(QStringLiteral("%1 takes no value").arg(name));
        } else if (equals > 0) {
            value = argument.mid(equals + 1);
        } else if (name == QLatin1String("--scheme") &&
                   (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))) {
            value.clear();  // no name: list the saved schemes
        } else {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(name));
            value = arguments[++i];
        }
        valued.append({name, value});
    }
    if (help) {
        options.command = CliCommand::Help;
        return options;
    }
    if (version) {
        options.command = CliCommand::Version;
        return options;
    }
    if (positional.isEmpty())
        throw UsageError(QStringLiteral("no command given"));
    const QString commandName = positional.takeFirst();
    for (const CommandName& entry : kCommands) {
        if (commandName == QLatin1String(entry.name))
            options.command = entry.command;
    }
    if (options.command == CliCommand::None)
        throw UsageError(QStringLiteral("unknown command '%1'").arg(commandName));

    QSet<QString> given;
    for (const auto& [name, value] : valued) {
        if (!Accepts(options.command, name))
            throw UsageError(QStringLiteral("%1 does not take %2").arg(commandName, name));
        // Every option with a value takes one: a second would silently replace the first (one list lost, or
        // another store than meant). The switches may be repeated, and so may --header, which adds one each.
        if (!switches.contains(name) && name != QLatin1String("--header") && given.contains(name))
            throw UsageError(QStringLiteral("%1 is given twice; it takes one value").arg(name));
        given.insert(name);
        if (name == QLatin1String("--store")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--store needs a file name"));
            options.storePath = value;
        } else if (name == QLatin1String("--threads")) {
            options.threads = IntegerIn(name, value, 1, kMaxCliThreads);
        } else if (name == QLatin1String("--timeout")) {
            options.timeoutSeconds = IntegerIn(name, value, 5, 60);
        } else if (name == QLatin1String("--group")) {
            options.filter.group = Trim(value);
        } else if (name == QLatin1String("--channel")) {
            options.filter.channel = Trim(value);
        } else if (name == QLatin1String("--url")) {
            options.filter.url = Trim(value);
        } else if (name == QLatin1String("--result")) {
            ParseResults(value, options);
        } else if (name == QLatin1String("--shard")) {
            ParseShard(value, options);
        } else if (name == QLatin1String("--results")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--results needs a file name"));
            options.resultsPath = value;
        } else if (name == QLatin1String("--dir")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--dir needs a directory"));
            options.directory = value;
        } else if (name == QLatin1String("--scheme")) {
            options.scheme = value;
            schemeGiven = true;
        } else if (name == QLatin1String("--format")) {
            options.format = value.toLower();
            const QStringList formats = options.command == CliCommand::List ? QStringList{"json", "csv", "tsv"}
                                                                            : QStringList{"m3u8", "txt"};
            if (!formats.contains(options.format))
                throw UsageError(
                    QStringLiteral("%1 --format takes %2, not '%3'").arg(commandName, formats.join('|'), value));
        } else if (name == QLatin1String("--split")) {
            options.split = true;
        } else if (name == QLatin1String("--online") || name == QLatin1String("--failed")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("%1 needs a file name").arg(name));
            (name == QLatin1String("--online") ? options.onlinePath : options.failedPath) = value;
        } else if (name == QLatin1String("--update")) {
            options.update = true;
        } else if (name == QLatin1String("--prune")) {
            options.prune = true;
        } else if (IsFetchOption(name)) {
            ParseFetchOption(name, value, options.fetch);
        } else if (name == QLatin1String("--out")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--out needs a file, a folder or -"));
            options.outPath = value;
        } else if (name == QLatin1String("--failed-last")) {
            options.failedLast = IntegerIn(name, value, 1, kKeptChecks);
        } else if (name == QLatin1String("--best")) {
            options.best = IntegerIn(name, value, 1, 1000);
        } else if (name == QLatin1String("--min-height")) {
            options.minHeight = IntegerIn(name, value, 1, 100000);
        } else if (name == QLatin1String("--min-speed")) {
            options.minSpeedKBps = IntegerIn(name, value, 1, 100000000);
        } else if (name == QLatin1String("--aliases")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--aliases needs a file name"));
            options.aliasesPath = value;
        } else if (name == QLatin1String("--dry-run")) {
            options.dryRun = true;
        }
    }

    switch (options.command) {
    case CliCommand::Check:
        RequireDistinctOutputs(options);
        // Playlists checked on their own, in a store of the run's own that goes with it.
        if (!positional.isEmpty() && !options.storePath.isEmpty())
            throw UsageError(QStringLiteral("check takes playlist files or --store, not both"));
        if (positional.count(QStringLiteral("-")) > 1)
            throw UsageError(QStringLiteral("standard input (-) can be read once"));
        options.files = positional;
        break;
    case CliCommand::Import:
    case CliCommand::ApplyResults:
        if (positional.isEmpty())
            throw UsageError(QStringLiteral("%1 needs at least one file").arg(commandName));
        options.files = positional;
        break;
    case CliCommand::Export:
        // The scheme by name, as the one argument or with --scheme; without a name the saved ones are listed.
        if (positional.size() > 1 || (schemeGiven && !positional.isEmpty()))
            throw UsageError(QStringLiteral("export takes one scheme name"));
        if (!positional.isEmpty())
            options.scheme = positional.first();
        if (!options.format.isEmpty() && (!options.scheme.isEmpty() || schemeGiven))
            throw UsageError(QStringLiteral("export takes a scheme or --format, not both"));
        if (options.format.isEmpty() && (options.split || !options.outPath.isEmpty()))
            throw UsageError(QStringLiteral("--split and --out go with --format"));
        if (options.split && (options.outPath.isEmpty() || options.outPath == QLatin1String("-")))
            throw UsageError(QStringLiteral("export --split needs --out DIR"));
        if (options.best == 0 && (options.minHeight || options.minSpeedKBps || !options.aliasesPath.isEmpty()))
            throw UsageError(QStringLiteral("--min-height, --min-speed and --aliases go with --best"));
        break;
    case CliCommand::Delete:
        // The rows in view, as the desktop's clear button removes them; never the whole store by accident.
        if (!HasRowFilter(options))
            throw UsageError(QStringLiteral("delete needs a filter (--group, --channel, --url, --result or "
                                            "--failed-last); it never removes every row"));
        if (!positional.isEmpty())
            throw UsageError(QStringLiteral("delete takes no argument '%1'").arg(positional.first()));
        break;
    default:
        if (!positional.isEmpty())
            throw UsageError(
                QStringLiteral("%1 takes no argument '%2'").arg(CommandText(options.command), positional.first()));
        break;
    }
    return options;
}

QString UsageText() {
    return QStringLiteral(
        "Usage:\n"
        "  kestrova-cli [--store FILE] import [--update] [--prune] [FETCH...] FILE|URL...\n"
        "      Merge TXT/M3U playlists, files or http(s) addresses, into the store (duplicate URLs are\n"
        "      ignored and counted).\n"
        "      --update  the lists' entries replace group, channel name and extras of URLs already stored\n"
        "      --prune   remove the rows of the lists' groups whose URL none of the lists holds anymore\n"
        "  kestrova-cli [--store FILE] check [--threads N] [--timeout S] [FILTER...]\n"
        "               [--shard K/N] [--results FILE.jsonl] [--online FILE] [--failed FILE]\n"
        "      Play the source of every row the filter selects and store OK, NG or TO with its measurements.\n"
        "  kestrova-cli check [OPTIONS...] [FETCH...] PLAYLIST... | -\n"
        "      Check TXT/M3U playlists (- reads standard input) without a store of yours: they are read as\n"
        "      import reads them into a store of the run's own, which goes with it.\n"
        "      --threads N     parallel probes, 1-64 (default 4)\n"
        "      --timeout S     seconds before a source that has not played counts as TO, 5-60 (default 10)\n"
        "      --shard K/N     only the rows whose fID modulo N is K-1\n"
        "      --results FILE  also write one JSON object per checked row to FILE\n"
        "      --online FILE   write the sources found OK as a playlist (- for stdout)\n"
        "      --failed FILE   write the sources found NG or TO, each with its reason (kestrova-reason)\n"
        "                      Playlists are M3U8 keeping every entry's attributes and option lines,\n"
        "                      or TXT when FILE ends in .txt.\n"
        "  kestrova-cli [--store FILE] export [SCHEME | --scheme SCHEME] [--dir DIR] [FILTER...]\n"
        "      Write the rows the filter selects as the pages of a saved export scheme under DIR (default:\n"
        "      the desktop program's export folder: this program's directory, or ~/Documents/Kestrova for an\n"
        "      installed copy). Without a scheme's name, list the saved schemes.\n"
        "  kestrova-cli [--store FILE] export --format m3u8|txt [--split] [FILTER...] [--out FILE|DIR|-]\n"
        "      Write the rows the filter selects as one playlist (to FILE, or to stdout with - or no --out),\n"
        "      or with --split one file per group in DIR; M3U8 keeps every entry's attributes and option lines.\n"
        "      --best N          only the N best OK sources of each channel (bigger picture, then speed, then\n"
        "                        connect time, then record), channels matched by name (CCTV-1 = cctv 1 HD)\n"
        "      --min-height H    with --best: leave out sources whose picture is less than H lines high\n"
        "      --min-speed KBPS  with --best: leave out sources slower than KBPS\n"
        "      --aliases FILE    with --best: more names of channels, a line each: name,other name,...\n"
        "  kestrova-cli [--store FILE] list [FILTER...] [--format json|csv|tsv]\n"
        "      Print the rows the filter selects, one record per row (default JSON): group, channel, url,\n"
        "      result, width, height, connect_ms, speed_kBps, reason, checked_at, checks, ok_checks, last_ok.\n"
        "  kestrova-cli [--store FILE] apply-results FILE.jsonl...\n"
        "      Store results written by check --results, by URL (the latest check of a URL wins).\n"
        "  kestrova-cli [--store FILE] delete FILTER... [--dry-run]\n"
        "      Remove the rows the filter selects, printing each (--dry-run: only print them). A filter is\n"
        "      required.\n"
        "  kestrova-cli -h | --help | --version\n"
        "\n"
        "FILTER (every row when none is given; several narrow the rows together):\n"
        "  --group TEXT  --channel TEXT  --url TEXT   rows whose column contains TEXT (any letter case)\n"
        "  --result R[,R...]                          rows whose result is one of R: '' (not checked yet),\n"
        "                                             OK, NG, TO, or all\n"
        "  --failed-last K                            rows whose last K kept checks all failed (1-30)\n"
        "\n"
        "FETCH (a playlist given as an http:// or https:// address; redirects followed, gzip accepted):\n"
        "  --header 'NAME: VALUE'         send this request header (repeatable)\n"
        "  --user-agent TEXT              the User-Agent header (default Kestrova/VERSION)\n"
        "  --fetch-timeout S              seconds the whole fetch may take, 1-3600 (default 60)\n"
        "  --insecure-accept-self-signed  accept a server whose certificate is self-signed\n"
        "\n"
        "  -q, --quiet     print errors only\n"
        "  -v, --verbose   also print the media engine's own log\n"
        "\n"
        "The store defaults to the desktop program's store: kestrova.MDB beside this program, or\n"
        "~/.local/share/kestrova/kestrova.MDB for an installed copy; KESTROVA_STORE names another one.\n"
        "\n"
        "Exit status:\n"
        "  0    done\n"
        "  1    a store or file error (the message names the file), or check without its media engine\n"
        "  2    bad usage\n"
        "  129  stopped by SIGHUP (the terminal or ssh session went away)\n"
        "  130  stopped by SIGINT (Ctrl+C)\n"
        "  143  stopped by SIGTERM\n"
        "  A stopped check closes its probes and prints a summary; rows still being checked stay unknown.\n"
        "  A check waits for another process's write lock on the store as long as it is held.\n");
}

DataPlace DefaultDataPlace() {
    return DataPlaceFor(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrova"));
}

bool HasRowFilter(const CliOptions& options) {
    const ChannelFilter& filter = options.filter;
    return !filter.group.isEmpty() || !filter.channel.isEmpty() || !filter.url.isEmpty() ||
           filter.resultChoice >= 0 || !options.resultChoices.isEmpty() || options.failedLast > 0 ||
           options.shardCount > 0;
}

QString ViewStatement(const CliOptions& options) {
    QString condition = FilterCondition(options.filter);
    const auto add = [&condition](const QString& term) {
        if (!condition.isEmpty())
            condition += QStringLiteral(" and ");
        condition += term;
    };
    if (!options.resultChoices.isEmpty()) {
        QStringList terms;
        for (const int choice : options.resultChoices) {
            ChannelFilter one;
            one.resultChoice = choice;
            terms.append(FilterCondition(one));
        }
        add(QLatin1Char('(') + terms.join(QStringLiteral(" or ")) + QLatin1Char(')'));
    }
    if (options.shardCount > 0)
        add(QStringLiteral("fID % %1 = %2").arg(options.shardCount).arg(options.shardIndex - 1));
    if (options.failedLast > 0)
        add(FailedLastCondition(options.failedLast));
    return ViewStatementWhere(condition);
}

}  // namespace kestrova::cli
