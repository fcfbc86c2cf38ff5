// kestrova-cli-docs: writes the manual page or the bash completion of kestrova-cli from its table, for the build.
//
//   kestrova-cli-docs manual OUT VERSION CHANGELOG   the page, dated as the changelog's newest entry
//   kestrova-cli-docs completion OUT

#include "cli/CliDocs.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const QString& message) {
    std::fprintf(stderr, "kestrova-cli-docs: %s\n", message.toLocal8Bit().constData());
    std::exit(1);
}

// The date of a Debian changelog's newest entry, from its trailer line (" -- Name <mail>  Mon, 14 Dec 2026 ...").
QDate ReleaseDate(const QString& changelog) {
    QFile file(changelog);
    if (!file.open(QIODevice::ReadOnly))
        Fail(changelog + QStringLiteral(": ") + file.errorString());
    static const QRegularExpression trailer(QStringLiteral("^ -- .*>  (.+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = trailer.match(QString::fromUtf8(file.readAll()));
    const QDateTime when = QDateTime::fromString(match.captured(1).trimmed(), Qt::RFC2822Date);
    if (!match.hasMatch() || !when.isValid())
        Fail(changelog + QStringLiteral(": no entry with a date"));
    return when.date();
}

void Write(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        Fail(path + QStringLiteral(": ") + file.errorString());
}

}  // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (arguments.size() == 4 && arguments[0] == QLatin1String("manual"))
        Write(arguments[1], kestrova::cli::ManualPage(arguments[2], ReleaseDate(arguments[3])));
    else if (arguments.size() == 2 && arguments[0] == QLatin1String("completion"))
        Write(arguments[1], kestrova::cli::BashCompletion());
    else
        Fail(QStringLiteral("usage: kestrova-cli-docs manual OUT VERSION CHANGELOG | completion OUT"));
    return 0;
}
