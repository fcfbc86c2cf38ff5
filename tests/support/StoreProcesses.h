#pragma once

#include <QProcess>
#include <QString>

namespace kestrova::test {

// The sqlite3 shell working on a store file as a second process, fed statements on its standard input and left
// running between them (so it can hold a lock while the test goes on).
class SqliteShell {
public:
    explicit SqliteShell(const QString& storePath);
    ~SqliteShell();
    SqliteShell(const SqliteShell&) = delete;
    SqliteShell& operator=(const SqliteShell&) = delete;

    // Sends statements and returns their output once the shell has run them all. Fails the test on a time-out.
    QString run(const QString& sql);
    // Sends statements without waiting for them.
    void send(const QString& sql);
    // What the shell wrote to its standard error so far.
    QString errors();

private:
    QProcess m_process;
    QByteArray m_out;
    int m_marks = 0;
};

// One run of the sqlite3 shell: the statements on its command line; returns its standard output.
QString ShellQuery(const QString& storePath, const QString& sql);

// Which processes hold the locks that keep the store shared (0: none): see store_locks.cpp.
struct StoreLocks {
    qint64 db = -1;
    qint64 shm = -1;
};
StoreLocks StoreLockHolders(const QString& storePath);

// Makes a file (or a folder: then no file can be added to it or removed from it) unwritable for this process for
// the life of the object: its write bits cleared, and for root (whom permissions do not stop) the immutable
// attribute set with chattr. ok() is false when neither works here.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_ok = false;
};

}  // namespace kestrova::test
