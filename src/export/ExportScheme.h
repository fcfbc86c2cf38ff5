#pragma once

#include "export/ExportGenerator.h"
#include "export/ExportWriter.h"

#include <QString>
#include <QStringList>

namespace kestrova {

class Connection;

// A saved export scheme (a row of SaveCfg) as the export window's controls show it: fFormat 0 is TEXT and any
// other value (NULL included) M3U8; fEncode picks the encoding as its control's item does; the three flags are
// ticked when set; fDir NULL reads as "".
struct ExportSchemeSettings {
    QString name;
    ExportOptions options;
    ExportEncoding encoding = ExportEncoding::Ansi;
};

// The names of the saved schemes, in the store's order.
QStringList ExportSchemeNames(Connection& connection);

// The scheme named exactly `name`. Raises when the store has none, naming the schemes it has.
ExportSchemeSettings ReadExportScheme(Connection& connection, const QString& name);

// A scheme's choice of the best sources per channel (perChannel 0: every row), kept in the table SaveBest beside
// SaveCfg (whose columns stay as they are), by the scheme's name.
struct SchemeBestChoice {
    int perChannel = 0;
    int minHeight = 0;     // 0: none
    int minSpeedKBps = 0;  // 0: none
};
// The choice stored for `scheme`; the default (every row) when none is, or the store has no such table.
SchemeBestChoice ReadSchemeBestChoice(Connection& connection, const QString& scheme);
// Stores it, making the table where missing. Raises with the store's message.
void StoreSchemeBestChoice(Connection& connection, const QString& scheme, const SchemeBestChoice& choice);

}  // namespace kestrova
