/*
 * Opens the store file and gets it ready for use, making it first when nothing is at its path.
 * OpenStoreFile leads: it closes what was open, has CreateStore build a new file if needed, opens
 * the file, has PrepareTables check or complete the tables, and ends by opening the view on the
 * channel rows. PrepareTables serves both a new file and an existing one, so both end up with the
 * same tables and indexes. A store that doesn't fit raises StoreError through Unusable. The
 * companion helpers near the top let other tables be created on first write and be absent on read.
 */
#include "store/StoreBootstrap.h"

#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/RecCheck.h"
#include "store/RecExtra.h"
#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kestrova {

QString InitialViewStatement() {
    return QStringLiteral("Select * from RecData order by fid;");
}

// SQLite matches table names without regard to case, so this does too. The list is fetched afresh,
// so a table created a moment ago is seen.
bool TableExists(const Connection& connection, const QString& name) {
    const QStringList tables = connection.tableNames();
    for (const QString& table : tables) {
        if (table.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Table and trigger are looked up separately, so a file that has the table but lost the trigger
// gets just the trigger. The table comes first because a trigger may depend on it. Running this
// again on a complete store changes nothing.
void EnsureCompanionTable(Connection& connection, const QString& table, const QString& createTable,
                          const QString& trigger, const QString& createTrigger) {
    if (!TableExists(connection, table))
        connection.execute(createTable);
    Statement query(connection.handle(),
                    QStringLiteral("select count(*) from sqlite_master where type = 'trigger' and name = ? "
                                   "collate nocase"));
    query.bind(1, trigger);
    if (!query.step() || query.column(0).toLongLong() == 0)
        connection.execute(createTrigger);
}

// Prepares first and asks about the table only after a failure, so the usual case costs no extra
// query. Null means the table does not exist; callers must test for it.
std::unique_ptr<Statement> PrepareCompanionStatement(Connection& connection, const QString& table, const QString& sql) {
    LogStatement(sql);
    try {
        return std::make_unique<Statement>(connection.handle(), sql);
    } catch (const StoreError&) {
        if (!TableExists(connection, table))
            return nullptr;
        // The table is there, so the failure has another cause and goes on to the caller
        // unchanged.
        throw;
    }
}

// Creates the table only when the first write finds it missing. The second attempt prepares
// directly: the text is already logged, and a failure now raises instead of giving null, so the
// result is never null.
std::unique_ptr<Statement> PrepareCompanionWrite(Connection& connection, const QString& table, const QString& sql,
                                                 void (*ensure)(Connection&)) {
    if (std::unique_ptr<Statement> statement = PrepareCompanionStatement(connection, table, sql))
        return statement;
    ensure(connection);
    return std::make_unique<Statement>(connection.handle(), sql);
}

// One column of the create statement, with a space on both sides so pieces can be joined as they
// are. Size counts for text kinds only: a Text column fName of Size 32 gives " fName varchar(32)
// ". The type words are the program's dialect, not always SQLite's.
static QString ColumnText(const TcdsField& column) {
    const QString name = QString::fromLatin1(column.FieldName);
    switch (column.DataType) {
    case ColumnKind::Text:
    case ColumnKind::WideText:
        return QStringLiteral(" %1 varchar(%2) ").arg(name).arg(column.Size);
    case ColumnKind::Integer:
        return QStringLiteral(" %1 integer ").arg(name);
    case ColumnKind::Float:
        return QStringLiteral(" %1 double ").arg(name);
    case ColumnKind::DateTime:
        return QStringLiteral(" %1 datetime ").arg(name);
    case ColumnKind::AutoIncrement:
        return QStringLiteral(" %1 autoincrement ").arg(name);
    }
    // Reached by a kind outside the switch; BuildRecDataCreate takes the empty text as no column.
    return QString();
}

// Only fills the command's text, replacing what it held; the caller must execute it. Columns
// follow the order of ChannelColumns.
void BuildRecDataCreate(Command& command) {
    command.setText(QStringLiteral("Create Table RecData ("));
    for (int i = 0; i < kChannelColumnCount; ++i) {
        QString text = ColumnText(ChannelColumns[size_t(i)]);
        // An unknown kind yields no column at all, comma included; the comma depends on the index alone.
        if (!text.isEmpty() && i < kChannelColumnCount - 1)
            text += QLatin1Char(',');
        command.append(text);
    }
    command.append(QStringLiteral(")"));
}

namespace {

// The columns a table must have for the program to work on it (others may be there too).
QStringList TableColumns(const Connection& connection, const QString& table) {
    Statement query(connection.handle(), QStringLiteral("select name from pragma_table_info(?)"));
    query.bind(1, table);
    QStringList names;
    while (query.step())
        names.append(query.column(0).toString());
    return names;
}

// The name as the file spells it: "recdata" when the table was created that way. Without a match
// the given name comes back unchanged.
QString RealTableName(const Connection& connection, const QString& name) {
    for (const QString& table : connection.tableNames()) {
        if (table.compare(name, Qt::CaseInsensitive) == 0)
            return table;
    }
    return name;
}

// Keeps the order of `needed`, so the error message lists columns in table order.
QStringList MissingColumns(const Connection& connection, const QString& table, const QStringList& needed) {
    const QStringList present = TableColumns(connection, table);
    QStringList missing;
    for (const QString& column : needed) {
        if (!present.contains(column, Qt::CaseInsensitive))
            missing.append(column);
    }
    return missing;
}

// Whether a unique index (or key) of the table covers exactly `column`.
bool HasUniqueIndexOn(const Connection& connection, const QString& table, const QString& column) {
    // The column count must be 1 because an index over fUrl and a second column would still let
    // two rows share one fUrl.
    Statement indexes(connection.handle(),
                      QStringLiteral("select l.name from pragma_index_list(?) l where l.\"unique\" = 1 and "
                                     "(select count(*) from pragma_index_info(l.name)) = 1 and "
                                     "(select name from pragma_index_info(l.name)) = ? collate nocase"));
    indexes.bind(1, table);
    indexes.bind(2, column);
    return indexes.step();
}

// Index names are shared by the whole database, so an index on another table counts as well.
bool IndexNameTaken(const Connection& connection, const QString& name) {
    Statement query(connection.handle(),
                    QStringLiteral("select 1 from sqlite_master where type = 'index' and name = ? collate nocase"));
    query.bind(1, name);
    return query.step();
}

// Values of `column` that more than one row holds, with how many hold each: the first few.
QStringList Duplicates(const Connection& connection, const QString& table, const QString& column) {
    // NULLs are left out because a SQLite unique index accepts any number of them. Table and
    // column names cannot be bound, so they go into the text; pass only names from the program or
    // the schema. Ordering by the lowest rowid shows the earliest rows first.
    Statement query(connection.handle(), QStringLiteral("select %2, count(*) from \"%1\" where %2 is not null "
                                                        "group by %2 having count(*) > 1 order by min(rowid) limit 3")
                                             .arg(table, column));
    QStringList values;
    while (query.step())
        values.append(
            QStringLiteral("\"%1\" (%2 rows)").arg(query.column(0).toString()).arg(query.column(1).toLongLong()));
    return values;
}

// The message promises an unchanged file, so call this before any write or inside a transaction
// that is then left uncommitted.
[[noreturn]] void Unusable(const QString& storePath, const QString& what) {
    throw StoreError(QStringLiteral("The store %1 cannot be used: %2. Nothing in the file was changed.")
                         .arg(QDir::toNativeSeparators(storePath), what));
}

// A store whose creation was cut short before its unique index (older versions created it in a separate step)
// gets the index again, unless the rows already break it.
void CheckUniqueIndex(Connection& connection, Command& command, const QString& storePath, const QString& table,
                      const QString& column, const QString& indexName, const QString& createStatement) {
    // The index is judged by what it covers, not by its name, so an equivalent one under another
    // name is enough.
    if (HasUniqueIndexOn(connection, table, column))
        return;
    // Looked for before creating the index, which would fail on such rows; this way the message
    // can show which values repeat.
    const QStringList duplicates = Duplicates(connection, table, column);
    if (!duplicates.isEmpty()) {
        Unusable(storePath, QStringLiteral("table %1 has no unique index on %2, and several rows hold the same %2: %3")
                                .arg(table, column, duplicates.join(QStringLiteral(", "))));
    }
    // An index of this name exists but does not do the job, for example because it covers another
    // column. Creating ours would fail on the name.
    if (IndexNameTaken(connection, indexName)) {
        Unusable(storePath, QStringLiteral("table %1 has no unique index on %2, and the name %3 is taken by another "
                                           "index")
                                .arg(table, column, indexName));
    }
    command.setText(createStatement);
    command.execute();
}

// Reads only, so it also serves a store opened for reading. Columns beyond the needed ones are
// accepted.
void CheckTable(const Connection& connection, const QString& storePath, const QString& table,
                const QStringList& needed) {
    const QStringList missing = MissingColumns(connection, RealTableName(connection, table), needed);
    if (!missing.isEmpty()) {
        Unusable(storePath, QStringLiteral("table %1 lacks the column%2 %3")
                                .arg(table, missing.size() > 1 ? QStringLiteral("s") : QString(),
                                     missing.join(QStringLiteral(", "))));
    }
}

// Taken from the same ChannelColumns that BuildRecDataCreate uses, so a new column there is at
// once both created and required.
QStringList ChannelColumnNames() {
    QStringList names;
    for (const TcdsField& column : ChannelColumns)
        names.append(QString::fromLatin1(column.FieldName));
    return names;
}

// Whether preparing the tables would write: a table, a unique index or the companion table's trigger is missing.
bool NeedsWriting(const Connection& connection) {
    if (!TableExists(connection, QStringLiteral("RecData")) || !TableExists(connection, QStringLiteral("SaveCfg")))
        return true;
    // One row for the table and one for the trigger: a count of 2 means both exist, 1 that either
    // is missing.
    Statement companion(connection.handle(),
                        QStringLiteral("select count(*) from sqlite_master where (type = 'table' and name = ? collate "
                                       "nocase) or (type = 'trigger' and name = 'RecExtra_Delete' collate nocase)"));
    companion.bind(1, RecExtraTable());
    if (!companion.step() || companion.column(0).toInt() != 2)
        return true;
    return !HasUniqueIndexOn(connection, RealTableName(connection, QStringLiteral("RecData")),
                             QStringLiteral("fUrl")) ||
           !HasUniqueIndexOn(connection, RealTableName(connection, QStringLiteral("SaveCfg")), QStringLiteral("fName"));
}

// Used for a new table and for mending an old one, so both get the same index.
const QString kRecDataUrlIndex = QStringLiteral("Create UNIQUE Index RecData_URL on RecData (fUrl)");
const QString kSaveCfgIndex = QStringLiteral("Create Index SaveCfg_Cfg on SaveCfg (fName) with Primary");

}  // namespace

QString ReadOnlyStoreMessage(const QString& storePath) {
    return QStringLiteral("数据库文件 %1 只能读取，不能写入：可以查看和导出频道，但导入、检查结果和修改都不能保存。")
        .arg(QDir::toNativeSeparators(storePath));
}

void OpenStore(Connection& connection, Command& command, Dataset& view, const QString& executablePath) {
    OpenStoreFile(connection, command, view, StorePathFor(executablePath));
}

namespace {

// Makes a new store at `storePath`, where no file is: built whole in a hidden file of its own beside it and then
// linked in under its name, so that a start killed half-way leaves nothing at the store's name, and a file that
// appears there meanwhile (another start's store) is kept as it is.
void CreateStore(const QString& storePath) {
    const QFileInfo target(storePath);
    // For /data/tv.db and process 4711 this is /data/.tv.db.new-4711. It must be in the same
    // folder because a hard link cannot cross file systems; the process id keeps two simultaneous
    // starts apart.
    const QString building = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                             QStringLiteral(".new-%1").arg(qlonglong(::getpid()));
    // The suffixes are those SQLite gives its side files. They go together with the database,
    // since a leftover journal could be applied to a new file of the same name.
    const auto removeBuilding = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(building + QLatin1String(suffix));
    };
    removeBuilding();  // left by an earlier start of this process id that was killed
    try {
        Connection::CreateDatabase(building);
        Connection connection;
        connection.open(building);
        Command command(connection);
        WriteTransaction bootstrap(connection, {});
        // Gets the final path, not the building one, so that error messages name the store the
        // user knows.
        PrepareTables(connection, command, storePath, true);
        bootstrap.commit();
        // Must come after the commit and before the link: closing the last connection moves the
        // WAL's content into the main file, and only the main file is linked.
        connection.close();
    } catch (...) {
        // The connection and transaction inside the try block are already destroyed here, so the
        // files are no longer in use.
        removeBuilding();
        throw;
    }
    // Unlike a rename, link() fails with EEXIST when the name is taken, so it never replaces a
    // store.
    const int linked = ::link(QFile::encodeName(building).constData(), QFile::encodeName(storePath).constData());
    // Saved at once, because removing the files below can overwrite errno.
    const int error = errno;
    removeBuilding();
    // EEXIST is no error: another start was quicker, and OpenStoreFile goes on to open and check
    // that store.
    if (linked != 0 && error != EEXIST)
        throw StoreError(QStringLiteral("%1: cannot create the store: %2")
                             .arg(QDir::toNativeSeparators(storePath), QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

void OpenStoreFile(Connection& connection, Command& command, Dataset& view, const QString& storePath) {
    // The view goes first, as it reads through the connection.
    view.close();
    connection.close();
    const QFileInfo file(storePath);
    // exists() follows links and is false for one whose target is gone. Such a link is not
    // replaced by a new store; it falls to the next branch and is refused.
    if (!file.exists() && !file.isSymLink())
        CreateStore(storePath);
    else if (!file.isFile())
        Unusable(storePath, QStringLiteral("it is not a regular file"));
    connection.open(storePath);
    // Either table is enough to recognise a store; PrepareTables deals with the other one.
    if (!TableExists(connection, QStringLiteral("RecData")) && !TableExists(connection, QStringLiteral("SaveCfg")))
        Unusable(storePath, QStringLiteral("it holds neither of the tables RecData and SaveCfg, so it is not a store "
                                           "of this program"));

    // All or nothing: a store found unfit is left exactly as it was, its journal mode included. The write lock is
    // taken first, so two programs opening one incomplete store do not both complete it; a store that needs
    // nothing written is not locked at all (a second copy starts while the first one merges).
    // A store that can only be read is checked but not mended: it still opens for reading and export.
    if (connection.isReadOnly()) {
        PrepareTables(connection, command, storePath, false);
    } else {
        // Asked before the lock is held, so the answer may be out of date once the lock is
        // granted. PrepareTables looks at each table and index again, so what another process
        // completed meanwhile is not created twice.
        if (NeedsWriting(connection)) {
            WriteTransaction bootstrap(connection, {});
            PrepareTables(connection, command, storePath, true);
            bootstrap.commit();
        } else {
            PrepareTables(connection, command, storePath, true);
        }
        // After the commit, since SQLite cannot switch to WAL inside a transaction, and after the
        // checks, so a refused file keeps its mode.
        connection.useWriteAheadLog();
    }
    view.setSql(InitialViewStatement());
    view.open();
}

// Neither begins nor commits a transaction; that is the caller's part. The command's text is
// overwritten.
void PrepareTables(Connection& connection, Command& command, const QString& storePath, bool mayWrite) {
    if (!TableExists(connection, QStringLiteral("RecData"))) {
        BuildRecDataCreate(command);
        command.execute();
        command.setText(QStringLiteral("Create Index RecData_ID on RecData (fID) with Primary"));
        command.execute();
        command.setText(kRecDataUrlIndex);
        command.execute();
    } else {
        // Columns before the index: the search for duplicates names the column in its query and
        // would fail with a plain SQL error if it were missing.
        CheckTable(connection, storePath, QStringLiteral("RecData"), ChannelColumnNames());
        if (mayWrite)
            CheckUniqueIndex(connection, command, storePath, RealTableName(connection, QStringLiteral("RecData")),
                             QStringLiteral("fUrl"), QStringLiteral("RecData_URL"), kRecDataUrlIndex);
    }
    if (!TableExists(connection, QStringLiteral("SaveCfg"))) {
        // Order matters: table, index, then the preset rows. The inserts name no columns, so their
        // values must follow the column order above: the first row has fFormat 0, fEncode 1,
        // fGrpTag on, fOneline and fSplit off, and no fDir. They run only when the table is new,
        // so presets a user deleted do not return.
        const QString statements[] = {
            QStringLiteral("Create Table SaveCfg (fName varchar(32) not null, fFormat Integer not null default 0, "
                           "fEncode Integer not null default 0, fGrpTag bit default 0, fOneline bit default 0, "
                           "fSplit bit default 0, fDir varchar(128) )"),
            kSaveCfgIndex,
            QStringLiteral("Insert into SaveCfg Values ('百川/DIYP影音网络接口',0,1,True,False,False,NULL)"),
            QStringLiteral("Insert into SaveCfg Values ('黑鸟播放器PC端',0,1,False,True,False,'playlist\\TV')"),
            QStringLiteral("Insert into SaveCfg Values ('大部分播放器自定义',0,1,False,False,True,'FTV')"),
        };
        for (const QString& statement : statements) {
            command.setText(statement);
            command.execute();
        }
    } else {
        CheckTable(connection, storePath, QStringLiteral("SaveCfg"),
                   {QStringLiteral("fName"), QStringLiteral("fFormat"), QStringLiteral("fEncode"),
                    QStringLiteral("fGrpTag"), QStringLiteral("fOneline"), QStringLiteral("fSplit"),
                    QStringLiteral("fDir")});
        if (mayWrite)
            CheckUniqueIndex(connection, command, storePath, RealTableName(connection, QStringLiteral("SaveCfg")),
                             QStringLiteral("fName"), QStringLiteral("SaveCfg_Cfg"), kSaveCfgIndex);
    }
    // Skipped for a read-only store, where PrepareCompanionStatement answers null for a companion
    // table that is absent.
    if (mayWrite) {
        EnsureRecExtra(connection);
        EnsureRecCheck(connection);
    }
}

}  // namespace kestrova
