#include "app/DbGrid.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/StatusPanels.h"
#include "app/Tfmain.h"
#include "export/ExportSource.h"
#include "run/ProbeRows.h"
#include "store/ColumnCatalogue.h"
#include "store/RecCheck.h"
#include "support/CellEditing.h"
#include "support/TempStore.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QtTest>

using namespace kestrova;
using test::QueryRows;
using test::TypeIntoCell;

namespace {

// Six channels whose values tell a sort by numbers from one by text, Chinese collation from code points, and
// put unknown values (NULL, empty or blank text) in every sortable column:
//   fID  fGroup  fChannel  fUrl        fConnect  fSpeed
//   1    上海    CCTV-10   http://a/1  'n/a'     10
//   2    北京    cctv-9    http://a/2  50        9
//   3    NULL    ''        http://b/3  NULL      NULL
//   4    天津    CCTV-2    http://a/4  7         100
//   5    广东    '  '      http://b/5  'abc'     9
//   6    ''      Beta      http://b/6  NULL      ''
// fConnect holds text another program wrote: it comes after the numbers, before the unknown values.
void SeedRows(const QString& storePath) {
    test::ExecuteOn(storePath, "insert into RecData (fGroup, fChannel, fUrl, fConnect, fSpeed) values "
                               "('上海', 'CCTV-10', 'http://a/1', 'n/a', 10), "
                               "('北京', 'cctv-9', 'http://a/2', 50, 9), "
                               "(NULL, '', 'http://b/3', NULL, NULL), "
                               "('天津', 'CCTV-2', 'http://a/4', 7, 100), "
                               "('广东', '  ', 'http://b/5', 'abc', 9), "
                               "('', 'Beta', 'http://b/6', NULL, '')");
}

// The main window over the six channels, shown and active (cell editors take the focus).
struct SortWindow {
    test::TempStore temp;
    std::unique_ptr<Tfmain> window;
    DbGrid* grid = nullptr;

    SortWindow() {
        { Tfmain first(temp.exePath()); }
        SeedRows(temp.storePath());
        window = std::make_unique<Tfmain>(temp.exePath());
        window->show();
        if (!QTest::qWaitForWindowActive(window.get()))
            qFatal("the main window did not become active");
        grid = window->findChild<DbGrid*>("dbgrd1");
    }
    Dataset& view() const { return window->currentView(); }
    QString position() const { return window->statusPanels()->panelText(1); }

    // A click on the column's heading, brought into sight first.
    void clickHeading(int column) const {
        const int row = grid->currentIndex().isValid() ? grid->currentIndex().row() : 0;
        grid->scrollTo(grid->model()->index(row, column));
        QHeaderView* header = grid->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // The fIDs in the order the grid shows them.
    QStringList shownIds() const {
        QStringList ids;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            ids.append(grid->model()->data(grid->model()->index(row, colID)).toString());
        return ids;
    }
    // The fIDs in the dataset's own order: what the export, the check run and the spreadsheet walk.
    QStringList datasetIds() const {
        QStringList ids;
        for (int row = 0; row < view().recordCount(); ++row)
            ids.append(view().displayText(row, colID));
        return ids;
    }
    QString currentId() const { return view().asString(colID); }
    QString gridCurrentId() const {
        return grid->model()->data(grid->model()->index(grid->currentIndex().row(), colID)).toString();
    }
    int gridRowOf(const QString& id) const { return int(shownIds().indexOf(id)); }
    QStringList sortIndicator() const {
        QHeaderView* header = grid->horizontalHeader();
        if (!header->isSortIndicatorShown() || header->sortIndicatorSection() < 0)
            return {};
        return {QString::number(header->sortIndicatorSection()),
                header->sortIndicatorOrder() == Qt::AscendingOrder ? "ascending" : "descending"};
    }
};

const QStringList kIdOrder = {"1", "2", "3", "4", "5", "6"};

}  // namespace

class TestViewSort : public QObject {
    Q_OBJECT
private slots:
    void init() { Prompts::setScripted(true); }

    // The first click sorts by the column, the second reverses; unknown values stay last both ways, equal
    // values keep the fID order.
    void clickSortsAndReverses_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        QTest::newRow("speed: numbers as numbers")
            << int(colSpeed) << QStringList{"2", "5", "1", "4", "3", "6"} << QStringList{"4", "1", "2", "5", "3", "6"};
        QTest::newRow("connect time: text after the numbers")
            << int(colConnect) << QStringList{"4", "2", "5", "1", "3", "6"}
            << QStringList{"1", "5", "2", "4", "3", "6"};
        QTest::newRow("channel: digits as numbers, letters without case")
            << int(colChannel) << QStringList{"6", "4", "2", "1", "3", "5"}
            << QStringList{"1", "2", "4", "6", "3", "5"};
        QTest::newRow("group: Han by their reading")
            << int(colGroup) << QStringList{"2", "5", "1", "4", "3", "6"} << QStringList{"4", "1", "5", "2", "3", "6"};
        QTest::newRow("fID") << int(colID) << kIdOrder << QStringList{"6", "5", "4", "3", "2", "1"};
    }
    void clickSortsAndReverses() {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        SortWindow w;
        QCOMPARE(w.shownIds(), kIdOrder);
        QCOMPARE(w.sortIndicator(), QStringList());

        w.clickHeading(column);
        QCOMPARE(w.shownIds(), ascending);
        QCOMPARE(w.sortIndicator(), (QStringList{QString::number(column), "ascending"}));
        w.clickHeading(column);
        QCOMPARE(w.shownIds(), descending);
        QCOMPARE(w.sortIndicator(), (QStringList{QString::number(column), "descending"}));
        QCOMPARE(w.datasetIds(), kIdOrder);
        QCOMPARE(w.position(), QStringLiteral("%1/6").arg(w.gridRowOf("1") + 1));
    }

    // A new filter and the clearing of it re-open the view sorted the same way, on the grid's first row.
    void filterKeepsTheSort() {
        SortWindow w;
        w.clickHeading(colSpeed);
        QTest::keyClicks(w.window->findChild<QLineEdit*>("edtUrl"), "a/");
        QCOMPARE(w.view().recordCount(), 3);
        QCOMPARE(w.shownIds(), (QStringList{"2", "1", "4"}));
        QCOMPARE(w.sortIndicator(), (QStringList{QString::number(colSpeed), "ascending"}));
        QCOMPARE(w.currentId(), QStringLiteral("2"));
        QCOMPARE(w.gridCurrentId(), QStringLiteral("2"));
        QCOMPARE(w.position(), QStringLiteral("1/3"));

        w.clickHeading(colSpeed);
        w.window->grpRewDblClick();
        QCOMPARE(w.view().recordCount(), 6);
        QCOMPARE(w.shownIds(), (QStringList{"4", "1", "2", "5", "3", "6"}));
        QCOMPARE(w.sortIndicator(), (QStringList{QString::number(colSpeed), "descending"}));
        QCOMPARE(w.currentId(), QStringLiteral("4"));
        QCOMPARE(w.position(), QStringLiteral("1/6"));
        QCOMPARE(w.datasetIds(), kIdOrder);
    }

    // The record the user is on stays current through every sort; the position shown is the grid's.
    void currentRecordIsKept() {
        SortWindow w;
        w.grid->setFocus();
        w.grid->setCurrentIndex(w.grid->model()->index(0, colChannel));
        QTest::keyClick(w.grid, Qt::Key_Down);
        QCOMPARE(w.currentId(), QStringLiteral("2"));
        for (int click = 0; click < 2; ++click) {
            w.clickHeading(colConnect);
            QCOMPARE(w.currentId(), QStringLiteral("2"));
            QCOMPARE(w.gridCurrentId(), QStringLiteral("2"));
            QCOMPARE(w.grid->currentIndex().column(), int(colChannel));
            QCOMPARE(w.position(), QStringLiteral("%1/6").arg(w.gridRowOf("2") + 1));
        }
        QCOMPARE(w.position(), QStringLiteral("3/6"));
        // Moving on goes down the grid, not down the fID order.
        QTest::keyClick(w.grid, Qt::Key_Down);
        QCOMPARE(w.currentId(), QStringLiteral("4"));
        QCOMPARE(w.position(), QStringLiteral("4/6"));
    }

    // The pointer over a result cell shows the check record of the row shown there.
    void resultHintFollowsTheGridsOrder() {
        SortWindow w;
        const QDateTime at = QDateTime::currentDateTimeUtc();
        WriteCheckRecord(w.view().connection(), 4, {"http 404", at});
        w.clickHeading(colSpeed);
        w.clickHeading(colSpeed);
        QCOMPARE(w.shownIds().first(), QStringLiteral("4"));
        const auto hover = [&](int row) {
            const QRect cell = w.grid->visualRect(w.grid->model()->index(row, colResult));
            QTest::mouseMove(w.grid->viewport(), cell.center());
            QTRY_VERIFY(w.grid->viewport()->rect().contains(cell.center()));
        };
        StatusPanels* status = w.window->statusPanels();
        hover(0);
        QTRY_COMPARE(status->panelText(0), "http 404 · " + at.toLocalTime().toString("yyyy-MM-dd hh:mm:ss"));
        hover(w.gridRowOf("1"));
        QTRY_COMPARE(status->panelText(0), HintRouter::HintFor(w.grid));
    }

    // Exports, the spreadsheet and the check run walk the view in fID order whatever the grid shows.
    void otherUsersOfTheViewKeepTheFidOrder() {
        SortWindow w;
        w.clickHeading(colSpeed);
        w.clickHeading(colSpeed);
        QCOMPARE(w.shownIds().first(), QStringLiteral("4"));

        ExportSource source;
        source.load(w.view());
        QStringList urls;
        for (const ExportRow& row : source.rows())
            urls.append(row.url);
        QCOMPARE(urls,
                 (QStringList{"http://a/1", "http://a/2", "http://b/3", "http://a/4", "http://b/5", "http://b/6"}));
        QCOMPARE(w.datasetIds(), kIdOrder);

        QCOMPARE(ClaimNextChannel(w.view(), 0, 0).id, 1);
        QCOMPARE(ClaimNextChannel(w.view(), 1, 1).id, 2);
        QCOMPARE(w.shownIds(), (QStringList{"4", "1", "2", "5", "3", "6"}));
    }

    // A row edited in a sorted grid takes its place when it is written, and stays current there; an appended row
    // is typed at the end of the grid; Down appends on the grid's last row; a deleted row's place goes to the
    // grid's next row.
    void editingInASortedGrid() {
        SortWindow w;
        w.clickHeading(colSpeed);  // 2 5 1 4 3 6
        TypeIntoCell(w.grid, w.gridRowOf("4"), colSpeed, "1", Qt::Key_Tab);
        QCOMPARE(w.view().state(), Dataset::State::Edit);
        QCOMPARE(w.shownIds(), (QStringList{"2", "5", "1", "4", "3", "6"}));  // not yet written
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);         // in the next cell's editor
        QTRY_COMPARE(w.view().state(), Dataset::State::Browse);
        QCOMPARE(QueryRows(w.temp.storePath(), "select fSpeed from RecData where fID = 4"), QStringList{"1"});
        QCOMPARE(w.shownIds(), (QStringList{"4", "2", "5", "1", "3", "6"}));
        QCOMPARE(w.gridCurrentId(), QStringLiteral("4"));
        QCOMPARE(w.currentId(), QStringLiteral("4"));
        QCOMPARE(w.position(), QStringLiteral("1/6"));

        QTest::keyClick(w.grid, Qt::Key_Insert);
        QCOMPARE(w.grid->model()->rowCount(), 7);
        QCOMPARE(w.grid->currentIndex().row(), 6);
        TypeIntoCell(w.grid, 6, colUrl, "http://a/7", Qt::Key_Tab);
        TypeIntoCell(w.grid, 6, colSpeed, "20", Qt::Key_Return);
        QCOMPARE(QueryRows(w.temp.storePath(), "select fID, fSpeed from RecData where fUrl = 'http://a/7'"),
                 QStringList{"7|20"});
        QCOMPARE(w.shownIds(), (QStringList{"4", "2", "5", "1", "7", "3", "6"}));
        QCOMPARE(w.gridCurrentId(), QStringLiteral("7"));
        QCOMPARE(w.position(), QStringLiteral("5/7"));
        QCOMPARE(w.datasetIds(), (QStringList{"1", "2", "3", "4", "5", "6", "7"}));

        // The grid's last row holds fID 6, the dataset's last fID 7: Down appends on the first only.
        w.grid->setCurrentIndex(w.grid->model()->index(w.gridRowOf("7"), colGroup));
        QTest::keyClick(w.grid, Qt::Key_Down);
        QCOMPARE(w.grid->model()->rowCount(), 7);
        QCOMPARE(w.currentId(), QStringLiteral("3"));
        QTest::keyClick(w.grid, Qt::Key_Down);
        QTest::keyClick(w.grid, Qt::Key_Down);
        QCOMPARE(w.view().state(), Dataset::State::Insert);
        QCOMPARE(w.grid->model()->rowCount(), 8);
        QTest::keyClick(w.grid, Qt::Key_Escape);
        QCOMPARE(w.grid->model()->rowCount(), 7);

        w.grid->setCurrentIndex(w.grid->model()->index(w.gridRowOf("2"), colGroup));
        Prompts::setNextAnswer(QMessageBox::Ok);
        QTest::keyClick(w.grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(QueryRows(w.temp.storePath(), "select count(*) from RecData where fID = 2"), QStringList{"0"});
        QCOMPARE(w.shownIds(), (QStringList{"4", "5", "1", "7", "3", "6"}));
        QCOMPARE(w.currentId(), QStringLiteral("5"));
        QCOMPARE(w.gridCurrentId(), QStringLiteral("5"));
        QCOMPARE(w.position(), QStringLiteral("2/6"));
    }
};

QTEST_MAIN(TestViewSort)
#include "tst_viewsort.moc"
