#pragma once

#include "common/DataPlace.h"

#include <QString>

#include <memory>

namespace kestrova {

class Command;
class Connection;
class Dataset;
class Statement;

// The statement that opens the unfiltered current view.
QString InitialViewStatement();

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
// The same for a statement that writes: a store that lacks the table (opened by other means than the bootstrap)
// gets it first from `ensure`, and the statement is then prepared on it.
std::unique_ptr<Statement> PrepareCompanionWrite(Connection& connection, const QString& table, const QString& sql,
                                                 void (*ensure)(Connection&));

// Builds the RecData create statement from the column catalogue into the command's text.
void BuildRecDataCreate(Command& command);

// Makes the store usable and opens the current view. Where no file is, a new store is built whole beside it and
// only then takes the store's name: killed half-way, the next start finds no file. An existing file must be a
// regular file (or a link to one) holding at least one of the tables RecData and SaveCfg; anything else raises,
// naming the file, and is left unchanged. In a store, each missing table is created with its indexes (and the
// default export schemes), and the companion tables RecExtra and RecCheck and their triggers where missing (an older
// store upgrades in place), in one transaction (see PrepareTables), and only then is its journal switched to WAL.
// Failures raise at the failing step.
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
