#include "check/SourceUrl.h"
#include "run/ProbeRows.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/RecCheck.h"
#include "store/RecExtra.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"
#include "support/TempStore.h"

#include <QtTest>

using namespace kestrova;
using test::QueryRows;

namespace {

// Five channels; rows 4 and 5 are NG from an earlier run, row 3 carries a stale claim of 0.
struct Store : test::OpenedStore {
    Store() {
        connection.execute("Insert into RecData (fUrl) Values ('http://h/1')");
        connection.execute("Insert into RecData (fUrl) Values ('http://h/2')");
        connection.execute("Insert into RecData (fUrl, fThread) Values ('http://h/3', 0)");
        connection.execute("Insert into RecData (fUrl, fResult) Values ('http://h/4', 'NG')");
        connection.execute("Insert into RecData (fUrl, fResult) Values ('http://h/5', 'NG')");
        view.requery();
    }
    QStringList rows(const QString& columns) const {
        return QueryRows(temp.storePath(), "select " + columns + " from RecData order by fID");
    }
};

}  // namespace

class TestProbeRows : public QObject {
    Q_OBJECT
private slots:
    void claimsFollowTheViewOrder() {
        Store s;
        QSignalSpy repaints(&s.view, &Dataset::dataReset);
        const ClaimedChannel first = ClaimNextChannel(s.view, 0, 0);
        QVERIFY(first.claimed);
        QCOMPARE(first.id, 1);
        QCOMPARE(first.url, QStringLiteral("http://h/1"));
        QCOMPARE(ClaimNextChannel(s.view, 1, 0).id, 2);  // slot 1 starts at the top too and skips row 1
        QCOMPARE(ClaimNextChannel(s.view, 0, 1).id, 3);  // a claim of 0 counts as none
        QCOMPARE(s.view.recNo(), 3);                     // the view follows the latest claim
        QCOMPARE(ClaimNextChannel(s.view, 1, 2).id, 4);
        QCOMPARE(ClaimNextChannel(s.view, 0, 99).id, 5);  // a row that is gone: from the top
        const ClaimedChannel none = ClaimNextChannel(s.view, 1, 4);
        QVERIFY(!none.claimed);
        QCOMPARE(s.view.recNo(), 5);
        QCOMPARE(s.rows("fThread"), (QStringList{"1", "2", "1", "2", "1"}));
        QCOMPARE(repaints.count(), 0);  // a claim refreshes the rows it touched, never the whole grid
    }

    // A row imported with "#EXTVLCOPT:http-user-agent=…" and "http-referrer=…" is requested with those headers;
    // the stored URL stays as it is.
    void claimCarriesTheEntrysHeaders() {
        Store s;
        ExtrasWriter(s.connection)
            .write(2, EntryExtras{QStringLiteral("tvg-id=\"x\""),
                                  {QStringLiteral("#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11; Linux) A&B"),
                                   QStringLiteral("#EXTVLCOPT:http-referrer=https://r.example/?a=1&b=2")}});
        QCOMPARE(ClaimNextChannel(s.view, 0, 0).url, QStringLiteral("http://h/1"));
        const ClaimedChannel second = ClaimNextChannel(s.view, 1, 0);
        QCOMPARE(second.id, 2);
        const SourceRequest request = ParseSourceUrl(second.url);
        QCOMPARE(request.url, QStringLiteral("http://h/2"));
        QCOMPARE(request.userAgent, QStringLiteral("Mozilla/5.0 (X11; Linux) A&B"));
        QCOMPARE(request.referer, QStringLiteral("https://r.example/?a=1&b=2"));
        QVERIFY(request.otherHeaders.isEmpty());
        QCOMPARE(s.rows("fUrl").at(1), QStringLiteral("http://h/2"));
    }

    void emptyViewClaimsNothing() {
        Store s;
        s.view.setSql(ViewStatementFor({QStringLiteral("no such group"), {}, {}, -1}));
        s.view.open();
        QVERIFY(!ClaimNextChannel(s.view, 0, 0).claimed);
    }

    void outcomesBecomeRowValues_data() {
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("speedKnown");
        QTest::newRow("OK with measurements") << 1 << "OK|1920|1080|350|812" << true;
        // Played, but no rate could be measured: unknown, never 0 or another cause's figure.
        QTest::newRow("OK with the speed unknown") << 1 << "OK|1920|1080|350|<null>" << false;
        QTest::newRow("NG clears measurements") << 2 << "NG|<null>|<null>|<null>|<null>" << true;
        QTest::newRow("TO clears measurements") << 3 << "TO|<null>|<null>|<null>|<null>" << true;
        QTest::newRow("undecided is NULL") << 0 << "<null>|<null>|<null>|<null>|<null>" << true;
        QTest::newRow("unknown verdict is NULL") << 7 << "<null>|<null>|<null>|<null>|<null>" << true;
    }
    void outcomesBecomeRowValues() {
        QFETCH(int, verdict);
        QFETCH(QString, row);
        QFETCH(bool, speedKnown);
        Store s;
        s.connection.execute("Update RecData set fVWidth=1, fVHeight=1, fConnect=1, fSpeed=1 where fID=4");
        s.view.requery();
        s.view.locate(2);
        const QDateTime at(QDate(2026, 12, 14), QTime(20, 1, 2, 345), Qt::UTC);
        StoreProbeResult(s.view, s.connection, 4, {verdict, 1920, 1080, 350, 812, "some reason", at, speedKnown});
        QCOMPARE(s.rows("fResult, fVWidth, fVHeight, fConnect, fSpeed").at(3), row);
        // Why and when, in the row's check record.
        QCOMPARE(CheckRecordOf(s.connection, 4).reason, QStringLiteral("some reason"));
        QCOMPARE(CheckRecordOf(s.connection, 4).checkedAt, at);
        QCOMPARE(s.view.recNo(), 2);  // back where the user was
        QCOMPARE(s.view.state(), Dataset::State::Browse);
    }

    // A row that left the view during the run keeps its result; a deleted one is simply gone.
    void rowsOutsideTheView() {
        Store s;
        s.view.setSql(ViewStatementFor({{}, {}, {}, 2}));  // NG only: rows 4 and 5
        s.view.open();
        const QDateTime at = QDateTime::currentDateTimeUtc();
        StoreProbeResult(s.view, s.connection, 1, {1, 720, 576, 100, 300, "played", at});
        s.connection.execute("Delete from RecData where fID=2");
        StoreProbeResult(s.view, s.connection, 2, {1, 720, 576, 100, 300, "played", at});
        QCOMPARE(s.rows("fID, fResult, fVWidth").mid(0, 2), (QStringList{"1|OK|720", "3|<null>|<null>"}));
        QCOMPARE(s.view.recordCount(), 2);
        // The check records follow their rows: none for the deleted row, and gone when a row is deleted.
        QCOMPARE(CheckRecordOf(s.connection, 1).reason, QStringLiteral("played"));
        QVERIFY(CheckRecordOf(s.connection, 2).isEmpty());
        s.connection.execute("Delete from RecData where fID=1");
        QVERIFY(CheckRecordOf(s.connection, 1).isEmpty());
    }

    // Rows another connection deletes or changes while they are in view (a prune or an update beside a run): a
    // claim passes over the deleted ones and names them, so later claims pass them too; a verdict for a deleted
    // row stores nothing and says so; a changed row gets its verdict and keeps the change.
    void rowsDeletedOrChangedElsewhere() {
        Store s;
        test::ExecuteOn(s.temp.storePath(), "delete from RecData where fID in (1, 3)");
        test::ExecuteOn(s.temp.storePath(), "update RecData set fGroup = 'G2', fChannel = 'Renamed' where fID = 2");
        const ClaimedChannel first = ClaimNextChannel(s.view, 0, 0);
        QCOMPARE(first.id, 2);
        QCOMPARE(first.removed, QList<qint64>{1});
        const ClaimedChannel second = ClaimNextChannel(s.view, 1, 0, {1});
        QCOMPARE(second.id, 4);
        QCOMPARE(second.removed, QList<qint64>{3});
        QCOMPARE(s.view.state(), Dataset::State::Browse);
        const QDateTime at = QDateTime::currentDateTimeUtc();
        QVERIFY(StoreProbeResult(s.view, s.connection, 2, {1, 720, 576, 100, 300, "played", at}));
        test::ExecuteOn(s.temp.storePath(), "delete from RecData where fID = 4");
        QVERIFY(!StoreProbeResult(s.view, s.connection, 4, {2, 0, 0, 0, 0, "refused", at}));
        QCOMPARE(s.view.state(), Dataset::State::Browse);
        QCOMPARE(s.rows("fID, fGroup, fChannel, fThread, fResult"),
                 (QStringList{"2|G2|Renamed|1|OK", "5|<null>|<null>|<null>|NG"}));
        QVERIFY(CheckRecordOf(s.connection, 4).isEmpty());
    }
};

QTEST_MAIN(TestProbeRows)
#include "tst_proberows.moc"
