#include "store/StoreFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QUrl>

#include <sys/stat.h>

namespace kestrova {

namespace {

const char* const kCompanions[] = {"", "-wal", "-shm", "-journal"};

struct OpenStores {
    QMutex mutex;
    QStringList paths;  // absolute, one entry per open connection
};

OpenStores& Stores() {
    static OpenStores stores;
    return stores;
}

// The absolute path with its folder resolved through links, so two spellings of one file compare equal. The
// file itself need not exist (a -wal that is not there yet).
QString Resolved(const QString& path) {
    const QFileInfo info(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

bool SameFile(const QString& a, const QString& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString LocalPath(const QString& pathOrUrl) {
    const QString text = pathOrUrl.trimmed();
    if (!text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) && text.contains(QLatin1String("://")))
        return QString();  // not a local file
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        if (url.isLocalFile())
            return url.toLocalFile();
        // "file:relative/path" and other forms QUrl does not take as local: what follows the scheme.
        return QUrl::fromPercentEncoding(text.mid(5).toUtf8());
    }
    return text;
}

}  // namespace

void AddOpenStoreFile(const QString& storePath) {
    OpenStores& stores = Stores();
    const QMutexLocker lock(&stores.mutex);
    stores.paths.append(Resolved(storePath));
}

void RemoveOpenStoreFile(const QString& storePath) {
    OpenStores& stores = Stores();
    const QMutexLocker lock(&stores.mutex);
    stores.paths.removeOne(Resolved(storePath));
}

bool IsOpenStoreFile(const QString& pathOrUrl) {
    const QString local = LocalPath(pathOrUrl);
    if (local.isEmpty())
        return false;
    const QString candidate = Resolved(local);
    OpenStores& stores = Stores();
    const QMutexLocker lock(&stores.mutex);
    for (const QString& store : std::as_const(stores.paths)) {
        for (const char* companion : kCompanions) {
            const QString file = store + QLatin1String(companion);
            if (candidate == file || SameFile(candidate, file))
                return true;
        }
    }
    return false;
}

}  // namespace kestrova
