// What a merge does when the store refuses a row for another reason than a duplicate URL: another process holds
// the write lock, the disk is full, the file cannot be written. Only duplicates count as ignored; anything else
// stops the merge, and every row counted as appended is in the store, as another process sees it.
#include "import/PlaylistMerge.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QtTest>

using namespace kestrova;
using test::ShellQuery;

namespace {

QStringList Playlist(int first, int count) {
    QStringList lines{QStringLiteral("G,#genre#")};
    for (int i = first; i < first + count; ++i)
        lines.append(QStringLiteral("C%1,http://h/%1").arg(i));
    return lines;
}

int StoredRows(const QString& storePath) {
    return ShellQuery(storePath, "select count(*) from RecData;").toInt();
}

// A merge runs with a small page cache of its own; the connection's size must come back however it ends.
qint64 PageCacheSize(Connection& connection) {
    Statement size(connection.handle(), "pragma cache_size");
    return size.step() ? size.column(0).toLongLong() : 0;
}

}  // namespace

class TestMergeRefusals : public QObject {
    Q_OBJECT
private slots:
    // Another process holds the write lock for a while: the merge waits for it, letting events run meanwhile,
    // and then stores every row.
    void busyStoreIsWaitedFor() {
        test::OpenedStore store;
        MergePlaylist(Playlist(0, 1), store.view);  // one row the list holds again: a true duplicate
        test::SqliteShell other(store.temp.storePath());
        other.run("begin immediate; insert into RecData (fUrl) values ('http://other/1');");
        store.connection.setBusyTimeout(60000);

        int eventsWhileWaiting = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] {
            if (++eventsWhileWaiting == 5)
                other.send("commit;");
        });
        tick.start(20);
        const qint64 cacheBefore = PageCacheSize(store.connection);
        const MergeCounts counts = MergePlaylist(Playlist(0, 10), store.view);
        QCOMPARE(PageCacheSize(store.connection), cacheBefore);
        QVERIFY(eventsWhileWaiting >= 5);
        QCOMPARE(MergeCountsMessage(counts), QStringLiteral("本次共处理了10 个频道源，追加了 9 个，忽略了 1 个。"));
        QCOMPARE(StoredRows(store.temp.storePath()), 11);
    }

    // Refusals that are not duplicates stop the merge with the cause and the number of rows stored.
    void otherRefusalsStopTheMerge_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("cause");
        QTest::newRow("busy beyond the time-out") << "busy"
                                                  << "database is locked";
        QTest::newRow("disk full") << "full"
                                   << "database or disk is full";
    }
    void otherRefusalsStopTheMerge() {
        QFETCH(QString, obstacle);
        QFETCH(QString, cause);
        test::OpenedStore store;
        MergePlaylist(Playlist(0, 1), store.view);
        std::unique_ptr<test::SqliteShell> other;
        if (obstacle == "busy") {
            other = std::make_unique<test::SqliteShell>(store.temp.storePath());
            other->run("begin immediate;");
            store.connection.setBusyTimeout(300);
        } else {
            // The store may grow by a few pages only: a real SQLITE_FULL part-way through the list.
            Statement pages(store.connection.handle(), "pragma page_count");
            QVERIFY(pages.step());
            store.connection.execute(QStringLiteral("pragma max_page_count = %1").arg(pages.column(0).toInt() + 8));
        }
        const qint64 cacheBefore = PageCacheSize(store.connection);
        try {
            MergePlaylist(Playlist(0, 3000), store.view, 100);
            QFAIL("the merge went through");
        } catch (const MergeStopped& e) {
            QCOMPARE(PageCacheSize(store.connection), cacheBefore);
            other.reset();
            const int stored = StoredRows(store.temp.storePath()) - 1;
            QVERIFY2(e.message().startsWith(cause), qPrintable(e.message()));
            QVERIFY2(
                e.message().endsWith(QStringLiteral("导入已停止：已存入 %1 个频道源，之后的没有存入。").arg(stored)),
                qPrintable(e.message()));
            QCOMPARE(e.counts().appended, stored);
            if (obstacle == "full") {
                QVERIFY(stored > 0);
                QCOMPARE(e.counts().ignored(), 1);  // the duplicate, and nothing else
            } else {
                QCOMPARE(stored, 0);  // the lock was never free: not even the duplicate was tried
                QCOMPARE(e.counts().processed, 0);
            }
        }
        QCOMPARE(ShellQuery(store.temp.storePath(), "pragma integrity_check;"), QStringLiteral("ok"));
        // The view shows what the store holds.
        store.view.requery();
        QCOMPARE(store.view.recordCount(), StoredRows(store.temp.storePath()));
    }
};

QTEST_MAIN(TestMergeRefusals)
#include "tst_mergerefusals.moc"
