#include "import/PlaylistParser.h"

#include "common/TextUtil.h"

namespace kestrova {

namespace {

const QString kComma = QStringLiteral(",");
const QString kQuote = QStringLiteral("\"");
const QString kHash = QStringLiteral("#");
const QString kGroupTitle = QStringLiteral("group-title");
const QString kExtM3u = QStringLiteral("#EXTM3U");
const QString kExtInf = QStringLiteral("#EXTINF");
const QString kExt = QStringLiteral("#EXT");
const QString kGenre = QStringLiteral("#genre#");
const QString kTvgName = QStringLiteral("tvg-name");
const QString kExtGrp = QStringLiteral("#EXTGRP");
const QString kOptionPrefixes[] = {QStringLiteral("#EXTVLCOPT:"), QStringLiteral("#KODIPROP:"),
                                   QStringLiteral("#EXTHTTP:")};

// A control character other than tab: C0 (NUL included), DEL and C1. CR and LF end lines before this test.
bool HoldsControlCharacter(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || (u >= 0x7F && u <= 0x9F))
            return true;
    }
    return false;
}

}  // namespace

void SplitFirst(QString& rest, const QString& separator, QString& head) {
    head.clear();
    if (rest.isEmpty())
        return;
    const qsizetype at = rest.indexOf(separator, 0, Qt::CaseSensitive);
    if (at < 0) {
        head.swap(rest);
        rest.clear();
        return;
    }
    head = rest.left(at);
    rest.remove(0, at + separator.size());
}

namespace {

// The rule for a line whose quotes do not pair up: group-title's quoted value cut at its first comma, the name
// after the first comma that follows it.
ExtInfLine ReadExtInfLoosely(QString line) {
    ExtInfLine result;
    const qsizetype title = line.indexOf(kGroupTitle, 0, Qt::CaseSensitive);
    if (title >= 0) {
        QString head;
        line.remove(0, title + 1);
        SplitFirst(line, kQuote, head);  // drops the text up to the first quote
        QString value;
        SplitFirst(line, kQuote, value);
        SplitFirst(value, kComma, head);
        result.hasGroup = true;
        result.group = Trim(head);
    }
    const qsizetype comma = line.indexOf(u',');
    if (comma >= 0) {
        result.hasChannel = true;
        result.channel = Trim(line.mid(comma + 1));
    }
    return result;
}

bool IsBlank(QChar c) {
    return c.unicode() <= 32;
}

}  // namespace

ExtInfLine ReadExtInf(const QString& line) {
    // The first comma outside a quoted value ends the attributes.
    qsizetype comma = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            comma = i;
            break;
        }
    }
    if (quoted)
        return ReadExtInfLoosely(line);

    ExtInfLine result;
    const qsizetype end = comma >= 0 ? comma : line.size();
    const QStringView text(line);
    QStringView tvgName;
    qsizetype i = kExtInf.size();  // the caller saw "#EXTINF"; the duration is a token without "="
    while (i < end) {
        while (i < end && IsBlank(text[i]))
            ++i;
        const qsizetype nameStart = i;
        while (i < end && !IsBlank(text[i]) && text[i] != u'=' && text[i] != u'"')
            ++i;
        const QStringView name = text.sliced(nameStart, i - nameStart);
        if (i < end && text[i] == u'"') {
            // A quoted text where no attribute name stands: passed over whole.
            i = line.indexOf(u'"', i + 1) + 1;
            continue;
        }
        if (i >= end || text[i] != u'=')
            continue;  // the duration, or a word without a value
        ++i;
        QStringView value;
        bool valid = true;
        if (i < end && text[i] == u'"') {
            const qsizetype close = line.indexOf(u'"', i + 1);  // quotes pair up before `end`
            value = text.sliced(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const qsizetype valueStart = i;
            while (i < end && !IsBlank(text[i])) {
                if (text[i] == u'"')
                    valid = false;
                ++i;
            }
            value = text.sliced(valueStart, i - valueStart);
        }
        if (name.isEmpty() || !valid)
            continue;
        if (name == kGroupTitle) {
            if (!result.hasGroup) {
                result.hasGroup = true;
                result.group = Trim(value.toString());
            }
            continue;  // a second group-title would take the first one's place when read again
        }
        if (name == kTvgName && tvgName.isEmpty())
            tvgName = value;
        if (result.attributes.isEmpty())
            result.attributes.reserve(end - i + name.size() + value.size() + 3);
        else
            result.attributes += QLatin1Char(' ');
        result.attributes += name;
        result.attributes += QLatin1String("=\"");
        result.attributes += value;
        result.attributes += QLatin1Char('"');
    }
    if (comma >= 0) {
        result.hasChannel = true;
        result.channel = Trim(line.mid(comma + 1));
    }
    if (result.channel.isEmpty()) {
        const QString name = Trim(tvgName.toString());
        if (!name.isEmpty()) {
            result.hasChannel = true;
            result.channel = name;
        }
    }
    return result;
}

void ParseExtInf(QString& group, QString& channel, QString line) {
    const ExtInfLine read = ReadExtInf(line);
    if (read.hasGroup)
        group = read.group;
    if (read.hasChannel)
        channel = read.channel;
}

bool BeginsWithText(const QString& text, const QString& literal) {
    if (text.size() < literal.size())
        return false;
    // In place: this runs several times for every line of a list.
    for (qsizetype i = 0; i < literal.size(); ++i) {
        char16_t a = text.at(i).unicode();
        char16_t b = literal.at(i).unicode();
        a = (a >= u'A' && a <= u'Z') ? char16_t(a + 32) : a;
        b = (b >= u'A' && b <= u'Z') ? char16_t(b + 32) : b;
        if (a != b)
            return false;
    }
    return true;
}

void PlaylistParser::parseLines(const QStringList& lines) {
    for (const QString& line : lines)
        parseLine(line);
}

void PlaylistParser::parseLine(const QString& line) {
    ++m_lineNumber;
    const QString text = Trim(line);
    if (text.isEmpty())
        return;
    if (HoldsControlCharacter(text)) {
        skip(SkippedLine::Reason::ControlCharacter, text);
        return;
    }
    if (BeginsWithText(text, kExtM3u)) {
        m_m3u = true;
        return;
    }
    if (BeginsWithText(text, kExtInf)) {
        m_m3u = true;
        const ExtInfLine read = ReadExtInf(text);
        if (read.hasGroup)
            m_source.group = read.group;
        if (read.hasChannel)
            m_source.channel = read.channel;
        m_source.extras = EntryExtras{read.attributes, {}};
        m_entrySeen = true;
        m_entryOpen = true;
        m_entryHasGroup = read.hasGroup;
        m_urlSinceOptions = false;
        return;
    }
    if ((m_m3u || BeginsWithText(text, kExt)) && takeEntryLine(text)) {
        m_m3u = true;
        return;
    }
    if (BeginsWithText(text, kExt)) {
        m_m3u = true;
        return;
    }
    if (m_m3u) {
        parseUrlList(text);
        return;
    }
    if (!text.contains(u',')) {
        if (text.contains(u'\uFF0C'))
            skip(SkippedLine::Reason::FullWidthComma, text);
        else if (text.contains(QLatin1String("://")))
            skip(SkippedLine::Reason::BareUrl, text);
        m_source.group = text;
        return;
    }
    QString rest = text;
    QString head;
    SplitFirst(rest, kComma, head);
    if (BeginsWithText(rest, kGenre)) {
        m_source.group = Trim(head);
        return;
    }
    m_source.channel = Trim(head);
    parseUrlList(Trim(rest));
}

bool PlaylistParser::takeEntryLine(const QString& text) {
    if (text.at(0) != u'#')
        return false;  // a URL line: the common case
    if (BeginsWithText(text, kExtGrp)) {
        const qsizetype colon = text.indexOf(u':');
        if (colon != kExtGrp.size())
            return false;  // another tag that starts alike
        if (!(m_entryOpen && m_entryHasGroup))
            m_source.group = Trim(text.mid(colon + 1));
        return true;
    }
    for (const QString& prefix : kOptionPrefixes) {
        if (!BeginsWithText(text, prefix))
            continue;
        // Options belong to the entry they follow; before any "#EXTINF" there is none to keep them for.
        if (!m_entrySeen)
            return true;
        if (m_urlSinceOptions) {
            m_source.extras.options.clear();
            m_urlSinceOptions = false;
        }
        m_source.extras.options.append(text);
        return true;
    }
    return false;
}

void PlaylistParser::skip(SkippedLine::Reason reason, const QString& text) {
    ++m_skippedCount;
    if (m_skipped.size() < kSkippedKept)
        m_skipped.append(SkippedLine{m_lineNumber, reason, text});
}

void PlaylistParser::parseUrlList(QString urls) {
    QString piece;
    while (true) {
        SplitFirst(urls, kHash, piece);
        m_source.url = Trim(piece);
        if (m_source.url.isEmpty())
            return;
        m_sink(m_source);
        m_urlSinceOptions = true;
        m_entryOpen = false;
        urls = Trim(urls);
        if (urls.isEmpty())
            return;
    }
}

}  // namespace kestrova
