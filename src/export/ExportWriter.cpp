#include "export/ExportWriter.h"

#include "common/ErrorBox.h"
#include "common/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

[[noreturn]] void RaiseFileError(int systemError) {
    throw Error(FileErrorMessage(systemError));
}

// Owns one open file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now and reports the failure; a descriptor is closed once whatever the outcome.
    void close() {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            RaiseFileError(errno);
    }

private:
    int m_fd;
};

// Removes the new file unless it was renamed over the target.
class PendingFile {
public:
    explicit PendingFile(QByteArray path) : m_path(std::move(path)) {}
    ~PendingFile() {
        if (!m_committed)
            ::unlink(m_path.constData());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    const QByteArray& path() const { return m_path; }
    void commit() { m_committed = true; }

private:
    QByteArray m_path;
    bool m_committed = false;
};

void WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            RaiseFileError(errno);
        }
        if (written == 0)
            throw Error(QStringLiteral("Disk full"));
        data += written;
        left -= written;
    }
}

bool IsSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

}  // namespace

ExportEncoding ExportEncodingFor(int itemIndex) {
    switch (itemIndex) {
    case 1:
        return ExportEncoding::Utf8;
    case 2:
        return ExportEncoding::Utf16Le;
    default:
        return ExportEncoding::Ansi;
    }
}

QByteArray EncodeExportText(const QString& text, ExportEncoding encoding) {
    switch (encoding) {
    case ExportEncoding::Utf8:
        return text.toUtf8();
    case ExportEncoding::Utf16Le: {
        QByteArray bytes(text.size() * 2, Qt::Uninitialized);
        qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
        return bytes;
    }
    case ExportEncoding::Ansi:
        break;
    }
    return EncodeGbk(text);
}

QString ExportFileText(const QStringList& lines) {
    qsizetype length = 0;
    for (const QString& line : lines)
        length += line.size() + 2;
    QString text;
    text.reserve(length);
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QString ExportTargetPath(const QString& programDirectory, const QString& caption) {
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    const auto invalid = [] { return Error(QStringLiteral("Invalid filename")); };
    if (caption.isEmpty() || IsSeparator(caption.front()) || driveLetter.match(caption).hasMatch())
        throw invalid();
    QString relative = caption;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString& component : relative.split(QLatin1Char('/'))) {
        if (component == QLatin1String(".."))
            throw invalid();
    }
    const QString root = QDir::cleanPath(programDirectory);
    const QString full = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // A caption that names the directory itself, or that cleaning took elsewhere, addresses no file inside it.
    if (!full.startsWith(root + QLatin1Char('/')) || full.size() <= root.size() + 1)
        throw invalid();
    return QDir::toNativeSeparators(full);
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

void ReplaceFileContents(const QString& path, const QByteArray& bytes) {
    static std::atomic<unsigned> serial{0};
    const QByteArray target = QFile::encodeName(path);

    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            RaiseFileError(EISDIR);
        // Renaming over the target would ignore its read-only mark, so honour it first. No write bit for anyone
        // is the read-only mark even for a user whom the permissions would not stop.
        if (::access(target.constData(), W_OK) != 0 || (existing.st_mode & 0222) == 0)
            RaiseFileError(EACCES);
    }

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray directory = slash >= 0 ? target.left(slash + 1) : QByteArray();
    const QByteArray name = target.mid(slash + 1);
    int fd = -1;
    QByteArray pendingPath;
    for (int attempt = 0; fd < 0; ++attempt) {
        pendingPath = directory + '.' + name + '.' + QByteArray::number(::getpid()) + '-' +
                      QByteArray::number(serial++) + ".part";
        fd = ::open(pendingPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            // A missing directory on the way is a path that cannot be found, as the target's own would be.
            RaiseFileError(errno == ENOENT ? ENOTDIR : errno);
    }
    FileDescriptor file(fd);
    PendingFile pending(pendingPath);
    if (exists) {
        // Best effort: the new content is what matters; a file system without permission bits refuses this.
        (void)::fchmod(file.get(), existing.st_mode & 07777);
    }
    WriteAll(file.get(), bytes);
    file.close();
    if (::rename(pending.path().constData(), target.constData()) != 0)
        RaiseFileError(errno);
    pending.commit();
}

QString WriteExportFiles(const QString& programDirectory, const std::vector<ExportFile>& files,
                         ExportEncoding encoding) {
    QString last;
    for (const ExportFile& file : files) {
        const QString path = ExportTargetPath(programDirectory, file.caption);
        QByteArray bytes;
        try {
            bytes = EncodeExportText(file.text, encoding);
        } catch (const Error& e) {
            throw Error(file.caption + QStringLiteral(": ") + e.message());  // which page holds the character
        }
        // A directory that cannot be made shows up when the file is created in it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ReplaceFileContents(path, bytes);
        last = path;
    }
    return last;
}

}  // namespace kestrova
