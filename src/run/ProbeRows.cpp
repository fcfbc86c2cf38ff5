#include "run/ProbeRows.h"

#include "store/ColumnCatalogue.h"
#include "store/Dataset.h"
#include "store/RecCheck.h"
#include "store/RecExtra.h"
#include "store/RecHistory.h"
#include "store/Sqlite.h"
#include "store/StatementLog.h"

#include <QScopeGuard>

namespace kestrova {

StoredResult StoredResultOf(int verdict) {
    switch (verdict) {
    case VerdictOK:
        return resultOK;
    case VerdictNG:
        return resultNG;
    case VerdictTO:
        return resultTO;
    default:
        return resultNull;
    }
}

namespace {

// Suspends the view's attached controls until it leaves scope.
class ControlsSuspended {
public:
    explicit ControlsSuspended(Dataset& view) : m_view(view) { m_view.disableControls(); }
    ~ControlsSuspended() { m_view.enableControls(); }
    // Not copyable, because a copy's destructor would enable the controls a second time for one
    // disable.
    ControlsSuspended(const ControlsSuspended&) = delete;
    ControlsSuspended& operator=(const ControlsSuspended&) = delete;

private:
    Dataset& m_view;
};

// The stored form of an outcome: fResult from the verdict (NULL when undecided), the four measurements
// (fVWidth, fVHeight, fConnect, fSpeed) only for OK.
struct StoredOutcome {
    QVariant result;
    // Each stays a null QVariant unless the verdict is OK. The writers turn null into NULL, which
    // also clears the figures of an earlier check.
    QVariant measurements[4];
};

StoredOutcome StoredFormOf(const ProbeOutcome& outcome) {
    const bool ok = outcome.verdict == VerdictOK;
    StoredOutcome stored;
    if (const StoredResult result = StoredResultOf(outcome.verdict); result != resultNull)
        stored.result = QString::fromLatin1(ResultCode[size_t(result)]);
    if (ok) {
        stored.measurements[0] = outcome.videoWidth;
        stored.measurements[1] = outcome.videoHeight;
        stored.measurements[2] = outcome.connectMs;
        if (outcome.speedKnown)
            stored.measurements[3] = outcome.speedKBps;
    }
    return stored;
}

// Writes the outcome straight into the table's rows where `keyColumn` equals `key`; returns how many.
int UpdateResultWhere(Connection& connection, const char* keyColumn, const QVariant& key, const StoredOutcome& stored) {
    // A placeholder cannot stand for a column name, so keyColumn is spliced into the text and must
    // be a fixed name from the code. The values are bound.
    const QString sql =
        QStringLiteral("Update RecData set fResult=?, fVWidth=?, fVHeight=?, fConnect=?, fSpeed=? where %1=?")
            .arg(QLatin1String(keyColumn));
    LogStatement(sql);
    Statement update(connection.handle(), sql);
    // Placeholders count from 1: the result is 1, the measurements are 2 to 5 and the key is 6.
    update.bind(1, stored.result);
    for (int i = 0; i < 4; ++i)
        update.bind(i + 2, stored.measurements[i]);
    update.bind(6, key);
    // The update runs when it is stepped. The change count is read straight afterwards, before
    // another statement on this connection can replace it.
    while (update.step()) {
    }
    return connection.changes();
}

bool RowInTable(Connection& connection, qint64 fid) {
    const QString sql = QStringLiteral("select 1 from RecData where fID=?");
    LogStatement(sql);
    Statement find(connection.handle(), sql);
    find.bind(1, fid);
    return find.step();
}

// Writes the view's current row, in edit state with a value changed (so that the write reaches the table): true
// when written, false (the edit cancelled) when the table no longer holds the row. The view writes by fID, so a row
// that another process changed otherwise is still found; a write that finds no row is told apart from a store refusal
// by looking for the row.
bool PostUnlessDeleted(Dataset& view, qint64 fid) {
    try {
        view.post();
        return true;
    } catch (...) {
        view.cancel();
        if (!RowInTable(view.connection(), fid))
            return false;
        throw;
    }
}

}  // namespace

ClaimedChannel ClaimNextChannel(Dataset& view, int slot, qint64 lastId, const QSet<qint64>& passOver) {
    ClaimedChannel result;
    if (!view.active() || view.isEmpty())
        return result;
    const ControlsSuspended suspended(view);
    view.first();
    view.locate(lastId);
    const int thread = view.fieldByName(QStringLiteral("fThread"));
    const int fidField = view.fieldByName(QStringLiteral("fID"));
    for (; !view.eof(); view.next()) {
        if (view.asInteger(thread) > 0)
            continue;
        const qint64 fid = view.asInteger(fidField);
        if (passOver.contains(fid) || result.removed.contains(fid))
            continue;
        view.edit();
        try {
            view.setAsInteger(thread, slot + 1);
        } catch (...) {
            view.cancel();
            throw;
        }
        if (!PostUnlessDeleted(view, fid)) {
            result.removed.append(fid);
            continue;
        }
        result.claimed = true;
        result.id = fid;
        result.storedUrl = view.asString(view.fieldByName(QStringLiteral("fUrl")));
        result.url = UrlWithRequestHeaders(result.storedUrl, ExtrasOf(view.connection(), result.id));
        break;
    }
    return result;
}

namespace {

// The row's last check (its reason and time) and, for a decided one, its place in the source's record; in the
// caller's transaction, beside the verdict.
void RecordCheck(Connection& connection, qint64 fid, const ProbeOutcome& outcome, const StoredOutcome& stored) {
    WriteCheckRecord(connection, fid, {outcome.reason, outcome.checkedAt});
    if (stored.result.isNull())
        return;
    const auto figure = [&](int i) {
        return stored.measurements[i].isNull() ? std::nullopt : std::optional<int>(stored.measurements[i].toInt());
    };
    AppendCheckHistory(
        connection, fid,
        {outcome.checkedAt, stored.result.toString(), figure(0), figure(1), figure(2), figure(3), outcome.reason});
}

}  // namespace

bool StoreProbeResult(Dataset& view, Connection& connection, qint64 channelId, const ProbeOutcome& outcome) {
    // Deleted by another process: nothing to store (a write that changes no value would not tell).
    if (!RowInTable(connection, channelId))
        return false;
    const StoredOutcome stored = StoredFormOf(outcome);
    const QVariant& result = stored.result;
    const QVariant* measurements = stored.measurements;

    if (view.active() && !view.isEmpty()) {
        const ControlsSuspended suspended(view);
        const Dataset::Bookmark mark = view.bookmark();
        const auto back = qScopeGuard([&] { view.gotoBookmark(mark); });
        if (view.locate(channelId)) {
            view.edit();
            try {
                const int resultField = view.fieldByName(QStringLiteral("fResult"));
                if (result.isNull())
                    view.setNull(resultField);
                else
                    view.setAsString(resultField, result.toString());
                const char* columns[4] = {"fVWidth", "fVHeight", "fConnect", "fSpeed"};
                for (int i = 0; i < 4; ++i) {
                    const int field = view.fieldByName(QLatin1String(columns[i]));
                    if (measurements[i].isNull())
                        view.setNull(field);
                    else
                        view.setAsInteger(field, measurements[i].toLongLong());
                }
                view.post();
            } catch (...) {
                view.cancel();
                throw;
            }
            RecordCheck(connection, channelId, outcome, stored);
            return true;
        }
    }
    // Not in view any more: write the table's row directly.
    UpdateResultWhere(connection, "fID", channelId, stored);
    RecordCheck(connection, channelId, outcome, stored);
    return true;
}

StoredByUrl StoreProbeResultByUrl(Connection& connection, const QString& url, const ProbeOutcome& outcome) {
    const QString sql = QStringLiteral("select fID from RecData where fUrl=?");
    LogStatement(sql);
    Statement find(connection.handle(), sql);
    find.bind(1, url);
    if (!find.step())
        return StoredByUrl::NotInStore;
    const qint64 fid = find.column(0).toLongLong();
    const QDateTime last = CheckRecordOf(connection, fid).checkedAt;
    if (last.isValid() && !(last < outcome.checkedAt))
        return StoredByUrl::NotNewer;
    const StoredOutcome stored = StoredFormOf(outcome);
    UpdateResultWhere(connection, "fID", fid, stored);
    RecordCheck(connection, fid, outcome, stored);
    return StoredByUrl::Stored;
}

}  // namespace kestrova
