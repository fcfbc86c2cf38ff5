/*
 * Answers HTTP requests on a loopback port with bodies registered by path, metering the bytes by
 * elapsed time. The constructor starts a thread, moves the Worker to it and waits until it
 * listens, so the port is known before any request can be made. On that thread, accepted sockets
 * collect bytes until a request head is complete; the matching route then becomes a Transfer,
 * which a timer feeds to the socket piece by piece. Calls from test threads touch only the routes
 * and requests, under a mutex, and an atomic counter; pending bytes and transfers stay on the
 * server's thread and need no lock.
 */
#include "LoopbackServer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace kestrova::test {

// The server's sockets and pacing, all on the server's thread; routes and requests are shared under a lock.
class LoopbackServer::Worker : public QObject {
public:
    explicit Worker(bool silent) : m_silent(silent) {}

    quint16 listen() {
        connect(&m_server, &QTcpServer::newConnection, this, &Worker::accept);
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("loopback server: %s", qPrintable(m_server.errorString()));
        // Paced bytes go out some 4 KB at a time (every 2 ms at 2 MB/s, at most every 20 ms), so that a burst of a
        // few tens of milliseconds keeps its rate, and slow streams cost the server little.
        m_pump.setTimerType(Qt::PreciseTimer);
        m_pump.setInterval(2);
        connect(&m_pump, &QTimer::timeout, this, &Worker::pump);
        return m_server.serverPort();
    }

    // Runs on the caller's thread. Adding a path again replaces its route, and with it the count
    // of answers left.
    void addRoute(const QByteArray& path, const Route& route) {
        const QMutexLocker guard(&m_lock);
        m_routes.insert(path, route);
    }
    QList<Request> requests() const {
        const QMutexLocker guard(&m_lock);
        return m_requests;
    }
    int connections() const { return m_connections.load(); }

private:
    // One answer in progress. sent and limit count header and body as a single run of bytes, so a
    // body offset is sent minus the header's length.
    struct Transfer {
        QTcpSocket* socket = nullptr;
        QByteArray header;
        QByteArray body;  // shared with the route's: a big body is not copied for each request
        qint64 sent = 0;
        qint64 limit = 0;  // bytes that may ever be sent
        qint64 headerSize = 0;
        qint64 bytesPerSecond = 0;
        bool leadSecond = true;
        bool holdOpen = false;  // a stalled stream: the connection stays open with nothing more sent
        QElapsedTimer started;
    };

    void accept() {
        // One newConnection signal may stand for several waiting sockets, hence the loop.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            if (m_silent)
                continue;  // held open, never read, never answered
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            // Forgets the socket before it is deleted, so that no later pump() writes to it.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                for (qsizetype i = m_transfers.size() - 1; i >= 0; --i) {
                    if (m_transfers.at(i).socket == socket)
                        m_transfers.removeAt(i);
                }
                socket->deleteLater();
            });
        }
    }

    static QByteArray Plain(const QByteArray& status, const QByteArray& body) {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    void read(QTcpSocket* socket) {
        // A head may arrive in several pieces, so the bytes are kept per socket until the blank
        // line is there.
        QByteArray& buffer = m_pending[socket];
        buffer += socket->readAll();
        const std::optional<Request> head = ParseRequestHead(buffer);
        if (!head)
            return;
        m_pending.remove(socket);
        const Request request = *head;
        Route route;
        bool known = false, used = false;
        {
            const QMutexLocker guard(&m_lock);
            m_requests.append(request);
            const auto found = m_routes.find(request.path);
            known = found != m_routes.end();
            if (known) {
                // With answers = 1, the first request finds 1 and lowers it to 0, and the second
                // finds 0 and gets 403. The default of -1 is never lowered. A request refused for
                // its User-Agent also uses up an answer.
                used = found->answers == 0;
                if (found->answers > 0)
                    --found->answers;
                // Copied so that makeBody runs after the lock is released and may itself call
                // addRoute() or requests().
                route = *found;
            }
        }

        Transfer transfer;
        transfer.socket = socket;
        if (used || (known && !route.userAgent.isEmpty() && request.headers.value("user-agent") != route.userAgent)) {
            // The whole refusal travels as the header with an empty body; bytesPerSecond stays 0,
            // so it is not paced.
            transfer.header = Plain("403 Forbidden", "forbidden\n");
            transfer.limit = transfer.header.size();
        } else if (!known) {
            transfer.header = Plain("404 Not Found", "not found\n");
            transfer.limit = transfer.header.size();
        } else {
            transfer.body = route.makeBody ? route.makeBody() : route.body;
            const qint64 size = transfer.body.size();
            // A stalling route announces more than it has, so that the client keeps waiting: a
            // body of 1000 bytes with stallAfter 300 announces 8000 and sends 300.
            const qint64 announced = route.stallAfter >= 0 ? size * 8 : size;
            transfer.header = "HTTP/1.1 " + route.status + "\r\nContent-Type: " + route.contentType +
                              "\r\nContent-Length: " + QByteArray::number(announced) + "\r\nConnection: close\r\n";
            for (const auto& [name, value] : route.headers)
                transfer.header += name + ": " + value + "\r\n";
            transfer.header += "\r\n";
            transfer.headerSize = transfer.header.size();
            transfer.limit = route.stallAfter >= 0 ? transfer.headerSize + qMin<qint64>(route.stallAfter, size)
                                                   : transfer.headerSize + size;
            transfer.bytesPerSecond = route.bytesPerSecond;
            transfer.leadSecond = route.leadSecond;
            transfer.holdOpen = route.stallAfter >= 0;
        }
        transfer.started.start();
        m_transfers.append(transfer);
        if (!m_pump.isActive())
            m_pump.start();
        // The first bytes go out now instead of at the next tick.
        pump();
    }

    void pump() {
        // Backwards, because finished transfers are removed on the way.
        for (qsizetype i = m_transfers.size() - 1; i >= 0; --i) {
            Transfer& t = m_transfers[i];
            qint64 allowed = t.limit;
            qint64 most = 256 * 1024;  // at a time, unpaced: as fast as loopback takes it
            if (t.bytesPerSecond > 0) {
                // One second's worth at once, then the rate (a live source as a player meets it); or the rate alone.
                const qint64 lead = t.leadSecond ? t.bytesPerSecond : 0;
                // The total due since the start, not a share per tick, so a late tick catches up.
                // At 1,000,000 bytes/s, half a second in, a 150-byte header allows 1,500,150 bytes
                // with the lead and 500,150 without. The product is taken in double because bytes
                // times nanoseconds can outgrow 64 bits.
                const qint64 paced =
                    t.headerSize + lead + qint64(double(t.bytesPerSecond) * double(t.started.nsecsElapsed()) / 1e9);
                allowed = qMin(allowed, paced);
                most = allowed;
            }
            // Stops filling a socket whose client reads slowly, which bounds the memory held; a
            // later tick goes on from sent.
            if (t.sent < allowed && t.socket->bytesToWrite() < 4 * 1024 * 1024) {
                qint64 chunk = qMin<qint64>(allowed - t.sent, most);
                const qint64 header = t.header.size();
                if (t.sent < header) {
                    // A chunk may span both parts: with 100 of 150 header bytes sent, a chunk of
                    // 80 writes the last 50 and then 30 of the body.
                    const qint64 part = qMin<qint64>(chunk, header - t.sent);
                    t.socket->write(t.header.constData() + t.sent, part);
                    t.sent += part;
                    chunk -= part;
                }
                if (chunk > 0) {
                    t.socket->write(t.body.constData() + (t.sent - header), chunk);
                    t.sent += chunk;
                }
            }
            if (t.sent >= t.header.size() + t.body.size() && !t.holdOpen) {
                // Taken out first, since removeAt() ends the life of t. The transfer goes before
                // the disconnect, which may emit disconnected at once and run the handler that
                // searches the same list.
                QTcpSocket* socket = t.socket;
                m_transfers.removeAt(i);
                socket->disconnectFromHost();  // after the buffered bytes are written
            }
        }
        if (m_transfers.isEmpty()) {
            m_pump.stop();
            return;
        }
        // An unpaced transfer counts as 2^30 bytes/s, which gives the shortest interval. Otherwise
        // 500,000 bytes/s gives 8 ms, and 100,000 would give 40 and is held to 20. The list is not
        // empty here, so fastest is above zero.
        qint64 fastest = 0;
        for (const Transfer& t : m_transfers)
            fastest = std::max(fastest, t.bytesPerSecond > 0 ? t.bytesPerSecond : qint64(1) << 30);
        const int interval = int(std::clamp<qint64>(4096 * 1000 / fastest, 2, 20));
        // Set only on a change, because setting it restarts the running timer.
        if (m_pump.interval() != interval)
            m_pump.setInterval(interval);
    }

    const bool m_silent;
    QTcpServer m_server{this};  // children, so that they move to the server's thread with it
    QTimer m_pump{this};
    mutable QMutex m_lock;
    QHash<QByteArray, Route> m_routes;  // under m_lock
    QList<Request> m_requests;          // under m_lock
    std::atomic<int> m_connections{0};
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<Transfer> m_transfers;
};

LoopbackServer::LoopbackServer(bool silent) : m_worker(new Worker(silent)) {
    m_thread.setObjectName(QStringLiteral("loopback server"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // Blocks until listen() has run on the new thread, so m_port is written before anyone can read
    // it.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

LoopbackServer::~LoopbackServer() {
    // The sockets and timers go on the thread they belong to.
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    // Only after the Worker is gone, as its deletion needs the running event loop; the thread must
    // have ended before m_thread is destroyed.
    m_thread.quit();
    m_thread.wait();
}

QString LoopbackServer::url(const QString& path) const {
    // The path is put in as given, so it needs its leading slash.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void LoopbackServer::addRoute(const QByteArray& path, const Route& route) {
    m_worker->addRoute(path, route);
}

QList<LoopbackServer::Request> LoopbackServer::requests() const {
    return m_worker->requests();
}

int LoopbackServer::connections() const {
    return m_worker->connections();
}

quint16 LoopbackServer::RefusedPort() {
    QTcpServer probe;
    // Port 0 lets the system choose a free port; once the probe closes, nothing listens there.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace kestrova::test
