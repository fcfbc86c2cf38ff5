/*
 * Keeps a process-wide table of the store files this program has open. Files are known by device
 * and inode, so a link or another spelling of a path still leads to the same entry. add() gives a
 * number that release() takes back; holds() asks by file identity and names() by folder and file
 * name, both covering the companion files as well. One mutex guards the table.
 */
#include "common/OpenStores.h"

#include "common/Error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace kestrova {

namespace {

struct OpenStore {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    QString folder;  // absolute, links resolved
    QString name;
};

std::mutex g_mutex;
std::map<int, OpenStore> g_stores;
int g_lastRegistration = 0;

bool SameFile(const struct stat& info, dev_t device, ino_t inode) {
    return info.st_dev == device && info.st_ino == inode;
}

}  // namespace

// The file must already exist, since canonicalFilePath() is empty otherwise and this throws.
int OpenStoreFiles::add(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    struct stat file {};
    struct stat folder {};
    if (resolved.isEmpty() || ::stat(QFile::encodeName(resolved).constData(), &file) != 0)
        throw Error(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const QString folderPath = QFileInfo(resolved).absolutePath();
    if (::stat(QFile::encodeName(folderPath).constData(), &folder) != 0)
        throw Error(QStringLiteral("%1: %2").arg(folderPath, QString::fromLocal8Bit(std::strerror(errno))));
    // The search and the insert share one lock, so two threads cannot both register the same file.
    // The stat calls above stay outside it.
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [registration, store] : g_stores) {
        if (SameFile(file, store.device, store.inode))
            throw Error(QStringLiteral("%1 is already open in this program").arg(path));
    }
    // Numbers count up from 1 and release() does not turn them back, so releasing an old number
    // again cannot drop a newer store.
    g_stores[++g_lastRegistration] =
        OpenStore{file.st_dev, file.st_ino, folder.st_dev, folder.st_ino, folderPath, QFileInfo(resolved).fileName()};
    return g_lastRegistration;
}

void OpenStoreFiles::release(int registration) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_stores.erase(registration);
}

bool OpenStoreFiles::holds(dev_t device, ino_t inode) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [registration, store] : g_stores) {
        if (store.device == device && store.inode == inode)
            return true;
        // Companions are looked up on each call because they can come and go while the store is
        // open; one that is absent is passed over.
        for (const char* suffix : kStoreCompanionSuffixes) {
            struct stat companion {};
            const QByteArray name =
                QFile::encodeName(store.folder + QLatin1Char('/') + store.name + QLatin1String(suffix));
            if (::stat(name.constData(), &companion) == 0 && SameFile(companion, device, inode))
                return true;
        }
    }
    return false;
}

// Compares names without touching the files, so it also matches a companion that does not exist
// yet.
bool OpenStoreFiles::names(dev_t folderDevice, ino_t folderInode, const QString& name) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [registration, store] : g_stores) {
        if (store.folderDevice != folderDevice || store.folderInode != folderInode)
            continue;
        if (name == store.name)
            return true;
        for (const char* suffix : kStoreCompanionSuffixes) {
            if (name == store.name + QLatin1String(suffix))
                return true;
        }
    }
    return false;
}

}  // namespace kestrova
