#pragma once

#include <QString>

namespace kestrova {

class Command;
class Connection;
class Dataset;

// The statement that opens the unfiltered current view.
QString InitialViewStatement();

// The database file of an executable: its path with the extension replaced by ".MDB"
// ("/opt/kestrova/kestrova" -> "/opt/kestrova/kestrova.MDB", "/x/k.bin" -> "/x/k.MDB").
QString StorePathFor(const QString& executablePath);

// Whether the store has a user table of that name, ignoring letter case; asks the store afresh each call.
bool TableExists(const Connection& connection, const QString& name);

// Builds the RecData create statement from the column catalogue into the command's text.
void BuildRecDataCreate(Command& command);

// Makes the store usable: creates the file when missing, connects, creates each missing table with its
// indexes (and the default export schemes), creates the companion table RecExtra and its trigger where missing
// (an older store upgrades in place), and opens the current view. Failures raise at the failing step.
void OpenStore(Connection& connection, Command& command, Dataset& view, const QString& executablePath);
// The same for the store file at `storePath` itself.
void OpenStoreFile(Connection& connection, Command& command, Dataset& view, const QString& storePath);

}  // namespace kestrova
