#include "common/OutputFile.h"

#include "common/OpenStores.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrova {

namespace {

// The system resolves at most this many links in one path (MAXSYMLINKS in Linux).
constexpr int kMaxLinkHops = 40;
// Hidden new files: ".kst" + the process id + "-" + a serial, in base 36.
constexpr char kPendingPrefix[] = ".kst";

[[noreturn]] void RaiseSystem(int systemError) {
    throw FileError(FileErrorMessage(systemError), systemError);
}

[[noreturn]] void Refuse(FileRefusal reason, const QString& file) {
    throw FileError(reason, file);
}

QByteArray Encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString Decoded(const QByteArray& path) {
    return QFile::decodeName(path);
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray NameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// `path` as the file calls take it, relative ones against the working folder. Every call reads a C string: the
// name must be the whole text, not what comes before a NUL.
QByteArray AbsoluteName(const QString& path) {
    const QByteArray given = Encoded(path);
    if (given.isEmpty() || given.contains('\0'))
        throw FileError(QStringLiteral("Invalid filename"), ENOENT);
    return given.startsWith('/') ? given : Encoded(QDir::currentPath()) + '/' + given;
}

// The path with the links of its last component followed; the folders before it are left to realpath.
QByteArray FollowLinks(QByteArray path) {
    for (int hop = 0;; ++hop) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        if (hop == kMaxLinkHops)
            RaiseSystem(ELOOP);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            RaiseSystem(errno);
        target.truncate(length);
        path = target.startsWith('/') ? target : FolderOf(path) + '/' + target;
    }
}

// SQLite's own files start with one of these: a database, a write-ahead log (two byte orders), a rollback
// journal.
bool HoldsSqliteData(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[16] = {};
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got == 16 && std::memcmp(head, "SQLite format 3\0", 16) == 0)
        return true;
    static const unsigned char wal1[] = {0x37, 0x7f, 0x06, 0x82};
    static const unsigned char wal2[] = {0x37, 0x7f, 0x06, 0x83};
    static const unsigned char journal[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    return (got >= 4 && (std::memcmp(head, wal1, 4) == 0 || std::memcmp(head, wal2, 4) == 0)) ||
           (got >= 8 && std::memcmp(head, journal, 8) == 0);
}

bool IsStoreFile(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return OpenStoreFiles::holds(info.st_dev, info.st_ino) || HoldsSqliteData(path);
}

// Whether `folder`/`name` is a store or a companion of one, the file there or not.
bool NamesStore(const QByteArray& folder, const QByteArray& name) {
    const QByteArray path = folder + '/' + name;
    if (IsStoreFile(path))
        return true;
    struct stat folderInfo {};
    if (::stat(folder.constData(), &folderInfo) == 0 &&
        OpenStoreFiles::names(folderInfo.st_dev, folderInfo.st_ino, Decoded(name)))
        return true;
    for (const char* suffix : kStoreCompanionSuffixes) {
        if (name.endsWith(suffix) && name.size() > qsizetype(std::strlen(suffix)) &&
            IsStoreFile(folder + '/' + name.chopped(qsizetype(std::strlen(suffix)))))
            return true;
    }
    return false;
}

// The nearest folder at or above `folder` that exists; empty when none (a file stands in the way).
QByteArray NearestExistingFolder(QByteArray folder) {
    for (;;) {
        struct stat info {};
        if (::stat(folder.constData(), &info) == 0)
            return S_ISDIR(info.st_mode) ? folder : QByteArray();
        if (errno != ENOENT || folder == "/" || folder == ".")
            return QByteArray();
        folder = FolderOf(folder);
    }
}

bool Writable(const QByteArray& path) {
    return ::access(path.constData(), W_OK) == 0;
}

}  // namespace

namespace {

// What the door says of each refusal after the file's name: in English (kestrova-cli, the core's errors) and in
// the desktop's Chinese.
struct RefusalWords {
    FileRefusal reason;
    const char* english;
    const char* desktop;
};
constexpr RefusalWords kRefusalWords[] = {
    {FileRefusal::Folder, " is a folder", " 是文件夹，不是文件"},
    {FileRefusal::NotAFolder, " is not a folder", " 不是文件夹"},
    {FileRefusal::NoSuchFolder, ": no such folder", "：文件夹不存在"},
    {FileRefusal::Socket, " is a socket", " 是套接字，不能写入"},
    {FileRefusal::BlockDevice, " is a block device", " 是块设备，不能写入"},
    {FileRefusal::Store, " is a store", " 是数据库文件，不能写入"},
    {FileRefusal::Changed, " changed while it was written", " 在写入时被其他程序改动，没有保存"},
};

const RefusalWords* WordsFor(FileRefusal reason) {
    for (const RefusalWords& words : kRefusalWords) {
        if (words.reason == reason)
            return &words;
    }
    return nullptr;
}

}  // namespace

QString FileRefusalMessage(FileRefusal reason, const QString& file) {
    const RefusalWords* words = WordsFor(reason);
    return words ? file + QLatin1String(words->english) : file;
}

QString DesktopFileRefusalMessage(FileRefusal reason, const QString& file) {
    const RefusalWords* words = WordsFor(reason);
    return words ? file + QString::fromUtf8(words->desktop) : file;
}

QString FileErrorMessage(int systemError) {
    switch (systemError) {
    case ENOENT:
        return QStringLiteral("File not found");
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return QStringLiteral("Invalid filename");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return QStringLiteral("File access denied");
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("Disk full");
    default:
        return QStringLiteral("I/O error %1").arg(systemError);
    }
}

OutputTarget CheckOutput(const QString& path, const OutputRules& rules) {
    OutputTarget target;
    target.named = path;
    target.rules = rules;
    if (rules.standardOutput && path == QLatin1String("-")) {
        target.kind = OutputTarget::Kind::StandardOutput;
        return target;
    }
    const QByteArray given = AbsoluteName(path);
    const QByteArray followed = FollowLinks(given);
    const QByteArray name = NameOf(followed);
    const QByteArray folder = FolderOf(followed);
    if (name.isEmpty() || name == "." || name == "..")
        Refuse(FileRefusal::Folder, path);
    if (name.size() > NAME_MAX)
        RaiseSystem(ENAMETOOLONG);

    char real[PATH_MAX];
    if (::realpath(folder.constData(), real) == nullptr) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            RaiseSystem(error);
        const QByteArray existing = NearestExistingFolder(folder);
        if (existing.isEmpty()) {
            // A file stands where a folder should be.
            QByteArray blocking = folder;
            for (struct stat info{}; ::stat(blocking.constData(), &info) != 0 && blocking != "/";)
                blocking = FolderOf(blocking);
            Refuse(FileRefusal::NotAFolder, Decoded(blocking));
        }
        if (!rules.makeFolders)
            Refuse(FileRefusal::NoSuchFolder, Decoded(folder));
        if (::access(existing.constData(), W_OK | X_OK) != 0)
            RaiseSystem(errno);
        target.kind = OutputTarget::Kind::File;
        target.resolved = Decoded(folder + '/' + name);
        return target;
    }
    const QByteArray realFolder(real);
    const QByteArray resolved = (realFolder == "/" ? QByteArray() : realFolder) + '/' + name;
    target.resolved = Decoded(resolved);
    if (resolved.size() >= PATH_MAX)
        RaiseSystem(ENAMETOOLONG);

    struct stat info {};
    const bool exists = ::stat(resolved.constData(), &info) == 0;
    if (!exists && errno != ENOENT)
        RaiseSystem(errno);
    if (exists) {
        if (S_ISDIR(info.st_mode))
            Refuse(FileRefusal::Folder, path);
        if (S_ISSOCK(info.st_mode))
            Refuse(FileRefusal::Socket, path);
        if (S_ISBLK(info.st_mode))
            Refuse(FileRefusal::BlockDevice, path);
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            if (!Writable(resolved))
                RaiseSystem(errno);
            target.kind = OutputTarget::Kind::Stream;
            return target;
        }
    }
    if (NamesStore(realFolder, name))
        Refuse(FileRefusal::Store, path);
    target.kind = OutputTarget::Kind::File;
    if (exists) {
        // Renaming over the target would ignore its read-only mark, so honour it first. No write bit for anyone
        // is the read-only mark even for a user whom the permissions would not stop.
        if (!Writable(resolved) || (info.st_mode & 0222) == 0)
            RaiseSystem(EACCES);
    } else if (::access(realFolder.constData(), W_OK | X_OK) != 0) {
        RaiseSystem(errno);
    }
    return target;
}

QString CheckOutputFolder(const QString& folder, const OutputRules& rules) {
    const QByteArray given = AbsoluteName(folder);
    char real[PATH_MAX];
    if (::realpath(given.constData(), real) != nullptr) {
        struct stat info {};
        if (::stat(real, &info) != 0)
            RaiseSystem(errno);
        if (!S_ISDIR(info.st_mode))
            Refuse(FileRefusal::NotAFolder, folder);
        // Whether a file may be written in it is each file's question (an existing one may be rewritten in place).
        if (::access(real, X_OK) != 0)
            RaiseSystem(errno);
        return Decoded(QByteArray(real));
    }
    if (errno != ENOENT)
        RaiseSystem(errno);
    const QByteArray existing = NearestExistingFolder(FolderOf(given));
    if (existing.isEmpty())
        Refuse(FileRefusal::NotAFolder, folder);
    if (!rules.makeFolders)
        Refuse(FileRefusal::NoSuchFolder, folder);
    if (::access(existing.constData(), W_OK | X_OK) != 0)
        RaiseSystem(errno);
    return Decoded(given);
}

namespace {

// Makes the folder and its missing parents; 0, or the system's error number of the first that could not be made.
int MakeFolders(const QByteArray& folder) {
    struct stat info {};
    if (::stat(folder.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    const QByteArray parent = FolderOf(folder);
    if (parent != folder) {
        if (const int error = MakeFolders(parent))
            return error;
    }
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

void WriteAll(int fd, const char* data, qsizetype left) {
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            RaiseSystem(errno);
        }
        if (written == 0)
            RaiseSystem(ENOSPC);
        data += written;
        left -= written;
    }
}

// Closes `fd` and reports the failure; the descriptor is closed once whatever the outcome.
void CloseChecked(int fd) {
    if (::close(fd) != 0 && errno != EINTR)
        RaiseSystem(errno);
}

// A lock on the whole file through its open file description: a hidden new file is in use while it is held.
bool LockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Removes the hidden new files in `folder` that no process is writing (their writer was killed). Once per folder
// and process where the folder's birth time tells it from a later folder of the same inode (what a killed writer
// left is there before this process writes); else at every write.
void RemoveLeftovers(const QByteArray& folder) {
    static std::mutex mutex;
    static std::set<std::tuple<dev_t, ino_t, qint64, qint64>> swept;
    struct statx folderInfo {};
    if (::statx(AT_FDCWD, folder.constData(), 0, STATX_INO | STATX_BTIME, &folderInfo) != 0)
        return;
    if (folderInfo.stx_mask & STATX_BTIME) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!swept
                 .insert({makedev(folderInfo.stx_dev_major, folderInfo.stx_dev_minor), ino_t(folderInfo.stx_ino),
                          qint64(folderInfo.stx_btime.tv_sec), qint64(folderInfo.stx_btime.tv_nsec)})
                 .second)
            return;
    }
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kPendingPrefix, sizeof kPendingPrefix - 1) != 0)
            continue;
        const QByteArray path = folder + '/' + entry->d_name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && LockWhole(fd, F_RDLCK) &&
            ::lstat(path.constData(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlink(path.constData());
        ::close(fd);
    }
    ::closedir(dir);
}

// The stop signals stay pending while a hidden new file has a name, so that a stop does not leave it behind.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t m_before;
};

QByteArray NewHiddenName(const QByteArray& folder) {
    static std::atomic<unsigned> serial{0};
    return folder + '/' + kPendingPrefix + QByteArray::number(qlonglong(::getpid()), 36) + '-' +
           QByteArray::number(serial++, 36);
}

}  // namespace

// The new file of a replacement: unnamed (O_TMPFILE) where the file system allows, so that nothing of it is left
// when the process dies; else a hidden name in the target's folder, locked while written. Or, where the folder
// takes no new file and the target may be written, the bytes kept to rewrite the target in place.
struct OutputStream::Pending {
    int fd = -1;
    QByteArray hiddenName;  // empty while unnamed
    bool inPlace = false;
    QByteArray bytes;  // in place: what is written at commit
    bool done = false;

    ~Pending() { discard(); }

    void discard() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (!hiddenName.isEmpty()) {
            ::unlink(hiddenName.constData());
            hiddenName.clear();
        }
    }

    void open(const OutputTarget& target) {
        const QByteArray resolved = Encoded(target.resolved);
        const QByteArray folder = FolderOf(resolved);
        if (target.rules.makeFolders) {
            if (const int error = MakeFolders(folder))
                RaiseSystem(error);
        }
        RemoveLeftovers(folder);
        fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
            return;
        int error = errno;
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT) {
            // A named file that a killed process leaves is removed by the next write into the folder.
            for (int attempt = 0; attempt < 100; ++attempt) {
                const QByteArray name = NewHiddenName(folder);
                fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd >= 0) {
                    hiddenName = name;
                    LockWhole(fd, F_WRLCK);
                    return;
                }
                error = errno;
                if (error != EEXIST)
                    break;
            }
        }
        struct stat info {};
        if ((error == EACCES || error == EPERM || error == EROFS) && ::stat(resolved.constData(), &info) == 0 &&
            Writable(resolved)) {
            inPlace = true;
            return;
        }
        RaiseSystem(error);
    }

    void write(const QByteArray& more) {
        if (inPlace)
            bytes += more;
        else
            WriteAll(fd, more.constData(), more.size());
    }

    void commit(const OutputTarget& target) {
        const QByteArray resolved = Encoded(target.resolved);
        if (inPlace) {
            const int out = ::open(resolved.constData(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
            if (out < 0)
                RaiseSystem(errno);
            try {
                WriteAll(out, bytes.constData(), bytes.size());
            } catch (...) {
                ::close(out);
                throw;
            }
            CloseChecked(out);
            return;
        }
        struct stat existing {};
        if (::stat(resolved.constData(), &existing) == 0) {
            // Best effort: the new content is what matters; a file system without permission bits refuses this.
            (void)::fchmod(fd, existing.st_mode & 07777);
        }
        const StopSignalsHeld held;
        if (hiddenName.isEmpty()) {
            LockWhole(fd, F_WRLCK);
            const QByteArray name = NewHiddenName(FolderOf(resolved));
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
                RaiseSystem(errno);
            hiddenName = name;
        }
        const int written = fd;
        fd = -1;
        CloseChecked(written);
        if (::rename(hiddenName.constData(), resolved.constData()) != 0)
            RaiseSystem(errno);
        hiddenName.clear();
    }
};

OutputStream::OutputStream(const OutputTarget& target) : m_target(CheckOutput(target.named, target.rules)) {
    switch (m_target.kind) {
    case OutputTarget::Kind::StandardOutput:
        return;
    case OutputTarget::Kind::Stream: {
        auto pending = std::make_unique<Pending>();
        pending->fd = ::open(Encoded(m_target.resolved).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (pending->fd < 0)
            RaiseSystem(errno);
        m_pending = pending.release();
        return;
    }
    case OutputTarget::Kind::File: {
        auto pending = std::make_unique<Pending>();
        pending->open(m_target);
        m_pending = pending.release();
        return;
    }
    }
}

OutputStream::~OutputStream() {
    delete m_pending;
}

void OutputStream::write(const QByteArray& bytes) {
    if (m_target.kind == OutputTarget::Kind::StandardOutput) {
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
            std::fflush(stdout) != 0)
            throw FileError(QStringLiteral("standard output: cannot be written"), errno);
        return;
    }
    if (m_pending == nullptr || m_pending->done)
        throw FileError(QStringLiteral("%1: written already").arg(m_target.named), 0);
    m_pending->write(bytes);
}

void OutputStream::commit() {
    if (m_target.kind == OutputTarget::Kind::StandardOutput)
        return;
    if (m_pending == nullptr || m_pending->done)
        throw FileError(QStringLiteral("%1: written already").arg(m_target.named), 0);
    if (m_target.kind == OutputTarget::Kind::Stream) {
        const int fd = m_pending->fd;
        m_pending->fd = -1;
        m_pending->done = true;
        CloseChecked(fd);
        return;
    }
    // What the name means may have changed while the file was written (a store opened or linked there since). The
    // folders are compared as they resolve now: one made for the file resolves through links only from now on.
    const OutputTarget now = CheckOutput(m_target.named, m_target.rules);
    const auto canonical = [](const QString& path) {
        return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() + QLatin1Char('/') +
               QFileInfo(path).fileName();
    };
    if (now.kind != m_target.kind || canonical(now.resolved) != canonical(m_target.resolved))
        throw FileError(FileRefusal::Changed, m_target.named);
    m_pending->commit(m_target);
    m_pending->done = true;
}

void WriteOutput(const OutputTarget& target, const QByteArray& bytes) {
    OutputStream stream(target);
    stream.write(bytes);
    stream.commit();
}

}  // namespace kestrova
