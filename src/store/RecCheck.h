#pragma once

#include <QDateTime>
#include <QString>

namespace kestrova {

class Connection;

// Why a row's last check ended as it did and when it was made, for the maintainer to sort and filter by:
// the companion table of RecData keyed by fID (RecData keeps exactly its own columns; fRemark stays the
// user's). A trigger removes a row's record with the row, whatever statement deletes it.
struct CheckRecord {
    QString reason;       // a short stable text (check/FailureReason.h)
    QDateTime checkedAt;  // UTC, to the millisecond

    bool isEmpty() const { return reason.isEmpty() && !checkedAt.isValid(); }
};

QString RecCheckTable();

// Creates the table and its delete trigger where missing, so a store made before them upgrades in place.
// Raises with the store's message.
void EnsureRecCheck(Connection& connection);

// The stored form of a check time: ISO 8601 in UTC with milliseconds and "Z" ("2026-12-14T19:45:08.123Z").
QString CheckTimeText(const QDateTime& at);
// A check time read back; invalid unless the text is an ISO 8601 time in UTC ("Z" or "+00:00").
QDateTime CheckTimeFrom(const QString& text);

// How a record is shown to the user (the hint of a row's result cell, the status bar): the reason, then the
// local time of the check ("http 404 · 2026-12-14 20:45:08"); empty for an empty record.
QString CheckRecordText(const CheckRecord& record);

// Writes the record of the row `fid` (creating the table where missing), replacing its earlier one.
void WriteCheckRecord(Connection& connection, qint64 fid, const CheckRecord& record);

// The record of one row; empty when it has none or the store has no such table.
CheckRecord CheckRecordOf(Connection& connection, qint64 fid);

}  // namespace kestrova
