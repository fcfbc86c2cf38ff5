#pragma once

// kestrova-cli run as a process by the tests, as cron, a CI job or a shell would run it: without a display
// (DISPLAY and QT_QPA_PLATFORM removed from its environment). KESTROVA_CLI_PATH names the program.

#include "support/FileContents.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace kestrova::test {

struct CliOutcome {
    int exitCode = -1;  // -1: ended by a signal, or did not finish in time
    QString out;
    QString err;
};

inline QProcessEnvironment HeadlessEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

inline void StartCli(QProcess& process, const QStringList& arguments, const QString& program = KESTROVA_CLI_PATH,
                     const QString& workingFolder = QString()) {
    process.setProcessEnvironment(HeadlessEnvironment());
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
}

// Waits for the process while the event loop runs (the loopback servers live on the test's thread); kills it
// when it does not finish in time.
inline CliOutcome FinishCli(QProcess& process, int timeoutMs = 120000) {
    if (process.state() != QProcess::NotRunning) {
        QSignalSpy finished(&process, &QProcess::finished);
        if (!finished.wait(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            qWarning("kestrova-cli did not finish: %s", process.readAllStandardError().constData());
            return {};
        }
    }
    CliOutcome outcome;
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

inline CliOutcome RunCli(const QStringList& arguments, const QString& program = KESTROVA_CLI_PATH) {
    QProcess process;
    StartCli(process, arguments, program);
    return FinishCli(process);
}

}  // namespace kestrova::test
