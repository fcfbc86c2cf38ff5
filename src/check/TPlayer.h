#pragma once

#include "check/Engine.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kestrova {

// The wrapper of one engine instance, owned by its probe. Created unconnected, connected once by
// ConnectTo (inside AttachEngine), freed by the probe's destroy path. Events reach the handler slots from
// ConnectTo until the wrapper is freed (or Disconnect), never after; a handler may free the wrapper and its
// probe from inside an event. The six operations raise kestrova::Error, naming the operation and the engine's
// cause, when the engine reports failure, and when the wrapper is not connected. GUI thread only.
class TPlayer : public QObject {
public:
    using TPlayerOnMessage = std::function<void(TPlayer* ASender, int nMessage, int wParam, int lParam)>;
    using TPlayerOnStateChanged = std::function<void(TPlayer* ASender, int nOldState, int nNewState)>;
    using TNotifyEvent = std::function<void(TPlayer* ASender)>;
    using TPlayerOnSeekCompleted = std::function<void(TPlayer* ASender, int nPosition)>;
    using TPlayerOnBuffer = std::function<void(TPlayer* ASender, int nPercent)>;
    using TPlayerOnDownloadCodec = std::function<void(TPlayer* ASender, const QString& strCodecPath)>;
    using TPlayerOnEvent = std::function<void(TPlayer* ASender, int nEventCode, int nEventParam)>;

    explicit TPlayer(QObject* owner);
    ~TPlayer() override;

    // Takes the engine (Disconnect first) and subscribes to its events.
    void ConnectTo(std::unique_ptr<Engine> engine);
    // Unsubscribes and releases the engine; nothing when not connected.
    void Disconnect();
    Engine* DefaultInterface() const { return m_engine.get(); }

    void OpenUrl(const QString& url);
    void CloseMedia();
    int QueryVideoWidth();
    int QueryVideoHeight();
    QString ReadConfig(int item);
    int WriteConfig(int item, const QString& value);

    TPlayerOnMessage OnMessage;
    TPlayerOnStateChanged OnStateChanged;
    TNotifyEvent OnOpenSucceeded;
    TPlayerOnSeekCompleted OnSeekCompleted;
    TPlayerOnBuffer OnBuffer;
    TNotifyEvent OnVideoSizeChanged;
    TPlayerOnDownloadCodec OnDownloadCodec;
    TPlayerOnEvent OnEvent;
    // The engine could not be started after the attach had answered success (EventStartFailed).
    TNotifyEvent OnStartFailed;

private:
    class Sink;
    void Dispatch(int dispatchId, const QVariantList& args);
    Engine& connectedEngine(const char* operation) const;
    [[noreturn]] void raise(const char* operation, long status) const;

    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<Engine> m_engine;
};

}  // namespace kestrova
