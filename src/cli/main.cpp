#include "check/MpvEngine.h"
#include "cli/CliCommands.h"
#include "cli/StopSignals.h"

#include <QCoreApplication>

#include <cstdio>

using namespace kestrova;
using namespace kestrova::cli;

int main(int argc, char* argv[]) {
    // Before anything else: a stop signal that comes while the program starts is a stop of the check, not a
    // death with nothing written.
    InstallStopSignals();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    CliOptions options;
    try {
        options = ParseCommandLine(arguments);
        // Only a check has a stop of its own; every other command ends as the signal ends it.
        if (options.command != CliCommand::Check)
            DefaultStopSignals();
    } catch (const UsageError& e) {
        DefaultStopSignals();
        std::fprintf(stderr, "kestrova-cli: %s\n\n%s", e.message().toLocal8Bit().constData(),
                     UsageText().toLocal8Bit().constData());
        return kExitUsage;
    }
    if (options.command == CliCommand::Help) {
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return kExitDone;
    }
    if (options.command == CliCommand::Version) {
        std::printf("kestrova-cli %s\n", KESTROVA_VERSION);
        return kExitDone;
    }

    if (options.command == CliCommand::Check)
        TuneHeapForEngines();  // before any thread starts
    // No window and no display: the probes of a check are plain objects, and the errors the core reports go to
    // stderr (ReportError).
    QCoreApplication app(argc, argv);
    if (options.command == CliCommand::Check) {
        SetEngineLogToStderr(options.verbosity == Verbosity::Verbose);
        PreloadEngineLibrary();
    }
    return RunCommand(options);
}
