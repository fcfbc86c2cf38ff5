#pragma once

#include "common/Error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova {

// An error of the store; its text is the store's own message, its code SQLite's extended result code (0 for
// errors of the program's own).
class StoreError : public Error {
public:
    explicit StoreError(const QString& message, int code = 0) : Error(message), m_code(code) {}
    int code() const noexcept { return m_code; }
    // The store refused a row because another holds the same key (the unique index on fUrl, a primary key):
    // the one refusal that merges count as a duplicate. Busy, read-only, I/O and full-disk refusals are not.
    bool isDuplicateRefusal() const noexcept;

private:
    int m_code = 0;
};

// Whether `e` is a StoreError that refuses a duplicate key.
bool IsDuplicateRefusal(const std::exception& e);

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
// The connection closes when its owner lets go.
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A prepared statement; finalized in its destructor. The text is SQLite's own dialect: callers that hold
// program statement texts go through Connection, which logs and rewrites them first.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // True when a row is ready, false when done; a failure raises StoreError with the store's message.
    bool step();
    void reset();
    // 1-based, as SQLite counts parameters. A null QVariant binds NULL.
    void bind(int index, const QVariant& value);

    int columnCount() const;
    QVariant column(int index) const;
    QString columnName(int index) const;
    QString columnTable(int index) const;   // empty for an expression
    QString columnOrigin(int index) const;  // empty for an expression
    QString columnDeclType(int index) const;
    sqlite3_stmt* handle() const { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Rolls back unless commit() ran.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    sqlite3* m_db;
    bool m_done = false;
};

// The one shared connection to the store file. Not thread-safe: GUI thread only.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Creates an empty database file at `path` (WAL journal); raises when it cannot be created.
    static void CreateDatabase(const QString& path);

    // Opens an existing database file for reading and writing, shared with other processes (busy timeout), or for
    // reading only when the file cannot be written; in a folder that cannot take the journal files, as it stands
    // (SQLite's immutable mode). The journal mode is not changed here: see useWriteAheadLog(). Its locks are
    // open-file-description locks, which no other open or close in the process can drop; so one connection per
    // file per process: a file that another Connection of this process holds open is refused (OpenStoreFiles).
    void open(const QString& path);
    // Switches the file to the WAL journal, which other processes then share: only for a file found to be a store.
    void useWriteAheadLog();
    void close();
    bool isOpen() const { return bool(m_db); }
    sqlite3* handle() const;
    QString path() const { return m_path; }

    // Runs one program statement without result rows. The text is logged as issued, then rewritten for
    // SQLite where its dialect differs. Raises StoreError with the store's message.
    void execute(const QString& statement);

    // The user tables, fetched afresh on every call.
    QStringList tableNames() const;

    qint64 lastInsertRowId() const;
    int changes() const;

    // How long a statement waits for another process's write lock before it fails with SQLITE_BUSY.
    int busyTimeoutMs() const { return m_busyTimeoutMs; }
    void setBusyTimeout(int ms);
    // True when the store opened for reading only (the file or its folder cannot be written).
    bool isReadOnly() const;

private:
    SqliteHandle m_db;
    QString m_path;
    int m_registration = 0;  // OpenStoreFiles' record of the open file
    int m_busyTimeoutMs = 5000;
};

// For the life of the object the connection keeps a small page cache (SQLite's default, 2 MiB), then gets
// its own size back. A bulk append writes every page once and never reads it back, so the large cache a
// connection keeps for its queries only costs fresh memory for each page written: the allocations and page
// faults of 100,000 appended rows took a fifth of the merge. Raises StoreError when the size cannot be read;
// a failure to put it back is logged, as a destructor cannot raise.
class BulkAppendCache {
public:
    explicit BulkAppendCache(Connection& connection);
    ~BulkAppendCache();
    BulkAppendCache(const BulkAppendCache&) = delete;
    BulkAppendCache& operator=(const BulkAppendCache&) = delete;

private:
    sqlite3* m_db;
    qint64 m_before;
};

// Raises StoreError with the connection's last message when `rc` is not a success code.
void CheckSqlite(sqlite3* db, int rc);

}  // namespace kestrova
