#pragma once

#include "cli/CliOptions.h"

namespace kestrova::cli {

// Runs a parsed command (import, check, export, apply-results) and returns the exit status. What was done
// goes to stdout, progress and errors to stderr; an error names the store or file it concerns. The
// application object (a QCoreApplication) exists already.
int RunCommand(const CliOptions& options);

}  // namespace kestrova::cli
