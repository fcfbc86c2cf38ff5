// The automation layer and the spreadsheet exchange against a scripted application: which names are tried in
// which order, the exact calls and cells of an export and an import, and the layer's value conversion and
// cell batching.
#include "ScriptedSpreadsheet.h"

#include "app/Prompts.h"
#include "app/SpreadsheetExchange.h"
#include "sheet/Automation.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/StoreBootstrap.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QtTest>

using namespace kestrova;
using test::ScriptedSpreadsheet;

namespace {

// A store opened for one test. Tests that put rows in call reopen() before the view is handed to
// an export, and sheet row 2 of that export is checked against kLabels.
struct Store : test::OpenedStore {
    // The width may be left out: an invalid QVariant goes into the row, and the export then shows
    // an empty text in column 6.
    void insert(const QVariant& group, const QString& channel, const QString& url, const QVariant& width = {}) {
        insertRow({{"fGroup", group}, {"fChannel", channel}, {"fUrl", url}, {"fVWidth", width}});
    }
    void reopen() {
        view.close();
        view.open();
        ApplyColumnLabels(view);  // as the main window dresses every opening
    }
};

// Installs the scripted application for one test and answers every box without showing it.
struct Scripted {
    // The automation layer gets a plain pointer to this member, so a Scripted object has to live
    // as long as the export or import under test runs.
    ScriptedSpreadsheet app;
    Scripted() {
        Prompts::setScripted(true);
        SetSpreadsheetAutomation(&app);
    }
    // A destructor body runs before the members are destroyed, so the pointer is withdrawn while
    // app still exists. This also holds when a failed check returns from the test early.
    ~Scripted() { SetSpreadsheetAutomation(nullptr); }
};

// Column labels in sheet order: index i belongs to sheet column i + 1, so kLabels[5] heads column
// 6, where the width is written and read.
const QStringList kLabels = {"序号", "分类名", "频道名", "地址链接", "检查", "宽度",
                             "高度", "连接",   "速度",   "备注",     "线程"};

}  // namespace

// QtTest runs a slot once per row of the slot with the same name and the suffix _data. The tests
// share no state: each builds its own scripted application, so its call log holds that test's
// calls alone.
class TestSheetLayer : public QObject {
    Q_OBJECT
private slots:
    // Four cases for each of the two modes. The expected log is the part of the full name list up
    // to and including the first name that answers, or the whole list when none does.
    void nameOrder_data() {
        QTest::addColumn<bool>("attach");
        QTest::addColumn<QStringList>("answering");
        QTest::addColumn<QStringList>("tried");
        QTest::addColumn<bool>("found");
        const QStringList all = {"Excel.Application", "ET.Application", "KET.Application"};
        for (const bool attach : {false, true}) {
            const QString verb = attach ? "attach " : "create ";
            const QByteArray mode = attach ? "attach: " : "create: ";
            // The log entries carry the verb, as in "attach ET.Application", so an attach that
            // fell back to creating would show up as a difference.
            QStringList tried;
            for (const QString& name : all)
                tried << verb + name;
            QTest::newRow(mode + "Excel first") << attach << all << tried.mid(0, 1) << true;
            // With ET and KET both answering, the search has to stop at the second name, hence the
            // first two entries and no KET attempt.
            QTest::newRow(mode + "ET when no Excel")
                << attach << QStringList{"ET.Application", "KET.Application"} << tried.mid(0, 2) << true;
            QTest::newRow(mode + "KET last") << attach << QStringList{"KET.Application"} << tried << true;
            QTest::newRow(mode + "none") << attach << QStringList{} << tried << false;
        }
    }
    // A name whose application raises (it cannot be started, its plugin is missing) counts as a name that
    // finds none: the next is tried, and the reason goes to the log, never to the caller.
    void raisingNameIsAFailureForThatName_data() {
        QTest::addColumn<bool>("attach");
        QTest::newRow("create") << false;
        QTest::newRow("attach") << true;
    }
    void raisingNameIsAFailureForThatName() {
        QFETCH(bool, attach);
        ScriptedSpreadsheet app;
        app.raising.insert("Excel.Application");
        (attach ? app.running : app.creatable).insert("ET.Application");
        // The expected warning must be announced before the call that logs it; QtTest fails the
        // test if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Excel\\.Application cannot be started here"));
        const AutoObject object = attach ? AttachSpreadsheetApplication(app) : CreateSpreadsheetApplication(app);
        QVERIFY(!object.isNull());
        // Two entries are the refused Excel attempt and the successful ET attempt. A third would
        // mean the search went on after an application was found.
        QCOMPARE(app.calls.size(), 2);
    }
    void nameOrder() {
        QFETCH(bool, attach);
        QFETCH(QStringList, answering);
        QFETCH(QStringList, tried);
        QFETCH(bool, found);
        ScriptedSpreadsheet app;
        for (const QString& name : answering)
            (attach ? app.running : app.creatable).insert(name);
        const AutoObject object = attach ? AttachSpreadsheetApplication(app) : CreateSpreadsheetApplication(app);
        // The order is compared even when nothing is found, so a name left out of the search fails
        // the "none" case as well.
        QCOMPARE(app.calls, tried);
        QCOMPARE(!object.isNull(), found);
    }

    // The four controls are group, channel, link and result item, in the order in which
    // FilterDescription takes them.
    void filterDescription_data() {
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<QString>("description");
        // The first three labels stay even with nothing typed, while an empty result item drops
        // its label too.
        QTest::newRow("nothing typed, no result item") << QStringList{"", "", "", ""} << "分组：频道：链接：";
        QTest::newRow("group and result item")
            << QStringList{"央视", "", "", "OK=有效"} << "分组：央视频道：链接：状态：OK=有效";
        // Blanks around the typed texts are kept, and the bracketed result item is passed on like
        // any other text.
        QTest::newRow("texts untrimmed") << QStringList{" a ", "b ", " http", "[全体]"}
                                         << "分组： a 频道：b 链接： http状态：[全体]";
    }
    void filterDescription() {
        QFETCH(QStringList, controls);
        QFETCH(QString, description);
        QCOMPARE(FilterDescription(controls[0], controls[1], controls[2], controls[3]), description);
    }

    // Cells can deliver whole numbers as doubles, so the conversion has to give the text a user
    // would expect, without a trailing ".0".
    void valueText_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << QVariant() << "";
        QTest::newRow("text kept as is") << QVariant(" CCTV-1 ") << " CCTV-1 ";
        QTest::newRow("whole number held as a number") << QVariant(1920.0) << "1920";
        QTest::newRow("negative whole number") << QVariant(-3.0) << "-3";
        QTest::newRow("fraction") << QVariant(2.5) << "2.5";
        // Formatting with six significant digits would turn this value into 1.23457e+06; the plain
        // digits are required, with no exponent and no group separators.
        QTest::newRow("large number without grouping") << QVariant(1234567.0) << "1234567";
        QTest::newRow("integer") << QVariant(qint64(42)) << "42";
        // The capital letter matters: QVariant's own text for a boolean is "true".
        QTest::newRow("boolean") << QVariant(true) << "True";
    }
    void valueText() {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(AutomationValueText(value), text);
    }

    // A cell can come back as an object instead of a plain value. The conversion then has to fetch
    // the object's default value, here 1920.0, and format it as it would a bare number.
    void objectAnswersWithItsDefaultValue() {
        ScriptedSpreadsheet app;
        app.running.insert("Excel.Application");
        app.sheet[{3, 6}] = 1920.0;
        const AutoObject sheet = AttachSpreadsheetApplication(app).callObject("ActiveSheet");
        const QVariant cell = sheet.get("Cells", {3, 6});
        // Without this check the test would also pass if the cell had been delivered as a plain
        // number, and the default value would go untested.
        QVERIFY(AutoObject::isObject(cell));
        QCOMPARE(AutomationValueText(cell), QString("1920"));
    }

    // An empty AutoObject answers a call with an Error, so a chain of calls on a result that holds
    // no object ends in an exception.
    void callOnNoObjectRaises() {
        AutoObject nothing;
        QVERIFY_THROWS_EXCEPTION(Error, nothing.call("WorkBooks"));
    }

    // Cells merge into a block when consecutive rows each hold one unbroken run with the same
    // first column and the same width. The cases show what joins rows and what splits them.
    void cellBlocks_data() {
        QTest::addColumn<QList<QPoint>>("puts");  // x = row, y = column, in the order put
        QTest::addColumn<QStringList>("blocks");  // "row,column rows x columns"
        // Row 1 has two cells and rows 2 to 4 have three, so row 1 forms a block of its own and
        // the other nine cells form one 3x3 block.
        QTest::newRow("export layout: heading row, then one block of labels and data")
            << QList<QPoint>{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 1}, {4, 2}, {4, 3}}
            << QStringList{"1,1 1x2", "2,1 3x3"};
        // Row 1 covers column 2 alone and row 2 covers columns 1 and 2. Joining them would also
        // write cell 1,1, which was not put.
        QTest::newRow("description only: a row starting at column 2 is not merged with the labels")
            << QList<QPoint>{{1, 2}, {2, 1}, {2, 2}} << QStringList{"1,2 1x1", "2,1 1x2"};
        // The cells 5,1 and 6,1 line up, yet four single blocks are expected: rows with a gap are
        // not joined downwards.
        QTest::newRow("gap inside a row leaves the gap unwritten")
            << QList<QPoint>{{5, 1}, {5, 3}, {6, 1}, {6, 3}} << QStringList{"5,1 1x1", "5,3 1x1", "6,1 1x1", "6,3 1x1"};
        QTest::newRow("skipped row splits the block")
            << QList<QPoint>{{3, 1}, {5, 1}} << QStringList{"3,1 1x1", "5,1 1x1"};
        // Five puts touch four distinct cells. The blocks come out sorted by row and column
        // whatever the order of the puts.
        QTest::newRow("puts out of order, same cell twice")
            << QList<QPoint>{{4, 2}, {3, 2}, {3, 1}, {4, 1}, {3, 1}} << QStringList{"3,1 2x2"};
    }
    void cellBlocks() {
        QFETCH(QList<QPoint>, puts);
        QFETCH(QStringList, blocks);
        CellWriteBuffer buffer;
        // Number of the put, written after the "#", so that two puts to the same cell carry
        // different texts.
        int n = 0;
        for (const QPoint& cell : puts)
            buffer.put(cell.x(), cell.y(), QStringLiteral("%1,%2#%3").arg(cell.x()).arg(cell.y()).arg(n++));
        QStringList got;
        for (const CellBlock& block : buffer.blocks()) {
            got << QStringLiteral("%1,%2 %3x%4").arg(block.row).arg(block.column).arg(block.rows).arg(block.columns);
            // Each value lands on its own cell, and the last put of a cell wins.
            for (int r = 0; r < block.rows; ++r)
                for (int c = 0; c < block.columns; ++c) {
                    // Values lie row by row. In the 3x3 block starting at 2,1, the offsets r = 1
                    // and c = 2 give index 5, which is cell 3,3.
                    const QString value = block.values.at(size_t(r * block.columns + c)).toString();
                    QVERIFY2(value.startsWith(QStringLiteral("%1,%2#").arg(block.row + r).arg(block.column + c)),
                             qPrintable(value));
                }
        }
        QCOMPARE(got, blocks);
        // The buffer counts distinct cells, not puts: the out-of-order case has five puts and a
        // count of 4.
        QCOMPARE(buffer.count(), QSet<QPoint>(puts.begin(), puts.end()).size());
    }

    // Follows a whole export of two records: the call order, the layout of description, labels and
    // data, the text form of the values, and the state in which the view is left.
    void exportWritesCallsAndCells() {
        Store store;
        // The blanks around the channel name do not reach the sheet: row 3 expects "CCTV-1". The
        // second record has neither group nor width and covers the empty cells.
        store.insert("央视", " CCTV-1 ", "http://127.0.0.1/1", 1920);
        store.insert(QVariant(), "无分组", "http://127.0.0.1/2");
        store.reopen();
        Scripted scripted;
        scripted.app.creatable.insert("Excel.Application");

        const SheetTransfer transfer = ExportToSpreadsheet("分组：频道：链接：", store.view);

        QVERIFY(transfer.reached);
        // The count covers the data rows alone; the description row and the label row are left
        // out.
        QCOMPARE(transfer.rows, 2);
        QCOMPARE(ExportStatusText(transfer), QString("XLS导出：2 行"));
        const QStringList calls = scripted.app.calls;
        QCOMPARE(calls.mid(0, 8), (QStringList{"create Excel.Application", "Application.Visible()=true",
                                               "Application.WorkBooks()", "WorkBooks.Add()", "WorkBook.WorkSheets(1)",
                                               "Sheet.Cells(1,1)=过滤=", "Sheet.Cells(1,2)=分组：频道：链接：",
                                               "Sheet.Cells(2,1)=序号"}));
        // Seven calls come before the labels: five to reach the sheet and two for row 1. The label
        // row and two data rows of 11 cells follow, 40 in all, so empty fields are written too.
        QCOMPARE(calls.size(), 7 + 3 * 11);
        QStringList expected = {"1,1=过滤=", "1,2=分组：频道：链接："};
        for (int i = 0; i < 11; ++i)
            expected << QStringLiteral("2,%1=%2").arg(i + 1).arg(kLabels[i]);
        // The null group, the width 1920 and the unset fields all arrive as texts, the nulls as
        // empty ones.
        const QStringList row3 = {"1", "央视", "CCTV-1", "http://127.0.0.1/1", "", "1920", "", "", "", "", ""};
        const QStringList row4 = {"2", "", "无分组", "http://127.0.0.1/2", "", "", "", "", "", "", ""};
        for (int i = 0; i < 11; ++i)
            expected << QStringLiteral("3,%1=%2").arg(i + 1).arg(row3[i]);
        for (int i = 0; i < 11; ++i)
            expected << QStringLiteral("4,%1=%2").arg(i + 1).arg(row4[i]);
        QCOMPARE(scripted.app.filledCells(), expected);
        // Every cell is written as text.
        for (const QVariant& value : scripted.app.sheet)
            QCOMPARE(value.typeId(), int(QMetaType::QString));
        // The export walks the view itself and leaves it on the last record.
        QCOMPARE(store.view.recNo(), 2);
        QVERIFY(!store.view.controlsDisabled());
        QVERIFY(Prompts::shown().isEmpty());
    }

    // An empty description leaves cell 1,1 untouched but still writes an empty text into 1,2. The
    // label and data rows keep their places.
    void exportEmptyDescriptionLeavesFirstCell() {
        Store store;
        store.insert("g", "c", "http://127.0.0.1/1");
        store.reopen();
        Scripted scripted;
        scripted.app.creatable.insert("KET.Application");
        ExportToSpreadsheet(QString(), store.view);
        QVERIFY(!scripted.app.sheet.contains({1, 1}));
        QCOMPARE(scripted.app.sheet.value({1, 2}).toString(), QString());
        // An absent cell would also read as an empty text above, so the log has to prove that 1,2
        // was really written.
        QVERIFY(scripted.app.calls.contains("Sheet.Cells(1,2)="));
        QCOMPARE(scripted.app.sheet.value({3, 3}).toString(), QString("c"));
    }

    // Failures before the first cell is written. An empty message stands for a case in which no
    // box may appear.
    void exportFailures_data() {
        QTest::addColumn<bool>("rows");
        QTest::addColumn<bool>("application");
        QTest::addColumn<bool>("addGivesObject");
        QTest::addColumn<QString>("failOn");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("message");
        // The application could be created here, so the empty call list shows that the view is
        // examined before any name is tried.
        QTest::newRow("empty view starts nothing") << false << true << true << QString() << QStringList{} << QString();
        QTest::newRow("no application") << true << false << true << QString()
                                        << QStringList{"create Excel.Application", "create ET.Application",
                                                       "create KET.Application"}
                                        << SpreadsheetConnectFailedMessage();
        // Both workbook cases end with this same log: the scripted application records a call
        // before refusing it, so an Add that raises is listed like one that returns no object.
        const QStringList toAdd = {"create Excel.Application", "Application.Visible()=true", "Application.WorkBooks()",
                                   "WorkBooks.Add()"};
        QTest::newRow("Add gives no workbook")
            << true << true << false << QString() << toAdd << QString("EXCEL打开记录文件失败！");
        // The application went away while making the workbook: the same message, the reason in the log.
        QTest::newRow("Add raises") << true << true << true << QString("WorkBooks.Add") << toAdd
                                    << QString("EXCEL打开记录文件失败！");
    }
    void exportFailures() {
        QFETCH(bool, rows);
        QFETCH(bool, application);
        QFETCH(bool, addGivesObject);
        QFETCH(QString, failOn);
        QFETCH(QStringList, calls);
        QFETCH(QString, message);
        Store store;
        if (rows)
            store.insert("g", "c", "http://127.0.0.1/1");
        store.reopen();
        Scripted scripted;
        if (application)
            scripted.app.creatable.insert("Excel.Application");
        scripted.app.addGivesObject = addGivesObject;
        scripted.app.failOn = failOn;
        // Announced for the raising case alone, since QtTest fails a test whose announced warning
        // does not come.
        if (!failOn.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("The application refused: WorkBooks\\.Add"));

        const SheetTransfer transfer = ExportToSpreadsheet("分组：频道：链接：", store.view);

        QCOMPARE(transfer.reached, false);
        QCOMPARE(scripted.app.calls, calls);
        QVERIFY(scripted.app.sheet.isEmpty());
        if (message.isEmpty()) {
            QVERIFY(Prompts::shown().isEmpty());
        } else {
            QCOMPARE(Prompts::shown().size(), 1);
            QCOMPARE(Prompts::shown().front().text, message);
            QCOMPARE(Prompts::shown().front().caption, AppTitle());
        }
    }

    // Once cells are being written, a refusal reaches the caller as an Error, unlike a refused
    // Add, which becomes a box. What was written before it stays in the sheet.
    void exportErrorKeepsCellsWritten() {
        Store store;
        for (int i = 1; i <= 3; ++i)
            store.insert("g", QStringLiteral("c%1").arg(i), QStringLiteral("http://127.0.0.1/%1").arg(i));
        store.reopen();
        Scripted scripted;
        scripted.app.creatable.insert("Excel.Application");
        // Data starts at sheet row 3, so row 4 is the second record and column 3 its channel,
        // "c2".
        scripted.app.failOn = "Sheet.Cells(4,3)";
        try {
            ExportToSpreadsheet("d", store.view);
            QFAIL("the refused call did not end the export");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QString("The application refused: Sheet.Cells(4,3)=c2"));
        }
        QCOMPARE(scripted.app.sheet.value({4, 2}).toString(), QString("g"));
        QVERIFY(!scripted.app.sheet.contains({4, 3}));
        // Row 5 belongs to the third record, which must not be started after the refusal.
        QVERIFY(!scripted.app.sheet.contains({5, 1}));
        // The controls have to be enabled again on the way out through the exception too, or the
        // view would stay frozen for the user.
        QVERIFY(!store.view.controlsDisabled());
    }

    // A sheet row goes into the store as follows: column 1 tells whether the row exists, columns 2
    // to 11 are read in order, and the first row with an empty column 1 ends the import.
    void importReadsCellsInOrder() {
        Store store;
        store.reopen();
        Scripted scripted;
        scripted.app.running.insert("ET.Application");
        // The stored record gets fID 1, not 99, because the value in this column is not taken
        // over.
        scripted.app.sheet[{3, 1}] = "99";
        scripted.app.sheet[{3, 2}] = " 央视 ";
        scripted.app.sheet[{3, 4}] = "http://127.0.0.1/a";
        // A number cell, as a spreadsheet delivers it; it has to arrive in the store as 1920.
        scripted.app.sheet[{3, 6}] = 1920.0;

        const SheetTransfer transfer = ImportFromSpreadsheet(store.view);

        QVERIFY(transfer.reached);
        QCOMPARE(transfer.rows, 1);
        QCOMPARE(transfer.stored, 1);
        QStringList expected = {"attach Excel.Application", "attach ET.Application", "Application.Visible()=true",
                                "Application.ActiveSheet()", "Sheet.Cells(3,1)"};
        // Column 1 only marks the row: the auto-increment field is not read.
        for (int column = 2; column <= 11; ++column)
            expected << QStringLiteral("Sheet.Cells(3,%1)").arg(column);
        // One read of the next row's first cell is enough to find the end; its other columns are
        // not touched.
        expected << "Sheet.Cells(4,1)";
        QCOMPARE(scripted.app.calls, expected);
        // The group is stored without its blanks, and the channel cell that was left empty becomes
        // null instead of an empty text.
        QCOMPARE(test::QueryRows(store.temp.storePath(), "select fID, fGroup, fChannel, fUrl, fVWidth from RecData"),
                 QStringList{"1|央视|<null>|http://127.0.0.1/a|1920"});
        QVERIFY(!store.view.controlsDisabled());
        QVERIFY(Prompts::shown().isEmpty());
    }

    // An import needs the workbook the user has open, so it attaches and must not fall back to
    // creating an application, even where that would work.
    void importWithoutApplication() {
        Store store;
        Scripted scripted;
        scripted.app.creatable.insert("Excel.Application");  // creatable, but none is running
        QVERIFY(!ImportFromSpreadsheet(store.view).reached);
        QCOMPARE(scripted.app.calls,
                 (QStringList{"attach Excel.Application", "attach ET.Application", "attach KET.Application"}));
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().front().text,
                 QString("连接MS EXCEL/WPS ET软件失败！\r\n你必须先打开要处理的.xls文件"));
    }

    // Only a URL the store already holds is dropped without a word; any other refusal stops the import with the
    // store's message and the number of rows stored.
    void importStopsAtARefusalThatIsNoDuplicate_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("stored");
        // The lock stops the very first row, so nothing is added and the message counts 0.
        QTest::newRow("another process holds the write lock")
            << "busy" << QStringLiteral("database is locked\n导入已停止：已存入 0 行，之后的没有存入。")
            << QStringList{"http://h/old"};
        // Row one is stored, row two is a known URL and is passed over, row three is refused. The
        // message counts 1, so the duplicate is not taken as stored, and the fourth row is not
        // reached.
        QTest::newRow("a trigger refuses the third row")
            << "trigger" << QStringLiteral("refused\n导入已停止：已存入 1 行，之后的没有存入。")
            << QStringList{"http://h/old", "http://h/new"};
    }
    void importStopsAtARefusalThatIsNoDuplicate() {
        QFETCH(QString, obstacle);
        QFETCH(QString, message);
        QFETCH(QStringList, stored);
        Store store;
        store.insert("G", "old", "http://h/old");
        store.reopen();
        Scripted scripted;
        scripted.app.running.insert("Excel.Application");
        // These fill column 4 of sheet rows 3 to 6: a new URL, one already stored, the one the
        // trigger refuses, and one that must not be reached.
        const char* urls[] = {"http://h/new", "http://h/old", "boom", "http://h/later"};
        for (int i = 0; i < 4; ++i) {
            scripted.app.sheet[{3 + i, 1}] = QString::number(i + 1);
            scripted.app.sheet[{3 + i, 4}] = QString::fromLatin1(urls[i]);
        }
        std::unique_ptr<test::SqliteShell> other;
        if (obstacle == "busy") {
            other = std::make_unique<test::SqliteShell>(store.temp.storePath());
            // In SQLite, begin immediate takes the write lock at once, without waiting for a first
            // write, so the lock is already held when the import starts.
            other->run("begin immediate;");
            // A short wait, so that the locked store gives up soon instead of holding up the test
            // run.
            store.connection.setBusyTimeout(100);
        } else {
            // SQLite reports raise(abort) as a constraint error, the same family as a unique
            // violation. The import therefore has to tell the two apart and may not pass over
            // every constraint error as a duplicate.
            store.connection.execute("create trigger Refuse before insert on RecData when new.fUrl = 'boom' "
                                     "begin select raise(abort, 'refused'); end");
        }
        try {
            ImportFromSpreadsheet(store.view);
            QFAIL("the import went through");
        } catch (const StoreError& e) {
            QCOMPARE(e.message(), message);
        }
        other.reset();
        // Rows stored before the refusal stay: the import is not rolled back as a whole.
        QCOMPARE(test::QueryRows(store.temp.storePath(), "select fUrl from RecData order by fID"), stored);
        QVERIFY(!store.view.controlsDisabled());
    }
};

QTEST_MAIN(TestSheetLayer)
#include "tst_sheetlayer.moc"
