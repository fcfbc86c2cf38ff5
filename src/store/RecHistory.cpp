/*
 * Keeps a bounded history of checks per row in SQLite and derives counts, the newest OK time and a
 * filter condition from it. AppendCheckHistory inserts a check and then trims the row's surplus,
 * so the reading functions work on what is left and need no limit of their own. Times are written
 * and read with RecCheck's text form, whose text order is time order; sorting, max() and the
 * comparison in FailedLastCondition depend on that. Reading a store without the table gives empty
 * results.
 */
#include "store/RecHistory.h"

#include "store/RecCheck.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"

namespace kestrova {

namespace {

// There is no unique key, so one fID can have many checks, even two with the same time; the
// implicit rowid then tells them apart.
const QString kCreateTable = QStringLiteral(
    "Create Table RecHistory (fID integer not null, fCheckedAt text not null, fResult text, fVWidth integer, "
    "fVHeight integer, fConnect integer, fSpeed integer, fReason text)");
const QString kCreateTrigger = QStringLiteral(
    "Create Trigger RecHistory_Delete after delete on RecData begin delete from RecHistory where fID = old.fID; "
    "end");
// Serves the lookups by row and time, and may be run again because of "if not exists".
const QString kCreateIndex = QStringLiteral("Create Index if not exists RecHistory_ID on RecHistory (fID, fCheckedAt)");
const QString kInsert = QStringLiteral(
    "insert into RecHistory (fID, fCheckedAt, fResult, fVWidth, fVHeight, fConnect, fSpeed, fReason) values (?, ?, "
    "?, ?, ?, ?, ?, ?)");
// Everything of the row older than its newest kKeptChecks checks.
const QString kTrim =
    QStringLiteral(
        "delete from RecHistory where fID = ?1 and rowid not in (select rowid from RecHistory where fID = ?1 order by "
        "fCheckedAt desc, rowid desc limit %1)")
        .arg(kKeptChecks);
const QString kSelectOne = QStringLiteral(
    "select fCheckedAt, fResult, fVWidth, fVHeight, fConnect, fSpeed, fReason from RecHistory where fID = ? order "
    "by fCheckedAt desc, rowid desc");
// A comparison yields 1 or 0, so sum() counts the OK checks. The case gives NULL for other
// results, which max() skips; a row with no OK check gets NULL and so an invalid lastOk.
const QString kSummaries = QStringLiteral(
    "select fID, count(*), sum(fResult = 'OK'), max(case when fResult = 'OK' then fCheckedAt end) from RecHistory "
    "group by fID");

QVariant Optional(const std::optional<int>& value) {
    return value ? QVariant(qlonglong(*value)) : QVariant();
}

// NULL has to be tested before toInt(), which would turn a missing figure into a measured 0.
std::optional<int> OptionalAt(const Statement& query, int column) {
    const QVariant value = query.column(column);
    return value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
}

}  // namespace

QString RecHistoryTable() {
    return QStringLiteral("RecHistory");
}

void EnsureRecHistory(Connection& connection) {
    EnsureCompanionTable(connection, RecHistoryTable(), kCreateTable, QStringLiteral("RecHistory_Delete"),
                         kCreateTrigger);
    // Comes after the table it indexes, and runs on each call, so a table that lacks the index
    // gains it.
    connection.execute(kCreateIndex);
}

void AppendCheckHistory(Connection& connection, qint64 fid, const CheckHistoryEntry& entry) {
    const std::unique_ptr<Statement> insert =
        PrepareCompanionWrite(connection, RecHistoryTable(), kInsert, &EnsureRecHistory);
    insert->bind(1, fid);
    // The column is "not null", so a check without a valid time is recorded as made now.
    insert->bind(2, CheckTimeText(entry.checkedAt.isValid() ? entry.checkedAt : QDateTime::currentDateTimeUtc()));
    insert->bind(3, entry.result.isEmpty() ? QVariant() : QVariant(entry.result));
    insert->bind(4, Optional(entry.width));
    insert->bind(5, Optional(entry.height));
    insert->bind(6, Optional(entry.connectMs));
    insert->bind(7, Optional(entry.speedKBps));
    insert->bind(8, entry.reason.isEmpty() ? QVariant() : QVariant(entry.reason));
    insert->step();
    // Prepared only after the insert, when the table is sure to exist. The new check counts among
    // the kept ones: with a limit of 30, the 31st insert pushes out the check with the oldest
    // time, which is the new one itself if its time is older than the rest.
    Statement trim(connection.handle(), kTrim);
    trim.bind(1, fid);
    trim.step();
}

std::vector<CheckHistoryEntry> CheckHistoryOf(Connection& connection, qint64 fid) {
    std::vector<CheckHistoryEntry> entries;
    const std::unique_ptr<Statement> query = PrepareCompanionStatement(connection, RecHistoryTable(), kSelectOne);
    if (!query)
        return entries;
    query->bind(1, fid);
    while (query->step()) {
        entries.push_back({CheckTimeFrom(query->column(0).toString()), query->column(1).toString(),
                           OptionalAt(*query, 2), OptionalAt(*query, 3), OptionalAt(*query, 4), OptionalAt(*query, 5),
                           query->column(6).toString()});
    }
    return entries;
}

CheckHistorySummary CheckHistorySummaryOf(Connection& connection, qint64 fid) {
    // Without "group by" the aggregates give one row even when nothing matches: count(*) is 0,
    // sum() would be NULL and becomes 0, and max() stays NULL.
    static const QString one = QStringLiteral(
        "select count(*), ifnull(sum(fResult = 'OK'), 0), max(case when fResult = 'OK' then fCheckedAt end) from "
        "RecHistory where fID = ?");
    const std::unique_ptr<Statement> query = PrepareCompanionStatement(connection, RecHistoryTable(), one);
    if (!query)
        return {};
    query->bind(1, fid);
    if (!query->step())
        return {};
    return {query->column(0).toInt(), query->column(1).toInt(), CheckTimeFrom(query->column(2).toString())};
}

// Grouping yields no line for a row without checks, so such a row has no key in the hash.
QHash<qint64, CheckHistorySummary> CheckHistorySummaries(Connection& connection) {
    QHash<qint64, CheckHistorySummary> summaries;
    const std::unique_ptr<Statement> query = PrepareCompanionStatement(connection, RecHistoryTable(), kSummaries);
    if (!query)
        return summaries;
    while (query->step()) {
        summaries.insert(query->column(0).toLongLong(), {query->column(1).toInt(), query->column(2).toInt(),
                                                         CheckTimeFrom(query->column(3).toString())});
    }
    return summaries;
}

QString CheckHistoryText(const CheckHistorySummary& summary) {
    if (summary.checks == 0)
        return QString();
    QString text = QStringLiteral("OK %1/%2 次检查").arg(summary.okChecks).arg(summary.checks);
    if (summary.lastOk.isValid())
        text += QStringLiteral("，最近 OK %1")
                    .arg(summary.lastOk.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    return text;
}

// The condition names RecData.fID, so it fits only a query over RecData. Example: of 8 kept checks
// the fifth is the newest OK, so 3 are newer; the row is selected for a count of 3 but not of 4. A
// check with exactly the time of that OK is not counted. A count of 0 selects every row.
QString FailedLastCondition(int count) {
    // The checks newer than the row's newest OK one are its run of failures. Written without "group" and
    // "order", which end a view's WHERE part where bulk statements cut it out (ExtractWhereClause).
    return QStringLiteral(
               "(select count(*) from RecHistory h where h.fID = RecData.fID and h.fCheckedAt > ifnull((select "
               "max(o.fCheckedAt) from RecHistory o where o.fID = RecData.fID and o.fResult = 'OK'), '')) >= %1")
        .arg(count);
}

}  // namespace kestrova
