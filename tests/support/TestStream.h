#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

namespace kestrova::test {

// A 320x240 H.264/AAC MPEG transport stream of eight seconds (ffmpeg's test picture and a 440 Hz tone), made
// with ffmpeg in `directory` and read back: a source the real engine plays. Empty when ffmpeg fails.
QByteArray MakeTestStream(const QString& directory);
// That stream as a route of the loopback server (video/mp2t, served as fast as the socket takes it); its body is
// empty when ffmpeg fails.
LoopbackServer::Route TestStreamRoute(const QString& directory);

// An HLS playlist (VOD, "#EXT-X-ENDLIST") of `segments` two-second segments named "seg<n>.ts" beside it: some 28
// bytes of text per segment, which the engine holds as some 500 bytes while the source opens. With `nameLength`,
// each name is padded to about that many characters ("seg<n>-xxx….ts").
QByteArray MakeFloodPlaylist(int segments, int nameLength = 0);

}  // namespace kestrova::test
