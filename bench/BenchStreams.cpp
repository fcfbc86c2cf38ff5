/*
 * Makes the test stream with ffmpeg if its file does not exist yet, reads it whole into memory and
 * serves it over loopback HTTP from a separate thread. serve() starts that thread and blocks on a
 * future until run() has built both servers and passed their base URLs through the promise. run()
 * then stays in its event loop until the destructor ends it.
 */
#include "BenchStreams.h"

#include "LoopbackServer.h"
#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace kestrova::bench {

QByteArray EnsureTestStream(const QString& path, const QString& size, int seconds, const QStringList& encoderOptions) {
    if (!QFile::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QStringList arguments = {"-hide_banner", "-loglevel",
                                 "error",        "-y",
                                 "-f",           "lavfi",
                                 "-i",           QStringLiteral("testsrc=size=%1:rate=25").arg(size),
                                 "-f",           "lavfi",
                                 "-i",           "sine=frequency=440:sample_rate=44100",
                                 "-t",           QString::number(seconds),
                                 "-c:v",         "libx264",
                                 "-preset",      "veryfast",
                                 "-g",           "50",
                                 "-pix_fmt",     "yuv420p",
                                 "-c:a",         "aac"};
        // ffmpeg writes to a ".part" file that is renamed only after success, so an interrupted
        // encode is never taken for a finished stream by the exists() check. The format is named
        // because ".part" tells ffmpeg nothing.
        arguments << encoderOptions << "-f"
                  << "mpegts" << path + ".part";
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        // The limit is ten minutes; waitForFinished() also returns false when ffmpeg could not be
        // started.
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
            throw Error(QStringLiteral("ffmpeg failed: %1").arg(QString::fromLocal8Bit(ffmpeg.readAllStandardError())));
        QFile::rename(path + ".part", path);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

LoopbackStreams::LoopbackStreams(QByteArray stream, int seconds, QList<QByteArray> paths)
    : m_stream(std::move(stream)), m_seconds(seconds), m_paths(std::move(paths)) {}

LoopbackStreams::~LoopbackStreams() {
    // The thread uses this object's members, so the destructor must not go on until run() has
    // returned.
    quit();
    wait();
}

void LoopbackStreams::serve() {
    // A promise gives out its future once, so serve() can be called only once per object.
    auto ready = m_ready.get_future();
    start();
    m_bases = ready.get();
}

void LoopbackStreams::run() {
    test::LoopbackServer server;
    test::LoopbackServer silent(true);
    test::LoopbackServer::Route route;
    route.body = m_stream;
    route.contentType = "video/mp2t";
    // Integer division: 2,000,000 bytes over 20 seconds are sent at 100,000 bytes a second. The
    // seconds must not be 0.
    route.bytesPerSecond = m_stream.size() / m_seconds;
    for (const QByteArray& path : m_paths)
        server.addRoute(path, route);
    m_ready.set_value({server.url(QString()), silent.url(QString())});
    exec();
}

}  // namespace kestrova::bench
