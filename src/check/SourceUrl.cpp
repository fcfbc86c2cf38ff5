#include "check/SourceUrl.h"

#include "common/TextUtil.h"
#include "fileguard/FileGuard.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace kestrova {

namespace {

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

// The local file a source names, as the engine would take it: a path, or what follows "file:" (a host part such
// as "." or ".." is part of the path there), percent-decoded. Empty for a network source.
QString LocalPath(const QString& source) {
    if (!source.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return source.contains(QLatin1String("://")) ? QString() : source;
    QString rest = QUrl::fromPercentEncoding(source.mid(5).toUtf8());
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    if (rest.startsWith(QLatin1String("localhost/"), Qt::CaseInsensitive))
        rest = rest.mid(9);
    return rest;
}

// Whether the engine's open of the source would be refused by the file guard: it is not started on it at all.
bool NamesOpenStore(const QString& source) {
    const QString local = LocalPath(source);
    return !local.isEmpty() && fileguard::IsProtected(QFile::encodeName(local).constData(), true);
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
        if (eq <= 0)
            continue;
        const QString name = Decode(pair.left(eq)).trimmed();
        const QString value = Decode(pair.mid(eq + 1)).trimmed();
        if (!IsToken(name) || HasControl(value))
            continue;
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
    // The file guard refuses the engine's open of a store's file in any case (fileguard/FileGuard.h); a source
    // that plainly names one is not even started.
    if (NamesOpenStore(trimmed))
        return false;
    const qsizetype separator = trimmed.indexOf(QLatin1String("://"));
    if (separator < 0)
        return true;  // a path
    static const char* const allowed[] = {"http",  "https",  "rtmp", "rtmps", "rtmpt", "rtmpts",
                                          "rtmpe", "rtmpte", "rtsp", "rtsps", "rtp",   "srt",
                                          "udp",   "mms",    "mmsh", "mmst",  "ftp",   "file"};
    const QString scheme = trimmed.left(separator);
    for (const char* name : allowed) {
        if (SameTextAscii(scheme, QLatin1String(name)))
            return true;
    }
    return false;
}

}  // namespace kestrova
