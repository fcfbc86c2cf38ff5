#include "sheet/CalcBridge.h"
#include "sheet/LibreOffice.h"
#include "support/FileContents.h"
#include "support/TempStore.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace kestrova;
using test::ReadFile;

namespace {

// The user the installed programs run as when the test runs as root: a user of its own, made when missing.
constexpr char kTestUser[] = "kestrova-test";

// Every process the test starts dies with it, also when the test itself is killed.
void TieToTest(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct Outcome {
    int code = -1;
    QString out;
    QString err;
    QString text() const { return QStringLiteral("exit %1\n%2\n%3").arg(code).arg(out, err); }
};

Outcome Run(const QString& program, const QStringList& arguments, int timeoutMs = 120000) {
    QProcess process;
    TieToTest(process);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForStarted(10000)) {
        outcome.err = program + QStringLiteral(": ") + process.errorString();
        return outcome;
    }
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit)
        outcome.code = process.exitCode();
    else
        outcome.err = program + QStringLiteral(" did not finish in time; ");
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err += QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

}  // namespace

// The Debian package as a user gets it: built by cpack, checked by lintian, unpacked into a read-only root, and
// its programs run there by a user who is not root, under a real X server. An installed copy cannot write its
// own folder, so its store and exports must land in that user's folders.
class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_work.isValid());
        // The user must reach the unpacked programs and the home folder inside.
        QFile::setPermissions(m_work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        const Outcome arch = Run("dpkg", {"--print-architecture"});
        QCOMPARE(arch.code, 0);
        m_deb = m_work.filePath(QStringLiteral("pkg/kestrova_%1_%2.deb").arg(KESTROVA_VERSION, arch.out.trimmed()));
        const Outcome cpack = Run(
            "cpack", {"-G", "DEB", "-B", m_work.filePath("pkg"), "--config", KESTROVA_BUILD_DIR "/CPackConfig.cmake"},
            240000);
        QVERIFY2(cpack.code == 0 && QFileInfo::exists(m_deb), qPrintable(cpack.text()));

        m_root = m_work.filePath("root");
        const Outcome unpack = Run("dpkg", {"-x", m_deb, m_root});
        QVERIFY2(unpack.code == 0, qPrintable(unpack.text()));
        QCOMPARE(Run("chmod", {"-R", "a-w", m_root}).code, 0);

        makeUser();
    }
    void cleanupTestCase() {
        // Cleaning up needs the unpacked folders writable again (for a test that does not run as root).
        if (!m_root.isEmpty())
            Run("chmod", {"-R", "u+w", m_root});
        if (!m_home.isEmpty() && ::geteuid() == 0)
            Run("chown", {"-R", "root:root", m_home});
    }

    void packageFields() {
        auto field = [&](const char* name) { return Run("dpkg-deb", {"-f", m_deb, name}).out.trimmed(); };
        QCOMPARE(field("Package"), QString("kestrova"));
        QCOMPARE(field("Version"), QString(KESTROVA_VERSION));
        QCOMPARE(field("Recommends"), QString("libreoffice-calc, qt6-translations-l10n"));
        QVERIFY(!field("Section").isEmpty());
        QVERIFY(!field("Maintainer").isEmpty());
        QVERIFY(field("Homepage").isEmpty());
        // Computed from the programs' linked libraries, plus the engine they open at run time; LibreOffice's
        // libraries (the optional plugin's) are not required.
        const QString depends = field("Depends");
        for (const char* package : {"libmpv2", "libqt6widgets6", "libsqlite3-0", "libc6"})
            QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(depends));
        QVERIFY2(!depends.contains(QLatin1String("uno")) && !depends.contains(QLatin1String("libreoffice")),
                 qPrintable(depends));
        const QString description = field("Description");
        QVERIFY2(description.contains(QStringLiteral("IPTV")) && description.contains(QStringLiteral("直播源")),
                 qPrintable(description));
    }

    void lintianFindsNoError() {
        const Outcome lintian = Run("lintian", {"--fail-on", "error", m_deb}, 240000);
        QVERIFY2(lintian.code == 0, qPrintable(lintian.text()));
    }

    void installedFiles() {
        for (const char* path :
             {"usr/bin/kestrova", "usr/bin/kestrova-cli", "usr/lib/kestrova/kestrova_sheet_libreoffice.so",
              "usr/share/applications/org.kestrova.Kestrova.desktop",
              "usr/share/metainfo/org.kestrova.Kestrova.metainfo.xml",
              "usr/share/icons/hicolor/scalable/apps/org.kestrova.Kestrova.svg",
              "usr/share/icons/hicolor/48x48/apps/org.kestrova.Kestrova.png",
              "usr/share/icons/hicolor/128x128/apps/org.kestrova.Kestrova.png",
              "usr/share/icons/hicolor/256x256/apps/org.kestrova.Kestrova.png", "usr/share/man/man1/kestrova-cli.1.gz",
              "usr/share/man/man1/kestrova.1.gz", "usr/share/bash-completion/completions/kestrova-cli",
              "usr/share/doc/kestrova/copyright", "usr/lib/systemd/user/kestrova-check.service",
              "usr/lib/systemd/user/kestrova-check.timer"})
            QVERIFY2(QFileInfo::exists(m_root + "/" + path), path);
        QCOMPARE(QImage(m_root + "/usr/share/icons/hicolor/128x128/apps/org.kestrova.Kestrova.png").size(),
                 QSize(128, 128));
    }

    void cliVersion() {
        const Outcome version = runAsUser("kestrova-cli", {"--version"});
        QCOMPARE(version.code, 0);
        QCOMPARE(version.out.trimmed(), QStringLiteral("kestrova-cli %1").arg(KESTROVA_VERSION));
    }

    // The desktop program opens its window with the caption and makes its store in the user's data folder,
    // nothing in its own read-only folder.
    void desktopProgramMakesTheUsersStore() {
        test::XvfbServer display;
        QVERIFY(display.running());
        QProcess program;
        startAsUser(program, "kestrova", {}, {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}});
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        const QString caption = QStringLiteral("Kestrova%1").arg(KESTROVA_VERSION);
        // Each look at the display costs a few xwininfo runs: the wait counts time, not looks.
        const QDeadlineTimer deadline(60000);
        QStringList windows;
        while (!(windows = display.viewableWindowNames()).contains(caption) && !deadline.hasExpired() &&
               program.state() == QProcess::Running)
            QTest::qWait(200);
        QVERIFY2(windows.contains(caption),
                 qPrintable(windows.join('|') + "\n" + QString::fromUtf8(program.readAllStandardError())));
        // The window carries the program's icon (xprop, from x11-utils, shows the first of its sizes).
        const Outcome icon = Run("xprop", {"-display", display.name(), "-name", caption, "_NET_WM_ICON"});
        QVERIFY2(icon.out.contains(QLatin1String("Icon (48 x 48)")), qPrintable(icon.text().left(300)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(userStore()).size() > 0, 20000);
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        QVERIFY(QDir(m_root + "/usr/bin").entryList({"*.MDB*"}).isEmpty());
    }

    // kestrova-cli finds the same store by itself; an export with a default scheme lands in the user's
    // documents folder (its user-dirs name), under Kestrova/.
    void cliImportsAndExportsInTheUsersFolders() {
        const QString playlist = m_home + "/list.txt";
        QFile file(playlist);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("央视,#genre#\nCCTV-1,http://127.0.0.1:9/cctv1\n");
        file.close();
        QCOMPARE(::chown(QFile::encodeName(playlist).constData(), m_uid, m_gid), 0);

        const Outcome import = runAsUser("kestrova-cli", {"import", playlist});
        QVERIFY2(import.code == 0, qPrintable(import.text()));
        const Outcome exported = runAsUser("kestrova-cli", {"export", QStringLiteral("大部分播放器自定义")});
        QVERIFY2(exported.code == 0, qPrintable(exported.text()));
        QFile page(m_home + QStringLiteral("/Dokumente/Kestrova/FTV/央视.txt"));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(exported.text()));
        QVERIFY(page.readAll().contains("CCTV-1,http://127.0.0.1:9/cctv1"));
        QCOMPARE(test::QueryRows(userStore(), "select fChannel from RecData"), QStringList{"CCTV-1"});
    }

    // KESTROVA_STORE names another store; --store still wins over it.
    void namedStores() {
        const QString playlist = m_home + "/list.txt";
        const Outcome named =
            runAsUser("kestrova-cli", {"import", playlist}, {{"KESTROVA_STORE", m_home + "/named.MDB"}});
        QVERIFY2(named.code == 0 && QFileInfo::exists(m_home + "/named.MDB"), qPrintable(named.text()));
        const Outcome given = runAsUser("kestrova-cli", {"--store", m_home + "/given.MDB", "import", playlist},
                                        {{"KESTROVA_STORE", m_home + "/unused.MDB"}});
        QVERIFY2(given.code == 0 && QFileInfo::exists(m_home + "/given.MDB"), qPrintable(given.text()));
        QVERIFY(!QFileInfo::exists(m_home + "/unused.MDB"));
    }

    // The daily check's user units pass systemd's own verification, with the program they start being the
    // unpacked one (systemd looks for a bare name in /usr/bin) and its manual page found there too.
    void checkTimerUnitsVerify() {
        const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        QTemporaryDir units;
        QVERIFY(units.isValid());
        for (const char* name : {"kestrova-check.service", "kestrova-check.timer"}) {
            QString text = QString::fromUtf8(ReadFile(m_root + "/usr/lib/systemd/user/" + name, {}));
            QVERIFY(!text.isEmpty());
            text.replace(QStringLiteral("\nExecStart=kestrova-cli "),
                         QStringLiteral("\nExecStart=%1/usr/bin/kestrova-cli ").arg(m_root));
            QFile unit(units.filePath(name));
            QVERIFY(unit.open(QIODevice::WriteOnly));
            unit.write(text.toUtf8());
        }
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcess verify;
        TieToTest(verify);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("MANPATH", m_root + "/usr/share/man");
        verify.setProcessEnvironment(environment);
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, {"verify", "--user", units.filePath("kestrova-check.service"),
                               units.filePath("kestrova-check.timer")});
        QVERIFY(verify.waitForFinished(60000));
        const QByteArray said = verify.readAll();
        QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0 && said.trimmed().isEmpty(),
                 said.constData());
    }

    // The service's command, as systemd runs it for the user (%h their home), checks the user's store and writes
    // the playlist of what played.
    void checkServiceRunsAsWritten() {
        const QString service =
            QString::fromUtf8(ReadFile(m_root + "/usr/lib/systemd/user/kestrova-check.service", {}));
        const qsizetype at = service.indexOf(QStringLiteral("\nExecStart="));
        QVERIFY(at >= 0);
        const QString line = service.mid(at + 11, service.indexOf(QLatin1Char('\n'), at + 1) - at - 11);
        QStringList command = QProcess::splitCommand(QString(line).replace(QStringLiteral("%h"), m_home));
        QCOMPARE(command.value(0), QStringLiteral("kestrova-cli"));
        command.removeFirst();

        // The default data folder of a user without XDG_DATA_HOME, as the user manager runs the service.
        const Variables defaults{{"XDG_DATA_HOME", m_home + "/.local/share"}};
        const QString playlist = m_home + "/check.txt";
        QFile file(playlist);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Daily,#genre#\nNobody,http://127.0.0.1:9/none.ts\n");
        file.close();
        QCOMPARE(::chown(QFile::encodeName(playlist).constData(), m_uid, m_gid), 0);
        const Outcome import = runAsUser("kestrova-cli", {"import", playlist}, defaults);
        QVERIFY2(import.code == 0, qPrintable(import.text()));

        const Outcome check = runAsUser("kestrova-cli", command, defaults);
        QVERIFY2(check.code == 0, qPrintable(check.text()));
        QCOMPARE(ReadFile(m_home + "/.local/share/kestrova/online.m3u8", {}), QByteArray("#EXTM3U\r\n"));
        QCOMPARE(test::QueryRows(m_home + "/.local/share/kestrova/kestrova.MDB", "select fResult from RecData"),
                 QStringList{"NG"});
    }

    // "XLS导出" finds the spreadsheet plugin in the installed tree's private folder, and it loads.
    void spreadsheetPluginFound() {
        const QString path = CalcPluginPathFor(m_root + "/usr/bin");
        QCOMPARE(path, m_root + "/usr/lib/kestrova/" + kCalcPluginFileName);
        try {
            LoadCalcBridge(path, DefaultLibreOfficeOptions().programDir);
        } catch (const Error& e) {
            QFAIL(qPrintable(e.message()));
        }
    }

private:
    using Variables = QList<QPair<QString, QString>>;

    QString userStore() const { return m_home + "/data/kestrova/kestrova.MDB"; }

    // The user's home with its own XDG folders: data in data/, and a documents folder under another name than
    // the usual one, as user-dirs.dirs gives it in a non-English session.
    void makeUser() {
        const bool root = ::geteuid() == 0;
        if (root && !::getpwnam(kTestUser))
            Run("useradd", {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                            "/usr/sbin/nologin", kTestUser});
        const passwd* user = root ? ::getpwnam(kTestUser) : ::getpwuid(::geteuid());
        QVERIFY2(user, "no user to run the installed programs as");
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
        m_home = m_work.filePath("home");
        QVERIFY(QDir().mkpath(m_home + "/config") && QDir().mkpath(m_home + "/runtime"));
        QFile userDirs(m_home + "/config/user-dirs.dirs");
        QVERIFY(userDirs.open(QIODevice::WriteOnly));
        userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        userDirs.close();
        QFile::setPermissions(m_home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (root)
            QCOMPARE(Run("chown", {"-R", QStringLiteral("%1:%2").arg(m_uid).arg(m_gid), m_home}).code, 0);
    }

    // Starts an unpacked program as the test user with a clean environment of that user's own. setpriv ties the
    // program to runuser, runuser to the test.
    void startAsUser(QProcess& process, const QString& name, const QStringList& arguments,
                     const Variables& extra = {}) {
        QStringList command;
        if (::geteuid() == 0)
            command << "-u" << kTestUser << "--";
        command << "env"
                << "-i"
                << "PATH=/usr/bin:/bin"
                << "LANG=C.UTF-8"
                << "HOME=" + m_home << "XDG_DATA_HOME=" + m_home + "/data"
                << "XDG_CONFIG_HOME=" + m_home + "/config"
                << "XDG_RUNTIME_DIR=" + m_home + "/runtime";
        // A sanitizer build's programs keep the suite's sanitizer options.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                command << QString::fromLatin1(name) + "=" + qEnvironmentVariable(name);
        }
        for (const auto& [key, value] : extra)
            command << key + "=" + value;
        command << "setpriv"
                << "--pdeathsig"
                << "KILL"
                << "--" << m_root + "/usr/bin/" + name;
        command << arguments;
        TieToTest(process);
        const QString runner = ::geteuid() == 0 ? QStringLiteral("runuser") : command.takeFirst();
        process.start(runner, command);
    }

    Outcome runAsUser(const QString& name, const QStringList& arguments, const Variables& extra = {}) {
        QProcess process;
        startAsUser(process, name, arguments, extra);
        Outcome outcome;
        if (process.waitForStarted(10000) && process.waitForFinished(60000) &&
            process.exitStatus() == QProcess::NormalExit)
            outcome.code = process.exitCode();
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
    QString m_home;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
