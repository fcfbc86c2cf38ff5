/*
 * Turns the arguments of kestrova-cli into one CliOptions value and builds from it the statement
 * that selects the rows to work on. The arguments are gone through twice: first they are split
 * into operands and name-value pairs, then, with the command known, each pair is looked up for
 * that command and stored. Rules that join several options are checked last, so the order on the
 * command line does not matter to them. The helpers keep no state of their own and write into the
 * options handed to them. Input they refuse leaves as a UsageError, so a caller gets complete
 * options or none.
 */
#include "cli/CliOptions.h"

#include "cli/CliDocs.h"
#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/RecHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace kestrova::cli {

namespace {

// The filter's "all" item, after '' OK NG TO.
constexpr int kAllResults = resultTO + 1;

// A whole number in the option's range.
int IntegerIn(const OptionRow& option, const QString& text) {
    // toInt clears ok for an empty text, for anything that is not a number and for a number too
    // large for int. Value is 0 then, which may lie inside the range, so ok has to be tested as
    // well as the limits.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < option.minimum || value > option.maximum)
        throw UsageError(QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
                             .arg(QLatin1String(option.name))
                             .arg(option.minimum)
                             .arg(option.maximum)
                             .arg(text));
    return value;
}

// The result choice of the main window's filter: '' unknown, OK, NG, TO, all.
int ResultChoice(const QString& text) {
    // Blanks and case do not count, so " ng " is NG. An empty text is a choice too, the unknown
    // result: "NG," splits into "NG" and "" and asks for failed and unknown rows.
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
    throw UsageError(
        QStringLiteral("--result takes '', OK, NG, TO or all, or several joined by commas, not '%1'").arg(text));
}

// --result: one choice goes into the filter as the main window's radio group holds it; several ("NG,TO") are
// kept apart, since the radio group has no such choice. "all" among several means every row.
void ParseResults(const QString& text, CliOptions& options) {
    const QStringList parts = text.split(QLatin1Char(','));
    // Splitting an empty text gives one empty part, so --result '' comes through here as the
    // single choice "unknown".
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
        // "NG,TO,NG" gives two choices, not three, so ViewStatement does not repeat a term.
        if (!choices.contains(choice))
            choices.append(choice);
    }
    // -1 marks that the filter itself holds no single choice. HasRowFilter and ViewStatement look
    // at resultChoices for the rest, so the two fields have to be set together, here and in the
    // branches above.
    options.filter.resultChoice = -1;
    options.resultChoices = choices;
}

void ParseShard(const QString& text, CliOptions& options) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    bool okIndex = false;
    bool okCount = false;
    // For "2/4" the slash is at 1, giving index 2 and count 4. With no slash, or with nothing
    // before it, both flags stay false and the text is refused. "2/4/5" fails as well, because
    // "4/5" is not a number.
    const int index = slash > 0 ? text.left(slash).toInt(&okIndex) : 0;
    const int count = slash > 0 ? text.mid(slash + 1).toInt(&okCount) : 0;
    if (!okIndex || !okCount || count < 1 || index < 1 || index > count)
        throw UsageError(QStringLiteral("--shard takes K/N with 1 <= K <= N, not '%1'").arg(text));
    // The index is kept counting from 1, as typed; ViewStatement takes 1 off to get the remainder.
    // A count above 0 is what tells that a shard was asked for.
    options.shardIndex = index;
    options.shardCount = count;
}

// --header adds a header each time it is given; the others set one value.
void ParseFetchOption(const OptionRow& option, const QString& value, FetchOptions& fetch) {
    // The name picks the branch, and a name without one changes nothing. A new row in the table's
    // fetch group therefore needs a branch here.
    const QString name = QLatin1String(option.name);
    try {
        if (name == QLatin1String("--header")) {
            fetch.headers.append(ParseRequestHeader(value));
        } else if (name == QLatin1String("--user-agent")) {
            if (value.trimmed().isEmpty())
                throw UsageError(QStringLiteral("--user-agent needs a text"));
            // The text is put through the header parser as a whole User-Agent line, so it meets
            // the same rules as a --header value; only the part after the name is kept.
            fetch.userAgent = ParseRequestHeader(QStringLiteral("User-Agent: ") + value).second;
        } else if (name == QLatin1String("--fetch-timeout")) {
            fetch.timeoutSeconds = IntegerIn(option, value);
        } else if (name == QLatin1String("--insecure-accept-self-signed")) {
            fetch.acceptSelfSigned = true;
        }
    } catch (const UsageError&) {
        // The usage errors thrown above already name their option, so they pass unchanged. Other
        // errors get the name put in front below, since their text need not say which option was
        // meant.
        throw;
    } catch (const Error& e) {
        throw UsageError(name + QStringLiteral(": ") + e.message());
    }
}

// A file as the system finds it: the folders that are there resolved (links, "." and ".."), and what is not there
// yet appended as written. Two names of one file to be made give the same text.
QString ResolvedPath(const QString& path) {
    QFileInfo info(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    QStringList rest;
    // Climbs to the nearest folder that is there. With only /data present, /data/new/a.txt leaves
    // "new" and "a.txt" in rest and /data in info. exists() follows links and is false for a
    // dangling one, so isSymLink() is needed to stop at the link itself.
    while (!info.exists() && !info.isSymLink()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;  // the root
        // Names are met from the last to the first, so each goes to the front to keep the path's
        // order.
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
    // "-" is settled before any path is looked at, or it would be taken for a file of that name in
    // the current folder. Such a file can still be named as "./-".
    const bool stdoutA = a == QLatin1String("-");
    const bool stdoutB = b == QLatin1String("-");
    if (stdoutA || stdoutB)
        return stdoutA && stdoutB;
    // stat follows links, and device and inode together identify a file however it is named. This
    // needs both files to exist; if either is missing, the resolved names are compared instead.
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
    // Each pair is compared once. An empty path means the option was not given, so two absent
    // options do not count as the same file.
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

// The arguments must come without the program's name, since the first operand is taken as the
// command. Options may stand before the command: "--group News check" is read like "check --group
// News".
CliOptions ParseCommandLine(const QStringList& arguments) {
    CliOptions options;
    QStringList positional;
    QList<QPair<QString, QString>> valued;  // in order, checked against the command once it is known
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    bool schemeGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" is an operand, standing for standard input. After "--" everything is an
        // operand, so a file named "-x.m3u" can be given.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // --help, --version, --quiet and --verbose, whatever the command and only as written.
        const OptionRow* row = FindOption(argument);
        // Help and version are only noted here, so the loop still runs to its end and an unknown
        // option is refused even beside --help. Of --quiet and --verbose the last one given wins.
        if (row && row->standalone) {
            const QString name = QLatin1String(row->name);
            if (name == QLatin1String("--help"))
                help = true;
            else if (name == QLatin1String("--version"))
                version = true;
            else if (name == QLatin1String("--quiet"))
                options.verbosity = Verbosity::Quiet;
            else if (name == QLatin1String("--verbose"))
                options.verbosity = Verbosity::Verbose;
            continue;
        }
        if (!argument.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("unknown option %1").arg(argument));
        QString name = argument;
        QString value;
        // Only the first "=" separates, so "--url=a=b" has the value "a=b".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals > 0)
            name = argument.left(equals);
        row = FindOption(name);
        // A standalone option gets this far only when written with "=", as in "--help=x", and is
        // refused.
        if (!row || row->standalone)
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        if (row->isSwitch()) {
            if (equals > 0)
                throw UsageError(QStringLiteral("%1 takes no value").arg(name));
        } else if (equals > 0) {
            // "--group=" gives an empty value and does not reach for the next argument.
            value = argument.mid(equals + 1);
        } else if (row->optionalValue &&
                   (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))) {
            value.clear();  // --scheme without a name: list the saved schemes
        } else {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(name));
            // The next argument is taken whatever it looks like, which lets "--out -" work;
            // "--store --quiet" likewise names a file "--quiet". Moving i on keeps the value from
            // being read again as an option or operand.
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
    // Taking the command out leaves only its own operands in positional, which the checks at the
    // end rely on.
    const QString commandName = positional.takeFirst();
    options.command = CommandNamed(commandName);
    if (options.command == CliCommand::None)
        throw UsageError(QStringLiteral("unknown command '%1'").arg(commandName));

    QSet<QString> given;
    for (const auto& [name, value] : valued) {
        // This lookup includes the command, unlike the one in the first loop. The ranges and
        // choices tested below come from the row it returns.
        const OptionRow* row = FindOption(name, options.command);
        if (!row)
            throw UsageError(QStringLiteral("%1 does not take %2").arg(commandName, name));
        // Every option with a value takes one: a second would silently replace the first (one list lost, or
        // another store than meant). The switches may be repeated, and so may --header, which adds one each.
        if (!row->isSwitch() && !row->repeatable && given.contains(name))
            throw UsageError(QStringLiteral("%1 is given twice; it takes one value").arg(name));
        given.insert(name);
        if (name == QLatin1String("--store")) {
            // Later checks read an empty path as "not given", so an empty value, say from an unset
            // shell variable, is refused here and not silently ignored. The other file options do
            // the same.
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--store needs a file name"));
            options.storePath = value;
        } else if (name == QLatin1String("--threads")) {
            options.threads = IntegerIn(*row, value);
        } else if (name == QLatin1String("--timeout")) {
            options.timeoutSeconds = IntegerIn(*row, value);
        } else if (name == QLatin1String("--group")) {
            // A text that is empty after trimming does not count as a filter in HasRowFilter, so
            // it does not satisfy delete.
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
            // An empty scheme can mean that --scheme was absent or was given without a name.
            // Export has to tell these apart, which the text alone cannot do.
            schemeGiven = true;
        } else if (name == QLatin1String("--format")) {
            options.format = value.toLower();
            if (!ChoicesOf(*row).contains(options.format))
                throw UsageError(QStringLiteral("%1 --format takes %2, not '%3'")
                                     .arg(commandName, QLatin1String(row->choices), value));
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
        } else if (row->group == OptionGroup::Fetch) {
            ParseFetchOption(*row, value, options.fetch);
        } else if (name == QLatin1String("--out")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--out needs a file, a folder or -"));
            options.outPath = value;
        } else if (name == QLatin1String("--failed-last")) {
            options.failedLast = IntegerIn(*row, value);
        } else if (name == QLatin1String("--best")) {
            options.best = IntegerIn(*row, value);
        } else if (name == QLatin1String("--min-height")) {
            options.minHeight = IntegerIn(*row, value);
        } else if (name == QLatin1String("--min-speed")) {
            options.minSpeedKBps = IntegerIn(*row, value);
        } else if (name == QLatin1String("--aliases")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--aliases needs a file name"));
            options.aliasesPath = value;
        } else if (name == QLatin1String("--dry-run")) {
            options.dryRun = true;
        }
    }

    // These rules need every option in place, so they wait until the loop above is done. Help and
    // Version have returned before this point.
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
        // schemeGiven catches "--format" together with a bare "--scheme", where the scheme's name
        // is still empty.
        if (!options.format.isEmpty() && (!options.scheme.isEmpty() || schemeGiven))
            throw UsageError(QStringLiteral("export takes a scheme or --format, not both"));
        if (options.format.isEmpty() && (options.split || !options.outPath.isEmpty()))
            throw UsageError(QStringLiteral("--split and --out go with --format"));
        if (options.split && (options.outPath.isEmpty() || options.outPath == QLatin1String("-")))
            throw UsageError(QStringLiteral("export --split needs --out DIR"));
        // Zero and an empty path stand for "not given" here.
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
        // Commands without a case of their own take no operands; a new one that does needs its own
        // case above.
        if (!positional.isEmpty())
            throw UsageError(
                QStringLiteral("%1 takes no argument '%2'").arg(CommandName(options.command), positional.first()));
        break;
    }
    return options;
}

QString UsageText() {
    return HelpText();
}

DataPlace DefaultDataPlace() {
    // Needs a QCoreApplication to exist, as Qt finds the program's folder through it. The path
    // ends in "kestrova" whatever the running program is called.
    return DataPlaceFor(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrova"));
}

bool HasRowFilter(const CliOptions& options) {
    // These tests match the conditions ViewStatement can add. A new condition there needs its test
    // here, or delete would refuse a command that uses only that one.
    const ChannelFilter& filter = options.filter;
    return !filter.group.isEmpty() || !filter.channel.isEmpty() || !filter.url.isEmpty() || filter.resultChoice >= 0 ||
           !options.resultChoices.isEmpty() || options.failedLast > 0 || options.shardCount > 0;
}

// Joins the conditions with "and", each narrowing the rows further. With no condition at all,
// ViewStatementWhere gets an empty text.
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
        // The brackets are needed because "and" binds tighter than "or" in SQL: without them a
        // group condition would apply to the first result only.
        add(QLatin1Char('(') + terms.join(QStringLiteral(" or ")) + QLatin1Char(')'));
    }
    // --shard 2/4 becomes "fID % 4 = 1". Remainders run from 0 to N-1, so for ids that are not
    // negative the N shards share no row and together cover them all.
    if (options.shardCount > 0)
        add(QStringLiteral("fID % %1 = %2").arg(options.shardCount).arg(options.shardIndex - 1));
    if (options.failedLast > 0)
        add(FailedLastCondition(options.failedLast));
    return ViewStatementWhere(condition);
}

}  // namespace kestrova::cli
