#pragma once

#include <QString>

namespace kestrova {

// Rewrites the few Jet statement forms that SQLite does not accept, and passes everything else unchanged:
//  - a column of type `autoincrement` becomes an auto-increment integer primary key;
//  - `Create Index <name> on <table> (<columns>) with Primary` becomes a unique index.
// Everything else the statements rely on (varchar(n), bit, True/False, LIKE ignoring ASCII case,
// an unselected aggregate in a grouped order, a trailing ";", identifiers ignoring case) SQLite takes as is.
QString ToSqliteDialect(const QString& statement);

}  // namespace kestrova
