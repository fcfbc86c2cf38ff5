/*
 * Shows a saved file or its folder by an asynchronous D-Bus call to the desktop's file manager;
 * both a missing session bus and an error reply end in OpenFolder.
 */
#include "export/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace kestrova {

namespace {

void OpenFolder(const QString& folder) {
    QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

}  // namespace

void ShowInFileManager(const QString& file, const QString& folder) {
    // Worked out first because both fallbacks need it: for "/a/b/c.txt" it is "/a/b", which can
    // lie below `folder`.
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
    // The reply arrives after this function has returned, so the application owns the watcher
    // until it deletes itself, and the handler holds its own copy of the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [shownFolder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             OpenFolder(shownFolder);
                         finished->deleteLater();
                     });
}

}  // namespace kestrova
