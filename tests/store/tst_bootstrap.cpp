/*
 * Opens the store in temporary folders and compares the statements issued, the file left behind
 * and the errors raised with fixed expectations. The statement lists near the top are in order of
 * issue, and the tests join parts of them to describe a first start, a later start or the
 * completion of a half-built file. Where a test prepares a file, it does so through a store or
 * connection whose scope has ended, or through helpers that take the path, and creates its
 * StatementRecorder only afterwards, so the recorded list holds just the opening under test.
 */
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Dialect.h"
#include "store/StoreBootstrap.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QtTest>

using namespace kestrova;
using test::QueryRows;

namespace {

// The text is compared whole, spaces included, both with what BuildRecDataCreate produces and with
// what the recorder sees. It is in the form that ToSqliteDialect takes as input: fID is a bare
// autoincrement here, not yet an integer primary key.
const QString kCreateRecData = QStringLiteral(
    "Create Table RecData ( fID autoincrement , fGroup varchar(16) , fChannel varchar(32) , fUrl varchar(255) , "
    "fResult varchar(4) , fVWidth integer , fVHeight integer , fConnect integer , fSpeed integer , "
    "fRemark varchar(128) , fThread integer )");

// Position matters: tests take last() as the statement for the unique URL index, so a statement
// added after it would change what they expect.
const QStringList kRecDataStatements = {
    kCreateRecData,
    QStringLiteral("Create Index RecData_ID on RecData (fID) with Primary"),
    QStringLiteral("Create UNIQUE Index RecData_URL on RecData (fUrl)"),
};

// Tests use first() as the table and at(1) as its index. The inserts that follow are expected only
// when the table itself has just been created, not when merely its index was missing.
const QStringList kSaveCfgStatements = {
    QStringLiteral("Create Table SaveCfg (fName varchar(32) not null, fFormat Integer not null default 0, "
                   "fEncode Integer not null default 0, fGrpTag bit default 0, fOneline bit default 0, "
                   "fSplit bit default 0, fDir varchar(128) )"),
    QStringLiteral("Create Index SaveCfg_Cfg on SaveCfg (fName) with Primary"),
    QStringLiteral("Insert into SaveCfg Values ('百川/DIYP影音网络接口',0,1,True,False,False,NULL)"),
    QStringLiteral("Insert into SaveCfg Values ('黑鸟播放器PC端',0,1,False,True,False,'playlist\\TV')"),
    QStringLiteral("Insert into SaveCfg Values ('大部分播放器自定义',0,1,False,False,True,'FTV')"),
};

// The companion tables (what M3U entries carry, the last check of a row) and their triggers, which remove a
// row's entries with the row.
const QStringList kCompanionStatements = {
    QStringLiteral("Create Table RecExtra (fID integer primary key, fAttrs text, fOptions text)"),
    QStringLiteral("Create Trigger RecExtra_Delete after delete on RecData begin delete from RecExtra where fID = "
                   "old.fID; end"),
    QStringLiteral("Create Table RecCheck (fID integer primary key, fReason text, fCheckedAt text)"),
    QStringLiteral("Create Trigger RecCheck_Delete after delete on RecData begin delete from RecCheck where fID = "
                   "old.fID; end"),
};

// Expected as the last recorded statement of a successful opening, after any creation. SQLite
// ignores case in column names, so fid orders by fID.
const QString kOpenView = QStringLiteral("Select * from RecData order by fid;");

// One start of the program's store against the temporary folder.
struct Store {
    // The connection must stay the first member: command and view are built on it, and C++
    // destroys members in reverse order, so both are gone before it is.
    Connection connection;
    Command command{connection};
    Dataset view{connection};
    void open(const QString& exePath) { OpenStore(connection, command, view, exePath); }
};

// Leaves out the indexes SQLite makes by itself for constraints, and sorts by name so that the
// result can be compared with a fixed list.
QStringList Indexes(const QString& storePath) {
    return QueryRows(storePath, QStringLiteral("select name from sqlite_master where type = 'index' and name not "
                                               "like 'sqlite_autoindex%' order by name"));
}

}  // namespace

// Qt Test runs a slot once for each row supplied by the slot of the same name ending in _data, and
// a slot without such a partner once.
class TestBootstrap : public QObject {
    Q_OBJECT
private slots:
    void storePath_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("store");
        QTest::newRow("no extension") << "/opt/kestrova/kestrova"
                                      << "/opt/kestrova/kestrova.MDB";
        QTest::newRow("extension replaced") << "/tools/Kestrova.bin"
                                            << "/tools/Kestrova.MDB";
        // Only the text after the last dot of the file name is replaced, so k.v1.bin keeps its .v1
        // and becomes k.v1.MDB.
        QTest::newRow("last extension only") << "/tools/k.v1.bin"
                                             << "/tools/k.v1.MDB";
        // A search for the last dot in the whole path would cut inside the folder name and give
        // /opt/k.MDB; the dot has to be looked for in the file name alone.
        QTest::newRow("dot in a folder name") << "/opt/k.d/kestrova"
                                              << "/opt/k.d/kestrova.MDB";
    }
    void storePath() {
        QFETCH(QString, exe);
        QFETCH(QString, store);
        QCOMPARE(StorePathFor(exe), store);
    }

    // The connection is never opened: building the statement only fills the command's text and
    // needs no store.
    void createStatementFromCatalogue() {
        Connection unused;
        Command command(unused);
        BuildRecDataCreate(command);
        QCOMPARE(command.text(), kCreateRecData);
    }

    void dialect_data() {
        QTest::addColumn<QString>("jet");
        QTest::addColumn<QString>("sqlite");
        // SQLite accepts autoincrement only after integer primary key, so the translation has to
        // supply those words. The neighbouring column x must come through untouched.
        QTest::newRow("autoincrement column") << "Create Table T ( fID autoincrement , x integer )"
                                              << "Create Table T ( fID integer primary key autoincrement , x integer )";
        // SQLite has no "with Primary" clause. The translation drops it and makes the index
        // unique, which keeps the rule that no two rows share the key.
        QTest::newRow("primary index") << "Create Index SaveCfg_Cfg on SaveCfg (fName) with Primary"
                                       << "Create UNIQUE Index SaveCfg_Cfg on SaveCfg (fName)";
        // Quoted text must pass unchanged, or a scheme that happened to be called autoincrement
        // would be stored under another name.
        QTest::newRow("the word inside a value is data")
            << "Insert into SaveCfg Values ('autoincrement',0,1,True,False,False,NULL)"
            << "Insert into SaveCfg Values ('autoincrement',0,1,True,False,False,NULL)";
        QTest::newRow("unique index unchanged") << "Create UNIQUE Index RecData_URL on RecData (fUrl)"
                                                << "Create UNIQUE Index RecData_URL on RecData (fUrl)";
    }
    void dialect() {
        QFETCH(QString, jet);
        QFETCH(QString, sqlite);
        QCOMPARE(ToSqliteDialect(jet), sqlite);
    }

    void firstStartCreatesEverything() {
        test::TempStore temp;
        // The recorder has to exist before the store is opened, or the first statements would be
        // missed.
        test::StatementRecorder recorder;
        Store store;
        QVERIFY(!QFile::exists(temp.storePath()));
        store.open(temp.exePath());

        QVERIFY(QFile::exists(temp.storePath()));
        // The order is part of the check: RecData, SaveCfg, then the companion tables with their
        // triggers, and the view's own statement last.
        QCOMPARE(recorder.statements(),
                 kRecDataStatements + kSaveCfgStatements + kCompanionStatements + QStringList{kOpenView});
        QCOMPARE(Indexes(temp.storePath()), (QStringList{"RecData_ID", "RecData_URL", "SaveCfg_Cfg"}));
        // True and False read back as 1 and 0, and QueryRows shows NULL as <null>. The first
        // scheme's values 0,1,True,False,False,NULL therefore become 0|1|1|0|0|<null>.
        QCOMPARE(QueryRows(temp.storePath(), "select * from SaveCfg order by rowid"),
                 (QStringList{QStringLiteral("百川/DIYP影音网络接口|0|1|1|0|0|<null>"),
                              QStringLiteral("黑鸟播放器PC端|0|1|0|1|0|playlist\\TV"),
                              QStringLiteral("大部分播放器自定义|0|1|0|0|1|FTV")}));
        QVERIFY(store.view.active());
        QCOMPARE(store.view.recordCount(), 0);
        QCOMPARE(store.view.sql(), kOpenView);
    }

    void secondStartCreatesNothing() {
        test::TempStore temp;
        {
            Store first;
            first.open(temp.exePath());
        }
        // Emptying the table tells "table missing" from "table empty": schemes that were deleted
        // must not come back at the next start.
        test::ExecuteOn(temp.storePath(), "delete from SaveCfg");

        test::StatementRecorder recorder;
        Store second;
        second.open(temp.exePath());
        QCOMPARE(recorder.statements(), QStringList{kOpenView});
        QVERIFY(QueryRows(temp.storePath(), "select * from SaveCfg").isEmpty());
    }

    // A table counts as present whatever the letter case of its name; only the missing one is created. A table
    // present without its unique index (a first start cut short) gets the index again.
    void onlyMissingTablesAreCreated_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QStringList>("expected");
        // With the table already there, only its unique index is made again; neither the table nor
        // RecData_ID is expected in the statements.
        QTest::newRow("RecData present") << kCreateRecData
                                         << QStringList{kRecDataStatements.last()} + kSaveCfgStatements +
                                                kCompanionStatements + QStringList{kOpenView};
        QTest::newRow("recdata in lower case") << QString(kCreateRecData).replace("RecData", "recdata")
                                               << QStringList{kRecDataStatements.last()} + kSaveCfgStatements +
                                                      kCompanionStatements + QStringList{kOpenView};
        // The existing SAVECFG table is empty and stays so: its index is added, but the three
        // scheme inserts are absent from the expected list.
        QTest::newRow("SAVECFG in upper case") << QString(kSaveCfgStatements.first()).replace("SaveCfg", "SAVECFG")
                                               << kRecDataStatements + QStringList{kSaveCfgStatements.at(1)} +
                                                      kCompanionStatements + QStringList{kOpenView};
    }
    void onlyMissingTablesAreCreated() {
        QFETCH(QString, existing);
        QFETCH(QStringList, expected);
        test::TempStore temp;
        Connection::CreateDatabase(temp.storePath());
        {
            // The inner scope ends this connection before the recorder starts, so the setup's own
            // create statement is not counted among those of the opening.
            Connection setup;
            setup.open(temp.storePath());
            setup.execute(existing);
        }
        test::StatementRecorder recorder;
        Store store;
        store.open(temp.exePath());
        QCOMPARE(recorder.statements(), expected);
    }

    void anotherExecutableNameUsesItsOwnFile() {
        test::TempStore temp;
        {
            Store first;
            first.open(temp.exePath("kestrova"));
        }
        test::ExecuteOn(temp.storePath("kestrova"), "insert into RecData (fUrl) values ('http://a')");
        // The bytes are taken before the second store is opened, so the comparison at the end
        // shows whether opening a store under another name touched this file.
        const QByteArray before = [&] {
            QFile file(temp.storePath("kestrova"));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();

        Store other;
        other.open(temp.exePath("renamed"));
        QVERIFY(QFile::exists(temp.storePath("renamed")));
        QCOMPARE(other.view.recordCount(), 0);
        QFile file(temp.storePath("kestrova"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void urlIsUniqueChannelIsNot() {
        test::TempStore temp;
        Store store;
        store.open(temp.exePath());
        store.connection.execute("Insert into RecData (fGroup, fChannel, fUrl) Values ('G','C','http://a/1')");
        store.connection.execute("Insert into RecData (fGroup, fChannel, fUrl) Values ('G','C','http://a/2')");
        try {
            store.connection.execute("Insert into RecData (fGroup, fChannel, fUrl) Values ('H','D','http://a/1')");
            QFAIL("a second row with the same URL was stored");
        } catch (const StoreError& e) {
            QVERIFY2(e.message().contains("UNIQUE"), qPrintable(e.message()));
        }
        QCOMPARE(QueryRows(temp.storePath(), "select fID, fUrl from RecData order by fID"),
                 (QStringList{"1|http://a/1", "2|http://a/2"}));
    }

    // The store sets no length rule of its own: longer text than the declared length is kept whole.
    void declaredLengthsAreNotEnforced() {
        test::TempStore temp;
        Store store;
        store.open(temp.exePath());
        // Forty characters go into fGroup, which is declared varchar(16). SQLite does not enforce
        // declared lengths, so all forty must come back.
        const QString longGroup = QString(40, QChar(u'频'));
        store.connection.execute("Insert into RecData (fGroup, fUrl) Values ('" + longGroup + "','u')");
        QCOMPARE(QueryRows(temp.storePath(), "select fGroup from RecData"), QStringList{longGroup});
    }

    void failuresRaiseTheStoresMessage_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder where the file goes") << "folder"
                                                      << "cannot be used: it is not a regular file";
        QTest::newRow("a file that is no database") << "garbage"
                                                    << "file is not a database";
    }
    void failuresRaiseTheStoresMessage() {
        QFETCH(QString, obstacle);
        QFETCH(QString, message);
        test::TempStore temp;
        if (obstacle == "folder") {
            // mkpath creates a folder with the very name the store file would have.
            QVERIFY(QDir().mkpath(temp.storePath()));
        } else {
            QFile file(temp.storePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file must not be empty: SQLite takes a file of zero length for a new database,
            // whereas 4096 bytes without its header are rejected.
            file.write(QByteArray(4096, 'x'));
        }
        Store store;
        try {
            store.open(temp.exePath());
            QFAIL("opening succeeded");
        } catch (const StoreError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        // A failed opening must not leave the view looking usable.
        QVERIFY(!store.view.active());
    }

    // A store whose creation was cut short before its unique index gets it again when its rows allow it.
    void missingUniqueIndexIsCreatedAgain() {
        test::TempStore temp;
        {
            Store first;
            first.open(temp.exePath());
        }
        test::ExecuteOn(temp.storePath(), "drop index RecData_URL");
        // A single row has no duplicate, so the unique index can be built over the existing data.
        // The insert at the end repeats this URL and has to fail, which shows that the new index
        // also covers rows stored before it existed.
        test::ExecuteOn(temp.storePath(), "insert into RecData (fUrl) values ('http://a/1')");
        test::StatementRecorder recorder;
        Store store;
        store.open(temp.exePath());
        QCOMPARE(recorder.statements(), (QStringList{kRecDataStatements.last(), kOpenView}));
        QVERIFY(Indexes(temp.storePath()).contains("RecData_URL"));
        QVERIFY_THROWS_EXCEPTION(StoreError,
                                 store.connection.execute("Insert into RecData (fUrl) Values ('http://a/1')"));
    }

    // A store that can only be read opens for reading and export: it is checked, but nothing is added to it.
    void readOnlyStoreIsCheckedNotMended() {
        test::TempStore temp;
        {
            Store first;
            first.open(temp.exePath());
            // RecExtra_Delete belongs to RecData, so dropping RecExtra alone would leave the
            // trigger behind; it is dropped separately. A writable store would have the missing
            // index put back, whereas here the view's statement is the only one expected.
            for (const char* statement : {"drop trigger RecExtra_Delete", "drop table RecExtra",
                                          "drop index RecData_URL", "insert into RecData (fUrl) values ('http://a/1')"})
                first.connection.execute(QLatin1String(statement));
        }
        test::ReadOnlyFile readOnly(temp.storePath());
        // Permission bits do not stop some users, root for one, and then the read-only case cannot
        // be set up.
        if (!readOnly.ok())
            QSKIP("no way to make a file read-only for this user here");
        test::StatementRecorder recorder;
        Store store;
        store.open(temp.exePath());
        QVERIFY(store.connection.isReadOnly());
        QCOMPARE(recorder.statements(), QStringList{kOpenView});
        QCOMPARE(store.view.recordCount(), 1);
    }

    // A store the program cannot work on is named with what is wrong, and left exactly as it was.
    void unfitStoreIsReportedAndLeftAlone_data() {
        QTest::addColumn<QStringList>("damage");
        QTest::addColumn<QString>("complaint");
        // The index has to go first, or the second insert would be refused. With two equal URLs it
        // cannot be built again, so the message names the value and how many rows hold it.
        QTest::newRow("duplicate URLs without the unique index")
            << QStringList{"drop index RecData_URL", "insert into RecData (fUrl) values ('http://a/1')",
                           "insert into RecData (fUrl) values ('http://a/1')"}
            << "table RecData has no unique index on fUrl, and several rows hold the same fUrl: \"http://a/1\" (2 "
               "rows)";
        QTest::newRow("RecData without fUrl")
            << QStringList{"drop table RecData",
                           "create table RecData (fID autoincrement, fGroup varchar(16), "
                           "fChannel varchar(32), fResult varchar(4), fVWidth integer, fVHeight integer, "
                           "fConnect integer, fSpeed integer, fRemark varchar(128), fThread integer)"}
            << "table RecData lacks the column fUrl";
        // Missing columns are listed together in one message, with "columns" in the plural; the
        // case before has one missing column and the singular.
        QTest::newRow("SaveCfg without two columns")
            << QStringList{"drop table SaveCfg", "create table SaveCfg (fName varchar(32), fFormat integer, "
                                                 "fEncode integer, fGrpTag bit, fDir varchar(128))"}
            << "table SaveCfg lacks the columns fOneline, fSplit";
    }
    void unfitStoreIsReportedAndLeftAlone() {
        QFETCH(QStringList, damage);
        QFETCH(QString, complaint);
        test::TempStore temp;
        {
            Store first;
            first.open(temp.exePath());
            for (const QString& statement : damage)
                first.connection.execute(statement);
            // Everything into the file itself, so its bytes tell whether anything changed.
            first.connection.execute("pragma wal_checkpoint(truncate)");
        }
        const auto bytes = [&] {
            QFile file(temp.storePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        Store store;
        try {
            store.open(temp.exePath());
            QFAIL("the store was opened");
        } catch (const StoreError& e) {
            // The whole message is compared, path included. The two-argument arg() fills both
            // places in one pass, so a percent sign in the path could not be taken for a
            // placeholder.
            QCOMPARE(e.message(), QStringLiteral("The store %1 cannot be used: %2. Nothing in the file was changed.")
                                      .arg(temp.storePath(), complaint));
        }
        QVERIFY(!store.view.active());
        // Closing comes before the second reading, so that anything written to the file on closing
        // would show up in the comparison too.
        store.connection.close();
        QCOMPARE(bytes(), before);
    }

    // Another process may use the file at the same time: it writes while the program holds the view open
    // and reads while the program writes.
    void fileIsSharedWithAnotherConnection() {
        test::TempStore temp;
        Store store;
        store.open(temp.exePath());
        test::ExecuteOn(temp.storePath(), "insert into RecData (fUrl) values ('http://other/1')");
        // The row came in through another connection, so the view is queried again before its
        // count is checked.
        store.view.requery();
        QCOMPARE(store.view.recordCount(), 1);

        // Another process holds a read transaction open while this one writes.
        test::SqliteShell reader(temp.storePath());
        // The select matters as much as the begin: a plain begin takes no snapshot in SQLite until
        // the first read.
        QCOMPARE(reader.run("begin; select count(*) from RecData;"), QStringLiteral("1"));
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/2')");
        QCOMPARE(reader.run("select count(*) from RecData;"), QStringLiteral("1"));
        QCOMPARE(QueryRows(temp.storePath(), "select count(*) from RecData"), QStringList{"2"});
    }
};

QTEST_GUILESS_MAIN(TestBootstrap)
#include "tst_bootstrap.moc"
