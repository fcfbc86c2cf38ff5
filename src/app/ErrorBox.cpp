/*
 * Turns the core's English into the desktop's Chinese by comparing exact wordings. DesktopText()
 * splits a text into lines; DesktopLine() tries the file refusals, then the store patterns, the
 * engine's messages and the grid's question, and has StoreProblem() translate the reason inside an
 * unusable-store line. Text that matches nothing comes back unchanged, so a reworded English
 * message simply appears in English. ShowErrorBox() and the installed report pass their text on
 * untranslated, because Prompts applies DesktopText() itself.
 */
#include "app/ErrorBox.h"

#include "app/Prompts.h"
#include "common/OutputFile.h"

#include <QApplication>

#include <QRegularExpression>
#include <QStringList>

namespace kestrova {

namespace {

// Why a store cannot be used (StoreBootstrap's words).
QString StoreProblem(const QString& what) {
    if (what == QLatin1String("it is not a regular file"))
        return QStringLiteral("它不是普通文件");
    if (what ==
        QLatin1String("it holds neither of the tables RecData and SaveCfg, so it is not a store of this program"))
        return QStringLiteral("其中既没有 RecData 表也没有 SaveCfg 表，不是本程序的数据库");
    static const QRegularExpression lacks(QStringLiteral("^table (\\S+) lacks the columns? (.+)$"));
    // The \2 inside the pattern refers back to the second capture: the line matches only if both
    // mentions name the same column.
    static const QRegularExpression duplicates(
        QStringLiteral("^table (\\S+) has no unique index on (\\S+), and several rows hold the same \\2: (.+)$"));
    static const QRegularExpression taken(
        QStringLiteral("^table (\\S+) has no unique index on (\\S+), and the name (\\S+) is taken by another index$"));
    if (const QRegularExpressionMatch match = lacks.match(what); match.hasMatch())
        return QStringLiteral("表 %1 缺少列 %2").arg(match.captured(1), match.captured(2));
    if (const QRegularExpressionMatch match = duplicates.match(what); match.hasMatch()) {
        // Row counts inside the list are translated too: "(3 rows)" becomes "（3 行）".
        QString values = match.captured(3);
        static const QRegularExpression rows(QStringLiteral("\\((\\d+) rows\\)"));
        values.replace(rows, QStringLiteral("（\\1 行）"));
        // This arg() call fills all places in one pass, so a value that itself contains "%1" is
        // not expanded again.
        return QStringLiteral("表 %1 的 %2 列没有唯一索引，而且有多行的 %2 相同：%3")
            .arg(match.captured(1), match.captured(2), values);
    }
    if (const QRegularExpressionMatch match = taken.match(what); match.hasMatch())
        return QStringLiteral("表 %1 的 %2 列没有唯一索引，而且索引名 %3 已被另一个索引占用")
            .arg(match.captured(1), match.captured(2), match.captured(3));
    return what;
}

QString DesktopLine(const QString& line) {
    for (const FileRefusal reason : kFileRefusals) {
        // With an empty name the message is just the ending to look for; whatever precedes it in
        // the line goes into the Chinese message as the name.
        const QString english = FileRefusalMessage(reason, QString());
        if (line.endsWith(english))
            return DesktopFileRefusalMessage(reason, line.chopped(english.size()));
        // The closing bracket is cut off with the wording and added again after the translation,
        // so the line's brackets stay paired.
        const QString bracketed = english + QStringLiteral("）");
        if (line.endsWith(bracketed))
            return DesktopFileRefusalMessage(reason, line.chopped(bracketed.size())) + QStringLiteral("）");
    }
    static const QRegularExpression unusable(
        QStringLiteral("^The store (.+) cannot be used: (.+)\\. Nothing in the file was changed\\.$"));
    if (const QRegularExpressionMatch match = unusable.match(line); match.hasMatch())
        return QStringLiteral("数据库文件 %1 不能使用：%2。文件没有被改动。")
            .arg(match.captured(1), StoreProblem(match.captured(2)));
    static const QRegularExpression uncreated(QStringLiteral("^(.+): cannot create the store: (.+)$"));
    if (const QRegularExpressionMatch match = uncreated.match(line); match.hasMatch())
        return QStringLiteral("%1：不能创建数据库文件（%2）").arg(match.captured(1), match.captured(2));
    // The store engine's refusals: what they mean, the engine's words after it.
    const std::pair<const char*, const char*> engine[] = {
        {"UNIQUE constraint failed: RecData.fUrl", "数据库中已有相同地址链接的频道，不能重复保存"},
        {"database is locked", "数据库文件正被其他程序使用，请稍后再试"},
        {"database or disk is full", "磁盘已满，数据库文件不能写入"},
        {"disk I/O error", "读写数据库文件时出错"},
    };
    // The whole line must equal the engine's text; with anything before or after it, the line
    // stays in English.
    for (const auto& [english, chinese] : engine) {
        if (line == QLatin1String(english))
            return QStringLiteral("%1（%2）").arg(QString::fromUtf8(chinese), line);
    }
    // The grid's question when a row is deleted, and its caption.
    if (line == QLatin1String("Delete record?"))
        return QStringLiteral("删除这一行吗？");
    if (line == QLatin1String("Confirm"))
        return QStringLiteral("确认");
    return line;
}

}  // namespace

QString DesktopText(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Splitting "a\r\nb" at the line feed leaves "a\r"; the carriage return would defeat the
        // comparisons at the line's end, so it is set aside and put back.
        const bool cr = line.endsWith(QLatin1Char('\r'));
        line = DesktopLine(cr ? line.chopped(1) : line) + (cr ? QStringLiteral("\r") : QString());
    }
    return lines.join(QLatin1Char('\n'));
}

void ShowErrorBox(QWidget* parent, const std::exception& e) {
    Prompts::error(parent, ErrorText(e));
}

void InstallDesktopErrorReport() {
    // The active window is looked up at each report, not at installation.
    SetErrorReport([](const QString& text) { Prompts::error(QApplication::activeWindow(), text); });
}

}  // namespace kestrova
