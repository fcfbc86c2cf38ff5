#include "run/TfPlayerLauncher.h"

#include "check/TfPlayer.h"

namespace kestrova {

QPointer<QWidget> TfPlayerLauncher::launch(QWidget* owner, const ProbeRequest& request, VerdictAhead verdictAhead,
                                           Finished finished) {
    auto* window = new TfPlayer(owner);
    window->SlotIndex = request.slotIndex;
    window->ChannelId = qint32(request.channelId);
    window->Url = request.url;
    // A viewer has no time-out that ends it; its timeoutMs is when it says that the source timed out.
    window->TimeoutMs = request.viewMode ? 0 : request.timeoutMs;
    if (request.viewMode && request.timeoutMs > 0)
        window->ViewTimeoutMs = request.timeoutMs;
    window->OnVerdictAhead = [request, verdictAhead = std::move(verdictAhead)](TfPlayer& measuring) {
        verdictAhead(request, &measuring);
    };
    window->OnFinished = [request, finished = std::move(finished)](TfPlayer& done) {
        finished(request, {done.Verdict(), done.VideoWidth(), done.VideoHeight(), done.ConnectMs(), done.SpeedKBps(),
                           done.Reason(), QDateTime::currentDateTimeUtc(), done.SpeedKnown()});
    };
    QPointer<TfPlayer> alive(window);
    window->StartPlayer(request.viewMode ? TfPlayer::Mode::View : TfPlayer::Mode::Probe);
    // A window that could not start has already finished (and is deleted on a later turn of the event loop).
    if (!alive || alive->finished())
        return nullptr;
    return QPointer<QWidget>(alive.data());
}

MissingEngine TfPlayerLauncher::missingEngine() const {
    return MissingEngineLibrary();
}

void TfPlayerLauncher::closeNow(QWidget* window) {
    auto* player = qobject_cast<TfPlayer*>(window);
    // A finished window can linger until the event loop deletes it; it has already reported, so it
    // is left alone.
    if (player && !player->finished())
        player->FormClose();
}

}  // namespace kestrova
