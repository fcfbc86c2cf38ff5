// kestrova-cli's --help, manual page and bash completion, as built: every command and option the help lists is in
// the manual, every exit status too, and bash completes them all. The help is read as a user reads it, not from
// the table it is made from, so that a command or option the help shows and the others leave out is caught.

#include "CliRun.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

using namespace kestrova;

namespace {

constexpr char kBashCompletionLibrary[] = "/usr/share/bash-completion/bash_completion";

// An option as it stands in prose: a dash or two, a letter, then letters, digits and dashes; not inside a word
// (kestrova-reason, CCTV-1).
const QRegularExpression& OptionWord() {
    static const QRegularExpression word(QStringLiteral("(?<![\\w-])--?[a-z][a-z0-9-]*"));
    return word;
}

QStringList OptionsIn(const QString& text) {
    QStringList options;
    for (const QRegularExpressionMatch& match : OptionWord().globalMatch(text)) {
        if (!options.contains(match.captured()))
            options.append(match.captured());
    }
    return options;
}

void AddAll(QStringList& to, const QStringList& words) {
    for (const QString& word : words) {
        if (!to.contains(word))
            to.append(word);
    }
}

// What --help shows of the command line.
struct HelpModel {
    QStringList commands;                  // in the usage's order
    QMap<QString, QStringList> optionsOf;  // by command: its forms' options and those of the groups they name
    QStringList everyCommandsOptions;      // the forms without a command and the lines outside the usage
    QStringList mentioned;                 // every option the text names anywhere
    QMap<QString, QStringList> choicesOf;  // "command --option": the values a form spells out (m3u8|txt)
    QStringList exitStatuses;
};

// Usage:                                       forms: "  kestrova-cli [--store FILE] COMMAND ...", further
//   kestrova-cli SYNOPSIS                      synopsis lines starting "[", the form's text, and its
//       text                                   options as lines "      --name ...".
//       --option ...
//
// GROUP (note):                                options that forms name as [GROUP...]
//   --option ...
//
//   -q, --quiet ...                            lines of options outside both: every command's
//
// Exit status:
//   0    done
HelpModel ReadHelp(const QString& help) {
    HelpModel model;
    model.mentioned = OptionsIn(help);
    const QStringList lines = help.split(QLatin1Char('\n'));
    QMap<QString, QStringList> groups;
    QMap<QString, QStringList> groupsOf;  // by command
    enum class Part { Usage, Group, Other, Exit } part = Part::Other;
    QString command;  // of the form being read; empty for a form without a command
    bool inSynopsis = false;
    QString group;
    static const QRegularExpression groupHeading(QStringLiteral("^([A-Z]+) \\(.*\\):$"));
    static const QRegularExpression bracketed(QStringLiteral("\\[[^\\[\\]]*\\]"));
    static const QRegularExpression optionLine(QStringLiteral("^ {6}(--?[a-z][a-z0-9-]*)"));
    static const QRegularExpression choices(QStringLiteral("(--[a-z][a-z0-9-]*) ([a-z0-9]+(?:\\|[a-z0-9]+)+)"));
    static const QRegularExpression exitLine(QStringLiteral("^  (\\d+) "));
    const auto addToForm = [&](const QStringList& options) {
        AddAll(command.isEmpty() ? model.everyCommandsOptions : model.optionsOf[command], options);
    };
    for (const QString& line : lines) {
        if (line == QLatin1String("Usage:")) {
            part = Part::Usage;
            continue;
        }
        if (line == QLatin1String("Exit status:")) {
            part = Part::Exit;
            continue;
        }
        if (const QRegularExpressionMatch heading = groupHeading.match(line); heading.hasMatch()) {
            part = Part::Group;
            group = heading.captured(1);
            continue;
        }
        if (line.isEmpty()) {
            if (part != Part::Exit)
                part = Part::Other;
            continue;
        }
        switch (part) {
        case Part::Usage:
            if (line.startsWith(QLatin1String("  kestrova-cli "))) {
                QString synopsis = line.mid(15);
                QString bare = synopsis;
                while (bare.contains(bracketed))
                    bare.remove(bracketed);
                const QString first = bare.trimmed().section(QLatin1Char(' '), 0, 0);
                command = first.startsWith(QLatin1Char('-')) ? QString() : first;
                if (!command.isEmpty() && !model.commands.contains(command))
                    model.commands.append(command);
                inSynopsis = true;
            } else if (!(inSynopsis && line.trimmed().startsWith(QLatin1Char('[')))) {
                inSynopsis = false;
            }
            if (inSynopsis) {
                addToForm(OptionsIn(line.startsWith(QLatin1String("  kestrova-cli ")) ? line.mid(15) : line));
                for (const char* name : {"FILTER", "FETCH"}) {
                    if (line.contains(QLatin1String(name)) && !command.isEmpty())
                        AddAll(groupsOf[command], {QLatin1String(name)});
                }
                for (const QRegularExpressionMatch& match : choices.globalMatch(line))
                    model.choicesOf[command + QLatin1Char(' ') + match.captured(1)] =
                        match.captured(2).split(QLatin1Char('|'));
            } else if (const QRegularExpressionMatch option = optionLine.match(line); option.hasMatch()) {
                addToForm({option.captured(1)});
            }
            break;
        case Part::Group:
            if (line.startsWith(QLatin1String("  -")))
                AddAll(groups[group], OptionsIn(line));
            break;
        case Part::Other:
            if (line.startsWith(QLatin1String("  -")))
                AddAll(model.everyCommandsOptions, OptionsIn(line));
            break;
        case Part::Exit:
            if (const QRegularExpressionMatch status = exitLine.match(line); status.hasMatch())
                model.exitStatuses.append(status.captured(1));
            break;
        }
    }
    for (auto it = groupsOf.cbegin(); it != groupsOf.cend(); ++it) {
        for (const QString& name : it.value())
            AddAll(model.optionsOf[it.key()], groups.value(name));
    }
    return model;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// troff as read: font changes and zero-width marks dropped, escaped signs as the signs.
QString TroffPlain(QString troff) {
    static const QRegularExpression font(QStringLiteral("\\\\f(?:[BIRP]|\\(..|\\[[^]]*\\])"));
    troff.remove(font);
    troff.remove(QStringLiteral("\\&"));
    troff.remove(QStringLiteral("\\%"));
    troff.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    troff.replace(QStringLiteral("\\(aq"), QStringLiteral("'"));
    troff.replace(QStringLiteral("\\e"), QStringLiteral("\\"));
    return troff;
}

// The manual page's tags (the lines after .TP, which name what a paragraph is about) and its sections' text.
struct Manual {
    QStringList tags;
    QMap<QString, QString> sections;  // by title, without quotes
};

Manual ReadManual(const QString& troff) {
    Manual manual;
    const QStringList lines = troff.split(QLatin1Char('\n'));
    QString section;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String(".SH "))) {
            section = lines[i].mid(4).remove(QLatin1Char('"')).trimmed();
            continue;
        }
        if (lines[i].startsWith(QLatin1String(".TP")) && i + 1 < lines.size())
            manual.tags.append(TroffPlain(lines[i + 1]));
        manual.sections[section] += TroffPlain(lines[i]) + QLatin1Char('\n');
    }
    return manual;
}

bool HasWord(const QString& text, const QString& word) {
    const QRegularExpression whole(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(word) +
                                   QStringLiteral("(?![\\w-])"));
    return text.contains(whole);
}

bool SomeTagHas(const Manual& manual, const QString& word) {
    for (const QString& tag : manual.tags) {
        if (HasWord(tag, word))
            return true;
    }
    return false;
}

// What bash offers for the last of `words` (the program's name first), with the completion script loaded as
// bash-completion loads it: the function that `complete -p kestrova-cli` names, called with COMP_WORDS,
// COMP_CWORD, COMP_LINE and COMP_POINT set as readline sets them at the end of `line` (by default the words
// joined by blanks; readline splits "--format=" into "--format" and "=").
QStringList Completions(const QString& script, const QStringList& words, QString line = QString()) {
    if (line.isNull())
        line = words.join(QLatin1Char(' '));
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty()) {
        qWarning("no bash");
        return {QStringLiteral("<no bash>")};
    }
    static const char* const kDriver = R"(
source "$LIBRARY" || exit 3
source "$SCRIPT" || exit 3
row=$(complete -p kestrova-cli) || exit 4
function=$(sed -n 's/.*-F \([^ ]*\).*/\1/p' <<<"$row")
[[ -n $function ]] || exit 4
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE=$LINE
COMP_POINT=${#COMP_LINE}
COMP_TYPE=9
COMP_KEY=9
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LIBRARY"), QLatin1String(kBashCompletionLibrary));
    environment.insert(QStringLiteral("SCRIPT"), script);
    environment.insert(QStringLiteral("LINE"), line);
    process.setProcessEnvironment(environment);
    process.start(bash, QStringList{QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                                    QLatin1String(kDriver), QStringLiteral("bash")} +
                            words);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {QStringLiteral("<bash did not finish>")};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {QStringLiteral("<bash exit %1: %2>")
                    .arg(process.exitCode())
                    .arg(QString::fromLocal8Bit(process.readAllStandardError()))};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Missing(const QStringList& wanted, const QStringList& offered) {
    QStringList missing;
    for (const QString& word : wanted) {
        if (!offered.contains(word))
            missing.append(word);
    }
    return missing;
}

}  // namespace

class TestCliDocs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const test::CliOutcome help = test::RunCli({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        m_help = ReadHelp(help.out);
        // The reading found the usage: each command with options, and the options of every command.
        QVERIFY2(m_help.commands.size() >= 6, qPrintable(m_help.commands.join(u' ')));
        for (const QString& command : m_help.commands)
            QVERIFY2(m_help.optionsOf.value(command).contains(QStringLiteral("--store")), qPrintable(command));
        QVERIFY2(m_help.everyCommandsOptions.contains(QStringLiteral("--help")),
                 qPrintable(m_help.everyCommandsOptions.join(u' ')));
        QVERIFY(!m_help.exitStatuses.isEmpty());
        QVERIFY(!m_help.choicesOf.isEmpty());

        const QByteArray troff = ReadAll(QStringLiteral(KESTROVA_CLI_MANUAL));
        QVERIFY2(!troff.isEmpty(), KESTROVA_CLI_MANUAL);
        m_manual = ReadManual(QString::fromUtf8(troff));
        QVERIFY2(QFile::exists(QStringLiteral(KESTROVA_CLI_COMPLETION)), KESTROVA_CLI_COMPLETION);
        QVERIFY2(QFile::exists(QLatin1String(kBashCompletionLibrary)),
                 "bash-completion is not installed (scripts/packages/base.txt)");
    }

    // Every option the help names anywhere is one that a form or an option line gives to a command (or to all),
    // so that the checks below see them all.
    void helpGivesEachOptionItsCommands() {
        QStringList given = m_help.everyCommandsOptions;
        for (const QStringList& options : std::as_const(m_help.optionsOf))
            AddAll(given, options);
        const QStringList missing = Missing(m_help.mentioned, given);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
    }

    void manualHasEveryCommandAndOption_data() {
        QTest::addColumn<QString>("word");
        for (const QString& command : std::as_const(m_help.commands))
            QTest::newRow(qPrintable(command)) << command;
        for (const QString& option : std::as_const(m_help.mentioned))
            QTest::newRow(qPrintable(option)) << option;
    }
    // Each has a paragraph of its own: the manual's tag of a command or an option names it.
    void manualHasEveryCommandAndOption() {
        QFETCH(QString, word);
        QVERIFY2(SomeTagHas(m_manual, word), qPrintable(word + QStringLiteral(" has no paragraph in the manual")));
    }

    void manualHasEveryExitStatus() {
        const QString section = m_manual.sections.value(QStringLiteral("EXIT STATUS"));
        QVERIFY2(!section.isEmpty(), "no EXIT STATUS section");
        for (const QString& status : std::as_const(m_help.exitStatuses))
            QVERIFY2(HasWord(section, status), qPrintable(status + QStringLiteral(" missing from EXIT STATUS")));
    }

    void bashCompletesCommands_data() {
        QTest::addColumn<QStringList>("words");
        QTest::newRow("first word") << QStringList{"kestrova-cli", ""};
        QTest::newRow("after the store") << QStringList{"kestrova-cli", "--store", "s.MDB", ""};
        QTest::newRow("after a switch") << QStringList{"kestrova-cli", "-q", ""};
    }
    void bashCompletesCommands() {
        QFETCH(QStringList, words);
        const QStringList offered = Completions(QStringLiteral(KESTROVA_CLI_COMPLETION), words);
        const QStringList missing = Missing(m_help.commands, offered);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not offered: ") + missing.join(u' ')));
    }

    void bashCompletesOptions_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("wanted");
        QTest::newRow("before the command") << QStringList{"kestrova-cli", "-"} << m_help.everyCommandsOptions;
        for (const QString& command : std::as_const(m_help.commands)) {
            QStringList wanted = m_help.optionsOf.value(command);
            AddAll(wanted, m_help.everyCommandsOptions);
            QTest::newRow(qPrintable(command)) << QStringList{"kestrova-cli", command, "-"} << wanted;
            QTest::newRow(qPrintable(command + QStringLiteral(" after the store")))
                << QStringList{"kestrova-cli", "--store", "s.MDB", command, "-"} << wanted;
        }
    }
    void bashCompletesOptions() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, wanted);
        const QStringList offered = Completions(QStringLiteral(KESTROVA_CLI_COMPLETION), words);
        const QStringList missing = Missing(wanted, offered);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not offered: ") + missing.join(u' ')));
    }

    // The values a form spells out ("--format m3u8|txt"), by the command they go with.
    void bashCompletesSpelledOutValues_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("wanted");
        for (auto it = m_help.choicesOf.cbegin(); it != m_help.choicesOf.cend(); ++it) {
            const QString command = it.key().section(QLatin1Char(' '), 0, 0);
            const QString option = it.key().section(QLatin1Char(' '), 1);
            QTest::newRow(qPrintable(it.key()))
                << QStringList{"kestrova-cli", command, option, ""} << QString() << it.value();
            QTest::newRow(qPrintable(it.key() + QStringLiteral("=")))
                << QStringList{"kestrova-cli", command, option, "=", ""}
                << QStringLiteral("kestrova-cli %1 %2=").arg(command, option) << it.value();
        }
    }
    void bashCompletesSpelledOutValues() {
        QFETCH(QStringList, words);
        QFETCH(QString, line);
        QFETCH(QStringList, wanted);
        const QStringList offered = Completions(QStringLiteral(KESTROVA_CLI_COMPLETION), words, line);
        QCOMPARE(offered, wanted);
    }

private:
    HelpModel m_help;
    Manual m_manual;
};

QTEST_GUILESS_MAIN(TestCliDocs)
#include "tst_clidocs.moc"
