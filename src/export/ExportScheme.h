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

}  // namespace kestrova
