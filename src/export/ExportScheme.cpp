/*
 * Reads saved export schemes from the table savecfg and keeps each scheme's best-source limits in
 * a second table, SaveBest, tied to it by name. Stored numbers pass through two small converters,
 * which turn NULL and out-of-range values into control states before they become options. Reading
 * does not create SaveBest; storing does, so a store without the table reads as the default
 * choice.
 */
#include "export/ExportScheme.h"

#include "common/Error.h"
#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

namespace kestrova {

namespace {

// The item a radio group shows for a stored value: -1 (none) for NULL or a value outside its items.
int RadioItem(const QVariant& value, int count) {
    // A NULL would convert to 0 and pick the first item, so it is caught before the conversion.
    if (value.isNull())
        return -1;
    const qint64 number = value.toLongLong();
    // The range is tested in 64 bits before narrowing: 4294967296 cut to an int would pass as item
    // 0.
    return number >= 0 && number < count ? int(number) : -1;
}

bool Ticked(const QVariant& value) {
    return !value.isNull() && value.toBool();
}

}  // namespace

QStringList ExportSchemeNames(Connection& connection) {
    const QString sql = QStringLiteral("select fName from savecfg");
    LogStatement(sql);
    Statement select(connection.handle(), sql);
    QStringList names;
    while (select.step())
        names.append(select.column(0).toString());
    return names;
}

ExportSchemeSettings ReadExportScheme(Connection& connection, const QString& name) {
    const QString sql =
        QStringLiteral("select fFormat, fEncode, fGrpTag, fOneline, fSplit, fDir from savecfg where fName = ?");
    LogStatement(sql);
    Statement select(connection.handle(), sql);
    select.bind(1, name);
    if (!select.step())
        throw Error(QStringLiteral("No export scheme named \"%1\"; the saved schemes are: %2")
                        .arg(name, ExportSchemeNames(connection).join(QStringLiteral(", "))));
    ExportSchemeSettings scheme;
    scheme.name = name;
    // 0 gives TEXT; 1, 7 and NULL (as -1) all give M3U8.
    scheme.options.text = RadioItem(select.column(0), 2) == 0;
    scheme.encoding = ExportEncodingFor(RadioItem(select.column(1), 3));
    scheme.options.suffix = Ticked(select.column(2));
    scheme.options.oneLine = Ticked(select.column(3));
    scheme.options.split = Ticked(select.column(4));
    scheme.options.dir = select.column(5).toString();
    return scheme;
}

namespace {
const QString kCreateSaveBest = QStringLiteral(
    "Create Table if not exists SaveBest (fName varchar(32) primary key, fBest integer, fMinHeight integer, "
    "fMinSpeed integer)");
}  // namespace

SchemeBestChoice ReadSchemeBestChoice(Connection& connection, const QString& scheme) {
    // SQLite cannot prepare a select on a missing table, so its existence is tested first.
    if (!TableExists(connection, QStringLiteral("SaveBest")))
        return {};
    Statement query(connection.handle(),
                    QStringLiteral("select fBest, fMinHeight, fMinSpeed from SaveBest where fName = ?"));
    query.bind(1, scheme);
    if (!query.step())
        return {};
    return {query.column(0).toInt(), query.column(1).toInt(), query.column(2).toInt()};
}

void StoreSchemeBestChoice(Connection& connection, const QString& scheme, const SchemeBestChoice& choice) {
    // Has to run before the insert is prepared, since SQLite looks the table up at that point.
    connection.execute(kCreateSaveBest);
    // fName is the primary key, so storing a scheme's choice again replaces its row.
    Statement store(connection.handle(), QStringLiteral("insert or replace into SaveBest (fName, fBest, fMinHeight, "
                                                        "fMinSpeed) values (?, ?, ?, ?)"));
    store.bind(1, scheme);
    store.bind(2, choice.perChannel);
    store.bind(3, choice.minHeight);
    store.bind(4, choice.minSpeedKBps);
    store.step();
}

}  // namespace kestrova
