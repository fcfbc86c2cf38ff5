#pragma once

#include <QString>

#include <memory>

namespace kestrova {

class Command;
class Connection;
class Dataset;
class Statement;

// The statement that opens the unfiltered current view.
QString InitialViewStatement();

// The database file of an executable: its path with the extension replaced by ".MDB"
// ("/opt/kestrova/kestrova" -> "/opt/kestrova/kestrova.MDB", "/x/k.bin" -> "/x/k.MDB").
QString StorePathFor(const QString& executablePath);

// Whether the store has a user table of that name, ignoring letter case; asks the store afresh each call.
bool TableExists(const Connection& connection, const QString& name);

// A companion table of RecData (keyed by fID, removed with its row): creates the table and its delete trigger
// with their statements where either is missing, so an older store upgrades in place. Raises with the store's
// message.
void EnsureCompanionTable(Connection& connection, const QString& table, const QString& createTable,
                          const QString& trigger, const QString& createTrigger);
// A statement on a companion table, logged as issued; nullptr when the store has no such table (the table
// is looked for only when the statement cannot be prepared, so a statement made once per probe stays cheap).
std::unique_ptr<Statement> PrepareCompanionStatement(Connection& connection, const QString& table, const QString& sql);

// Builds the RecData create statement from the column catalogue into the command's text.
void BuildRecDataCreate(Command& command);

// Makes the store usable: creates the file when missing, connects, creates each missing table with its
// indexes (and the default export schemes), creates the companion tables RecExtra and RecCheck and their triggers
// where missing
// (an older store upgrades in place), and opens the current view. Failures raise at the failing step. The tables
// are prepared in one transaction (see PrepareTables): killed half-way, the next start finds the store as it was
// before.
void OpenStore(Connection& connection, Command& command, Dataset& view, const QString& executablePath);
// The same for the store file at `storePath` itself.
void OpenStoreFile(Connection& connection, Command& command, Dataset& view, const QString& storePath);

// What the main window says once at start-up about a store it can read but not write.
QString ReadOnlyStoreMessage(const QString& storePath);

// Creates each missing table with its indexes (and the default export schemes, and RecExtra with its trigger)
// and checks those that exist:
// every column the program reads must be there, and the unique indexes on RecData.fUrl and SaveCfg.fName are
// created again where they are missing and the rows allow it. A table the program cannot work on raises, naming
// the file and what is wrong; the caller's transaction then rolls back, so nothing is changed. Without `mayWrite`
// (a store opened for reading only) existing tables are only checked: indexes and RecExtra are not added.
void PrepareTables(Connection& connection, Command& command, const QString& storePath, bool mayWrite);

}  // namespace kestrova
