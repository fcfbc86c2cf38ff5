// The real engine (the system's libmpv) probing real media that the test makes with ffmpeg and serves on
// loopback, and the sources that fail in the ways live lists fail: a refused port, a server that never
// answers, a 404, bytes that are no media, a stream that stalls.
#include "LoopbackServer.h"
#include "TestStream.h"
#include "app/Prompts.h"
#include "app/TfPlayer.h"
#include "check/EngineLoader.h"
#include "check/FailureReason.h"
#include "check/MpvEngine.h"
#include "check/TPlayer.h"
#include "store/Sqlite.h"
#include "support/StoreProcesses.h"
#include "support/Ticks.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace kestrova;
using test::LoopbackServer;

namespace {

// The time-out of probes whose verdict is decided by the source (OK, NG), not by the time-out: far beyond what a
// busy machine, or the sanitizers, need for a decision, so that load cannot turn it into TO.
constexpr int kDecidedWithinMs = 30000;

struct Outcome {
    int calls = 0;
    int verdict = -1;
    int connectMs = -1, width = -1, height = -1, speed = -1;
    bool speedKnown = false;
    QString reason;
    qint64 elapsedMs = -1;  // from StartPlayer to the verdict
};

}  // namespace

class TstMpvEngine : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<LoopbackServer> m_silent;
    std::unique_ptr<QWidget> m_owner;
    QByteArray m_paced, m_pacedSound, m_pacedPicture, m_viewerStream;
    // Two-second segments of live HLS lists: some 270 KB, 200 KB and 45 KB each.
    QList<QByteArray> m_liveSegments, m_largeSegments, m_smallSegments;

    // Makes media with ffmpeg; the arguments after the common ones, the output file last.
    QByteArray makeMedia(const QString& name, const QStringList& args) {
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(m_dir.path());
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{name});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
            qFatal("ffmpeg %s failed: %s", qPrintable(name), ffmpeg.readAllStandardError().constData());
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("no %s", qPrintable(name));
        return file.readAll();
    }

    static QStringList Picture(const QString& size, int seconds) {
        return {
            "-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=25").arg(size), "-t", QString::number(seconds)};
    }
    static QStringList Sound(int seconds) {
        return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", QString::number(seconds)};
    }
    static QStringList H264() { return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"}; }
    static QStringList Aac() { return {"-c:a", "aac", "-b:a", "64k"}; }
    // H.264 at a constant bit rate (filled up where the test picture needs less), so a file's size is known.
    static QStringList H264Cbr(const QString& bitRate) {
        return H264() + QStringList{"-b:v",  bitRate,    "-minrate", bitRate,        "-maxrate",
                                    bitRate, "-bufsize", bitRate,    "-x264-params", "nal-hrd=cbr"};
    }

    // Served a little faster than real time, like a live source.
    void serve(const QByteArray& path, const QByteArray& body, int seconds, qint64 stallAfter = -1,
               const QByteArray& type = "video/mp2t") {
        LoopbackServer::Route route;
        route.body = body;
        route.contentType = type;
        route.bytesPerSecond = body.size() * 3 / (2 * seconds);
        route.stallAfter = stallAfter;
        m_server->addRoute(path, route);
    }

    // A live HLS list at <prefix>live.m3u8 that grows by one segment every two seconds from its first request,
    // naming the last three out so far, each of them sent at a fixed rate from its first byte on, then nothing until
    // the client asks for the next one (a server of that speed). With `missing`, the segments answer 404.
    void serveLiveList(const QByteArray& prefix, const QList<QByteArray>& segments, qint64 kbPerSecond,
                       bool missing = false) {
        for (int i = 0; i < segments.size() && !missing; ++i) {
            LoopbackServer::Route route;
            route.body = segments.at(i);
            route.contentType = "video/mp2t";
            route.bytesPerSecond = kbPerSecond * 1024;
            route.leadSecond = false;
            m_server->addRoute(prefix + "seg" + QByteArray::number(i) + ".ts", route);
        }
        LoopbackServer::Route route;
        route.contentType = "application/vnd.apple.mpegurl";
        auto since = std::make_shared<QElapsedTimer>();
        const int count = int(segments.size());
        route.makeBody = [since, count] {
            if (!since->isValid())
                since->start();
            const int out = qMin<int>(count, 3 + int(since->elapsed() / 2000));
            QByteArray list = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                              QByteArray::number(out - 3) + "\n";
            for (int i = out - 3; i < out; ++i)
                list += "#EXTINF:2.0,\nseg" + QByteArray::number(i) + ".ts\n";
            return list;
        };
        m_server->addRoute(prefix + "live.m3u8", route);
    }

    // The segments ffmpeg writes for an HLS list of two-second segments in `folder`, from `args`.
    QList<QByteArray> makeSegments(const QString& folder, const QStringList& args) {
        QDir(m_dir.path()).mkdir(folder);
        makeMedia(folder + "/all.m3u8", args + QStringList{"-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                                                           "-hls_segment_filename", folder + "/seg%d.ts"});
        QList<QByteArray> segments;
        for (int i = 0;; ++i) {
            QFile file(m_dir.filePath(QStringLiteral("%1/seg%2.ts").arg(folder).arg(i)));
            if (!file.open(QIODevice::ReadOnly))
                break;
            segments.append(file.readAll());
        }
        return segments;
    }

    // Starts a probe whose results land in `outcome` (which must outlive it).
    void startProbe(const QString& url, int timeoutMs, Outcome& outcome) {
        auto* window = new Probe(m_owner.get());
        window->SlotIndex = 0;
        window->ChannelId = 1;
        window->Url = url;
        window->TimeoutMs = timeoutMs;
        auto clock = std::make_shared<QElapsedTimer>();
        window->OnFinished = [&outcome, clock](Probe& done) {
            ++outcome.calls;
            outcome.elapsedMs = clock->elapsed();
            outcome.verdict = done.Verdict();
            outcome.connectMs = done.ConnectMs();
            outcome.width = done.VideoWidth();
            outcome.height = done.VideoHeight();
            outcome.speed = done.SpeedKBps();
            outcome.speedKnown = done.SpeedKnown();
            outcome.reason = done.Reason();
        };
        clock->start();
        window->StartPlayer(Probe::Mode::Probe);
    }

    Outcome probe(const QString& url, int timeoutMs) {
        Outcome outcome;
        startProbe(url, timeoutMs, outcome);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.calls > 0, timeoutMs + 15000); }();
        return outcome;
    }

private slots:
    void initTestCase() {
        std::setlocale(LC_NUMERIC, "C");
        Prompts::setScripted(true);
        if (!CreateEngineInstance())
            QFAIL("the system's libmpv (libmpv2) is not installed");
        QVERIFY(m_dir.isValid());
        m_server = std::make_unique<LoopbackServer>();
        m_silent = std::make_unique<LoopbackServer>(true);
        m_owner = std::make_unique<QWidget>();

        serve("/h264aac.ts",
              makeMedia("h264aac.ts", Picture("320x240", 6) + Sound(6) + H264() + Aac() + QStringList{"-f", "mpegts"}),
              6);
        serve("/mpeg2.ts",
              makeMedia("mpeg2.ts", Picture("320x240", 6) + Sound(6) +
                                        QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}),
              6);
        serve("/audio.ts", makeMedia("audio.ts", Sound(6) + Aac() + QStringList{"-f", "mpegts"}), 6);
        serve("/video.ts", makeMedia("video.ts", Picture("320x240", 6) + H264() + QStringList{"-f", "mpegts"}), 6);
        serve("/1080p.ts",
              makeMedia("1080p.ts", Picture("1920x1080", 4) + Sound(4) + H264() + Aac() + QStringList{"-f", "mpegts"}),
              4);
        // Three seconds of media, announced as much more, then nothing while the connection stays open.
        const QByteArray shortStream =
            makeMedia("short.ts", Picture("320x240", 3) + Sound(3) + H264() + Aac() + QStringList{"-f", "mpegts"});
        serve("/stall.ts", shortStream, 3, shortStream.size());

        QDir(m_dir.path()).mkdir(QStringLiteral("hls"));
        const QByteArray playlist =
            makeMedia("hls/index.m3u8", Picture("320x240", 6) + Sound(6) + H264() + Aac() +
                                            QStringList{"-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                                                        "-hls_segment_filename", "hls/seg%d.ts"});
        serve("/hls/index.m3u8", playlist, 1, -1, "application/vnd.apple.mpegurl");
        // The same segments as a live list: no end mark, so the engine starts near its end and reloads it.
        serve("/hls/live.m3u8", QByteArray(playlist).replace("#EXT-X-ENDLIST\n", ""), 1, -1,
              "application/vnd.apple.mpegurl");
        for (const QString& segment : QDir(m_dir.filePath("hls")).entryList({"*.ts"})) {
            QFile file(m_dir.filePath("hls/" + segment));
            QVERIFY(file.open(QIODevice::ReadOnly));
            serve("/hls/" + segment.toUtf8(), file.readAll(), 2);
        }

        // AVS2 has no decoder in the engine's libraries: a picture that no decoder takes, alone and with sound.
        // Its elementary stream is made here (a sequence header, then 250 pictures of filler), then muxed.
        {
            QByteArray avs2 = QByteArray::fromHex("000001b0204200500f001e0084000000");
            QRandomGenerator filler(12);
            for (int picture = 0; picture < 250; ++picture) {
                avs2 += QByteArray::fromHex("000001b3");
                for (int i = 0; i < 200; ++i)
                    avs2 += char(filler.bounded(1, 256));
            }
            QFile raw(m_dir.filePath("picture.avs2"));
            QVERIFY(raw.open(QIODevice::WriteOnly) && raw.write(avs2) == avs2.size());
        }
        const QStringList avs2In{"-f", "avs2", "-framerate", "25", "-i", "picture.avs2"};
        const QStringList avs2Copy{"-c:v", "copy", "-bsf:v", "setts=ts=N*3600:duration=3600"};
        serve("/undecodable.ts", makeMedia("undecodable.ts", avs2In + avs2Copy + QStringList{"-f", "mpegts"}), 10);
        serve("/sound-undecodable.ts",
              makeMedia("sound-undecodable.ts",
                        avs2In + Sound(10) + avs2Copy + QStringList{"-c:a", "mp2", "-f", "mpegts"}),
              10);
        serve("/h264aac.mp4",
              makeMedia("h264aac.mp4",
                        Picture("320x240", 6) + Sound(6) + H264() + Aac() + QStringList{"-movflags", "+faststart"}),
              6, -1, "video/mp4");
        serve("/flood/index.m3u8", test::MakeFloodPlaylist(400000), 1, -1, "application/vnd.apple.mpegurl");
        serve("/empty.m3u", "#EXTM3U\n", 1, -1, "audio/x-mpegurl");
        serve("/ended.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n", 1, -1, "application/vnd.apple.mpegurl");

        // Paced at known rates for the speed figure: a stream of 12 s (long enough to be still arriving at
        // twice real time when the probe reads the speed), and one of sound only.
        m_paced = makeMedia("paced.ts", Picture("320x240", 12) + Sound(12) + H264() + Aac() +
                                            QStringList{"-b:v", "400k", "-f", "mpegts"});
        m_pacedSound = makeMedia("paced-sound.ts", Sound(12) + Aac() + QStringList{"-f", "mpegts"});

        // Served at a fixed byte rate from the first byte on, whatever the media's own rate, for the speed figure
        // of sources that arrive in bursts: a whole file (some 2 MB) within a fraction of a second, a stream
        // longer than any check (about 100 KB/s of media), and a live list whose segments (some 250 KB each) come
        // faster than they play.
        const QByteArray whole = makeMedia("whole.ts", Picture("320x240", 8) + Sound(8) + H264Cbr("2000k") + Aac() +
                                                           QStringList{"-f", "mpegts"});
        const QByteArray endless = makeMedia("endless.ts", Picture("320x240", 60) + Sound(60) + H264Cbr("700k") +
                                                               Aac() + QStringList{"-f", "mpegts"});
        const auto fixedRate = [this](const QByteArray& path, const QByteArray& body, qint64 kbPerSecond) {
            LoopbackServer::Route route;
            route.body = body;
            route.contentType = "video/mp2t";
            route.bytesPerSecond = kbPerSecond * 1024;
            route.leadSecond = false;
            m_server->addRoute(path, route);
        };
        fixedRate("/whole-4096.ts", whole, 4096);
        fixedRate("/whole-512.ts", whole, 512);
        fixedRate("/whole-loopback.ts", whole, 0);
        fixedRate("/endless-256.ts", endless, 256);
        // Live lists whose segments come in short bursts, at 384 and 2,048 KB/s, with pauses until the next is due.
        m_liveSegments = makeSegments("live", Picture("320x240", 24) + Sound(24) + H264Cbr("1000k") + Aac());
        m_largeSegments = makeSegments("large", Picture("640x360", 24) + Sound(24) + H264Cbr("700k") + Aac());
        m_smallSegments = makeSegments("small", Picture("640x360", 24) + Sound(24) + H264Cbr("130k") +
                                                    QStringList{"-c:a", "aac", "-b:a", "32k"});
        QVERIFY(m_liveSegments.size() >= 10 && m_largeSegments.size() >= 10 && m_smallSegments.size() >= 10);
        serveLiveList("/live/", m_liveSegments, 384);
        // Small whole files, sent at 4,096 and 16,384 KB/s: they arrive within a few hundred milliseconds or less.
        const QByteArray small = makeMedia("small.ts", Picture("320x240", 8) + Sound(8) + H264Cbr("1200k") + Aac() +
                                                           QStringList{"-f", "mpegts"});
        QVERIFY2(small.size() > 1100000 && small.size() < 1500000, qPrintable(QString::number(small.size())));
        fixedRate("/small-4096.ts", small, 4096);
        fixedRate("/small-16384.ts", small, 16384);
        fixedRate("/whole-16384.ts", whole, 16384);
        m_pacedPicture =
            makeMedia("paced-picture.ts", Picture("320x240", 12) + H264Cbr("130k") + QStringList{"-f", "mpegts"});
        // About 22 KB of media a second, for a viewer that watches it in real time.
        m_viewerStream = makeMedia("viewer.ts", Picture("320x240", 40) + Sound(40) + H264Cbr("130k") +
                                                    QStringList{"-c:a", "aac", "-b:a", "32k", "-f", "mpegts"});

        QByteArray garbage(256 * 1024, '\0');
        QRandomGenerator random(20261213);
        for (char& byte : garbage)
            byte = static_cast<char>(random.bounded(256));
        serve("/garbage.ts", garbage, 2);

        // Served to one request only: a second request for it is refused (one session per client).
        {
            LoopbackServer::Route route;
            route.body = small;
            route.contentType = "video/mp2t";
            route.bytesPerSecond = 4096 * 1024;
            route.leadSecond = false;
            route.answers = 1;
            m_server->addRoute("/once.ts", route);
        }
        // Redirects that lead back to where they started: to itself, and through a second address.
        const auto redirect = [this](const QByteArray& path, const QByteArray& to) {
            LoopbackServer::Route route;
            route.status = "302 Found";
            route.contentType = "text/plain";
            route.headers = {{"Location", m_server->url(QString::fromUtf8(to)).toUtf8()}};
            m_server->addRoute(path, route);
        };
        redirect("/redirect-self.ts", "/redirect-self.ts");
        redirect("/redirect-a.ts", "/redirect-b.ts");
        redirect("/redirect-b.ts", "/redirect-a.ts");
        // HLS lists whose segments all answer 404: a whole one, and a live one.
        serve("/gone/index.m3u8", QByteArray(playlist).replace("seg", "gone-seg"), 1, -1,
              "application/vnd.apple.mpegurl");
        serveLiveList("/gone/", m_smallSegments, 384, true);
        // A live transport stream whose only picture no decoder takes, arriving at half its own rate: the engine
        // is still reading it to learn the picture's format when a short time-out ends the check.
        {
            QByteArray avs2 = QByteArray::fromHex("000001b0204200500f001e0084000000");
            QRandomGenerator filler(13);
            for (int picture = 0; picture < 1500; ++picture) {
                avs2 += QByteArray::fromHex("000001b3");
                for (int i = 0; i < 200; ++i)
                    avs2 += char(filler.bounded(1, 256));
            }
            QFile raw(m_dir.filePath("live.avs2"));
            QVERIFY(raw.open(QIODevice::WriteOnly) && raw.write(avs2) == avs2.size());
            raw.close();
            const QByteArray live =
                makeMedia("undecodable-live.ts", QStringList{"-f", "avs2", "-framerate", "25", "-i", "live.avs2"} +
                                                     avs2Copy + QStringList{"-f", "mpegts"});
            LoopbackServer::Route route;
            route.body = live;
            route.contentType = "video/mp2t";
            route.bytesPerSecond = live.size() / 60 / 2;
            route.leadSecond = false;
            m_server->addRoute("/undecodable-live.ts", route);
        }
        // A playlist that names ten thousand entries at most, each with a name of some 4,000 characters: more
        // memory while it opens (some 90 MiB) than the bounds of the tests below, and not too many entries. It
        // arrives over some ten seconds, as a big list from afar does, so that a source opened beside it has opened
        // by the time the bound stops it (under the sanitizers freed memory is not handed back at once, and the
        // bound would stop that source too while it still opened).
        {
            LoopbackServer::Route route;
            route.body = test::MakeFloodPlaylist(9500, 4000);
            route.contentType = "application/vnd.apple.mpegurl";
            route.bytesPerSecond = 4 << 20;
            route.leadSecond = false;
            m_server->addRoute("/heavy/index.m3u8", route);
        }

        // Failures that only a status or a page tells apart.
        for (const QByteArray& status :
             {QByteArray("403 Forbidden"), QByteArray("401 Unauthorized"), QByteArray("503 Service Unavailable")}) {
            LoopbackServer::Route route;
            route.body = "no\n";
            route.contentType = "text/plain";
            route.status = status;
            m_server->addRoute("/status" + status.left(3) + ".ts", route);
        }
        serve("/page.html",
              "<!DOCTYPE html>\n<html><head><title>Channel</title></head><body><p>Not here.</p>"
              "</body></html>\n",
              1, -1, "text/html");
        // A second of media, announced as much more, then nothing: it opens, and stalls before 2 s have played.
        serve("/stall-early.ts", shortStream, 3, shortStream.size() / 4);
        serve("/ring.m3u", "#EXTM3U\n#EXTINF:-1,ring\n" + m_server->url("/ring.m3u").toUtf8() + "\n", 1, -1,
              "audio/x-mpegurl");
    }

    void cleanupTestCase() {
        m_owner.reset();
        QVERIFY(WaitForEngineShutdown(std::chrono::seconds(20)));
    }

    void playableSourcesAreOkWithTheirMeasurements_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("H.264/AAC transport stream") << "/h264aac.ts" << 320 << 240;
        QTest::newRow("MPEG-2 transport stream") << "/mpeg2.ts" << 320 << 240;
        QTest::newRow("HLS") << "/hls/index.m3u8" << 320 << 240;
        QTest::newRow("sound only") << "/audio.ts" << 0 << 0;
        QTest::newRow("picture only") << "/video.ts" << 320 << 240;
        QTest::newRow("1920x1080") << "/1080p.ts" << 1920 << 1080;
        QTest::newRow("stalls after 3 s") << "/stall.ts" << 320 << 240;
    }
    void playableSourcesAreOkWithTheirMeasurements() {
        QFETCH(QString, path);
        QFETCH(int, width);
        QFETCH(int, height);
        const Outcome outcome = probe(m_server->url(path), kDecidedWithinMs);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.verdict, int(VerdictOK));
        QCOMPARE(outcome.width, width);
        QCOMPARE(outcome.height, height);
        QVERIFY2(outcome.connectMs >= 0 && outcome.connectMs < kDecidedWithinMs,
                 qPrintable(QString::number(outcome.connectMs)));
        QVERIFY2(outcome.speed >= 0 && outcome.speed < 100000, qPrintable(QString::number(outcome.speed)));
    }

    // The speed is what arrives per second (KB = 1024 bytes): a server pacing at a known rate (after sending
    // its first second at once, as live servers do) is read back within 15%, slower than real time (the source
    // plays in bursts), in real time, faster, for sound only, and for a picture alone (whose big key frames
    // complete seldom at its own slow rate).
    void speedIsTheRateServed_data() {
        QTest::addColumn<QString>("media");
        QTest::addColumn<double>("pace");
        QTest::newRow("half real time") << "picture and sound" << 0.5;
        QTest::newRow("real time") << "picture and sound" << 1.0;
        QTest::newRow("twice real time") << "picture and sound" << 2.0;
        QTest::newRow("sound only, real time") << "sound" << 1.0;
        QTest::newRow("picture only, real time") << "picture" << 1.0;
    }
    void speedIsTheRateServed() {
        QFETCH(QString, media);
        QFETCH(double, pace);
        const QByteArray body = media == "sound" ? m_pacedSound : media == "picture" ? m_pacedPicture : m_paced;
        LoopbackServer::Route route;
        route.body = body;
        route.contentType = "video/mp2t";
        route.bytesPerSecond = qint64(double(body.size()) / 12 * pace);
        const QByteArray path = "/paced-" + QByteArray::number(QRandomGenerator::global()->generate()) + ".ts";
        m_server->addRoute(path, route);
        const Outcome outcome = probe(m_server->url(path), 30000);
        QCOMPARE(outcome.verdict, int(VerdictOK));
        QVERIFY(outcome.speedKnown);
        const double served = double(route.bytesPerSecond) / 1024;
        QVERIFY2(qAbs(outcome.speed - served) <= served * 0.15,
                 qPrintable(QStringLiteral("read %1 KB/s, served %2 KB/s").arg(outcome.speed).arg(served)));
    }

    // Bytes that come in bursts, faster than they play: the figure is the rate at which they arrived while they
    // came (KB = 1024 bytes), never diluted by the time the reader waited with a full buffer, after the end of a
    // file or for the next live segment, however short the burst (a segment of 45 KB at 2,048 KB/s takes 22 ms).
    void speedIsTheRateWhileDelivering_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("servedKBps");  // the server's fixed rate; 0: as fast as loopback goes
        QTest::newRow("whole file of 2 MB at 4096 KB/s") << "/whole-4096.ts" << 4096;
        QTest::newRow("whole file of 2 MB at 16384 KB/s") << "/whole-16384.ts" << 16384;
        QTest::newRow("whole file of 1.3 MB at 4096 KB/s") << "/small-4096.ts" << 4096;
        QTest::newRow("whole file of 1.3 MB at 16384 KB/s") << "/small-16384.ts" << 16384;
        QTest::newRow("live HLS, 270 KB segments at 384 KB/s") << "/live/live.m3u8" << 384;
        QTest::newRow("live HLS, 200 KB segments at 384 KB/s") << "large-384" << 384;
        QTest::newRow("live HLS, 200 KB segments at 2048 KB/s") << "large-2048" << 2048;
        QTest::newRow("live HLS, 45 KB segments at 384 KB/s") << "small-384" << 384;
        QTest::newRow("live HLS, 45 KB segments at 2048 KB/s") << "small-2048" << 2048;
        QTest::newRow("endless stream at 256 KB/s") << "/endless-256.ts" << 256;
        QTest::newRow("whole file at 512 KB/s") << "/whole-512.ts" << 512;
        QTest::newRow("whole file as fast as loopback goes") << "/whole-loopback.ts" << 0;
    }
    void speedIsTheRateWhileDelivering() {
        QFETCH(QString, path);
        QFETCH(int, servedKBps);
        if (!path.startsWith('/')) {
            // A list of its own, so that each row finds its list at the start.
            const QByteArray prefix =
                "/" + path.toUtf8() + "-" + QByteArray::number(QRandomGenerator::global()->generate()) + "/";
            serveLiveList(prefix, path.startsWith("large") ? m_largeSegments : m_smallSegments, servedKBps);
            path = QString::fromUtf8(prefix) + "live.m3u8";
        }
        const Outcome outcome = probe(m_server->url(path), kDecidedWithinMs);
        QCOMPARE(outcome.verdict, int(VerdictOK));
        QVERIFY(outcome.speedKnown);
        if (servedKBps == 0) {
            QVERIFY2(outcome.speed >= 4096, qPrintable(QStringLiteral("read %1 KB/s").arg(outcome.speed)));
        } else {
            QVERIFY2(qAbs(outcome.speed - servedKBps) <= servedKBps * 0.15,
                     qPrintable(QStringLiteral("read %1 KB/s, served %2 KB/s").arg(outcome.speed).arg(servedKBps)));
        }
    }

    // The segments made for the lists above are the sizes the rows say.
    void liveSegmentsHaveTheirSizes() {
        const auto average = [](const QList<QByteArray>& segments) {
            qint64 sum = 0;
            for (const QByteArray& segment : segments.mid(0, segments.size() - 1))
                sum += segment.size();
            return sum / (segments.size() - 1) / 1024;
        };
        QVERIFY2(average(m_smallSegments) >= 40 && average(m_smallSegments) <= 50,
                 qPrintable(QString::number(average(m_smallSegments))));
        QVERIFY2(average(m_largeSegments) >= 180 && average(m_largeSegments) <= 220,
                 qPrintable(QString::number(average(m_largeSegments))));
    }

    // A source that played but whose bytes could not be timed has no speed (unknown), never 0 or another figure:
    // a server that answers a second request for the source with 403 (one session per client), and a file.
    void speedNotMeasuredIsUnknown_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("server answering one request") << "/once.ts";
        QTest::newRow("local file") << "file://" + m_dir.filePath("h264aac.ts");
    }
    void speedNotMeasuredIsUnknown() {
        QFETCH(QString, url);
        const Outcome outcome = probe(url.startsWith('/') ? m_server->url(url) : url, kDecidedWithinMs);
        QCOMPARE(outcome.verdict, int(VerdictOK));
        QVERIFY2(!outcome.speedKnown, qPrintable(QString::number(outcome.speed)));
        QCOMPARE(outcome.speed, 0);
    }

    // No decoder for a track is no verdict: the engine plays what decodes, and the 2 s of playing decide.
    void undecodablePictureIsNeverOk() {
        const Outcome outcome = probe(m_server->url("/undecodable.ts"), kDecidedWithinMs);
        QCOMPARE(outcome.calls, 1);
        QVERIFY2(outcome.verdict == int(VerdictNG) || outcome.verdict == int(VerdictTO),
                 qPrintable(QString::number(outcome.verdict)));
    }
    void soundWithUndecodablePictureIsOkAfterTwoSecondsOfSound() {
        const Outcome outcome = probe(m_server->url("/sound-undecodable.ts"), kDecidedWithinMs);
        QCOMPARE(outcome.verdict, int(VerdictOK));
        QVERIFY2(outcome.elapsedMs >= 2000, qPrintable(QString::number(outcome.elapsedMs)));
    }

    void emptyPlaylistsAreNgAtOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("#EXTM3U alone") << "/empty.m3u";
        QTest::newRow("#EXT-X-ENDLIST without segments") << "/ended.m3u8";
    }
    void emptyPlaylistsAreNgAtOnce() {
        QFETCH(QString, path);
        const Outcome outcome = probe(m_server->url(path), kDecidedWithinMs);  // a time-out would be TO
        QCOMPARE(outcome.verdict, int(VerdictNG));
    }

    // Every check says why it ended so: one source of each kind of failure that lists hold, and one that plays.
    void everyCheckHasItsReason_data() {
        QTest::addColumn<QString>("url");  // a path on the test server, or a whole URL
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("reason");
        const QString refused = QStringLiteral("http://127.0.0.1:%1/live.ts").arg(LoopbackServer::RefusedPort());
        QTest::newRow("refused") << refused << int(VerdictNG) << Reason::Refused;
        // ".invalid" is never a host (RFC 6761): the lookup fails wherever it is asked.
        QTest::newRow("name not resolved")
            << "http://nosuch.invalid/live.ts" << int(VerdictNG) << Reason::NameNotResolved;
        QTest::newRow("404") << "/missing.ts" << int(VerdictNG) << "http 404";
        QTest::newRow("403") << "/status403.ts" << int(VerdictNG) << "http 403";
        QTest::newRow("401") << "/status401.ts" << int(VerdictNG) << "http 401";
        QTest::newRow("503") << "/status503.ts" << int(VerdictNG) << "http 503";
        QTest::newRow("nothing received") << m_silent->url("/live.ts") << int(VerdictTO) << Reason::NothingReceived;
        QTest::newRow("stalled") << "/stall-early.ts" << int(VerdictTO) << Reason::Stalled;
        QTest::newRow("html page") << "/page.html" << int(VerdictNG) << Reason::NotMedia;
        QTest::newRow("random bytes") << "/garbage.ts" << int(VerdictNG) << Reason::NotMedia;
        QTest::newRow("nothing decodable") << "/undecodable.ts" << int(VerdictNG) << Reason::NothingDecodable;
        QTest::newRow("empty playlist") << "/empty.m3u" << int(VerdictNG) << Reason::EmptyPlaylist;
        QTest::newRow("endless playlist") << "/ring.m3u" << int(VerdictNG) << Reason::EndlessPlaylist;
        QTest::newRow("HLS list of 400,000 segments")
            << "/flood/index.m3u8" << int(VerdictNG) << Reason::EndlessPlaylist;
        QTest::newRow("redirect to itself") << "/redirect-self.ts" << int(VerdictNG) << "redirect loop";
        QTest::newRow("redirects in a ring") << "/redirect-a.ts" << int(VerdictNG) << "redirect loop";
        QTest::newRow("HLS whose segments answer 404") << "/gone/index.m3u8" << int(VerdictNG) << "http 404";
        // Read by the engine through descriptors of its own; the store keeps its locks (checked below).
        QTest::newRow("open store") << "file://" + m_dir.filePath("open.MDB") << int(VerdictNG) << Reason::NotMedia;
        QTest::newRow("protocol") << "av://lavfi:testsrc=size=320x240" << int(VerdictNG) << Reason::ProtocolNotOpened;
        QTest::newRow("played") << "/h264aac.ts" << int(VerdictOK) << Reason::Played;
    }
    void everyCheckHasItsReason() {
        QFETCH(QString, url);
        QFETCH(int, verdict);
        QFETCH(QString, reason);
        const QString store = m_dir.filePath("open.MDB");
        if (!QFile::exists(store))
            Connection::CreateDatabase(store);
        Connection connection;
        connection.open(store);
        connection.execute("create table if not exists t (x)");
        // The silent sources wait out the probe's time-out for their TO; the others have room on a busy machine.
        const Outcome outcome = probe(url.startsWith('/') ? m_server->url(url) : url, 20000);
        QCOMPARE(outcome.verdict, verdict);
        QCOMPARE(outcome.reason, reason);
        QCOMPARE(test::StoreLockHolders(store).db, qint64(::getpid()));
    }

    // Sources that fail slowly: a live HLS list whose segments all answer 404 (its list is fetched again and again
    // meanwhile, which is no loop), and a live transport stream whose picture no decoder takes, still being read
    // to learn the picture's format when the time-out comes.
    void slowFailuresNameTheirCause_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("reason");
        QTest::newRow("live HLS, segments 404") << "/gone/live.m3u8" << 30000 << "http 404";
        QTest::newRow("undecodable live transport stream")
            << "/undecodable-live.ts" << 8000 << Reason::NothingDecodable;
    }
    void slowFailuresNameTheirCause() {
        QFETCH(QString, path);
        QFETCH(int, timeoutMs);
        QFETCH(QString, reason);
        const Outcome outcome = probe(m_server->url(path), timeoutMs);
        QVERIFY2(outcome.verdict == int(VerdictNG) || outcome.verdict == int(VerdictTO),
                 qPrintable(QString::number(outcome.verdict)));
        QCOMPARE(outcome.reason, reason);
    }

    // With the engine's log shown (kestrova-cli -v), every line names the source it comes from, also while
    // sources of one server are checked side by side.
    void engineLogLinesNameTheirSource() {
        // The engines of earlier tests log no more (their handles are destroyed on worker threads, after the verdict).
        QVERIFY(WaitForEngineShutdown(std::chrono::seconds(60)));
        QTemporaryFile captured;
        QVERIFY(captured.open());
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        QVERIFY(saved >= 0 && ::dup2(captured.handle(), STDERR_FILENO) >= 0);
        SetEngineLogToStderr(true);
        bool restored = false;
        const auto restore = [&restored, saved] {
            if (std::exchange(restored, true))
                return;
            SetEngineLogToStderr(false);
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        };
        const auto restoreOnFailure = qScopeGuard(restore);
        const QStringList urls{m_server->url("/gone/index.m3u8"), m_server->url("/h264aac.ts"),
                               m_server->url("/missing.ts"), m_server->url("/hls/index.m3u8")};
        std::array<Outcome, 4> outcomes;
        for (int i = 0; i < 4; ++i)
            startProbe(urls.at(i), kDecidedWithinMs, outcomes[size_t(i)]);
        for (const Outcome& outcome : outcomes)
            QTRY_VERIFY_WITH_TIMEOUT(outcome.calls > 0, kDecidedWithinMs + 15000);
        QVERIFY(WaitForEngineShutdown(std::chrono::seconds(20)));
        restore();
        QFile log(captured.fileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        int lines = 0;
        QStringList unnamed, misnamed;
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (!line.startsWith("[engine] "))
                continue;
            ++lines;
            const QString text = QString::fromUtf8(line);
            const auto named = std::find_if(urls.begin(), urls.end(),
                                            [&](const QString& url) { return text.endsWith(" [source " + url + "]"); });
            if (named == urls.end())
                unnamed.append(text);
            // The 404s of the segments are the first source's; the second's own 404 is its own.
            else if (text.contains("HTTP error 404") && *named != urls.at(0) && *named != urls.at(2))
                misnamed.append(text);
        }
        QVERIFY(lines > 10);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));
        QVERIFY2(misnamed.isEmpty(), qPrintable(misnamed.join('\n')));
    }

    // A playlist that leads back to itself is followed a few times, not fetched for as long as the probe lasts:
    // named by itself as an entry, or through an HLS master's variants (which the engine's HLS demuxer fetches
    // inside the libraries, thousands a second, holding more memory with each). Served at once, as a server
    // near by does. A viewer stops on it as a probe does, and shows the failure.
    void playlistLeadingBackToItselfIsNgAfterFewRequests_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("entry");       // what the playlist names
        QTest::addColumn<QByteArray>("entryNames");  // what that names in turn, when it is another playlist
        QTest::addColumn<bool>("viewer");
        for (const bool viewer : {false, true}) {
            const char* mode = viewer ? "viewer: " : "probe: ";
            QTest::addRow("%splain list naming itself", mode)
                << QByteArray("/self.m3u") << QByteArray("audio/x-mpegurl") << QByteArray("/self.m3u") << QByteArray()
                << viewer;
            QTest::addRow("%sHLS master whose variant is itself", mode)
                << QByteArray("/self-master.m3u8") << QByteArray("application/vnd.apple.mpegurl")
                << QByteArray("/self-master.m3u8") << QByteArray() << viewer;
            QTest::addRow("%sHLS master, variant, master", mode)
                << QByteArray("/ring-master.m3u8") << QByteArray("application/vnd.apple.mpegurl")
                << QByteArray("/ring-variant.m3u8") << QByteArray("/ring-master.m3u8") << viewer;
        }
    }
    void playlistLeadingBackToItselfIsNgAfterFewRequests() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, entryNames);
        QFETCH(bool, viewer);
        const bool hls = path.endsWith(".m3u8");
        const auto playlist = [&](const QByteArray& names) {
            return "#EXTM3U\n" + QByteArray(hls ? "#EXT-X-STREAM-INF:BANDWIDTH=1280000\n" : "#EXTINF:-1,self\n") +
                   m_server->url(names).toUtf8() + "\n";
        };
        LoopbackServer::Route route;
        route.contentType = type;
        route.body = playlist(entry);
        m_server->addRoute(path, route);
        if (!entryNames.isEmpty()) {
            route.body = playlist(entryNames);
            m_server->addRoute(entry, route);
        }
        const auto requests = [&] {
            int count = 0;
            for (const LoopbackServer::Request& request : m_server->requests())
                count += request.path == path || request.path == entry ? 1 : 0;
            return count;
        };
        const int before = requests();
        const QString url = m_server->url(path);
        Outcome outcome;
        const auto closeLeft = qScopeGuard([this] { TfPlayer::CloseAllOwnedBy(m_owner.get()); });  // on failure
        if (viewer) {
            QPointer<TfPlayer> window = new TfPlayer(m_owner.get());
            window->probe().SlotIndex = 2147483647;
            window->probe().Url = url;
            window->probe().OnFinished = [&outcome](Probe& done) { outcome.verdict = done.Verdict(); };
            QElapsedTimer clock;
            clock.start();
            window->StartPlayer();
            QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), StateCaption(StateClosed, url), kDecidedWithinMs);
            outcome.elapsedMs = clock.elapsed();
            // Nothing more is fetched after the failure has been shown.
            QVERIFY(test::TicksPass(window->probe().tmrSpeed(), 5));
            QVERIFY(window);
            QCOMPARE(window->windowTitle(), StateCaption(StateClosed, url));
            window->close();
        } else {
            outcome = probe(url, kDecidedWithinMs);
            QCOMPARE(outcome.reason, Reason::EndlessPlaylist);
        }
        QCOMPARE(outcome.verdict, int(VerdictNG));
        QVERIFY2(outcome.elapsedMs < kDecidedWithinMs / 3, qPrintable(QString::number(outcome.elapsedMs)));
        // Some 10 to 25 here (the bound, and a few more to a master and its variant in turn); thousands without it.
        QVERIFY2(requests() - before <= 40, qPrintable(QString::number(requests() - before)));
    }

    // The same playlists opened by many sources at once are fetched as many times again, and lead nowhere back.
    void playlistOpenedByManySourcesAtOnceIsNoLoop() {
        constexpr int kTogether = 10;
        std::array<Outcome, kTogether> outcomes;
        const auto closeLeft = qScopeGuard([this] { TfPlayer::CloseAllOwnedBy(m_owner.get()); });  // on failure
        for (Outcome& outcome : outcomes)
            startProbe(m_server->url("/hls/live.m3u8"), kDecidedWithinMs, outcome);
        for (const Outcome& outcome : outcomes) {
            QTRY_VERIFY_WITH_TIMEOUT(outcome.calls > 0, kDecidedWithinMs + 15000);
            QCOMPARE(outcome.reason, Reason::Played);
        }
    }

    // An HLS playlist is read whole into memory while its source opens (hundreds of bytes per segment; hostile
    // lists name millions, and are stopped by their number of entries, or long names). Under a budget far below what
    // this one takes (some 90 MiB, /heavy/index.m3u8), it is stopped while opening, by the bound, and a normal
    // source opened beside it plays on. The guard reads the memory every 100 ms and hands freed memory back before
    // it stops anything: on a busy machine the heap passes the budget by as much again, so the heap is held to three
    // budgets, still at most what the list takes unbounded.
    void playlistHoldingTooMuchIsStoppedWhileOthersPlay_data() {
        QTest::addColumn<QString>("beside");
        QTest::newRow("transport stream") << "/h264aac.ts";
        QTest::newRow("1920x1080 transport stream") << "/1080p.ts";
        QTest::newRow("MP4") << "/h264aac.mp4";
        QTest::newRow("HLS") << "/hls/index.m3u8";
        QTest::newRow("live HLS") << "/hls/live.m3u8";
    }
    void playlistHoldingTooMuchIsStoppedWhileOthersPlay() {
        QFETCH(QString, beside);
        constexpr std::size_t budget = std::size_t(32) << 20;
        SetOpeningMemoryBudget(budget);
        const auto restore = qScopeGuard([] { SetOpeningMemoryBudget(kDefaultOpeningMemoryBudget); });
        const qsizetype requestsBefore = m_server->requests().size();
        // The budget counts from the resident set when the first engine comes: earlier rows' engines gone and
        // their memory handed back, so that it is the same for every row.
        QVERIFY(WaitForEngineShutdown(std::chrono::seconds(20)));
        malloc_trim(0);

        const auto heapInUse = [] {
            const struct mallinfo2 info = mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const std::size_t before = heapInUse();
        std::size_t peak = before;
        QTimer sampler;
        sampler.setInterval(50);
        connect(&sampler, &QTimer::timeout, this, [&] { peak = std::max(peak, heapInUse()); });
        sampler.start();

        Outcome flooding, playing;
        startProbe(m_server->url("/heavy/index.m3u8"), kDecidedWithinMs, flooding);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() > requestsBefore, 60000);  // the list is arriving
        startProbe(m_server->url(beside), kDecidedWithinMs, playing);
        QTRY_VERIFY_WITH_TIMEOUT(flooding.calls > 0 && playing.calls > 0, 2 * kDecidedWithinMs);
        sampler.stop();

        QVERIFY2(peak - before < 3 * budget, qPrintable(QString::number((peak - before) >> 20) + " MiB"));
        QCOMPARE(flooding.verdict, int(VerdictNG));
        QCOMPARE(flooding.reason, Reason::TooMuchMemory);
        QVERIFY2(playing.verdict == int(VerdictOK), qPrintable(playing.reason));
    }

    // A viewer opens its source under the same bound as the probes: a list holding far more than it while it
    // opens is stopped, and the viewer shows the failure.
    void viewerHoldingTooMuchWhileOpeningIsStopped() {
        constexpr std::size_t budget = std::size_t(32) << 20;
        SetOpeningMemoryBudget(budget);
        const auto restore = qScopeGuard([] { SetOpeningMemoryBudget(kDefaultOpeningMemoryBudget); });
        QVERIFY(WaitForEngineShutdown(std::chrono::seconds(20)));
        malloc_trim(0);
        QPointer<TfPlayer> window = new TfPlayer(m_owner.get());
        window->probe().SlotIndex = 2147483647;
        window->probe().Url = m_server->url("/heavy/index.m3u8");
        QString reason;
        window->probe().OnFinished = [&reason](Probe& done) { reason = done.Reason(); };
        window->StartPlayer();
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), StateCaption(StateClosed, window->probe().Url),
                                  2 * kDecidedWithinMs);
        window->close();
        QCOMPARE(reason, Reason::TooMuchMemory);
    }

    // An engine that cannot start is a failed attach: no verdict, so the row is left without a result.
    void engineThatCannotStartGivesNoVerdict() {
        const ScopedEngineFactory failing(MpvEngineFactory("libmpv.so.2", {{"o", "/nonexistent/out.unknownformat"}}));
        const Outcome outcome = probe(m_server->url("/h264aac.ts"), kDecidedWithinMs);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.verdict, int(VerdictNone));
    }

    void failingSourcesAreNg_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("refused port")
            << QStringLiteral("http://127.0.0.1:%1/live.ts").arg(LoopbackServer::RefusedPort());
        QTest::newRow("404") << QString();
        QTest::newRow("random bytes") << QStringLiteral("/garbage.ts");
    }
    void failingSourcesAreNg() {
        QFETCH(QString, url);
        if (url.isEmpty())
            url = m_server->url("/missing.ts");
        else if (url.startsWith('/'))
            url = m_server->url(url);
        const Outcome outcome = probe(url, kDecidedWithinMs);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.verdict, int(VerdictNG));
    }

    // Engine pseudo-protocols are outside a channel list's reach: a filter graph that would play is NG, and a
    // source naming one of this process's file descriptors leaves that descriptor open.
    void pseudoProtocolsAreNgAndTouchNothing() {
        QTemporaryFile held;
        QVERIFY(held.open());
        const int fd = held.handle();
        for (const QString& url : {QStringLiteral("av://lavfi:testsrc=size=320x240"),
                                   QStringLiteral("fdclose://%1").arg(fd), QStringLiteral("fd://%1").arg(fd)}) {
            const Outcome outcome = probe(url, kDecidedWithinMs);
            QCOMPARE(outcome.calls, 1);
            QVERIFY2(outcome.verdict == int(VerdictNG), qPrintable(url));
            QVERIFY2(fcntl(fd, F_GETFD) != -1, qPrintable(url));
        }
    }

    void serverThatNeverAnswersTimesOut() {
        const Outcome outcome = probe(m_silent->url("/live.ts"), 5000);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.verdict, int(VerdictTO));
        QCOMPARE(outcome.width, 0);
    }

    void headerSuffixBecomesRequestHeaders() {
        const qsizetype before = m_server->requests().size();
        const Outcome outcome =
            probe(m_server->url("/video.ts") + "|User-Agent=Kestrova%20Probe/1.0&referer=http://127.0.0.1/list",
                  kDecidedWithinMs);
        QCOMPARE(outcome.verdict, int(VerdictOK));
        QVERIFY(m_server->requests().size() > before);
        const LoopbackServer::Request request = m_server->requests().at(before);
        QCOMPARE(request.path, QByteArray("/video.ts"));
        QCOMPARE(request.headers.value("user-agent"), QByteArray("Kestrova Probe/1.0"));
        QCOMPARE(request.headers.value("referer"), QByteArray("http://127.0.0.1/list"));
    }

    void viewerPlaysUntilClosed() {
        Outcome outcome;
        QPointer<TfPlayer> window = new TfPlayer(m_owner.get());
        window->probe().SlotIndex = 2147483647;
        window->probe().Url = m_server->url("/h264aac.ts");
        window->probe().OnFinished = [&outcome](Probe& done) {
            ++outcome.calls;
            outcome.verdict = done.Verdict();
            outcome.width = done.VideoWidth();
        };
        window->StartPlayer();
        QVERIFY(window->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QStringLiteral("播放中->") + window->probe().Url,
                                  kDecidedWithinMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->probe().Verdict(), int(VerdictOK), kDecidedWithinMs);
        QCOMPARE(outcome.calls, 0);  // a viewer stays until it is closed
        window->close();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.verdict, int(VerdictOK));
        QCOMPARE(outcome.width, 320);
    }

    // A viewer shows the figure a check measures, once it is measured, and keeps it: a live stream that the
    // socket receives at 22.5 KB/s after a first second at once (no early figure drawn from that second).
    void viewerShowsTheCheckFigure() {
        LoopbackServer::Route route;
        route.body = m_viewerStream;
        route.contentType = "video/mp2t";
        route.bytesPerSecond = 22 * 1024 + 512;
        m_server->addRoute("/viewer-live.ts", route);
        const QString url = m_server->url("/viewer-live.ts");
        const double served = 22.5;
        const Outcome checked = probe(url, kDecidedWithinMs);
        QCOMPARE(checked.verdict, int(VerdictOK));
        QVERIFY2(checked.speedKnown && qAbs(checked.speed - served) <= served * 0.15,
                 qPrintable(QString::number(checked.speed)));

        QPointer<TfPlayer> window = new TfPlayer(m_owner.get());
        const auto closeLeft = qScopeGuard([this] { TfPlayer::CloseAllOwnedBy(m_owner.get()); });  // on failure
        window->probe().SlotIndex = 2147483647;
        window->probe().Url = url;
        window->StartPlayer();
        const auto shown = [&] {
            try {
                return window->probe().Player()->ReadConfig(EngineItem::StatusText);
            } catch (const std::exception&) {
                return QString();  // not written yet
            }
        };
        QTRY_VERIFY_WITH_TIMEOUT(window->probe().SpeedKnown(), kDecidedWithinMs);
        const int figure = window->probe().SpeedKBps();
        QVERIFY2(qAbs(figure - served) <= served * 0.15, qPrintable(QString::number(figure)));
        QTRY_VERIFY(shown().startsWith(QStringLiteral("\nSpeed = %1 KB/s ").arg(figure)));
        for (int second = 0; second < 4; ++second) {
            QVERIFY(test::TicksPass(window->probe().tmrSpeed(), 10));  // the figure stays what was measured
            QCOMPARE(window->probe().SpeedKBps(), figure);
            QVERIFY2(shown().startsWith(QStringLiteral("\nSpeed = %1 KB/s ").arg(figure)), qPrintable(shown()));
        }
        window->close();
    }

    void closingWhileConnectingDoesNotWaitForTheEngine() {
        // The handle is destroyed on a worker thread; holding those workers back shows that the close, the
        // callback and the event loop all go on without them.
        QVERIFY(WaitForEngineShutdown(std::chrono::seconds(20)));  // earlier tests' handles are gone
        const int connectionsBefore = m_silent->connections();
        Outcome outcome;
        QPointer<Probe> window = new Probe(m_owner.get());
        window->Url = m_silent->url("/live.ts");
        window->TimeoutMs = 30000;
        window->OnFinished = [&outcome](Probe& done) {
            ++outcome.calls;
            outcome.verdict = done.Verdict();
        };
        window->StartPlayer(Probe::Mode::Probe);
        QTRY_VERIFY_WITH_TIMEOUT(m_silent->connections() > connectionsBefore,
                                 60000);  // the engine waits for an answer now

        HoldEngineShutdown(true);
        const std::unique_ptr<void, void (*)(void*)> release(this, [](void*) { HoldEngineShutdown(false); });
        window->FormClose();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.verdict, int(VerdictNone));
        QTRY_VERIFY(window.isNull());
        QCOMPARE(EnginesShuttingDown(), 1);
        HoldEngineShutdown(false);
        QVERIFY(WaitForEngineShutdown(std::chrono::seconds(20)));
    }
};

QTEST_MAIN(TstMpvEngine)
#include "tst_mpvengine.moc"
