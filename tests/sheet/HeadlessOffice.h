#pragma once

#include "sheet/LibreOffice.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::test {

// Sets an environment variable for the object's life.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// A headless LibreOffice of the test's own: a private profile in a temporary folder, its output in a file
// there, stopped by its process id when the object goes. Nothing else's LibreOffice is touched or relied on.
class HeadlessOffice {
public:
    HeadlessOffice() : m_dir(QDir::tempPath() + QStringLiteral("/kestrova-office-XXXXXX")), m_pipesBefore(PipeFiles()) {
        // The profile's user has unticked "Show tips on startup": nobody is there to close the tip, which
        // Calc shows modally over the first document window and which holds up every call until closed.
        QDir(m_dir.path()).mkpath(QStringLiteral("user"));
        QFile settings(m_dir.filePath(QStringLiteral("user/registrymodifications.xcu")));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">\n"
                           "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"ShowTipOfTheDay\" "
                           "oor:op=\"fuse\"><value>false</value></prop></item>\n"
                           "</oor:items>\n");
    }
    ~HeadlessOffice() {
        stop();
        // The office's output stays for a look when the test failed.
        m_dir.setAutoRemove(!QTest::currentTestFailed());
    }

    // The profile URL; no instance of it runs before start().
    QString profileUrl() const { return QStringLiteral("file://") + m_dir.path(); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("office.log")); }
    // LibreOffice's own temporary files (TMPDIR) go here, so that an office the test stops leaves none in /tmp.
    // An office the program starts inherits the program's environment: tests set TMPDIR to this around it.
    QByteArray tempFolder() const {
        QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
        return QFile::encodeName(m_dir.filePath(QStringLiteral("tmp")));
    }

    // The program's options for this office; the plugin is the one the build made (KESTROVA_CALC_PLUGIN).
    LibreOfficeOptions options() const {
        LibreOfficeOptions options = DefaultLibreOfficeOptions();
        options.pluginPath = QStringLiteral(KESTROVA_CALC_PLUGIN);
        options.userInstallation = profileUrl();
        // The first document with a window, on a busy machine: tests that want the deadline set their own.
        options.answerTimeoutMs = 180000;
        return options;
    }

    // Starts the office with a permissive umask, so that only the program's own care keeps its pipe private.
    bool start() {
        // A fresh profile is set up by a first run that ends after initialising (a first start may also end
        // with LibreOffice's restart request, exit code 81): only then does an instance stay up.
        QProcess setup;
        prepare(setup, {QStringLiteral("--terminate_after_init")});
        setup.start();
        if (!setup.waitForFinished(120000))
            return false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            prepare(m_process, {});
            m_process.start();
            if (!m_process.waitForStarted(30000))
                return false;
            const bool up = QTest::qWaitFor(
                [&] { return IsOfficeRunning(profileUrl()) || m_process.state() == QProcess::NotRunning; }, 90000);
            if (up && m_process.state() == QProcess::Running)
                return true;
            if (m_process.state() == QProcess::Running)
                stop();
        }
        return false;
    }

    // Starts the office the way a user does on a desktop: the `soffice` launcher on the display named by the
    // environment, no option for any program (`arguments` are what the user's menu entry or double-click
    // gives: "--calc", a document). Waits until the instance answers on its single-instance pipe.
    bool startOnDesktop(const QStringList& arguments) {
        prepare(m_process, QStringLiteral("soffice"),
                QStringList{QStringLiteral("-env:UserInstallation=") + profileUrl()} + arguments);
        m_process.start();
        if (!m_process.waitForStarted(30000))
            return false;
        const bool up = QTest::qWaitFor([&] { return IsOfficeRunning(profileUrl()); }, 120000);
        return up && m_process.state() == QProcess::Running;
    }

    qint64 processId() const { return m_process.processId(); }

    void stop() {
        // The office itself, whoever started it (the launcher ends with it).
        if (const qint64 office = OfficeProcessId(profileUrl()); office > 0 && ::kill(pid_t(office), SIGTERM) == 0)
            if (!QTest::qWaitFor([&] { return ::kill(pid_t(office), 0) != 0; }, 30000))
                ::kill(pid_t(office), SIGKILL);
        if (m_process.state() == QProcess::NotRunning) {
            removeStalePipes();
            return;
        }
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        removeStalePipes();
    }

    // A terminated office leaves its pipe files behind: removes those that appeared since the object was made
    // and that nobody answers on any more.
    void removeStalePipes() const {
        for (const QString& path : PipeFiles())
            if (!m_pipesBefore.contains(path) && !SocketAnswers(path))
                QFile::remove(path);
    }

private:
    static QStringList PipeFiles() {
        const QDir folder(QFileInfo(AcceptorPipePath(QStringLiteral("x"))).path());
        QStringList paths;
        for (const QString& name :
             folder.entryList({QStringLiteral("OSL_PIPE_%1_*").arg(::geteuid())}, QDir::System | QDir::Hidden))
            paths << folder.filePath(name);
        return paths;
    }

    // The headless office of the tests: soffice.bin itself, with a permissive umask.
    void prepare(QProcess& process, const QStringList& extra) const {
        prepare(process, QStringLiteral("soffice.bin"),
                QStringList{QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--norestore"),
                            QStringLiteral("--nologo"), QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                            QStringLiteral("-env:UserInstallation=") + profileUrl()} +
                    extra);
        process.setChildProcessModifier([] { ::umask(0); });
    }

    void prepare(QProcess& process, const QString& program, const QStringList& arguments) const {
        process.setProgram(DefaultLibreOfficeOptions().programDir + QLatin1Char('/') + program);
        process.setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("URE_BOOTSTRAP"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("TMPDIR"), QFile::decodeName(tempFolder()));
        // LibreOffice reads its arguments (a document's path) in the locale's character set: under the C locale
        // of a bare CI shell, "频道.fods" would open as another name. A desktop user's session is UTF-8.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(logPath(), QIODevice::Append);
        process.setStandardErrorFile(logPath(), QIODevice::Append);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QStringList m_pipesBefore;
};

}  // namespace kestrova::test
