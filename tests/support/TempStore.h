#pragma once

#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <utility>

namespace kestrova::test {

// A temporary folder standing in for the program's folder: the executable path the store derives its file
// from, and the file that results.
class TempStore {
public:
    TempStore();
    QString dir() const { return m_dir.path(); }
    QString exePath(const QString& name = QStringLiteral("kestrova")) const;
    QString storePath(const QString& name = QStringLiteral("kestrova")) const;

private:
    QTemporaryDir m_dir;
};

// The program's store in a TempStore, opened as the main window opens it: the connection, its command object
// and the current view.
struct OpenedStore {
    OpenedStore();
    // A row of RecData holding `values`, each named by its column (a null QVariant stores NULL), written past the
    // view (requery it to see the row).
    void insertRow(const QList<std::pair<QString, QVariant>>& values);

    TempStore temp;
    Connection connection;
    Command command{connection};
    Dataset view{connection};
};

// Collects every statement the program issues while it lives.
class StatementRecorder {
public:
    StatementRecorder();
    ~StatementRecorder();
    const QStringList& statements() const { return m_statements; }
    void clear() { m_statements.clear(); }
    // Statements whose text starts with `prefix`, ignoring case.
    QStringList startingWith(const QString& prefix) const;

private:
    QStringList m_statements;
};

// Counts the tries to take the store's write lock ("BEGIN IMMEDIATE") made on `connection` while it lives, those
// that found it held by another process included: what shows that a writer waiting for the lock goes on trying.
// The connection outlives the object.
class WriteLockTries {
public:
    explicit WriteLockTries(Connection& connection);
    ~WriteLockTries();
    WriteLockTries(const WriteLockTries&) = delete;
    WriteLockTries& operator=(const WriteLockTries&) = delete;
    int count() const { return m_count; }

private:
    sqlite3* m_db;
    int m_count = 0;
};

// Rows of a query run by the sqlite3 shell, another process, each row's values joined by "|" (NULL as "<null>").
QStringList QueryRows(const QString& storePath, const QString& sql);
void ExecuteOn(const QString& storePath, const QString& sql);

}  // namespace kestrova::test
