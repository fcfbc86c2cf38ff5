#include "cli/CliDocs.h"

#include "cli/CliTable.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

namespace kestrova::cli {

namespace {

constexpr char kProgram[] = "kestrova-cli";

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// One line of --help or one entry of the manual: an option, with those told together with it.
struct OptionItem {
    QList<const OptionRow*> options;
    const OptionRow& first() const { return *options.first(); }
};

QList<OptionItem> ItemsOf(const std::function<bool(const OptionRow&)>& wanted) {
    QList<OptionItem> items;
    for (const OptionRow& option : Options()) {
        if (!wanted(option))
            continue;
        if (option.text || items.isEmpty())
            items.append(OptionItem{});
        items.last().options.append(&option);
    }
    return items;
}

// The option's text with its number's range and default: "1-64" in --help, "1 to 64" in the manual.
QString Expanded(const OptionRow& option, const char* text, const QString& rangeJoin) {
    QString expanded = Text(text);
    expanded.replace(QStringLiteral("{range}"),
                     QString::number(option.minimum) + rangeJoin + QString::number(option.maximum));
    expanded.replace(QStringLiteral("{default}"), QString::number(option.defaultValue));
    return expanded;
}

// --help

QString HelpLabel(const OptionRow& option) {
    QString label = option.shortName ? Text(option.shortName) + QStringLiteral(", ") : QString();
    label += Text(option.name);
    if (!option.isSwitch())
        label += QLatin1Char(' ') + Text(option.choices ? option.choices : option.value);
    return label;
}

// Labels in a column, their texts beside them; a text's further lines under its first.
QString HelpOptionLines(const QList<OptionItem>& items, int indent) {
    QStringList labels;
    qsizetype width = 0;
    for (const OptionItem& item : items) {
        QStringList names;
        for (const OptionRow* option : item.options)
            names.append(HelpLabel(*option));
        labels.append(names.join(QStringLiteral("  ")));
        width = std::max(width, labels.last().size());
    }
    width += 2;
    QString lines;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QStringList text =
            Expanded(items[i].first(), items[i].first().text, QStringLiteral("-")).split(QLatin1Char('\n'));
        lines += QString(indent, QLatin1Char(' ')) + labels[i].leftJustified(width) + text.first() + QLatin1Char('\n');
        for (qsizetype k = 1; k < text.size(); ++k)
            lines += QString(indent + width, QLatin1Char(' ')) + text[k] + QLatin1Char('\n');
    }
    return lines;
}

// The manual page

// Text as troff reads it literally: backslashes, minus signs and quotes escaped.
QString TroffEscaped(const QString& text) {
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\e");
        else if (c == QLatin1Char('-'))
            escaped += QStringLiteral("\\-");
        else if (c == QLatin1Char('\''))
            escaped += QStringLiteral("\\(aq");
        else
            escaped += c;
    }
    return escaped;
}

// A line of text that troff does not read as a request.
QString TroffLine(const QString& troff) {
    return troff.startsWith(QLatin1Char('.')) ? QStringLiteral("\\&") + troff : troff;
}

QString Bold(const QString& text) {
    return QStringLiteral("\\fB") + TroffEscaped(text) + QStringLiteral("\\fR");
}

QString Italic(const QString& text) {
    return QStringLiteral("\\fI") + TroffEscaped(text) + QStringLiteral("\\fR");
}

// Prose: a sentence with a capital and a full stop, the program's options in bold.
QString TroffProse(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    static const QRegularExpression optionWord(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*"));
    QString troff;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& match : optionWord.globalMatch(text)) {
        if (!FindOption(match.captured()))
            continue;
        troff += TroffEscaped(text.mid(done, match.capturedStart() - done)) + Bold(match.captured());
        done = match.capturedEnd();
    }
    return TroffLine(troff + TroffEscaped(text.mid(done)));
}

// A synopsis: options, commands and literal values in bold, the names of values in italics.
QString TroffSynopsis(const QString& synopsis) {
    static const QRegularExpression word(QStringLiteral("[A-Za-z0-9_.'/-]+"));
    QString flat = synopsis;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString troff;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& match : word.globalMatch(flat)) {
        QString token = match.captured();
        QString dots;
        while (token.endsWith(QLatin1Char('.'))) {
            token.chop(1);
            dots += QLatin1Char('.');
        }
        troff += TroffEscaped(flat.mid(done, match.capturedStart() - done));
        troff += (token.front().isUpper() ? Italic(token) : Bold(token)) + dots;
        done = match.capturedEnd();
    }
    return TroffLine(troff + TroffEscaped(flat.mid(done)));
}

QString ManualTag(const OptionRow& option) {
    QString tag = option.shortName ? Bold(Text(option.shortName)) + QStringLiteral(", ") : QString();
    tag += Bold(Text(option.name));
    if (option.choices) {
        QStringList values;
        for (const QString& choice : ChoicesOf(option))
            values.append(Bold(choice));
        tag += QLatin1Char(' ') + values.join(QLatin1Char('|'));
    } else if (option.value) {
        tag += QLatin1Char(' ') + Italic(Text(option.value));
    }
    return tag;
}

QString ManualEntries(const QList<OptionItem>& items) {
    QString troff;
    for (const OptionItem& item : items) {
        QStringList tags;
        for (const OptionRow* option : item.options)
            tags.append(ManualTag(*option));
        const OptionRow& option = item.first();
        QStringList body{TroffProse(Expanded(option, option.text, QStringLiteral(" to ")))};
        if (option.more)
            body.append(TroffProse(Expanded(option, option.more, QStringLiteral(" to "))));
        const bool rangeTold = Text(option.text).contains(QLatin1String("{range}")) ||
                               Text(option.more).contains(QLatin1String("{range}"));
        if (option.isNumber() && !rangeTold)
            body.append(
                Italic(Text(option.value)) +
                TroffEscaped(
                    QStringLiteral(" is a whole number from %1 to %2.").arg(option.minimum).arg(option.maximum)));
        troff += QStringLiteral(".TP\n") + tags.join(QStringLiteral(", ")) + QLatin1Char('\n') +
                 body.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    return troff;
}

// "check, export, list and delete"
QString CommandsTaking(const QList<OptionItem>& items) {
    CommandSet commands = 0;
    for (const OptionItem& item : items) {
        for (const OptionRow* option : item.options)
            commands |= option->commands;
    }
    QStringList names;
    for (const CommandRow& command : Commands()) {
        if (commands & CommandBit(command.command))
            names.append(Bold(Text(command.name)));
    }
    if (names.size() < 2)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString ManualOptions() {
    QStringList repeatable;
    for (const OptionRow& option : Options()) {
        if (option.repeatable)
            repeatable.append(Bold(Text(option.name)));
    }
    QString troff = QStringLiteral(".SH OPTIONS\n");
    troff += QStringLiteral("Options come before or after the command\\(aqs name, as %1 %2 or %3; %4 ends the options, "
                            "and %5 alone is a file (standard input). Every option with a value takes one: given "
                            "twice, it is a usage error (%6 adds one each time).\n")
                 .arg(Bold(QStringLiteral("--name")), Italic(QStringLiteral("value")),
                      Bold(QStringLiteral("--name=")) + Italic(QStringLiteral("value")), Bold(QStringLiteral("--")),
                      Bold(QStringLiteral("-")), repeatable.join(QStringLiteral(", ")));
    for (const CommandRow& command : Commands()) {
        const QList<OptionItem> items = ItemsOf([&](const OptionRow& option) {
            return option.group == OptionGroup::Command && option.takenBy(command.command);
        });
        if (!items.isEmpty())
            troff +=
                QStringLiteral(".SS \"Options of %1\"\n").arg(TroffEscaped(Text(command.name))) + ManualEntries(items);
    }
    for (const OptionGroup group : {OptionGroup::Filter, OptionGroup::Fetch}) {
        const GroupRow& row = GroupOf(group);
        const QList<OptionItem> items = ItemsOf([&](const OptionRow& option) { return option.group == group; });
        troff += QStringLiteral(".SS %1\n").arg(Text(row.name));
        troff += TroffProse(Text(row.text)) + QLatin1Char('\n') + TroffProse(Text(row.more)) + QLatin1Char('\n');
        troff += CommandsTaking(items) + QStringLiteral(" take these.\n") + ManualEntries(items);
    }
    troff += QStringLiteral(".SS \"OTHER OPTIONS\"\nEvery command takes these.\n") +
             ManualEntries(ItemsOf([](const OptionRow& option) { return option.group == OptionGroup::General; }));
    return troff;
}

// The bash completion

QString BashQuoted(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

QString CompgenWords(const QString& words) {
    return QStringLiteral("COMPREPLY=($(compgen -W \"%1\" -- \"$cur\"))").arg(words);
}

QString FilesCompletion(const char* glob) {
    return glob ? QStringLiteral("_filedir ") + BashQuoted(Text(glob)) : QStringLiteral("_filedir");
}

// What completes the value of one entry of an option.
QString ValueCompletion(const OptionRow& option) {
    switch (option.completion) {
    case Completion::Files:
        return FilesCompletion(option.completionGlob);
    case Completion::Directories:
        return QStringLiteral("_filedir -d");
    case Completion::Words:
        if (option.completionWords)
            return CompgenWords(Text(option.completionWords));
        if (option.choices)
            return CompgenWords(ChoicesOf(option).join(QLatin1Char(' ')));
        return CompgenWords(QStringLiteral("{%1..%2}").arg(option.minimum).arg(option.maximum));
    case Completion::Nothing:
        break;
    }
    return QString();
}

// "a | b | c" broken before a "|" where a line would pass 100 columns.
QString Alternatives(const QStringList& words, int indent) {
    QString text;
    qsizetype column = indent;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString piece = (i == 0 ? QString() : QStringLiteral(" | ")) + words[i];
        if (i > 0 && column + piece.size() > 100) {
            text += QStringLiteral(" \\\n") + QString(indent + 4, QLatin1Char(' ')) + QStringLiteral("| ") + words[i];
            column = indent + 6 + words[i].size();
        } else {
            text += piece;
            column += piece.size();
        }
    }
    return text;
}

// Case arms: the patterns that share a body, in the order of their first appearance.
struct Arm {
    QStringList patterns;
    QString body;
};

void AddArm(QList<Arm>& arms, const QString& pattern, const QString& body) {
    for (Arm& arm : arms) {
        if (arm.body == body) {
            arm.patterns.append(pattern);
            return;
        }
    }
    arms.append(Arm{{pattern}, body});
}

QString CaseArms(const QList<Arm>& arms, int indent) {
    const QString pad(indent, QLatin1Char(' '));
    QString text;
    for (const Arm& arm : arms) {
        text += pad + Alternatives(arm.patterns, indent) + QStringLiteral(")\n");
        for (const QString& line : arm.body.split(QLatin1Char('\n')))
            text += pad + QStringLiteral("    ") + line + QLatin1Char('\n');
        text += pad + QStringLiteral("    ;;\n");
    }
    return text;
}

QStringList OptionWords(const std::function<bool(const OptionRow&)>& wanted) {
    QStringList words;
    for (const OptionRow& option : Options()) {
        if (!wanted(option))
            continue;
        for (const char* name : {option.shortName, option.name}) {
            if (name && !words.contains(Text(name)))
                words.append(Text(name));
        }
    }
    return words;
}

}  // namespace

QString HelpText() {
    QString text = QStringLiteral("Usage:\n");
    const QString program = QStringLiteral("  %1 ").arg(QLatin1String(kProgram));
    for (const FormRow& form : Forms()) {
        const QStringList synopsis = Text(form.synopsis).split(QLatin1Char('\n'));
        text += program + synopsis.first() + QLatin1Char('\n');
        for (qsizetype i = 1; i < synopsis.size(); ++i)
            text += QString(program.size(), QLatin1Char(' ')) + synopsis[i] + QLatin1Char('\n');
        if (form.text) {
            for (const QString& line : Text(form.text).split(QLatin1Char('\n')))
                text += QStringLiteral("      ") + line + QLatin1Char('\n');
        }
        if (form.listsOptions)
            text += HelpOptionLines(ItemsOf([&](const OptionRow& option) {
                                        return option.group == OptionGroup::Command && option.listed &&
                                               option.takenBy(form.command);
                                    }),
                                    6);
    }
    for (const OptionGroup group : {OptionGroup::Filter, OptionGroup::Fetch}) {
        const GroupRow& row = GroupOf(group);
        text += QStringLiteral("\n%1 (%2):\n").arg(Text(row.name), Text(row.text));
        text += HelpOptionLines(
            ItemsOf([&](const OptionRow& option) { return option.group == group && option.listed; }), 2);
    }
    text += QLatin1Char('\n') + HelpOptionLines(ItemsOf([](const OptionRow& option) {
                                                    return option.group == OptionGroup::General && option.listed;
                                                }),
                                                2);
    for (const char* note : StoreNotes())
        text += QLatin1Char('\n') + Text(note) + QLatin1Char('\n');
    text += QStringLiteral("\nExit status:\n");
    for (const ExitRow& status : ExitStatuses())
        text += QStringLiteral("  ") + QString::number(status.code).leftJustified(5) + Text(status.text) +
                QLatin1Char('\n');
    for (const char* note : ExitNotes())
        text += QStringLiteral("  ") + Text(note) + QLatin1Char('\n');
    return text;
}

QString ManualPage(const QString& version, const QDate& date) {
    QString troff =
        QStringLiteral(".\\\" Written by kestrova-cli-docs from the command line's table (src/cli/CliTable.cpp).\n");
    // The page is full of names to type: no word is hyphenated (HY, which the man macros read at every
    // paragraph), and lines are not stretched to the margin.
    troff += QStringLiteral(".nr HY 0\n");
    troff += QStringLiteral(".TH KESTROVA-CLI 1 \"%1\" \"Kestrova %2\" \"User Commands\"\n")
                 .arg(date.toString(Qt::ISODate), version);
    troff += QStringLiteral(".ad l\n");
    troff += QStringLiteral(".SH NAME\n%1 \\- %2\n")
                 .arg(TroffEscaped(QLatin1String(kProgram)), TroffEscaped(Text(ManualSummary())));
    troff += QStringLiteral(".SH SYNOPSIS\n");
    for (const FormRow& form : Forms())
        troff += QStringLiteral(".SY %1\n").arg(TroffEscaped(QLatin1String(kProgram))) +
                 TroffSynopsis(Text(form.synopsis)) + QStringLiteral("\n.YS\n");
    for (const ManualSection& section : ManualSectionsBefore())
        troff += QStringLiteral(".SH %1\n%2\n").arg(Text(section.title), Text(section.troff));

    troff += QStringLiteral(".SH COMMANDS\n");
    for (const FormRow& form : Forms()) {
        if (form.command == CliCommand::None)
            continue;
        // The form from the command's name on: what comes before it is the store, told under OPTIONS.
        const QString synopsis = Text(form.synopsis);
        const qsizetype at = synopsis.indexOf(CommandName(form.command));
        troff += QStringLiteral(".TP\n") + TroffSynopsis(synopsis.mid(at)) + QLatin1Char('\n') +
                 TroffProse(Text(form.text)) + QLatin1Char('\n');
        if (form.more)
            troff += TroffProse(Text(form.more)) + QLatin1Char('\n');
    }
    troff += ManualOptions();

    troff += QStringLiteral(".SH \"EXIT STATUS\"\n");
    for (const ExitRow& status : ExitStatuses()) {
        troff += QStringLiteral(".TP\n.B %1\n").arg(status.code) + TroffProse(Text(status.text)) + QLatin1Char('\n');
        if (status.more)
            troff += TroffProse(Text(status.more)) + QLatin1Char('\n');
    }
    troff += QStringLiteral(".PP\n");
    for (const char* note : ExitNotes())
        troff += TroffProse(Text(note)) + QLatin1Char('\n');
    for (const char* note : ManualExitNotes())
        troff += TroffProse(Text(note)) + QLatin1Char('\n');

    for (const ManualSection& section : ManualSectionsAfter())
        troff += QStringLiteral(".SH %1\n%2\n")
                     .arg(Text(section.title).contains(QLatin1Char(' '))
                              ? QLatin1Char('"') + Text(section.title) + QLatin1Char('"')
                              : Text(section.title),
                          Text(section.troff));
    return troff;
}

QString BashCompletion() {
    // The values: by the option before the word, and by the command where its entries differ.
    QList<Arm> valueArms;
    QStringList valued;
    for (const OptionRow& option : Options()) {
        const QString name = Text(option.name);
        if (option.isSwitch() || valued.contains(name))
            continue;
        valued.append(name);
        QList<Arm> byCommand;
        for (const OptionRow& entry : Options()) {
            if (Text(entry.name) == name) {
                for (const CommandRow& command : Commands()) {
                    if (entry.takenBy(command.command))
                        AddArm(byCommand, Text(command.name), ValueCompletion(entry));
                }
            }
        }
        QString body;
        if (byCommand.size() == 1)
            body = byCommand.first().body;
        else
            body = QStringLiteral("case $command in\n") + CaseArms(byCommand, 4) + QStringLiteral("esac");
        AddArm(valueArms, name, body.isEmpty() ? QStringLiteral("return") : body + QStringLiteral("\nreturn"));
    }

    QList<Arm> optionArms;
    AddArm(optionArms, QStringLiteral("\"\""), CompgenWords(OptionWords([](const OptionRow& option) {
                                                                return (option.commands & kEveryCommand) ==
                                                                       kEveryCommand;
                                                            }).join(QLatin1Char(' '))));
    QList<Arm> argumentArms;
    QStringList commandNames;
    for (const CommandRow& command : Commands()) {
        commandNames.append(Text(command.name));
        AddArm(optionArms, Text(command.name), CompgenWords(OptionWords([&](const OptionRow& option) {
                                                                return option.takenBy(command.command);
                                                            }).join(QLatin1Char(' '))));
        if (command.arguments == Completion::Files)
            AddArm(argumentArms, Text(command.name), FilesCompletion(command.argumentGlob));
        else if (command.arguments == Completion::Directories)
            AddArm(argumentArms, Text(command.name), QStringLiteral("_filedir -d"));
    }
    argumentArms.prepend(Arm{{QStringLiteral("\"\"")}, CompgenWords(commandNames.join(QLatin1Char(' ')))});

    QString script = QStringLiteral(
        "# bash completion for kestrova-cli, written by kestrova-cli-docs from the program's table of commands\n"
        "# and options (src/cli/CliTable.cpp)\n"
        "_kestrova_cli() {\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "\n"
        "    # The command is the first word that is neither an option nor an option's value.\n"
        "    local command=\"\" i\n"
        "    for ((i = 1; i < cword; i++)); do\n"
        "        case ${words[i]} in\n");
    script += QStringLiteral("            ") + Alternatives(valued, 12) + QStringLiteral(")\n");
    script += QStringLiteral("                ((i++))\n"
                             "                ;;\n"
                             "            -*) ;;\n"
                             "            *)\n"
                             "                command=${words[i]}\n"
                             "                break\n"
                             "                ;;\n"
                             "        esac\n"
                             "    done\n"
                             "\n"
                             "    case $prev in\n");
    script += CaseArms(valueArms, 8);
    script += QStringLiteral("    esac\n"
                             "\n"
                             "    if [[ $cur == -* ]]; then\n"
                             "        case $command in\n");
    script += CaseArms(optionArms, 12);
    script += QStringLiteral("        esac\n"
                             "        return\n"
                             "    fi\n"
                             "\n"
                             "    case $command in\n");
    script += CaseArms(argumentArms, 8);
    script += QStringLiteral("    esac\n"
                             "} &&\n"
                             "    complete -F _kestrova_cli kestrova-cli\n");
    return script;
}

}  // namespace kestrova::cli
