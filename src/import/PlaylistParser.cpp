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

void ParseExtInf(QString& group, QString& channel, QString line) {
    const qsizetype title = line.indexOf(kGroupTitle, 0, Qt::CaseSensitive);
    if (title >= 0) {
        QString head;
        line.remove(0, title + 1);
        SplitFirst(line, kQuote, head);  // drops the text up to the first quote
        QString value;
        SplitFirst(line, kQuote, value);
        SplitFirst(value, kComma, head);
        group = Trim(head);
    }
    const qsizetype comma = line.indexOf(u',');
    if (comma >= 0)
        channel = Trim(line.mid(comma + 1));
}

bool BeginsWithText(const QString& text, const QString& literal) {
    if (text.size() < literal.size())
        return false;
    return SameTextAscii(text.left(literal.size()), literal);
}

void PlaylistParser::parseLines(const QStringList& lines) {
    for (const QString& line : lines)
        parseLine(line);
}

void PlaylistParser::parseLine(const QString& line) {
    const QString text = Trim(line);
    if (text.isEmpty())
        return;
    if (BeginsWithText(text, kExtM3u)) {
        m_m3u = true;
        return;
    }
    if (BeginsWithText(text, kExtInf)) {
        m_m3u = true;
        ParseExtInf(m_source.group, m_source.channel, text);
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

void PlaylistParser::parseUrlList(QString urls) {
    QString piece;
    while (true) {
        SplitFirst(urls, kHash, piece);
        m_source.url = Trim(piece);
        if (m_source.url.isEmpty())
            return;
        m_sink(m_source);
        urls = Trim(urls);
        if (urls.isEmpty())
            return;
    }
}

}  // namespace kestrova
