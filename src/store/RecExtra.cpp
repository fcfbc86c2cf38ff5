/*
 * Stores what a playlist entry carries besides its own columns, its attributes and option lines,
 * in a table keyed by fID, and the list's header attributes in a settings table. On the way out,
 * it turns those extras into request headers appended to the URL after a "|". Headers come from
 * the option lines first, then from attributes for User-Agent and Referer where no line named
 * them, and the URL's own "|" part wins over both. Tables are created when something is written;
 * reading from a store without them gives empty results.
 */
#include "store/RecExtra.h"

#include "common/TextUtil.h"
#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace kestrova {

namespace {

const QString kCreateTable =
    QStringLiteral("Create Table RecExtra (fID integer primary key, fAttrs text, fOptions text)");
// Rows deleted from RecData take their extras with them, so a later row that gets the same fID
// does not inherit them.
const QString kCreateTrigger = QStringLiteral(
    "Create Trigger RecExtra_Delete after delete on RecData begin delete from RecExtra where fID = old.fID; end");
const QString kInsert = QStringLiteral("insert or replace into RecExtra (fID, fAttrs, fOptions) values (?, ?, ?)");
const QString kSelectOne = QStringLiteral("select fAttrs, fOptions from RecExtra where fID = ?");
const QString kSelectAll = QStringLiteral("select fID, fAttrs, fOptions from RecExtra");
const QString kSettingsTable = QStringLiteral("RecSettings");
const QString kCreateSettings = QStringLiteral("Create Table RecSettings (fName text primary key, fValue text)");
const QString kListHeaderName = QStringLiteral("M3uHeader");
const QString kSelectSetting = QStringLiteral("select fValue from RecSettings where fName = ?");
const QString kStoreSetting = QStringLiteral("insert or replace into RecSettings (fName, fValue) values (?, ?)");

EntryExtras ExtrasFrom(const QVariant& attributes, const QVariant& options) {
    EntryExtras extras;
    extras.attributes = attributes.toString();
    const QString lines = options.toString();
    // Splitting an empty text would give a list with one empty line, and the extras would no
    // longer count as empty.
    if (!lines.isEmpty())
        extras.options = lines.split(QLatin1Char('\n'));
    return extras;
}

// The text after an option line's tag ("#EXTVLCOPT:", A-Z case ignored), or a null text for another line.
QString OptionText(const QString& line, const char* tag) {
    const QString prefix = QLatin1String(tag);
    // Callers tell the cases apart with isNull: a bare tag gives an empty text that is not null,
    // another line a null one.
    if (line.size() < prefix.size() || !SameTextAscii(line.left(prefix.size()), prefix))
        return QString();
    return line.mid(prefix.size());
}

// Splits "name=value" at its first "=", trimming both; false without one.
bool SplitPair(const QString& text, QString& name, QString& value) {
    // Only the first "=" separates, so a value may hold more of them: `name=a=b` gives the value
    // `a=b`.
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    name = Trim(text.left(eq));
    value = Trim(text.mid(eq + 1));
    return true;
}

// The header an "#EXTVLCOPT:" option (or an attribute) of this name gives, or an empty text.
QString VlcHeader(const QString& name) {
    for (const char* agent : {"http-user-agent", "user-agent"}) {
        if (SameTextAscii(name, QLatin1String(agent)))
            return QStringLiteral("User-Agent");
    }
    for (const char* referer : {"http-referrer", "http-referer", "referer", "referrer"}) {
        if (SameTextAscii(name, QLatin1String(referer)))
            return QStringLiteral("Referer");
    }
    return QString();
}

// "Referrer" is the Referer header under its other spelling.
QString HeaderName(const QString& name) {
    // Both spellings must become one name before headers are compared, or a request could carry
    // the two side by side.
    return SameTextAscii(name, QStringLiteral("Referrer")) ? QStringLiteral("Referer") : name;
}

// The request headers that the option lines name, each line as the player that reads it takes it:
// "#EXTVLCOPT:http-user-agent=…" and "http-referrer=…" (or "http-referer"); "#EXTHTTP:" with a JSON object of
// header names and values; "#KODIPROP:inputstream.adaptive.stream_headers=…" and "manifest_headers=…" with
// "&"-separated name=value pairs, values percent-encoded. A header named again takes the later value.
QList<QPair<QString, QString>> OptionHeaders(const QStringList& options) {
    QList<QPair<QString, QString>> headers;
    const auto set = [&](const QString& rawName, const QString& value) {
        const QString name = HeaderName(Trim(rawName));
        // An empty value is ignored and so does not clear a header that an earlier line set.
        if (name.isEmpty() || value.isEmpty())
            return;
        for (auto& header : headers) {
            if (SameTextAscii(header.first, name)) {
                // The later value takes the earlier one's place in the list, which keeps the order
                // in which headers were first named.
                header.second = value;
                return;
            }
        }
        headers.append({name, value});
    };
    for (const QString& line : options) {
        QString name, value;
        const QString vlc = OptionText(line, "#EXTVLCOPT:");
        if (!vlc.isNull() && SplitPair(vlc, name, value)) {
            const QString header = VlcHeader(name);
            if (!header.isEmpty())
                set(header, value);
            // The line has been recognised by its tag, so it is finished even if its option is not
            // a header.
            continue;
        }
        const QString http = OptionText(line, "#EXTHTTP:");
        if (!http.isNull()) {
            // Text that is not a JSON object parses to an empty one and adds nothing; values other
            // than strings are passed over.
            const QJsonObject object = QJsonDocument::fromJson(Trim(http).toUtf8()).object();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.value().isString())
                    set(it.key(), Trim(it.value().toString()));
            }
            continue;
        }
        const QString kodi = OptionText(line, "#KODIPROP:");
        if (!kodi.isNull() && SplitPair(kodi, name, value) &&
            (SameTextAscii(name, QStringLiteral("inputstream.adaptive.stream_headers")) ||
             SameTextAscii(name, QStringLiteral("inputstream.adaptive.manifest_headers")))) {
            // The pairs are separated before decoding, so an encoded "&" stays inside its value:
            // `User-Agent=A%26B&Referer=x` gives `A&B` and `x`, not three pieces.
            for (const QString& pair : value.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
                QString header, text;
                if (SplitPair(pair, header, text))
                    set(QUrl::fromPercentEncoding(header.toUtf8()), Trim(QUrl::fromPercentEncoding(text.toUtf8())));
            }
        }
    }
    return headers;
}

// Whether the "|" part of a URL already names the header.
bool CarriesHeader(const QString& suffix, std::initializer_list<const char*> names) {
    const QStringList pairs = suffix.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        // Without an "=", indexOf gives -1 and left(-1) returns the whole piece, so a bare name
        // counts as naming the header.
        const QString key = Trim(QUrl::fromPercentEncoding(pair.left(pair.indexOf(QLatin1Char('='))).toUtf8()));
        for (const char* name : names) {
            if (SameTextAscii(key, QLatin1String(name)))
                return true;
        }
    }
    return false;
}

}  // namespace

QString RecExtraTable() {
    return QStringLiteral("RecExtra");
}

void EnsureRecExtra(Connection& connection) {
    EnsureCompanionTable(connection, RecExtraTable(), kCreateTable, QStringLiteral("RecExtra_Delete"), kCreateTrigger);
}

ExtrasWriter::ExtrasWriter(Connection& connection) : m_connection(connection) {}

ExtrasWriter::~ExtrasWriter() = default;

void ExtrasWriter::write(qint64 fid, const EntryExtras& extras) {
    // Nothing to keep means nothing written: the table is not created, and a record the row
    // already has stays.
    if (extras.isEmpty())
        return;
    // The table check, the log entry and the preparation happen once per writer, at the first
    // entry with extras; later writes reuse the statement.
    if (!m_insert) {
        EnsureRecExtra(m_connection);  // a store opened by other means than the bootstrap
        LogStatement(kInsert);
        m_insert = std::make_unique<Statement>(m_connection.handle(), kInsert);
    }
    // SQLite accepts new bindings only on a statement that was reset after its last step.
    m_insert->reset();
    m_insert->bind(1, fid);
    m_insert->bind(2, extras.attributes.isEmpty() ? QVariant() : QVariant(extras.attributes));
    // The lines are joined with the same newline that ExtrasFrom splits at, so an option line must
    // not contain one itself.
    m_insert->bind(3, extras.options.isEmpty() ? QVariant() : QVariant(extras.options.join(QLatin1Char('\n'))));
    m_insert->step();
}

EntryExtras ExtrasOf(Connection& connection, qint64 fid) {
    const std::unique_ptr<Statement> query = PrepareCompanionStatement(connection, RecExtraTable(), kSelectOne);
    if (!query)
        return {};
    query->bind(1, fid);
    if (!query->step())
        return {};
    return ExtrasFrom(query->column(0), query->column(1));
}

QHash<qint64, EntryExtras> AllExtras(Connection& connection) {
    QHash<qint64, EntryExtras> all;
    // Without this check, preparing the query would fail in a store that has no such table.
    if (!TableExists(connection, RecExtraTable()))
        return all;
    LogStatement(kSelectAll);
    Statement query(connection.handle(), kSelectAll);
    while (query.step())
        all.insert(query.column(0).toLongLong(), ExtrasFrom(query.column(1), query.column(2)));
    return all;
}

QString StoredListHeader(Connection& connection) {
    if (!TableExists(connection, kSettingsTable))
        return QString();
    LogStatement(kSelectSetting);
    Statement query(connection.handle(), kSelectSetting);
    query.bind(1, kListHeaderName);
    // No stored row and a stored empty text both come back as an empty text.
    return query.step() ? query.column(0).toString() : QString();
}

void StoreListHeader(Connection& connection, const QString& attributes) {
    // The settings table is created by the first store of a header, not by reading one.
    if (!TableExists(connection, kSettingsTable))
        connection.execute(kCreateSettings);
    LogStatement(kStoreSetting);
    Statement insert(connection.handle(), kStoreSetting);
    // The name is the primary key, so storing again replaces the previous header and the store
    // holds just one.
    insert.bind(1, kListHeaderName);
    insert.bind(2, attributes);
    insert.step();
}

QString AttributeValue(const QString& attributes, const QString& name) {
    // The text is ours: `name="value"` pairs separated by one blank, values free of quotes.
    const QString key = name + QStringLiteral("=\"");
    qsizetype at = 0;
    while ((at = attributes.indexOf(key, at)) >= 0) {
        // A match may be the tail of a longer name. Looking for `id` in `tvg-id="a" id="b"` first
        // hits position 4, after a "-", and is rejected; the next hit, at 11, follows a blank and
        // gives `b`.
        const bool starts = at == 0 || attributes.at(at - 1) == QLatin1Char(' ');
        const qsizetype begin = at + key.size();
        const qsizetype end = attributes.indexOf(QLatin1Char('"'), begin);
        if (end < 0)
            return QString();
        if (starts)
            return attributes.mid(begin, end - begin);
        // The search resumes behind the closing quote, so the rejected attribute's value is not
        // searched.
        at = end + 1;
    }
    return QString();
}

QString UrlWithRequestHeaders(const QString& url, const EntryExtras& extras) {
    if (extras.isEmpty() || Trim(url).isEmpty())
        return url;
    QList<QPair<QString, QString>> headers = OptionHeaders(extras.options);
    // The attributes stand in for option lines that do not name the header.
    const auto fromAttribute = [&](const QString& header, const char* attribute) {
        // This also ranks the attribute spellings: once one of them has supplied the header, the
        // later ones find it present and do nothing.
        for (const auto& named : headers) {
            if (SameTextAscii(named.first, header))
                return;
        }
        const QString value = Trim(AttributeValue(extras.attributes, QLatin1String(attribute)));
        if (!value.isEmpty())
            headers.append({header, value});
    };
    for (const char* attribute : {"http-user-agent", "user-agent"})
        fromAttribute(QStringLiteral("User-Agent"), attribute);
    for (const char* attribute : {"http-referrer", "http-referer", "referer", "referrer"})
        fromAttribute(QStringLiteral("Referer"), attribute);
    // User-Agent and Referer first, the others in the order named.
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
        // Equal ranks keep their order because the sort is stable: X-A, Referer, X-B, User-Agent
        // becomes User-Agent, Referer, X-A, X-B.
        const auto rank = [](const QString& name) {
            return SameTextAscii(name, QStringLiteral("User-Agent")) ? 0
                   : SameTextAscii(name, QStringLiteral("Referer"))  ? 1
                                                                     : 2;
        };
        return rank(a.first) < rank(b.first);
    });
    const qsizetype bar = url.indexOf(QLatin1Char('|'));
    // The suffix is empty both without a "|" and with one at the very end; the position in `bar`
    // tells these apart when joining.
    const QString suffix = bar < 0 ? QString() : url.mid(bar + 1);
    QStringList pairs;
    for (const auto& [name, value] : headers) {
        // The URL's own "|" part comes first: a header it names is left as it says.
        const QByteArray key = name.toUtf8();
        // A Referer is also held back when the URL names it under its "Referrer" spelling.
        if (CarriesHeader(suffix, {key.constData()}) ||
            (name == QLatin1String("Referer") && CarriesHeader(suffix, {"Referrer"})))
            continue;
        // Encoding keeps "&", "=" and "|" inside a value from being read as separators: `A&B` is
        // written as `A%26B`.
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    // If no header is left to add, the URL goes back exactly as it came, without a trailing "|".
    if (pairs.isEmpty())
        return url;
    const QString joined = pairs.join(QLatin1Char('&'));
    if (bar < 0)
        return url + QLatin1Char('|') + joined;
    // An "&" is added only between two pairs: `u|` becomes `u|k=v`, `u|a=1&` becomes `u|a=1&k=v`,
    // and `u|a=1` becomes `u|a=1&k=v` as well.
    return suffix.isEmpty() || suffix.endsWith(QLatin1Char('&')) ? url + joined : url + QLatin1Char('&') + joined;
}

}  // namespace kestrova
