#pragma once

#include "import/PlaylistText.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrova {

// The whole fetch of a playlist (connecting, every redirect, the last byte) must end within this, in seconds.
constexpr int kDefaultFetchTimeoutSeconds = 60;
constexpr int kMaxFetchTimeoutSeconds = 3600;
// Redirects followed for one fetch; one more ends it.
constexpr int kMaxFetchRedirects = 10;

// How a playlist is fetched from its address.
struct FetchOptions {
    // Request headers in the order given, sent after the program's own (a "User-Agent" among them takes the place
    // of `userAgent`). "Authorization", "Proxy-Authorization" and "Cookie" go only to the address's own origin
    // (scheme, host and port): a redirect elsewhere drops them.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray userAgent;  // empty: DefaultUserAgent()
    int timeoutSeconds = kDefaultFetchTimeoutSeconds;
    // A server whose certificate is self-signed (or whose chain ends in a root nobody trusts) is accepted; its host
    // name, dates and every other check of the certificate still count.
    bool acceptSelfSigned = false;
};

// "Kestrova/<version>".
QByteArray DefaultUserAgent();

// Whether a playlist argument or typed text is an address to fetch: it starts with "http://" or "https://" (A-Z
// case aside). Anything else is a file name.
bool IsPlaylistAddress(const QString& text);

// A request header given as "Name: value" (blanks around the value dropped). Raises Error, naming the text, when
// the name is empty or no HTTP token, or the text holds a line break or another control character.
QPair<QByteArray, QByteArray> ParseRequestHeader(const QString& text);

// How errors name an address: in double quotes, a password in it left out.
QString AddressName(const QString& address);

// Fetches one playlist over HTTP or HTTPS with Qt Network, on the thread that creates the object (which must run
// its event loop): redirects followed (at most kMaxFetchRedirects, never from https to http, a loop ended when it
// comes back to an address), gzip and deflate accepted and undone, TLS verified, the bytes bounded as a file's
// (PlaylistBytes) and the whole fetch bounded by the time-out. A fetch ends with exactly one finished() or
// failed(), never inside start(); abort() ends it with neither. The failure's text is "Cannot read "<address>".
// <cause>", the cause the server's status, a refused connection, a time-out, too many bytes or a certificate not
// accepted.
class PlaylistFetch : public QObject {
    Q_OBJECT
public:
    explicit PlaylistFetch(QObject* parent = nullptr);
    ~PlaylistFetch() override;

    // Starts fetching `address`; a fetch still running is aborted first.
    void start(const QString& address, const FetchOptions& options = {});
    void abort();
    bool running() const { return m_running; }
    // The address of the fetch, as given to start().
    const QString& address() const { return m_address; }

signals:
    void finished(const QByteArray& bytes);
    void failed(const QString& message);

private:
    void request(const QUrl& url);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onSslErrors(const QList<QSslError>& errors);
    void onDeadline();
    // Ends the fetch with `cause`; the reply is dropped without another signal.
    void fail(const QString& cause);
    void dropReply();
    // Follows the redirect of the current answer, or fails saying why not; false when the fetch ended.
    bool followRedirect(const QUrl& target);
    QString failureCause() const;
    // How failures name the fetch: the address given and, after a redirect, the one requested last.
    QString name() const;

    QNetworkAccessManager* m_manager;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    FetchOptions m_options;
    QString m_address;
    QUrl m_origin;          // the address given
    QUrl m_current;         // the address of the current request
    QList<QUrl> m_visited;  // every address requested, for the loop test
    std::optional<PlaylistBytes> m_bytes;
    QList<QSslError> m_sslErrors;
    bool m_running = false;
    bool m_answered = false;  // the current answer's status line and headers arrived
};

// Fetches `address` as PlaylistFetch does, running an event loop of its own until the fetch ends (the thread's
// other events run meanwhile); raises Error with the failure's text.
QByteArray FetchPlaylistBytes(const QString& address, const FetchOptions& options = {});

// The lines of the playlist at `address`: fetched, then ReadPlaylistLines naming the address, so that an answer
// that is no text ("It is not a playlist") or holds a line the memo cannot take is refused as a file would be.
LoadedPlaylist FetchPlaylist(const QString& address, const FetchOptions& options = {});

}  // namespace kestrova
