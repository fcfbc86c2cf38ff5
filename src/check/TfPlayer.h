#pragma once

#include "check/ProbeDecision.h"

#include <QWidget>

#include <functional>

class QTimer;

namespace kestrova {

class TPlayer;

// The probe window: plays one source in its own engine instance and decides OK (played 2 s), NG (the engine
// reported the source closed) or TO (the time-out ran out first), measuring connect time, video size and
// download speed on the way.
//
// Use (GUI thread only):
//     auto* w = new TfPlayer(mainWindow);          // owner: the window it is centred over and dies with
//     w->SlotIndex = slot; w->ChannelId = fid; w->Url = url;
//     w->TimeoutMs = timeoutSeconds * 1000;        // a viewer leaves 0
//     w->OnFinished = [](TfPlayer& done) { ... done.Verdict(), done.ConnectMs(), ... };
//     w->StartPlayer(TfPlayer::Mode::Probe);       // or Mode::View for the visible viewer
//
// The window owns itself: never delete it; ask it to close with close() or FormClose(). Probe mode: hidden,
// 16 x 9, destroys itself as soon as it has a verdict. View mode: shown 720 x 405 centred over the owner with
// the picture embedded, stays until closed. Either may destroy itself inside StartPlayer (empty URL, failed
// attach: verdict 0) — hold it in a QPointer if you need it afterwards.
//
// OnFinished runs exactly once per window, at the end of its destroy path, with the window still whole; the
// timer is off and the engine released by then, and the window is deleted on a later turn of the event loop,
// so OnFinished may run the event loop. If the owner is destroyed first, its children's destroy paths run from
// the owner's destructor: an owner whose callback uses its own members closes its players first
// (CloseAllOwnedBy) while they are still intact.
class TfPlayer : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Probe, View };
    using FinishedCallback = std::function<void(TfPlayer& window)>;

    explicit TfPlayer(QWidget* owner);
    ~TfPlayer() override;

    // Set by the creator before StartPlayer.
    qint32 SlotIndex = 0;  // the scheduler's slot; 2147483647 for a viewer
    qint32 ChannelId = 0;  // fID of the row
    QString Url;           // as stored; a "|User-Agent=…&Referer=…" suffix becomes request headers
    qint32 TimeoutMs = 0;
    // A viewer whose source has not played after this long says so over its picture, with the reason, and stays:
    // the check's time-out (its default unless the creator sets it).
    qint32 ViewTimeoutMs = ProbeDecision::DefaultViewTimeoutMs;
    FinishedCallback OnFinished;
    // Probe mode: runs once, at the tick that decides OK while the speed figure is still to come (not when the
    // two come together). The verdict, connect time and size are final then; the window stays, hidden, at most
    // ProbeDecision::SpeedWaitMs for the figure, and OnFinished follows as ever. Whoever ran the probe may
    // start the next one meanwhile. The window is not touched by the callback's return.
    FinishedCallback OnVerdictAhead;

    void StartPlayer(Mode mode);

    // Results, readable in OnFinished.
    int Verdict() const { return m_probe.Verdict; }
    qint32 ConnectMs() const { return m_probe.ConnectMs; }
    qint32 VideoWidth() const { return m_probe.VideoWidth; }
    qint32 VideoHeight() const { return m_probe.VideoHeight; }
    qint32 SpeedKBps() const { return m_probe.SpeedKBps; }
    // False when no rate could be measured (SpeedKBps is 0 then): unknown, not 0.
    bool SpeedKnown() const { return m_probe.SpeedKnown; }
    // Why the check ended as it did (FailureReason.h), final once the destroy path has begun.
    QString Reason() const { return m_probe.Reason; }
    const ProbeDecision& decision() const { return m_probe; }
    bool ViewMode() const { return m_probe.ViewMode; }
    // OK and waiting for the speed figure (OnVerdictAhead has run).
    bool AwaitingSpeed() const { return m_probe.AwaitingSpeed(); }
    bool EngineAttached() const { return m_engineAttached; }
    // True from the start of the destroy path on; nothing runs in the window after that.
    bool finished() const { return m_destroyed; }
    TPlayer* Player() const { return m_player; }
    QTimer* tmrSpeed() const { return m_tmrSpeed; }

    // Handlers. Engine failures inside them raise errors that end the handler and go to the standard error box.
    void PlayerStateChanged(TPlayer* ASender, int nOldState, int nNewState);
    void PlayerDownloadCodec(TPlayer* ASender, const QString& strCodecPath);
    void tmrSpeedTimer();
    // A close request: the user's title bar button or the scheduler's stop; destroys the window.
    void FormClose();
    // The engine could not be started after all: a failed attach, the window destroys itself with verdict 0.
    void EngineStartFailed();

    // Closes every player window owned by `owner`, each running its destroy path and OnFinished.
    static void CloseAllOwnedBy(QWidget* owner);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void destroyWindow();
    void FormDestroy();
    void TakeReason();

    ProbeDecision m_probe;
    QString m_failure;   // a viewer's: why its source failed, once it has
    QString m_timedOut;  // a viewer's: why its source had not played at the time-out
    bool m_engineAttached = false;
    bool m_destroyed = false;
    TPlayer* m_player = nullptr;
    QTimer* m_tmrSpeed = nullptr;
};

}  // namespace kestrova
