#pragma once

#include <QString>
#include <QStringList>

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

}  // namespace kestrova
