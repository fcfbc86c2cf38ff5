#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova::test {

// A 320x240 H.264/AAC MPEG transport stream of eight seconds (ffmpeg's test picture and a 440 Hz tone), made
// with ffmpeg in `directory` and read back: a source the real engine plays. Empty when ffmpeg fails.
QByteArray MakeTestStream(const QString& directory);

}  // namespace kestrova::test
