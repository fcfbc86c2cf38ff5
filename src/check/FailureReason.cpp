/*
 * Turns what is known about a source that did not play into one short reason text. A source
 * refused before opening is answered first; otherwise the latest library line that names a cause
 * decides. Without such a line, a run of redirects, then streams nothing decodes, then the end
 * status settle it. The transport stream helpers stand beside this path: they name a codec for
 * each stream type and test those names against a decoder set.
 */
#include "check/FailureReason.h"

#include <QRegularExpression>

namespace kestrova {

namespace {

// A cause named by one line of the media libraries, or empty.
QString CauseOfLine(const QString& line) {
    // Each wording has its own group, so one capture is empty: "HTTP error 404" fills group 1,
    // "Server returned 403" fills group 2.
    static const QRegularExpression http(QStringLiteral(R"(HTTP error (\d{3})|Server returned (\d{3}))"));
    const QRegularExpressionMatch status = http.match(line);
    if (status.hasMatch())
        return Reason::Http((status.captured(1).isEmpty() ? status.captured(2) : status.captured(1)).toInt());
    // A response's status line: an error status is the cause, others (a redirect, 200) name none.
    static const QRegularExpression response(QStringLiteral(R"(^header='HTTP/\d(?:\.\d)? (\d{3}))"));
    // "HTTP/1.1 302" yields 302, below 400, so the line names no cause; "HTTP/2 503" matches too,
    // since the minor version is optional.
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

QString CodecOfStreamType(int type) {
    switch (type) {
    case 0x01:
    case 0x02:
        return QStringLiteral("mpeg2video");
    case 0x03:
    case 0x04:
        return QStringLiteral("mp3");
    case 0x0f:
    case 0x1c:
        return QStringLiteral("aac");
    case 0x10:
        return QStringLiteral("mpeg4");
    case 0x11:
        return QStringLiteral("aac_latm");
    case 0x1b:
    case 0x20:
        return QStringLiteral("h264");
    case 0x21:
        return QStringLiteral("jpeg2000");
    case 0x24:
        return QStringLiteral("hevc");
    case 0x42:
        return QStringLiteral("cavs");
    case 0x81:
        return QStringLiteral("ac3");
    case 0x87:
        return QStringLiteral("eac3");
    case 0xd1:
        return QStringLiteral("dirac");
    case 0xd2:
        return QStringLiteral("avs2");
    case 0xd4:
        return QStringLiteral("avs3");
    case 0xea:
        return QStringLiteral("vc1");
    case 0x05:  // private sections
    case 0x0b:  // DSM-CC
    case 0x0c:
    case 0x0d:
    case 0x15:  // metadata
    case 0x86:  // SCTE-35 cues
        return QString();
    // Unlisted types such as 0x06 must not pass for undecodable: "?" makes NothingDecodableAmong
    // answer false, while an empty name is merely skipped.
    default:
        return QStringLiteral("?");
    }
}

bool NothingDecodableAmong(const QList<int>& streamTypes, const QSet<QString>& decoders) {
    // With an empty set, every known codec would look undecodable.
    if (decoders.isEmpty())
        return false;
    bool media = false;
    for (const int type : streamTypes) {
        const QString codec = CodecOfStreamType(type);
        if (codec == QLatin1String("?") || decoders.contains(codec))
            return false;
        media = media || !codec.isEmpty();
    }
    // With only "aac" decodable, types 0x1b and 0x86 give true: h264 has no decoder and the cues
    // do not count. 0x86 alone gives false.
    return media;
}

QString FailureReasonOf(const SourceEnd& end) {
    if (end.status == SourceEnd::Status::NotOpened)
        return end.refusal.isEmpty() ? Reason::ProtocolNotOpened : end.refusal;
    QString cause;
    // No early exit: "Connection refused" followed by "HTTP error 404" ends as "http 404", and a
    // line without a cause leaves the earlier one standing.
    for (const QString& line : end.libraryLines) {
        const QString found = CauseOfLine(line);
        if (!found.isEmpty())
            cause = found;
    }
    if (!cause.isEmpty())
        return cause;
    // These statuses say little by themselves, so the two tests below may refine them; a specific
    // one, such as UnknownFormat, keeps its own reason.
    const bool broken = end.status == SourceEnd::Status::Running || end.status == SourceEnd::Status::LoadingFailed ||
                        end.status == SourceEnd::Status::Other;
    if (broken && end.redirects >= kRedirectLoop)
        return Reason::RedirectLoop;
    if (broken && end.undecodable)
        return Reason::NothingDecodable;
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
    // Reached by LoadingFailed and Other; NotOpened returned at the top.
    return end.received ? Reason::Stalled : Reason::OpenFailed;
}

}  // namespace kestrova
