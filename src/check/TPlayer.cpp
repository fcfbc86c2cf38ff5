/*
 * Wraps one engine behind calls that throw instead of returning a status, and turns the engine's
 * numbered events into typed handler calls. Events go from the engine to the sink, then to
 * Dispatch, which unpacks the arguments and calls the matching slot if it is set. Operations go
 * the other way: connectedEngine yields the engine or throws, the call returns a status, and raise
 * turns a negative one into an Error. The sink lives as long as the wrapper and serves each engine
 * connected in turn.
 */
#include "check/TPlayer.h"

#include "common/Error.h"

namespace kestrova {

// The engine calls the sink; the sink forwards to its wrapper until the wrapper detaches it.
class TPlayer::Sink : public EngineEventSink {
public:
    explicit Sink(TPlayer* player) : m_player(player) {}
    void detach() { m_player = nullptr; }
    void Invoke(int dispatchId, const QVariantList& args) override {
        if (m_player)
            m_player->Dispatch(dispatchId, args);
    }

private:
    // Not owned; null once detached, after which Invoke drops what arrives.
    TPlayer* m_player;
};

TPlayer::TPlayer(QObject* owner) : QObject(owner), m_sink(std::make_unique<Sink>(this)) {}

// The engine is unsubscribed and released while the sink still exists, since it was given a bare
// pointer to it.
TPlayer::~TPlayer() {
    Disconnect();
    m_sink->detach();
}

// A null engine is accepted and leaves the wrapper unconnected; the former engine is gone by then
// either way.
void TPlayer::ConnectTo(std::unique_ptr<Engine> engine) {
    Disconnect();
    m_engine = std::move(engine);
    if (m_engine)
        m_engine->Advise(m_sink.get());
}

void TPlayer::Disconnect() {
    if (!m_engine)
        return;
    // Moved out first: releasing the engine may deliver nothing further to this wrapper.
    std::unique_ptr<Engine> engine = std::move(m_engine);
    // Unsubscribed before the release, so that the engine no longer holds the sink while it is
    // being destroyed.
    engine->Advise(nullptr);
    engine.reset();
}

namespace {

// A missing argument reads as 0, and so does one that does not convert to a number, so a short
// event still reaches its handler.
int IntArg(const QVariantList& args, int index) {
    return index < args.size() ? args.at(index).toInt() : 0;
}

}  // namespace

void TPlayer::Dispatch(int dispatchId, const QVariantList& args) {
    // Each handler is copied before the call: it may free this wrapper, and nothing of it is touched after.
    switch (dispatchId) {
    // An empty slot makes the copied handler test false, and the event is dropped.
    case EventMessage:
        if (TPlayerOnMessage handler = OnMessage)
            handler(this, IntArg(args, 0), IntArg(args, 1), IntArg(args, 2));
        break;
    case EventStateChanged:
        if (TPlayerOnStateChanged handler = OnStateChanged)
            handler(this, IntArg(args, 0), IntArg(args, 1));
        break;
    case EventOpenSucceeded:
        if (TNotifyEvent handler = OnOpenSucceeded)
            handler(this);
        break;
    case EventSeekCompleted:
        if (TPlayerOnSeekCompleted handler = OnSeekCompleted)
            handler(this, IntArg(args, 0));
        break;
    case EventBuffer:
        if (TPlayerOnBuffer handler = OnBuffer)
            handler(this, IntArg(args, 0));
        break;
    case EventVideoSizeChanged:
        if (TNotifyEvent handler = OnVideoSizeChanged)
            handler(this);
        break;
    case EventDownloadCodec:
        if (TPlayerOnDownloadCodec handler = OnDownloadCodec)
            handler(this, args.isEmpty() ? QString() : args.at(0).toString());
        break;
    case EventEvent:
        if (TPlayerOnEvent handler = OnEvent)
            handler(this, IntArg(args, 0), IntArg(args, 1));
        break;
    case EventStartFailed:
        if (TNotifyEvent handler = OnStartFailed)
            handler(this);
        break;
    default:
        break;  // -1 and unknown ids are ignored
    }
}

// Called first in each operation, so an unconnected wrapper throws before any engine call is made.
Engine& TPlayer::connectedEngine(const char* operation) const {
    if (!m_engine)
        throw Error(QStringLiteral("Media engine operation %1: no engine connected").arg(QLatin1String(operation)));
    return *m_engine;
}

// The cause is filled in last, so a "%1" inside the engine's text is not taken for a placeholder.
// With status -2 and cause "busy", OpenUrl gives "Media engine operation OpenUrl failed (status
// -2): busy"; without a cause the colon goes too.
void TPlayer::raise(const char* operation, long status) const {
    const QString cause = m_engine ? m_engine->lastError() : QString();
    throw Error(QStringLiteral("Media engine operation %1 failed (status %2)%3")
                    .arg(QLatin1String(operation))
                    .arg(status)
                    .arg(cause.isEmpty() ? QString() : QStringLiteral(": ") + cause));
}

void TPlayer::OpenUrl(const QString& url) {
    // Only a negative status is a failure; zero and positive values pass, here and in the
    // operations below.
    const long status = connectedEngine("OpenUrl").OpenUrl(url);
    if (status < 0)
        raise("OpenUrl", status);
}

void TPlayer::CloseMedia() {
    const long status = connectedEngine("CloseMedia").CloseMedia();
    if (status < 0)
        raise("CloseMedia", status);
}

int TPlayer::QueryVideoWidth() {
    // Preset, so the caller gets 0 if the engine succeeds without writing a width.
    int width = 0;
    const long status = connectedEngine("QueryVideoWidth").QueryVideoWidth(width);
    if (status < 0)
        raise("QueryVideoWidth", status);
    return width;
}

int TPlayer::QueryVideoHeight() {
    int height = 0;
    const long status = connectedEngine("QueryVideoHeight").QueryVideoHeight(height);
    if (status < 0)
        raise("QueryVideoHeight", status);
    return height;
}

QString TPlayer::ReadConfig(int item) {
    QString value;
    const long status = connectedEngine("ReadConfig").ReadConfig(item, value);
    if (status < 0)
        raise("ReadConfig", status);
    return value;
}

// Returns the value the engine hands back through its out parameter, not the status, which only
// decides whether to throw.
int TPlayer::WriteConfig(int item, const QString& value) {
    int result = 0;
    const long status = connectedEngine("WriteConfig").WriteConfig(item, value, result);
    if (status < 0)
        raise("WriteConfig", status);
    return result;
}

}  // namespace kestrova
