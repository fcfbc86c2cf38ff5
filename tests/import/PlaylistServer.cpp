/*
 * Answers HTTP requests on a loopback port with canned replies, and makes the gzip bodies and TLS
 * certificates those replies may need. A connection enters through incomingConnection(), is hooked
 * up by serve(), and read() gathers its bytes until a request head parses; answer() then writes
 * the route's reply, parks it or stays silent. Long generated bodies go out through pump(), which
 * the socket's bytesWritten signal calls again until nothing is left. State kept by socket pointer
 * lives in m_pending, m_streamLeft and m_held, and is dropped when that socket disconnects.
 */
#include "PlaylistServer.h"

#include "support/FileContents.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>

#include <array>

namespace kestrova::test {

namespace {

// The checksum for gzip's trailer, which the Adler-32 at the end of qCompress's output cannot
// supply. The table is built on the first call and kept. Empty input gives 0, as the start value
// and the final XOR cancel out.
quint32 Crc32(const QByteArray& bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> made{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[i] = c;
        }
        return made;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Writes the low byte first whatever the machine's own byte order: 0x01020304 is appended as 04 03
// 02 01.
void AppendLittleEndian(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Lines of a playlist, repeated to make a streamed body.
const QByteArray& StreamBlock() {
    static const QByteArray block = [] {
        QByteArray made;
        // Adds whole lines only, so the block ends at a line break and can be repeated. A line
        // with a four-digit number takes 39 bytes; the last one starts at byte 65471 at the
        // latest, so the block stays under 65536.
        for (int i = 0; made.size() < 65536 - 64; ++i)
            made += "Channel " + QByteArray::number(i) + ",http://127.0.0.1:9/s/" + QByteArray::number(i) + "\n";
        return made;
    }();
    return block;
}

}  // namespace

std::optional<TlsIdentity> TlsIdentity::SelfSigned(const QString& folder, const QString& subjectAltName) {
    const QString name = QString(subjectAltName).replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString keyPath = QDir(folder).filePath(name + QStringLiteral(".key"));
    const QString certificatePath = QDir(folder).filePath(name + QStringLiteral(".pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   keyPath, "-out", certificatePath, "-days", "2", "-subj", "/CN=Kestrova test server", "-addext",
                   "subjectAltName=" + subjectAltName});
    // waitForFinished() is false when the program could not start or ran out of time; the exit
    // code means something only after a normal exit, so the status is tested before it.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("openssl could not make a certificate: %s %s", qPrintable(openssl.errorString()),
                 openssl.readAllStandardError().constData());
        return std::nullopt;
    }
    TlsIdentity identity;
    identity.certificate = QSslCertificate(ReadFile(certificatePath, {}), QSsl::Pem);
    identity.key = QSslKey(ReadFile(keyPath, {}), QSsl::Ec, QSsl::Pem);
    // A zero exit code says only that openssl was content; Qt must also be able to load both
    // results.
    if (identity.certificate.isNull() || identity.key.isNull()) {
        qWarning("the certificate made by openssl does not load");
        return std::nullopt;
    }
    return identity;
}

QByteArray Gzip(const QByteArray& bytes, int level) {
    // qCompress gives a 4-byte length, then a zlib stream: a 2-byte header, the deflate data, a 4-byte Adler-32.
    const QByteArray zlib = qCompress(bytes, level);
    // The length is passed because the header holds zero bytes, at which a plain C string would
    // end.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Skips 4 + 2 bytes in front and leaves off 4 at the end: of a 30-byte result, the 20 bytes
    // from offset 6 are kept.
    out += zlib.mid(6, zlib.size() - 6 - 4);
    AppendLittleEndian(out, Crc32(bytes));
    AppendLittleEndian(out, quint32(bytes.size()));
    return out;
}

// No port is asked for, so the system picks a free one and several servers can run side by side;
// url() tells which it was. Without a listener no test could mean anything, so failure ends the
// program.
PlaylistServer::PlaylistServer(std::optional<TlsIdentity> tls) : m_tls(std::move(tls)) {
    if (!listen(QHostAddress::LocalHost))
        qFatal("the playlist server cannot listen on 127.0.0.1: %s", qPrintable(errorString()));
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection())
            serve(socket);
    });
}

PlaylistServer::~PlaylistServer() {
    close();
}

QString PlaylistServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(secure() ? "https" : "http").arg(serverPort()).arg(path);
}

void PlaylistServer::redirect(const QByteArray& path, const QByteArray& location, const QByteArray& status) {
    Route moved;
    moved.status = status;
    moved.headers = {{"Location", location}};
    route(path, moved);
}

QList<PlaylistServer::Request> PlaylistServer::requestsOf(const QByteArray& path) const {
    QList<Request> found;
    for (const Request& request : m_requests) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

// The list is taken out of m_held before the loop, because answering closes connections, and the
// disconnect handler in serve() removes entries from m_held. Clearing the held flag in the copy
// keeps answer() from parking the route again.
void PlaylistServer::release() {
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, route] : held) {
        Route answered = route;
        answered.held = false;
        answer(socket, answered);
    }
}

// Listens briefly so that the system names a free port, then gives it up; a connection tried there
// afterwards finds no listener.
quint16 PlaylistServer::RefusedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("no free loopback port");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Without an identity the base class makes an ordinary socket. With one, the certificate and key
// must be in place before the handshake starts, and addPendingConnection() puts the socket in the
// queue that the constructor's loop empties. A descriptor the socket cannot take is dropped
// without being queued.
void PlaylistServer::incomingConnection(qintptr descriptor) {
    if (!m_tls) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_tls->certificate);
    socket->setPrivateKey(m_tls->key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->startServerEncryption();
    addPendingConnection(socket);
}

void PlaylistServer::serve(QTcpSocket* socket) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
    // The entries must go with the socket, since a later one may be given the same address, and
    // release() must not write to a dead one. deleteLater() is used because this runs inside the
    // socket's own signal.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        ++m_closed;
        m_pending.remove(socket);
        m_streamLeft.remove(socket);
        m_held.removeIf([socket](const auto& held) { return held.first == socket; });
        socket->deleteLater();
    });
}

// A head may arrive in several pieces, so bytes pile up in m_pending until it parses. They are
// cleared before answering, and the route is copied, so neither depends on the hashes while
// answer() runs.
void PlaylistServer::read(QTcpSocket* socket) {
    QByteArray& pending = m_pending[socket];
    pending += socket->readAll();
    const std::optional<Request> head = ParseRequestHead(pending);
    if (!head)
        return;
    pending.clear();
    const Request request = *head;
    m_requests.append(request);
    Route route;
    const auto found = m_routes.constFind(request.path);
    if (found != m_routes.cend()) {
        route = *found;
    } else {
        route.status = "404 Not Found";
        route.body = "no such list\n";
    }
    answer(socket, route);
}

// Silent is tested before held, so a route with both is never answered, not even by release(). A
// streamed body has no announced length and its end is marked by the close; a route with
// announcedLength leaves the connection open after its body.
void PlaylistServer::answer(QTcpSocket* socket, const Route& route) {
    if (route.silent)
        return;
    if (route.held) {
        m_held.append({socket, route});
        return;
    }
    QByteArray head = "HTTP/1.1 " + route.status + "\r\n";
    for (const auto& [name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    if (route.streamedBytes < 0)
        head += "Content-Length: " +
                QByteArray::number(route.announcedLength >= 0 ? route.announcedLength : route.body.size()) + "\r\n";
    head += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (route.streamedBytes >= 0) {
        m_streamLeft.insert(socket, route.streamedBytes);
        pump(socket);
        return;
    }
    socket->write(route.body);
    if (route.announcedLength < 0)
        socket->disconnectFromHost();  // after what was written has gone
}

// Called once by answer() and again whenever the socket has written something; for a socket
// without a streamed body it does nothing. The loop stops once 262144 bytes or more are queued.
// The last piece is cut to what is left, perhaps in the middle of a line, so the total is exact. A
// length of 0 closes at once.
void PlaylistServer::pump(QTcpSocket* socket) {
    const auto left = m_streamLeft.find(socket);
    if (left == m_streamLeft.end())
        return;
    // A block at a time, as the socket takes it: the body is never held whole.
    while (*left > 0 && socket->bytesToWrite() < 4 * 65536) {
        const QByteArray& block = StreamBlock();
        const qint64 size = qMin<qint64>(*left, block.size());
        socket->write(block.constData(), size);
        *left -= size;
    }
    if (*left == 0) {
        // Removed before the close, so that a further bytesWritten signal finds no entry and does
        // not close a second time.
        m_streamLeft.erase(left);
        socket->disconnectFromHost();
    }
}

}  // namespace kestrova::test
