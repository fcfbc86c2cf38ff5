#pragma once

#include "check/Engine.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <memory>

namespace kestrova {

// An engine that does only what its test tells it: it records every call, answers configuration reads from a
// table, fails the operations it is told to fail, and reports states and events when the test says so. Like
// the real engine it reports state 1 from inside OpenUrl (unless told not to) and never state 0 from inside
// CloseMedia. GUI thread only.
class ScriptedEngine : public QObject, public Engine {
public:
    explicit ScriptedEngine(std::shared_ptr<QStringList> log);
    ~ScriptedEngine() override;

    long OpenUrl(const QString& url) override;
    long CloseMedia() override;
    long QueryVideoWidth(int& width) override;
    long QueryVideoHeight(int& height) override;
    long ReadConfig(int item, QString& value) override;
    long WriteConfig(int item, const QString& value, int& result) override;
    void Advise(EngineEventSink* sink) override;
    bool HostIn(std::shared_ptr<PictureWindow> picture) override;
    QString lastError() const override { return m_lastError; }

    // Test control.
    void ReportState(int newState);
    void ReportDownloadCodec(const QString& codecPath);
    void Emit(int dispatchId, const QVariantList& args);
    bool subscribed() const { return m_sink != nullptr; }
    int state() const { return m_state; }

    int videoWidth = 0;
    int videoHeight = 0;
    bool reportsOpening = true;  // state 1 from inside OpenUrl
    QHash<int, QString> config;  // ReadConfig answers; WriteConfig stores here too
    QSet<QString> failing;       // operation names ("ReadConfig", "WriteConfig", ...) that fail
    bool hostable = true;

private:
    long call(const QString& operation, const QString& details);

    std::shared_ptr<QStringList> m_log;
    EngineEventSink* m_sink = nullptr;
    int m_state = StateClosed;
    QString m_lastError;
};

// Makes scripted engines for AttachEngine and keeps hold of the latest one and of every call made to any of
// them (the log outlives the engines, so a test sees what happened up to an engine's release).
class ScriptedEngineMaker {
public:
    EngineFactory factory();

    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    QPointer<ScriptedEngine> latest;
    int created = 0;
    bool refuse = false;   // answer "no engine", as when the library is missing
    bool hostable = true;  // settings for the next engines
    bool reportsOpening = true;
    QSet<QString> failing;
};

}  // namespace kestrova
