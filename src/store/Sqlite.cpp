#include "store/Sqlite.h"

#include "store/Dialect.h"
#include "store/StatementLog.h"
#include "store/StoreFiles.h"

#include <sqlite3.h>

namespace kestrova {

namespace {
QString Message(sqlite3* db, int rc) {
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}
}  // namespace

void SqliteCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void CheckSqlite(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw StoreError(Message(db, rc), db ? sqlite3_extended_errcode(db) : rc);
}

bool StoreError::isDuplicateRefusal() const noexcept {
    return m_code == SQLITE_CONSTRAINT_UNIQUE || m_code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool IsDuplicateRefusal(const std::exception& e) {
    const auto* store = dynamic_cast<const StoreError*>(&e);
    return store && store->isDuplicateRefusal();
}

// ---- Statement ----

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db) {
    if (!db)
        throw StoreError(QStringLiteral("Connection is not open"));
    const QByteArray text = sql.toUtf8();
    CheckSqlite(db, sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr));
    if (!m_stmt)
        throw StoreError(QStringLiteral("Empty statement: %1").arg(sql));
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // sqlite3_reset returns the same error and leaves the statement reusable.
    const QString message = Message(m_db, rc);
    const int code = sqlite3_extended_errcode(m_db);
    sqlite3_reset(m_stmt);
    throw StoreError(message, code);
}

void Statement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

void Statement::bind(int index, const QVariant& value) {
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    CheckSqlite(m_db, rc);
}

int Statement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

QVariant Statement::column(int index) const {
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_stmt, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, index));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, index));
        return QVariant(QByteArray(data, sqlite3_column_bytes(m_stmt, index)));
    }
    default:
        return QVariant();
    }
}

static QString FromUtf8OrEmpty(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

QString Statement::columnName(int index) const {
    return FromUtf8OrEmpty(sqlite3_column_name(m_stmt, index));
}
QString Statement::columnTable(int index) const {
    return FromUtf8OrEmpty(sqlite3_column_table_name(m_stmt, index));
}
QString Statement::columnOrigin(int index) const {
    return FromUtf8OrEmpty(sqlite3_column_origin_name(m_stmt, index));
}
QString Statement::columnDeclType(int index) const {
    return FromUtf8OrEmpty(sqlite3_column_decltype(m_stmt, index));
}

// ---- Transaction ----

Transaction::Transaction(sqlite3* db) : m_db(db) {
    CheckSqlite(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
}

Transaction::~Transaction() {
    if (!m_done)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    CheckSqlite(m_db, sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr));
    m_done = true;
}

// ---- Connection ----

void Connection::CreateDatabase(const QString& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle db(raw);
    CheckSqlite(raw, rc);
    // The journal mode is kept in the file: every later opening, ours or another tool's, shares it in WAL.
    CheckSqlite(raw, sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
}

void Connection::open(const QString& path) {
    close();
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle db(raw);
    CheckSqlite(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    CheckSqlite(raw, sqlite3_busy_timeout(raw, m_busyTimeoutMs));
    // Reading the schema here makes a file that is not a database fail at the connection, not later.
    CheckSqlite(raw, sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
    // Every filter change re-reads the whole view: keep the file's pages mapped and cached between queries
    // instead of copying them in through read calls each time.
    CheckSqlite(raw, sqlite3_exec(raw, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr));
    CheckSqlite(raw, sqlite3_exec(raw, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr));
    m_db = std::move(db);
    m_path = path;
    AddOpenStoreFile(path);
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    if (m_db)
        RemoveOpenStoreFile(m_path);
    m_db.reset();
    m_path.clear();
}

void Connection::setBusyTimeout(int ms) {
    m_busyTimeoutMs = ms;
    if (m_db)
        CheckSqlite(m_db.get(), sqlite3_busy_timeout(m_db.get(), ms));
}

bool Connection::isReadOnly() const {
    return sqlite3_db_readonly(handle(), "main") == 1;
}

sqlite3* Connection::handle() const {
    if (!m_db)
        throw StoreError(QStringLiteral("Connection is not open"));
    return m_db.get();
}

void Connection::execute(const QString& statement) {
    LogStatement(statement);
    Statement prepared(handle(), ToSqliteDialect(statement));
    while (prepared.step()) {
    }
}

QStringList Connection::tableNames() const {
    Statement query(
        handle(),
        QStringLiteral(
            "select name from sqlite_master where type = 'table' and name not like 'sqlite\\_%' escape '\\'"));
    QStringList names;
    while (query.step())
        names.append(query.column(0).toString());
    return names;
}

qint64 Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(handle());
}
int Connection::changes() const {
    return sqlite3_changes(handle());
}

}  // namespace kestrova
