#include "check/EngineLog.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <vector>

namespace kestrova {

namespace {

std::atomic<bool> g_toStderr{false};

// The entries of the libraries' log used here, as their C interface declares them (their headers are not
// needed for four functions).
using LogCallback = void (*)(void*, int, const char*, va_list);
using SetCallbackFn = void (*)(LogCallback);
using FormatLineFn = int (*)(void*, int, const char*, va_list, char*, int, int*);
using OptGetFn = int (*)(void*, const char*, int, uint8_t**);
using FreeFn = void (*)(void*);
constexpr int kLevelWarning = 24;   // AV_LOG_WARNING: warnings and errors name causes
constexpr int kLevelInfo = 32;      // AV_LOG_INFO: the most shown on stderr
constexpr int kSearchChildren = 1;  // AV_OPT_SEARCH_CHILDREN

FormatLineFn g_formatLine = nullptr;
OptGetFn g_optGet = nullptr;
FreeFn g_free = nullptr;

// The engines' numbers: in the HTTP option "resource" as "kestrova-engine-<n>", and in the socket time-out's
// microseconds (the seconds given plus n), so n stays below a million.
constexpr char kResourcePrefix[] = "kestrova-engine-";
constexpr int kMaxId = 999999;

struct KeptLine {
    quint64 number;
    QString location;  // the URL the logging context was fetching, when it says
    QString text;
    int status;  // an answer's status line: its code; 0 otherwise
};

struct EngineRecord {
    QString source;
    quint64 mark = 0;            // lines numbered up to this were logged before the current source was opened
    std::deque<KeptLine> lines;  // its warnings, errors and answers
    std::vector<std::pair<quint64, int>> streamTypes;
    QString playlist;  // the first playlist answered since the source was opened
    // The watch on the source's address (ResponseWatch).
    QString watched;
    int answersSinceSegment = 0;
    int refetches = 0;
    std::function<void()> refetched;
    std::function<void()> stop;
    static constexpr size_t kKept = 256;
};

// Everything here under one lock. Never freed: the libraries' threads may log during exit.
struct Log {
    std::mutex lock;
    quint64 count = 0;
    int lastId = 0;
    std::map<int, EngineRecord> engines;
    std::map<int, QString> gone;    // the sources of engines that went lately: their handles may log on
    std::deque<KeptLine> unplaced;  // lines of no engine, for the address or host they name
    // While the log is shown: the engine each logging context was last seen for, so that a context that goes on
    // logging on a thread of no engine's (a demuxer reading the source) is still placed.
    QHash<void*, int> contexts;
    static constexpr size_t kUnplaced = 512;
    static constexpr size_t kGone = 256;
    static constexpr int kContexts = 8192;
};

Log& TheLog() {
    static Log* log = new Log;
    return *log;
}

thread_local int t_engine = 0;  // the engine whose lines this thread logs, as far as known

QByteArray OptionOf(void* context, const char* name) {
    QByteArray value;
    uint8_t* raw = nullptr;
    if (context && g_optGet(context, name, kSearchChildren, &raw) >= 0 && raw) {
        value = QByteArray(reinterpret_cast<const char*>(raw));
        g_free(raw);
    }
    return value;
}

// The engine a context was opened for, by its number; 0 when it carries none.
int IdOfContext(void* context) {
    if (!context)
        return 0;
    const QByteArray resource = OptionOf(context, "resource");
    if (resource.startsWith(kResourcePrefix))
        return resource.mid(int(sizeof kResourcePrefix) - 1).toInt();
    // A socket (tcp, udp): the time-out in microseconds, the engine's number in its last six digits.
    bool ok = false;
    const qint64 timeout = OptionOf(context, "timeout").toLongLong(&ok);
    if (ok && timeout >= 1000000 && timeout % 1000000 > 0)
        return int(timeout % 1000000);
    return 0;
}

// The engine a line belongs to (see EngineLog.h); 0: none known. Under the log's lock.
int Place(Log& log, void* context) {
    const int id = IdOfContext(context);
    if (id > 0 && (log.engines.count(id) || log.gone.count(id))) {
        t_engine = id;
        return id;
    }
    if (t_engine > 0 && (log.engines.count(t_engine) || log.gone.count(t_engine)))
        return t_engine;
    const auto known = log.contexts.constFind(context);
    if (context && known != log.contexts.cend() && (log.engines.count(*known) || log.gone.count(*known))) {
        t_engine = *known;
        return *known;
    }
    if (log.engines.size() == 1)
        return log.engines.begin()->first;
    return 0;
}

// While the log is shown, every line's context is placed and remembered, also for lines that are not shown.
void Learn(Log& log, void* context) {
    if (!context)
        return;
    const std::lock_guard<std::mutex> guard(log.lock);
    if (log.contexts.size() > Log::kContexts)
        log.contexts.clear();
    const int id = Place(log, context);
    if (id > 0)
        log.contexts.insert(context, id);
}

QString SourceOf(const Log& log, int id) {
    const auto engine = log.engines.find(id);
    if (engine != log.engines.end())
        return engine->second.source;
    const auto gone = log.gone.find(id);
    return gone != log.gone.end() ? gone->second : QString();
}

// "[engine] <origin>: <text> [source <url>]" for each line of the text: as the libraries or the engine word it,
// then whose it is.
void Print(const QString& source, const QByteArray& origin, const QByteArray& text) {
    const QByteArray suffix = source.isEmpty() ? QByteArray() : " [source " + source.toUtf8() + "]";
    for (const QByteArray& line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            std::fprintf(stderr, "[engine] %s: %s%s\n", origin.constData(), line.constData(), suffix.constData());
    }
}

void Keep(Log& log, int id, const QString& location, const QString& text, int status) {
    KeptLine line{++log.count, location, text, status};
    const auto engine = log.engines.find(id);
    if (engine != log.engines.end()) {
        engine->second.lines.push_back(line);
        if (engine->second.lines.size() > EngineRecord::kKept)
            engine->second.lines.pop_front();
    } else if (id == 0) {
        log.unplaced.push_back(line);
        if (log.unplaced.size() > Log::kUnplaced)
            log.unplaced.pop_front();
    }
}

bool IsPlaylistPath(const QString& location) {
    const QString path = QUrl(location).path().toLower();
    return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".m3u"));
}

// An answer's status line ("header='HTTP/1.1 200 OK'"), for the engine it belongs to.
void Answered(Log& log, void* context, const char* status) {
    const int id = Place(log, context);
    const QString location = QString::fromUtf8(OptionOf(context, "location"));
    int code = 0;
    std::sscanf(status, "header='%*s %d", &code);
    Keep(log, id, location, QString::fromUtf8(status).trimmed(), code > 0 ? code : 1);
    const auto engine = log.engines.find(id);
    if (engine == log.engines.end() || code != 200)
        return;
    EngineRecord& record = engine->second;
    if (record.playlist.isEmpty() && IsPlaylistPath(location))
        record.playlist = location;
    // Only the whole resource: a part of it (a seek within a file) or a redirect (followed by the protocol
    // itself, a bounded number of times) is not the address fetched again. The calls only post.
    if (record.refetched && location == record.watched &&
        ++record.answersSinceSegment > ResponseWatch::kExpectedResponses) {
        record.refetched();
        if (++record.refetches == ResponseWatch::kStopAfter && record.stop)
            record.stop();
    }
}

// On the libraries' threads; called for every line at every level, so whatever is not used returns at once.
void LibraryLog(void* context, int level, const char* format, va_list args) {
    char line[1024];
    thread_local int printPrefix = 1;
    Log& log = TheLog();
    // The HTTP protocol traces each answer's header lines. Its status line is the only word of an error the
    // server answered without a body the protocol complains about (a 401 without a way to log in), and the first
    // sign that the server sent anything at all; its type tells a playlist.
    if (std::strncmp(format, "header='", 8) == 0) {
        g_formatLine(context, level, format, args, line, int(sizeof line), &printPrefix);
        const char* status = std::strstr(line, "header='HTTP/");
        if (!status)
            status = std::strstr(line, "header='ICY ");
        const char* type = std::strstr(line, "header='Content-Type:");
        if (!status && !(type && std::strstr(type, "mpegurl")))
            return;
        const std::lock_guard<std::mutex> guard(log.lock);
        if (status) {
            Answered(log, context, status);
        } else {
            const auto engine = log.engines.find(Place(log, context));
            if (engine != log.engines.end() && engine->second.playlist.isEmpty())
                engine->second.playlist = QString::fromUtf8(OptionOf(context, "location"));
        }
        return;
    }
    // The HLS demuxer asks for a segment: the list it came from is being played, not fetched again in a loop.
    if (std::strncmp(format, "HLS request for url", 19) == 0) {
        const std::lock_guard<std::mutex> guard(log.lock);
        const auto engine = log.engines.find(Place(log, context));
        if (engine != log.engines.end())
            engine->second.answersSinceSegment = 0;
        if (!g_toStderr.load(std::memory_order_relaxed))
            return;
    }
    // The transport stream demuxer names the type of each elementary stream of a program as it reads its table.
    if (std::strncmp(format, "stream=%d stream_type=%x", 24) == 0) {
        g_formatLine(context, level, format, args, line, int(sizeof line), &printPrefix);
        unsigned type = 0;
        if (const char* at = std::strstr(line, "stream_type="); at && std::sscanf(at, "stream_type=%x", &type) == 1) {
            const std::lock_guard<std::mutex> guard(log.lock);
            const auto engine = log.engines.find(Place(log, context));
            if (engine != log.engines.end())
                engine->second.streamTypes.emplace_back(++log.count, int(type));
        }
        return;
    }
    const bool shown = g_toStderr.load(std::memory_order_relaxed);
    if (shown && level > kLevelInfo)
        Learn(log, context);
    if (level > kLevelWarning && (!shown || level > kLevelInfo))
        return;
    g_formatLine(context, level, format, args, line, int(sizeof line), &printPrefix);
    QString source;
    {
        const std::lock_guard<std::mutex> guard(log.lock);
        const int id = Place(log, context);
        if (level <= kLevelWarning)
            Keep(log, id, QString::fromUtf8(OptionOf(context, "location")), QString::fromUtf8(line).trimmed(), 0);
        if (shown) {
            source = SourceOf(log, id);
            if (context && id > 0)
                log.contexts.insert(context, id);
        }
    }
    if (shown)
        Print(source, "libav", line);
}

}  // namespace

bool EngineLogToStderr() {
    return g_toStderr.load();
}

void SetEngineLogToStderrFlag(bool on) {
    g_toStderr = on;
}

void WriteEngineLog(int id, const QByteArray& origin, const QByteArray& text) {
    if (!g_toStderr.load())
        return;
    Log& log = TheLog();
    QString source;
    {
        const std::lock_guard<std::mutex> guard(log.lock);
        source = SourceOf(log, id);
    }
    Print(source, origin, text);
}

bool RouteLibraryLog(void* library) {
    auto setCallback = reinterpret_cast<SetCallbackFn>(dlsym(library, "av_log_set_callback"));
    g_formatLine = reinterpret_cast<FormatLineFn>(dlsym(library, "av_log_format_line2"));
    g_optGet = reinterpret_cast<OptGetFn>(dlsym(library, "av_opt_get"));
    g_free = reinterpret_cast<FreeFn>(dlsym(library, "av_free"));
    if (!setCallback || !g_formatLine || !g_optGet || !g_free)
        return false;
    setCallback(&LibraryLog);
    return true;
}

void LogOnThreadFor(int id) {
    t_engine = id;
}

EngineTrace::EngineTrace() {
    Log& log = TheLog();
    const std::lock_guard<std::mutex> guard(log.lock);
    do
        log.lastId = log.lastId % kMaxId + 1;
    while (log.engines.count(log.lastId));
    m_id = log.lastId;
    log.gone.erase(m_id);
    log.engines[m_id].mark = log.count;
}

EngineTrace::~EngineTrace() {
    Log& log = TheLog();
    const std::lock_guard<std::mutex> guard(log.lock);
    const auto engine = log.engines.find(m_id);
    if (engine == log.engines.end())
        return;
    log.gone[m_id] = engine->second.source;
    log.engines.erase(engine);
    while (log.gone.size() > Log::kGone)
        log.gone.erase(log.gone.begin());
}

QByteArray EngineTrace::resourceOption() const {
    return kResourcePrefix + QByteArray::number(m_id);
}

QString EngineTrace::networkTimeout(int seconds) const {
    // Half a microsecond more, so that the libraries' rounding down keeps the number.
    return QString::number(seconds + (double(m_id) + 0.5) / 1e6, 'f', 7);
}

void EngineTrace::opening(const QString& source) {
    Log& log = TheLog();
    const std::lock_guard<std::mutex> guard(log.lock);
    EngineRecord& record = log.engines[m_id];
    record.source = source;
    record.mark = log.count;
    record.playlist.clear();
}

LibraryLines EngineTrace::linesNow(const QString& requestUrl) const {
    const QUrl parsed(requestUrl);
    const QString host = parsed.host();
    const int defaultPort = parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const QString address =
        host.isEmpty() ? QString() : host + QLatin1Char(':') + QString::number(parsed.port(defaultPort));
    const QString lookup = QStringLiteral("hostname ") + host;
    LibraryLines about;
    Log& log = TheLog();
    const std::lock_guard<std::mutex> guard(log.lock);
    const auto engine = log.engines.find(m_id);
    if (engine == log.engines.end())
        return about;
    const EngineRecord& record = engine->second;
    // The engine's own lines and the lines of no engine about its address, in the order they were logged.
    std::vector<const KeptLine*> lines;
    for (const KeptLine& line : record.lines) {
        if (line.number > record.mark)
            lines.push_back(&line);
    }
    for (const KeptLine& line : log.unplaced) {
        if (line.number > record.mark &&
            (line.location == requestUrl || (!address.isEmpty() && line.text.contains(address)) ||
             (!host.isEmpty() && line.text.contains(lookup))))
            lines.push_back(&line);
    }
    std::sort(lines.begin(), lines.end(), [](const KeptLine* a, const KeptLine* b) { return a->number < b->number; });
    for (const KeptLine* line : lines) {
        about.lines.append(line->text);
        if (line->status != 0) {
            about.responded = true;
            about.lastRedirected = line->status >= 300 && line->status < 400;
            about.redirects = about.lastRedirected ? about.redirects + 1 : 0;
        }
    }
    for (const auto& [number, type] : record.streamTypes) {
        if (number > record.mark)
            about.streamTypes.append(type);
    }
    return about;
}

QString EngineTrace::playlistAnswered() const {
    Log& log = TheLog();
    const std::lock_guard<std::mutex> guard(log.lock);
    const auto engine = log.engines.find(m_id);
    return engine == log.engines.end() ? QString() : engine->second.playlist;
}

ResponseWatch::ResponseWatch(int id, const QString& url, std::function<void()> refetched, std::function<void()> stop)
    : m_id(id) {
    Log& log = TheLog();
    const std::lock_guard<std::mutex> guard(log.lock);
    const auto engine = log.engines.find(m_id);
    if (engine == log.engines.end())
        return;
    engine->second.watched = url;
    engine->second.answersSinceSegment = 0;
    engine->second.refetches = 0;
    engine->second.refetched = std::move(refetched);
    engine->second.stop = std::move(stop);
}

ResponseWatch::~ResponseWatch() {
    Log& log = TheLog();
    const std::lock_guard<std::mutex> guard(log.lock);
    const auto engine = log.engines.find(m_id);
    if (engine == log.engines.end())
        return;
    engine->second.watched.clear();
    engine->second.refetched = nullptr;  // under the lock: no call runs after this
    engine->second.stop = nullptr;
}

}  // namespace kestrova
