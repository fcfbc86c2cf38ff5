#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrova {

// Splits `rest` at the first occurrence of `separator` (exact, letter case included): `head` receives the part
// before it and `rest` keeps the part after it. Without the separator, `head` takes the whole rest and `rest`
// becomes empty; an empty rest leaves both empty.
void SplitFirst(QString& rest, const QString& separator, QString& head);

// Updates the current group and channel from one trimmed "#EXTINF" line. The group comes from the first
// "group-title" attribute (exact letter case), its quoted value cut at the first comma and trimmed; an empty or
// unquoted value empties the group. The channel is everything after the first comma that follows the
// attribute's closing quote (or the first comma of the line without the attribute), trimmed. Either stays
// unchanged where the line has no value for it.
void ParseExtInf(QString& group, QString& channel, QString line);

// Whether `text` begins with `literal`, ignoring the letter case of A-Z only.
bool BeginsWithText(const QString& text, const QString& literal);

// One stream source found in playlist text, with the group and channel in force at its line.
struct PlaylistSource {
    QString group;
    QString channel;
    QString url;
};

// Reads playlist text line by line: the TXT channel-list form ("group,#genre#", "channel,url#url", a line
// without a comma opens a group) until the first line beginning with "#EXT", and the M3U form (group and
// channel from "#EXTINF", the lines that follow are URL lists) from that line to the end. Every URL found is
// handed to the sink at once, in text order. One parser per text: its state starts empty.
class PlaylistParser {
public:
    using Sink = std::function<void(const PlaylistSource&)>;

    explicit PlaylistParser(Sink sink) : m_sink(std::move(sink)) {}

    void parseLine(const QString& line);
    void parseLines(const QStringList& lines);

    bool m3uMode() const { return m_m3u; }
    const QString& group() const { return m_source.group; }
    const QString& channel() const { return m_source.channel; }

private:
    // Splits a "#"-separated URL list and hands each URL to the sink; an empty piece ends the list.
    void parseUrlList(QString urls);

    Sink m_sink;
    PlaylistSource m_source;
    bool m_m3u = false;
};

}  // namespace kestrova
