#include "store/Sqlite.h"

#include "store/Dialect.h"
#include "store/StatementLog.h"

#include "common/OpenStores.h"
#include "common/TextUtil.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kestrova {

namespace {
QString Message(sqlite3* db, int rc) {
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}
// ---- LIKE without regard to letter case, for every script ----
//
// SQLite's own LIKE folds A-Z only. This one folds every character with FoldCase(), the fold the distinct
// lists and the export use too. "%" stands for any run of characters, "_" for one character, an optional
// ESCAPE character makes the next pattern character literal. Text is matched as UTF-8 in place, one code
// point at a time; ASCII takes no table lookup. GLOB, "=" and the unique index compare exactly, as before.

constexpr char32_t kAnyRun = 0xFFFFFFFF;  // "%"
constexpr char32_t kAnyOne = 0xFFFFFFFE;  // "_"
constexpr char32_t kNoEscape = 0xFFFFFFFD;

inline char32_t FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? char32_t(c + 32) : char32_t(c);
}

// Reads one code point at `p` (never past `end`) and advances past it. A byte that starts no UTF-8 sequence
// reads as itself, so any bytes match deterministically.
inline char32_t ReadCodePoint(const unsigned char*& p, const unsigned char* end) {
    const unsigned char lead = *p++;
    char32_t cp;
    int extra;
    if (lead < 0xC0)
        return lead;
    if (lead >= 0xF0) {
        cp = lead & 0x07;
        extra = 3;
    } else if (lead >= 0xE0) {
        cp = lead & 0x0F;
        extra = 2;
    } else {
        cp = lead & 0x1F;
        extra = 1;
    }
    while (extra-- > 0 && p < end && (*p & 0xC0) == 0x80)
        cp = (cp << 6) | (*p++ & 0x3F);
    return cp;
}

inline char32_t ReadFolded(const unsigned char*& p, const unsigned char* end) {
    if (*p < 0x80)
        return FoldAscii(*p++);
    return FoldCase(ReadCodePoint(p, end));
}

// A pattern compiled once per statement (SQLite keeps it as the constant argument's auxiliary data): folded
// literals, kAnyRun for a run of "%", kAnyOne for "_".
struct LikePattern {
    char32_t escape = kNoEscape;
    bool matchesNothing = false;  // ends in a lone escape character
    std::vector<char32_t> tokens;

    LikePattern(const unsigned char* text, int bytes, char32_t escapeChar) : escape(escapeChar) {
        const unsigned char* p = text;
        const unsigned char* end = text + bytes;
        while (p < end) {
            const char32_t c = ReadCodePoint(p, end);
            if (c == escape) {
                if (p == end) {
                    matchesNothing = true;
                    return;
                }
                tokens.push_back(FoldCase(ReadCodePoint(p, end)));
            } else if (c == '%') {
                if (tokens.empty() || tokens.back() != kAnyRun)
                    tokens.push_back(kAnyRun);
            } else if (c == '_') {
                tokens.push_back(kAnyOne);
            } else {
                tokens.push_back(FoldCase(c));
            }
        }
    }

    // Wildcard matching with one point of return (the last "%"): linear for the usual "%text%" shapes.
    bool matches(const unsigned char* text, int bytes) const {
        if (matchesNothing)
            return false;
        const unsigned char* t = text;
        const unsigned char* end = text + bytes;
        const size_t count = tokens.size();
        size_t p = 0;
        size_t afterRun = SIZE_MAX;  // token after the last "%" seen
        const unsigned char* runFrom = nullptr;
        while (t < end) {
            if (p < count && tokens[p] == kAnyRun) {
                afterRun = ++p;
                runFrom = t;
                continue;
            }
            const unsigned char* next = t;
            const char32_t c = ReadFolded(next, end);
            if (p < count && (tokens[p] == kAnyOne || tokens[p] == c)) {
                ++p;
                t = next;
                continue;
            }
            if (afterRun == SIZE_MAX)
                return false;
            // Let the last "%" take one more character and try again from there.
            if (p == afterRun) {
                t = runFrom = next;
            } else {
                ReadCodePoint(runFrom, end);
                t = runFrom;
                p = afterRun;
            }
        }
        while (p < count && tokens[p] == kAnyRun)
            ++p;
        return p == count;
    }
};

void DeleteLikePattern(void* pattern) {
    delete static_cast<LikePattern*>(pattern);
}

// like(pattern, text [, escape]): the function behind "text LIKE pattern [ESCAPE escape]".
void LikeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const auto* pattern = sqlite3_value_text(argv[0]);
    const int patternBytes = sqlite3_value_bytes(argv[0]);
    const auto* text = sqlite3_value_text(argv[1]);
    const int textBytes = sqlite3_value_bytes(argv[1]);
    if (!pattern || !text)
        return;  // NULL
    // The same bound as SQLite's own LIKE: a pattern's cost grows with its length times the text's.
    if (patternBytes > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    char32_t escape = kNoEscape;
    if (argc == 3) {
        const auto* escapeText = sqlite3_value_text(argv[2]);
        if (!escapeText)
            return;
        const auto* end = escapeText + sqlite3_value_bytes(argv[2]);
        const auto* p = escapeText;
        if (p < end)
            escape = ReadCodePoint(p, end);
        if (escapeText == end || p != end) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    auto* compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(context, 0));
    std::optional<LikePattern> local;
    if (!compiled || compiled->escape != escape) {
        sqlite3_set_auxdata(context, 0, new LikePattern(pattern, patternBytes, escape), &DeleteLikePattern);
        compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(context, 0));
        if (!compiled) {  // SQLite may drop it at once (out of memory)
            local.emplace(pattern, patternBytes, escape);
            compiled = &*local;
        }
    }
    sqlite3_result_int(context, compiled->matches(text, textBytes) ? 1 : 0);
}

// Every connection the program opens compares with LIKE the same way.
void RegisterFunctions(sqlite3* db) {
    for (int arguments : {2, 3}) {
        CheckSqlite(db, sqlite3_create_function_v2(db, "like", arguments,
                                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                                   &LikeFunction, nullptr, nullptr, nullptr));
    }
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

namespace {

// SQLite's locks are POSIX record locks, which belong to the process: a close() of any other descriptor of the
// same file in the process (a file dialog, the media engine following a local playlist, a preview) drops them
// all, and another process then takes the store for unused (it deletes the write-ahead log holding rows we
// reported as stored, or truncates the shared memory under us). Its lock calls go through its system-call
// table, which lets us take the same locks as open-file-description locks instead: they stay with SQLite's own
// descriptors, no other open or close reaches them, and they still conflict with another process's ordinary
// record locks (the sqlite3 shell, a second copy of the program). The price is that two descriptions of one
// file in this process lock each other out, as two processes would: one connection per store file per process
// (OpenStoreFiles).
int DescriptionLockFcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    int descriptionCommand = 0;
    switch (command) {
    case F_SETLK:
        descriptionCommand = F_OFD_SETLK;
        break;
    case F_SETLKW:
        descriptionCommand = F_OFD_SETLKW;
        break;
    case F_GETLK:
        descriptionCommand = F_OFD_GETLK;
        break;
    default:
        return ::fcntl(fd, command, argument);
    }
    auto* lock = static_cast<struct flock*>(argument);
    lock->l_pid = 0;  // required of a description lock request
    return ::fcntl(fd, descriptionCommand, lock);
}

void TakeDescriptionLocks() {
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->iVersion < 3 || unix->xSetSystemCall == nullptr ||
        unix->xSetSystemCall(unix, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&DescriptionLockFcntl)) != SQLITE_OK)
        throw StoreError(QStringLiteral("SQLite's unix file layer does not let the program replace its fcntl()"));
}

// Process-wide settings, made before SQLite initialises, that is before the first connection opens. The
// memory statistics would take a global mutex on every allocation SQLite makes (several per appended row);
// nothing reads them.
void ConfigureSqliteOnce() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;  // SQLITE_MISUSE when something else initialised SQLite first: the statistics stay on
    static const bool descriptionLocks = (TakeDescriptionLocks(), true);
    (void)descriptionLocks;
}

}  // namespace

void Connection::CreateDatabase(const QString& path) {
    ConfigureSqliteOnce();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle db(raw);
    CheckSqlite(raw, rc);
    RegisterFunctions(raw);
    // The journal mode is kept in the file: every later opening, ours or another tool's, shares it in WAL.
    CheckSqlite(raw, sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
}

namespace {

// Opens `path` with `flags` (a URI when SQLITE_OPEN_URI is among them) and reads its schema, so that a file that is
// not a database, or one whose journal files cannot be made, fails here and not at the first query.
SqliteHandle OpenAndReadSchema(const QByteArray& name, int flags, int busyTimeoutMs) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle db(raw);
    CheckSqlite(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    RegisterFunctions(raw);
    CheckSqlite(raw, sqlite3_busy_timeout(raw, busyTimeoutMs));
    CheckSqlite(raw, sqlite3_exec(raw, "select count(*) from sqlite_master", nullptr, nullptr, nullptr));
    return db;
}

// A folder that cannot take the "-wal" and "-shm" a shared reader needs (a read-only mount, an immutable folder).
bool FolderTakesNoFiles(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::access(folder.constData(), W_OK) != 0;
}

}  // namespace

void Connection::open(const QString& path) {
    close();
    ConfigureSqliteOnce();
    // Registered before SQLite opens a descriptor of its own, which would otherwise meet this process's other
    // connection's locks.
    int registration = 0;
    try {
        registration = OpenStoreFiles::add(path);
    } catch (const Error& e) {
        throw StoreError(e.message());
    }
    auto unregister = qScopeGuard([&] { OpenStoreFiles::release(registration); });
    SqliteHandle db;
    try {
        db = OpenAndReadSchema(path.toUtf8(), SQLITE_OPEN_READWRITE, m_busyTimeoutMs);
    } catch (const StoreError&) {
        if (!QFileInfo(path).isFile() || !FolderTakesNoFiles(path))
            throw;
        // Nothing can change the file while its folder takes no journal: read it as it stands, without the
        // shared memory that a folder like that cannot hold.
        db = OpenAndReadSchema("file:" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/") +
                                   "?immutable=1",
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, m_busyTimeoutMs);
    }
    sqlite3* raw = db.get();
    // Every filter change re-reads the whole view: keep the file's pages mapped and cached between queries
    // instead of copying them in through read calls each time.
    CheckSqlite(raw, sqlite3_exec(raw, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr));
    CheckSqlite(raw, sqlite3_exec(raw, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr));
    m_db = std::move(db);
    m_path = path;
    unregister.dismiss();
    m_registration = registration;
}

void Connection::useWriteAheadLog() {
    // Kept in the file: every later opening, ours or another tool's, shares it in WAL.
    CheckSqlite(handle(), sqlite3_exec(handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
}

BulkAppendCache::BulkAppendCache(Connection& connection) : m_db(connection.handle()) {
    Statement size(m_db, QStringLiteral("PRAGMA cache_size"));
    if (!size.step())
        throw StoreError(QStringLiteral("PRAGMA cache_size gave no value"));
    m_before = size.column(0).toLongLong();
    CheckSqlite(m_db, sqlite3_exec(m_db, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr));
}

BulkAppendCache::~BulkAppendCache() {
    const QByteArray restore = "PRAGMA cache_size=" + QByteArray::number(m_before);
    if (sqlite3_exec(m_db, restore.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        qWarning("cannot put the page cache size back (%s): %s", restore.constData(), sqlite3_errmsg(m_db));
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    m_db.reset();
    OpenStoreFiles::release(m_registration);
    m_registration = 0;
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
