/*
 * Turns what is known of a source that did not play into one short reason text. FailureReasonOf
 * settles refused sources first, then passes each library line to CauseOfLine, and falls back on
 * the end status only when no line names a cause. Nothing is kept between calls but the compiled
 * patterns.
 */
#include "check/FailureReason.h"

#include <QRegularExpression>

namespace kestrova {

namespace {

// A cause named by one line of the media libraries, or empty.
QString CauseOfLine(const QString& line) {
    static const QRegularExpression http(QStringLiteral(R"(HTTP error (\d{3})|Server returned (\d{3}))"));
    const QRegularExpressionMatch status = http.match(line);
    // Only one alternative captures: "Server returned 404" leaves group 1 empty and fills group 2,
    // giving "http 404".
    if (status.hasMatch())
        return Reason::Http((status.captured(1).isEmpty() ? status.captured(2) : status.captured(1)).toInt());
    // A response's status line: an error status is the cause, others (a redirect, 200) name none.
    static const QRegularExpression response(QStringLiteral(R"(^header='HTTP/\d(?:\.\d)? (\d{3}))"));
    const QRegularExpressionMatch answered = response.match(line);
    if (answered.hasMatch())
        return answered.captured(1).toInt() >= 400 ? Reason::Http(answered.captured(1).toInt()) : QString();
    if (line.contains(QLatin1String("Server returned 4XX")) || line.contains(QLatin1String("Server returned 5XX")))
        return QString();  // the status itself is in the "HTTP error" line
    if (line.contains(QLatin1String("Connection refused")))
        return Reason::Refused;
    if (line.contains(QLatin1String("Failed to resolve hostname")) ||
        line.contains(QLatin1String("Name or service not known")) ||
        line.contains(QLatin1String("Temporary failure in name resolution")) ||
        line.contains(QLatin1String("No address associated with hostname")))
        return Reason::NameNotResolved;
    return QString();
}

}  // namespace

QString FailureReasonOf(const SourceEnd& end) {
    // Must come before the lines are read: the engine was never asked, so no line may override the
    // refusal.
    if (end.status == SourceEnd::Status::NotOpened)
        return end.refusal.isEmpty() ? Reason::ProtocolNotOpened : end.refusal;
    QString cause;
    for (const QString& line : end.libraryLines) {
        // A line without a cause leaves the earlier one standing: "HTTP error 503", then a 200
        // status line, still gives "http 503"; a later "Connection refused" would replace it.
        const QString found = CauseOfLine(line);
        if (!found.isEmpty())
            cause = found;
    }
    if (!cause.isEmpty())
        return cause;
    // Without a default, compilers can warn when a new status is not handled here.
    switch (end.status) {
    case SourceEnd::Status::Running:
        return end.received ? Reason::Stalled : Reason::NothingReceived;
    case SourceEnd::Status::EmptyPlaylist:
        return Reason::EmptyPlaylist;
    case SourceEnd::Status::EndlessPlaylist:
        return Reason::EndlessPlaylist;
    case SourceEnd::Status::TooMuchMemory:
        return Reason::TooMuchMemory;
    case SourceEnd::Status::UnknownFormat:
        return Reason::NotMedia;
    case SourceEnd::Status::NothingToPlay:
        return Reason::NothingDecodable;
    case SourceEnd::Status::LoadingFailed:
    case SourceEnd::Status::Other:
    case SourceEnd::Status::NotOpened:
        break;
    }
    // A failed load after some bytes arrived counts as stalled, like a time-out with data.
    return end.received ? Reason::Stalled : Reason::OpenFailed;
}

}  // namespace kestrova
