#pragma once

#include "store/RecExtra.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrova {

// Splits `rest` at the first occurrence of `separator` (exact, letter case included): `head` receives the part
// before it and `rest` keeps the part after it. Without the separator, `head` takes the whole rest and `rest`
// becomes empty; an empty rest leaves both empty.
void SplitFirst(QString& rest, const QString& separator, QString& head);

// What one trimmed "#EXTINF" line says.
//
// The line reads as attributes up to its first comma outside a double-quoted value, then the channel name.
// An attribute is `name="value"` (the value read whole, commas and blanks included) or `name=value` (up to the
// next blank; the part ends at a comma anyway, so group-title=A,B gives A). The first attribute named exactly
// "group-title" gives the group, trimmed; the others are kept in their order, written `name="value"`
// (an unquoted value holding a quote is left out). The name is the text after the comma, trimmed; when it is
// empty, or the line has no comma, a non-empty tvg-name stands in.
//
// A line whose quotes do not pair up before that comma is read as the older, simpler rule reads it: the group
// from the first "group-title" anywhere, its quoted value cut at the first comma and trimmed (an unquoted
// one gives an empty group); the name after the first comma that follows the value's closing quote. Such a
// line keeps no attributes.
struct ExtInfLine {
    bool hasGroup = false;
    QString group;
    bool hasChannel = false;
    QString channel;
    QString attributes;  // as EntryExtras holds them
};
ExtInfLine ReadExtInf(const QString& line);

// Updates the current group and channel from one trimmed "#EXTINF" line (see ReadExtInf); either stays
// unchanged where the line has no value for it.
void ParseExtInf(QString& group, QString& channel, QString line);

// Whether `text` begins with a URL: a scheme (a letter, then letters, digits, "+", "-" or ".") and "://".
bool StartsWithUrl(QStringView text);

// Whether `text` begins with `literal`, ignoring the letter case of A-Z only.
bool BeginsWithText(const QString& text, const QString& literal);

// One stream source found in playlist text, with the group and channel in force at its line, and what its M3U
// entry carried besides (empty in the TXT form).
struct PlaylistSource {
    QString group;
    QString channel;
    QString url;
    EntryExtras extras;
};

// A line the parser passed over that looks as if it was meant to give a source, or that it refused.
struct SkippedLine {
    enum class Reason {
        ControlCharacter,  // holds a control character other than tab (NUL included): never reaches the store
        FullWidthComma,    // a TXT line whose URL follows a "，" instead of a ","
        BareUrl,           // a TXT line holding a URL without a name and comma
    };
    // A skipped line changes nothing: in particular it does not open a group, as other comma-less lines do.
    int number = 0;  // 1-based, counting every line handed to the parser
    Reason reason = Reason::ControlCharacter;
    QString text;  // trimmed
};

// A line the parser read in a form it was perhaps not written in: the text it stands for may hold sources the
// reading did not find.
struct MisreadLine {
    enum class Reason {
        TxtTurnedM3u,  // an "#EXT" line after lines of the TXT form: the lines after it are read as M3U
        EmptyPiece,    // an empty piece ("u1##u2") ended a URL list before a URL of the same line
    };
    int number = 0;  // 1-based, as SkippedLine counts
    Reason reason = Reason::TxtTurnedM3u;
    QString text;  // trimmed
};

// Why a line was skipped, or misread, in English (for the command line; the import window has its own words).
QString SkipReasonText(SkippedLine::Reason reason);
QString MisreadReasonText(MisreadLine::Reason reason);

// Reads playlist text line by line: the TXT channel-list form until the first line beginning with "#EXT", and
// the M3U form (group and channel from "#EXTINF", the lines that follow are URL lists) from that line to the
// end. Every URL found is handed to the sink at once, in text order. One parser per text: its state starts
// empty.
//
// TXT: a group line is everything before its last ",#genre#" (any A-Z case); a channel line's sources follow the
// first comma that a URL follows (blanks between allowed), else its first comma; a line without a comma opens a
// group, unless it is skipped (a bare URL, a URL after a full-width comma). So names may hold commas.
// A URL list is split at a "#" only where a URL, another "#" or the end follows it; an empty piece ends the list.
//
// In the M3U form an entry's extras are its "#EXTINF" attributes and the option lines ("#EXTVLCOPT:",
// "#KODIPROP:", "#EXTHTTP:") after it; an option line that follows a URL of the entry starts the options of
// the entry's next URLs afresh. "#EXTGRP:name" sets the group, unless the entry it stands in (after its
// "#EXTINF", before its first URL) has a group-title. A line that still holds a control character other than
// tab after trimming is refused whole: it changes no state. What follows "#EXTM3U " is the list's header.
class PlaylistParser {
public:
    using Sink = std::function<void(const PlaylistSource&)>;
    // Told the group in force each time a line sets it (the same group again included).
    using GroupSeen = std::function<void(const QString&)>;

    // `Form::TxtOnly` reads every line in the TXT form, "#EXT" lines included: a second reading of a list whose
    // form changed midway, to learn which groups the TXT form names.
    enum class Form { Switching, TxtOnly };
    explicit PlaylistParser(Sink sink, Form form = Form::Switching) : m_sink(std::move(sink)), m_form(form) {}
    void setGroupSeen(GroupSeen seen) { m_groupSeen = std::move(seen); }

    void parseLine(const QString& line);
    void parseLines(const QStringList& lines);

    bool m3uMode() const { return m_m3u; }
    // How many lines were skipped, and the first kSkippedKept of them.
    static constexpr int kSkippedKept = 5;
    int skippedCount() const { return m_skippedCount; }
    const QList<SkippedLine>& skipped() const { return m_skipped; }
    // How many lines were read in a form they were perhaps not written in, and the first kSkippedKept of them.
    // The reading itself is as described above; these only say where it may differ from the writer's intent.
    int misreadCount() const { return m_misreadCount; }
    const QList<MisreadLine>& misread() const { return m_misread; }
    const QString& group() const { return m_source.group; }
    const QString& channel() const { return m_source.channel; }
    // The attributes of the last "#EXTM3U" line that had any, as written (x-tvg-url="…" …); empty without.
    const QString& listHeader() const { return m_listHeader; }

private:
    // Splits a "#"-separated URL list and hands each URL to the sink; an empty piece ends the list.
    void parseUrlList(const QString& urls);
    void skip(SkippedLine::Reason reason, const QString& text);
    void misread(MisreadLine::Reason reason, const QString& text);
    // An "#EXT…" line: from here on the M3U form.
    void enterM3u(const QString& text);
    void setGroup(const QString& group);
    // An "#EXTVLCOPT:", "#KODIPROP:" or "#EXTHTTP:" line of the open entry, or "#EXTGRP:".
    bool takeEntryLine(const QString& text);

    Sink m_sink;
    Form m_form = Form::Switching;
    GroupSeen m_groupSeen;
    PlaylistSource m_source;
    bool m_m3u = false;
    bool m_txtLineSeen = false;       // a group or channel line was read in the TXT form
    const QString* m_line = nullptr;  // the trimmed line being read
    bool m_entrySeen = false;         // an "#EXTINF" line was read
    bool m_entryOpen = false;         // an "#EXTINF" line was read and no URL handed out since
    bool m_entryHasGroup = false;     // the open entry's "#EXTINF" had a group-title
    bool m_urlSinceOptions = false;   // a URL of the entry was handed out after its last option line
    int m_lineNumber = 0;
    QString m_listHeader;
    int m_skippedCount = 0;
    QList<SkippedLine> m_skipped;
    int m_misreadCount = 0;
    QList<MisreadLine> m_misread;
};

}  // namespace kestrova
