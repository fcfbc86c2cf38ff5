#pragma once

#include "check/ProbeDecision.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace kestrova {

class PictureWindow;
class TPlayer;

// What the window of a viewer does for the probe that plays in it. A hidden probe has none. GUI thread only.
class ProbeView {
public:
    virtual ~ProbeView() = default;
    // The probe starts playing its source: the window shows itself.
    virtual void starting() = 0;
    // Where the picture is drawn; nullptr: the source plays without a picture. Asked once, when the engine is
    // attached.
    virtual std::shared_ptr<PictureWindow> pictureWindow() = 0;
    // The engine reported `state` (EngineStateCode): the window's title says so.
    virtual void stateChanged(int state) = 0;
    // The engine lacks a decoder file: the window says so to the user. The probe may be closed meanwhile.
    virtual void codecMissing(const QString& codecPath) = 0;
    // An error that one of the probe's handlers raised, shown to the user.
    virtual void showError(const QString& text) = 0;
    // The probe's destroy path has begun: the window goes. Its OnFinished follows at once; nothing is asked of the
    // view after this.
    virtual void closing() = 0;
};

// One check of one source: plays it in its own engine instance and decides OK (played 2 s), NG (the engine
// reported the source closed) or TO (the time-out ran out first), measuring connect time, video size and
// download speed on the way. A plain object: a hidden probe has no window at all; a viewer's window (the
// desktop's TfPlayer) holds the probe that plays in it and is its view.
//
// Use (GUI thread only):
//     auto* probe = new Probe(owner);           // owner: whoever runs the check; the probe dies with it
//     probe->SlotIndex = slot; probe->ChannelId = fid; probe->Url = url;
//     probe->TimeoutMs = timeoutSeconds * 1000; // a viewer leaves 0
//     probe->OnFinished = [](Probe& done) { ... done.Verdict(), done.ConnectMs(), ... };
//     probe->StartPlayer(Probe::Mode::Probe);   // or Mode::View, with View set, for a viewer
//
// The probe owns itself: never delete it; end it with FormClose(). A probe destroys itself as soon as it has a
// verdict; a viewer stays until closed. Either may destroy itself inside StartPlayer (empty URL, failed attach:
// verdict 0) — hold it in a QPointer if you need it afterwards.
//
// OnFinished runs exactly once per probe, at the end of its destroy path, with the probe still whole; the timer is
// off and the engine released by then, and the probe is deleted on a later turn of the event loop, so OnFinished
// may run the event loop. If the owner is destroyed first, its children's destroy paths run from the owner's
// destructor: an owner whose callback uses its own members closes its probes first (CloseAllOwnedBy) while they
// are still intact.
class Probe : public QObject {
    Q_OBJECT
public:
    enum class Mode { Probe, View };
    using FinishedCallback = std::function<void(Probe& probe)>;

    explicit Probe(QObject* owner);
    ~Probe() override;

    // Set by the creator before StartPlayer.
    qint32 SlotIndex = 0;  // the scheduler's slot; 2147483647 for a viewer
    qint32 ChannelId = 0;  // fID of the row
    QString Url;           // as stored; a "|User-Agent=…&Referer=…" suffix becomes request headers
    qint32 TimeoutMs = 0;
    // A viewer whose source has not played after this long says so over its picture, with the reason, and stays:
    // the check's time-out (its default unless the creator sets it).
    qint32 ViewTimeoutMs = ProbeDecision::DefaultViewTimeoutMs;
    // A viewer's window; not owned, and it outlives the probe's destroy path (it holds the probe).
    ProbeView* View = nullptr;
    FinishedCallback OnFinished;
    // Probe mode: runs once, at the tick that decides OK while the speed figure is still to come (not when the
    // two come together). The verdict, connect time and size are final then; the probe stays at most
    // ProbeDecision::SpeedWaitMs for the figure, and OnFinished follows as ever. Whoever ran the probe may start
    // the next one meanwhile. The probe is not touched by the callback's return.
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
    // True from the start of the destroy path on; nothing runs in the probe after that.
    bool finished() const { return m_destroyed; }
    TPlayer* Player() const { return m_player; }
    QTimer* tmrSpeed() const { return m_tmrSpeed; }

    // Handlers. Engine failures inside them raise errors that end the handler and are reported (the view's
    // showError, else ReportError).
    void PlayerStateChanged(TPlayer* ASender, int nOldState, int nNewState);
    void PlayerDownloadCodec(TPlayer* ASender, const QString& strCodecPath);
    void tmrSpeedTimer();
    // A close request: the user's (a viewer's title bar button) or the scheduler's stop; destroys the probe.
    void FormClose();
    // The engine could not be started after all: a failed attach, the probe destroys itself with verdict 0.
    void EngineStartFailed();

    // Closes every probe whose parent is `owner`, each running its destroy path and OnFinished.
    static void CloseAllOwnedBy(QObject* owner);
    // Closes every child of `owner` of type Player (a probe, or a viewer's window) whose destroy path has not begun.
    template <class Player> static void CloseAllChildren(QObject* owner);

private:
    template <class Handler> void runHandler(Handler&& handler);
    void destroyProbe();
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

template <class Player> void Probe::CloseAllChildren(QObject* owner) {
    QList<QPointer<Player>> players;
    for (Player* player : owner->findChildren<Player*>(Qt::FindDirectChildrenOnly))
        players.append(player);
    for (const QPointer<Player>& player : players) {
        if (player && !player->finished())
            player->FormClose();
    }
}

}  // namespace kestrova
