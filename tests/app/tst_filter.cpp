/*
 * Drives the main window's filter boxes, result group and clear button with simulated input, then
 * compares the SQL the window issued with the rows left in the view or the store. Each test builds
 * a Window helper over a temporary store of its own, which seeds rows, opens the real window and
 * then empties the statement recorder, so the recorded statements come from the test's own input.
 * Prompts are scripted: an answer has to be set before the click that raises the question. The
 * view's cursor is shared state, because reading the URLs out of the view also moves it.
 */
#include "app/DropDownCombo.h"
#include "app/Prompts.h"
#include "app/RadioGroup.h"
#include "app/StatusPanels.h"
#include "app/Tfmain.h"
#include "support/TempStore.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

using namespace kestrova;
using test::QueryRows;

namespace {

// The trailing space is part of the statement. Expected texts append " where" or " order by", so
// two spaces stand after RecData, and the comparisons are exact.
const QString kView = QStringLiteral("Select * from RecData ");

// The main window over a store holding the given rows (group, channel, url, result; "" result is NULL).
struct Window {
    // Declared first so that it is destroyed last: the window holds a file in this folder open
    // until it goes. The recorder already exists when the constructor body makes the window.
    test::TempStore temp;
    std::unique_ptr<Tfmain> main;
    test::StatementRecorder recorder;

    // Needs three steps in this order: a first window makes the store with its tables and is
    // closed again, the rows go in through a separate connection, and then the window under test
    // opens and finds them.
    explicit Window(const QList<QStringList>& rows) {
        { Tfmain first(temp.exePath()); }
        Connection connection;
        connection.open(temp.storePath());
        for (const QStringList& row : rows) {
            // Prepared anew for every row and destroyed at the end of the pass, so no statement is
            // left on the connection when it is closed below.
            Statement insert(connection.handle(),
                             "insert into RecData (fGroup, fChannel, fUrl, fResult) values (?, ?, ?, ?)");
            // Parameters count from 1, list entries from 0. Only the fourth value turns from ""
            // into NULL; an empty group is bound as an empty string.
            for (int i = 0; i < 4; ++i)
                insert.bind(i + 1, i == 3 && row.at(i).isEmpty() ? QVariant() : QVariant(row.at(i)));
            insert.step();
        }
        connection.close();
        main = std::make_unique<Tfmain>(temp.exePath());
        main->show();
        // QVERIFY would merely return from the constructor and let the test go on with a window
        // that is not on screen; qFatal ends the program instead.
        if (!QTest::qWaitForWindowExposed(main.get()))
            qFatal("the main window was not shown");
        // Drops what opening the window issued, so that tests can compare complete statement
        // lists.
        recorder.clear();
    }
    template <class T> T* find(const char* name) const { return main->findChild<T*>(QLatin1String(name)); }
    DropDownCombo* group() const { return find<DropDownCombo>("cbbGrp"); }
    DropDownCombo* channel() const { return find<DropDownCombo>("cbbChn"); }
    QLineEdit* url() const { return find<QLineEdit>("edtUrl"); }
    RadioGroup* result() const { return find<RadioGroup>("rgChecked"); }
    // Matching on the whole start of the view's statement keeps out the drop-downs' own queries,
    // such as "select fGroup from RecData".
    QStringList viewQueries() const { return recorder.startingWith(kView); }
    // Walks the view itself rather than a copy, so afterwards the current row is the last one and
    // the position panel has followed. Code that depends on the current row has to run before
    // this.
    QStringList urlsInView() const {
        QStringList urls;
        Dataset& view = main->currentView();
        for (view.first(); !view.eof(); view.next())
            urls.append(view.asString(view.fieldByName("fUrl")));
        return urls;
    }
    void clickResult(int item) const { QTest::mouseClick(result()->item(item), Qt::LeftButton); }
    // Clicks 3 pixels in from the group box's lower left corner. The childAt() check proves that
    // no control lies there; if it fails, QVERIFY leaves only this helper, and the calling test
    // runs on with the failure recorded.
    void doubleClickFreeArea() const {
        QGroupBox* box = find<QGroupBox>("grpNew");
        const QPoint free(3, box->height() - 3);
        QVERIFY(!box->childAt(free));
        QTest::mouseDClick(box, Qt::LeftButton, Qt::NoModifier, free);
    }
};

// Inserted in this order, which is also the fid order of the expected lists. The rows mix letter
// case (cctv, xCCy), a quote, Chinese text and NULL results, so that each filter case has
// something to match and something to leave out.
const QList<QStringList> kRows = {
    {"B", "CCTV-1", "http://b/1", "OK"},     {"A", "CCTV-2", "http://a/2", "NG"},
    {"B", "湖南卫视", "http://b/3", ""},     {"C", "O'Neil TV", "http://c/4", "TO"},
    {"cctv", "CCTV-13", "http://x/5", "NG"}, {"xCCy", "Movie", "http://x/6", ""},
};

}  // namespace

class TestFilter : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test and every data row. Tests that count the boxes shown rely on starting
    // from none.
    void init() { Prompts::setScripted(true); }

    void everyKeystrokeRunsTheFilter() {
        Window w(kRows);
        QTest::keyClicks(w.channel()->lineEdit(), "CCT");
        // One statement per key, each with the text typed so far, and none held back until typing
        // stops.
        QCOMPARE(w.viewQueries(), (QStringList{kView + " where fChannel like '%C%' order by fid;",
                                               kView + " where fChannel like '%CC%' order by fid;",
                                               kView + " where fChannel like '%CCT%' order by fid;"}));
        QCOMPARE(w.urlsInView(), (QStringList{"http://b/1", "http://a/2", "http://x/5"}));
        // The walk in urlsInView() left the view on the last of its three rows; without it the
        // position would not be at the end.
        QCOMPARE(w.main->statusPanels()->panelText(1), QStringLiteral("3/3"));
    }

    void statementsForEachInput_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("url");
        // Index of the radio item to click, or -1 for no click: 0 asks for NULL, 2 for NG, and 4
        // is the item for everything.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("urls");
        // Two spaces are typed, so statements do run, but a group of blanks adds no condition and
        // all six rows stay.
        QTest::newRow("blank group adds nothing")
            << "  "
            << ""
            << "" << -1 << kView + " order by fid;"
            << QStringList{"http://b/1", "http://a/2", "http://b/3", "http://c/4", "http://x/5", "http://x/6"};
        QTest::newRow("everything equals no selection")
            << ""
            << ""
            << "" << 4 << kView + " order by fid;"
            << QStringList{"http://b/1", "http://a/2", "http://b/3", "http://c/4", "http://x/5", "http://x/6"};
        // The quote has to be doubled inside the SQL literal: O'Neil becomes 'O''Neil'. Passed on
        // as typed, it would end the literal early.
        QTest::newRow("quote typed") << ""
                                     << "O'Neil"
                                     << "" << -1 << kView + " where fChannel like '%O''Neil%' order by fid;"
                                     << QStringList{"http://c/4"};
        // Fixes the order of the conditions, group, channel, url, result, joined by "and". No row
        // meets all four, so an empty view is the right answer here.
        QTest::newRow("all four") << "a"
                                  << "b"
                                  << "c" << 0
                                  << kView + " where fGroup like '%a%' and fChannel like '%b%' and fUrl like '%c%' "
                                             "and fResult is NULL order by fid;"
                                  << QStringList{};
        // "cc" matches the groups cctv and xCCy; of these two rows only the first has the result
        // NG.
        QTest::newRow("group, ignoring letter case, and NG") << "cc"
                                                             << ""
                                                             << "" << 2
                                                             << kView + " where fGroup like '%cc%' and fResult = "
                                                                        "'NG' order by fid;"
                                                             << QStringList{"http://x/5"};
        // "x/" matches x/5 and x/6. An unchecked row holds NULL, so the condition must be "is
        // NULL"; a comparison with '' would not find x/6.
        QTest::newRow("url and unknown") << ""
                                         << ""
                                         << "x/" << 0
                                         << kView + " where fUrl like '%x/%' and fResult is NULL order by fid;"
                                         << QStringList{"http://x/6"};
    }
    void statementsForEachInput() {
        QFETCH(QString, group);
        QFETCH(QString, channel);
        QFETCH(QString, url);
        QFETCH(int, result);
        QFETCH(QString, statement);
        QFETCH(QStringList, urls);
        Window w(kRows);
        QTest::keyClicks(w.group()->lineEdit(), group);
        QTest::keyClicks(w.channel()->lineEdit(), channel);
        QTest::keyClicks(w.url(), url);
        if (result >= 0)
            w.clickResult(result);
        // Guards last() below, which must not be called on an empty list.
        QVERIFY(!w.viewQueries().isEmpty());
        // Earlier keystrokes have issued statements for half-typed text, so only the last one
        // reflects the whole input.
        QCOMPARE(w.viewQueries().last(), statement);
        QCOMPARE(w.urlsInView(), urls);
    }

    void dropDownsRefillWithoutFiltering() {
        Window w({{"B", "b1", "u1", ""},
                  {"A", "a1", "u2", ""},
                  {"B", "b2", "u3", ""},
                  {"C", "c1", "u4", ""},
                  {"", "e1", "u5", ""},
                  {"cc", "c2", "u6", ""}});
        QTest::keyClicks(w.group()->lineEdit(), "C");
        // Typing the C has filtered the view; from here on the list should hold nothing but the
        // drop-downs' queries.
        w.recorder.clear();
        w.group()->showPopup();
        w.group()->hidePopup();
        // Six rows give four groups: B appears twice and the empty group is not offered.
        QCOMPARE(w.find<QLabel>("lblgrp")->text(), QStringLiteral("分类(4):"));
        QStringList items;
        for (int i = 0; i < w.group()->count(); ++i)
            items.append(w.group()->itemText(i));
        // Ordered by the first row of each group, not by name: B is row 1, A row 2, C row 4, cc
        // row 6. The typed C does not narrow its own list.
        QCOMPARE(items, (QStringList{"B", "A", "C", "cc"}));
        QCOMPARE(w.group()->currentText(), QStringLiteral("C"));  // the typed text stays

        w.channel()->showPopup();
        w.channel()->hidePopup();
        QCOMPARE(w.find<QLabel>("lblchn")->text(), QStringLiteral("频道(2):"));  // groups C and cc
        QCOMPARE(w.channel()->itemText(0), QStringLiteral("c1"));
        QCOMPARE(w.channel()->currentText(), QString());
        QVERIFY(w.viewQueries().isEmpty());
        // Compares everything recorded, so a stray query fails too. The group list is read without
        // a condition, while the channel list is narrowed by the group text.
        QCOMPARE(w.recorder.statements(),
                 (QStringList{"select fGroup from RecData  group by fGroup order by min(fid)",
                              "select fChannel from RecData where fGroup like '%C%' group by fChannel order by "
                              "min(fid)"}));

        // Picking an entry from the list is a user's change: it filters.
        w.channel()->showPopup();
        // Return in the popup takes the highlighted entry, c1, which then joins the group text C
        // in the filter.
        QTest::keyClick(w.channel()->view(), Qt::Key_Return);
        QCOMPARE(w.viewQueries().last(), kView + " where fGroup like '%C%' and fChannel like '%c1%' order by fid;");
    }

    void clearingDeletesTheRowsInView_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("position");
        QTest::newRow("unfiltered") << -1 << "Delete from RecData " << QStringList{} << "0/0";
        // The NG rows a/2 and x/5 go and four remain in the store, yet the position is 0/0 because
        // the view is still filtered on NG.
        QTest::newRow("filtered on NG") << 2 << "Delete from RecData  where fResult = 'NG'"
                                        << QStringList{"http://b/1", "http://b/3", "http://c/4", "http://x/6"} << "0/0";
    }
    void clearingDeletesTheRowsInView() {
        QFETCH(int, result);
        QFETCH(QString, statement);
        QFETCH(QStringList, left);
        QFETCH(QString, position);
        Window w(kRows);
        if (result >= 0)
            w.clickResult(result);
        w.recorder.clear();
        // Has to be set before the click: the question is asked and answered while mouseClick() is
        // still running.
        Prompts::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(w.find<QWidget>("btnClear"), Qt::LeftButton);
        const Prompts::Shown asked = Prompts::shown().last();
        QCOMPARE(asked.text, QStringLiteral("确定清除全体(当前显示的)频道信息吗？"));
        QCOMPARE(asked.caption, QStringLiteral("确认"));
        QCOMPARE(asked.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(asked.defaultButton, QMessageBox::Cancel);
        QCOMPARE(w.recorder.startingWith("Delete"), QStringList{statement});
        // Read from the store by its path, not from the view, which would hide rows outside the
        // filter.
        QCOMPARE(QueryRows(w.temp.storePath(), "select fUrl from RecData order by fID"), left);
        QCOMPARE(w.main->statusPanels()->panelText(1), position);
    }

    void cancellingTheClearIssuesNothing() {
        Window w(kRows);
        Prompts::setNextAnswer(QMessageBox::Cancel);
        QTest::mouseClick(w.find<QWidget>("btnClear"), Qt::LeftButton);
        QCOMPARE(Prompts::shown().size(), 1);
        // Not even the view is queried again after Cancel.
        QVERIFY(w.recorder.statements().isEmpty());
        QCOMPARE(QueryRows(w.temp.storePath(), "select count(*) from RecData"), QStringList{"6"});
    }

    void doubleClickClearsTheFilter_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("queries");
        QTest::newRow("nothing set") << "" << -1 << 0;
        QTest::newRow("only NG") << "" << 2 << 1;
        // Two controls are reset but one statement is expected: the filter must run after both are
        // empty, not once for each. With nothing set it does not run at all.
        QTest::newRow("url and NG") << "x" << 2 << 1;
    }
    void doubleClickClearsTheFilter() {
        QFETCH(QString, url);
        QFETCH(int, result);
        QFETCH(int, queries);
        Window w(kRows);
        QTest::keyClicks(w.url(), url);
        if (result >= 0)
            w.clickResult(result);
        w.recorder.clear();
        w.doubleClickFreeArea();
        QCOMPARE(w.viewQueries().size(), queries);
        if (queries > 0)
            QCOMPARE(w.viewQueries().first(), kView + " order by fid;");
        QCOMPARE(w.main->currentView().recordCount(), 6);
        QCOMPARE(w.group()->currentText(), QString());
        QCOMPARE(w.channel()->currentText(), QString());
        QCOMPARE(w.url()->text(), QString());
        QCOMPARE(w.result()->itemIndex(), -1);
    }

    // Letter case does not count in any script: in the filter boxes and in the group list.
    void filterIgnoresLetterCaseInEveryScript() {
        // SQLite's built-in LIKE folds only ASCII letters by default, so it would miss the
        // Cyrillic and accented matches expected here.
        Window w({{"CCTV", QStringLiteral("Первый канал"), "http://r/1", ""},
                  {"News", QStringLiteral("Évasion"), "http://f/2", ""},
                  {"cctv", "CCTV-13", "http://c/3", ""},
                  {QStringLiteral("Россия"), QStringLiteral("ПЕРВЫЙ HD"), "http://r/4", ""}});
        w.channel()->lineEdit()->insert(QStringLiteral("первый"));  // as an input method delivers it
        QCOMPARE(w.urlsInView(), (QStringList{"http://r/1", "http://r/4"}));
        // Selected first so that insert() replaces the old text instead of adding to it.
        w.channel()->lineEdit()->selectAll();
        w.channel()->lineEdit()->insert(QStringLiteral("évasion"));
        QCOMPARE(w.urlsInView(), QStringList{"http://f/2"});
        // Empties the channel box; its "évasion" would otherwise be combined with the group typed
        // at the end and leave no row.
        w.doubleClickFreeArea();

        w.group()->showPopup();
        w.group()->hidePopup();
        QStringList items;
        for (int i = 0; i < w.group()->count(); ++i)
            items.append(w.group()->itemText(i));
        // CCTV and cctv merge into one entry under the spelling of the earlier row, so four rows
        // give three groups.
        QCOMPARE(items, (QStringList{"CCTV", "News", QStringLiteral("Россия")}));
        QCOMPARE(w.find<QLabel>("lblgrp")->text(), QStringLiteral("分类(3):"));
        w.group()->lineEdit()->insert(QStringLiteral("россия"));
        QCOMPARE(w.urlsInView(), QStringList{"http://r/4"});
    }

    // Labels and the radio group pass a double-click they do not use on to the group box; only the box's own
    // free area clears the filter.
    void doubleClickOnAChildKeepsTheFilter_data() {
        QTest::addColumn<QString>("child");
        QTest::addColumn<bool>("onTitle");  // the radio group's caption, outside its items
        QTest::newRow("lblgrp") << "lblgrp" << false;
        QTest::newRow("lblchn") << "lblchn" << false;
        QTest::newRow("lblAdr") << "lblAdr" << false;
        QTest::newRow("rgChecked free area") << "rgChecked" << true;
        QTest::newRow("edtUrl") << "edtUrl" << false;
    }
    void doubleClickOnAChildKeepsTheFilter() {
        QFETCH(QString, child);
        QFETCH(bool, onTitle);
        Window w(kRows);
        QTest::keyClicks(w.url(), "b/");
        w.clickResult(1);
        // "b/" matches b/1 and b/3, and item 1 (OK) keeps the first. This one row shows later
        // whether the filter survived.
        QCOMPARE(w.main->currentView().recordCount(), 1);
        w.recorder.clear();
        auto* target = w.main->findChild<QWidget*>(child);
        QVERIFY(target);
        // A radio group's centre may be covered by its items, so its point lies on the caption, 3
        // pixels below the top edge; the other children are hit in the middle.
        const QPoint point = onTitle ? QPoint(target->width() / 2, 3) : target->rect().center();
        if (onTitle)
            QVERIFY(!target->childAt(point));
        QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(w.viewQueries(), QStringList());
        QCOMPARE(w.url()->text(), QStringLiteral("b/"));
        QCOMPARE(w.result()->itemIndex(), 1);
        QCOMPARE(w.main->currentView().recordCount(), 1);

        // Run in the same window to prove that the double-click handler works, so the silence
        // above came from where the click landed.
        w.doubleClickFreeArea();  // the free area still clears
        QCOMPARE(w.viewQueries(), QStringList{kView + " order by fid;"});
        QCOMPARE(w.url()->text(), QString());
    }

    // A statement the store rejects is reported and leaves the view closed until the next good change.
    void rejectedFilterLeavesTheViewClosed() {
        Window w(kRows);
        // Renaming the table behind the window's back makes its next view statement fail inside
        // the store.
        test::ExecuteOn(w.temp.storePath(), "alter table RecData rename to Moved");
        QTest::keyClicks(w.url(), "b");
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().text, QStringLiteral("no such table: RecData"));
        QVERIFY(!w.main->currentView().active());
        test::ExecuteOn(w.temp.storePath(), "alter table Moved rename to RecData");
        // The box now holds "b/", and the statement it triggers re-opens the view with b/1 and
        // b/3; no restart is needed.
        QTest::keyClicks(w.url(), "/");
        QVERIFY(w.main->currentView().active());
        QCOMPARE(w.urlsInView(), (QStringList{"http://b/1", "http://b/3"}));
    }
};

QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
