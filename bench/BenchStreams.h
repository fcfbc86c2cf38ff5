#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <future>
#include <utility>

namespace kestrova::bench {

// An H.264/AAC MPEG transport stream (ffmpeg's test picture at 25 frames a second, a 440 Hz tone) of `seconds`
// at `size` ("WxH"), made once with ffmpeg at `path` and read back. `encoderOptions` go to ffmpeg just before
// the output (bit rates). Raises when ffmpeg fails or the file cannot be read.
QByteArray EnsureTestStream(const QString& path, const QString& size, int seconds, const QStringList& encoderOptions);

// Two loopback HTTP servers on a thread of their own, so that serving costs the GUI thread nothing: one serves
// `stream` at each of `paths` in real time (its bytes spread over `seconds`), the other accepts and never
// answers. Destroying the object stops the thread.
class LoopbackStreams : public QThread {
public:
    LoopbackStreams(QByteArray stream, int seconds, QList<QByteArray> paths);
    ~LoopbackStreams() override;

    // Starts the thread; returns once both servers listen.
    void serve();
    // "http://127.0.0.1:<port>" of each server; a path follows.
    const QString& playingBase() const { return m_bases.first; }
    const QString& silentBase() const { return m_bases.second; }

protected:
    void run() override;

private:
    QByteArray m_stream;
    int m_seconds;
    QList<QByteArray> m_paths;
    std::promise<std::pair<QString, QString>> m_ready;
    std::pair<QString, QString> m_bases;
};

}  // namespace kestrova::bench
