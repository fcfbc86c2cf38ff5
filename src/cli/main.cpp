#include "check/MpvEngine.h"
#include "cli/CliCommands.h"
#include "cli/StopSignals.h"
#include "common/Prompts.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

using namespace kestrova;
using namespace kestrova::cli;

namespace {

// The offscreen platform's set-up chatter (no runtime directory under cron, size hints of hidden windows) says
// nothing to a user of the command line; everything else passes on.
QtMessageHandler g_defaultHandler = nullptr;

void QuietPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")) ||
        message.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_defaultHandler(type, context, message);
}

}  // namespace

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

    std::unique_ptr<QCoreApplication> app;
    if (options.command == CliCommand::Check) {
        TuneHeapForEngines();  // before any thread starts
        // The probes are hidden windows: Qt's offscreen platform hosts them without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_defaultHandler = qInstallMessageHandler(QuietPlatformMessages);
        app = std::make_unique<QApplication>(argc, argv);
        SetEngineLogToStderr(options.verbosity == Verbosity::Verbose);
        PreloadEngineLibrary();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Nothing is ever shown: what the desktop program would put in a message box goes to stderr.
    Prompts::setConsole(true);
    return RunCommand(options);
}
