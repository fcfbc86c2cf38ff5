#include "store/RecExtra.h"

#include "common/TextUtil.h"
#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

#include <QUrl>

namespace kestrova {

namespace {

const QString kCreateTable =
    QStringLiteral("Create Table RecExtra (fID integer primary key, fAttrs text, fOptions text)");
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

bool TriggerExists(Connection& connection, const QString& name) {
    Statement query(connection.handle(),
                    QStringLiteral("select count(*) from sqlite_master where type = 'trigger' and name = ? "
                                   "collate nocase"));
    query.bind(1, name);
    return query.step() && query.column(0).toLongLong() > 0;
}

EntryExtras ExtrasFrom(const QVariant& attributes, const QVariant& options) {
    EntryExtras extras;
    extras.attributes = attributes.toString();
    const QString lines = options.toString();
    if (!lines.isEmpty())
        extras.options = lines.split(QLatin1Char('\n'));
    return extras;
}

// The value of an option line "#EXTVLCOPT:name=value" when its name is `name` (A-Z case ignored).
bool OptionValue(const QString& line, const QString& name, QString& value) {
    static const QString prefix = QStringLiteral("#EXTVLCOPT:");
    if (line.size() <= prefix.size() || !SameTextAscii(line.left(prefix.size()), prefix))
        return false;
    const QString option = line.mid(prefix.size());
    const qsizetype eq = option.indexOf(QLatin1Char('='));
    if (eq < 0 || !SameTextAscii(Trim(option.left(eq)), name))
        return false;
    value = Trim(option.mid(eq + 1));
    return true;
}

// The header value the extras give for one of the names it goes by; the last option line wins, then an
// attribute.
QString HeaderValue(const EntryExtras& extras, std::initializer_list<const char*> names) {
    QString found;
    for (const char* name : names) {
        for (const QString& line : extras.options) {
            QString value;
            if (OptionValue(line, QLatin1String(name), value) && !value.isEmpty())
                found = value;
        }
    }
    if (!found.isEmpty())
        return found;
    for (const char* name : names) {
        const QString value = Trim(AttributeValue(extras.attributes, QLatin1String(name)));
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

// Whether the "|" part of a URL already names the header.
bool CarriesHeader(const QString& suffix, std::initializer_list<const char*> names) {
    const QStringList pairs = suffix.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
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
    if (!TableExists(connection, RecExtraTable()))
        connection.execute(kCreateTable);
    if (!TriggerExists(connection, QStringLiteral("RecExtra_Delete")))
        connection.execute(kCreateTrigger);
}

ExtrasWriter::ExtrasWriter(Connection& connection) : m_connection(connection) {}

ExtrasWriter::~ExtrasWriter() = default;

void ExtrasWriter::write(qint64 fid, const EntryExtras& extras) {
    if (extras.isEmpty())
        return;
    if (!m_insert) {
        EnsureRecExtra(m_connection);  // a store opened by other means than the bootstrap
        LogStatement(kInsert);
        m_insert = std::make_unique<Statement>(m_connection.handle(), kInsert);
    }
    m_insert->reset();
    m_insert->bind(1, fid);
    m_insert->bind(2, extras.attributes.isEmpty() ? QVariant() : QVariant(extras.attributes));
    m_insert->bind(3, extras.options.isEmpty() ? QVariant() : QVariant(extras.options.join(QLatin1Char('\n'))));
    m_insert->step();
}

EntryExtras ExtrasOf(Connection& connection, qint64 fid) {
    // Runs once per probe: the table is looked for only when the statement cannot be prepared.
    LogStatement(kSelectOne);
    std::unique_ptr<Statement> query;
    try {
        query = std::make_unique<Statement>(connection.handle(), kSelectOne);
    } catch (const StoreError&) {
        if (!TableExists(connection, RecExtraTable()))
            return {};
        throw;
    }
    query->bind(1, fid);
    if (!query->step())
        return {};
    return ExtrasFrom(query->column(0), query->column(1));
}

QHash<qint64, EntryExtras> AllExtras(Connection& connection) {
    QHash<qint64, EntryExtras> all;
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
    return query.step() ? query.column(0).toString() : QString();
}

void StoreListHeader(Connection& connection, const QString& attributes) {
    if (!TableExists(connection, kSettingsTable))
        connection.execute(kCreateSettings);
    LogStatement(kStoreSetting);
    Statement insert(connection.handle(), kStoreSetting);
    insert.bind(1, kListHeaderName);
    insert.bind(2, attributes);
    insert.step();
}

QString AttributeValue(const QString& attributes, const QString& name) {
    // The text is ours: `name="value"` pairs separated by one blank, values free of quotes.
    const QString key = name + QStringLiteral("=\"");
    qsizetype at = 0;
    while ((at = attributes.indexOf(key, at)) >= 0) {
        const bool starts = at == 0 || attributes.at(at - 1) == QLatin1Char(' ');
        const qsizetype begin = at + key.size();
        const qsizetype end = attributes.indexOf(QLatin1Char('"'), begin);
        if (end < 0)
            return QString();
        if (starts)
            return attributes.mid(begin, end - begin);
        at = end + 1;
    }
    return QString();
}

QString UrlWithRequestHeaders(const QString& url, const EntryExtras& extras) {
    if (extras.isEmpty() || Trim(url).isEmpty())
        return url;
    static const std::initializer_list<const char*> agentNames = {"http-user-agent", "user-agent"};
    static const std::initializer_list<const char*> refererNames = {"http-referrer", "http-referer", "referer",
                                                                    "referrer"};
    const qsizetype bar = url.indexOf(QLatin1Char('|'));
    const QString suffix = bar < 0 ? QString() : url.mid(bar + 1);
    QStringList pairs;
    const QString agent = HeaderValue(extras, agentNames);
    if (!agent.isEmpty() && !CarriesHeader(suffix, {"User-Agent"}))
        pairs.append(QStringLiteral("User-Agent=") + QString::fromLatin1(QUrl::toPercentEncoding(agent)));
    const QString referer = HeaderValue(extras, refererNames);
    if (!referer.isEmpty() && !CarriesHeader(suffix, {"Referer", "Referrer"}))
        pairs.append(QStringLiteral("Referer=") + QString::fromLatin1(QUrl::toPercentEncoding(referer)));
    if (pairs.isEmpty())
        return url;
    const QString joined = pairs.join(QLatin1Char('&'));
    if (bar < 0)
        return url + QLatin1Char('|') + joined;
    return suffix.isEmpty() || suffix.endsWith(QLatin1Char('&')) ? url + joined : url + QLatin1Char('&') + joined;
}

}  // namespace kestrova
