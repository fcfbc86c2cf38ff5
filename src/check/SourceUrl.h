#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace kestrova {

// A stored source URL split into what is requested and the HTTP headers to send with it. The widespread form
// "URL|User-Agent=…&Referer=…" carries headers after the first "|": "&"-separated name=value pairs, names
// compared without letter case, values URL-decoded. The request goes to the part before "|" only (servers
// answer the suffixed path with 404). A pair whose name is not an HTTP token, or whose name or value holds a
// control character (a line break would inject further headers), is left out. The stored URL is never changed.
struct SourceRequest {
    QString url;
    QString userAgent;                            // empty: the engine's own
    QString referer;                              // empty: none
    QList<QPair<QString, QString>> otherHeaders;  // in the order given
};

SourceRequest ParseSourceUrl(const QString& stored);

// Whether the engine may open a request URL: a network stream (http, https, the rtmp family, rtsp, rtsps, rtp,
// srt, udp, the mms family, ftp) or a local media file (file:// or a path), the scheme in any letter case. Any
// other "scheme://" reaches one of the engine's own pseudo-protocols, which no channel list has reason to name
// and which outside input must not reach: capture devices (av://v4l2:..., a camera or a microphone), filter
// graphs that read any file (av://lavfi:...), raw library URLs (lavf://, ffmpeg://), edit lists and discs, and
// file descriptors of this very process (fd://, fdclose://, which would close a descriptor under its owner).
// "-" (standard input) is refused as well. A local file, the store's own included, may be read: the store's
// locks do not depend on other descriptors (Connection).
bool IsOpenableSource(const QString& url);

}  // namespace kestrova
