#pragma once

// The texts made from the command line's table (CliTable.h): what --help prints, the manual page and the bash
// completion, which the build writes with kestrova-cli-docs.

#include <QDate>
#include <QString>

namespace kestrova::cli {

// The --help text.
QString HelpText();

// The manual page kestrova-cli(1), in troff: the program's version and the date of that release on its title line.
QString ManualPage(const QString& version, const QDate& date);

// The bash completion: a function completing commands, options and their values, and the `complete` line that
// gives it to kestrova-cli. Needs bash-completion's helpers (_init_completion, _filedir).
QString BashCompletion();

}  // namespace kestrova::cli
