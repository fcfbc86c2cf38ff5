/*
 * Makes media input for tests: a short real stream encoded by an ffmpeg process and wrapped as a
 * server route, and a playlist of any length built purely as text. A failed encoding shows only as
 * an empty body.
 */
#include "TestStream.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace kestrova::test {

QByteArray MakeTestStream(const QString& directory) {
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(directory);
    // Both generated sources are endless, so "-t" is what ends the run; "-y" lets a second call in
    // the same folder overwrite the file without asking.
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error",    "-y",
                            "-f",           "lavfi",     "-i",       "testsrc=size=320x240:rate=25",
                            "-f",           "lavfi",     "-i",       "sine=frequency=440",
                            "-t",           "8",         "-c:v",     "libx264",
                            "-preset",      "ultrafast", "-pix_fmt", "yuv420p",
                            "-c:a",         "aac",       "-f",       "mpegts",
                            "stream.ts"});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return {};
    QFile file(QDir(directory).filePath("stream.ts"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

LoopbackServer::Route TestStreamRoute(const QString& directory) {
    LoopbackServer::Route route;
    route.body = MakeTestStream(directory);
    route.contentType = "video/mp2t";
    return route;
}

QByteArray MakeFloodPlaylist(int segments, int nameLength) {
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    const QByteArray padding = nameLength > 0 ? "-" + QByteArray(nameLength, 'x') : QByteArray();
    // Each entry has 20 fixed bytes, leaving 8 for the digits of its number; 64 is the 49-byte
    // head plus the 15-byte end line.
    playlist.reserve(segments * (28 + padding.size()) + 64);
    for (int i = 0; i < segments; ++i)
        playlist += "#EXTINF:2.0,\nseg" + QByteArray::number(i) + padding + ".ts\n";
    return playlist + "#EXT-X-ENDLIST\n";
}

}  // namespace kestrova::test
