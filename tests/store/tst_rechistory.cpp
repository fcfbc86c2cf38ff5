// Each source's record over time: the kept checks, their summary, and the filter on a run of failures, on a
// real store.
#include "store/RecHistory.h"
#include "store/Sqlite.h"
#include "store/StoreQueries.h"
#include "support/TempStore.h"

#include <QtTest>

using namespace kestrova;

namespace {

CheckHistoryEntry Check(int minute, const QString& result, std::optional<int> speed = std::nullopt) {
    CheckHistoryEntry entry;
    entry.checkedAt = QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC).addSecs(60 * minute);
    entry.result = result;
    entry.speedKBps = speed;
    entry.reason = result == "OK" ? "played" : "refused";
    return entry;
}

}  // namespace

class TestRecHistory : public QObject {
    Q_OBJECT
private slots:
    void keptChecksAndTheirSummary() {
        test::OpenedStore store;
        store.connection.execute("Insert into RecData (fUrl) Values ('http://a/1')");
        const qint64 fid = store.connection.lastInsertRowId();
        for (int minute = 0; minute < kKeptChecks + 5; ++minute)
            AppendCheckHistory(store.connection, fid, Check(minute, minute % 3 == 0 ? "OK" : "NG", 100 + minute));
        const std::vector<CheckHistoryEntry> kept = CheckHistoryOf(store.connection, fid);
        QCOMPARE(int(kept.size()), kKeptChecks);
        QCOMPARE(kept.front().checkedAt, Check(kKeptChecks + 4, "").checkedAt);  // newest first
        QCOMPARE(kept.back().checkedAt, Check(5, "").checkedAt);                 // the five oldest dropped
        QCOMPARE(kept.front().speedKBps, std::optional<int>(100 + kKeptChecks + 4));
        const CheckHistorySummary summary = CheckHistorySummaries(store.connection).value(fid);
        QCOMPARE(summary.checks, kKeptChecks);
        QCOMPARE(summary.okChecks, 10);  // minutes 6, 9, ..., 33
        QCOMPARE(summary.lastOk, Check(33, "").checkedAt);

        // The record goes with its row.
        store.connection.execute("Delete from RecData");
        QVERIFY(CheckHistoryOf(store.connection, fid).empty());
    }

    // The rows whose last K kept checks all failed: not a row that failed once, nor one with fewer checks; the
    // condition survives being cut out of a view for a bulk statement.
    void failedLastSelectsWhatHasBeenDeadForAWhile() {
        test::OpenedStore store;
        const QStringList patterns{"NG NG NG", "OK NG NG", "NG NG OK", "TO NG", "NG TO NG NG"};
        QList<qint64> ids;
        for (int i = 0; i < patterns.size(); ++i) {
            store.connection.execute(QStringLiteral("Insert into RecData (fUrl) Values ('http://a/%1')").arg(i));
            ids.append(store.connection.lastInsertRowId());
            const QStringList results = patterns[i].split(' ');
            for (int minute = 0; minute < results.size(); ++minute)
                AppendCheckHistory(store.connection, ids.last(), Check(minute, results[minute]));
        }
        store.connection.execute("Insert into RecData (fUrl) Values ('http://never/checked')");
        const QString statement = ViewStatementWhere(FailedLastCondition(3));
        QCOMPARE(test::QueryRows(store.temp.storePath(), QString(statement).replace("Select *", "Select fUrl")),
                 (QStringList{"http://a/0", "http://a/4"}));
        QCOMPARE(
            test::QueryRows(store.temp.storePath(), "Select fUrl from RecData " + ExtractWhereClause(statement + "\n")),
            (QStringList{"http://a/0", "http://a/4"}));
        QCOMPARE(
            test::QueryRows(store.temp.storePath(),
                            QString(ViewStatementWhere(FailedLastCondition(1))).replace("Select *", "Select fUrl")),
            (QStringList{"http://a/0", "http://a/1", "http://a/3", "http://a/4"}));
    }
};

QTEST_GUILESS_MAIN(TestRecHistory)
#include "tst_rechistory.moc"
