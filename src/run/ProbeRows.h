#pragma once

#include "check/ProbeDecision.h"
#include "store/ColumnCatalogue.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

namespace kestrova {

class Connection;
class Dataset;

// What a check run needs of the rows in view: claiming the next unclaimed row for a probe slot, and writing a
// probe's verdict and measurements back. Both suspend the grid while they walk, and resume it on every path.

struct ClaimedChannel {
    bool claimed = false;
    qint64 id = 0;
    QString url;        // as stored (may be empty), with the request headers its extras name (UrlWithRequestHeaders)
    QString storedUrl;  // exactly as stored
    QList<qint64> removed;  // unclaimed rows of the view passed over because another process deleted them
};

// Marks the next unclaimed row (fThread NULL, 0 or less) after the row `lastId` (from the top for 0 or when
// that row is gone) with slot + 1. A row of the view that the table no longer holds (another process deleted it)
// is passed over and named in `removed`; so are the rows in `passOver` (found deleted by an earlier claim). The
// view's current row is left on the claimed row, or on the last row when nothing was claimed. Call inside a write
// transaction, so that no row goes between the claim and the test that it is there.
ClaimedChannel ClaimNextChannel(Dataset& view, int slot, qint64 lastId, const QSet<qint64>& passOver = {});

struct ProbeOutcome {
    int verdict = VerdictNone;  // ProbeVerdict
    int videoWidth = 0;
    int videoHeight = 0;
    int connectMs = 0;
    int speedKBps = 0;
    QString reason{};        // why the check ended as it did (check/FailureReason.h)
    QDateTime checkedAt{};   // when it ended, UTC
    bool speedKnown = true;  // false: the source played but no rate could be measured; stored as NULL, never 0
};

// The fResult code a verdict is stored as; resultNull for none.
StoredResult StoredResultOf(int verdict);

// Writes the outcome into the row `channelId`: fResult from the verdict, the measurements only for OK (NULL
// otherwise), and the reason and check time into the row's check record (RecCheck). A row of the view is edited in
// place and the view returns to its current row; a row that has left the view (the filter changed during the run) is
// written straight into the table, so no result is lost. A row that the table no longer holds (another process
// deleted it) gets nothing: false. Changes that another process made to the row's other columns (group, name,
// extras) stay as they are.
bool StoreProbeResult(Dataset& view, Connection& connection, qint64 channelId, const ProbeOutcome& outcome);

// Writes the outcome, stored as StoreProbeResult stores it, into the table's row whose fUrl is exactly `url`
// (results checked on another copy of the store), unless the row's own check is as recent or more (its
// check record's time is not older than the outcome's): a stale result never overwrites a fresher check.
enum class StoredByUrl { Stored, NotInStore, NotNewer };
StoredByUrl StoreProbeResultByUrl(Connection& connection, const QString& url, const ProbeOutcome& outcome);

}  // namespace kestrova
