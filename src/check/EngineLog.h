#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace kestrova {

// The program's log of the media engine and the libraries under it. Nothing of it reaches the terminal unless
// asked for (SetEngineLogToStderr): the libraries' own lines would otherwise go to stderr raw, from whichever
// of their threads logs, breaking a one-line progress display and filling the logs of unattended runs. Each line
// shown names the source it comes from. Lines that name a source's failure are also kept for a while, so that the
// engine that opened the source can tell why it failed. Every function here may be called on any thread.
//
// The media libraries keep one log for the process. Their lines are told apart by engine: every engine has a
// number of its own (EngineTrace) that its handle hands to each connection the libraries open for it (as an HTTP
// option that the libraries use only when they serve, and in the last microseconds of the socket time-out), and a
// thread that logged such a line, or that the engine's events came from, logs for that engine from then on; while
// the log is shown, a logging context keeps the engine it was placed for (a demuxer goes on logging on a thread of
// its own). A line that none of this places belongs to the only engine there is, if there is one.

// Whether the log is written to stderr, each line "[engine] <origin>: <text> [source <url>]".
bool EngineLogToStderr();
void SetEngineLogToStderrFlag(bool on);

// Writes one line of engine `id`'s log (a line break is added when missing) when the log goes to stderr, naming
// the engine's source.
void WriteEngineLog(int id, const QByteArray& origin, const QByteArray& text);

// Takes over the log of the media libraries that `library` (a handle of dlopen) depends on: from then on
// their lines go through the program's log, and warnings, errors and the answers of servers are kept for the
// engines they belong to. False when the library has no such log to take over.
bool RouteLibraryLog(void* library);

// From now on, lines logged on the calling thread that carry no engine's number are engine `id`'s (its events
// come from this thread).
void LogOnThreadFor(int id);

// What the libraries said of one engine's current source (since it was opened), oldest first.
struct LibraryLines {
    QStringList lines;            // warnings and errors, and the status lines of answers ("header='HTTP/1.1 401 …'")
    bool responded = false;       // a server answered
    int redirects = 0;            // redirects (3xx) in a row at the end of the answers
    bool lastRedirected = false;  // the latest answer was a redirect
    QList<int> streamTypes;       // transport stream types the source's programs announced (ISO 13818-1)
};

// One engine's registration with the log, for as long as the engine exists. GUI thread (the queries any thread).
class EngineTrace {
public:
    // Registers a new number (1 to 999,999, none in use twice).
    EngineTrace();
    ~EngineTrace();
    EngineTrace(const EngineTrace&) = delete;
    EngineTrace& operator=(const EngineTrace&) = delete;

    int id() const { return m_id; }
    // The value of the HTTP option "resource" that every connection of the engine gets.
    QByteArray resourceOption() const;
    // `seconds`, with the engine's number in its microseconds (rounded down by the libraries).
    QString networkTimeout(int seconds) const;

    // A new source is opened: what the log names the engine's lines by, and from where linesNow counts.
    void opening(const QString& source);
    // What the libraries said of it so far, with the lines of no engine that concern `requestUrl` (its address,
    // host and port, or its host name's lookup).
    LibraryLines linesNow(const QString& requestUrl) const;
    // The first answer (200) of a playlist (an M3U type, or a path ending in .m3u/.m3u8) to the engine since the
    // source was opened; empty if none.
    QString playlistAnswered() const;

private:
    int m_id;
};

// Tells when the source's address is answered more often than opening it takes: a playlist that leads back to
// itself. The engine's HLS demuxer fetches the variants of a master inside the libraries, where no redirect of
// the engine shows it; a master naming itself as its variant was fetched again and again, thousands of times a
// second, for as long as the source was being opened. Only the HTTP answers to its address tell.
//
// While the watch exists, every answer of the whole resource (200) to `url` for engine `id` is counted: a seek
// within a file fetches part of it again, and redirects are followed by the protocol a bounded number of times.
// Opening may take kExpectedResponses of them (the engine fetches an address twice to tell its format and read
// it); every answer beyond that with no segment requested since calls `refetched`, on the libraries' thread that
// read it, so it must only post. A live list fetched again for its next segments is no loop. At the kStopAfter-th
// such answer `stop` is called there too: on loopback a loop fetches its list again within a fraction of a
// millisecond, so the libraries are stopped without a detour through the GUI thread (the engine's decision, posted
// with `refetched`, follows). The calls have ended, and none follows, once the watch has been destroyed.
class ResponseWatch {
public:
    static constexpr int kExpectedResponses = 3;
    static constexpr int kStopAfter = 9;  // the engine follows 8
    ResponseWatch(int id, const QString& url, std::function<void()> refetched, std::function<void()> stop);
    ~ResponseWatch();
    ResponseWatch(const ResponseWatch&) = delete;
    ResponseWatch& operator=(const ResponseWatch&) = delete;

private:
    int m_id;
};

}  // namespace kestrova
