/*
 * Exercises the main window from outside: its controls and texts, the status panels, hints, Qt
 * translations, where the store is placed, and how grid edits reach the store. Controls are found
 * by object name and driven with simulated events; results are read from the panels, the grid's
 * model, or the store file through a query by path. Comparing the last two is what separates an
 * edit that is merely displayed from one that is written. Tests that need rows seed them between a
 * first, short-lived window that makes the tables and the window under test. Message boxes are
 * scripted, so answers are set before the action that asks.
 */
#include "app/DbGrid.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/QtTranslations.h"
#include "app/RadioGroup.h"
#include "app/StatusPanels.h"
#include "app/TfExTrans.h"
#include "app/Tfmain.h"
#include "run/CheckScheduler.h"
#include "store/ColumnCatalogue.h"
#include "store/RecCheck.h"
#include "support/CellEditing.h"
#include "support/TempStore.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolTip>
#include <QTranslator>
#include <QtTest>

using namespace kestrova;
using test::QueryRows;
using test::TypeIntoCell;

namespace {

void SeedRows(const QString& storePath, int count) {
    Connection connection;
    connection.open(storePath);
    // One transaction around all rows: one test seeds 100000, and without it SQLite would commit
    // every insert separately.
    Transaction transaction(connection.handle());
    Statement insert(connection.handle(), "insert into RecData (fGroup, fChannel, fUrl) values ('G', ?, ?)");
    for (int i = 1; i <= count; ++i) {
        // A statement that has been stepped must be reset before SQLite accepts new bindings. On
        // the first pass this changes nothing.
        insert.reset();
        insert.bind(1, QStringLiteral("C%1").arg(i));
        insert.bind(2, QStringLiteral("http://h/%1").arg(i));
        insert.step();
    }
    transaction.commit();
}

// A store with `rows` channels already in it when the window starts.
std::unique_ptr<Tfmain> StartWith(const test::TempStore& temp, int rows) {
    // With no rows to seed, the first window is skipped and the returned one makes the store
    // itself. The folder is passed by reference and has to outlive the window.
    if (rows > 0) {
        { Tfmain first(temp.exePath()); }
        SeedRows(temp.storePath(), rows);
    }
    return std::make_unique<Tfmain>(temp.exePath());
}

// Group boxes keep their caption in title(); labels and buttons are read through the "text"
// property. A widget with neither gives an empty string.
QString Caption(QWidget* widget) {
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    return widget->property("text").toString();
}

// sendEvent() delivers the event before it returns, so a caller can check the status panel on its
// next line, without moving the real pointer.
void Enter(QWidget* widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(widget, &event);
}

// A click on a cell of another row, as a user leaves the row.
void ClickCell(DbGrid* grid, int row, int column) {
    // visualRect() is in the viewport's coordinates, so the click goes to the viewport, not to the
    // grid. The cell must be scrolled into view.
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// Reads what the grid displays, including edits that are not yet written; stored() below gives
// what the file holds.
QString Cell(DbGrid* grid, int row, int column) {
    return grid->model()->data(grid->model()->index(row, column)).toString();
}

// A window over two rows (C1 http://h/1, C2 http://h/2), shown and active so that editors take the focus.
struct GridWindow {
    // First member, so destroyed last: the folder must still be there while the window closes its
    // store.
    test::TempStore temp;
    std::unique_ptr<Tfmain> window;
    DbGrid* grid = nullptr;
    test::StatementRecorder recorder;

    GridWindow() {
        window = StartWith(temp, 2);
        window->show();
        // Being exposed is not enough here: without an active window the cell editors would not
        // get the keyboard focus.
        if (!QTest::qWaitForWindowActive(window.get()))
            qFatal("the main window did not become active");
        grid = window->findChild<DbGrid*>("dbgrd1");
        recorder.clear();
    }
    Dataset& view() const { return window->currentView(); }
    // Each row is one string with its fields joined by "|"; a NULL field reads as <null>.
    QStringList stored() const {
        return QueryRows(temp.storePath(), "select fID, fGroup, fChannel, fUrl from RecData order by fID");
    }
    // Grouped by kind of statement, not by the time they were issued, so use it for counts and for
    // "nothing written", not for order.
    QStringList writes() const {
        return recorder.startingWith("UPDATE") + recorder.startingWith("INSERT") + recorder.startingWith("DELETE");
    }
};

// What stored() returns before a test changes anything; comparing against it shows that an edit
// has not reached the file.
const QStringList kTwoRows = {"1|G|C1|http://h/1", "2|G|C2|http://h/2"};

// The box for a row whose URL the store holds: what it means, and the store engine's words.
const QString kDuplicateUrlBox =
    QStringLiteral("数据库中已有相同地址链接的频道，不能重复保存（UNIQUE constraint failed: RecData.fUrl）");

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Prompts::setScripted(true); }
    // Repeated before every test and data row, because many tests expect exactly one box, or none,
    // since their own start.
    void init() { Prompts::setScripted(true); }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::newRow("btnClear") << "btnClear" << QStringLiteral("清空(&C)")
                                  << QStringLiteral("清空当前所有显示的频道数据行（过滤条件以外的不受影响）");
        QTest::newRow("btnImport") << "btnImport" << QStringLiteral("导入(&I)")
                                   << QStringLiteral(
                                          "导入频道数据从其他文件(TXT，M3U)，合并到当前数据中，忽略掉重复地址连接。");
        QTest::newRow("btnExport") << "btnExport" << QStringLiteral("导出(&E)")
                                   << QStringLiteral(
                                          "导出频道数据到其他文件(TXT，M3U)，仅导出当前过滤条件显示的内容行。");
        QTest::newRow("btnImportXLS")
            << "btnImportXLS" << QStringLiteral("XLS导入(&L)")
            << QStringLiteral(
                   "导入频道数据从EXCEL或WPS/ET当前页面（请预先打开软件），合并到当前数据中，忽略掉重复地址连接。");
        QTest::newRow("grpNew") << "grpNew" << QStringLiteral("过滤频道")
                                << QStringLiteral("各种条件过滤频道内容，双击间隙处清空过滤条件");
        QTest::newRow("lblgrp") << "lblgrp" << QStringLiteral("分类:") << QString();
        QTest::newRow("lblchn") << "lblchn" << QStringLiteral("频道:") << QString();
        QTest::newRow("lblAdr") << "lblAdr" << QStringLiteral("地址链接:") << QString();
        QTest::newRow("rgChecked") << "rgChecked" << QStringLiteral("检查结果") << QString();
        QTest::newRow("btnExportXLS")
            << "btnExportXLS" << QStringLiteral("XLS导出(&S)")
            << QStringLiteral(
                   "导出频道数据到EXCEL或WPS/ET当前页面（请预先打开软件），导出范围为当前显示所有行(受过滤影响)。");
        QTest::newRow("lblCount") << "lblCount" << QStringLiteral("检查线程数:") << QString();
        QTest::newRow("lbl1") << "lbl1" << QStringLiteral("检查超时秒:") << QString();
        QTest::newRow("btnCheck") << "btnCheck" << QStringLiteral("开始检查(&D)")
                                  << QStringLiteral("按指定线程数和链接超时播放各频道源检查有效性(需要libmpv和解码库)");
        // An empty caption means "do not compare", as a grid has no title. An empty hint, as for
        // the labels above, is compared and means that the control has none of its own.
        QTest::newRow("dbgrd1") << "dbgrd1" << QString()
                                << QStringLiteral("双击任意行:打开频道源，观察实际播放效果(需要完整的codecs解码库)。");
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        test::TempStore temp;
        Tfmain window(temp.exePath());
        auto* widget = window.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        if (!caption.isEmpty())
            QCOMPARE(Caption(widget), caption);
        // Asks for the control's own hint. What the panel shows on hover can come from a parent,
        // as for cbbGrp in hintsGoToTheStatusBar().
        QCOMPARE(HintRouter::OwnHint(widget), hint);
    }

    void settingsAndInitialState() {
        test::TempStore temp;
        Tfmain window(temp.exePath());
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrova"));  // this binary carries no version record
        QCOMPARE(window.size(), QSize(736, 556));

        auto* threads = window.findChild<QSpinBox*>("neThread");
        auto* timeout = window.findChild<QSpinBox*>("neTimeOut");
        // In the order minimum, maximum, step, start value.
        QCOMPARE((QList<int>{threads->minimum(), threads->maximum(), threads->singleStep(), threads->value()}),
                 (QList<int>{1, 10, 1, 4}));
        QCOMPARE((QList<int>{timeout->minimum(), timeout->maximum(), timeout->singleStep(), timeout->value()}),
                 (QList<int>{5, 60, 5, 10}));

        auto* results = window.findChild<RadioGroup*>("rgChecked");
        // No item is selected at first, which is a different state from the last item, [全体],
        // although both leave the result unfiltered.
        QCOMPARE(results->itemIndex(), -1);
        QStringList items;
        for (int i = 0; i < results->count(); ++i)
            items.append(results->item(i)->text());
        // The order matters beyond the captions: the item's index decides which result the filter
        // asks for.
        QCOMPARE(items, (QStringList{QStringLiteral("空=未知"), QStringLiteral("OK=有效"), QStringLiteral("NG=无效"),
                                     QStringLiteral("TO=超时"), QStringLiteral("[全体]")}));

        auto* check = window.findChild<QPushButton*>("btnCheck");
        QVERIFY(check->isCheckable());
        // Never takes the focus, which is why btnCheck is missing from the list in
        // keyboardOrder().
        QCOMPARE(check->focusPolicy(), Qt::NoFocus);
        for (const char* name : {"cbbGrp", "cbbChn"}) {
            auto* combo = window.findChild<QComboBox*>(name);
            QVERIFY(combo->isEditable());
            // An editable QComboBox gets a completer by default, which fills in text the user has
            // not typed; here that text would go straight into the filter.
            QVERIFY(!combo->completer());
        }
        QCOMPARE(window.findChild<QWidget*>("pnl1")->height(), 145);
    }

    void keyboardOrder() {
        test::TempStore temp;
        Tfmain window(temp.exePath());
        const QStringList expected = {"cbbGrp",   "cbbChn",       "edtUrl",       "rgChecked", "btnImport", "btnExport",
                                      "btnClear", "btnExportXLS", "btnImportXLS", "neThread",  "neTimeOut", "dbgrd1"};
        QStringList seen;
        QWidget* start = window.findChild<QWidget*>("cbbGrp");
        QWidget* w = start;
        // The focus chain is a ring, so the walk ends when it is back at cbbGrp. It also passes
        // internal and unfocusable widgets, so just the expected names are noted, each at its
        // first appearance.
        do {
            QString name = w->objectName();
            // The focus lands on the single radio buttons, not on their group, so they are counted
            // under the group's name.
            if (qobject_cast<QRadioButton*>(w))
                name = "rgChecked";
            if (expected.contains(name) && !seen.contains(name))
                seen.append(name);
            w = w->nextInFocusChain();
        } while (w != start);
        QCOMPARE(seen, expected);
    }

    void headingsFromTheCatalogue() {
        test::TempStore temp;
        Tfmain window(temp.exePath());
        auto* grid = window.findChild<DbGrid*>("dbgrd1");
        // Holds for the last column too, although it can stretch: at the design size the columns
        // are wider than the window, so there is no space left over to fill.
        for (int i = 0; i < kChannelColumnCount; ++i) {
            QCOMPARE(grid->model()->headerData(i, Qt::Horizontal).toString(),
                     QString::fromUtf16(ChannelColumns[size_t(i)].DisplayLabel));
            QCOMPARE(grid->columnWidth(i), grid->columnPixels(ChannelColumns[size_t(i)].DisplayWidth));
        }
    }

    void rowPosition_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("atStart");
        QTest::addColumn<QString>("atEnd");
        // An empty view is at no row of none.
        QTest::newRow("empty view") << 0 << "0/0"
                                    << "0/0";
        QTest::newRow("57 rows") << 57 << "1/57"
                                 << "57/57";
    }
    void rowPosition() {
        QFETCH(int, rows);
        QFETCH(QString, atStart);
        QFETCH(QString, atEnd);
        test::TempStore temp;
        auto window = StartWith(temp, rows);
        QCOMPARE(window->statusPanels()->panelText(1), atStart);
        auto* grid = window->findChild<DbGrid*>("dbgrd1");
        grid->setFocus();
        // Ctrl+End moves to the last row. In the empty view there is nowhere to go, and the panel
        // must stay at 0/0.
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(window->statusPanels()->panelText(1), atEnd);
    }

    // A check run's account (counts and time) stays in the status bar when the run ends, beside panel 0's hints,
    // until the next command.
    void lastRunAccountStaysUntilTheNextCommand_data() {
        // Object name of the control that ends the display; the test types into edtUrl and clicks
        // anything else.
        QTest::addColumn<QString>("command");
        QTest::newRow("a button") << "btnClear";
        QTest::newRow("a filter") << "edtUrl";
    }
    void lastRunAccountStaysUntilTheNextCommand() {
        QFETCH(QString, command);
        // The three rows added below have a NULL fUrl. SQLite counts NULLs as distinct, so the
        // unique constraint on that column lets them stand side by side.
        test::TempStore temp;
        { Tfmain first(temp.exePath()); }
        // Rows without a URL are decided without a probe: the run ends by itself at once.
        for (int i = 0; i < 3; ++i)
            test::ExecuteOn(temp.storePath(), "insert into RecData (fChannel) values ('C')");
        Tfmain window(temp.exePath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* account = window.findChild<QLabel*>("lblCheckProgress");
        QTest::mouseClick(window.findChild<QPushButton*>("btnCheck"), Qt::LeftButton);
        // The macro keeps the event loop running while it waits, which lets the run finish.
        QTRY_VERIFY(!window.scheduler()->running());
        QVERIFY(account->isVisible());
        const QString summary = account->text();
        // Just the seconds may vary. All three rows are decided, yet OK, NG and TO stay 0: a row
        // without a URL counts towards the progress but under none of the results.
        QVERIFY2(QRegularExpression(QStringLiteral("^检查完成 3/3  OK 0  NG 0  TO 0  用时\\d+秒$"))
                     .match(summary)
                     .hasMatch(),
                 qPrintable(summary));
        QCOMPARE(window.statusPanels()->panelText(1), QStringLiteral("3/3"));  // the run walked the view

        auto* exportButton = window.findChild<QWidget*>("btnExport");
        Enter(exportButton);
        QCOMPARE(window.statusPanels()->panelText(0), HintRouter::OwnHint(exportButton));
        QVERIFY(account->isVisible());
        QCOMPARE(account->text(), summary);
        // Both values are in the status bar's coordinates. The account has to start where panel 0
        // ends, or a hint and the account would overlap.
        QVERIFY(account->mapTo(window.statusPanels(), QPoint()).x() >=
                window.statusPanels()->findChild<QLabel*>("panel0")->geometry().right());

        if (command == "edtUrl") {
            QTest::keyClicks(window.findChild<QLineEdit*>("edtUrl"), "x");
        } else {
            // Cancel keeps the rows; starting the command is enough to take the account away,
            // whatever the answer.
            Prompts::setNextAnswer(QMessageBox::Cancel);
            QTest::mouseClick(window.findChild<QPushButton*>(command), Qt::LeftButton);
        }
        QVERIFY(!account->isVisible());
    }

    void summaryText_data() {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("finished in seconds") << false << qint64(12400) << "检查完成 10/10  OK 6  NG 3  TO 1  用时12秒";
        // 83600 ms are rounded to 84 seconds, shown as 1 minute 24; cutting off the fraction would
        // give 23. In the row above, 12.4 seconds round down to 12.
        QTest::newRow("stopped after minutes")
            << true << qint64(83600) << "检查停止 10/10  OK 6  NG 3  TO 1  用时1分24秒";
        // 3723 seconds are 1 hour, 2 minutes and 3 seconds. From an hour up the seconds are left
        // out.
        QTest::newRow("hours") << false << qint64(3723000) << "检查完成 10/10  OK 6  NG 3  TO 1  用时1时2分";
    }
    void summaryText() {
        QFETCH(bool, stopped);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        CheckProgress progress;
        progress.total = 10;
        progress.decided = 10;
        progress.ok = 6;
        progress.ng = 3;
        progress.to = 1;
        QCOMPARE(CheckSummaryText(progress, ms, stopped), text);
    }

    void panelWidthFollowsTheWindow() {
        test::TempStore temp;
        Tfmain window(temp.exePath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Panel 0 is measured against the outer width, but resize() sets the inner one. The frame
        // can be measured only once the window is on screen.
        const int frame = window.frameGeometry().width() - window.width();
        for (int outer : {800, 1000}) {
            window.resize(outer - frame, 600);
            // The window system may apply the new size later, so the width is polled before the
            // panel is compared. An outer width of 800 gives 700 for panel 0.
            QTRY_COMPARE(window.frameGeometry().width(), outer);
            QCOMPARE(window.statusPanels()->panelWidth(0), outer - 100);
        }
    }

    // Six-digit positions do not fit the 100 pixels the window leaves panel 1 at 800 pixels.
    void positionPanelIsNeverCut() {
        test::TempStore temp;
        auto window = StartWith(temp, 100000);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const int frame = window->frameGeometry().width() - window->width();
        window->resize(800 - frame, 600);
        QTRY_COMPARE(window->frameGeometry().width(), 800);
        auto* grid = window->findChild<DbGrid*>("dbgrd1");
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        StatusPanels* status = window->statusPanels();
        QCOMPARE(status->panelText(1), QStringLiteral("100000/100000"));
        auto* panel1 = status->findChild<QLabel*>("panel1");
        // sizeHint() is the width the label needs for its whole text, so anything narrower would
        // cut the position.
        QVERIFY2(panel1->width() >= panel1->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(panel1->width()).arg(panel1->sizeHint().width())));
        // The pixels panel 1 gains are taken from panel 0; together they still fill the bar
        // exactly.
        QCOMPARE(status->panelWidth(0) + status->panelWidth(1), status->width());
        // Wide enough again, panel 0 is back at its own width.
        window->resize(1000 - frame, 600);
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);  // "1/100000" fits the 100 pixels
        // 1000 less the usual 100. Both the wider window and the shorter text are needed to get
        // back to the plain rule.
        QTRY_COMPARE(status->panelWidth(0), 900);
    }

    void lastColumnTakesTheRemainingWidth() {
        test::TempStore temp;
        Tfmain window(temp.exePath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* grid = window.findChild<DbGrid*>("dbgrd1");
        const int last = kChannelColumnCount - 1;
        const int own = grid->columnPixels(ChannelColumns[size_t(last)].DisplayWidth);
        QCOMPARE(grid->columnWidth(last), own);  // the columns are wider than the window at its design size
        window.resize(2000, 600);
        // The column's left edge plus its width reaches the right edge of the viewport: no gap,
        // and nothing to scroll.
        QTRY_COMPARE(grid->columnViewportPosition(last) + grid->columnWidth(last), grid->viewport()->width());
        QVERIFY(grid->columnWidth(last) > own);
        // The earlier columns keep their catalogue widths, so the spare space has gone to the last
        // one alone.
        for (int i = 0; i < last; ++i)
            QCOMPARE(grid->columnWidth(i), grid->columnPixels(ChannelColumns[size_t(i)].DisplayWidth));
    }

    // Qt's own texts follow the system's language where Qt has it, else the program's Chinese.
    void qtTextsInTheUsersLanguage_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("German") << QLocale("de_DE") << QStringLiteral("Abbrechen");
        QTest::newRow("Simplified Chinese") << QLocale("zh_CN") << QStringLiteral("取消");
        // A real locale that Qt has no texts for and the bare C locale must both end at Chinese,
        // not at Qt's built-in English.
        QTest::newRow("no Qt translation: Chinese") << QLocale("sw_KE") << QStringLiteral("取消");
        QTest::newRow("C locale: Chinese") << QLocale::c() << QStringLiteral("取消");
    }
    void qtTextsInTheUsersLanguage() {
        QFETCH(QLocale, locale);
        QFETCH(QString, cancel);
        QTranslator translator;
        // Returns the path of the file it loaded; an empty string means that nothing was loaded.
        QVERIFY(!LoadQtTranslations(translator, locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)).isEmpty());
        // Must come before the box is made, since its buttons take their texts when they are
        // created.
        QCoreApplication::installTranslator(&translator);
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancel);
        QCoreApplication::removeTranslator(&translator);
    }

    // What the program installs at start (here under the test's system locale) reaches the window's controls.
    void windowShowsQtTextsInChinese() {
        QTranslator translator;
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // With an English locale the menu would rightly be in English and the check below would
        // fail for no reason.
        if (LoadQtTranslations(translator, QLocale::system(), folder).endsWith(QLatin1String("qt_en.qm")))
            QSKIP("the system locale here is English, which Qt's texts already are");
        InstallQtTranslations(translator);
        // The guard removes the translator on a failed check as well, so later tests do not run
        // under it.
        const auto removeAgain = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        test::TempStore temp;
        Tfmain window(temp.exePath());
        // The caller owns the menu that Qt makes here. It is read without being opened.
        std::unique_ptr<QMenu> menu(window.findChild<QLineEdit*>("edtUrl")->createStandardContextMenu());
        QStringList texts;
        for (QAction* action : menu->actions())
            texts.append(action->text());
        // Matches just the start, so a mnemonic or shortcut after the words does no harm. On
        // failure all the menu's texts are printed.
        QVERIFY2(!texts.filter(QRegularExpression(QStringLiteral("^全选"))).isEmpty(), qPrintable(texts.join('|')));
    }

    // An installed copy (bin/ with lib/kestrova/ beside it) makes its store in the user's data folder and saves
    // exports under the user's documents folder, even where it could write its own folder.
    void installedCopyUsesTheUsersFolders() {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("usr/bin") && QDir(root.path()).mkpath("usr/lib/kestrova"));
        const QByteArray savedHome = qgetenv("HOME");
        // Both variables must be set before the window is made, because it chooses its folders
        // then. The home folder does not exist yet, so the program has to create the path to its
        // store.
        qputenv("HOME", QFile::encodeName(root.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("home/data")));
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", savedHome);
            qunsetenv("XDG_DATA_HOME");
        });
        // Just a path: no program is put there. The window judges the layout by the folders around
        // it.
        Tfmain window(root.filePath("usr/bin/kestrova"));
        TfExTrans exportWindow(window.connection());
        // The export window learns its folder through this call, so it has to come before
        // programDirectory() is read.
        window.setSubWindows(nullptr, &exportWindow);
        QCOMPARE(QueryRows(root.filePath("home/data/kestrova/kestrova.MDB"), "select count(*) from SaveCfg"),
                 QStringList{"3"});
        QCOMPARE(exportWindow.programDirectory(), root.filePath("home/Documents/Kestrova"));
        // The second star also catches companion files such as a -wal journal beside the store.
        QVERIFY(QDir(root.filePath("usr/bin")).entryList({"*.MDB*"}).isEmpty());
    }

    // Why a row's last check ended so, and when: the hint of its 检查 cell, and the status bar's text as the user
    // moves to the row; rows without a check and other cells show the grid's own hint.
    void checkReasonsAreShown() {
        GridWindow w;
        // Taken once and used for both the record and the expected text, so the two cannot fall
        // into different seconds. It is stored in UTC and shown in local time.
        const QDateTime at = QDateTime::currentDateTimeUtc();
        // The 2 is an fID, which is row 1 in the grid, since grid rows count from 0.
        WriteCheckRecord(w.view().connection(), 2, {"http 404", at});
        const QString shown = "http 404 · " + at.toLocalTime().toString("yyyy-MM-dd hh:mm:ss");
        // The field's index serves as the grid column as well.
        const int result = w.view().fieldByName("fResult");
        StatusPanels* status = w.window->statusPanels();
        const auto hover = [&](int row, int column) {
            const QRect cell = w.grid->visualRect(w.grid->model()->index(row, column));
            QTest::mouseMove(w.grid->viewport(), cell.center());
            QTRY_VERIFY(w.grid->viewport()->rect().contains(cell.center()));
        };
        hover(1, result);
        QTRY_COMPARE(status->panelText(0), shown);
        // Same row, next column: the reason belongs to the result cell, and elsewhere the grid's
        // general hint returns.
        hover(1, result - 1);
        QTRY_COMPARE(status->panelText(0), HintRouter::HintFor(w.grid));
        hover(0, result);
        QTRY_COMPARE(status->panelText(0), HintRouter::HintFor(w.grid));

        w.grid->setFocus();
        // Row 0 is current at the start, so Down reaches the checked row. Here the text follows
        // the current row, not the pointer.
        QTest::keyClick(w.grid, Qt::Key_Down);
        QCOMPARE(status->panelText(0), shown);
        QTest::keyClick(w.grid, Qt::Key_Up);
        // Moving to an unchecked row must clear the panel; otherwise the old reason would seem to
        // belong to the new row.
        QCOMPARE(status->panelText(0), QString());
    }

    void hintsGoToTheStatusBar() {
        test::TempStore temp;
        Tfmain window(temp.exePath());
        StatusPanels* status = window.statusPanels();
        Enter(window.findChild<QWidget*>("btnClear"));
        QCOMPARE(status->panelText(0), QStringLiteral("清空当前所有显示的频道数据行（过滤条件以外的不受影响）"));
        Enter(window.findChild<QWidget*>("cbbGrp"));  // no hint of its own: the filter group's
        QCOMPARE(status->panelText(0), QStringLiteral("各种条件过滤频道内容，双击间隙处清空过滤条件"));
        Enter(window.findChild<QWidget*>("lblCount"));  // nothing in between: the window's own, the title
        QCOMPARE(status->panelText(0), QStringLiteral("Kestrova"));
        Enter(status);  // the status bar names the store that is open
        QCOMPARE(status->panelText(0), QStringLiteral("数据库文件：") + temp.storePath());

        // Another window of the program reports to the same panel; a window without hints shows nothing.
        QWidget other;
        auto* button = new QPushButton(&other);
        HintRouter::SetHint(button, "other hint");
        Enter(button);
        QCOMPARE(status->panelText(0), QStringLiteral("other hint"));
        Enter(&other);
        QCOMPARE(status->panelText(0), QString());

        // Never as a pop-up.
        auto* clear = window.findChild<QWidget*>("btnClear");
        // Gives the button a real tooltip, so that Qt would show one if the event got through.
        clear->setToolTip("pop-up");
        window.show();
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), clear->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(clear, &help);
        QVERIFY(!QToolTip::isVisible());
    }

    // Grid editing writes through; a refused post shows the store's message and leaves the window usable.
    void gridEditing() {
        test::TempStore temp;
        auto window = StartWith(temp, 2);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* grid = window->findChild<DbGrid*>("dbgrd1");

        // Row 0 already has this URL. TypeIntoCell() ends with its default key here, which
        // confirms the row, so the post is tried and refused at once.
        TypeIntoCell(grid, 1, colUrl, "http://h/1");
        QCOMPARE(Prompts::shown().size(), 1);
        const Prompts::Shown box = Prompts::shown().first();
        QCOMPARE(box.kind, Prompts::Kind::Error);
        QCOMPARE(box.caption, QStringLiteral("Kestrova"));
        QCOMPARE(box.text, kDuplicateUrlBox);
        // The refused row stays in edit with what the user typed, for correcting or abandoning (Esc).
        QCOMPARE(window->currentView().state(), Dataset::State::Edit);
        QCOMPARE(Cell(grid, 1, colUrl), QStringLiteral("http://h/1"));
        QTest::keyClick(grid, Qt::Key_Escape);
        QCOMPARE(Cell(grid, 1, colUrl), QStringLiteral("http://h/2"));
        QCOMPARE(window->currentView().state(), Dataset::State::Browse);

        TypeIntoCell(grid, 1, colChannel, QStringLiteral("央视一套"));
        QCOMPARE(QueryRows(temp.storePath(), "select fChannel from RecData where fID = 2"),
                 QStringList{QStringLiteral("央视一套")});
        QCOMPARE(window->statusPanels()->panelText(1), QStringLiteral("2/2"));

        // Insert appends a row that the first typed cell stores.
        QTest::keyClick(grid, Qt::Key_Insert);
        QCOMPARE(grid->model()->rowCount(), 3);
        TypeIntoCell(grid, 2, colUrl, "http://h/3");
        QCOMPARE(QueryRows(temp.storePath(), "select fID, fUrl from RecData where fID = 3"),
                 QStringList{"3|http://h/3"});

        // Deleting asks first: Cancel keeps the row, OK deletes it.
        Prompts::clearShown();
        grid->setCurrentIndex(grid->model()->index(0, colUrl));
        Prompts::setNextAnswer(QMessageBox::Cancel);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().text, QStringLiteral("删除这一行吗？"));
        QCOMPARE(Prompts::shown().first().caption, QStringLiteral("确认"));
        // Cancel is the default, so that a stray Enter does not delete the row.
        QCOMPARE(Prompts::shown().first().defaultButton, QMessageBox::Cancel);
        Prompts::setNextAnswer(QMessageBox::Ok);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        // Row 1 is gone and the other numbers stay as they were. The next row moves up and becomes
        // current, hence 1/2.
        QCOMPARE(QueryRows(temp.storePath(), "select fID from RecData order by fID"), (QStringList{"2", "3"}));
        QCOMPARE(window->statusPanels()->panelText(1), QStringLiteral("1/2"));
    }

    // Cells of one row are edited together and written once, when the user leaves the row.
    void editsArePostedWhenTheRowIsLeft() {
        GridWindow w;
        // Tab closes the cell's editor and goes on within the row, so nothing is posted yet.
        TypeIntoCell(w.grid, 0, colChannel, QStringLiteral("央视一套"), Qt::Key_Tab);
        TypeIntoCell(w.grid, 0, colUrl, "http://new/1", Qt::Key_Tab);
        QCOMPARE(w.view().state(), Dataset::State::Edit);
        // The row's heading marks it as being edited.
        QCOMPARE(w.grid->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("I"));
        QCOMPARE(w.writes(), QStringList());
        QCOMPARE(w.stored(), kTwoRows);

        ClickCell(w.grid, 1, colGroup);
        // Two cells were changed, but leaving the row sends one statement for both.
        QCOMPARE(w.writes().size(), 1);
        QCOMPARE(w.stored(), (QStringList{QStringLiteral("1|G|央视一套|http://new/1"), "2|G|C2|http://h/2"}));
        QCOMPARE(w.view().state(), Dataset::State::Browse);
        QCOMPARE(w.view().recNo(), 2);
        QCOMPARE(w.window->statusPanels()->panelText(1), QStringLiteral("2/2"));

        // Leaving the grid for the filter writes the row before the view is re-opened.
        TypeIntoCell(w.grid, 1, colChannel, "C2b", Qt::Key_Tab);
        QTest::keyClicks(w.window->findChild<QLineEdit*>("edtUrl"), "h/2");
        QCOMPARE(w.stored().last(), QStringLiteral("2|G|C2b|http://h/2"));
        QCOMPARE(w.view().recordCount(), 1);
        QVERIFY(Prompts::shown().isEmpty());
    }

    // Esc abandons every change of the row, in a cell editor or on the grid, an appended row included.
    void escapeAbandonsTheRow_data() {
        // Whether the row is a new one made with Insert or the existing second row.
        QTest::addColumn<bool>("inserted");
        QTest::addColumn<bool>("inEditor");
        QTest::newRow("edited row, Esc in the editor") << false << true;
        QTest::newRow("edited row, Esc on the grid") << false << false;
        QTest::newRow("appended row, Esc in the editor") << true << true;
        QTest::newRow("appended row, Esc on the grid") << true << false;
    }
    void escapeAbandonsTheRow() {
        QFETCH(bool, inserted);
        QFETCH(bool, inEditor);
        GridWindow w;
        int row = 1;
        if (inserted) {
            w.grid->setFocus();
            QTest::keyClick(w.grid, Qt::Key_Insert);
            row = 2;
            QCOMPARE(w.grid->model()->rowCount(), 3);
        }
        TypeIntoCell(w.grid, row, colGroup, "X", Qt::Key_Tab);
        TypeIntoCell(w.grid, row, colChannel, "Y", Qt::Key_Tab);  // an editor is open on the URL cell now
        QCOMPARE(w.view().state(), inserted ? Dataset::State::Insert : Dataset::State::Edit);
        // Read now because the last Tab has opened an editor on the next cell and given it the
        // focus; Esc must go to that editor.
        QWidget* editor = QApplication::focusWidget();
        if (inEditor) {
            QVERIFY(qobject_cast<QLineEdit*>(editor));
            // One Esc is enough: it abandons the whole row, including the two cells already
            // finished, not just the cell being edited.
            QTest::keyClick(editor, Qt::Key_Escape);
        } else {
            w.grid->setCurrentIndex(w.grid->model()->index(row, colGroup));  // closes the editor, same row
            QTest::keyClick(w.grid, Qt::Key_Escape);
        }
        QCOMPARE(w.view().state(), Dataset::State::Browse);
        // The appended row disappears altogether; an edited one stays and shows its old values.
        QCOMPARE(w.grid->model()->rowCount(), 2);
        QCOMPARE(Cell(w.grid, 1, colGroup), QStringLiteral("G"));
        QCOMPARE(Cell(w.grid, 1, colChannel), QStringLiteral("C2"));
        QCOMPARE(w.writes(), QStringList());
        QCOMPARE(w.stored(), kTwoRows);
        // After an abandoned append the current row is the last one left, so both cases end at
        // 2/2.
        QCOMPARE(w.window->statusPanels()->panelText(1), QStringLiteral("2/2"));
    }

    // An appended row is written once, with all its cells, when Enter confirms the last edit.
    void appendedRowIsWrittenOnEnter() {
        GridWindow w;
        w.grid->setFocus();
        QTest::keyClick(w.grid, Qt::Key_Insert);
        TypeIntoCell(w.grid, 2, colGroup, "News", Qt::Key_Tab);
        QCOMPARE(w.stored(), kTwoRows);  // no row without its URL
        TypeIntoCell(w.grid, 2, colUrl, "http://h/3", Qt::Key_Return);
        QCOMPARE(w.writes().size(), 1);
        // The channel was never typed and is stored as NULL, not as an empty string.
        QCOMPARE(w.stored(), kTwoRows + QStringList{"3|News|<null>|http://h/3"});
        QCOMPARE(w.view().state(), Dataset::State::Browse);
        // The number is given by the store when the row is written, so the grid must take it over
        // after the post.
        QCOMPARE(Cell(w.grid, 2, colID), QStringLiteral("3"));
        QCOMPARE(w.window->statusPanels()->panelText(1), QStringLiteral("3/3"));
    }

    // A refused row stays current and in edit, whichever way the user tried to leave it.
    void refusedRowStaysInEdit() {
        GridWindow w;
        TypeIntoCell(w.grid, 1, colUrl, "http://h/1", Qt::Key_Tab);
        // Tab has not posted anything, so the duplicate is not noticed before the user leaves the
        // row.
        QVERIFY(Prompts::shown().isEmpty());
        ClickCell(w.grid, 0, colGroup);
        QCOMPARE(Prompts::shown().size(), 1);  // once, not once per way the move is noticed
        QCOMPARE(Prompts::shown().first().text, kDuplicateUrlBox);
        QCOMPARE(w.view().state(), Dataset::State::Edit);
        // The click on row 0 must not move anything: the view stays on record 2, which is grid row
        // 1, and the grid's current cell stays with it.
        QCOMPARE(w.view().recNo(), 2);
        QCOMPARE(w.grid->currentIndex().row(), 1);
        QCOMPARE(Cell(w.grid, 1, colUrl), QStringLiteral("http://h/1"));

        // Closing the window does not lose the row either: the window stays open.
        Prompts::clearShown();
        // close() returns false when the window refuses. It tries to post the row first, which
        // brings up the same message again.
        QVERIFY(!w.window->close());
        QCOMPARE(Prompts::shown().size(), 1);
        QVERIFY(w.window->isVisible());

        // Corrected, Enter writes it.
        TypeIntoCell(w.grid, 1, colUrl, "http://h/22", Qt::Key_Return);
        QCOMPARE(w.stored(), (QStringList{"1|G|C1|http://h/1", "2|G|C2|http://h/22"}));
        QCOMPARE(w.view().state(), Dataset::State::Browse);
        // With the row written there is nothing left to post, and the same call goes through.
        QVERIFY(w.window->close());
    }

    void storeFailureStillOpensTheWindow() {
        test::TempStore temp;
        QVERIFY(QDir().mkpath(temp.storePath()));  // a folder where the file belongs
        Tfmain window(temp.exePath());
        // The constructor reports the failure in a box and carries on; it does not throw.
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Error);
        QCOMPARE(Prompts::shown().first().text,
                 QStringLiteral("数据库文件 %1 不能使用：它不是普通文件。文件没有被改动。").arg(temp.storePath()));
        QVERIFY(!window.currentView().active());
        // Empty, not 0/0: no view is open, which differs from an open view without rows.
        QCOMPARE(window.statusPanels()->panelText(1), QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Closing the window closes the store: the last connection's journal is folded back and removed.
    void closingClosesTheStore() {
        test::TempStore temp;
        auto window = StartWith(temp, 3);
        QVERIFY(window->connection().isOpen());
        // SQLite keeps this journal beside the store while a connection is open in WAL mode, so
        // its presence shows that the check after closing means something.
        QVERIFY(QFile::exists(temp.storePath() + "-wal"));
        auto* check = window->findChild<QPushButton*>("btnCheck");
        // The window is then destroyed with the check button still down, so closing has to work in
        // that state as well.
        check->setChecked(true);
        window.reset();
        // Must come before the query below, which opens the store again and could bring a journal
        // back.
        QVERIFY(!QFile::exists(temp.storePath() + "-wal"));
        // The rows must be in the main file now that the journal is gone.
        QCOMPARE(QueryRows(temp.storePath(), "select count(*) from RecData"), QStringList{"3"});
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
