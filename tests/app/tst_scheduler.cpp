#include "app/DbGrid.h"
#include "app/Prompts.h"
#include "app/RadioGroup.h"
#include "app/TfPlayer.h"
#include "app/Tfmain.h"
#include "check/EngineLoader.h"
#include "check/MpvEngine.h"
#include "run/CheckScheduler.h"
#include "run/PlayerLauncher.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

#include <optional>

using namespace kestrova;
using test::QueryRows;

namespace {

// Stands in for the probes: each launch makes an object that the test finishes with the outcome
// it chooses. With finishAtOnce the window is gone inside launch, as when the engine cannot be attached. A
// probe the test gives its verdict ahead of the speed figure stays live, "finishing", until finished or closed.
class ScriptedLauncher : public ProbeLauncher {
public:
    struct Live {
        QPointer<QObject> window;
        ProbeRequest request;
        VerdictAhead verdictAhead;
        Finished finished;
        std::optional<ProbeOutcome> ahead;  // the outcome so far of a finishing probe, stored if it is closed
    };
    std::vector<Live> live;
    std::vector<ProbeRequest> launched;
    QHash<qint64, int> verdictOnClose;  // what a window has decided when it is closed early
    bool finishAtOnce = false;
    int depth = 0;
    int maxDepth = 0;

    QPointer<QObject> launch(QObject* owner, const ProbeRequest& request, VerdictAhead verdictAhead,
                             Finished finished) override {
        maxDepth = std::max(maxDepth, ++depth);
        launched.push_back(request);
        QPointer<QObject> window;
        if (finishAtOnce) {
            finished(request, {});
        } else {
            window = new QObject(owner);
            live.push_back({window, request, std::move(verdictAhead), std::move(finished), std::nullopt});
        }
        --depth;
        return window;
    }
    void closeNow(QObject* window) override {
        for (size_t i = 0; i < live.size(); ++i) {
            if (live[i].window == window) {
                end(i, live[i].ahead.value_or(ProbeOutcome{verdictOnClose.value(live[i].request.channelId)}));
                return;
            }
        }
    }
    // Finishes the live probe of that row.
    void finish(qint64 channelId, const ProbeOutcome& outcome) {
        for (size_t i = 0; i < live.size(); ++i) {
            if (live[i].request.channelId == channelId) {
                end(i, outcome);
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no live probe for row %1").arg(channelId)));
    }
    // The live probe of that row has its verdict, `soFar`, and goes on measuring the speed.
    void giveVerdictAhead(qint64 channelId, const ProbeOutcome& soFar) {
        for (Live& probe : live) {
            if (probe.request.channelId == channelId && !probe.ahead) {
                probe.ahead = soFar;
                probe.verdictAhead(probe.request, probe.window);
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no deciding probe for row %1").arg(channelId)));
    }
    // Rows of the probes still deciding (holding a slot), and of those finishing.
    QList<qint64> liveRows(bool finishing = false) const {
        QList<qint64> rows;
        for (const Live& probe : live) {
            if (probe.ahead.has_value() == finishing)
                rows.append(probe.request.channelId);
        }
        return rows;
    }

private:
    void end(size_t index, const ProbeOutcome& outcome) {
        Live probe = live[index];
        live.erase(live.begin() + std::ptrdiff_t(index));
        delete probe.window;
        probe.finished(probe.request, outcome);
    }
};

const ProbeOutcome kOK{1, 1920, 1080, 250, 900};
const ProbeOutcome kNG{2, 0, 0, 0, 0};
const ProbeOutcome kTO{3, 0, 0, 0, 0};
// OK before the speed figure is in: the verdict and measurements so far.
const ProbeOutcome kOKSoFar{1, 1920, 1080, 250, 0};

// The main window over `rows` channels (URL http://h/<n>, result from `results` when given) with a scripted
// launcher.
struct Window {
    test::TempStore temp;
    std::unique_ptr<Tfmain> main;
    ScriptedLauncher* launcher = nullptr;

    explicit Window(int rows, const QStringList& results = {}, const QStringList& urls = {}) {
        { Tfmain first(temp.exePath()); }
        Connection connection;
        connection.open(temp.storePath());
        Transaction transaction(connection.handle());
        Statement insert(connection.handle(), "insert into RecData (fGroup, fChannel, fUrl, fResult, fVWidth) "
                                              "values ('G', ?, ?, ?, 1)");
        for (int i = 1; i <= rows; ++i) {
            insert.reset();
            insert.bind(1, QStringLiteral("C%1").arg(i));
            insert.bind(2, urls.isEmpty() ? QStringLiteral("http://h/%1").arg(i) : urls.at(i - 1));
            const QString result = results.value(i - 1);
            insert.bind(3, result.isEmpty() ? QVariant() : QVariant(result));
            insert.step();
        }
        transaction.commit();
        connection.close();
        main = std::make_unique<Tfmain>(temp.exePath());
        auto scripted = std::make_unique<ScriptedLauncher>();
        launcher = scripted.get();
        main->scheduler()->setLauncher(std::move(scripted));
    }
    QPushButton* button() const { return main->findChild<QPushButton*>("btnCheck"); }
    QSpinBox* spin(const char* name) const { return main->findChild<QSpinBox*>(name); }
    void click() const { QTest::mouseClick(button(), Qt::LeftButton); }
    void setSlots(int count) const { spin("neThread")->setValue(count); }
    QStringList rows(const QString& columns) const {
        return QueryRows(temp.storePath(), "select " + columns + " from RecData order by fID");
    }
    bool idle() const { return !button()->isChecked() && !main->scheduler()->running(); }
    QString progressText() const { return main->findChild<QLabel*>("lblCheckProgress")->text(); }
};

}  // namespace

class TestScheduler : public QObject {
    Q_OBJECT
private slots:
    void init() {
        Prompts::setScripted(true);
        Prompts::clearShown();
    }

    void emptyViewEndsAtOnce() {
        Window w(0);
        test::StatementRecorder recorder;
        w.click();
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.button()->text(), QStringLiteral("开始检查"));
        QCOMPARE(recorder.startingWith("Update").size(), 1);
        QVERIFY(w.launcher->launched.empty());
    }

    void fourSlotsTwoRows() {
        Window w(2);
        w.click();
        QCOMPARE(w.button()->text(), QStringLiteral("停止检查"));
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{1, 2}));
        QCOMPARE(w.launcher->launched[0].slotIndex, 0);
        QCOMPARE(w.launcher->launched[1].slotIndex, 1);
        QCOMPARE(w.launcher->launched[0].timeoutMs, 10000);
        QCOMPARE(w.rows("fThread"), (QStringList{"1", "2"}));
        w.launcher->finish(2, kNG);
        QVERIFY(!w.idle());
        w.launcher->finish(1, kOK);
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.rows("fResult, fVWidth, fVHeight, fConnect, fSpeed, fThread"),
                 (QStringList{"OK|1920|1080|250|900|1", "NG|<null>|<null>|<null>|<null>|2"}));
        QCOMPARE(w.launcher->launched.size(), size_t(2));
    }

    void twoSlotsFiveRows() {
        Window w(5);
        w.setSlots(2);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{1, 2}));
        w.launcher->finish(2, kTO);  // slot 1 finishes first and takes row 3
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{1, 3}));
        QCOMPARE(w.main->findChild<QLabel*>("lblCheckProgress")->text(), QStringLiteral("1/5  OK 0  NG 0  TO 1"));
        w.launcher->finish(1, kOK);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{3, 4}));
        w.launcher->finish(3, kOK);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{4, 5}));
        w.launcher->finish(5, kNG);
        w.launcher->finish(4, kOK);
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.rows("fThread, fResult"), (QStringList{"1|OK", "2|TO", "2|OK", "1|OK", "2|NG"}));
        QVERIFY(!w.main->findChild<QLabel*>("lblCheckProgress")->isVisible());
        QCOMPARE(w.launcher->launched.size(), size_t(5));
    }

    void filterLimitsTheRun() {
        Window w(4, {"NG", "OK", "NG", ""});
        QTest::mouseClick(w.main->findChild<RadioGroup*>("rgChecked")->item(2), Qt::LeftButton);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{1, 3}));
        w.launcher->finish(1, kOK);
        w.launcher->finish(3, kOK);
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.rows("fResult, fVWidth, fThread"),
                 (QStringList{"OK|1920|1", "OK|1|<null>", "OK|1920|2", "<null>|1|<null>"}));
    }

    void stoppingClosesEveryProbe() {
        Window w(5);
        w.setSlots(3);
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(3));
        w.launcher->verdictOnClose.insert(2, 2);  // a state 0 report had come in for row 2
        w.click();
        QVERIFY(w.idle());
        QVERIFY(w.launcher->live.empty());
        QCOMPARE(w.button()->text(), QStringLiteral("开始检查"));
        QCOMPARE(w.rows("fThread, fResult"),
                 (QStringList{"1|<null>", "2|NG", "3|<null>", "<null>|<null>", "<null>|<null>"}));
        QTest::qWait(0);  // nothing chains after the stop
        QCOMPARE(w.launcher->launched.size(), size_t(3));
    }

    void settingsDuringARun() {
        Window w(6);
        w.setSlots(2);
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(2));
        w.setSlots(3);  // raising has no effect until the next run
        w.spin("neTimeOut")->setValue(30);
        w.launcher->finish(1, kOK);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{2, 3}));
        QCOMPARE(w.launcher->launched.back().timeoutMs, 30000);
        w.setSlots(1);  // slot 1 ends after its current probe
        w.launcher->finish(2, kOK);
        QTest::qWait(0);
        QCOMPARE(w.launcher->liveRows(), QList<qint64>{3});
        w.launcher->finish(3, kOK);
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{4});
        QCOMPARE(w.launcher->launched.back().slotIndex, 0);
        // Lowered to nothing: the last busy slot ends and the run with it.
        w.spin("neThread")->setMinimum(0);
        w.setSlots(0);
        w.launcher->finish(4, kOK);
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.rows("fThread").mid(3), (QStringList{"1", "<null>", "<null>"}));
    }

    void rowsWithoutUrlAreSkipped() {
        Window w(4, {}, {"", "  ", "http://h/3", "http://h/4"});
        w.setSlots(1);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{3});
        QCOMPARE(w.progressText(), QStringLiteral("2/4  OK 0  NG 0  TO 0"));  // the skipped rows count
        w.launcher->finish(3, kOK);
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{4});
        w.launcher->finish(4, kOK);
        QCOMPARE(w.main->scheduler()->progress().decided, 4);
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.rows("fThread, fResult"), (QStringList{"1|<null>", "1|<null>", "1|OK", "1|OK"}));
    }

    // The progress is in the status bar, so that it is in sight at the window's default size.
    void progressIsShownInTheStatusBar() {
        Window w(3);
        w.main->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        w.click();
        auto* label = w.main->findChild<QLabel*>("lblCheckProgress");
        auto* bar = w.main->findChild<QProgressBar*>("pbCheck");
        QTRY_COMPARE(w.launcher->live.size(), size_t(3));
        QVERIFY(w.main->statusBar()->isAncestorOf(label) && w.main->statusBar()->isAncestorOf(bar));
        QVERIFY(label->isVisible() && bar->isVisible());
        QVERIFY(label->width() > 0 && bar->width() > 0);
        QCOMPARE(w.progressText(), QStringLiteral("0/3  OK 0  NG 0  TO 0"));
        w.launcher->finish(2, kNG);
        QCOMPARE(w.progressText(), QStringLiteral("1/3  OK 0  NG 1  TO 0"));
        QCOMPARE(bar->value(), 1);
        w.click();
        // Stopped: the progress gives way to the run's account, which stays.
        QVERIFY(!bar->isVisible());
        QVERIFY2(w.progressText().startsWith(QStringLiteral("检查停止 3/3  OK 0  NG 1  TO 0  用时")),
                 qPrintable(w.progressText()));
    }

    // A filter changed during a run can bring rows into view that were not there at the start: they are
    // probed too, and the count never goes past the total.
    void filterChangeDuringARunNeverExceedsTheTotal() {
        Window w(4, {"NG", "OK", "NG", "OK"});
        w.setSlots(1);
        QTest::mouseClick(w.main->findChild<RadioGroup*>("rgChecked")->item(2), Qt::LeftButton);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{1});
        QCOMPARE(w.main->scheduler()->progress().total, 2);
        QTest::mouseClick(w.main->findChild<RadioGroup*>("rgChecked")->item(4), Qt::LeftButton);  // every row
        for (qint64 row = 1; !w.idle(); ++row) {
            QTRY_VERIFY(w.idle() || w.launcher->liveRows() == QList<qint64>{row});
            if (w.idle())
                break;
            w.launcher->finish(row, kOK);
            const CheckProgress progress = w.main->scheduler()->progress();
            QVERIFY2(progress.decided <= progress.total,
                     qPrintable(QStringLiteral("%1/%2").arg(progress.decided).arg(progress.total)));
        }
        const CheckProgress progress = w.main->scheduler()->progress();
        QCOMPARE(progress.decided, 4);
        QCOMPARE(progress.total, 4);
    }

    // A probe that is OK before its speed figure is in hands its slot on at the verdict; its row is stored, and
    // counted, when the figure comes. The run ends when the last row still measuring is stored.
    void slotIsHandedOnAtTheVerdict() {
        Window w(3);
        w.setSlots(1);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{1});
        w.launcher->giveVerdictAhead(1, kOKSoFar);
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{2});
        QCOMPARE(w.launcher->launched.back().slotIndex, 0);
        QCOMPARE(w.launcher->liveRows(true), QList<qint64>{1});
        QCOMPARE(w.rows("fResult"), QStringList(3, "<null>"));
        QCOMPARE(w.progressText(), QStringLiteral("0/3  OK 0  NG 0  TO 0"));
        w.launcher->finish(1, kOK);
        QCOMPARE(w.rows("fResult, fVWidth, fVHeight, fConnect, fSpeed").first(),
                 QStringLiteral("OK|1920|1080|250|900"));
        QCOMPARE(w.progressText(), QStringLiteral("1/3  OK 1  NG 0  TO 0"));
        QCOMPARE(w.launcher->liveRows(), QList<qint64>{2});  // the row stored takes no slot on

        w.launcher->finish(2, kNG);
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{3});
        w.launcher->giveVerdictAhead(3, kOKSoFar);
        QTest::qWait(0);  // the slot finds no row left to claim
        QVERIFY(w.launcher->liveRows().isEmpty());
        QVERIFY(w.main->scheduler()->running());
        QCOMPARE(w.main->scheduler()->finishingProbes(), 1);
        w.launcher->finish(3, kOK);
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.main->scheduler()->progress().decided, 3);
        QCOMPARE(w.main->scheduler()->progress().total, 3);
        QCOMPARE(w.rows("fThread, fResult, fSpeed"), (QStringList{"1|OK|900", "1|NG|<null>", "1|OK|900"}));
        QCOMPARE(w.launcher->launched.size(), size_t(3));
    }

    // Stopping the run or closing the main window ends the rows still measuring at once: each is stored with
    // what it has (OK, speed 0), before the store closes, and no slot takes another row.
    void stoppingStoresRowsStillMeasuring_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("stop button") << false;
        QTest::newRow("main window closes") << true;
    }
    void stoppingStoresRowsStillMeasuring() {
        QFETCH(bool, closeWindow);
        Window w(5);
        w.setSlots(2);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{1, 2}));
        w.launcher->giveVerdictAhead(1, kOKSoFar);
        w.launcher->giveVerdictAhead(2, kOKSoFar);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{3, 4}));
        QCOMPARE(w.launcher->liveRows(true), (QList<qint64>{1, 2}));
        if (closeWindow) {
            w.main.reset();  // the launcher goes with it
        } else {
            w.click();
            QVERIFY(w.idle());
            QCOMPARE(w.main->scheduler()->finishingProbes(), 0);
            QCOMPARE(w.main->scheduler()->progress().decided, 4);
            QVERIFY(w.launcher->live.empty());
            QTest::qWait(0);  // nothing chains after the stop
            QCOMPARE(w.launcher->launched.size(), size_t(4));
        }
        QCOMPARE(QueryRows(w.temp.storePath(),
                           "select fThread, fResult, fVWidth, fConnect, fSpeed from RecData order by fID"),
                 (QStringList{"1|OK|1920|250|0", "2|OK|1920|250|0", "1|<null>|<null>|<null>|<null>",
                              "2|<null>|<null>|<null>|<null>", "<null>|<null>|<null>|<null>|<null>"}));
    }

    void viewerDuringARun() {
        Window w(3);
        w.setSlots(1);
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(1));
        auto* grid = w.main->findChild<DbGrid*>("dbgrd1");
        w.main->currentView().locate(3);
        w.main->dbgrd1DblClick();
        QCOMPARE(w.launcher->live.back().request.viewMode, true);
        QCOMPARE(w.launcher->live.back().request.slotIndex, kViewerSlot);
        // The check's time-out, after which the viewer says that it timed out (it is never ended by it).
        QCOMPARE(w.launcher->live.back().request.timeoutMs, 10000);
        w.launcher->finish(3, kOK);  // the viewer closes
        QCOMPARE(w.rows("fResult").at(2), QStringLiteral("OK"));
        QCOMPARE(w.launcher->liveRows(), QList<qint64>{1});  // the slot is untouched
        QVERIFY(grid);
        w.click();
        QVERIFY(w.idle());
    }

    // With no engine every probe window is gone inside its start; one slot still walks the whole view in one
    // run, each row handed on through the event queue rather than by nesting deeper.
    void missingEngineWalksTheWholeView() {
        Window w(3000);
        w.setSlots(1);
        w.launcher->finishAtOnce = true;
        w.main->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        const QSize size = w.main->size();
        w.click();
        QTRY_VERIFY_WITH_TIMEOUT(w.idle(), 60000);
        QCOMPARE(w.main->size(), size);  // the progress display and the status bar never widen the window
        QCOMPARE(w.launcher->launched.size(), size_t(3000));
        QCOMPARE(w.launcher->maxDepth, 1);
        QCOMPARE(QueryRows(w.temp.storePath(), "select count(*) from RecData where fThread = 1 and fResult is NULL"),
                 QStringList{"3000"});
        // The grid follows the run once per turn of the event loop; when it is over, it shows the last row.
        auto* grid = w.main->findChild<DbGrid*>("dbgrd1");
        QTRY_COMPARE(grid->currentIndex().row(), w.main->currentView().currentIndex());
        QCOMPARE(grid->currentIndex().row(), 2999);
        QTRY_VERIFY(grid->viewport()->rect().intersects(grid->visualRect(grid->currentIndex())));
    }

    void closingTheWindowClosesProbesBeforeTheStore() {
        Window w(4);
        w.setSlots(2);
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(2));
        w.main->currentView().locate(4);
        w.main->dbgrd1DblClick();
        w.launcher->verdictOnClose.insert(4, 1);  // the viewer had played long enough
        w.main.reset();
        QCOMPARE(QueryRows(w.temp.storePath(), "select fThread, fResult from RecData order by fID"),
                 (QStringList{"1|<null>", "2|<null>", "<null>|<null>", "<null>|OK"}));
    }

    // The store refuses a result (here a trigger of the store's own; a read-only store, an I/O error or a full
    // disk come the same way): the run stops, every probe closes, and the error is shown once, not once per
    // slot. The next run works again.
    void storeFailureStopsTheRunOnce() {
        Window w(6);
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(4));
        test::ExecuteOn(w.temp.storePath(), "create trigger refuse before update of fResult on RecData "
                                            "begin select raise(abort, 'refused by the store'); end");
        w.launcher->finish(1, kOK);
        QTRY_VERIFY(w.idle());
        QVERIFY(w.launcher->live.empty());
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Error);
        QCOMPARE(Prompts::shown().first().text, QStringLiteral("refused by the store"));
        test::ExecuteOn(w.temp.storePath(), "drop trigger refuse");
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(4));
        for (qint64 row : w.launcher->liveRows())
            w.launcher->finish(row, kNG);
        QTRY_COMPARE(w.launcher->live.size(), size_t(2));
        for (qint64 row : w.launcher->liveRows())
            w.launcher->finish(row, kNG);
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.rows("fResult"), QStringList(6, "NG"));
        QCOMPARE(Prompts::shown().size(), 1);
    }

    // Another process (the sqlite3 shell) holds the store's write lock, longer than the connection's statements
    // wait: the run waits for it, with the window alive and saying so, stores what was decided meanwhile when the
    // lock is let go, and goes on. No error, and every row decided.
    void lockHeldByAnotherProcessIsWaitedFor_data() {
        QTest::addColumn<bool>("atTheStart");
        QTest::newRow("held as the run starts") << true;
        QTest::newRow("held while probes are under way") << false;
    }
    void lockHeldByAnotherProcessIsWaitedFor() {
        QFETCH(bool, atTheStart);
        Window w(6);
        w.main->connection().setBusyTimeout(100);
        const test::WriteLockTries tries(w.main->connection());
        test::SqliteShell other(w.temp.storePath());
        if (atTheStart) {
            other.run("begin immediate;");
            w.click();
            QCOMPARE(w.button()->text(), QStringLiteral("停止检查"));
            QTRY_VERIFY(w.progressText().contains(QStringLiteral("等待数据库写锁")));
            const int triedBefore = tries.count();
            // Twelve tries more, one every 25 ms: three times the connection's own wait.
            QTRY_VERIFY_WITH_TIMEOUT(tries.count() >= triedBefore + 12, 60000);
            QVERIFY(w.launcher->launched.empty());
            QVERIFY(w.main->scheduler()->running());
        } else {
            w.click();
            QTRY_COMPARE(w.launcher->live.size(), size_t(4));
            other.run("begin immediate;");
            w.launcher->finish(1, kOK);
            w.launcher->finish(3, kNG);
            QTRY_VERIFY(w.progressText().contains(QStringLiteral("等待数据库写锁")));
            const int triedBefore = tries.count();
            QTRY_VERIFY_WITH_TIMEOUT(tries.count() >= triedBefore + 12, 60000);
            QCOMPARE(w.launcher->liveRows(), (QList<qint64>{2, 4}));  // the two slots wait for their rows' store
            QCOMPARE(w.rows("fResult"), QStringList(6, "<null>"));
        }
        QVERIFY(Prompts::shown().isEmpty());
        other.run("rollback;");
        QTRY_COMPARE(w.launcher->live.size(), size_t(4));
        QVERIFY(!w.progressText().contains(QStringLiteral("等待")));
        while (!w.idle()) {
            for (qint64 row : w.launcher->liveRows())
                w.launcher->finish(row, row == 1 ? kOK : kNG);
            QTRY_VERIFY(w.idle() || !w.launcher->live.empty());
        }
        QCOMPARE(w.rows("fResult"), (QStringList{"OK", "NG", "NG", "NG", "NG", "NG"}));
        QCOMPARE(w.main->scheduler()->progress().decided, 6);
        QVERIFY(Prompts::shown().isEmpty());
    }

    // Only the user stops a run that waits for the lock: at once, the probes closed. What the lock still keeps
    // out is counted, not stored, and the next run works.
    void stopWhileWaitingForTheLock() {
        Window w(6, QStringList(6, "NG"));
        w.main->connection().setBusyTimeout(100);
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(4));
        {
            test::SqliteShell other(w.temp.storePath());
            other.run("begin immediate;");
            w.launcher->finish(1, kOK);
            QTRY_VERIFY(w.main->scheduler()->waitingForLock());
            w.click();
            QVERIFY(w.idle());
            QVERIFY(w.launcher->live.empty());
            QVERIFY(!w.main->scheduler()->waitingForLock());
            QCOMPARE(w.main->scheduler()->progress().unstored, 4);
            other.run("rollback;");
        }
        // The earlier verdicts go back once the lock is let go; no verdict of the stopped run is written.
        QTRY_VERIFY_WITH_TIMEOUT(!w.main->scheduler()->restoreWaiting(), 60000);
        QCOMPARE(w.rows("fThread, fResult"), (QStringList{"1|NG", "2|NG", "3|NG", "4|NG", "<null>|NG", "<null>|NG"}));
        QVERIFY(Prompts::shown().isEmpty());
        w.click();
        QTRY_COMPARE(w.launcher->live.size(), size_t(4));
        w.click();
    }

    // Another process deletes rows during the run and renames one: a deleted row is passed over (under way: its
    // verdict is not stored; not reached yet: never claimed) and counted; the renamed row keeps its new name and
    // gets its verdict. No error stops the run.
    void rowsChangedByAnotherProcessAreDecidedOrCounted() {
        Window w(6);
        w.setSlots(2);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{1, 2}));
        test::ShellQuery(w.temp.storePath(), "delete from RecData where fID in (2, 4); "
                                             "update RecData set fGroup = 'New', fChannel = 'Renamed' where fID = 1;");
        w.launcher->finish(1, kOK);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{2, 3}));
        w.launcher->finish(2, kNG);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{3, 5}));
        w.launcher->finish(3, kTO);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{5, 6}));
        w.launcher->finish(5, kNG);
        w.launcher->finish(6, kOK);
        QTRY_VERIFY(w.idle());
        QVERIFY(Prompts::shown().isEmpty());
        QCOMPARE(w.rows("fID, fGroup, fChannel, fResult"),
                 (QStringList{"1|New|Renamed|OK", "3|G|C3|TO", "5|G|C5|NG", "6|G|C6|OK"}));
        const CheckProgress progress = w.main->scheduler()->progress();
        QCOMPARE(progress.removed, 2);
        QCOMPARE(progress.decided, 6);
        QCOMPARE(progress.total, 6);
        QCOMPARE(progress.ok + progress.ng + progress.to, 4);
    }

    // Without the engine library the run does not start: the box names the library the program looked for, and
    // no row is reset, claimed or given a result.
    void missingEngineLibraryIsSaidBeforeTheRun() {
        Window w(3, {"OK", "NG", ""});
        w.main->scheduler()->setLauncher(std::make_unique<PlayerLauncher>(&TfPlayer::NewViewer));
        const ScopedEngineFactory noEngine(MpvEngineFactory("libmpv-absent.so.9"),
                                           MpvLibraryCheck("libmpv-absent.so.9"));
        w.click();
        QVERIFY(w.idle());
        QCOMPARE(w.button()->text(), QStringLiteral("开始检查(&D)"));
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Warning);
        QVERIFY2(Prompts::shown().first().text.startsWith(QStringLiteral("无法加载媒体引擎库 libmpv-absent.so.9，")),
                 qPrintable(Prompts::shown().first().text));
        QTest::qWait(0);
        QCOMPARE(w.rows("fThread, fResult, fVWidth"), (QStringList{"<null>|OK|1", "<null>|NG|1", "<null>|<null>|1"}));
    }

    // A run stopped half-way leaves no row with the verdict of one check beside the figures of none: rows it did not
    // reach, and rows it passed over for an empty URL, keep their earlier verdict and figures, in the store and in
    // the grid; a row whose probe the stop cut off is unknown in all; a row decided shows its new verdict and figures.
    // Rows another process changed meanwhile keep that change, and a row it deleted stays deleted. Closing the main
    // window stops the run the same way, before the store closes.
    void stoppedRunLeavesNoVerdictWithoutItsFigures_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("stop button") << false;
        QTest::newRow("main window closes") << true;
    }
    void stoppedRunLeavesNoVerdictWithoutItsFigures() {
        QFETCH(bool, closeWindow);
        QStringList urls;
        for (int i = 1; i <= 10; ++i)
            urls.append(i == 4 ? QString() : QStringLiteral("http://h/%1").arg(i));
        Window w(10, QStringList(10, "OK"), urls);
        test::ExecuteOn(w.temp.storePath(), "update RecData set fVWidth = 720, fVHeight = 576, fConnect = 300, "
                                            "fSpeed = 800");
        w.setSlots(2);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{1, 2}));
        w.launcher->finish(1, kNG);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{2, 3}));
        w.launcher->finish(2, kOK);  // its slot passes row 4 over (no URL) and takes row 5
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{3, 5}));
        w.launcher->giveVerdictAhead(5, kOKSoFar);
        QTRY_COMPARE(w.launcher->liveRows(), (QList<qint64>{3, 6}));
        // Beside the run: row 8 is deleted, row 9 gets another verdict, row 10 another check's figures.
        test::ShellQuery(w.temp.storePath(), "delete from RecData where fID = 8; "
                                             "update RecData set fResult = 'NG' where fID = 9; "
                                             "update RecData set fVWidth = 640, fVHeight = 360, fConnect = 90, "
                                             "fSpeed = 50 where fID = 10;");
        if (closeWindow) {
            w.main.reset();
        } else {
            w.click();
            QVERIFY(w.idle());
        }
        const QStringList expected{
            "1|NG|<null>|<null>|<null>|<null>",      // decided
            "2|OK|1920|1080|250|900",                // decided
            "3|<null>|<null>|<null>|<null>|<null>",  // cut off
            "4|OK|720|576|300|800",                  // passed over: no URL
            "5|OK|1920|1080|250|0",                  // decided, still measuring its speed
            "6|<null>|<null>|<null>|<null>|<null>",  // cut off
            "7|OK|720|576|300|800",                  // not reached
            "9|NG|<null>|<null>|<null>|<null>",      // another process's verdict
            "10|OK|640|360|90|50",                   // another process's figures
        };
        QCOMPARE(QueryRows(w.temp.storePath(),
                           "select fID, fResult, fVWidth, fVHeight, fConnect, fSpeed from RecData order by fID"),
                 expected);
        if (closeWindow)
            return;
        // The grid shows what the store holds.
        Dataset& view = w.main->currentView();
        QStringList shown;
        const QStringList columns{"fID", "fResult", "fVWidth", "fVHeight", "fConnect", "fSpeed"};
        for (int row = 0; row < view.recordCount(); ++row) {
            QStringList values;
            for (const QString& column : columns) {
                const QVariant value = view.valueAt(row, view.fieldByName(column));
                values.append(value.isNull() ? QStringLiteral("<null>") : value.toString());
            }
            shown.append(values.join(QLatin1Char('|')));
        }
        QCOMPARE(shown.mid(0, 7), expected.mid(0, 7));
        QCOMPARE(view.valueAt(view.recNo() - 1, view.fieldByName("fID")).toLongLong(), 6);  // the last row claimed
        QVERIFY(Prompts::shown().isEmpty());
    }

    // A run that ends by itself keeps the earlier figures of the rows it passed over for an empty URL too. While
    // another process holds the write lock, putting them back waits as the verdicts do, without blocking the
    // window: the run ends when they are back; a stopped run says how many rows wait, and puts them back when the
    // lock is let go.
    void earlierFiguresWaitForTheLock_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("run ends by itself") << false;
        QTest::newRow("run stopped") << true;
    }
    void earlierFiguresWaitForTheLock() {
        QFETCH(bool, stopped);
        Window w(4, QStringList(4, "OK"), {"http://h/1", "", "http://h/3", "http://h/4"});
        test::ExecuteOn(w.temp.storePath(), "update RecData set fVWidth = 720, fVHeight = 576, fConnect = 300, "
                                            "fSpeed = 800");
        w.main->connection().setBusyTimeout(100);
        const test::WriteLockTries tries(w.main->connection());
        w.setSlots(1);
        w.click();
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{1});
        w.launcher->finish(1, kNG);
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{3});
        w.launcher->finish(3, kOK);
        QTRY_COMPARE(w.launcher->liveRows(), QList<qint64>{4});
        test::SqliteShell other(w.temp.storePath());
        other.run("begin immediate;");
        if (stopped) {
            w.click();  // row 4 is cut off, and that it is unknown cannot be stored either
            QVERIFY(w.idle());
            QCOMPARE(w.main->scheduler()->progress().unstored, 1);
            QCOMPARE(w.main->scheduler()->progress().unrestored, 2);  // rows 2 and 4 wait for their figures
        } else {
            w.launcher->finish(4, kOK);
            QTRY_VERIFY(w.main->scheduler()->waitingForLock());
            const int triedBefore = tries.count();
            // Twelve tries more, one every 25 ms: three times the connection's own wait.
            QTRY_VERIFY_WITH_TIMEOUT(tries.count() >= triedBefore + 12, 60000);
            QVERIFY(w.main->scheduler()->running());
        }
        QCOMPARE(w.rows("fResult, fVWidth").at(1), QStringLiteral("OK|<null>"));
        other.run("rollback;");
        QTRY_COMPARE(w.rows("fResult, fVWidth, fVHeight, fConnect, fSpeed"),
                     (QStringList{"NG|<null>|<null>|<null>|<null>", "OK|720|576|300|800", "OK|1920|1080|250|900",
                                  stopped ? "OK|720|576|300|800" : "OK|1920|1080|250|900"}));
        QTRY_VERIFY(w.idle());
        QCOMPARE(w.main->scheduler()->progress().unrestored, 0);
        Dataset& view = w.main->currentView();
        QCOMPARE(view.valueAt(1, view.fieldByName("fVWidth")).toInt(), 720);
        QVERIFY(Prompts::shown().isEmpty());
    }
};

QTEST_MAIN(TestScheduler)
#include "tst_scheduler.moc"
