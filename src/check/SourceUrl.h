#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace kestrova {

// A stored source URL split into what is requested and the HTTP headers to send with it. The widespread form
// "URL|User-Agent=…&Referer=…" carries headers after the first "|": "&"-separated name=value pairs, names
// compared without letter case, values URL-decoded. The request goes to the part before "|" only (servers
// answer the suffixed path with 404). A pair whose name is not an HTTP token, or whose name or value holds a
// control character (a line break would inject further headers), is left out. The stored URL is never changed.
struct SourceRequest {
    QString url;
    QString userAgent;                            // empty: the engine's own
    QString referer;                              // empty: none
    QList<QPair<QString, QString>> otherHeaders;  // in the order given
};

SourceRequest ParseSourceUrl(const QString& stored);

}  // namespace kestrova
