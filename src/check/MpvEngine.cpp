#include "check/MpvEngine.h"

#include "check/DownloadRate.h"
#include "check/EngineLog.h"
#include "check/EngineShutdown.h"
#include "check/FailureReason.h"
#include "check/MpvLibrary.h"
#include "check/OpeningGuard.h"
#include "check/PictureWindow.h"
#include "check/SourceFetch.h"
#include "check/SourceUrl.h"
#include "check/XErrorLogger.h"

#include <mpv/client.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrova {

namespace {

enum Reply : uint64_t {
    ReplyLoad = 1,
    ReplyTrackList = 2,
    ReplyOther = 3,
    ReplyDecoders = 4,
    ReplyPreloadTracks = 5,
    ReplySkipVideo = 6,
    ReplyReaderState = 7,
    ReplyPath = 8,
};
enum Hook : uint64_t { HookPreloaded = 1 };

// The codecs that the engine's libraries can decode ("decoder-list"), read once per process.
QSet<QString>& KnownDecoders() {
    static QSet<QString> codecs;
    return codecs;
}
enum Observed : uint64_t {
    ObservedCoreIdle = 1,
    ObservedPausedForCache = 2,
    ObservedVoConfigured = 4,
};

// The media libraries keep one log for the whole process, which libmpv hands to the first handle started and
// gives up (back to the libraries' own, which writes to stderr) when that handle is destroyed: lines of every
// other source then reached the terminal raw. One idle handle, started before any engine and never destroyed,
// holds it for the life of the process, and the program's own log takes the libraries' lines from it.
// On the thread that starts an engine.
void KeepLibraryLog(const MpvApi* api) {
    static std::once_flag kept;
    std::call_once(kept, [api] {
        static mpv_handle* keeper = nullptr;  // for the life of the process
        keeper = api->create();
        if (!keeper)
            return;
        for (const char* option : {"config", "terminal", "input-terminal", "load-scripts", "ytdl", "osc"})
            api->set_option_string(keeper, option, "no");
        api->set_option_string(keeper, "idle", "yes");
        api->set_option_string(keeper, "vo", "null");
        api->set_option_string(keeper, "ao", "null");
        if (api->initialize(keeper) < 0) {
            api->terminate_destroy(keeper);
            keeper = nullptr;
            return;
        }
        RouteLibraryLog(api->library);
    });
}

class MpvEngine : public Engine, public GuardedOpening {
public:
    MpvEngine(const MpvApi* api, const MpvOptions& extraOptions) : m_api(api) {
        m_startOptions.push_back({"config", "no"});
        for (const auto& [name, value] : BaseOptions())
            m_startOptions.push_back({name, value});
        // Every connection the libraries open for this engine carries its number, so that their lines are told
        // apart from other engines' (EngineLog.h): an HTTP option that only a serving connection reads, and the
        // socket time-out's microseconds.
        const QByteArray resource = "resource=" + m_trace.resourceOption();
        m_startOptions.push_back({"stream-lavf-o", resource});
        m_startOptions.push_back({"demuxer-lavf-o", resource});
        m_startOptions.push_back({"network-timeout", m_trace.networkTimeout(kNetworkTimeoutSeconds).toUtf8()});
        m_startOptions.insert(m_startOptions.end(), extraOptions.begin(), extraOptions.end());
        OpeningGuard::Instance().added();
    }

    ~MpvEngine() override {
        *m_alive = false;
        m_refetches.reset();  // its call to stop the handle has ended
        OpeningGuard::Instance().removed(this);
        m_sink = nullptr;
        // The picture's window leaves the viewer's window now, before Qt destroys that; it goes itself after
        // the handle.
        if (m_picture)
            m_picture->release();
        if (m_handle) {
            // After this returns no callback runs or starts; drain requests already posted find the token dead.
            m_api->set_wakeup_callback(m_handle, nullptr, nullptr);
            DisposeHandle(m_api, m_handle, std::move(m_picture), m_logId);
        }
        // A handle still starting is disposed of by the start's answer, which finds the token dead.
    }

    long OpenUrl(const QString& url) override {
        if (m_phase == Phase::Configuring || m_phase == Phase::Failed || m_phase == Phase::Released)
            return fail(MPV_ERROR_UNINITIALIZED, QStringLiteral("the engine is not running"));
        m_closing = false;
        m_ended = false;
        m_received = false;
        m_sizeKnown = false;
        m_restarted = false;
        m_redirects = 0;
        m_end = SourceEnd();
        m_playingUrl.clear();
        m_speed = Speed::NotStarted;
        m_sample.reset();
        m_count.reset();
        m_counted = false;
        if (m_phase == Phase::Starting) {
            m_whenRunning.push_back([this, url] { Load(url); });
        } else {
            const long status = Load(url);
            if (status < 0)
                return status;
        }
        report(1);
        return 0;
    }

    long Load(const QString& url) {
        const SourceRequest request = ParseSourceUrl(url);
        const quint64 load = ++m_loads;
        m_request = request;
        m_requestUrl = request.url;
        m_trace.opening(request.url);
        if (!IsOpenableSource(request.url)) {
            m_end.status = SourceEnd::Status::NotOpened;
            // The source names one of the engine's own protocols (or standard input).
            m_end.refusal = Reason::ProtocolNotOpened;
            // Ends as a source that cannot be loaded does (or as a stop does, when closed meanwhile): state 1
            // now, 0 from the event loop, unless another source has been opened by then.
            m_lastError = QStringLiteral("\"%1\" names no network stream or media file").arg(request.url);
            const std::weak_ptr<bool> alive = m_alive;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, load, this] {
                    const std::shared_ptr<bool> living = alive.lock();
                    if (!living || !*living || load != m_loads || m_ended)
                        return;
                    m_ended = true;
                    report(0);
                },
                Qt::QueuedConnection);
            return 0;
        }
        if (!request.userAgent.isEmpty())
            setAsync("user-agent", request.userAgent);
        if (!request.referer.isEmpty())
            setAsync("referrer", request.referer);
        if (!request.otherHeaders.isEmpty())
            setHeaders(request.otherHeaders);
        const QByteArray target = request.url.toUtf8();
        const char* args[] = {"loadfile", target.constData(), "replace", nullptr};
        const int status = m_api->command_async(m_handle, ReplyLoad, args);
        if (status < 0)
            return fail(status, QStringLiteral("loadfile"));
        OpeningGuard::Instance().opening(this);
        // Each time the source's address is fetched again while it opens, a playlist has been followed.
        const std::weak_ptr<bool> alive = m_alive;
        // The handle outlives the watch: it goes only after the watch (Opened, Release, the destructor).
        m_refetches = std::make_unique<ResponseWatch>(
            m_logId, request.url,
            [alive, load, this] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [alive, load, this] {
                        const std::shared_ptr<bool> living = alive.lock();
                        if (living && *living && load == m_loads && m_refetches)
                            PlaylistFollowed();
                    },
                    Qt::QueuedConnection);
            },
            [api = m_api, handle = m_handle] {
                const char* args[] = {"stop", nullptr};
                api->command_async(handle, ReplyOther, args);
            });
        return 0;
    }

    // No longer opening the source: loaded, ended, closed or stopped.
    void Opened() {
        OpeningGuard::Instance().opened(this);
        m_refetches.reset();
        m_count.reset();
    }

    // While the source opens: a playlist answered is counted, by a request of the program's own, since the engine
    // reads an HLS list whole before it tells anything of it (a hostile one names millions of segments). One of
    // more than kMaxPlaylistEntries entries fails at once, as a playlist of the engine's does.
    void CountPlaylist() {
        if (m_counted || !m_refetches)
            return;
        const QString playlist = m_trace.playlistAnswered();
        if (playlist.isEmpty())
            return;
        m_counted = true;
        const quint64 load = m_loads;
        m_count = SourceFetch::CountEntries(FetchFor(playlist), kMaxPlaylistEntries, [this, load](int entries) {
            m_count.reset();
            if (load != m_loads || m_ended || m_closing || entries <= kMaxPlaylistEntries)
                return;
            m_lastError = QStringLiteral("the playlist names more than %1 entries").arg(kMaxPlaylistEntries);
            WriteEngineLog(m_logId, "engine", m_lastError.toUtf8());
            if (m_end.status != SourceEnd::Status::EndlessPlaylist) {
                m_end.status = SourceEnd::Status::EndlessPlaylist;
                stopNow();
            }
        });
    }

    // A request of the program's own for `url`, with the source's headers.
    FetchRequest FetchFor(const QString& url) const {
        FetchRequest fetch;
        fetch.url = url;
        fetch.userAgent = m_request.userAgent;
        fetch.referer = m_request.referer;
        fetch.headers = m_request.otherHeaders;
        return fetch;
    }

    // One more playlist followed from the source: an entry that is a playlist, or the source's own address
    // fetched again. Past the bound the source leads back to itself (or nests without end): it fails at once,
    // before it has been fetched for as long as the check lasts. True when that is so.
    bool PlaylistFollowed() {
        if (++m_redirects <= kMaxRedirects)
            return false;
        if (m_end.status != SourceEnd::Status::EndlessPlaylist) {
            m_lastError =
                QStringLiteral("playlists followed more than %1 times: one leads back to itself").arg(kMaxRedirects);
            m_end.status = SourceEnd::Status::EndlessPlaylist;
            stopNow();
        }
        return true;
    }

    long CloseMedia() override {
        if (m_phase == Phase::Configuring || m_phase == Phase::Failed)
            return 0;
        if (m_phase == Phase::Released) {
            // Nothing plays any more: the handle went when the speed was sampled.
        } else if (m_phase == Phase::Starting) {
            m_whenRunning.clear();  // nothing is loaded once it runs
        } else {
            const char* args[] = {"stop", nullptr};
            const int status = m_api->command_async(m_handle, ReplyOther, args);
            if (status < 0)
                return fail(status, QStringLiteral("stop"));
        }
        m_closing = true;
        Opened();
        if (m_state != 0)
            report(6);  // state 0 follows from the event loop when the stop has happened, never from here
        return 0;
    }

    long QueryVideoWidth(int& width) override {
        width = m_width;
        return 0;
    }

    long QueryVideoHeight(int& height) override {
        height = m_height;
        return 0;
    }

    long ReadConfig(int item, QString& value) override {
        if (item == EngineItem::DownloadSpeed) {
            value = SpeedAnswer();
            return 0;
        }
        if (item == EngineItem::EndReason) {
            SourceEnd end = m_end;
            if (!m_ended && end.status != SourceEnd::Status::NotOpened)
                end.status = SourceEnd::Status::Running;
            const LibraryLines about = m_trace.linesNow(m_requestUrl);
            end.received = m_received || about.responded;
            end.libraryLines = about.lines;
            end.redirects = about.lastRedirected ? about.redirects : 0;
            end.undecodable = !m_sizeKnown && NothingDecodableAmong(about.streamTypes, KnownDecoders());
            value = FailureReasonOf(end);
            return 0;
        }
        const auto it = m_items.constFind(item);
        if (it == m_items.cend())
            return fail(MPV_ERROR_PROPERTY_NOT_FOUND, QStringLiteral("configuration item %1 has no value").arg(item));
        value = *it;
        return 0;
    }

    long WriteConfig(int item, const QString& value, int& result) override {
        result = 0;
        switch (item) {
        case EngineItem::ProbeOpened:
            // The probe has the size: once sound plays and a picture has been decoded, the sound alone
            // proves playback, and decoding pictures further would only cost.
            m_lighten = value.trimmed() == QLatin1String("1");
            Lighten();
            break;
        case EngineItem::ProbeProfile:
            m_probeProfile = value.trimmed() == QLatin1String("1");
            break;
        case EngineItem::KeepAspect:
            option("keepaspect", value.trimmed() == QLatin1String("0") ? "no" : "yes");
            break;
        case EngineItem::BackgroundGray: {
            bool ok = false;
            const int gray = value.trimmed().toInt(&ok);
            if (!ok || gray < 0 || gray > 255)
                return fail(MPV_ERROR_INVALID_PARAMETER, QStringLiteral("gray level \"%1\"").arg(value));
            option("background", QStringLiteral("#%1%1%1").arg(gray, 2, 16, QLatin1Char('0')).toUtf8());
            break;
        }
        case EngineItem::StatusText:
            if (m_items.value(item) != value && m_phase != Phase::Configuring && !m_probeProfile) {
                QString shown = value;
                shown.replace(QLatin1Char('$'), QStringLiteral("$$"));  // the OSD expands "${...}"
                setAsync("osd-msg1", shown);
            }
            break;
        case EngineItem::StatusFont: {
            const QStringList parts = value.split(QLatin1Char(';'));
            bool sizeOk = false, colourOk = false, flagsOk = false;
            const int size = parts.value(1).toInt(&sizeOk);
            const int bgr = parts.value(2).toInt(&colourOk);
            const int flags = parts.value(3, QStringLiteral("0")).toInt(&flagsOk);
            if (parts.size() < 3 || parts.at(0).isEmpty() || !sizeOk || size <= 0 || !colourOk || !flagsOk)
                return fail(MPV_ERROR_INVALID_PARAMETER, QStringLiteral("font description \"%1\"").arg(value));
            // face;points;colour as 0x00BBGGRR;style bits (1 bold, 2 italic). The OSD's sizes are relative to
            // a 720-line picture, and the viewer's picture is about 405 lines high.
            const QString rgb = QStringLiteral("#%1%2%3")
                                    .arg(bgr & 0xff, 2, 16, QLatin1Char('0'))
                                    .arg((bgr >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                    .arg((bgr >> 16) & 0xff, 2, 16, QLatin1Char('0'));
            option("osd-font", parts.at(0).toUtf8());
            option("osd-font-size", QByteArray::number(size * 2));
            option("osd-color", rgb.toUtf8());
            option("osd-bold", (flags & 1) ? "yes" : "no");
            option("osd-italic", (flags & 2) ? "yes" : "no");
            option("osd-align-x", "left");
            option("osd-align-y", "top");
            break;
        }
        default:
            return fail(MPV_ERROR_PROPERTY_NOT_FOUND, QStringLiteral("unknown configuration item %1").arg(item));
        }
        m_items.insert(item, value);
        result = 1;
        return 0;
    }

    void Advise(EngineEventSink* sink) override { m_sink = sink; }

    bool HostIn(std::shared_ptr<PictureWindow> picture) override {
        if (m_phase != Phase::Configuring)
            return true;
        if (m_probeProfile) {
            option("vo", "null");
            option("ao", "null");
            option("vd-lavc-threads", "1");
        } else if ((m_picture = std::move(picture))) {
            option("wid", QByteArray::number(m_picture->windowId()));
            option("vo", "gpu,x11");
            // Where OpenGL is rendered in software (no graphics driver: virtual machines, remote and virtual
            // displays), the gpu output would refuse it and try its other contexts (DRM, Vulkan) before the x11
            // output; after that detour a later viewer's output was seen waiting forever for an X reply. A
            // software renderer draws a viewer's picture well enough.
            option("opengl-sw", "yes");
            // The output is up from the start, not only once a picture comes: the viewer's background and its
            // status text are drawn while the source opens, and after it has failed.
            option("force-window", "yes");
        } else {
            option("vo", "null");  // no X window to draw in on this platform: sound only
        }
        if (!m_probeProfile) {
            // The system's own sound outputs, without the JACK, OpenAL and SDL clients mpv would try after them
            // where none of these opens (no sound device: virtual machines, remote desktops). Those clients keep
            // state once per process: two viewers starting together each set it up and tore it down, and one
            // then waited forever for the other's thread (seen with JACK's message thread and SDL's device
            // thread), so that viewer never played. Where no output opens, the picture plays without sound
            // (audio-fallback-to-null). PipeWire's and ALSA's libraries write their failures straight to stderr
            // (libmpv leaves their logs to them): each is tried only where it has something to reach, a PipeWire
            // socket, a sound card or an ALSA configuration.
            const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
            const bool pipewire = qEnvironmentVariableIsSet("PIPEWIRE_REMOTE") ||
                                  (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pipewire-0")));
            const bool alsa =
                !QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*p")}, QDir::System).isEmpty() ||
                QFileInfo::exists(QDir::homePath() + QStringLiteral("/.asoundrc")) ||
                QFileInfo::exists(QStringLiteral("/etc/asound.conf")) || qEnvironmentVariableIsSet("ALSA_CONFIG_PATH");
            option("ao", QByteArray(pipewire ? "pipewire," : "") + "pulse," + (alsa ? "alsa," : "") + "oss");
        }
        // Creating and starting a handle waits for mpv's threads to come up (seen: over 100 ms on a busy
        // machine), so it happens on a worker thread; calls made meanwhile are kept and run once it runs.
        m_phase = Phase::Starting;
        const MpvApi* api = m_api;
        auto options = std::move(m_startOptions);
        const std::weak_ptr<bool> alive = m_alive;
        auto start = [api, options = std::move(options), alive, picture = m_picture, this] {
            KeepLibraryLog(api);
            mpv_handle* handle = api->create();
            int status = handle ? 0 : MPV_ERROR_NOMEM;
            if (handle) {
                for (const auto& [name, value] : options)
                    api->set_option_string(handle, name.constData(), value.constData());
                status = api->initialize(handle);
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [api, alive, handle, status, picture, this] {
                    const std::shared_ptr<bool> living = alive.lock();
                    if (living && *living)
                        Started(handle, status);
                    else if (handle)
                        DisposeHandle(api, handle, picture);
                },
                Qt::QueuedConnection);
        };
        if (!RunDetached(std::move(start))) {
            fail(MPV_ERROR_NOMEM, QStringLiteral("no thread to start the engine on"));
            return false;
        }
        return true;
    }

    void Started(mpv_handle* handle, int status) {
        m_handle = handle;
        if (status < 0) {
            // The attach has failed after all (HostIn answered before the start did): not a verdict on the
            // source. Nothing is reported after this.
            fail(status, QStringLiteral("initialize"));
            m_phase = Phase::Failed;
            m_whenRunning.clear();
            if (!m_closing && !m_ended) {
                m_ended = true;
                emitEvent(EventStartFailed, {});
            }
            return;
        }
        m_phase = Phase::Running;
        m_api->observe_property(m_handle, ObservedCoreIdle, "core-idle", MPV_FORMAT_FLAG);
        m_api->observe_property(m_handle, ObservedPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
        if (m_picture)
            m_api->observe_property(m_handle, ObservedVoConfigured, "vo-configured", MPV_FORMAT_FLAG);
        m_api->request_log_messages(m_handle, EngineLogToStderr() ? "info" : "error");
        // Between opening a source and starting its decoders: a chance to leave out a picture that nothing
        // decodes (see Preloaded).
        m_api->hook_add(m_handle, HookPreloaded, "on_preloaded", 0);
        if (KnownDecoders().isEmpty()) {
            m_decodersPending = true;
            m_api->get_property_async(m_handle, ReplyDecoders, "decoder-list", MPV_FORMAT_NODE);
        }
        m_api->set_wakeup_callback(m_handle, &MpvEngine::Wakeup, this);
        // The reader's state is read, not observed: libmpv announces its changes at most four times a second,
        // and not at all while the reader rests, too seldom to time a burst of bytes.
        m_ratePoll.setInterval(kRatePollMs);
        m_ratePoll.callOnTimeout([this] { PollRate(); });
        m_ratePoll.start();
        const std::shared_ptr<bool> alive = m_alive;
        std::vector<std::function<void()>> pending = std::move(m_whenRunning);
        m_whenRunning.clear();
        for (const auto& call : pending) {
            call();
            if (!*alive)
                return;
        }
    }

    QString lastError() const override { return m_lastError; }

    // The opening guard's verdict: the sources being opened hold more than the budget, and this one has been
    // opening the longest. It ends as a failed source.
    void StopHoldingTooMuch(std::size_t heldMiB) override {
        m_end.status = SourceEnd::Status::TooMuchMemory;
        m_lastError = QStringLiteral("the sources being opened held %1 MiB").arg(heldMiB);
        WriteEngineLog(m_logId, "opening guard",
                       QStringLiteral("stopped while opening: %1 (bound %2 MiB)")
                           .arg(m_lastError)
                           .arg(OpeningGuard::Instance().budget() >> 20)
                           .toLocal8Bit());
        stopNow();
    }

private:
    static std::vector<std::pair<const char*, const char*>> BaseOptions() {
        return {
            {"terminal", "no"},
            {"input-terminal", "no"},
            {"load-scripts", "no"},
            {"ytdl", "no"},
            {"osc", "no"},
            {"input-default-bindings", "no"},
            {"input-vo-keyboard", "no"},
            {"input-cursor", "no"},
            {"load-stats-overlay", "no"},
            {"load-osd-console", "no"},
            {"load-auto-profiles", "no"},
            {"sub-auto", "no"},
            {"audio-file-auto", "no"},
            {"cover-art-auto", "no"},
            {"ordered-chapters", "no"},
            {"load-unsafe-playlists", "no"},
            {"resume-playback", "no"},
            {"save-position-on-quit", "no"},
            {"stop-screensaver", "no"},
            {"sid", "no"},
            {"idle", "yes"},
            {"keep-open", "no"},
            {"force-window", "no"},
            {"hwdec", "no"},
            {"cache", "yes"},
            {"demuxer-max-bytes", "4MiB"},
            {"demuxer-max-back-bytes", "512KiB"},
            {"audio-fallback-to-null", "yes"},
            {"osd-level", "1"},
        };
    }

    // Before the handle starts, an option; afterwards, an asynchronous property change.
    void option(const char* name, const QByteArray& value) {
        if (m_phase == Phase::Configuring)
            m_startOptions.push_back({QByteArray(name), value});
        else
            setAsync(name, QString::fromUtf8(value));
    }

    void setAsync(const char* name, const QString& value) {
        if (m_phase == Phase::Starting) {
            m_whenRunning.push_back(
                [this, property = QByteArray(name), value] { setAsync(property.constData(), value); });
            return;
        }
        if (m_phase != Phase::Running)
            return;
        const QByteArray bytes = value.toUtf8();
        const char* data = bytes.constData();
        m_api->set_property_async(m_handle, ReplyOther, name, MPV_FORMAT_STRING, &data);
    }

    void setHeaders(const QList<QPair<QString, QString>>& headers) {  // only while running
        // A list node, so that a comma inside a value stays part of it.
        std::vector<QByteArray> lines;
        for (const auto& [name, value] : headers)
            lines.push_back((name + QStringLiteral(": ") + value).toUtf8());
        std::vector<mpv_node> items(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            items[i].format = MPV_FORMAT_STRING;
            items[i].u.string = lines[i].data();
        }
        mpv_node_list list{};
        list.num = static_cast<int>(items.size());
        list.values = items.data();
        mpv_node node{};
        node.format = MPV_FORMAT_NODE_ARRAY;
        node.u.list = &list;
        m_api->set_property_async(m_handle, ReplyOther, "http-header-fields", MPV_FORMAT_NODE, &node);
    }

    long fail(int status, const QString& what) {
        m_lastError = what + QStringLiteral(": ") + QString::fromUtf8(m_api->error_string(status));
        return status < 0 ? status : -1;
    }

    void PollRate() {
        CountPlaylist();
        if (m_ratePollPending || m_phase != Phase::Running)
            return;  // one request at a time: a busy engine answers late, never twice
        m_ratePollPending =
            m_api->get_property_async(m_handle, ReplyReaderState, "demuxer-cache-state", MPV_FORMAT_NODE) >= 0;
    }

    static ReaderSample ReadReaderState(const mpv_node& state) {
        ReaderSample sample;
        if (state.format != MPV_FORMAT_NODE_MAP)
            return sample;
        for (int k = 0; k < state.u.list->num; ++k) {
            const char* key = state.u.list->keys[k];
            const mpv_node& value = state.u.list->values[k];
            if (value.format == MPV_FORMAT_INT64) {
                if (!std::strcmp(key, "raw-input-rate"))
                    sample.reportedBytesPerSecond = value.u.int64;
                else if (!std::strcmp(key, "total-bytes"))
                    sample.bufferedBytes = value.u.int64;
            } else if (value.format == MPV_FORMAT_DOUBLE && !std::strcmp(key, "cache-end")) {
                sample.readUntil = value.u.double_;
            } else if (value.format == MPV_FORMAT_FLAG) {
                if (!std::strcmp(key, "idle"))
                    sample.idle = value.u.flag != 0;
                else if (!std::strcmp(key, "eof"))
                    sample.ended = value.u.flag != 0;
                else if (!std::strcmp(key, "underrun"))
                    sample.starving = value.u.flag != 0;
            }
        }
        return sample;
    }

    static qint64 NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static void Wakeup(void* context) {
        // On one of mpv's threads: only post, never touch the engine's state here.
        auto* self = static_cast<MpvEngine*>(context);
        LogOnThreadFor(self->m_logId);  // the libraries' lines of this thread are this engine's
        if (self->m_drainPosted.exchange(true))
            return;
        const std::weak_ptr<bool> alive = self->m_alive;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, alive] {
                const std::shared_ptr<bool> living = alive.lock();
                if (living && *living)
                    self->Drain();
            },
            Qt::QueuedConnection);
    }

    void Drain() {
        m_drainPosted = false;
        if (m_phase != Phase::Running)
            return;  // released meanwhile
        const std::shared_ptr<bool> alive = m_alive;
        for (;;) {
            mpv_event* event = m_api->wait_event(m_handle, 0);
            if (event->event_id == MPV_EVENT_NONE)
                return;
            Handle(*event);
            if (!*alive)
                return;  // a handler released this engine
        }
    }

    void Handle(const mpv_event& event) {
        switch (event.event_id) {
        case MPV_EVENT_LOG_MESSAGE: {
            const auto* message = static_cast<const mpv_event_log_message*>(event.data);
            WriteEngineLog(m_logId, message->prefix, message->text);
            // An error is kept as the cause for the next failure; a log line decides nothing. (A track without
            // a decoder is dropped by the engine: the source then plays what does decode, or ends.)
            if (message->log_level <= MPV_LOG_LEVEL_ERROR)
                m_lastError = QString::fromUtf8(message->text).trimmed();
            break;
        }
        case MPV_EVENT_COMMAND_REPLY:
            if (event.reply_userdata == ReplyLoad && event.error < 0 && !m_ended) {
                fail(event.error, QStringLiteral("loadfile"));
                m_ended = true;
                Opened();
                report(0);
            }
            break;
        case MPV_EVENT_START_FILE:
            m_currentEntry = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
            m_rate.NewSource();
            break;
        case MPV_EVENT_FILE_LOADED:
            m_received = true;
            Opened();
            if (m_closing || m_ended)
                break;
            m_sizeKnown = false;
            m_api->get_property_async(m_handle, ReplyPath, "path", MPV_FORMAT_STRING);
            m_api->get_property_async(m_handle, ReplyTrackList, "track-list", MPV_FORMAT_NODE);
            report(2);
            break;
        case MPV_EVENT_HOOK:
            m_hookId = static_cast<const mpv_event_hook*>(event.data)->id;
            if (m_closing || m_ended)
                ContinueHook();
            else if (!m_decodersPending)  // otherwise once the decoders are known
                m_api->get_property_async(m_handle, ReplyPreloadTracks, "track-list", MPV_FORMAT_NODE);
            break;
        case MPV_EVENT_SET_PROPERTY_REPLY:
            if (event.reply_userdata == ReplySkipVideo)
                ContinueHook();
            break;
        case MPV_EVENT_GET_PROPERTY_REPLY:
            if (event.reply_userdata == ReplyReaderState) {
                m_ratePollPending = false;
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (event.error >= 0 && property->format == MPV_FORMAT_NODE) {  // otherwise no source is open
                    const ReaderSample sample = ReadReaderState(*static_cast<const mpv_node*>(property->data));
                    m_received = m_received || sample.reportedBytesPerSecond > 0 || sample.bufferedBytes > 0;
                    m_rate.Sampled(sample, NowMs());
                }
                break;
            }
            if (event.reply_userdata == ReplyPath) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (event.error >= 0 && property->format == MPV_FORMAT_STRING)
                    m_playingUrl = QString::fromUtf8(*static_cast<const char* const*>(property->data));
                break;
            }
            if (event.reply_userdata == ReplyDecoders) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (event.error >= 0 && property->format == MPV_FORMAT_NODE)
                    ReadDecoders(*static_cast<const mpv_node*>(property->data));
                m_decodersPending = false;
                if (m_hookId)
                    m_api->get_property_async(m_handle, ReplyPreloadTracks, "track-list", MPV_FORMAT_NODE);
                break;
            }
            if (event.reply_userdata == ReplyPreloadTracks) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (event.error >= 0 && property->format == MPV_FORMAT_NODE && !m_closing && !m_ended &&
                    SoundWithUndecodablePicture(*static_cast<const mpv_node*>(property->data))) {
                    const char* no = "no";
                    m_api->set_property_async(m_handle, ReplySkipVideo, "vid", MPV_FORMAT_STRING, &no);
                } else {
                    ContinueHook();
                }
                break;
            }
            if (event.reply_userdata == ReplyTrackList && !m_closing && !m_ended) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (event.error >= 0 && property->format == MPV_FORMAT_NODE)
                    ReadVideoSize(*static_cast<const mpv_node*>(property->data));
                m_sizeKnown = true;
                report(3);
                report(4);
                UpdatePlaying();
            }
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            if (event.reply_userdata == ObservedCoreIdle)
                m_coreIdle = property->format != MPV_FORMAT_FLAG || *static_cast<const int*>(property->data) != 0;
            else if (event.reply_userdata == ObservedPausedForCache)
                m_pausedForCache = property->format == MPV_FORMAT_FLAG && *static_cast<const int*>(property->data) != 0;
            else if (event.reply_userdata == ObservedVoConfigured && property->format == MPV_FORMAT_FLAG &&
                     *static_cast<const int*>(property->data) == 0)
                InstallXErrorLogger();  // a video output that closes puts Xlib's default handler back
            UpdatePlaying();
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            m_restarted = true;
            Lighten();
            UpdatePlaying();
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event.data);
            // A redirect opens the entries that follow; an earlier entry's end is not this one's. A playlist
            // without entries redirects to nothing: that is the end.
            if (end->playlist_entry_id != m_currentEntry || m_ended)
                break;
            if (end->reason == MPV_END_FILE_REASON_REDIRECT) {
                if (end->playlist_insert_num_entries <= 0) {
                    m_lastError = QStringLiteral("the playlist names no entry");
                    m_end.status = SourceEnd::Status::EmptyPlaylist;
                } else if (end->playlist_insert_num_entries > kMaxPlaylistEntries) {
                    m_lastError = QStringLiteral("the playlist names %1 entries").arg(end->playlist_insert_num_entries);
                    m_end.status = SourceEnd::Status::EndlessPlaylist;
                    stopNow();
                } else if (!PlaylistFollowed()) {
                    break;  // its entries follow
                }
            }
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                fail(end->error, QStringLiteral("playback"));
                if (m_end.status == SourceEnd::Status::Other)
                    m_end.status = EndStatusOf(end->error);
            }
            m_ended = true;
            Opened();
            report(0);
            break;
        }
        default:
            break;
        }
    }

    static SourceEnd::Status EndStatusOf(int error) {
        switch (error) {
        case MPV_ERROR_UNKNOWN_FORMAT:
            return SourceEnd::Status::UnknownFormat;
        case MPV_ERROR_NOTHING_TO_PLAY:
            return SourceEnd::Status::NothingToPlay;
        case MPV_ERROR_LOADING_FAILED:
            return SourceEnd::Status::LoadingFailed;
        default:
            return SourceEnd::Status::Other;
        }
    }

    // Ends the source at once (the verdict has been reached), asynchronously.
    void stopNow() {
        if (m_phase != Phase::Running)
            return;
        const char* args[] = {"stop", nullptr};
        m_api->command_async(m_handle, ReplyOther, args);
    }

    // Item 41. The first reading (at the verdict) starts the measurement: an HTTP source's delivery is timed by a
    // request of the program's own, beside the engine (SourceFetch), since the engine counts its reader's bytes in
    // windows of a second or more; a probe's engine has done its work then and goes, so that nothing else draws on
    // the link. Other network protocols keep the reader's figure (DownloadRate). A file delivers nothing to time.
    QString SpeedAnswer() {
        if (m_speed == Speed::NotStarted && !m_closing)
            StartSpeed();
        switch (m_speed) {
        case Speed::NotStarted:
        case Speed::Unknown:
            return DownloadSpeedUnknown;
        case Speed::Measuring:
            return DownloadSpeedPending;
        case Speed::Measured:
            return QString::number(m_speedKBps);
        case Speed::ReaderFigure:
            break;
        }
        // KB = 1024 bytes, to the nearest. Once the source has ended (or is closing) no window will close any more.
        if (!m_rate.Pending())
            return QString::number((m_rate.BytesPerSecond() + 512) / 1024);
        return m_ended || m_closing ? DownloadSpeedUnknown : DownloadSpeedPending;
    }

    void StartSpeed() {
        const QString url = m_playingUrl.isEmpty() ? m_requestUrl : m_playingUrl;
        const QString scheme = QUrl(url).scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            m_speed = Speed::Measuring;
            const quint64 load = m_loads;
            m_sample = SourceFetch::SampleSpeed(FetchFor(url), [this, load](const SpeedSample& sample) {
                m_sample.reset();
                if (load != m_loads)
                    return;
                m_speed = sample.measured ? Speed::Measured : Speed::Unknown;
                m_speedKBps = (sample.bytesPerSecond + 512) / 1024;
                WriteEngineLog(m_logId, "speed",
                               (sample.measured ? QStringLiteral("%1 KB/s: %2").arg(m_speedKBps).arg(sample.what)
                                                : QStringLiteral("not measured: %1").arg(sample.what))
                                   .toUtf8());
            });
            if (m_probeProfile)
                Release();
        } else if (scheme.isEmpty() || scheme == QLatin1String("file") || !IsOpenableSource(url)) {
            m_speed = Speed::Unknown;
        } else {
            m_speed = Speed::ReaderFigure;
        }
    }

    // A probe whose verdict is in and whose speed is being sampled: the handle goes now (off the GUI thread), and
    // the engine only answers its items until it is released. No state is reported any more.
    void Release() {
        if (m_phase != Phase::Running)
            return;
        m_ratePoll.stop();
        Opened();
        m_api->set_wakeup_callback(m_handle, nullptr, nullptr);
        DisposeHandle(m_api, m_handle, std::move(m_picture), m_logId);
        m_handle = nullptr;
        m_phase = Phase::Released;
    }

    void Lighten() {
        if (!m_lighten || m_lightened || !m_restarted || !m_hasAudio || !m_hasVideo || m_closing || m_ended)
            return;
        m_lightened = true;
        setAsync("vid", QStringLiteral("no"));
    }

    void ContinueHook() {
        if (m_hookId && m_phase == Phase::Running) {
            m_api->hook_continue(m_handle, m_hookId);
            m_hookId = 0;
        }
    }

    static void ReadDecoders(const mpv_node& list) {
        if (list.format != MPV_FORMAT_NODE_ARRAY)
            return;
        for (int i = 0; i < list.u.list->num; ++i) {
            const mpv_node& decoder = list.u.list->values[i];
            if (decoder.format != MPV_FORMAT_NODE_MAP)
                continue;
            for (int k = 0; k < decoder.u.list->num; ++k) {
                if (!std::strcmp(decoder.u.list->keys[k], "codec") &&
                    decoder.u.list->values[k].format == MPV_FORMAT_STRING)
                    KnownDecoders().insert(QString::fromUtf8(decoder.u.list->values[k].u.string));
            }
        }
    }

    // The engine gives up on a source when the first decoder it starts (the picture's) finds no decoder before
    // the sound's has started, although the sound would play. Such pictures are left out before tracks are
    // chosen and decoding starts, so that whatever does decode can prove playback.
    static bool SoundWithUndecodablePicture(const mpv_node& tracks) {
        if (tracks.format != MPV_FORMAT_NODE_ARRAY || KnownDecoders().isEmpty())
            return false;
        bool sound = false, picture = false, decodablePicture = false;
        for (int i = 0; i < tracks.u.list->num; ++i) {
            const mpv_node& track = tracks.u.list->values[i];
            if (track.format != MPV_FORMAT_NODE_MAP)
                continue;
            QString type, codec;
            for (int k = 0; k < track.u.list->num; ++k) {
                const char* key = track.u.list->keys[k];
                const mpv_node& value = track.u.list->values[k];
                if (!std::strcmp(key, "type") && value.format == MPV_FORMAT_STRING)
                    type = QString::fromUtf8(value.u.string);
                else if (!std::strcmp(key, "codec") && value.format == MPV_FORMAT_STRING)
                    codec = QString::fromUtf8(value.u.string);
            }
            if (type == QLatin1String("audio")) {
                sound = sound || KnownDecoders().contains(codec);
            } else if (type == QLatin1String("video")) {
                picture = true;
                decodablePicture = decodablePicture || KnownDecoders().contains(codec);
            }
        }
        return sound && picture && !decodablePicture;
    }

    void ReadVideoSize(const mpv_node& tracks) {
        m_width = 0;
        m_height = 0;
        m_hasAudio = false;
        m_hasVideo = false;
        if (tracks.format != MPV_FORMAT_NODE_ARRAY)
            return;
        for (int i = 0; i < tracks.u.list->num; ++i) {
            const mpv_node& track = tracks.u.list->values[i];
            if (track.format != MPV_FORMAT_NODE_MAP)
                continue;
            QString type;
            bool selected = false;
            int64_t w = 0, h = 0;
            for (int k = 0; k < track.u.list->num; ++k) {
                const char* key = track.u.list->keys[k];
                const mpv_node& value = track.u.list->values[k];
                if (!std::strcmp(key, "type") && value.format == MPV_FORMAT_STRING)
                    type = QString::fromUtf8(value.u.string);
                else if (!std::strcmp(key, "selected") && value.format == MPV_FORMAT_FLAG)
                    selected = value.u.flag != 0;
                else if (!std::strcmp(key, "demux-w") && value.format == MPV_FORMAT_INT64)
                    w = value.u.int64;
                else if (!std::strcmp(key, "demux-h") && value.format == MPV_FORMAT_INT64)
                    h = value.u.int64;
            }
            if (type == QLatin1String("audio") && selected)
                m_hasAudio = true;
            if (type == QLatin1String("video") && selected && !m_hasVideo) {
                m_hasVideo = true;
                m_width = static_cast<int>(w);
                m_height = static_cast<int>(h);
            }
        }
    }

    // Playing (5) once playback has (re)started and neither waits; otherwise starting to play (4).
    void UpdatePlaying() {
        if (!m_sizeKnown || m_closing || m_ended)
            return;
        report(m_restarted && !m_coreIdle && !m_pausedForCache ? 5 : 4);
    }

    void report(int state) {
        if (state == m_state)
            return;
        const int old = m_state;
        m_state = state;
        emitEvent(EventStateChanged, {old, state});
    }

    void emitEvent(int id, const QVariantList& args) {
        if (m_sink)
            m_sink->Invoke(id, args);
    }

    // Released: a probe's handle has gone while its speed is sampled.
    enum class Phase { Configuring, Starting, Running, Failed, Released };

    const MpvApi* m_api;
    EngineTrace m_trace;                       // this engine's lines in the libraries' log
    const int m_logId = m_trace.id();          // read by the wakeup callback on mpv's threads
    mpv_handle* m_handle = nullptr;            // set once the start has answered
    std::shared_ptr<PictureWindow> m_picture;  // a viewer's picture; shared with the handle's disposal
    Phase m_phase = Phase::Configuring;
    quint64 m_loads = 0;  // sources opened so far
    // What one source may lead the engine to: playlists within playlists, and entries of one playlist (the
    // first entry is what plays; a list of millions would only hold memory).
    static constexpr int kMaxRedirects = 8;
    static constexpr int kMaxPlaylistEntries = 10000;
    // Past the longest check time-out (60 s): a source that never answers is the check's TO, decided by its own
    // clock, never a failure of the engine's network wait (which made it NG at 10 s).
    static constexpr int kNetworkTimeoutSeconds = 75;
    int m_redirects = 0;                         // playlists followed since the source was opened
    std::unique_ptr<ResponseWatch> m_refetches;  // while the source opens
    // Why the source failed, as far as known (item EndReason): the request URL (the libraries' lines about it
    // are newer than the mark taken when it was opened), whether anything of it arrived, and how it ended.
    SourceRequest m_request;
    QString m_requestUrl;
    QString m_playingUrl;  // the entry being played (a playlist's entry), once loaded
    bool m_received = false;
    SourceEnd m_end;
    uint64_t m_hookId = 0;  // the engine waits in its preloaded hook until this is continued
    bool m_decodersPending = false;
    std::vector<std::pair<QByteArray, QByteArray>> m_startOptions;
    std::vector<std::function<void()>> m_whenRunning;  // calls made while starting, in order
    std::atomic<bool> m_drainPosted{false};
    // Read by the wakeup callback on mpv's thread (a copy of the pointer, under mpv's wakeup lock); false once
    // the engine is being destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    EngineEventSink* m_sink = nullptr;
    QHash<int, QString> m_items;
    QString m_lastError;
    bool m_probeProfile = false;
    int m_state = 0;
    bool m_closing = false;
    bool m_ended = false;
    bool m_sizeKnown = false;
    bool m_restarted = false;
    bool m_lighten = false;    // item 14
    bool m_lightened = false;  // pictures no longer decoded
    bool m_hasAudio = false;
    bool m_hasVideo = false;
    bool m_coreIdle = true;
    bool m_pausedForCache = false;
    int64_t m_currentEntry = -1;
    int m_width = 0;
    int m_height = 0;
    // Readings of the reader's state (one property read each, one at a time): often enough to time a burst of
    // bytes of a few hundred milliseconds (see DownloadRate).
    static constexpr int kRatePollMs = 25;
    DownloadRate m_rate;
    QTimer m_ratePoll;
    bool m_ratePollPending = false;
    // The speed figure (item 41): not asked for yet, being sampled, measured, not measurable, or the reader's.
    enum class Speed { NotStarted, Measuring, Measured, Unknown, ReaderFigure };
    Speed m_speed = Speed::NotStarted;
    qint64 m_speedKBps = 0;
    std::unique_ptr<SourceFetch> m_sample;
    std::unique_ptr<SourceFetch> m_count;  // the playlist's entries, while the source opens
    bool m_counted = false;
};

}  // namespace

EngineFactory MpvEngineFactory(const char* soname, MpvOptions extraOptions) {
    const QByteArray name(soname);
    return [name, extraOptions = std::move(extraOptions)]() -> std::unique_ptr<Engine> {
        const MpvApi* api = MpvApi::Load(name.constData());
        if (!api)
            return nullptr;
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses to start under any other numeric locale
        return std::make_unique<MpvEngine>(api, extraOptions);
    };
}

void SetEngineLogToStderr(bool on) {
    SetEngineLogToStderrFlag(on);
}

void PreloadEngineLibrary(const char* soname) {
    const QByteArray name(soname);
    RunDetached([name] { MpvApi::Load(name.constData()); });  // without a thread the first attach loads it
}

}  // namespace kestrova
