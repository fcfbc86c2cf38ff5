#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace kestrova {

// Why a check ended as it did, in short stable texts that a maintainer can sort and filter by. Every check has
// one: a played source, every kind of failure, and a check that ended without a verdict.
namespace Reason {
inline const QString Played = QStringLiteral("played");
inline const QString Refused = QStringLiteral("refused");  // nothing listens at the address
inline const QString NameNotResolved = QStringLiteral("name not resolved");
// "http <status>": the server answered with an error status (404, 403, 401, 503, ...).
inline QString Http(int status) {
    return QStringLiteral("http %1").arg(status);
}
inline const QString NothingReceived = QStringLiteral("timeout: nothing received");
inline const QString Stalled = QStringLiteral("stalled");     // some data came, then none in time
inline const QString NotMedia = QStringLiteral("not media");  // an HTML page, random bytes
inline const QString NothingDecodable = QStringLiteral("nothing decodable");
inline const QString EmptyPlaylist = QStringLiteral("empty playlist");
inline const QString EndlessPlaylist = QStringLiteral("endless playlist");  // too many entries or leads back to itself
inline const QString RedirectLoop = QStringLiteral("redirect loop");  // HTTP redirects that never reach the source
inline const QString TooMuchMemory = QStringLiteral("held too much memory");
inline const QString ProtocolNotOpened = QStringLiteral("protocol not opened");
inline const QString OpenFailed = QStringLiteral("failed to open");  // the engine gave no cause
inline const QString NoEngine = QStringLiteral("no engine");         // the engine could not be started
inline const QString Stopped = QStringLiteral("stopped");            // closed before a verdict
}  // namespace Reason

// What is known of a source that did not play, as the engine saw it.
struct SourceEnd {
    enum class Status {
        Running,          // not ended: the time-out decided
        NotOpened,        // refused before the engine was asked (see `refusal`)
        EmptyPlaylist,    // a playlist that names no entry
        EndlessPlaylist,  // a playlist of too many entries, or playlists nested too deep (one naming itself)
        TooMuchMemory,    // stopped by the opening memory bound
        UnknownFormat,    // the engine recognised no format in what arrived
        NothingToPlay,    // a format, but no stream that decodes
        LoadingFailed,    // the source could not be opened or read
        Other,            // any other end
    };
    Status status = Status::Other;
    QString refusal;           // NotOpened: Reason::ProtocolNotOpened
    bool received = false;     // any byte of the source arrived
    QStringList libraryLines;  // what the media libraries said about this source (warnings and errors, and the
                               // status lines of HTTP responses, "header='HTTP/1.1 401 Unauthorized'"), in order
    int redirects = 0;         // HTTP redirects in a row at the end of those answers (the latest was one)
    bool undecodable = false;  // the source's format names pictures and sounds, none of which a decoder takes
};

// Redirects in a row after which a source that failed to open was redirected in a loop (the libraries follow 8).
inline constexpr int kRedirectLoop = 4;

// The codec the engine's libraries give an elementary stream of an MPEG transport stream by its type (ISO 13818-1
// and the common private assignments): "" for a type that carries no picture or sound (tables, metadata, cues),
// "?" for one that only its descriptors tell (private data, which may be sound or subtitles).
QString CodecOfStreamType(int type);
// Whether a transport stream of these types holds pictures or sounds and no decoder among `decoders` takes any
// of them (false while any type is "?" or no decoders are known).
bool NothingDecodableAmong(const QList<int>& streamTypes, const QSet<QString>& decoders);

// The reason of a source that did not play. The libraries' lines decide where they name a cause (refused,
// name not resolved, an HTTP status; the latest such line wins); then the end status; then redirects in a loop, or
// a format of nothing decodable still being read; a time-out is "stalled" when anything arrived, "timeout: nothing
// received" otherwise.
QString FailureReasonOf(const SourceEnd& end);

}  // namespace kestrova
