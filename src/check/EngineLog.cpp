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

struct KeptLine {
    quint64 number;
    QString location;  // the URL the logging context was fetching, when it says
    QString text;
    bool response;  // a server's status line: something of the source arrived
};

// The latest warnings and errors; enough for every source opening at once to find its own.
struct KeptLines {
    std::mutex lock;
    std::deque<KeptLine> lines;
    quint64 count = 0;
    static constexpr size_t kKept = 512;
};

KeptLines& Kept() {
    static KeptLines* kept = new KeptLines;  // never freed: the libraries' threads may log during exit
    return *kept;
}

void Keep(const QString& location, const QString& text, bool response) {
    KeptLines& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.lines.push_back({++kept.count, location, text, response});
    if (kept.lines.size() > KeptLines::kKept)
        kept.lines.pop_front();
}

// The addresses being watched for responses (ResponseWatch).
struct Watched {
    quint64 responses = 0;
    quint64 watches = 0;  // made on it since it has been watched without a break
    std::vector<std::pair<quint64, std::function<void()>>> watchers;
};
struct Watches {
    std::mutex lock;
    QHash<QString, Watched> addresses;
    quint64 lastId = 0;
};

Watches& TheWatches() {
    static Watches* watches = new Watches;  // never freed: the libraries' threads may log during exit
    return *watches;
}

// A response to `url` has been read (on the libraries' thread that read it).
void Responded(const QString& url) {
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    const auto it = watches.addresses.find(url);
    if (it == watches.addresses.end())
        return;
    if (++it->responses <= it->watches * ResponseWatch::kExpectedResponses)
        return;
    // Under the lock, so that no call runs after its watch has gone; the calls only post.
    for (const auto& watcher : it->watchers)
        watcher.second();
}

// The URL the logging context is fetching, when it is an HTTP connection.
QString LocationOf(void* context) {
    QString location;
    uint8_t* value = nullptr;
    if (context && g_optGet(context, "location", kSearchChildren, &value) >= 0 && value) {
        location = QString::fromUtf8(reinterpret_cast<const char*>(value));
        g_free(value);
    }
    return location;
}

// On the libraries' threads; called for every line at every level, so whatever is not kept returns at once.
void LibraryLog(void* context, int level, const char* format, va_list args) {
    char line[1024];
    thread_local int printPrefix = 1;
    // The HTTP protocol traces each response header line. Its status line is the only word of an error the
    // server answered without a body the protocol complains about (a 401 without a way to log in), and the
    // first sign that the server sent anything at all.
    if (std::strncmp(format, "header='", 8) == 0) {
        g_formatLine(context, level, format, args, line, int(sizeof line), &printPrefix);
        const char* status = std::strstr(line, "header='HTTP/");
        if (status) {
            const QString location = LocationOf(context);
            Keep(location, QString::fromUtf8(status).trimmed(), true);
            // Only the whole resource: a part of it (a seek within a file) or a redirect (followed by the
            // protocol itself, a bounded number of times) is not the address fetched again.
            int code = 0;
            if (std::sscanf(status, "header='HTTP/%*s %d", &code) == 1 && code == 200)
                Responded(location);
        }
        return;
    }
    const bool shown = g_toStderr.load(std::memory_order_relaxed);
    if (level > kLevelWarning && (!shown || level > kLevelInfo))
        return;
    g_formatLine(context, level, format, args, line, int(sizeof line), &printPrefix);
    if (shown)
        WriteEngineLog("libav", line);
    if (level <= kLevelWarning)
        Keep(LocationOf(context), QString::fromUtf8(line).trimmed(), false);
}

}  // namespace

bool EngineLogToStderr() {
    return g_toStderr.load();
}

void SetEngineLogToStderrFlag(bool on) {
    g_toStderr = on;
}

void WriteEngineLog(const QByteArray& origin, const QByteArray& text) {
    if (!g_toStderr.load())
        return;
    const char* end = text.endsWith('\n') ? "" : "\n";
    std::fprintf(stderr, "[engine] %s: %s%s", origin.constData(), text.constData(), end);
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

quint64 LibraryLogMark() {
    KeptLines& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    return kept.count;
}

LibraryLines LibraryLinesAbout(quint64 mark, const QString& url) {
    const QUrl parsed(url);
    const QString host = parsed.host();
    const int defaultPort = parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const QString address =
        host.isEmpty() ? QString() : host + QLatin1Char(':') + QString::number(parsed.port(defaultPort));
    const QString lookup = QStringLiteral("hostname ") + host;
    LibraryLines about;
    KeptLines& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    for (const KeptLine& line : kept.lines) {
        if (line.number <= mark)
            continue;
        const bool concerns = line.location == url || (!address.isEmpty() && line.text.contains(address)) ||
                              (!host.isEmpty() && line.text.contains(lookup));
        if (concerns) {
            about.lines.append(line.text);
            about.responded = about.responded || line.response;
        }
    }
    return about;
}

ResponseWatch::ResponseWatch(const QString& url, std::function<void()> refetched) : m_url(url) {
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    m_id = ++watches.lastId;
    Watched& watched = watches.addresses[url];
    ++watched.watches;
    watched.watchers.emplace_back(m_id, std::move(refetched));
}

ResponseWatch::~ResponseWatch() {
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    const auto it = watches.addresses.find(m_url);
    if (it == watches.addresses.end())
        return;
    auto& watchers = it->watchers;
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                  [this](const auto& watcher) { return watcher.first == m_id; }),
                   watchers.end());
    if (watchers.empty())
        watches.addresses.erase(it);
}

}  // namespace kestrova
