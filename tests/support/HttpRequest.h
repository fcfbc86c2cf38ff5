#pragma once

// The requests that the tests' own HTTP servers on 127.0.0.1 read and record. Header only.

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

namespace kestrova::test {

struct HttpRequest {
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
};

// The request whose head (request line and header lines, up to the blank line) stands at the start of `bytes`;
// nothing while the head has not all arrived.
inline std::optional<HttpRequest> ParseRequestHead(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    HttpRequest request;
    request.path = lines.value(0).trimmed().split(' ').value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    return request;
}

}  // namespace kestrova::test
