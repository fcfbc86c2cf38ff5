/*
 * Keeps the last written check of each row, its reason and time, in an SQLite table and formats it
 * for display. CheckTimeText and CheckTimeFrom are the two directions of the stored time, so
 * CheckRecordOf reads back what WriteCheckRecord stored. Writing hands EnsureRecCheck along for a
 * store without the table, while reading answers such a store with an empty record.
 */
#include "store/RecCheck.h"

#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

#include <QRegularExpression>

namespace kestrova {

namespace {

const QString kCreateTable =
    QStringLiteral("Create Table RecCheck (fID integer primary key, fReason text, fCheckedAt text)");
const QString kCreateTrigger = QStringLiteral(
    "Create Trigger RecCheck_Delete after delete on RecData begin delete from RecCheck where fID = old.fID; end");
// With fID as the primary key, a second record for the same row takes the place of the first
// instead of failing.
const QString kInsert = QStringLiteral("insert or replace into RecCheck (fID, fReason, fCheckedAt) values (?, ?, ?)");
const QString kSelectOne = QStringLiteral("select fReason, fCheckedAt from RecCheck where fID = ?");

}  // namespace

QString RecCheckTable() {
    return QStringLiteral("RecCheck");
}

void EnsureRecCheck(Connection& connection) {
    EnsureCompanionTable(connection, RecCheckTable(), kCreateTable, QStringLiteral("RecCheck_Delete"), kCreateTrigger);
}

// Stored times share one fixed-width UTC form, so comparing them as text orders them by time; the
// queries on RecHistory rely on this.
QString CheckTimeText(const QDateTime& at) {
    return at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime CheckTimeFrom(const QString& text) {
    // A date, a time and the UTC mark; nothing else is a check time.
    static const QRegularExpression utc(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,3})?(Z|\+00:00|\+00|\+0000)$)"));
    // Qt reads an ISO time without a zone mark as local time, so "2026-12-14T19:45:08" has to be
    // turned away here.
    if (!utc.match(text).hasMatch())
        return QDateTime();
    // The pattern checks only digits and their places: month 13 passes it and comes out invalid
    // here.
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    return at.isValid() ? at.toUTC() : QDateTime();
}

QString CheckRecordText(const CheckRecord& record) {
    if (record.isEmpty())
        return QString();
    const QString at = record.checkedAt.isValid()
                           ? record.checkedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                           : QString();
    if (record.reason.isEmpty() || at.isEmpty())
        return record.reason + at;
    return record.reason + QStringLiteral(" · ") + at;
}

void WriteCheckRecord(Connection& connection, qint64 fid, const CheckRecord& record) {
    const std::unique_ptr<Statement> insert =
        PrepareCompanionWrite(connection, RecCheckTable(), kInsert, &EnsureRecCheck);
    insert->bind(1, fid);
    insert->bind(2, record.reason.isEmpty() ? QVariant() : QVariant(record.reason));
    const QString at = CheckTimeText(record.checkedAt);
    insert->bind(3, at.isEmpty() ? QVariant() : QVariant(at));
    insert->step();
}

CheckRecord CheckRecordOf(Connection& connection, qint64 fid) {
    const std::unique_ptr<Statement> query = PrepareCompanionStatement(connection, RecCheckTable(), kSelectOne);
    if (!query)
        return {};
    query->bind(1, fid);
    if (!query->step())
        return {};
    return {query->column(0).toString(), CheckTimeFrom(query->column(1).toString())};
}

}  // namespace kestrova
