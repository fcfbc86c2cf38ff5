/*
 * Opens write transactions with BEGIN IMMEDIATE and ends them with a commit or a rollback.
 * BeginWrite retries in a loop of short sleeps, TryBeginWrite asks once, and both switch off
 * SQLite's busy time-out just for that statement. WriteTransaction wraps either and remembers
 * whether it began the transaction itself; when it did not, its commit and destructor leave the
 * connection alone.
 */
#include "store/StoreWait.h"

#include "store/Sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <sqlite3.h>

namespace kestrova {

namespace {
// Between two tries: short enough that the lock is taken soon after the other process lets go.
constexpr unsigned long kRetryMs = 10;
// Above 0 while this thread is inside a whileWaiting call, where an event may enter BeginWrite
// again.
thread_local int t_waitingDepth = 0;
}  // namespace

void LetWindowsPaint() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void BeginWrite(Connection& connection, const std::function<void()>& whileWaiting) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // SQLite's own wait would block this thread for the whole time-out: try without it and wait here. What
        // runs while we wait keeps the connection's time-out.
        sqlite3* db = connection.handle();
        sqlite3_busy_timeout(db, 0);
        const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(db, connection.busyTimeoutMs());
        // The mask strips extended codes: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY. The
        // time is checked after a try, so even a time-out of 0 gets one.
        if ((rc & 0xff) != SQLITE_BUSY || waited.elapsed() >= connection.busyTimeoutMs()) {
            CheckSqlite(db, rc);
            return;
        }
        if (whileWaiting && t_waitingDepth == 0) {
            ++t_waitingDepth;
            const auto leave = qScopeGuard([] { --t_waitingDepth; });
            whileWaiting();
        }
        QThread::msleep(kRetryMs);
    }
}

bool TryBeginWrite(Connection& connection) {
    sqlite3* db = connection.handle();
    sqlite3_busy_timeout(db, 0);
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, connection.busyTimeoutMs());
    if ((rc & 0xff) == SQLITE_BUSY)
        return false;
    CheckSqlite(db, rc);
    return true;
}

WriteTransaction::WriteTransaction(NoWait noWait) : m_connection(noWait.connection) {
    // Autocommit is off inside a transaction: m_began stays true and m_owned false, so the outer
    // owner commits.
    if (sqlite3_get_autocommit(m_connection.handle()) == 0)
        return;
    m_began = TryBeginWrite(m_connection);
    m_owned = m_began;
}

WriteTransaction::WriteTransaction(Connection& connection, const std::function<void()>& whileWaiting)
    : m_connection(connection) {
    if (sqlite3_get_autocommit(connection.handle()) == 0)
        return;
    BeginWrite(connection, whileWaiting);
    m_owned = true;
}

WriteTransaction::~WriteTransaction() {
    // SQLite rolls back by itself after some errors; the autocommit check then skips a ROLLBACK
    // that would find no transaction.
    if (m_owned && sqlite3_get_autocommit(m_connection.handle()) == 0)
        sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
    if (!m_owned)
        return;
    m_owned = false;
    sqlite3* db = m_connection.handle();
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Message and code are read before the ROLLBACK, which would replace the connection's last
        // error.
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        const int code = sqlite3_extended_errcode(db);
        if (sqlite3_get_autocommit(db) == 0)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw StoreError(message, code);
    }
}

}  // namespace kestrova
