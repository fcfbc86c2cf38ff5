/*
 * Each accepted socket gathers request text until a blank line, which becomes one recorded request
 * and one queued transfer; a repeating timer then moves the transfers' bytes into their sockets.
 * The route is looked up when the request is complete, so it has to be added before then. Three
 * things hold back a transfer: its byte limit, its pace and how much the socket still has to
 * write. Raw socket pointers are kept in two containers, and both are cleared when the socket
 * disconnects.
 */
#include "LoopbackServer.h"

#include <QTcpSocket>

namespace kestrova::test {

LoopbackServer::LoopbackServer(bool silent) : m_silent(silent) {
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("loopback server: %s", qPrintable(m_server.errorString()));
    m_pump.setInterval(20);
    connect(&m_pump, &QTimer::timeout, this, &LoopbackServer::pump);
}

LoopbackServer::~LoopbackServer() {
    m_pump.stop();
    m_server.close();
}

QString LoopbackServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

quint16 LoopbackServer::RefusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The number has to be read before close(), since serverPort() answers 0 once the server no
    // longer listens.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void LoopbackServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        socket->setParent(this);
        if (m_silent)
            continue;  // held open, never read, never answered
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // Both containers forget the socket before deleteLater() can free it, or a later pump()
        // would write through a dead pointer. Going backwards keeps the indexes still to visit
        // valid after a removal.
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

void LoopbackServer::read(QTcpSocket* socket) {
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // buffer refers into this entry, so the lines are copied out first. Whatever followed the
    // blank line is dropped with it.
    m_pending.remove(socket);
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    m_requests.append(request);

    Transfer transfer;
    transfer.socket = socket;
    const auto route = m_routes.constFind(request.path);
    // A request without a User-Agent compares as an empty value and is refused too.
    if (route != m_routes.cend() && !route->userAgent.isEmpty() &&
        request.headers.value("user-agent") != route->userAgent) {
        const QByteArray body = "forbidden\n";
        transfer.data =
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        transfer.limit = transfer.data.size();
    } else if (route == m_routes.cend()) {
        const QByteArray body = "not found\n";
        transfer.data =
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        transfer.limit = transfer.data.size();
    } else {
        const QByteArray body = route->makeBody ? route->makeBody() : route->body;
        // A stalling route announces eight times its body so that the client keeps waiting: with
        // 1000 bytes and stallAfter 300, it announces 8000 and sends 300.
        const qint64 announced = route->stallAfter >= 0 ? body.size() * 8 : body.size();
        transfer.data = "HTTP/1.1 " + route->status + "\r\nContent-Type: " + route->contentType +
                        "\r\nContent-Length: " + QByteArray::number(announced) + "\r\nConnection: close\r\n\r\n";
        transfer.headerSize = transfer.data.size();
        transfer.data += body;
        transfer.limit = route->stallAfter >= 0 ? transfer.headerSize + qMin<qint64>(route->stallAfter, body.size())
                                                : transfer.data.size();
        transfer.bytesPerSecond = route->bytesPerSecond;
        transfer.leadSecond = route->leadSecond;
        transfer.holdOpen = route->stallAfter >= 0;
    }
    transfer.started.start();
    m_transfers.append(transfer);
    if (!m_pump.isActive())
        m_pump.start();
    pump();
}

void LoopbackServer::pump() {
    for (qsizetype i = m_transfers.size() - 1; i >= 0; --i) {
        Transfer& t = m_transfers[i];
        qint64 allowed = t.limit;
        if (t.bytesPerSecond > 0) {
            // One second's worth at once, then the rate (a live source as a player meets it); or the rate alone.
            const qint64 lead = t.leadSecond ? t.bytesPerSecond : 0;
            // The header is not paced. At 100000 bytes per second with the lead, 500 ms allow the
            // header plus 150000 bytes.
            const qint64 paced = t.headerSize + lead + t.bytesPerSecond * t.started.elapsed() / 1000;
            allowed = qMin(allowed, paced);
        }
        // A slow client holds the writing back here; a fast one gets at most 256 KiB per call,
        // even without a pace.
        if (t.sent < allowed && t.socket->bytesToWrite() < 256 * 1024) {
            const qint64 chunk = qMin<qint64>(allowed - t.sent, 256 * 1024);
            t.socket->write(t.data.constData() + t.sent, chunk);
            t.sent += chunk;
        }
        if (t.sent >= t.data.size() && !t.holdOpen) {
            // t refers into the list and dies with removeAt(), so the pointer is copied first.
            QTcpSocket* socket = t.socket;
            m_transfers.removeAt(i);
            socket->disconnectFromHost();  // after the buffered bytes are written
        }
    }
    if (m_transfers.isEmpty())
        m_pump.stop();
}

}  // namespace kestrova::test
