#pragma once

#include "support/HttpRequest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

namespace kestrova::test {

// A certificate and its key, made by the openssl command for one test run.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
    // A self-signed certificate for `subjectAltName` ("IP:127.0.0.1", "DNS:elsewhere.invalid"), written into
    // `folder`; nullopt (with a warning saying why) when openssl is missing or fails.
    static std::optional<TlsIdentity> SelfSigned(const QString& folder, const QString& subjectAltName);
};

// gzip's format of `bytes` (RFC 1952), as a server sends a body with "Content-Encoding: gzip".
QByteArray Gzip(const QByteArray& bytes, int level = 6);

// A small HTTP/1.1 server of playlists on 127.0.0.1, over TLS when given an identity, on the thread that makes it
// (its sockets are served while that thread runs its event loop). Each path answers as its route says, every
// answer closing its connection; unknown paths answer 404. Every request is recorded.
class PlaylistServer : public QTcpServer {
public:
    struct Route {
        QByteArray status = "200 OK";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;  // sent after the status line (Location, Content-Encoding)
        // >= 0: "Content-Length" announces this instead, the body is sent and the connection then stays open
        // without another byte (a larger list than allowed, or a server that stalls half-way).
        qint64 announcedLength = -1;
        // >= 0: a body of this many bytes of playlist lines, made as it is sent, without "Content-Length".
        qint64 streamedBytes = -1;
        bool silent = false;  // the request is read and never answered
        bool held = false;    // answered once release() is called

        // An answer with `body` and `status`.
        static Route Body(const QByteArray& body, const QByteArray& status = "200 OK") {
            Route route;
            route.body = body;
            route.status = status;
            return route;
        }
    };
    using Request = HttpRequest;

    explicit PlaylistServer(std::optional<TlsIdentity> tls = std::nullopt);
    ~PlaylistServer() override;

    bool secure() const { return m_tls.has_value(); }
    QString url(const QString& path) const;
    void route(const QByteArray& path, const Route& route) { m_routes.insert(path, route); }
    // A route that redirects to `location` with `status` ("302 Found").
    void redirect(const QByteArray& path, const QByteArray& location, const QByteArray& status = "302 Found");
    const QList<Request>& requests() const { return m_requests; }
    // The requests whose path is `path`.
    QList<Request> requestsOf(const QByteArray& path) const;
    // Connections that have ended (the client closed or aborted), of all accepted.
    int closedConnections() const { return m_closed; }
    // Answers the held requests.
    void release();

    // A loopback port on which nothing listens.
    static quint16 RefusedPort();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket* socket);
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Route& route);
    void pump(QTcpSocket* socket);

    std::optional<TlsIdentity> m_tls;
    QHash<QByteArray, Route> m_routes;
    QHash<QTcpSocket*, QByteArray> m_pending;  // bytes of a request still coming
    QHash<QTcpSocket*, qint64> m_streamLeft;   // streamed bodies still to send
    QList<QPair<QTcpSocket*, Route>> m_held;
    QList<Request> m_requests;
    int m_closed = 0;
};

}  // namespace kestrova::test
