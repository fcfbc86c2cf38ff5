/*
 * Drives helper programs against a store file and blocks until they answer, so a test needs no
 * event loop. The shell object keeps one sqlite3 process alive: statements go in through its
 * standard input, and output gathers in a buffer that is cut at a marker. The one-off query and
 * the lock probe each start a process and read its output. The read-only guard changes permissions
 * on construction and sets them again on destruction.
 */
#include "support/StoreProcesses.h"

#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

namespace kestrova::test {

namespace {
constexpr int kWaitMs = 30000;
}

SqliteShell::SqliteShell(const QString& storePath) {
    m_process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), storePath});
    if (!m_process.waitForStarted(kWaitMs))
        qFatal("cannot start the sqlite3 shell: %s", qPrintable(m_process.errorString()));
}

SqliteShell::~SqliteShell() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(kWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

void SqliteShell::send(const QString& sql) {
    m_process.write(sql.toUtf8() + "\n");
    // QProcess only buffers a write; this wait pushes the text into the pipe when no event loop is
    // running.
    m_process.waitForBytesWritten(kWaitMs);
}

// A select of a numbered marker follows the SQL, and whatever precedes the marker is the result,
// including output of earlier send() calls. With "5\n--mark 1--\n" the first call returns "5"; the
// newline left over is trimmed by the next. The SQL must end with a semicolon, or the marker's
// select joins its last statement. On a time-out or an ended shell the result is a null string.
QString SqliteShell::run(const QString& sql) {
    const QByteArray mark = "--mark " + QByteArray::number(++m_marks) + "--";
    send(sql + QStringLiteral("\nselect '") + QString::fromLatin1(mark) + QStringLiteral("';"));
    QElapsedTimer waited;
    waited.start();
    while (!m_out.contains(mark)) {
        if (waited.elapsed() > kWaitMs || m_process.state() == QProcess::NotRunning) {
            qWarning("sqlite3 shell: no answer to %s; stderr: %s", qPrintable(sql), qPrintable(errors()));
            return QString();
        }
        m_process.waitForReadyRead(100);
        m_out += m_process.readAllStandardOutput();
    }
    const qsizetype at = m_out.indexOf(mark);
    const QString output = QString::fromUtf8(m_out.left(at)).trimmed();
    m_out.remove(0, at + mark.size());
    return output;
}

QString SqliteShell::errors() {
    return QString::fromUtf8(m_process.readAllStandardError());
}

QString ShellQuery(const QString& storePath, const QString& sql) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), storePath, sql});
    if (!shell.waitForFinished(kWaitMs))
        qWarning("sqlite3 shell did not finish: %s", qPrintable(sql));
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

StoreLocks StoreLockHolders(const QString& storePath) {
    QProcess probe;
    probe.start(QStringLiteral(KESTROVA_STORE_LOCKS), {storePath});
    probe.waitForFinished(kWaitMs);
    const QString output = QString::fromLatin1(probe.readAllStandardOutput());
    static const QRegularExpression pattern(QStringLiteral(R"(db=(-?\d+) shm=(-?\d+))"));
    const QRegularExpressionMatch match = pattern.match(output);
    // Without a match both fields stay -1, which keeps a failed probe apart from 0, no holder.
    StoreLocks locks;
    if (match.hasMatch()) {
        locks.db = match.captured(1).toLongLong();
        locks.shm = match.captured(2).toLongLong();
    }
    return locks;
}

namespace {
// A folder keeps the permission to be walked through.
QFile::Permissions Walkable(const QString& path, QFile::Permissions permissions) {
    return QFileInfo(path).isDir() ? permissions | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther : permissions;
}
}  // namespace

ReadOnlyFile::ReadOnlyFile(const QString& path) : m_path(path) {
    QFile::setPermissions(path, Walkable(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    if (::geteuid() == 0)
        m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
    m_ok = ::geteuid() != 0 || m_immutable;
}

ReadOnlyFile::~ReadOnlyFile() {
    // The immutable attribute must go first, since the kernel refuses a mode change while it is
    // set.
    if (m_immutable)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    QFile::setPermissions(m_path,
                          Walkable(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
}

}  // namespace kestrova::test
