/*
 * Builds a store in a temporary folder for a test, then lets the test watch it from inside and
 * work on it from outside. Inside the process, one helper records statement texts through an
 * observer and another counts write-lock attempts through SQLite's trace hook; both stay hooked in
 * until their destructors run. Outside, queries and changes go through one function that runs the
 * sqlite3 shell and throws StoreError on failure.
 */
#include "support/TempStore.h"

#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

#include <QProcess>
#include <QtTest>

#include <sqlite3.h>

namespace kestrova::test {

TempStore::TempStore() {
    QVERIFY2(m_dir.isValid(), "cannot create a temporary folder");
}

OpenedStore::OpenedStore() {
    // The folder is declared before the connection, so it is destroyed after it and the store file
    // outlasts its user.
    OpenStore(connection, command, view, temp.exePath());
}

void OpenedStore::insertRow(const QList<std::pair<QString, QVariant>>& values) {
    QStringList columns;
    for (const auto& value : values)
        columns << value.first;
    // Columns A and B give "insert into RecData (A, B) values (?, ?)": names must be part of the
    // text, since SQL binds values only.
    Statement statement(connection.handle(),
                        QStringLiteral("insert into RecData (%1) values (%2)")
                            .arg(columns.join(QStringLiteral(", ")),
                                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", "))));
    // Parameters count from 1, the list from 0.
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values.at(i).second);
    statement.step();
}

QString TempStore::exePath(const QString& name) const {
    return m_dir.filePath(name);
}

QString TempStore::storePath(const QString& name) const {
    return m_dir.filePath(name + QStringLiteral(".MDB"));
}

StatementRecorder::StatementRecorder() {
    SetStatementObserver([this](const QString& statement) { m_statements.append(statement); });
}

StatementRecorder::~StatementRecorder() {
    // The observer holds a pointer to this object, so it must be gone before the list is.
    SetStatementObserver(nullptr);
}

QStringList StatementRecorder::startingWith(const QString& prefix) const {
    QStringList result;
    for (const QString& statement : m_statements) {
        if (statement.startsWith(prefix, Qt::CaseInsensitive))
            result.append(statement);
    }
    return result;
}

WriteLockTries::WriteLockTries(Connection& connection) : m_db(connection.handle()) {
    // A lambda without captures converts to the C callback type, so the object comes in through
    // the context pointer. For this event the last argument is the statement's text, and 15 is the
    // length of the prefix.
    const auto traced = [](unsigned, void* context, void*, void* sql) {
        if (qstrnicmp(static_cast<const char*>(sql), "BEGIN IMMEDIATE", 15) == 0)
            ++static_cast<WriteLockTries*>(context)->m_count;
        return 0;
    };
    if (sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, traced, this) != SQLITE_OK)
        qFatal("the store's statements cannot be traced");
}

WriteLockTries::~WriteLockTries() {
    // Needs the connection still open, and drops the callback that points here.
    sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
}

namespace {

// Runs `sql` in the sqlite3 shell, a process of its own: the store may be open in this process, whose one
// connection to it a second one would lock out. Rows end in RS (0x1E), values in a row are split by US (0x1F).
QByteArray RunInShell(const QString& storePath, const QString& sql) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-batch"), QStringLiteral("-noheader"), QStringLiteral("-cmd"),
                 QStringLiteral(".timeout 5000"), QStringLiteral("-separator"), QStringLiteral("\x1f"),
                 QStringLiteral("-newline"), QStringLiteral("\x1e"), QStringLiteral("-nullvalue"),
                 QStringLiteral("<null>"), storePath, sql});
    // Far longer than the shell's own five-second wait for a lock, so a busy store normally shows
    // up as a shell error instead.
    if (!shell.waitForFinished(60000)) {
        shell.kill();
        shell.waitForFinished();
        throw StoreError(QStringLiteral("the sqlite3 shell did not finish: ") + sql);
    }
    const QByteArray errors = shell.readAllStandardError().trimmed();
    // Text on standard error counts as failure even with exit code 0.
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0 || !errors.isEmpty())
        throw StoreError(QString::fromUtf8(errors.isEmpty() ? QByteArray("the sqlite3 shell failed") : errors));
    return shell.readAllStandardOutput();
}

}  // namespace

QStringList QueryRows(const QString& storePath, const QString& sql) {
    const QByteArray output = RunInShell(storePath, sql);
    QStringList rows;
    // A row of 1 and NULL arrives as 1, US, <null>, RS and becomes "1|<null>"; the RS after the
    // last row leaves an empty piece, which is skipped.
    for (const QByteArray& row : output.split('\x1e')) {
        if (row.isEmpty())
            continue;
        QStringList values;
        for (const QByteArray& value : row.split('\x1f'))
            values.append(QString::fromUtf8(value));
        rows.append(values.join(QLatin1Char('|')));
    }
    return rows;
}

void ExecuteOn(const QString& storePath, const QString& sql) {
    RunInShell(storePath, sql);
}

}  // namespace kestrova::test
