#pragma once

#include "HttpRequest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>

#include <functional>

namespace kestrova::test {

// A small HTTP/1.1 server on 127.0.0.1 for the engine tests, on a thread of its own: its pacing keeps to the
// millisecond however busy the test's own thread is with the engines. Each path answers with its body (fixed, or
// made anew for each request: a live playlist), optionally paced to a byte rate (a stream served in real time, or
// a server or link of a known speed) or stalling after some bytes with the connection held open; unknown paths
// answer 404. In silent mode it accepts connections and never reads or answers. Every function may be called on
// any thread; routes may be added while it serves.
class LoopbackServer {
public:
    struct Route {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        // When set, the body of each request (overrides body); called on the server's thread.
        std::function<QByteArray()> makeBody;
        qint64 bytesPerSecond = 0;  // 0: as fast as the socket takes it
        // With bytesPerSecond: the first second's worth goes at once, as live servers start; false: the fixed
        // rate from the first byte of the body on (a link of that speed), the header at once.
        bool leadSecond = true;
        qint64 stallAfter = -1;        // >= 0: send this many bytes, announce the whole body, then go silent
        QByteArray status = "200 OK";  // another status answers with it and the body
        QByteArray userAgent;          // when set, a request with another User-Agent is answered 403
        QList<QPair<QByteArray, QByteArray>> headers;  // further header lines of the answer (a redirect's Location)
        int answers = -1;  // >= 0: only the first so many requests are answered so, later ones get 403 (one session)
    };
    using Request = HttpRequest;

    explicit LoopbackServer(bool silent = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    quint16 port() const { return m_port; }
    QString url(const QString& path) const;
    void addRoute(const QByteArray& path, const Route& route);
    // The requests read so far, oldest first.
    QList<Request> requests() const;
    int connections() const;

    // A loopback port on which nothing listens.
    static quint16 RefusedPort();

private:
    class Worker;
    QThread m_thread;
    Worker* m_worker = nullptr;  // lives on m_thread
    quint16 m_port = 0;
};

}  // namespace kestrova::test
