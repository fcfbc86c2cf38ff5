#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace kestrova::test {

// A small HTTP/1.1 server on 127.0.0.1 for the engine tests, on the thread that creates it (its sockets are
// served while the test runs the event loop). Each path answers with its body (fixed, or made anew for each
// request: a live playlist), optionally paced to a byte rate (a stream served in real time, or a server or link
// of a known speed) or stalling after some bytes with the connection held open; unknown paths answer 404. In
// silent mode it accepts connections and never reads or answers.
class LoopbackServer : public QObject {
public:
    struct Route {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        std::function<QByteArray()> makeBody;  // when set, the body of each request (overrides body)
        qint64 bytesPerSecond = 0;             // 0: as fast as the socket takes it
        // With bytesPerSecond: the first second's worth goes at once, as live servers start; false: the fixed
        // rate from the first byte on (a link of that speed).
        bool leadSecond = true;
        qint64 stallAfter = -1;        // >= 0: send this many bytes, announce the whole body, then go silent
        QByteArray status = "200 OK";  // another status answers with it and the body
        QByteArray userAgent;          // when set, a request with another User-Agent is answered 403
    };
    struct Request {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;  // names in lower case
    };

    explicit LoopbackServer(bool silent = false);
    ~LoopbackServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const;
    void addRoute(const QByteArray& path, const Route& route) { m_routes.insert(path, route); }
    const QList<Request>& requests() const { return m_requests; }
    int connections() const { return m_connections; }

    // A loopback port on which nothing listens.
    static quint16 RefusedPort();

private:
    struct Transfer {
        QTcpSocket* socket = nullptr;
        QByteArray data;  // header and body to send
        qint64 sent = 0;
        qint64 limit = 0;  // bytes that may ever be sent
        qint64 headerSize = 0;
        qint64 bytesPerSecond = 0;
        bool leadSecond = true;
        bool holdOpen = false;  // a stalled stream: the connection stays open with nothing more sent
        QElapsedTimer started;
    };

    void accept();
    void read(QTcpSocket* socket);
    void pump();

    bool m_silent;
    QTcpServer m_server;
    QTimer m_pump;
    QHash<QByteArray, Route> m_routes;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<Transfer> m_transfers;
    QList<Request> m_requests;
    int m_connections = 0;
};

}  // namespace kestrova::test
