/*
 * Drives a dataset over the store through reading, moving, editing and failing, and in many tests
 * checks the outcome twice: in the dataset and in the file itself. Changes follow one path: edit()
 * or append(), one or more assignments, then post() or cancel(), with state() telling where the
 * row stands. Record numbers count from 1, while the rows of the model and of rowChanged count
 * from 0. The later tests watch the signals and the item model that a grid hangs on.
 */
#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/DatasetModel.h"
#include "store/StoreBootstrap.h"
#include "support/TempStore.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using namespace kestrova;
using test::QueryRows;

namespace {

// A fresh store with `rows` channels (group G<i%3>, channel C<i>, URL http://h/<i>), and a view over it.
struct Fixture : test::OpenedStore {
    // The base opens the view before these rows exist, so the constructor ends with a requery;
    // without it the view would still be empty. Afterwards the first row is current. Zero rows
    // gives an empty but open view.
    explicit Fixture(int rows = 5) {
        Transaction transaction(connection.handle());
        Statement insert(connection.handle(), "insert into RecData (fGroup, fChannel, fUrl) values (?, ?, ?)");
        for (int i = 1; i <= rows; ++i) {
            // SQLite refuses to bind values to a statement that has been stepped and not reset, so
            // the reset comes first in each round.
            insert.reset();
            // Rows 1, 2, 3 and 4 get the groups G1, G2, G0 and G1.
            insert.bind(1, QStringLiteral("G%1").arg(i % 3));
            insert.bind(2, QStringLiteral("C%1").arg(i));
            insert.bind(3, QStringLiteral("http://h/%1").arg(i));
            insert.step();
        }
        // Committed before anything is compared, because stored() reads the file by its path and
        // would not see rows of an open transaction.
        transaction.commit();
        view.requery();
    }
    // Reads the file and not the view, so it tells what was really written. A row comes back as
    // its values joined by "|", with NULL as <null>.
    QStringList stored(const QString& columns = "fID, fUrl") const {
        return QueryRows(temp.storePath(), "select " + columns + " from RecData order by fID");
    }
    int url() const { return view.fieldByName("fUrl"); }
};

}  // namespace

class TestDataset : public QObject {
    Q_OBJECT
private slots:
    void fieldsDescribeTheColumns() {
        Fixture f(0);
        QCOMPARE(f.view.fieldCount(), kChannelColumnCount);
        for (int i = 0; i < kChannelColumnCount; ++i)
            QCOMPARE(f.view.fieldDef(i).fieldName(), QString::fromLatin1(ChannelColumns[size_t(i)].FieldName));
        // The store's own column type is integer; that the number is given by the store has to be
        // recognized separately.
        QVERIFY(f.view.fieldDef(colID).isAutoIncrement());
        QCOMPARE(f.view.fieldDef(colGroup).dataType(), FieldType::Text);
        // The declared length is reported as the size, although SQLite does not enforce it.
        QCOMPARE(f.view.fieldDef(colUrl).size(), 255);
        QCOMPARE(f.view.fieldDef(colVWidth).dataType(), FieldType::Integer);

        Dataset schemes(f.connection);
        schemes.setSql("select * from savecfg");
        schemes.open();
        // Finds fGrpTag whatever the letter case, and shows that a column declared bit is treated
        // as a boolean.
        QCOMPARE(schemes.fieldDef(schemes.fieldByName("FGRPTAG")).dataType(), FieldType::Boolean);
        // The two lookups differ on an unknown name: fieldIndex answers -1, fieldByName raises.
        QCOMPARE(schemes.fieldIndex("nothing"), -1);
        QVERIFY_THROWS_EXCEPTION(Error, schemes.fieldByName("nothing"));
    }

    // No way in (grid edit, spreadsheet import, merge: all set a field) takes a text longer than the program's
    // limit; a value that long written by another program is shown cut, so painting it takes bounded time.
    void longTextsAreRefusedAndShownCut() {
        Fixture f(1);
        f.view.first();
        f.view.edit();
        // One character over the limit is refused, but the row stays in edit, so the next
        // assignment of exactly the limit can go on and be posted.
        QVERIFY_THROWS_EXCEPTION(Error, f.view.setAsString(f.url(), QString(kMaxTextLength + 1, u'a')));
        f.view.setAsString(f.url(), QString(kMaxTextLength, u'b'));
        f.view.post();
        QCOMPARE(f.stored("length(fUrl)"), QStringList{QString::number(kMaxTextLength)});

        // Builds the long text inside SQLite: 5,000,000 zero bytes give 10,000,000 hex digits, and
        // each pair "00" becomes "ab", which keeps the length. Written from outside, it never
        // passes the check in setAsString.
        test::ExecuteOn(f.temp.storePath(),
                        "update RecData set fChannel = replace(hex(zeroblob(5000000)), '00', 'ab')");
        f.view.requery();
        DatasetModel model(&f.view);
        const QString shown = model.data(model.index(0, colChannel), Qt::DisplayRole).toString();
        // The extra character is the ellipsis that marks the cut.
        QCOMPARE(shown.size(), DatasetModel::kMaxShownCellLength + 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // The edit role returns the full value. If it were cut too, opening and leaving the cell's
        // editor could replace the long text by its beginning.
        QCOMPARE(model.data(model.index(0, colChannel), Qt::EditRole).toString().size(), 10000000);
    }

    void navigation() {
        Fixture f(3);
        QCOMPARE(f.view.recordCount(), 3);
        QCOMPARE(f.view.recNo(), 1);
        QStringList walked;
        // The usual loop: next() on the last row sets eof() and does not move, which ends the
        // walk.
        for (f.view.first(); !f.view.eof(); f.view.next())
            walked.append(f.view.asString(f.url()));
        QCOMPARE(walked, (QStringList{"http://h/1", "http://h/2", "http://h/3"}));
        QCOMPARE(f.view.recNo(), 3);  // next() past the end stays on the last row
        // The step past the end did not count as a position, so going back from row 3 leads to row
        // 2.
        f.view.prior();
        QCOMPARE(f.view.recNo(), 2);
        f.view.last();
        QCOMPARE(f.view.recNo(), 3);

        Fixture empty(0);
        // Without rows there is no current record: the number is -1 and both ends are reached at
        // once. first() must cope with that and change nothing.
        QCOMPARE(empty.view.recNo(), -1);
        QVERIFY(empty.view.eof() && empty.view.bof());
        empty.view.first();
        QCOMPARE(empty.view.recNo(), -1);
    }

    void locateAndBookmarks() {
        Fixture f(5);
        // locate() searches by fID. In a fresh fixture fID and record number agree, which stops
        // being so after a deletion.
        QVERIFY(f.view.locate(4));
        QCOMPARE(f.view.asString(f.url()), QStringLiteral("http://h/4"));
        QVERIFY(!f.view.locate(99));
        QCOMPARE(f.view.recNo(), 4);  // a failed locate keeps the position

        // The mark belongs to the row and not to its position: below it still finds fID 4 after
        // fID 2 has been deleted and the row has moved up to third place.
        const Dataset::Bookmark mark = f.view.bookmark();
        f.view.first();
        f.view.gotoBookmark(mark);
        QCOMPARE(f.view.recNo(), 4);

        // Rows appended and deleted after the index was built are found (or not) all the same.
        f.view.append();
        f.view.setAsString(f.url(), "http://h/new");
        f.view.post();
        const qint64 fid = f.view.asInteger(colID);
        // Five rows were there before, so the store's next number is 6.
        QCOMPARE(fid, 6);
        f.view.first();
        QVERIFY(f.view.locate(fid));
        QCOMPARE(f.view.recNo(), 6);
        QVERIFY(f.view.locate(2));
        f.view.remove();
        QVERIFY(!f.view.locate(2));
        QVERIFY(f.view.locate(5));
        // With fID 2 gone the rows are 1, 3, 4, 5 and 6, so fID 5 now stands fourth. An index not
        // kept up to date would point to the fifth.
        QCOMPARE(f.view.recNo(), 4);

        // A bookmark of a deleted row is ignored.
        f.view.gotoBookmark(mark);  // fid 4 is still there
        QCOMPARE(f.view.asInteger(colID), 4);
        f.view.remove();
        f.view.first();
        f.view.gotoBookmark(mark);
        // The row of the mark is gone, so the position set by first() stays.
        QCOMPARE(f.view.recNo(), 1);
    }

    void editAppendDeleteWriteThrough() {
        Fixture f(2);
        f.view.locate(2);
        f.view.edit();
        f.view.setAsString(f.url(), "http://h/changed");
        QCOMPARE(f.view.state(), Dataset::State::Edit);
        f.view.post();
        QCOMPARE(f.view.state(), Dataset::State::Browse);

        f.view.append();
        f.view.setAsString(colGroup, QStringLiteral("央视"));
        f.view.setAsString(f.url(), "http://h/3");
        f.view.post();
        // The appended row is the last one and stays current after the post.
        QCOMPARE(f.view.recNo(), 3);
        QCOMPARE(f.view.asInteger(colID), 3);  // the store's number is read back

        f.view.first();
        f.view.remove();
        QCOMPARE(f.view.recordCount(), 2);
        // After the deletion the following row moves up and becomes current, here the one with fID
        // 2.
        QCOMPARE(f.view.recNo(), 1);
        // The file agrees with the view: row 1 is gone, row 2 has its new URL and its old group,
        // and row 3 holds what was appended.
        QCOMPARE(f.stored("fID, fGroup, fUrl"),
                 (QStringList{"2|G2|http://h/changed", QStringLiteral("3|央视|http://h/3")}));
    }

    void cancelDiscards() {
        Fixture f(2);
        // Works on row 1, which is current after the fixture's requery.
        f.view.edit();
        f.view.setAsString(f.url(), "http://h/discarded");
        f.view.cancel();
        QCOMPARE(f.view.asString(f.url()), QStringLiteral("http://h/1"));
        f.view.append();
        f.view.setAsString(f.url(), "http://h/discarded");
        f.view.cancel();
        // Cancelling an append takes the pending row out again, whereas cancelling an edit
        // restores the old value.
        QCOMPARE(f.view.recordCount(), 2);
        QCOMPARE(f.stored(), (QStringList{"1|http://h/1", "2|http://h/2"}));
    }

    // The unique URL index refuses the post: the error carries the store's message and the row stays in its
    // edit state until cancelled; nothing reaches the file.
    void refusedPostLeavesTheRowForCancel_data() {
        QTest::addColumn<bool>("appending");
        QTest::newRow("append") << true;
        QTest::newRow("edit") << false;
    }
    void refusedPostLeavesTheRowForCancel() {
        QFETCH(bool, appending);
        Fixture f(2);
        f.view.last();
        appending ? f.view.append() : f.view.edit();
        f.view.setAsString(f.url(), "http://h/1");
        try {
            f.view.post();
            QFAIL("the duplicate URL was posted");
        } catch (const StoreError& e) {
            QVERIFY2(e.message().contains("UNIQUE constraint failed"), qPrintable(e.message()));
        }
        // A refused post keeps the state and the typed value, so the user can correct the text and
        // post again.
        QCOMPARE(f.view.state(), appending ? Dataset::State::Insert : Dataset::State::Edit);
        QCOMPARE(f.view.asString(f.url()), QStringLiteral("http://h/1"));
        f.view.cancel();
        // Both cases end alike: the append loses its pending row and returns to row 2, the edit
        // gets its old URL back.
        QCOMPARE(f.view.recordCount(), 2);
        QCOMPARE(f.view.asString(f.url()), QStringLiteral("http://h/2"));
        QCOMPARE(f.stored(), (QStringList{"1|http://h/1", "2|http://h/2"}));
    }

    void valuesAreBoundNeverSpliced() {
        Fixture f(1);
        test::StatementRecorder recorder;
        // Pasted into a statement, this text would close the literal and start a second statement
        // that empties the table.
        const QString hostile = QStringLiteral("x'); Delete from RecData; --");
        f.view.edit();
        f.view.setAsString(colChannel, hostile);
        f.view.post();
        f.view.append();
        f.view.setAsString(f.url(), hostile);
        f.view.post();
        // The text is stored as it is in both an update and an insert. The appended row has no
        // channel and shows <null>.
        QCOMPARE(f.stored("fChannel, fUrl"),
                 (QStringList{"x'); Delete from RecData; --|http://h/1", "<null>|x'); Delete from RecData; --"}));
        // The recorder sees statement texts. None may contain the value, which proves it was
        // handed over separately.
        for (const QString& statement : recorder.statements())
            QVERIFY2(!statement.contains(hostile), qPrintable(statement));
    }

    void conversions_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");  // empty: the assignment raises
        // Blanks around a number are dropped before it is converted.
        QTest::newRow("integer from text") << "fVWidth"
                                           << " 1920 "
                                           << "1920";
        QTest::newRow("blank integer is NULL") << "fVWidth"
                                               << "  "
                                               << "<null>";
        QTest::newRow("negative integer") << "fSpeed"
                                          << "-5"
                                          << "-5";
        // Not read as 12: a number followed by anything else is refused as a whole.
        QTest::newRow("letters refused") << "fVWidth"
                                         << "12px"
                                         << "";
        // One more than 2147483647, the largest signed 32-bit value. It must be refused and not
        // wrap round to a negative number.
        QTest::newRow("beyond 32 bits refused") << "fConnect"
                                                << "2147483648"
                                                << "";
        // Unlike a number, text keeps its leading and trailing blanks.
        QTest::newRow("text kept as typed") << "fRemark"
                                            << " 备注 " << QStringLiteral(" 备注 ");
    }
    void conversions() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        Fixture f(1);
        const int index = f.view.fieldByName(field);
        f.view.edit();
        if (stored.isEmpty()) {
            // The assignment itself raises, before any post. After cancel() the column is still
            // NULL, as the fixture fills only group, channel and URL.
            QVERIFY_THROWS_EXCEPTION(Error, f.view.setAsString(index, text));
            f.view.cancel();
            QCOMPARE(f.stored(field), QStringList{"<null>"});
            return;
        }
        f.view.setAsString(index, text);
        f.view.post();
        QCOMPARE(f.stored(field), QStringList{stored});
    }

    void nullsAndIntegers() {
        Fixture f(1);
        // NULL reads as empty text and as 0, so isNull() is the way to tell it from a stored 0.
        QVERIFY(f.view.isNull(colVWidth));
        QCOMPARE(f.view.asString(colVWidth), QString());
        QCOMPARE(f.view.asInteger(colVWidth), 0);
        f.view.edit();
        f.view.setAsInteger(colVWidth, 720);
        // An integer assigned to a text column is stored as its digits.
        f.view.setAsInteger(colRemark, 7);
        f.view.setNull(colGroup);
        f.view.post();
        QCOMPARE(f.view.asInteger(colVWidth), 720);
        QCOMPARE(f.stored("fGroup, fVWidth, fRemark"), QStringList{"<null>|720|7"});
        QVERIFY_THROWS_EXCEPTION(Error, f.view.asInteger(colUrl));           // "http://h/1" is no number
        // The post above returned the dataset to Browse, where assignments raise.
        QVERIFY_THROWS_EXCEPTION(Error, f.view.setAsInteger(colVWidth, 1));  // not editing
    }

    // Rows are packed into shared blocks; a row larger than a block's share gets room of its own and the
    // rows around it stay intact.
    void outsizedValuesSurvive() {
        Fixture f(2);
        // 300,000 characters in the first row; the rows behind it are then checked for damage.
        const QString remark = QString(300000, QChar(u'备'));
        f.view.first();
        f.view.edit();
        f.view.setAsString(colRemark, remark);
        f.view.post();
        f.view.append();
        f.view.setAsString(f.url(), "http://h/3");
        f.view.post();
        // Reads everything from the store again, so the large row is laid out anew together with
        // its neighbours.
        f.view.requery();
        QCOMPARE(f.view.asString(colRemark), remark);
        f.view.next();
        QCOMPARE(f.view.asString(f.url()), QStringLiteral("http://h/2"));
        f.view.last();
        QCOMPARE(f.view.asString(f.url()), QStringLiteral("http://h/3"));
    }

    void booleansAndDefaultsOfAnotherTable() {
        Fixture f(0);
        Dataset schemes(f.connection);
        schemes.setSql("select * from savecfg");
        schemes.open();
        // The first default scheme stores 1 in fGrpTag, which is shown as the word True.
        QCOMPARE(schemes.asString(schemes.fieldByName("fGrpTag")), QStringLiteral("True"));
        schemes.append();
        schemes.setAsString(schemes.fieldByName("fName"), "mine");
        // Lower case is accepted for input, although values are shown as True and False.
        schemes.setAsString(schemes.fieldByName("fSplit"), "true");
        schemes.post();
        // Never assigned here: the post reads the row back, and so the defaults of the table
        // appear in the view.
        QCOMPARE(schemes.asString(schemes.fieldByName("fFormat")), QStringLiteral("0"));  // default read back
        QCOMPARE(schemes.asString(schemes.fieldByName("fOneline")), QStringLiteral("False"));
        // Renaming writes by the old name.
        schemes.edit();
        schemes.setAsString(schemes.fieldByName("fName"), "renamed");
        schemes.post();
        // Three default schemes come first, so the new one has rowid 4. Finding the new name under
        // that number shows that the row was updated and not replaced or missed.
        QCOMPARE(QueryRows(f.temp.storePath(), "select fName, fSplit from SaveCfg where rowid = 4"),
                 QStringList{"renamed|1"});
        schemes.edit();
        QVERIFY_THROWS_EXCEPTION(Error, schemes.setAsString(schemes.fieldByName("fSplit"), "maybe"));
    }

    void readOnlyResults() {
        Fixture f(2);
        Dataset groups(f.connection);
        // A grouped row stands for several rows of the table, so there is nothing a change could
        // be written to.
        groups.setSql("select fGroup, count(*) from RecData group by fGroup");
        groups.open();
        QVERIFY_THROWS_EXCEPTION(Error, groups.edit());
        QVERIFY_THROWS_EXCEPTION(Error, groups.append());
    }

    void requeryKeepsStatementAndLabels() {
        Fixture f(2);
        ApplyColumnLabels(f.view);
        f.view.last();
        // Written past the view, whose own requery then has to bring the row in.
        test::ExecuteOn(f.temp.storePath(), "insert into RecData (fUrl) values ('http://other')");
        f.view.requery();
        QCOMPARE(f.view.recordCount(), 3);
        // The view was on its last row; a requery goes back to the first.
        QCOMPARE(f.view.recNo(), 1);
        // A requery keeps the fields and with them their labels. Closing and opening builds new
        // fields, so labels have to be applied again after that.
        QCOMPARE(f.view.fieldDef(colUrl).displayLabel(), QStringLiteral("地址链接"));
        f.view.close();
        f.view.open();
        QCOMPARE(f.view.fieldDef(colUrl).displayLabel(), QStringLiteral("fUrl"));  // new fields, named afresh
    }

    void rejectedStatementLeavesTheDatasetClosed() {
        Fixture f(1);
        // The quote before % is never closed, so the rest of the statement, semicolon included,
        // lies inside the literal and SQLite rejects it.
        f.view.setSql("Select * from RecData where fGroup like '%x order by fid;");
        QVERIFY_THROWS_EXCEPTION(StoreError, f.view.open());
        QVERIFY(!f.view.active());
        // The rows of the earlier statement must not remain visible after the failed open.
        QCOMPARE(f.view.recordCount(), 0);
    }

    // The handlers' events fire in the order the main window relies on.
    void notifications() {
        Fixture f(2);
        QStringList events;
        connect(&f.view, &Dataset::afterOpen, this, [&] { events << "open"; });
        connect(&f.view, &Dataset::afterScroll, this, [&] { events << "scroll"; });
        connect(&f.view, &Dataset::afterPost, this, [&] { events << "post"; });
        connect(&f.view, &Dataset::afterCancel, this, [&] { events << "cancel"; });
        // Closed after the connections are made, so that the following open is heard. Closing
        // itself fires none of the four events.
        f.view.close();
        f.view.open();
        f.view.next();
        f.view.next();  // already on the last row: no scroll
        f.view.edit();
        f.view.setAsString(colRemark, "r");
        f.view.post();
        f.view.edit();
        f.view.cancel();
        f.view.requery();
        // Opening gives "open" and then "scroll", the first next() another "scroll", and the
        // requery a single "scroll" without "open".
        QCOMPARE(events, (QStringList{"open", "scroll", "scroll", "post", "cancel", "scroll"}));
    }

    // While controls are disabled the grid hears nothing; the outermost enable catches it up once: the changed
    // row alone after edits, a full refresh after rows came or went.
    void disabledControlsAreCaughtUpOnce() {
        Fixture f(3);
        QSignalSpy resets(&f.view, &Dataset::dataReset);
        QSignalSpy rows(&f.view, &Dataset::rowChanged);
        QSignalSpy moves(&f.view, &Dataset::currentMoved);
        QSignalSpy scrolls(&f.view, &Dataset::afterScroll);
        f.view.disableControls();
        // The calls nest: two disables need two enables before the grid hears anything.
        f.view.disableControls();
        f.view.last();
        f.view.edit();
        f.view.setAsString(colRemark, "r");
        f.view.post();
        f.view.enableControls();
        // After the inner enable the controls are still disabled, so none of the three signals may
        // have come yet.
        QCOMPARE(rows.count() + resets.count() + moves.count(), 0);
        f.view.enableControls();
        QCOMPARE(resets.count(), 0);
        QCOMPARE(rows.count(), 1);
        // The row is given counting from 0, so the third row is 2.
        QCOMPARE(rows.first().first().toInt(), 2);
        // One move, from the first row to the last, although the signal was due while controls
        // were disabled.
        QCOMPARE(moves.count(), 1);
        QCOMPARE(scrolls.count(), 1);  // handler events are not held back
        QVERIFY(!f.view.controlsDisabled());

        f.view.disableControls();
        f.view.append();
        f.view.setAsString(f.url(), "http://h/4");
        f.view.post();
        f.view.enableControls();
        // Rows came in, so the outer enable announces one full reset; the count was 0 after the
        // edit above.
        QCOMPARE(resets.count(), 1);
    }

    void modelFollowsTheDataset() {
        Fixture f(3);
        DatasetModel model(&f.view);
        // Checks the model's consistency whenever it announces a change, and reports a fault as a
        // failure of this test. It must exist before the changes begin.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(1, colUrl)).toString(), QStringLiteral("http://h/2"));
        // The store assigns fID, so its cells cannot be edited.
        QVERIFY(!(model.flags(model.index(0, colID)) & Qt::ItemIsEditable));
        // A cell edit puts the row in edit; the row is written when the dataset leaves it (appending here).
        QVERIFY(model.setData(model.index(2, colRemark), "typed"));
        QCOMPARE(f.view.state(), Dataset::State::Edit);
        QCOMPARE(model.data(model.index(2, colRemark)).toString(), QStringLiteral("typed"));
        // The grid already shows the typed text while the file still holds NULL: the change lives
        // in the dataset until it is posted.
        QCOMPARE(f.stored("fRemark").last(), QStringLiteral("<null>"));
        f.view.append();
        // append() posted the row in edit before adding a new one; otherwise the typed text would
        // have been lost.
        QCOMPARE(f.stored("fRemark").last(), QStringLiteral("typed"));
        QCOMPARE(model.rowCount(), 4);
        // Row 3 of the model is the appended row, which counts as a row before it is stored.
        QVERIFY(model.setData(model.index(3, colUrl), "http://h/4"));
        // A NULL group is shown as empty text, so leaving the cell empty is no change. Assigning
        // it would turn NULL into an empty string.
        QVERIFY(model.setData(model.index(3, colGroup), ""));  // unchanged: not assigned, stays NULL
        // Still three rows in the file: the fourth is waiting for its post.
        QCOMPARE(f.stored().size(), 3);
        f.view.post();
        QCOMPARE(f.stored().last(), QStringLiteral("4|http://h/4"));
        f.view.first();
        f.view.remove();
        QCOMPARE(model.rowCount(), 3);
        // A row that comes and goes while controls are disabled must leave the model with the
        // right count once they are enabled.
        f.view.disableControls();
        f.view.append();
        f.view.cancel();
        f.view.enableControls();
        QCOMPARE(model.rowCount(), 3);
        f.view.close();
        // A closed dataset gives an empty model, so no view can ask for cells that are gone.
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(TestDataset)
#include "tst_dataset.moc"
