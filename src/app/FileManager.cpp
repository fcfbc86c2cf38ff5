/*
 * Shows a file or folder through the session bus, with xdg-open as the fallback.
 * ShowInFileManager() falls back at once when the bus is not connected, or later, from the reply's
 * watcher, when the call fails. LeaveSessionBusUnstarted() may put an unusable bus address into
 * this process's environment; the flag it then sets makes OpenFolder() remove that address for the
 * child.
 */
#include "app/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

namespace kestrova {

namespace {

// An address no bus has: connecting fails at once, and nothing is started.
constexpr char kNoSessionBus[] = "disabled:";
// True only when the address in the environment is our own placeholder, so an inherited address is
// never removed.
bool g_sessionBusLeftUnstarted = false;

void OpenFolder(const QString& folder) {
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({folder});
    if (g_sessionBusLeftUnstarted) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        opener.setProcessEnvironment(environment);
    }
    // Detached, the child does not depend on this local QProcess, which ends with the function.
    opener.startDetached();
}

}  // namespace

void LeaveSessionBusUnstarted() {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // The user's bus of a systemd session, which D-Bus finds there without starting anything.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only a socket counts as a bus; another kind of file at that path does not.
    struct stat bus {};
    if (!runtime.isEmpty() && ::stat(QFile::encodeName(runtime + QStringLiteral("/bus")).constData(), &bus) == 0 &&
        S_ISSOCK(bus.st_mode))
        return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
    g_sessionBusLeftUnstarted = true;
}

void ShowInFileManager(const QString& file, const QString& folder) {
    const QString shownFolder = file.isEmpty() ? folder : QFileInfo(file).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        OpenFolder(shownFolder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        file.isEmpty() ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.isEmpty() ? folder : file).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    // The folder is captured by value, since the answer arrives after this function has returned.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [shownFolder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             OpenFolder(shownFolder);
                         finished->deleteLater();
                     });
}

}  // namespace kestrova
