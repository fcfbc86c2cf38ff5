// The desktop program under a real X server, where what matters lives between windows and processes: the
// pointer coming back from another window, the grid painting beside the export window, the viewer's sound
// output, and the processes left when the real executable has ended. The test starts an Xvfb of its own and runs
// itself again as a second process on it with Qt's xcb platform (Xvfb runs no window manager). That process
// never starts a session bus itself.
#include "LoopbackServer.h"
#include "TestStream.h"
#include "app/DbGrid.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/StatusPanels.h"
#include "app/TfExTrans.h"
#include "app/TfPlayer.h"
#include "app/Tfmain.h"
#include "check/MpvEngine.h"
#include "support/OwnXServer.h"
#include "support/TempStore.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace kestrova;

namespace {

constexpr char kChildMarker[] = "KESTROVA_DESKTOPX11_DONE";

using test::GrabScreen;
using test::SendWmDelete;

// The top-level window of another program whose name starts with `name` and that is larger than Qt's hidden
// helper windows (xwininfo, from x11-utils); 0 when there is none yet.
xcb_window_t ProgramWindow(const QString& name) {
    QProcess info;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    info.setProcessEnvironment(environment);
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    if (!info.waitForFinished(30000))
        return 0;
    // "     0x400007 "Kestrova1.0.1": ("kestrova" "kestrova")  736x556+0+0  +0+0"
    static const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"([^\"]*)\".*\\s(\\d+)x(\\d+)\\+"));
    for (const QString& entry : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(entry);
        if (match.hasMatch() && match.captured(2).startsWith(name) && match.captured(3).toInt() > 100)
            return xcb_window_t(match.captured(1).toUInt(nullptr, 16));
    }
    return 0;
}

// D-Bus's session bus processes (dbus-launch, dbus-daemon) whose environment holds `entry` ("NAME=value"): those
// started for a program they took the environment of.
QList<qint64> SessionBusProcessesWith(const QString& entry) {
    QList<qint64> found;
    const QByteArray wanted = entry.toLocal8Bit();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if (name != "dbus-launch" && name != "dbus-daemon")
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted))
            found << pid;
    }
    return found;
}

// Collects what this process writes to its standard error while it lives (the media libraries write there
// directly).
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_file = m_dir.filePath(QStringLiteral("stderr"));
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and answers what was written.
    QString text() {
        restore();
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryDir m_dir;
    QString m_file;
    int m_saved = -1;
};

QRect GlobalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

}  // namespace

class TestDesktopX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Prompts::setScripted(true);
    }

    // Started outside a desktop session (an X display, no session bus), the program starts no bus for itself, so
    // none is left running when it has ended.
    void programLeavesNoSessionBusBehind() {
        QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/bin/dbus-launch")),
                 "dbus-launch (dbus-x11) is needed: with it D-Bus starts a bus for a program that asks for one");
        test::TempStore temp;
        const QString exe = temp.exePath();
        QVERIFY(QFile::copy(QStringLiteral(KESTROVA_EXE_PATH), exe));
        QVERIFY(QDir(temp.dir()).mkpath(QStringLiteral("home")) && QDir(temp.dir()).mkpath(QStringLiteral("run")));
        QFile::setPermissions(temp.dir() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QString::fromLatin1(kChildMarker));
        // A home of its own: what the program starts carries it in its environment.
        const QString home = temp.dir() + QStringLiteral("/home");
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp.dir() + QStringLiteral("/run"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        const auto cleanUp = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(10000);
            for (const qint64 pid : SessionBusProcessesWith(QStringLiteral("HOME=") + home))
                ::kill(pid_t(pid), SIGKILL);
        });
        program.start(exe, {});
        QVERIFY2(program.waitForStarted(60000), qPrintable(program.errorString()));
        xcb_window_t window = 0;
        // A first start under the sanitizers on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT((window = ProgramWindow(QStringLiteral("Kestrova"))) != 0, 240000);
        QVERIFY(SendWmDelete(window));
        QVERIFY(program.waitForFinished(120000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QStringList left;
        for (const qint64 pid : SessionBusProcessesWith(QStringLiteral("HOME=") + home)) {
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            left << (command.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(command.readAll().replace('\0', ' '))
                                                       : QString::number(pid));
        }
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QStringLiteral("; "))));
    }

    // The pointer goes to another window and comes back onto a button: panel 0 shows the button's hint, and the
    // row position stays in panel 1, whole and in sight.
    void hintsLeaveTheRowPosition() {
        test::TempStore temp;
        { Tfmain first(temp.exePath()); }
        for (int i = 1; i <= 3; ++i)
            test::ExecuteOn(temp.storePath(),
                            QStringLiteral("insert into RecData (fChannel, fUrl) values ('C', 'http://h/%1')").arg(i));
        Tfmain window(temp.exePath());
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget other;
        other.setGeometry(window.frameGeometry().right() + 40, 0, 300, 300);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        StatusPanels* status = window.statusPanels();
        auto* button = window.findChild<QPushButton*>("btnExport");
        for (int round = 0; round < 2; ++round) {
            QCursor::setPos(other.mapToGlobal(other.rect().center()));
            QTRY_COMPARE(status->panelText(0), QString());
            QCursor::setPos(button->mapToGlobal(button->rect().center()));
            QTRY_COMPARE(status->panelText(0), HintRouter::OwnHint(button));
            QCOMPARE(status->panelText(1), QStringLiteral("1/3"));
            auto* panel1 = status->findChild<QLabel*>("panel1");
            QVERIFY(panel1->isVisible() && panel1->width() >= panel1->sizeHint().width());
            QVERIFY(status->findChild<QLabel*>("panel0")->geometry().right() < panel1->x());
        }
    }

    // While the export window is open beside it, the main window's grid paints its cells as before.
    void gridPaintsWhileTheExportWindowIsOpen() {
        test::TempStore temp;
        { Tfmain first(temp.exePath()); }
        test::ExecuteOn(temp.storePath(),
                        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 40) "
                        "insert into RecData (fGroup, fChannel, fUrl, fResult, fSpeed) "
                        "select 'G' || (i % 3), 'C' || i, 'http://h/' || i, 'OK', i * 10 from n");
        Tfmain window(temp.exePath());
        TfExTrans exportWindow(window.connection(), &window);
        window.setSubWindows(nullptr, &exportWindow);
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* grid = window.findChild<DbGrid*>("dbgrd1");
        const QRect cells = GlobalRect(grid->viewport());
        QImage before;
        QTRY_VERIFY(!(before = GrabScreen(cells)).isNull() && before.pixel(cells.width() / 2, 5) != before.pixel(0, 0));

        bool compared = false;
        QTimer::singleShot(0, &exportWindow, [&] {
            const auto close = qScopeGuard([&] { exportWindow.close(); });
            QVERIFY(QTest::qWaitForWindowExposed(&exportWindow));
            exportWindow.move(window.frameGeometry().right() + 20, 0);
            QTRY_COMPARE(exportWindow.pos().x(), window.frameGeometry().right() + 20);
            // The preview has been built (the view copied): the grid paints on after that too.
            QTRY_VERIFY(exportWindow.findChild<QWidget*>("ExportPage"));
            grid->viewport()->update();
            QTRY_COMPARE(GrabScreen(cells), before);
            compared = true;
        });
        window.btnExportClick();
        QVERIFY(compared);
    }

    // A viewer opened where no sound device is there plays without sound, and the media libraries' complaints
    // about the missing device stay out of stderr.
    void viewerWritesNoSoundDeviceComplaints() {
        QTemporaryDir media;
        test::LoopbackServer server;
        const test::LoopbackServer::Route stream = test::TestStreamRoute(media.path());
        QVERIFY(!stream.body.isEmpty());
        server.addRoute("/a.ts", stream);
        test::TempStore temp;
        { Tfmain first(temp.exePath()); }
        test::ExecuteOn(temp.storePath(),
                        "insert into RecData (fChannel, fUrl) values ('C', '" + server.url("/a.ts") + "')");
        Tfmain window(temp.exePath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        StderrCapture captured;
        window.dbgrd1DblClick();
        QPointer<TfPlayer> viewer;
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChildren<TfPlayer*>().isEmpty(), 60000);
        viewer = window.findChildren<TfPlayer*>().first();
        QTRY_VERIFY_WITH_TIMEOUT(!viewer || viewer->windowTitle().startsWith(QStringLiteral("播放中")), 60000);
        QVERIFY(viewer);
        viewer->close();
        QTRY_VERIFY(viewer.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(EnginesShuttingDown(), 0, 60000);
        const QString written = captured.text();
        // ALSA's lines start "ALSA lib", PipeWire's name their part ("[W][…] pw.conf | …").
        QVERIFY2(!written.contains(QStringLiteral("ALSA lib")) && !written.contains(QStringLiteral("] pw.")),
                 qPrintable(written.left(2000)));
    }
};

int main(int argc, char** argv) {
    // The test process itself asks for no bus: D-Bus could start one for it on the display.
    QProcessEnvironment noBus;
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return test::RunOnOwnXServer<TestDesktopX11>(
        argc, argv, kChildMarker, [] { TuneHeapForEngines(); }, noBus);
}

#include "tst_desktopx11.moc"
