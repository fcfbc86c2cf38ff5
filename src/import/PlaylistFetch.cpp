/*
 * Downloads a playlist over http or https and hands its bytes to the caller, or one message saying
 * why that failed. Each start() cancels what ran before and sends a request; the reply's signals
 * then drive the rest: the headers accept the answer, refuse it or lead to a redirect's new
 * request, and the body is gathered in m_bytes until the end. One deadline spans the whole chain.
 * m_reply marks the live request, so handlers compare it or test it for null after any step that
 * may have ended or replaced it. FetchPlaylistBytes wraps this in a local event loop for callers
 * that wait.
 */
#include "import/PlaylistFetch.h"

#include "common/Error.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

namespace kestrova {

namespace {

// Token characters of an HTTP field name besides letters and digits.
constexpr char kTokenMarks[] = "!#$%&'*+-.^_`|~";

bool IsHttpScheme(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Puts the scheme's default in place of a missing port, so an https address without a port equals
// the same one with port 443.
int EffectivePort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// Scheme, host and port must all agree: a redirect from http to https on the same host already
// counts as another origin.
bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           EffectivePort(a) == EffectivePort(b);
}

// Headers that carry the user's credentials: they go to the origin the user named, not where it redirects.
bool IsCredentialHeader(const QByteArray& name) {
    const QByteArray lower = name.toLower();
    return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie";
}

}  // namespace

QByteArray DefaultUserAgent() {
    return QByteArrayLiteral("Kestrova/" KESTROVA_VERSION);
}

// Looks at the prefix alone; whether a usable host follows is decided in start().
bool IsPlaylistAddress(const QString& text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Splits at the first colon, so a value may hold more of them: "X-Time: 10:30" gives "X-Time" and
// "10:30". Throws Error on text that is no header.
QPair<QByteArray, QByteArray> ParseRequestHeader(const QString& text) {
    const auto refuse = [&](const QString& why) {
        throw Error(QStringLiteral("\"%1\" is no request header (Name: value): %2").arg(text, why));
    };
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        refuse(QStringLiteral("it has no name before a colon"));
    const QString name = text.left(colon);
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // The name is not trimmed, so a space before the colon is refused. Zero is excluded by
        // hand because strchr() would match the string's terminator.
        const bool token = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                           (u < 0x80 && u != 0 && std::strchr(kTokenMarks, char(u)) != nullptr);
        if (!token)
            refuse(QStringLiteral("its name holds '%1'").arg(c));
    }
    // Trimmed before the check, so a line break at the end is dropped, while one inside is
    // refused: it would end the header line and begin another.
    const QString value = text.mid(colon + 1).trimmed();
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F)
            refuse(QStringLiteral("its value holds a control character"));
    }
    return {name.toLatin1(), value.toUtf8()};
}

// The form of an address for messages: a password is taken out, the user name stays. An address
// without a password is quoted just as it was given.
QString AddressName(const QString& address) {
    QUrl url(address);
    if (url.isValid() && !url.password().isEmpty()) {
        url.setPassword(QString());
        return QLatin1Char('"') + url.toString() + QLatin1Char('"');
    }
    return QLatin1Char('"') + address + QLatin1Char('"');
}

PlaylistFetch::PlaylistFetch(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &PlaylistFetch::onDeadline);
}

PlaylistFetch::~PlaylistFetch() {
    abort();
}

void PlaylistFetch::start(const QString& address, const FetchOptions& options) {
    abort();
    m_options = options;
    if (m_options.userAgent.isEmpty())
        m_options.userAgent = DefaultUserAgent();
    m_address = address;
    m_origin = QUrl(address.trimmed());
    m_current = m_origin;
    m_visited.clear();
    m_running = true;
    const int seconds = qBound(1, m_options.timeoutSeconds, kMaxFetchTimeoutSeconds);
    // Started once here and not again in request(), so redirects share the time. The range is
    // bounded first: a timeout of 0 becomes 1 s.
    m_deadline.start(seconds * 1000);
    if (!m_origin.isValid() || !IsHttpScheme(m_origin) || m_origin.host().isEmpty()) {
        const QString cause = m_origin.isValid() ? QStringLiteral("It is no http:// or https:// address with a host")
                                                 : QStringLiteral("It is no valid address: ") + m_origin.errorString();
        // Never inside start(): the caller sees the fetch running first.
        QTimer::singleShot(0, this, [this, cause, address] {
            // By the time this runs the fetch may have been aborted or started again with another
            // address; then this failure is no longer its own.
            if (m_running && m_address == address && !m_reply)
                fail(cause);
        });
        return;
    }
    request(m_origin);
}

// Ends the fetch without emitting anything. The addresses are kept; only the timer, reply, bytes
// and running state go.
void PlaylistFetch::abort() {
    m_deadline.stop();
    dropReply();
    m_bytes.reset();
    m_running = false;
}

void PlaylistFetch::request(const QUrl& url) {
    m_current = url;
    m_visited.append(url);
    m_answered = false;
    m_bytes.reset();
    m_sslErrors.clear();
    QNetworkRequest request(url);
    // Redirects are followed here, not by Qt: the count, the loop, the downgrade and the credentials are ours.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_options.userAgent);
    // Qt's own guess at a compression bomb (a ratio, past 10 MiB) would refuse large lists that compress well,
    // with no cause named; the bytes' own bound (PlaylistBytes) holds what a compressed answer may unpack to.
    request.setDecompressedSafetyCheckThreshold(-1);
    // Compared with the address the user named, not the previous hop: a chain that returns to that
    // origin gets the credentials again.
    const bool sameOrigin = SameOrigin(url, m_origin);
    for (const auto& [name, value] : m_options.headers) {
        if (sameOrigin || !IsCredentialHeader(name))
            request.setRawHeader(name, value);
    }
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &PlaylistFetch::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &PlaylistFetch::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PlaylistFetch::onFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, &PlaylistFetch::onSslErrors);
}

// m_reply is cleared at once, though the reply itself lives until the queued call; so a new reply
// cannot have the old one's address, which onFinished() relies on.
void PlaylistFetch::dropReply() {
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    // Not from inside the reply's own signal, which this may be called from: the reply would report twice.
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            reply->abort();
            reply->deleteLater();
        },
        Qt::QueuedConnection);
}

QString PlaylistFetch::name() const {
    QString name = AddressName(m_address);
    if (m_current != m_origin)
        name += QStringLiteral(" (redirected to %1)").arg(AddressName(m_current.toString()));
    return name;
}

void PlaylistFetch::fail(const QString& cause) {
    // Both texts go in by one arg() call, so a percent sequence in the address, such as %20, is
    // not taken for a place marker.
    const QString message = QStringLiteral("Cannot read %1. %2").arg(name(), cause);
    // Before the signal, so that a slot may call start() again without its new fetch being
    // cancelled here.
    abort();
    emit failed(message);
}

// Judges the headers once per reply. Without a status it leaves m_answered false, so that
// onFinished() can try again.
void PlaylistFetch::onMetaData() {
    if (!m_reply || m_answered)
        return;
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    m_answered = true;
    const int status = statusValue.toInt();
    // A 3xx answer without a target falls through and is reported by its status below.
    if (status >= 300 && status < 400) {
        QUrl target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isValid())
            target = QUrl::fromEncoded(m_reply->rawHeader("Location"));
        if (target.isValid() && !target.isEmpty()) {
            followRedirect(m_current.resolved(target));
            return;
        }
    }
    if (status < 200 || status >= 300) {
        const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail(QStringLiteral("The server answered %1%2")
                 .arg(status)
                 .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason));
        return;
    }
    bool known = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > kMaxPlaylistFileBytes) {
        fail(QStringLiteral("It holds %1 bytes, at most %2 are read").arg(length).arg(kMaxPlaylistFileBytes));
        return;
    }
    // From here m_bytes being set means that a 2xx answer was accepted and its body is to be kept.
    m_bytes.emplace(name(), known ? length : 0);
}

bool PlaylistFetch::followRedirect(const QUrl& target) {
    if (!IsHttpScheme(target) || target.host().isEmpty()) {
        fail(QStringLiteral("It was redirected to %1, which is no http or https address")
                 .arg(AddressName(target.toString())));
        return false;
    }
    if (m_current.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
        fail(QStringLiteral("It was redirected from https to the plain http address %1, which is not followed")
                 .arg(AddressName(target.toString())));
        return false;
    }
    if (m_visited.contains(target)) {
        fail(QStringLiteral("It was redirected in a loop, back to %1").arg(AddressName(target.toString())));
        return false;
    }
    // The list holds the first address too, so at the nth redirect its size is n: with a limit of
    // 5, the fifth is followed and the sixth refused.
    if (m_visited.size() > kMaxFetchRedirects) {
        fail(QStringLiteral("It was redirected more than %1 times").arg(kMaxFetchRedirects));
        return false;
    }
    dropReply();
    request(target);
    return true;
}

void PlaylistFetch::onReadyRead() {
    if (!m_reply)
        return;
    if (!m_bytes) {
        m_reply->readAll();  // no answer to keep (yet): the status decides at the end
        return;
    }
    char chunk[65536];
    try {
        for (;;) {
            const qint64 read = m_reply->read(chunk, sizeof chunk);
            if (read <= 0)
                break;
            m_bytes->append(chunk, read);
        }
    } catch (const Error& e) {
        // The message goes out as it is, without fail()'s prefix, since the bytes were given the
        // name already. The exception must end here, not pass through Qt's event loop.
        abort();
        emit failed(e.message());
    }
}

void PlaylistFetch::onFinished() {
    if (!m_reply)
        return;
    QNetworkReply* const reply = m_reply;
    onMetaData();  // when no headers were announced before the end
    if (m_reply != reply)
        return;  // ended, or redirected
    // Checked after the headers, so an answer such as 404 is reported by its status and not by
    // Qt's error text.
    if (reply->error() != QNetworkReply::NoError) {
        fail(failureCause());
        return;
    }
    // Takes what arrived since the last readyRead; this can still pass the size bound and end the
    // fetch.
    onReadyRead();
    if (m_reply != reply)
        return;
    if (!m_bytes) {
        fail(QStringLiteral("The server sent no answer"));
        return;
    }
    // Taken before abort(), which destroys m_bytes.
    const QByteArray bytes = m_bytes->take();
    abort();
    emit finished(bytes);
}

void PlaylistFetch::onSslErrors(const QList<QSslError>& errors) {
    m_sslErrors = errors;
    if (!m_options.acceptSelfSigned || !m_reply)
        return;
    // One error of another kind, such as an expired certificate, leaves the whole list standing
    // and the handshake fails.
    for (const QSslError& error : errors) {
        if (error.error() != QSslError::SelfSignedCertificate &&
            error.error() != QSslError::SelfSignedCertificateInChain)
            return;
    }
    m_reply->ignoreSslErrors(errors);
}

void PlaylistFetch::onDeadline() {
    if (!m_running)
        return;
    // Read back from the timer, so the message names the bounded time, not the one asked for.
    const int seconds = m_deadline.interval() / 1000;
    if (!m_answered)
        fail(QStringLiteral("It timed out after %1 s: the server did not answer").arg(seconds));
    else
        fail(QStringLiteral("It timed out after %1 s, %2 bytes received")
                 .arg(seconds)
                 .arg(m_bytes ? m_bytes->size() : 0));
}

// Needs m_reply, so it must be called before fail() drops it.
QString PlaylistFetch::failureCause() const {
    switch (m_reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("The server refused the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("The host %1 was not found").arg(m_current.host());
    case QNetworkReply::RemoteHostClosedError:
        return m_answered ? QStringLiteral("The server closed the connection before the whole answer")
                          : QStringLiteral("The server closed the connection without an answer");
    case QNetworkReply::SslHandshakeFailedError: {
        if (m_sslErrors.isEmpty())
            return QStringLiteral("The secure connection failed: ") + m_reply->errorString();
        QStringList texts;
        for (const QSslError& error : m_sslErrors)
            texts.append(error.errorString());
        texts.removeDuplicates();
        return QStringLiteral("Its certificate is not accepted: ") + texts.join(QStringLiteral("; "));
    }
    default:
        return m_reply->errorString();
    }
}

// Blocks the caller while a local event loop runs, so other events of the thread are handled
// meanwhile. Throws Error on failure.
QByteArray FetchPlaylistBytes(const QString& address, const FetchOptions& options) {
    PlaylistFetch fetch;
    QEventLoop loop;
    QByteArray bytes;
    QString failure;
    bool done = false;
    QObject::connect(&fetch, &PlaylistFetch::finished, &loop, [&](const QByteArray& received) {
        bytes = received;
        done = true;
        loop.quit();
    });
    QObject::connect(&fetch, &PlaylistFetch::failed, &loop, [&](const QString& message) {
        failure = message;
        loop.quit();
    });
    // This relies on start() not reporting inside itself: a quit() before exec() has no effect,
    // and the loop would wait forever.
    fetch.start(address, options);
    loop.exec();
    // A flag and not the bytes decides, since an empty playlist is a valid result.
    if (!done)
        throw Error(failure);
    return bytes;
}

// The lines are read under the address as asked for, not the one it was redirected to.
LoadedPlaylist FetchPlaylist(const QString& address, const FetchOptions& options) {
    return ReadPlaylistLines(FetchPlaylistBytes(address, options), AddressName(address));
}

}  // namespace kestrova
