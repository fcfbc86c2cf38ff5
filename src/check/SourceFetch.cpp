/*
 * Fetches a source over HTTP on one worker thread, either to time its media bytes or to count the
 * entries of its playlist. SampleSpeed and CountEntries create a Link, post a FetchJob to the
 * worker and return a handle. The job sends a request, parses the header, classifies the body from
 * its first bytes and, when timing, follows playlists down to media. Its answer goes back through
 * Link::post to the thread that started the fetch, which needs a running event loop to receive it.
 * Destroying the handle cancels the job and discards a report that has not run yet.
 */
#include "check/SourceFetch.h"

#include "check/DownloadRate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace kestrova {

// Shared by the handle, on the starting thread, and the job, on the worker, so either may go
// first. The lock guards receiver; cancelled is atomic because the job polls it without the lock.
struct SourceFetch::Link {
    std::mutex lock;
    QObject* receiver = nullptr;  // on the thread that started the fetch; null once its handle has gone
    std::atomic<bool> cancelled{false};

    // Runs `report` on the receiver's thread, unless the handle has gone. Any thread.
    void post(std::function<void()> report) {
        // Held across the check and the queuing, so the handle's destructor cannot take and delete
        // the receiver between the two.
        const std::lock_guard<std::mutex> guard(lock);
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::move(report), Qt::QueuedConnection);
    }
};

namespace {

constexpr int kMaxRedirects = 8;
constexpr int kMaxPlaylists = 4;               // playlists followed to the media: a master, its variant, ...
constexpr qint64 kMaxPlaylistBytes = 4 << 20;  // a speed sample reads no longer playlist
constexpr int kCountLimitMs = 60000;

// The worker thread of every fetch, made on first use and ended by the application object's post routine. Never
// freed: a thread that has not ended by then is left to the process's exit.
class FetchThread {
public:
    // Queues work for the worker thread, starting that thread on the first call. Once Stop has
    // run, work is dropped silently, so such a fetch never reports.
    static void Post(std::function<void()> work) {
        static std::once_flag started;
        std::call_once(started, [] {
            s_instance = new FetchThread;
            qAddPostRoutine(&FetchThread::Stop);
        });
        // Checking s_stopped and queuing under one lock keeps Stop from deleting the context in
        // between. Work queued earlier runs before the deletion that Stop queues.
        const std::lock_guard<std::mutex> guard(s_lock);
        if (s_instance && !s_stopped)
            QMetaObject::invokeMethod(s_instance->m_context, std::move(work), Qt::QueuedConnection);
    }
    // The object that fetches are children of, on the worker thread.
    static QObject* Context() { return s_instance->m_context; }

private:
    FetchThread() {
        m_thread.setObjectName(QStringLiteral("source fetch"));
        m_context = new QObject;
        // The context has no parent, which moveToThread requires. Work invoked on it, and the jobs
        // created as its children, then belong to the worker thread.
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    static void Stop() {
        {
            // The lock is released before the blocking call below; a job or caller that needs it
            // is not held up while the worker cleans up.
            const std::lock_guard<std::mutex> guard(s_lock);
            s_stopped = true;
        }
        // Deleting the context deletes the jobs, which are its children. The blocking call waits
        // for that, so it must not be made from the worker thread itself, where it would wait for
        // ever.
        QObject* context = s_instance->m_context;
        // The fetches and their sockets go on their own thread.
        QMetaObject::invokeMethod(
            context, [context] { delete context; }, Qt::BlockingQueuedConnection);
        s_instance->m_thread.quit();
        s_instance->m_thread.wait(1000);
    }

    QThread m_thread;
    QObject* m_context = nullptr;
    static inline FetchThread* s_instance = nullptr;
    static inline std::mutex s_lock;
    static inline bool s_stopped = false;
};

// The payload of a body in chunked transfer coding.
class ChunkedBody {
public:
    // Takes the next bytes of the body; appends what they carry to `out` (when given) and counts it. False on a
    // framing error.
    bool Feed(const char* data, qint64 size, QByteArray* out, qint64& carried) {
        // Input may be split at any byte: the state, the bytes left in the chunk and the
        // unfinished line are kept between calls. Data is copied in runs, while framing is read
        // byte by byte up to a line feed. Bytes after the final chunk's end are ignored.
        for (qint64 i = 0; i < size && m_state != State::Done;) {
            if (m_state == State::Data) {
                const qint64 take = std::min(m_left, size - i);
                if (out)
                    out->append(data + i, take);
                carried += take;
                m_left -= take;
                i += take;
                if (m_left == 0)
                    m_state = State::DataEnd;
                continue;
            }
            const char c = data[i++];
            if (c != '\n') {
                // Bounds what is stored when a size or trailer line never ends.
                if (m_line.size() > 1024)
                    return false;
                m_line += c;
                continue;
            }
            const QByteArray line = m_line.trimmed();
            m_line.clear();
            // A chunk's data must be followed by an empty line; anything else means that the sizes
            // and the data have drifted apart.
            if (m_state == State::DataEnd) {
                if (!line.isEmpty())
                    return false;
                m_state = State::Size;
            } else if (m_state == State::Size) {
                bool ok = false;
                // The size is hexadecimal and an extension after ';' is dropped: "1a;x=y" gives
                // 26. An empty line does not parse as a number and counts as a framing error.
                m_left =
                    line.left(line.indexOf(';') < 0 ? line.size() : line.indexOf(';')).trimmed().toLongLong(&ok, 16);
                if (!ok || m_left < 0)
                    return false;
                m_state = m_left == 0 ? State::Trailer : State::Data;
            } else if (m_state == State::Trailer && line.isEmpty()) {
                m_state = State::Done;
            }
        }
        return true;
    }
    bool done() const { return m_state == State::Done; }

private:
    // For "5\r\nhello\r\n0\r\n\r\n", Size reads 5, Data takes "hello", DataEnd takes the line end,
    // Size reads 0, and Trailer ends at the empty line with 5 bytes carried. Trailer fields before
    // that empty line are skipped.
    enum class State { Size, Data, DataEnd, Trailer, Done };
    State m_state = State::Size;
    qint64 m_left = 0;
    QByteArray m_line;
};

// One fetch, on the worker thread: requests (redirects and playlists followed) until it has its answer, then
// reports once and deletes itself; also when its handle has gone.
class FetchJob : public QObject {
public:
    enum class Mode { Speed, Count };

    // Must run on the worker thread, because the timers, the sockets and the parent belong to it.
    // It sends the first request itself, so a URL that cannot be fetched is already reported when
    // the constructor returns; deletion is deferred, which keeps that harmless.
    FetchJob(std::shared_ptr<SourceFetch::Link> link, FetchRequest request, Mode mode, int limit,
             std::function<void(const SpeedSample&)> report, std::function<void(int)> countReport)
        : QObject(FetchThread::Context()), m_report(std::move(report)), m_countReport(std::move(countReport)),
          m_link(std::move(link)), m_request(std::move(request)), m_mode(mode), m_limit(limit) {
        m_clock.start();
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { Deadline(); });
        // Started once and not restarted by Request, so the limit covers the whole fetch,
        // including its redirects and playlists.
        m_deadline.start(mode == Mode::Speed ? SourceFetch::SampleLimitMs : kCountLimitMs);
        m_cut.setSingleShot(true);
        m_cut.setTimerType(Qt::PreciseTimer);
        connect(&m_cut, &QTimer::timeout, this, [this] { FinishTimed(); });
        // A handle that has gone stops the fetch within this.
        m_watch.setInterval(50);
        connect(&m_watch, &QTimer::timeout, this, [this] {
            if (m_link->cancelled.load())
                Finish();
        });
        m_watch.start();
        Request(QUrl(m_request.url), -1, -1);
    }

private:
    enum class Body { Unknown, Playlist, Media };

    qint64 NowNs() const { return m_clock.nsecsElapsed(); }

    // Starts a GET on a new socket and resets all that belongs to a single answer. The redirect
    // and playlist counts are left alone, since they bound the chain of requests. A negative
    // offset asks for the whole resource.
    void Request(const QUrl& url, qint64 offset, qint64 length) {
        Drop();
        m_url = url;
        m_head.clear();
        m_inBody = false;
        m_status = 0;
        m_contentLength = -1;
        m_received = 0;
        m_chunked.reset();
        m_body = Body::Unknown;
        m_peek.clear();
        m_text.clear();
        m_counter = EntryCounter(m_limit);
        m_timing = TransferTiming();
        m_cut.stop();
        const QString scheme = url.scheme().toLower();
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
            return Fail(QStringLiteral("not fetched: %1").arg(url.toString()));
        const bool tls = scheme == QLatin1String("https");
        if (tls && !QSslSocket::supportsSsl())
            return Fail(QStringLiteral("no TLS library for %1").arg(url.toString()));
        QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty())
            path = "/";
        if (url.hasQuery())
            path += "?" + url.query(QUrl::FullyEncoded).toUtf8();
        const int defaultPort = tls ? 443 : 80;
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        // A colon in the host means an IPv6 address, which the Host header needs in brackets:
        // "::1" becomes "[::1]".
        if (host.contains(':'))
            host = "[" + host + "]";
        if (url.port(defaultPort) != defaultPort)
            host += ":" + QByteArray::number(url.port());
        QByteArray out = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " +
                         (m_request.userAgent.isEmpty() ? QByteArray("libmpv") : m_request.userAgent.toUtf8()) +
                         "\r\nAccept: */*\r\n";
        // The last byte of a range is inclusive, hence the -1: offset 1000 and length 500 give
        // "bytes=1000-1499". With no length the range is left open.
        out += offset >= 0 ? "Range: bytes=" + QByteArray::number(offset) + "-" +
                                 (length > 0 ? QByteArray::number(offset + length - 1) : QByteArray()) + "\r\n"
                           : QByteArray("Range: bytes=0-\r\n");
        // One request per connection: a body with neither a length nor chunked coding can then end
        // where the server closes.
        out += "Connection: close\r\n";
        if (!m_request.referer.isEmpty())
            out += "Referer: " + m_request.referer.toUtf8() + "\r\n";
        if (!url.userName().isEmpty())
            out += "Authorization: Basic " +
                   (url.userName(QUrl::FullyDecoded) + QLatin1Char(':') + url.password(QUrl::FullyDecoded))
                       .toUtf8()
                       .toBase64() +
                   "\r\n";
        for (const auto& [name, value] : m_request.headers)
            out += name.toUtf8() + ": " + value.toUtf8() + "\r\n";
        out += "\r\n";
        // Kept until the socket is ready; Send writes it from the connected or encrypted signal.
        m_out = out;

        if (tls) {
            auto* socket = new QSslSocket(this);
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            // For TLS the request waits for the end of the handshake, not just for the TCP
            // connection.
            connect(socket, &QSslSocket::encrypted, this, [this] { Send(); });
            m_socket = socket;
            // The handlers are attached before connecting, so that an early error is not missed.
            Watch();
            socket->connectToHostEncrypted(url.host(), quint16(url.port(defaultPort)));
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QTcpSocket::connected, this, [this] { Send(); });
            Watch();
            m_socket->connectToHost(url.host(), quint16(url.port(defaultPort)));
        }
    }

    void Watch() {
        QAbstractSocket* socket = m_socket;
        connect(socket, &QAbstractSocket::readyRead, this, [this, socket] {
            // A redirect or a followed playlist replaces m_socket; a signal from an earlier socket
            // must not be read as news of the current one.
            if (socket == m_socket)
                Readable();
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
            if (socket == m_socket)
                Closed();
        });
    }

    void Send() { m_socket->write(m_out); }

    void Readable() {
        // Taken before the data is read and parsed, so that this work does not count as transfer
        // time.
        const qint64 now = NowNs();
        const QByteArray data = m_socket->readAll();
        if (data.isEmpty())
            return;
        if (!m_inBody) {
            m_head += data;
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                // An answer whose header has not ended after 64 KiB is given up, which bounds
                // m_head.
                if (m_head.size() > 64 * 1024)
                    Fail(QStringLiteral("%1: no HTTP answer").arg(m_url.toString()));
                return;
            }
            // Skips the four bytes of the blank line. What follows arrived together with the
            // header but already belongs to the body.
            const QByteArray rest = m_head.mid(end + 4);
            if (!Answer(m_head.left(end)))
                return;  // followed elsewhere, or failed
            m_inBody = true;
            Payload(rest, now, true);
        } else {
            Payload(data, now, false);
        }
    }

    // The answer's header; false when the body is not read (a redirect is followed, or the fetch has failed).
    bool Answer(const QByteArray& head) {
        // Lines are split at '\n', and trimming removes the '\r'. "HTTP/1.1 206 Partial Content"
        // gives the status 206; a missing or unreadable status gives 0 and fails the 2xx test
        // below. "ICY" is the status line of SHOUTcast servers.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        const QByteArray protocol = status.value(0);
        if (!protocol.startsWith("HTTP/") && protocol != "ICY") {
            Fail(QStringLiteral("%1: no HTTP answer").arg(m_url.toString()));
            return false;
        }
        m_status = status.value(1).toInt();
        QByteArray location, transfer;
        for (const QByteArray& raw : lines.mid(1)) {
            const qsizetype colon = raw.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = raw.left(colon).trimmed().toLower();
            const QByteArray value = raw.mid(colon + 1).trimmed();
            if (name == "content-length")
                m_contentLength = value.toLongLong();
            else if (name == "transfer-encoding")
                transfer = value.toLower();
            else if (name == "location")
                location = value;
        }
        if (m_status >= 300 && m_status < 400 && !location.isEmpty()) {
            // Eight redirects are followed and the ninth fails. BodyEnded resets the count for the
            // next playlist entry.
            if (++m_redirects > kMaxRedirects) {
                Fail(QStringLiteral("%1: redirected more than %2 times").arg(m_url.toString()).arg(kMaxRedirects));
                return false;
            }
            // A relative Location is resolved against the current URL. Request has reset the
            // answer's state by the time it returns, so the caller must stop at false.
            Request(m_url.resolved(QUrl::fromEncoded(location)), -1, -1);
            return false;
        }
        if (m_status < 200 || m_status >= 300) {
            Fail(QStringLiteral("http %1").arg(m_status));
            return false;
        }
        // Chunked coding takes precedence over a Content-Length; from here the end of the body is
        // decided by ChunkedBody alone.
        if (transfer.contains("chunked")) {
            m_chunked = std::make_unique<ChunkedBody>();
            m_contentLength = -1;
        }
        return true;
    }

    // Takes the next body bytes: removes the transfer coding, records their arrival, classifies
    // the body if that is still open, and feeds a playlist to the counter or the text buffer.
    // Media bytes are counted and not kept.
    void Payload(const QByteArray& data, qint64 now, bool withHeader) {
        qint64 carried = 0;
        QByteArray bytes;
        if (m_chunked) {
            if (!m_chunked->Feed(data.constData(), data.size(), &bytes, carried))
                return Fail(QStringLiteral("%1: broken chunked body").arg(m_url.toString()));
        } else {
            // Bytes beyond the announced length are not counted: with a length of 100 and 90
            // received, 15 new bytes carry 10.
            carried = m_contentLength >= 0 ? std::min<qint64>(data.size(), m_contentLength - m_received) : data.size();
            bytes = data.left(carried);
        }
        m_received += carried;
        if (withHeader)
            m_timing.Header(now, carried);
        else
            m_timing.Read(now, carried);
        if (m_body == Body::Unknown) {
            m_peek += bytes;
            Classify(Ended());
            // Classify may have ended the job, for instance on a web page. If it is still
            // undecided, the bytes stay in m_peek for the next call.
            if (m_finished || m_body == Body::Unknown)
                return;  // decided, or too little to tell yet
            // All bytes held back so far go on together, so the playlist code below sees the body
            // from its start.
            bytes = std::exchange(m_peek, QByteArray());
            // The timing window opens when media is recognised, so connecting, redirects and
            // playlists do not use it up.
            if (m_body == Body::Media)
                m_cut.start(SourceFetch::TimedMs);
        }
        if (m_body == Body::Playlist && m_mode == Mode::Count) {
            m_counter.Feed(bytes);
            // More entries than the limit settle the answer, so the rest is not downloaded. With a
            // limit of 10 the count reported is then 11.
            if (m_counter.entries() > m_limit)
                return FinishCount(m_counter.entries());
        } else if (m_body == Body::Playlist) {
            m_text += bytes;
            if (m_text.size() > kMaxPlaylistBytes)
                return Fail(
                    QStringLiteral("%1: playlist longer than %2 bytes").arg(m_url.toString()).arg(kMaxPlaylistBytes));
        }
        if (Ended())
            BodyEnded();
    }

    // Without chunked coding or a length this stays false, and the end comes from Closed.
    bool Ended() const { return m_chunked ? m_chunked->done() : m_contentLength >= 0 && m_received >= m_contentLength; }

    // What the body is, from its first bytes: a playlist (text of "#" lines), media, or something that is
    // neither (a page). Undecided until enough has come, unless `now`.
    void Classify(bool now) {
        qsizetype start = 0;
        if (m_peek.startsWith("\xEF\xBB\xBF"))
            start = 3;
        while (start < m_peek.size() && QChar::isSpace(uchar(m_peek.at(start))))
            ++start;
        // Seven bytes are the length of "#EXTM3U". A body that has already ended is judged on what
        // there is, even if that is nothing.
        if (m_peek.size() - start < 7 && !now)
            return;
        const QByteArray head = m_peek.mid(start, 7);
        if (head.startsWith('#'))
            m_body = Body::Playlist;
        else if (head.startsWith('<') || head.startsWith('['))
            return Fail(QStringLiteral("%1: not media (%2)").arg(m_url.toString(), QString::fromLatin1(head)));
        else if (m_mode == Mode::Count)
            return FinishCount(-1);
        else
            m_body = Body::Media;
        // Counting insists on the "#EXTM3U" header, so other text starting with '#' gives -1. A
        // speed sample accepts any leading '#' as a playlist.
        if (m_mode == Mode::Count && !m_peek.mid(start).startsWith("#EXTM3U"))
            FinishCount(-1);
    }

    void BodyEnded() {
        if (m_finished)
            return;
        // Unknown means that the connection closed before there were enough bytes to classify. In
        // count mode FinishTimed turns this into -1.
        if (m_body == Body::Media || m_body == Body::Unknown)
            return FinishTimed();
        if (m_mode == Mode::Count) {
            // Counts a last line that has no line feed.
            m_counter.End();
            return FinishCount(m_counter.entries());
        }
        const PlaylistChoice choice = ChoosePlaylistEntry(m_text, m_url);
        if (choice.kind == PlaylistChoice::Kind::None)
            return Fail(QStringLiteral("%1: a playlist without an entry to time").arg(m_url.toString()));
        // Four playlists may be followed, and the fifth fails. This also ends a playlist that
        // refers to itself.
        if (++m_playlists > kMaxPlaylists)
            return Fail(QStringLiteral("%1: playlists nested too deep").arg(m_url.toString()));
        m_redirects = 0;
        Request(choice.url, choice.offset, choice.length);
    }

    // Runs for any socket error, which in Qt includes the server closing the connection. Within a
    // body that is a normal end; before one it is a failure.
    void Closed() {
        if (m_finished)
            return;
        if (m_inBody) {
            // The end of a body delimited by the connection (or cut short: what came is timed).
            Readable();
            if (!m_finished)
                BodyEnded();
            return;
        }
        Fail(QStringLiteral("%1: %2").arg(m_url.toString(), m_socket->errorString()));
    }

    void Deadline() {
        // Media that has begun to arrive still gives a measurement from what came; anything
        // earlier in the chain is a failure.
        if (m_mode == Mode::Speed && m_body == Body::Media)
            return FinishTimed();
        Fail(QStringLiteral("%1: no answer within %2 ms")
                 .arg(m_url.toString())
                 .arg(m_mode == Mode::Speed ? SourceFetch::SampleLimitMs : kCountLimitMs));
    }

    void FinishTimed() {
        if (m_finished)
            return;
        if (m_mode == Mode::Count)
            return FinishCount(-1);
        SpeedSample sample;
        const qint64 rate = m_timing.BytesPerSecond();
        // A negative rate means that nothing could be measured; it is reported as 0 with measured
        // false.
        sample.measured = rate >= 0;
        sample.bytesPerSecond = std::max<qint64>(rate, 0);
        sample.what = QStringLiteral("%1: %2 bytes in %3 ms")
                          .arg(m_url.toString())
                          .arg(m_timing.bodyBytes())
                          .arg(double(m_timing.durationNs()) / 1e6, 0, 'f', 1);
        Report(sample);
    }

    void Fail(const QString& why) {
        if (m_finished)
            return;
        // Counting has a single failure answer, -1, and the reason is dropped.
        if (m_mode == Mode::Count)
            return FinishCount(-1);
        SpeedSample sample;
        sample.what = why;
        Report(sample);
    }

    void Report(const SpeedSample& sample) {
        // The callback and the sample are copied into the queued call, because the job may be
        // deleted before the call runs on the other thread.
        if (m_report)
            m_link->post([report = m_report, sample] { report(sample); });
        Finish();
    }

    void FinishCount(int entries) {
        if (m_finished)
            return;
        if (m_countReport)
            m_link->post([report = m_countReport, entries] { report(entries); });
        Finish();
    }

    // The common end of a job, also reached directly from the watch timer on cancellation, when
    // nothing is reported. m_finished makes a second call harmless and tells the handlers still on
    // the stack to stop.
    void Finish() {
        if (m_finished)
            return;
        m_finished = true;
        Drop();
        m_deadline.stop();
        m_cut.stop();
        m_watch.stop();
        // Deferred, because this usually runs inside a signal from one of the job's own timers or
        // sockets.
        deleteLater();
    }

    void Drop() {
        if (!m_socket)
            return;
        // Disconnected before the abort, so that signals caused by aborting do not come back into
        // Closed. The socket is deleted later because it may be the one now emitting.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    const std::function<void(const SpeedSample&)> m_report;
    const std::function<void(int)> m_countReport;
    std::shared_ptr<SourceFetch::Link> m_link;
    const FetchRequest m_request;
    const Mode m_mode;
    const int m_limit;
    QElapsedTimer m_clock;
    QTimer m_deadline{this};
    QTimer m_cut{this};
    QTimer m_watch{this};
    QAbstractSocket* m_socket = nullptr;
    QByteArray m_out;
    QUrl m_url;
    int m_redirects = 0;
    int m_playlists = 0;
    QByteArray m_head;
    bool m_inBody = false;
    int m_status = 0;
    // -1 while the length is unknown: not announced, or the body is chunked.
    qint64 m_contentLength = -1;
    // Payload bytes only; chunk framing is not included, so it can be compared with
    // m_contentLength.
    qint64 m_received = 0;
    std::unique_ptr<ChunkedBody> m_chunked;
    Body m_body = Body::Unknown;
    QByteArray m_peek;
    QByteArray m_text;
    EntryCounter m_counter;
    TransferTiming m_timing;
    bool m_finished = false;
};

// Must be called on the thread that is to get the reports. The receiver is owned by the handle,
// whose destructor deletes it.
std::shared_ptr<SourceFetch::Link> NewLink() {
    auto link = std::make_shared<SourceFetch::Link>();
    link->receiver = new QObject;  // on the calling thread, where the reports run
    return link;
}

}  // namespace

// Picks the entry to time next: the variant with the highest bandwidth in a master playlist, the
// first segment of a finished playlist, or the last listed, so the newest, segment of a live one.
// The kind stays None when there is no entry.
PlaylistChoice ChoosePlaylistEntry(const QByteArray& text, const QUrl& base) {
    PlaylistChoice best, first, last;
    // Starts below 0 so that a variant without a readable bandwidth, which counts as 0, can still
    // be chosen.
    qint64 bestBandwidth = -1;
    bool master = false, inVariant = false, ended = false;
    qint64 variantBandwidth = 0;
    qint64 rangeLength = -1, rangeOffset = -1, nextOffset = 0;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith("#EXT-X-STREAM-INF:")) {
            master = true;
            inVariant = true;
            variantBandwidth = 0;
            // The value starts 10 characters after the name and runs to the next comma or the
            // line's end. In "#EXT-X-STREAM-INF:BANDWIDTH=1280000,..." the name is at 18 and the
            // comma at 35, which leaves 7 digits.
            const qsizetype at = line.indexOf("BANDWIDTH=");
            if (at >= 0 && (at == 18 || line.at(at - 1) == ',' || line.at(at - 1) == ':'))
                variantBandwidth =
                    line.mid(at + 10, line.indexOf(',', at) < 0 ? -1 : line.indexOf(',', at) - at - 10).toLongLong();
        } else if (line.startsWith("#EXT-X-BYTERANGE:")) {
            // The form is length[@offset]; without an offset the range follows the previous one.
            // "500@1000" covers bytes 1000 to 1499, and a following "300" starts at 1500.
            const QByteArray range = line.mid(17);
            const qsizetype at = range.indexOf('@');
            rangeLength = range.left(at < 0 ? range.size() : at).toLongLong();
            rangeOffset = at < 0 ? nextOffset : range.mid(at + 1).toLongLong();
        } else if (line.startsWith("#EXT-X-ENDLIST")) {
            ended = true;
        } else if (!line.startsWith('#')) {
            PlaylistChoice entry;
            entry.url = base.resolved(QUrl::fromEncoded(line));
            if (inVariant) {
                entry.kind = PlaylistChoice::Kind::Variant;
                // Strictly greater, so of equal bandwidths the first listed wins.
                if (variantBandwidth > bestBandwidth) {
                    bestBandwidth = variantBandwidth;
                    best = entry;
                }
                inVariant = false;
                continue;
            }
            entry.kind = PlaylistChoice::Kind::Segment;
            if (rangeLength > 0) {
                entry.offset = rangeOffset;
                entry.length = rangeLength;
                nextOffset = rangeOffset + rangeLength;
            }
            // A byte range applies to the next segment only.
            rangeLength = -1;
            if (first.kind == PlaylistChoice::Kind::None)
                first = entry;
            last = entry;
        }
    }
    if (master)
        return best;
    return ended ? first : last;
}

// Lines may be split between calls, so the unfinished tail waits in m_partial: "seg1.t" and then
// "s\nseg2.ts\n" count as two entries. The loop stops once the count passes the limit.
void EntryCounter::Feed(const QByteArray& bytes) {
    qsizetype from = 0;
    for (qsizetype end = bytes.indexOf('\n'); end >= 0 && m_entries <= m_limit; end = bytes.indexOf('\n', from)) {
        if (m_partial.isEmpty()) {
            Line(bytes.mid(from, end - from));
        } else {
            m_partial += bytes.mid(from, end - from);
            Line(m_partial);
            m_partial.clear();
        }
        from = end + 1;
    }
    // Line needs just the first character that is not blank, so a very long line can be cut; this
    // bounds the memory it takes.
    if (m_partial.size() < 64 * 1024)  // only its start matters
        m_partial += bytes.mid(from, 64 * 1024);
}

void EntryCounter::End() {
    if (!m_partial.isEmpty())
        Line(m_partial);
    m_partial.clear();
}

void EntryCounter::Line(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (m_entries <= m_limit && !trimmed.isEmpty() && !trimmed.startsWith('#'))
        ++m_entries;
}

// The caller must keep the returned handle, as destroying it cancels the fetch. The report is
// queued even when the job ends at once, so done does not run inside this call.
std::unique_ptr<SourceFetch> SourceFetch::SampleSpeed(const FetchRequest& request,
                                                      std::function<void(const SpeedSample&)> done) {
    auto link = NewLink();
    FetchThread::Post([link, request, done = std::move(done)] {
        // A handle destroyed before the worker gets here means that no connection is made.
        if (!link->cancelled.load())
            new FetchJob(link, request, FetchJob::Mode::Speed, 0, done, nullptr);  // deletes itself
    });
    return std::unique_ptr<SourceFetch>(new SourceFetch(link));
}

// Reports the number of entries, limit + 1 when there are more than limit, or -1 when the source
// could not be read as a playlist.
std::unique_ptr<SourceFetch> SourceFetch::CountEntries(const FetchRequest& request, int limit,
                                                       std::function<void(int entries)> done) {
    auto link = NewLink();
    FetchThread::Post([link, request, limit, done = std::move(done)] {
        if (!link->cancelled.load())
            new FetchJob(link, request, FetchJob::Mode::Count, limit, nullptr, done);  // deletes itself
    });
    return std::unique_ptr<SourceFetch>(new SourceFetch(link));
}

// Belongs on the thread that started the fetch, where the receiver lives and its reports run. It
// does not wait for the worker: the job notices the cancellation at its next watch tick.
SourceFetch::~SourceFetch() {
    QObject* receiver = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_link->lock);
        // Cleared under the lock, so a job that posts from now on finds no receiver and drops its
        // report.
        receiver = std::exchange(m_link->receiver, nullptr);
    }
    m_link->cancelled = true;
    delete receiver;  // reports posted to it and not run yet go with it
}

}  // namespace kestrova
