#pragma once

#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace kestrova {

class PictureWindow;

// What the program uses of a media engine: six operations, eight events, the states 0..6 and the numbered
// configuration items. One engine instance per probe (a viewer plays in one too); instances are never shared or reused.
// Everything here is called, and every event is delivered, on the GUI thread.

// States reported by OnStateChanged.
enum EngineStateCode : int {
    StateClosed = 0,   // closed; also the report of a source that failed
    StateOpening = 1,  // opening
    StatePausing = 2,  // the source is loaded
    StatePaused = 3,   // open and its video size known (0 x 0 for sound only)
    StatePlaying = 4,  // starting to play, or waiting for data
    StatePlayingNow = 5,
    StateClosing = 6,
};

// Configuration items; values are passed as text.
namespace EngineItem {
constexpr int ProbeOpened = 14;   // write "1": probe mode, at state 3; lightens decoding once playback is proved
constexpr int ProbeProfile = 15;  // write "1": probe mode, before hosting; no picture, no sound
// read: the rate at which the source's bytes arrived while it delivered them, in KB/s (DownloadRate.h,
// SourceFetch.h). The first reading starts the measurement: DownloadSpeedPending until it is done, then the figure,
// or DownloadSpeedUnknown when none could be measured.
constexpr int DownloadSpeed = 41;
// read: why the source is not playing, a short text of Reason (FailureReason.h): once it has ended (state 0),
// the cause of its failure; before that, whether anything of it arrived ("stalled") or not. Not one of the
// specified items: the program reads it only for a check that did not play.
constexpr int EndReason = 42;
constexpr int KeepAspect = 602;      // write "1": view mode, before hosting; keep the picture's aspect
constexpr int BackgroundGray = 608;  // write "168": view mode, before hosting; gray level 0..255 around the picture
constexpr int StatusText = 612;      // write: text shown over the picture (view mode)
constexpr int StatusFont = 613;      // write "face;size;BGR colour;flags": font of the status text
}  // namespace EngineItem

// The viewer's grey (the level written to BackgroundGray): its window's background and the engine's around the
// picture are the same, so that nothing flickers between them.
inline constexpr int ViewerGray = 168;

// Item 41's answers while the engine has no figure yet for the source, and when it can have none (as text that
// is no integer, either reads as 0).
inline const QString DownloadSpeedPending = QStringLiteral("pending");
inline const QString DownloadSpeedUnknown = QStringLiteral("unknown");

// Event dispatch ids.
enum EngineEventId : int {
    EventMessage = 1,           // nMessage, wParam, lParam
    EventStateChanged = 2,      // nOldState, nNewState
    EventOpenSucceeded = 3,     // none
    EventSeekCompleted = 4,     // nPosition
    EventBuffer = 5,            // nPercent
    EventVideoSizeChanged = 6,  // none
    EventDownloadCodec = 7,     // strCodecPath
    EventEvent = 8,             // nEventCode, nEventParam
    // Not one of the eight: an engine whose start completes after HostIn has answered (off the GUI thread)
    // reports here that it could not be started after all. The attach has failed; no state follows.
    EventStartFailed = 100,  // none
};

// Receives an engine's events with the dispatch id and the arguments in declaration order, first first.
class EngineEventSink {
public:
    virtual ~EngineEventSink() = default;
    virtual void Invoke(int dispatchId, const QVariantList& args) = 0;
};

// An engine instance. Operations answer a status: 0 or positive for success, negative for failure, with the
// cause in lastError(). Events may be delivered from inside a call into the engine (OpenUrl reports state 1
// from inside the call) or later from the event loop; never from inside CloseMedia with state 0. The
// engine accepts calls made from inside its own events, including its own destruction.
class Engine {
public:
    virtual ~Engine() = default;

    virtual long OpenUrl(const QString& url) = 0;
    virtual long CloseMedia() = 0;
    virtual long QueryVideoWidth(int& width) = 0;
    virtual long QueryVideoHeight(int& height) = 0;
    virtual long ReadConfig(int item, QString& value) = 0;
    virtual long WriteConfig(int item, const QString& value, int& result) = 0;

    // Subscribes the sink to the engine's events (nullptr unsubscribes). The sink is not owned.
    virtual void Advise(EngineEventSink* sink) = 0;
    // Hosts the engine's picture in `picture`, which it keeps until it is gone; none: no picture is drawn (a
    // probe, or a viewer with nowhere to draw). Answers false when the engine cannot be hosted or started.
    virtual bool HostIn(std::shared_ptr<PictureWindow> picture) = 0;

    virtual QString lastError() const = 0;
};

// Makes one engine instance, or answers nullptr when no engine can be had (library missing, instance refused).
// No error leaves it.
using EngineFactory = std::function<std::unique_ptr<Engine>()>;

}  // namespace kestrova
