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

bool IsSchemeChar(QChar c, bool first) {
    const char16_t u = c.unicode();
    const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
    if (first)
        return letter;
    return letter || (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.';
}

}  // namespace

bool StartsWithUrl(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && IsSchemeChar(text[i], i == 0))
        ++i;
    return i > 0 && text.mid(i).startsWith(u"://");
}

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

QStringView SkipBlanks(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return text.mid(i);
}

// Where the last ",#genre#" (A-Z case ignored) of a line starts, or -1.
qsizetype LastGenreTag(const QString& line) {
    static const QString tag = QStringLiteral(",#genre#");
    for (qsizetype at = line.lastIndexOf(u','); at >= 0; at = at > 0 ? line.lastIndexOf(u',', at - 1) : -1) {
        if (line.size() - at < tag.size())
            continue;
        bool same = true;
        for (qsizetype i = 1; i < tag.size() && same; ++i) {
            char16_t c = line.at(at + i).unicode();
            c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
            same = c == tag.at(i).unicode();
        }
        if (same)
            return at;
    }
    return -1;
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
    m_line = &text;
    if (m_form == Form::Switching) {
        if (BeginsWithText(text, kExtM3u)) {
            enterM3u(text);
            // "#EXTM3U x-tvg-url=…": the list's own attributes, kept as written. A tag that merely starts alike
            // ("#EXTM3Ux") carries none.
            if (text.size() > kExtM3u.size() && IsBlank(text.at(kExtM3u.size())))
                m_listHeader = Trim(text.mid(kExtM3u.size()));
            return;
        }
        if (BeginsWithText(text, kExtInf)) {
            enterM3u(text);
            const ExtInfLine read = ReadExtInf(text);
            if (read.hasGroup)
                setGroup(read.group);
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
            enterM3u(text);
            return;
        }
        if (BeginsWithText(text, kExt)) {
            enterM3u(text);
            return;
        }
        if (m_m3u) {
            parseUrlList(text);
            return;
        }
    }
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0) {
        // A line reported as skipped is passed over whole: the group in force stays.
        const qsizetype wide = text.indexOf(u'\uFF0C');
        if (wide >= 0 && StartsWithUrl(SkipBlanks(QStringView(text).mid(wide + 1)))) {
            skip(SkippedLine::Reason::FullWidthComma, text);
            return;
        }
        if (text.contains(QLatin1String("://"))) {
            skip(SkippedLine::Reason::BareUrl, text);
            return;
        }
        m_txtLineSeen = true;
        setGroup(text);
        return;
    }
    m_txtLineSeen = true;
    // A group line is everything before its last ",#genre#", so a group name may hold commas.
    const qsizetype genre = LastGenreTag(text);
    if (genre >= 0) {
        setGroup(Trim(text.left(genre)));
        return;
    }
    // The sources start after the first comma that a URL follows, so a channel name may hold commas; a line
    // where no URL follows a comma is cut at its first comma.
    qsizetype split = comma;
    for (qsizetype at = comma; at >= 0; at = text.indexOf(u',', at + 1)) {
        if (StartsWithUrl(SkipBlanks(QStringView(text).mid(at + 1)))) {
            split = at;
            break;
        }
    }
    m_source.channel = Trim(text.left(split));
    parseUrlList(Trim(text.mid(split + 1)));
}

void PlaylistParser::enterM3u(const QString& text) {
    if (!m_m3u && m_txtLineSeen)
        misread(MisreadLine::Reason::TxtTurnedM3u, text);
    m_m3u = true;
}

void PlaylistParser::setGroup(const QString& group) {
    m_source.group = group;
    if (m_groupSeen)
        m_groupSeen(m_source.group);
}

bool PlaylistParser::takeEntryLine(const QString& text) {
    if (text.at(0) != u'#')
        return false;  // a URL line: the common case
    if (BeginsWithText(text, kExtGrp)) {
        const qsizetype colon = text.indexOf(u':');
        if (colon != kExtGrp.size())
            return false;  // another tag that starts alike
        if (!(m_entryOpen && m_entryHasGroup))
            setGroup(Trim(text.mid(colon + 1)));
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

QString SkipReasonText(SkippedLine::Reason reason) {
    switch (reason) {
    case SkippedLine::Reason::ControlCharacter:
        return QStringLiteral("a control character");
    case SkippedLine::Reason::FullWidthComma:
        return QStringLiteral("a full-width comma before the URL");
    case SkippedLine::Reason::BareUrl:
        break;
    }
    return QStringLiteral("a URL without a channel name");
}

QString MisreadReasonText(MisreadLine::Reason reason) {
    if (reason == MisreadLine::Reason::TxtTurnedM3u)
        return QStringLiteral("an #EXT line in a list that began as TXT: the lines after it were read as M3U");
    return QStringLiteral("an empty piece ends the URL list before a URL that follows it");
}

void PlaylistParser::skip(SkippedLine::Reason reason, const QString& text) {
    ++m_skippedCount;
    if (m_skipped.size() < kSkippedKept)
        m_skipped.append(SkippedLine{m_lineNumber, reason, text});
}

void PlaylistParser::misread(MisreadLine::Reason reason, const QString& text) {
    ++m_misreadCount;
    if (m_misread.size() < kSkippedKept)
        m_misread.append(MisreadLine{m_lineNumber, reason, text});
}

void PlaylistParser::parseUrlList(const QString& urls) {
    // A "#" separates two sources only where, past any blanks, a URL starts, another "#" stands or the text
    // ends; any other "#" (a fragment, "….php?id=1#.m3u8") belongs to its URL. An empty piece ends the list.
    const QStringView text(urls);
    const qsizetype size = text.size();
    qsizetype start = 0;
    // Where an empty piece ends the list, a URL after it is not read: the line is noted.
    const auto endsEarly = [&](qsizetype at) {
        if (text.mid(at).contains(QLatin1String("://")))
            misread(MisreadLine::Reason::EmptyPiece, *m_line);
    };
    if (size == 0)
        return;
    if (text.front() == u'#') {
        endsEarly(0);
        return;
    }
    while (true) {
        qsizetype end = start;
        while ((end = text.indexOf(u'#', end)) >= 0) {
            const QStringView after = SkipBlanks(text.mid(end + 1));
            if (after.isEmpty() || after.front() == u'#' || StartsWithUrl(after))
                break;
            ++end;
        }
        if (end < 0)
            end = size;
        m_source.url = Trim(text.mid(start, end - start).toString());
        if (m_source.url.isEmpty()) {
            endsEarly(start);
            return;
        }
        m_sink(m_source);
        m_urlSinceOptions = true;
        m_entryOpen = false;
        start = end + 1;
        while (start < size && IsBlank(text[start]))
            ++start;
        if (start >= size)
            return;
        if (text[start] == u'#') {
            endsEarly(start);
            return;
        }
    }
}

}  // namespace kestrova
