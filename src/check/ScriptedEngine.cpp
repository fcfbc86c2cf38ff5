/*
 * Plays the part of an engine under a test's control: calls are written to a shared log and
 * answered from fields the test sets. The media and configuration operations go through call(),
 * which logs first and then fails if the operation is listed in failing; Advise and HostIn log
 * directly and cannot be failed that way. State changes and events reach the subscriber through
 * Emit, before the reporting call returns. ScriptedEngineMaker builds configured engines that
 * share one log.
 */
#include "check/ScriptedEngine.h"

namespace kestrova {

ScriptedEngine::ScriptedEngine(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}

ScriptedEngine::~ScriptedEngine() {
    m_log->append(QStringLiteral("released"));
}

long ScriptedEngine::call(const QString& operation, const QString& details) {
    m_log->append(details.isEmpty() ? operation : operation + QLatin1Char(' ') + details);
    if (failing.contains(operation)) {
        m_lastError = QStringLiteral("scripted failure of %1").arg(operation);
        return -2147467259;  // E_FAIL
    }
    return 0;
}

long ScriptedEngine::OpenUrl(const QString& url) {
    const long status = call(QStringLiteral("OpenUrl"), url);
    if (status >= 0 && reportsOpening)
        ReportState(StateOpening);
    return status;
}

long ScriptedEngine::CloseMedia() {
    const long status = call(QStringLiteral("CloseMedia"), QString());
    // Reports closing but not closed: the test sends StateClosed itself through ReportState. An
    // engine that is already closed reports nothing.
    if (status >= 0 && m_state != StateClosed)
        ReportState(StateClosing);
    return status;
}

long ScriptedEngine::QueryVideoWidth(int& width) {
    const long status = call(QStringLiteral("QueryVideoWidth"), QString());
    if (status >= 0)
        width = videoWidth;
    return status;
}

long ScriptedEngine::QueryVideoHeight(int& height) {
    const long status = call(QStringLiteral("QueryVideoHeight"), QString());
    if (status >= 0)
        height = videoHeight;
    return status;
}

long ScriptedEngine::ReadConfig(int item, QString& value) {
    const long status = call(QStringLiteral("ReadConfig"), QString::number(item));
    // An item missing from the table reads as an empty string, and the call still succeeds.
    if (status >= 0)
        value = config.value(item);
    return status;
}

long ScriptedEngine::WriteConfig(int item, const QString& value, int& result) {
    const long status = call(QStringLiteral("WriteConfig"), QString::number(item) + QLatin1Char(' ') + value);
    if (status >= 0) {
        config.insert(item, value);
        result = 1;
    }
    return status;
}

void ScriptedEngine::Advise(EngineEventSink* sink) {
    m_log->append(sink ? QStringLiteral("Advise") : QStringLiteral("Unadvise"));
    m_sink = sink;
}

bool ScriptedEngine::HostIn(std::shared_ptr<PictureWindow>) {
    m_log->append(QStringLiteral("HostIn"));
    return hostable;
}

void ScriptedEngine::ReportState(int newState) {
    const int old = m_state;
    // Stored before the event goes out, so a sink that looks at state() from inside Invoke sees
    // the new state.
    m_state = newState;
    Emit(EventStateChanged, {old, newState});
}

void ScriptedEngine::ReportDownloadCodec(const QString& codecPath) {
    Emit(EventDownloadCodec, {codecPath});
}

void ScriptedEngine::Emit(int dispatchId, const QVariantList& args) {
    if (m_sink)
        m_sink->Invoke(dispatchId, args);
}

EngineFactory ScriptedEngineMaker::factory() {
    // The lambda holds the maker's address, so the maker must outlive the factory. Its settings
    // are read at each call, not when the factory is made.
    return [this]() -> std::unique_ptr<Engine> {
        if (refuse)
            return nullptr;
        auto engine = std::make_unique<ScriptedEngine>(log);
        engine->hostable = hostable;
        engine->failing = failing;
        engine->reportsOpening = reportsOpening;
        latest = engine.get();
        ++created;
        return engine;
    };
}

}  // namespace kestrova
