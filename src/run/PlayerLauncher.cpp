#include "run/PlayerLauncher.h"

#include "check/Probe.h"

namespace kestrova {

PlayerLauncher::PlayerLauncher(ViewerMaker makeViewer) : m_makeViewer(std::move(makeViewer)) {}

QPointer<QObject> PlayerLauncher::launch(QObject* owner, const ProbeRequest& request, VerdictAhead verdictAhead,
                                         Finished finished) {
    Probe* probe = request.viewMode && m_makeViewer ? m_makeViewer(owner) : new Probe(owner);
    probe->SlotIndex = request.slotIndex;
    probe->ChannelId = qint32(request.channelId);
    probe->Url = request.url;
    // A viewer has no time-out that ends it; its timeoutMs is when it says that the source timed out.
    probe->TimeoutMs = request.viewMode ? 0 : request.timeoutMs;
    if (request.viewMode && request.timeoutMs > 0)
        probe->ViewTimeoutMs = request.timeoutMs;
    probe->OnVerdictAhead = [request, verdictAhead = std::move(verdictAhead)](Probe& measuring) {
        verdictAhead(request, &measuring);
    };
    probe->OnFinished = [request, finished = std::move(finished)](Probe& done) {
        finished(request, {done.Verdict(), done.VideoWidth(), done.VideoHeight(), done.ConnectMs(), done.SpeedKBps(),
                           done.Reason(), QDateTime::currentDateTimeUtc(), done.SpeedKnown()});
    };
    QPointer<Probe> alive(probe);
    probe->StartPlayer(request.viewMode ? Probe::Mode::View : Probe::Mode::Probe);
    // A probe that could not start has already finished (and is deleted on a later turn of the event loop).
    if (!alive || alive->finished())
        return nullptr;
    return QPointer<QObject>(alive.data());
}

MissingEngine PlayerLauncher::missingEngine() const {
    return MissingEngineLibrary();
}

void PlayerLauncher::closeNow(QObject* player) {
    auto* probe = qobject_cast<Probe*>(player);
    if (probe && !probe->finished())
        probe->FormClose();
}

}  // namespace kestrova
