#include "cli/CliOptions.h"

#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"

#include <QCoreApplication>
#include <QDir>

namespace kestrova::cli {

namespace {

struct CommandName {
    const char* name;
    CliCommand command;
};

constexpr CommandName kCommands[] = {{"import", CliCommand::Import},
                                     {"check", CliCommand::Check},
                                     {"export", CliCommand::Export},
                                     {"apply-results", CliCommand::ApplyResults}};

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
        return pvUndecided;
    if (upper == QLatin1String("OK"))
        return pvOK;
    if (upper == QLatin1String("NG"))
        return pvNG;
    if (upper == QLatin1String("TO"))
        return pvTO;
    if (upper == QLatin1String("ALL"))
        return pvTO + 1;
    throw UsageError(QStringLiteral("--result takes '', OK, NG, TO or all, not '%1'").arg(text));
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

// Which commands take an option; the store is everyone's.
bool Accepts(CliCommand command, const QString& option) {
    if (option == QLatin1String("--store"))
        return true;
    const bool filter = option == QLatin1String("--group") || option == QLatin1String("--channel") ||
                        option == QLatin1String("--url") || option == QLatin1String("--result");
    switch (command) {
    case CliCommand::Check:
        return filter || option == QLatin1String("--threads") || option == QLatin1String("--timeout") ||
               option == QLatin1String("--shard") || option == QLatin1String("--results");
    case CliCommand::Export:
        return filter || option == QLatin1String("--dir");
    default:
        return false;
    }
}

}  // namespace

CliOptions ParseCommandLine(const QStringList& arguments) {
    CliOptions options;
    QStringList positional;
    QList<QPair<QString, QString>> valued;  // in order, checked against the command once it is known
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1String("--")) || argument == QLatin1String("-")) {
            positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help")) {
            help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            version = true;
            continue;
        }
        QString name = argument;
        QString value;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals > 0)
            name = argument.left(equals);
        static const QStringList known = {"--store", "--threads", "--timeout", "--group",   "--channel",
                                          "--url",   "--result",  "--shard",   "--results", "--dir"};
        if (!known.contains(name))
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        if (equals > 0) {
            value = argument.mid(equals + 1);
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

    for (const auto& [name, value] : valued) {
        if (!Accepts(options.command, name))
            throw UsageError(QStringLiteral("%1 does not take %2").arg(commandName, name));
        if (name == QLatin1String("--store")) {
            if (value.isEmpty())
                throw UsageError(QStringLiteral("--store needs a file name"));
            options.storePath = value;
        } else if (name == QLatin1String("--threads")) {
            options.threads = IntegerIn(name, value, 1, 10);
        } else if (name == QLatin1String("--timeout")) {
            options.timeoutSeconds = IntegerIn(name, value, 5, 60);
        } else if (name == QLatin1String("--group")) {
            options.filter.group = Trim(value);
        } else if (name == QLatin1String("--channel")) {
            options.filter.channel = Trim(value);
        } else if (name == QLatin1String("--url")) {
            options.filter.url = Trim(value);
        } else if (name == QLatin1String("--result")) {
            options.filter.resultChoice = ResultChoice(value);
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
        }
    }

    switch (options.command) {
    case CliCommand::Import:
    case CliCommand::ApplyResults:
        if (positional.isEmpty())
            throw UsageError(QStringLiteral("%1 needs at least one file").arg(commandName));
        options.files = positional;
        break;
    case CliCommand::Export:
        if (positional.size() != 1)
            throw UsageError(QStringLiteral("export takes one scheme name"));
        options.scheme = positional.first();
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
        "  kestrova-cli [--store FILE] import FILE...\n"
        "      Merge TXT/M3U playlists into the store (duplicate URLs are ignored and counted).\n"
        "  kestrova-cli [--store FILE] check [--threads N] [--timeout S] [FILTER...]\n"
        "               [--shard K/N] [--results FILE.jsonl]\n"
        "      Play every source in view and store OK, NG or TO with its measurements.\n"
        "      --threads N     parallel probes, 1-10 (default 4)\n"
        "      --timeout S     seconds before a source that has not played counts as TO, 5-60 (default 10)\n"
        "      --shard K/N     only the rows whose fID modulo N is K-1\n"
        "      --results FILE  also write one JSON object per checked row to FILE\n"
        "  kestrova-cli [--store FILE] export SCHEME [--dir DIR] [FILTER...]\n"
        "      Write the pages of a saved export scheme under DIR (default: the desktop program's export\n"
        "      folder: this program's directory, or ~/Documents/Kestrova for an installed copy).\n"
        "  kestrova-cli [--store FILE] apply-results FILE.jsonl...\n"
        "      Store results written by check --results, by URL (the latest check of a URL wins).\n"
        "  kestrova-cli --help | --version\n"
        "\n"
        "FILTER (as the main window's filter boxes):\n"
        "  --group TEXT  --channel TEXT  --url TEXT   rows whose column contains TEXT\n"
        "  --result ''|OK|NG|TO|all                   rows with that result ('' = not known yet)\n"
        "\n"
        "The store defaults to the desktop program's store: kestrova.MDB beside this program, or\n"
        "~/.local/share/kestrova/kestrova.MDB for an installed copy; KESTROVA_STORE names another one.\n"
        "Exit status: 0 done, 1 store or file error, 2 bad usage, 130 interrupted.\n");
}

DataPlace DefaultDataPlace() {
    return DataPlaceFor(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrova"));
}

QString ViewStatement(const CliOptions& options) {
    QString condition = FilterCondition(options.filter);
    if (options.shardCount > 0) {
        if (!condition.isEmpty())
            condition += QStringLiteral(" and ");
        condition += QStringLiteral("fID % %1 = %2").arg(options.shardCount).arg(options.shardIndex - 1);
    }
    return ViewStatementWhere(condition);
}

}  // namespace kestrova::cli
