#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace kestrova {

class Connection;

// Each source's record over time: every check of a row with its time, verdict, figures and reason, the last
// kKeptChecks of each row, in a companion table of RecData keyed by fID (RecData keeps exactly its columns; a
// trigger removes a row's record with the row). Written beside the verdict, in the same transaction.
struct CheckHistoryEntry {
    QDateTime checkedAt;  // UTC, to the millisecond
    QString result;       // "OK", "NG", "TO"
    std::optional<int> width;
    std::optional<int> height;
    std::optional<int> connectMs;
    std::optional<int> speedKBps;
    QString reason;
};

// How many checks of each row are kept; older ones are dropped as new ones come.
constexpr int kKeptChecks = 30;

QString RecHistoryTable();

// Creates the table, its index and its delete trigger where missing. Raises with the store's message.
void EnsureRecHistory(Connection& connection);

// Adds a check to the row's record and drops the checks beyond the newest kKeptChecks.
void AppendCheckHistory(Connection& connection, qint64 fid, const CheckHistoryEntry& entry);

// The row's kept checks, newest first.
std::vector<CheckHistoryEntry> CheckHistoryOf(Connection& connection, qint64 fid);

struct CheckHistorySummary {
    int checks = 0;    // kept checks
    int okChecks = 0;  // of them OK
    QDateTime lastOk;  // the newest OK check kept; invalid when none
};

// The summary of one row's record (no checks when it has none).
CheckHistorySummary CheckHistorySummaryOf(Connection& connection, qint64 fid);
// The summary of every row that has a record.
QHash<qint64, CheckHistorySummary> CheckHistorySummaries(Connection& connection);

// How the record is shown where a user looks at one source (the desktop's status bar): "OK 27/30 次检查，最近 OK
// 2026-12-14 20:45";
// empty without checks.
QString CheckHistoryText(const CheckHistorySummary& summary);

// A condition on RecData (for a view's WHERE part) selecting the rows whose last `count` kept checks all failed
// (NG or TO); a row with fewer kept checks than that is not selected.
QString FailedLastCondition(int count);

}  // namespace kestrova
