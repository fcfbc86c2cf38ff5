#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;

namespace kestrova {

class Connection;
class Statement;

// What an M3U entry carried besides its group, channel name and URL, kept for every row appended from it:
// the "#EXTINF" attributes other than group-title, in their order, each written `name="value"` and separated
// by one blank; and the option lines ("#EXTVLCOPT:…", "#KODIPROP:…", "#EXTHTTP:…") that stood between the
// "#EXTINF" line and the URL, as they stood (trimmed). A row without extras has neither.
struct EntryExtras {
    QString attributes;
    QStringList options;

    bool isEmpty() const { return attributes.isEmpty() && options.isEmpty(); }
    bool operator==(const EntryExtras& other) const {
        return attributes == other.attributes && options == other.options;
    }
    bool operator!=(const EntryExtras& other) const { return !(*this == other); }
};

// The companion table of RecData that holds the extras, one row per RecData row that has any, keyed by fID.
// RecData keeps exactly its own columns. A trigger removes a row's extras with the row, whatever statement
// deletes it (one row, a bulk delete of the view, the whole table).
QString RecExtraTable();

// Creates the table and its delete trigger where missing, so a store made before them upgrades in place.
// Statements go through the connection (logged as issued). Raises with the store's message.
void EnsureRecExtra(Connection& connection);

// Writes the extras of rows as they are appended. One prepared statement for the life of the object, made at
// the first write (creating the table first where it is missing); a row's earlier extras are replaced. Rows whose
// extras are empty are not written. GUI thread only, like the connection.
class ExtrasWriter {
public:
    explicit ExtrasWriter(Connection& connection);
    ~ExtrasWriter();
    ExtrasWriter(const ExtrasWriter&) = delete;
    ExtrasWriter& operator=(const ExtrasWriter&) = delete;

    void write(qint64 fid, const EntryExtras& extras);

private:
    Connection& m_connection;
    std::unique_ptr<Statement> m_insert;
};

// The extras of one row; empty when it has none or the store has no RecExtra table.
EntryExtras ExtrasOf(Connection& connection, qint64 fid);

// The extras of every row that has any, by fID; empty when the store has no RecExtra table.
QHash<qint64, EntryExtras> AllExtras(Connection& connection);

// The attributes of a list's "#EXTM3U" header (x-tvg-url="…" url-tvg="…", the EPG address players read), as
// written after the tag. The store keeps those of the last list imported whose header had any, in the companion
// table RecSettings (created when missing); the M3U8 export writes them on its "#EXTM3U" line.
QString StoredListHeader(Connection& connection);  // empty when none is kept or the table is missing
void StoreListHeader(Connection& connection, const QString& attributes);

// A value of the attribute `name` (exact letter case) in an attributes text as EntryExtras holds it;
// empty when absent.
QString AttributeValue(const QString& attributes, const QString& name);

// The stored URL with the HTTP headers its extras name for the request composed into the
// "url|User-Agent=…&Referer=…" form, names and values percent-encoded. Precedence: a header the URL already
// carries after its "|" is left as the URL says; then the option lines, the later line winning
// ("#EXTVLCOPT:http-user-agent=…" / "http-referrer=…", "#EXTHTTP:{"User-Agent":…,…}" with any headers,
// "#KODIPROP:inputstream.adaptive.stream_headers=…" / "manifest_headers=…" with "&"-separated pairs); then
// the attributes "http-user-agent" / "http-referrer". Without such extras the URL comes back unchanged.
QString UrlWithRequestHeaders(const QString& url, const EntryExtras& extras);

}  // namespace kestrova
