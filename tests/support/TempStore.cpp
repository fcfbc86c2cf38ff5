/*
 * Gives tests a store in a temporary folder and ways to look at it from outside the program's own
 * connection. The paths all lie in that folder, and the opened store passes its executable path to
 * OpenStore. The recorder gathers statements through an observer, while the query helpers open a
 * connection of their own for each call.
 */
#include "support/TempStore.h"

#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

#include <QtTest>

namespace kestrova::test {

TempStore::TempStore() {
    QVERIFY2(m_dir.isValid(), "cannot create a temporary folder");
}

// Members are destroyed in reverse order, so the connection goes before the temporary folder that
// holds its file.
OpenedStore::OpenedStore() {
    OpenStore(connection, command, view, temp.exePath());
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
    // The observer captures this object, so it must be unset before the list it appends to is
    // gone.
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

QStringList QueryRows(const QString& storePath, const QString& sql) {
    Connection connection;
    connection.open(storePath);
    Statement query(connection.handle(), sql);
    QStringList rows;
    while (query.step()) {
        QStringList values;
        for (int i = 0; i < query.columnCount(); ++i) {
            const QVariant value = query.column(i);
            // A row of 1 and NULL becomes "1|<null>".
            values.append(value.isNull() ? QStringLiteral("<null>") : value.toString());
        }
        rows.append(values.join(QLatin1Char('|')));
    }
    return rows;
}

void ExecuteOn(const QString& storePath, const QString& sql) {
    Connection connection;
    connection.open(storePath);
    Statement statement(connection.handle(), sql);
    // SQLite does the work of a statement while it is stepped, so rows are stepped through and
    // dropped.
    while (statement.step()) {
    }
}

}  // namespace kestrova::test
