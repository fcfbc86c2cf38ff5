#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrova {

// The program's log of the media engine and the libraries under it. Nothing of it reaches the terminal unless
// asked for (SetEngineLogToStderr): the libraries' own lines would otherwise go to stderr raw, from whichever
// of their threads logs, breaking a one-line progress display and filling the logs of unattended runs.
// Lines that name a source's failure are also kept for a while, so that the engine that opened the source can
// tell why it failed. Every function here may be called on any thread.

// Whether the log is written to stderr, each line marked "[engine]".
bool EngineLogToStderr();
void SetEngineLogToStderrFlag(bool on);

// Writes one line of the engine's log (a line break is added when missing) when the log goes to stderr.
void WriteEngineLog(const QByteArray& origin, const QByteArray& text);

// Takes over the log of the media libraries that `library` (a handle of dlopen) depends on: from then on
// their lines go through WriteEngineLog, and warnings and errors are kept for LibraryLinesAbout. False when
// the library has no such log to take over.
bool RouteLibraryLog(void* library);

// A mark of the lines kept so far: lines logged later are newer than it.
quint64 LibraryLogMark();

// The kept lines newer than `mark` that concern the request URL `url`: logged for that URL, or naming its
// address (host and port) or the lookup of its host name. Oldest first. Also the HTTP status lines of the
// responses to it ("header='HTTP/1.1 401 Unauthorized'"), which tell that the server answered.
struct LibraryLines {
    QStringList lines;
    bool responded = false;  // a server answered the request
};
LibraryLines LibraryLinesAbout(quint64 mark, const QString& url);

// Tells when an address is answered more often than the sources opened from it ask for: a playlist that leads
// back to itself. The engine's HLS demuxer fetches the variants of a master inside the libraries, where no
// redirect of the engine shows it; a master naming itself as its variant was fetched again and again, thousands
// of times a second, for as long as the source was being opened. Only the HTTP responses to its address tell.
//
// While at least one watch on `url` exists, every HTTP response to it with the whole resource (200) is counted:
// a seek within a file fetches part of it again, and redirects are followed by the protocol a bounded number of
// times. Each watch made on it
// accounts for kExpectedResponses of them (the engine may fetch an address twice while opening it: once to tell
// its format, once more by the demuxer that reads it); every response beyond that calls `refetched` of each
// watch on it, on the libraries' thread that read the response, so it must only post. The call has ended, and
// none follows, once the watch has been destroyed. Any thread.
class ResponseWatch {
public:
    static constexpr int kExpectedResponses = 3;
    ResponseWatch(const QString& url, std::function<void()> refetched);
    ~ResponseWatch();
    ResponseWatch(const ResponseWatch&) = delete;
    ResponseWatch& operator=(const ResponseWatch&) = delete;

private:
    QString m_url;
    quint64 m_id;
};

}  // namespace kestrova
