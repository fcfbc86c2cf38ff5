/*
 * Cuts a stored source string into a request address and its headers, and separately decides by
 * scheme whether an address may be opened. Parsing never fails: a pair that breaks the rules is
 * dropped and the rest are kept. The two functions share no state and neither calls the other, so
 * a parsed address has not yet been checked against the scheme list.
 */
#include "check/SourceUrl.h"

#include "common/TextUtil.h"

#include <QByteArray>
#include <QUrl>

namespace kestrova {

namespace {

// ASCII letters and digits are compared by range, as QChar's own letter test would also accept
// letters outside ASCII. An empty name is no token.
bool IsToken(const QString& name) {
    if (name.isEmpty())
        return false;
    static const QString separators = QStringLiteral("!#$%&'*+-.^_`|~");
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && !separators.contains(c))
            return false;
    }
    return true;
}

bool HasControl(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QString Decode(const QString& text) {
    // "+" stays as it is: user agents written out in lists carry it literally.
    return QUrl::fromPercentEncoding(text.toUtf8());
}

}  // namespace

SourceRequest ParseSourceUrl(const QString& stored) {
    SourceRequest request;
    const qsizetype bar = stored.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        request.url = stored;
        return request;
    }
    request.url = stored.left(bar);
    const QStringList pairs = stored.mid(bar + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Drops a pair without "=" and one with an empty name. Only the first "=" splits, so
        // "X-Id=1=2" gives the value "1=2".
        if (eq <= 0)
            continue;
        // Decoded only after the splitting, so an encoded separator stays in its value:
        // "User-Agent=a%26b" yields "a&b", not two pairs.
        const QString name = Decode(pair.left(eq)).trimmed();
        const QString value = Decode(pair.mid(eq + 1)).trimmed();
        // The name needs no control check of its own, since the token set holds no such character.
        if (!IsToken(name) || HasControl(value))
            continue;
        // A repeated User-Agent or Referer overwrites the earlier one, while other names are
        // appended, duplicates included.
        if (SameTextAscii(name, QStringLiteral("User-Agent")))
            request.userAgent = value;
        else if (SameTextAscii(name, QStringLiteral("Referer")) || SameTextAscii(name, QStringLiteral("Referrer")))
            request.referer = value;
        else
            request.otherHeaders.append({name, value});
    }
    return request;
}

bool IsOpenableSource(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("-"))
        return false;
    const qsizetype separator = trimmed.indexOf(QLatin1String("://"));
    if (separator < 0)
        return true;  // a path
    static const char* const allowed[] = {"http",  "https",  "rtmp", "rtmps", "rtmpt", "rtmpts",
                                          "rtmpe", "rtmpte", "rtsp", "rtsps", "rtp",   "srt",
                                          "udp",   "mms",    "mmsh", "mmst",  "ftp",   "file"};
    // The whole text before the first "://" must equal a listed name, so an empty scheme is
    // refused too.
    const QString scheme = trimmed.left(separator);
    for (const char* name : allowed) {
        if (SameTextAscii(scheme, QLatin1String(name)))
            return true;
    }
    return false;
}

}  // namespace kestrova
