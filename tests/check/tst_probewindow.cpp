// The probe and the viewer window driven tick by tick: a scripted engine reports the states, a manual clock
// stands in for the tick count, and the test runs the probe's 100 ms tick itself (its own timer is stopped), so
// every decision is checked at the exact tick it must happen.
#include "app/ErrorBox.h"
#include "app/Prompts.h"
#include "app/TfPlayer.h"
#include "check/Clock.h"
#include "check/EngineLoader.h"
#include "check/ScriptedEngine.h"
#include "check/TPlayer.h"

#include <QTimer>
#include <QWidget>
#include <QtTest>

using namespace kestrova;

namespace {

const QString kUrl = QStringLiteral("http://127.0.0.1:9/live.ts");

struct Finished {
    int calls = 0;
    int verdict = -1;
    qint32 slot = 0, channel = 0, connectMs = -1, width = -1, height = -1, speed = -1;
    bool speedKnown = false;
    bool timerRanAfter = false;
};

// One probe over a scripted engine, with the owner a viewer is centred over; in view mode the probe plays in
// a viewer window (`viewer`).
struct Rig {
    ScriptedEngineMaker maker;
    ScopedEngineFactory scope{maker.factory()};
    ManualClock clock;
    QWidget owner;
    QPointer<TfPlayer> viewer;
    QPointer<Probe> window;
    Finished finished;

    explicit Rig(Probe::Mode mode = Probe::Mode::Probe) {
        owner.setGeometry(200, 150, 1000, 700);
        if (mode == Probe::Mode::View) {
            viewer = new TfPlayer(&owner);
            window = &viewer->probe();
        } else {
            window = new Probe(&owner);
        }
        window->tmrSpeed()->stop();  // the test runs the ticks
        window->SlotIndex = 3;
        window->ChannelId = 42;
        window->Url = kUrl;
        window->OnFinished = [this](Probe& done) {
            ++finished.calls;
            finished.verdict = done.Verdict();
            finished.slot = done.SlotIndex;
            finished.channel = done.ChannelId;
            finished.connectMs = done.ConnectMs();
            finished.width = done.VideoWidth();
            finished.height = done.VideoHeight();
            finished.speed = done.SpeedKBps();
            finished.speedKnown = done.SpeedKnown();
            finished.timerRanAfter = done.tmrSpeed()->isActive();
        };
    }

    void start(Probe::Mode mode, qint32 timeoutMs) {
        QCOMPARE(mode == Probe::Mode::View, !viewer.isNull());
        window->TimeoutMs = timeoutMs;
        if (viewer)
            viewer->StartPlayer();
        else
            window->StartPlayer(mode);
    }
    ScriptedEngine& engine() { return *maker.latest; }
    void state(int newState, quint32 afterMs = 0) {
        clock.advance(afterMs);
        engine().ReportState(newState);
    }
    // One 100 ms tick of the window; false once the window has gone.
    bool tick() {
        clock.advance(100);
        if (!window || window->finished())
            return false;
        window->tmrSpeedTimer();
        return window && !window->finished();
    }
    int ticks(int count) {
        int ran = 0;
        while (ran < count && tick())
            ++ran;
        return ran;
    }
    bool gone() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }
};

}  // namespace

class TstProbeWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallDesktopErrorReport(); }  // as the main window does
    void init() {
        Prompts::setScripted(true);
        Prompts::clearShown();
    }

    void probeHasNoWindow() {
        Rig probe;
        probe.start(Probe::Mode::Probe, 10000);
        QVERIFY(!probe.window->isWidgetType());  // a probe has no window at all
        QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{&probe.owner});
        QCOMPARE(probe.maker.log->mid(0, 4), (QStringList{"Advise", "WriteConfig 15 1", "HostIn", "OpenUrl " + kUrl}));
        QCOMPARE(probe.window->decision().PlayCountdownMs, 2000);
        QCOMPARE(probe.window->decision().OpenTick, probe.clock.now());
    }

    void okOnTheTwentiethTickPlaying() {
        Rig probe;
        probe.start(Probe::Mode::Probe, 10000);
        probe.engine().videoWidth = 1280;
        probe.engine().videoHeight = 720;
        probe.state(StatePausing, 150);
        probe.state(StatePaused, 200);
        QCOMPARE(probe.maker.log->last(), QStringLiteral("WriteConfig 14 1"));
        probe.state(StatePlaying);
        probe.state(StatePlayingNow);
        probe.engine().config[EngineItem::DownloadSpeed] = QStringLiteral("100");
        QCOMPARE(probe.ticks(19), 19);
        QCOMPARE(probe.window->Verdict(), int(VerdictNone));
        QCOMPARE(probe.window->SpeedKBps(), 0);  // item 41 is not read before the confirmation ran out

        probe.engine().config[EngineItem::DownloadSpeed] = QStringLiteral("512");
        QVERIFY(!probe.tick());
        QCOMPARE(probe.finished.calls, 1);
        QCOMPARE(probe.finished.verdict, int(VerdictOK));
        QCOMPARE(probe.finished.speed, 512);
        QCOMPARE(probe.finished.connectMs, 350);
        QCOMPARE(probe.finished.width, 1280);
        QCOMPARE(probe.finished.height, 720);
        QCOMPARE(probe.finished.slot, 3);
        QCOMPARE(probe.finished.channel, 42);
        QVERIFY(!probe.finished.timerRanAfter);
        const QStringList tail = probe.maker.log->mid(probe.maker.log->lastIndexOf("ReadConfig 41") + 1);
        QCOMPARE(tail, (QStringList{"CloseMedia", "Unadvise", "released"}));
        QVERIFY(probe.gone());
        QCOMPARE(probe.finished.calls, 1);
    }

    void bufferingPauseKeepsTheCountdown() {
        Rig probe;
        probe.start(Probe::Mode::Probe, 60000);
        probe.state(StatePaused);
        probe.state(StatePlayingNow);
        QCOMPARE(probe.ticks(10), 10);
        probe.state(StatePlaying);  // buffering
        QCOMPARE(probe.ticks(15), 15);
        QCOMPARE(probe.window->decision().PlayCountdownMs, 1000);
        probe.state(StatePlayingNow);
        QCOMPARE(probe.ticks(9), 9);
        QVERIFY(!probe.tick());
        QCOMPARE(probe.finished.verdict, int(VerdictOK));
    }

    void timeOutCoversConnectingAndConfirmation() {
        // Five seconds allowed, four of them spent before playing: the two-second confirmation cannot fit.
        Rig probe;
        probe.start(Probe::Mode::Probe, 5000);
        QCOMPARE(probe.ticks(30), 30);
        probe.state(StatePaused);
        QCOMPARE(probe.ticks(10), 10);
        probe.state(StatePlayingNow);
        QCOMPARE(probe.ticks(10), 10);  // 5.0 s: not more than the time-out yet
        QVERIFY(!probe.tick());
        QCOMPARE(probe.finished.verdict, int(VerdictTO));
        QCOMPARE(probe.finished.calls, 1);
    }

    void confirmationOnTheTimeOutTickWins() {
        Rig probe;
        probe.start(Probe::Mode::Probe, 2000);
        probe.state(StatePlayingNow);
        QCOMPARE(probe.ticks(19), 19);
        probe.clock.advance(500);  // the 20th tick comes late, past the time-out
        QVERIFY(!probe.tick());
        QCOMPARE(probe.finished.verdict, int(VerdictOK));
    }

    void noOpeningReportTimesOutOnTheFirstTick() {
        Rig probe;
        probe.maker.reportsOpening = false;
        probe.start(Probe::Mode::Probe, 60000);
        QCOMPARE(probe.window->decision().OpenTick, 0u);
        QVERIFY(!probe.tick());
        QCOMPARE(probe.finished.verdict, int(VerdictTO));
    }

    void closedReportIsNgAndTheWindowGoesAtTheNextTick() {
        Rig probe;
        probe.start(Probe::Mode::Probe, 10000);
        probe.state(StateClosed);
        QCOMPARE(probe.window->Verdict(), int(VerdictNG));
        QCOMPARE(probe.finished.calls, 0);
        QVERIFY(!probe.tick());
        QCOMPARE(probe.finished.calls, 1);
        QCOMPARE(probe.finished.verdict, int(VerdictNG));
        QVERIFY(probe.gone());
    }

    // At the OK tick the engine starts measuring the speed. The probe then stays (at most 5 s, a tick at a time)
    // for the figure, telling its owner at the OK tick (OnVerdictAhead, once) so that the slot can go on; the
    // verdict and connect time are kept, a source that ends meanwhile stays OK, and a close meanwhile, or no
    // figure in time, or the engine's word that there is none, leaves the speed unknown (never 0 as a figure).
    void okProbeWaitsForTheSpeedFigure_data() {
        QTest::addColumn<int>("pendingTicks");  // ticks after the OK tick on which item 41 still answers pending
        QTest::addColumn<bool>("endsMeanwhile");
        QTest::addColumn<int>("closedAt");   // the tick after the OK tick before which the window is closed; -1 never
        QTest::addColumn<int>("ticksToGo");  // ticks after the OK tick until the window goes
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("answer");  // item 41 once it no longer answers pending
        QTest::newRow("figure at the OK tick") << 0 << false << -1 << 0 << 300 << "300";
        QTest::newRow("figure three ticks later") << 3 << false << -1 << 3 << 300 << "300";
        QTest::newRow("source ends while waiting") << 3 << true << -1 << 3 << 300 << "300";
        QTest::newRow("no figure within 5 s") << 100 << false << -1 << 50 << -1 << "300";
        QTest::newRow("closed while waiting") << 100 << false << 2 << 2 << -1 << "300";
        QTest::newRow("none to be measured") << 3 << false << -1 << 3 << -1 << DownloadSpeedUnknown;
    }
    void okProbeWaitsForTheSpeedFigure() {
        QFETCH(int, pendingTicks);
        QFETCH(bool, endsMeanwhile);
        QFETCH(int, closedAt);
        QFETCH(int, ticksToGo);
        QFETCH(int, speed);  // -1: unknown
        QFETCH(QString, answer);
        Rig probe;
        int ahead = 0;
        probe.window->OnVerdictAhead = [&](Probe& measuring) {
            ++ahead;
            QCOMPARE(measuring.Verdict(), int(VerdictOK));
            QCOMPARE(measuring.ConnectMs(), 200);
            QCOMPARE(probe.finished.calls, 0);
        };
        probe.start(Probe::Mode::Probe, 10000);
        probe.state(StatePaused, 200);
        probe.state(StatePlayingNow);
        probe.engine().config[EngineItem::DownloadSpeed] = DownloadSpeedPending;
        QCOMPARE(probe.ticks(19), 19);
        QCOMPARE(ahead, 0);
        for (int tick = 0; tick <= ticksToGo; ++tick) {
            if (tick == pendingTicks)
                probe.engine().config[EngineItem::DownloadSpeed] = answer;
            if (endsMeanwhile && tick == 1)
                probe.state(StateClosed);  // between two ticks: NG for the moment
            if (tick == closedAt) {
                probe.window->FormClose();
                break;
            }
            const bool stays = probe.tick();
            QCOMPARE(stays, tick < ticksToGo);
            QCOMPARE(ahead, pendingTicks > 0 ? 1 : 0);
            if (stays) {
                QVERIFY(probe.window->AwaitingSpeed());
                QCOMPARE(probe.window->SpeedKBps(), 0);
                QCOMPARE(probe.finished.calls, 0);
            }
        }
        QCOMPARE(probe.finished.calls, 1);
        QCOMPARE(probe.finished.verdict, int(VerdictOK));
        QCOMPARE(probe.finished.speedKnown, speed >= 0);
        QCOMPARE(probe.finished.speed, qMax(speed, 0));
        QCOMPARE(probe.finished.connectMs, 200);
        QVERIFY(!probe.maker.latest);  // the engine went with the window
        QVERIFY(probe.gone());
    }

    void missingDecoderIsOkWithTheMeasurementsSoFar_data() {
        QTest::addColumn<bool>("viewMode");
        QTest::addColumn<bool>("sizeKnown");
        QTest::newRow("probe, before the size") << false << false;
        QTest::newRow("probe, after the size") << false << true;
        QTest::newRow("viewer, after the size") << true << true;
    }
    void missingDecoderIsOkWithTheMeasurementsSoFar() {
        QFETCH(bool, viewMode);
        QFETCH(bool, sizeKnown);
        Rig probe(viewMode ? Probe::Mode::View : Probe::Mode::Probe);
        probe.start(viewMode ? Probe::Mode::View : Probe::Mode::Probe, 10000);
        probe.engine().videoWidth = 640;
        probe.engine().videoHeight = 360;
        if (sizeKnown)
            probe.state(StatePaused, 250);
        probe.engine().ReportDownloadCodec(QStringLiteral("hevc"));
        QCOMPARE(probe.finished.calls, 1);
        QCOMPARE(probe.finished.verdict, int(VerdictOK));
        QCOMPARE(probe.finished.width, sizeKnown ? 640 : 0);
        QCOMPARE(probe.finished.height, sizeKnown ? 360 : 0);
        QCOMPARE(probe.finished.connectMs, sizeKnown ? 250 : 0);
        QCOMPARE(probe.finished.speed, 0);
        QVERIFY(!probe.maker.latest);  // engine released from inside its own event
        QCOMPARE(Prompts::shown().size(), viewMode ? 1 : 0);
        if (viewMode)
            QCOMPARE(Prompts::shown().first().text, QStringLiteral("codecs子目录内缺少解码文件:hevc"));
        QVERIFY(probe.gone());
    }

    void viewerStatusTextAndCaptions() {
        Rig probe(Probe::Mode::View);
        probe.start(Probe::Mode::View, 0);
        QVERIFY(probe.viewer->isVisible());
        QCOMPARE(probe.viewer->size(), QSize(720, 405));
        QVERIFY((probe.viewer->geometry().center() - probe.owner.geometry().center()).manhattanLength() <= 8);
        QCOMPARE(probe.viewer->windowTitle(), QStringLiteral("打开..->") + kUrl);
        probe.engine().videoWidth = 1280;
        probe.engine().videoHeight = 720;
        probe.state(StatePaused);
        QCOMPARE(probe.viewer->windowTitle(), QStringLiteral("已暂停->") + kUrl);
        QVERIFY(!probe.maker.log->contains("WriteConfig 14 1"));  // probe mode only
        probe.state(StatePlayingNow);
        QCOMPARE(probe.viewer->windowTitle(), QStringLiteral("播放中->") + kUrl);
        QVERIFY(probe.tick());
        QCOMPARE(probe.window->Verdict(), int(VerdictTO));  // a viewer's time-out is 0
        const QString text = probe.engine().config.value(EngineItem::StatusText);
        QCOMPARE(text, QStringLiteral("\nSpeed = 0 KB/s \nWidth = 1280 \nHeight= 720 "));
        QCOMPARE(text.size(), 43);
        probe.viewer->close();
        QCOMPARE(probe.finished.calls, 1);
    }

    // A viewer says over its picture why its source is not playing: the engine's reason once the source has failed
    // (beside the caption's "已关闭"), and after the check's time-out when it has neither played nor failed; it stays
    // open for the user to close, and a source that plays after all shows no reason any more.
    void viewerSaysWhatHappened_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("viewTimeoutMs");
        QTest::addColumn<QString>("reason");
        QTest::newRow("HTTP 404") << true << 10000 << "http 404";
        QTest::newRow("refused") << true << 10000 << "refused";
        QTest::newRow("not media") << true << 10000 << "not media";
        QTest::newRow("never answers, the default time-out") << false << 10000 << "timeout: nothing received";
        QTest::newRow("stalls, a time-out of 30 s") << false << 30000 << "stalled";
    }
    void viewerSaysWhatHappened() {
        QFETCH(bool, fails);
        QFETCH(int, viewTimeoutMs);
        QFETCH(QString, reason);
        Rig probe(Probe::Mode::View);
        if (viewTimeoutMs != ProbeDecision::DefaultViewTimeoutMs)
            probe.window->ViewTimeoutMs = viewTimeoutMs;
        probe.start(Probe::Mode::View, 0);
        const auto shown = [&] { return probe.engine().config.value(EngineItem::StatusText); };
        const QString plain = QStringLiteral("\nSpeed = 0 KB/s \nWidth = 0 \nHeight= 0 ");
        probe.engine().config[EngineItem::EndReason] = reason;
        if (fails) {
            probe.state(StateClosed, 300);
            QCOMPARE(probe.viewer->windowTitle(), StateCaption(StateClosed, kUrl));
            QVERIFY(probe.tick());
            QCOMPARE(shown(), plain + QStringLiteral("\nReason= %1 ").arg(reason));
        } else {
            QCOMPARE(probe.ticks(viewTimeoutMs / 100), viewTimeoutMs / 100);
            QCOMPARE(shown(), plain);  // not more than the time-out yet
            QVERIFY(probe.tick());
            QCOMPARE(shown(),
                     plain + QStringLiteral("\nTimed out after %1 s: %2 ").arg(viewTimeoutMs / 1000).arg(reason));
            QCOMPARE(probe.viewer->windowTitle(), StateCaption(StateOpening, kUrl));
            QCOMPARE(probe.ticks(100), 100);  // stays for the user to close
            QVERIFY(
                shown().endsWith(QStringLiteral("\nTimed out after %1 s: %2 ").arg(viewTimeoutMs / 1000).arg(reason)));
            // It plays after all: the confirmation and the speed, and no reason.
            probe.engine().videoWidth = 320;
            probe.engine().videoHeight = 240;
            probe.state(StatePaused);
            probe.state(StatePlayingNow);
            probe.engine().config[EngineItem::DownloadSpeed] = QStringLiteral("55");
            QCOMPARE(probe.ticks(21), 21);
            QCOMPARE(shown(), QStringLiteral("\nSpeed = 55 KB/s \nWidth = 320 \nHeight= 240 "));
        }
        QVERIFY(probe.viewer->close());
        QCOMPARE(probe.finished.calls, 1);
    }

    // A viewer shows "?" for a speed that cannot be measured, once that is known; 0 before it has played.
    void viewerShowsAnUnknownSpeed() {
        Rig probe(Probe::Mode::View);
        probe.start(Probe::Mode::View, 0);
        probe.engine().videoWidth = 640;
        probe.engine().videoHeight = 360;
        probe.state(StatePaused);
        probe.state(StatePlayingNow);
        probe.engine().config[EngineItem::DownloadSpeed] = DownloadSpeedPending;
        const auto shown = [&] { return probe.engine().config.value(EngineItem::StatusText); };
        QCOMPARE(probe.ticks(20), 20);
        QCOMPARE(shown(), QStringLiteral("\nSpeed = 0 KB/s \nWidth = 640 \nHeight= 360 "));  // measuring
        probe.engine().config[EngineItem::DownloadSpeed] = DownloadSpeedUnknown;
        QVERIFY(probe.tick());
        QCOMPARE(shown(), QStringLiteral("\nSpeed = ? KB/s \nWidth = 640 \nHeight= 360 "));
        QVERIFY(probe.viewer->close());
        QCOMPARE(probe.finished.verdict, int(VerdictOK));
        QVERIFY(!probe.finished.speedKnown);
    }

    void viewerAfterAClosedReport_data() {
        QTest::addColumn<int>("playedTicks");
        QTest::addColumn<int>("verdict");
        QTest::newRow("before the confirmation: NG") << 10 << int(VerdictNG);
        QTest::newRow("after the confirmation: OK again at the next tick") << 30 << int(VerdictOK);
    }
    void viewerAfterAClosedReport() {
        QFETCH(int, playedTicks);
        QFETCH(int, verdict);
        Rig probe(Probe::Mode::View);
        probe.start(Probe::Mode::View, 0);
        probe.engine().videoWidth = 320;
        probe.engine().videoHeight = 240;
        probe.state(StatePaused, 300);
        probe.state(StatePlayingNow);
        probe.engine().config[EngineItem::DownloadSpeed] = QStringLiteral("77");
        QCOMPARE(probe.ticks(playedTicks), playedTicks);  // a viewer stays open whatever its verdict
        probe.state(StateClosed);
        QCOMPARE(probe.window->Verdict(), int(VerdictNG));
        QVERIFY(probe.tick());
        QVERIFY(probe.viewer->close());
        QCOMPARE(probe.finished.calls, 1);
        QCOMPARE(probe.finished.verdict, verdict);
        if (verdict == int(VerdictOK)) {
            QCOMPARE(probe.finished.speed, 77);
            QCOMPARE(probe.finished.width, 320);
            QCOMPARE(probe.finished.connectMs, 300);
        }
        QVERIFY(probe.gone());
    }

    void viewerClosedWhilePlaying_data() {
        QTest::addColumn<int>("playedTicks");
        QTest::addColumn<int>("verdict");
        QTest::newRow("1 s of play") << 10 << int(VerdictTO);
        QTest::newRow("3 s of play") << 30 << int(VerdictOK);
    }
    void viewerClosedWhilePlaying() {
        QFETCH(int, playedTicks);
        QFETCH(int, verdict);
        Rig probe(Probe::Mode::View);
        probe.start(Probe::Mode::View, 0);
        probe.state(StatePaused);
        probe.state(StatePlayingNow);
        QCOMPARE(probe.ticks(playedTicks), playedTicks);
        QVERIFY(probe.viewer->close());
        QCOMPARE(probe.finished.verdict, verdict);
        // The engine is closed while the handlers still listen, and reports closing, never closed, from there.
        QVERIFY(probe.maker.log->contains("CloseMedia"));
    }

    void startThatCannotRunDestroysTheWindowWithNoVerdict_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("hostable");
        QTest::addColumn<QString>("failing");
        QTest::newRow("empty URL") << "" << false << true << "";
        QTest::newRow("engine library missing") << kUrl << true << true << "";
        QTest::newRow("configuration refused") << kUrl << false << true << "WriteConfig";
        QTest::newRow("cannot host") << kUrl << false << false << "";
    }
    void startThatCannotRunDestroysTheWindowWithNoVerdict() {
        QFETCH(QString, url);
        QFETCH(bool, refuse);
        QFETCH(bool, hostable);
        QFETCH(QString, failing);
        Rig probe;
        probe.maker.refuse = refuse;
        probe.maker.hostable = hostable;
        if (!failing.isEmpty())
            probe.maker.failing = {failing};
        probe.window->Url = url;
        probe.start(Probe::Mode::Probe, 10000);
        QCOMPARE(probe.finished.calls, 1);
        QCOMPARE(probe.finished.verdict, int(VerdictNone));
        QVERIFY(!probe.maker.log->contains("CloseMedia"));
        QVERIFY(!probe.maker.log->contains("OpenUrl " + kUrl));
        QVERIFY(Prompts::shown().isEmpty());
        QVERIFY(probe.gone());
        QVERIFY(!probe.maker.latest);  // whatever was made is released with the window
    }

    void closeRequestFirstReportsNoVerdictOnce() {
        Rig probe;
        probe.start(Probe::Mode::Probe, 10000);
        probe.state(StatePaused);
        probe.window->FormClose();
        probe.window->FormClose();
        QCOMPARE(probe.finished.calls, 1);
        QCOMPARE(probe.finished.verdict, int(VerdictNone));
        QVERIFY(!probe.tick());
        QVERIFY(probe.gone());
        QCOMPARE(probe.finished.calls, 1);
    }

    void engineFailureInATickShowsTheErrorAndKeepsTheWindow() {
        Rig probe;
        probe.start(Probe::Mode::Probe, 10000);
        probe.state(StatePlayingNow);
        probe.engine().failing = {QStringLiteral("ReadConfig")};
        QCOMPARE(probe.ticks(19), 19);
        QVERIFY(probe.tick());  // the tick ends at the failing read, before the step that would close
        QCOMPARE(probe.window->Verdict(), int(VerdictOK));
        QCOMPARE(Prompts::shown().size(), 1);
        QVERIFY(Prompts::shown().first().text.contains(QStringLiteral("ReadConfig")));
        probe.engine().failing.clear();
        QVERIFY(!probe.tick());
        QCOMPARE(probe.finished.calls, 1);
    }

    void ownerDestroyedRunsTheDestroyPathOnce() {
        Rig probe(Probe::Mode::View);
        probe.start(Probe::Mode::View, 0);
        TfPlayer::CloseAllOwnedBy(&probe.owner);
        QCOMPARE(probe.finished.calls, 1);
        auto second = std::make_unique<Rig>();
        second->start(Probe::Mode::Probe, 10000);
        second.reset();  // the owner goes with the window still running
        QCOMPARE(probe.finished.calls, 1);
    }

    void ownerDestructionCallsBack() {
        int calls = 0;
        {
            ScriptedEngineMaker maker;
            ScopedEngineFactory scope(maker.factory());
            QWidget owner;
            auto* window = new Probe(&owner);
            window->Url = kUrl;
            window->OnFinished = [&](Probe&) { ++calls; };
            window->StartPlayer(Probe::Mode::Probe);
        }
        QCOMPARE(calls, 1);
    }

    void finishedCallbackMayRunTheEventLoop() {
        // The scheduler lets pending events run from its callback; the window must still be whole then.
        Rig probe;
        probe.start(Probe::Mode::Probe, 10000);
        int verdictSeen = -1;
        probe.window->OnFinished = [&](Probe& done) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            verdictSeen = done.Verdict();
        };
        probe.state(StateClosed);
        QVERIFY(!probe.tick());
        QCOMPARE(verdictSeen, int(VerdictNG));
        QVERIFY(probe.gone());
    }

    void ownTimerDrivesTheWindow() {
        // With the real 100 ms timer and clock: a source that plays is OK after about two seconds.
        ScriptedEngineMaker maker;
        ScopedEngineFactory scope(maker.factory());
        QWidget owner;
        int verdict = -1;
        QPointer<Probe> window = new Probe(&owner);
        QCOMPARE(window->tmrSpeed()->interval(), 100);
        QVERIFY(window->tmrSpeed()->isActive());
        window->Url = kUrl;
        // The 2 s of playing run on the real clock: a busy machine must not make them a time-out.
        window->TimeoutMs = 30000;
        window->OnFinished = [&](Probe& done) { verdict = done.Verdict(); };
        window->StartPlayer(Probe::Mode::Probe);
        maker.latest->ReportState(StatePaused);
        maker.latest->ReportState(StatePlayingNow);
        QTRY_COMPARE_WITH_TIMEOUT(verdict, int(VerdictOK), 60000);
        QTRY_VERIFY(window.isNull());
    }
};

QTEST_MAIN(TstProbeWindow)
#include "tst_probewindow.moc"
