#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include "common/TextUtil.h"

namespace kestrova {

// The UTF-8 test of loaded playlist bytes. Walks the bytes once: a byte below 0x80 stands alone; a lead byte
// 0xC0-0xDF, 0xE0-0xEF or 0xF0-0xF4 needs one, two or three continuation bytes (0x80-0xBF); a continuation byte
// where a lead is due, or a byte 0xF5-0xFF, fails the test. A lead byte whose sequence the end of the text cuts
// off ends the test as a pass, so a text cut in the middle of its last character still counts as UTF-8.
// Overlong forms and encoded surrogates are not looked for. An empty text passes.
bool IsUtf8Text(const char* bytes, qsizetype length);
inline bool IsUtf8Text(const QByteArray& bytes) {
    return IsUtf8Text(bytes.constData(), bytes.size());
}

// How playlist bytes were decoded.
enum class PlaylistEncoding {
    Utf8,         // they pass IsUtf8Text
    Utf8Damaged,  // UTF-8 but for a few places (see DecodeIfUtf8): each byte there replaced by U+FFFD
    Gbk,          // code page 936
    Utf16LE,
    Utf16BE,
};

// A line whose bytes the decoding could not take as they are.
struct DamagedLine {
    int number = 0;  // 1-based, as the parser counts lines
    QString shown;   // the line, each byte (or UTF-16 unit) that the encoding cannot take as \xNN (\uXXXX), the
                     // rest escaped as EscapedText does; cut after kShownLineLength characters of the line
};

// What a decoding could not be sure of. A clean decoding took every byte as a character of its encoding, and
// chose the encoding plainly.
struct DecodingNotes {
    PlaylistEncoding encoding = PlaylistEncoding::Utf8;
    // Code page 936 was chosen, but the bytes read as UTF-8 nearly as well: it may be a damaged UTF-8 file.
    bool uncertain = false;
    qsizetype utf8Characters = 0;  // for a file that fails IsUtf8Text: its valid multi-byte UTF-8 sequences
    qsizetype utf8BadPlaces = 0;   // and its places (runs of bytes) that are no UTF-8
    // Lines holding bytes the encoding does not define (replaced by U+FFFD, or code page 936's user-defined
    // bytes, decoded to private-use characters); the first kDamagedKept of them.
    static constexpr int kDamagedKept = 5;
    int damagedCount = 0;
    QList<DamagedLine> damaged;
    bool clean() const { return damagedCount == 0 && !uncertain; }
};

// The longest part of a file's line that a report shows, in characters.
constexpr qsizetype kShownLineLength = 80;

// Decoded playlist bytes, and how they were decoded.
struct PlaylistDecoding {
    QString text;
    DecodingNotes notes;
};

// Bytes that fail IsUtf8Text are read as damaged UTF-8 when they hold at least kDamagedUtf8MinCharacters valid
// multi-byte UTF-8 sequences and at least kDamagedUtf8CharactersPerBadPlace of them for each place (a run of
// bytes) that is no UTF-8; code page 936 text, walked as UTF-8, has fewer valid sequences than bad places (its
// two-byte characters rarely pair up as UTF-8). Below that they are code page 936; when they still hold at least
// kUncertainGbkCharactersPerBadPlace valid sequences per bad place, the choice is uncertain.
constexpr qsizetype kDamagedUtf8MinCharacters = 16;
constexpr qsizetype kDamagedUtf8CharactersPerBadPlace = 8;
constexpr qsizetype kUncertainGbkCharactersPerBadPlace = 2;

// Bytes that are not UTF-16, decoded: as UTF-8 (a leading byte-order mark removed) when they pass IsUtf8Text;
// else as UTF-8 with damage or as code page 936, by the rule above.
PlaylistDecoding DecodeUtf8OrGbk(const QByteArray& bytes);

// The text of loaded playlist bytes that are not UTF-16, as DecodeUtf8OrGbk decodes them. A sequence cut off at
// the end decodes to U+FFFD.
QString DecodeIfUtf8(const QByteArray& bytes);

// The byte order of UTF-16 playlist bytes, or None when they are not UTF-16. A UTF-16LE (FF FE) or UTF-16BE
// (FE FF) byte-order mark decides; without one, the text counts as UTF-16 when its byte pattern plainly is:
// NUL bytes in at least one of every four code units, more than twice as many on one side of the units as on
// the other (the high byte of ASCII-range characters; CJK such as U+4E00 puts a few on the other side), as
// Windows' "Unicode" and this program's own UTF-16LE export write it.
// Text in UTF-8 or code page 936 holds no NUL bytes.
enum class Utf16Order { None, LittleEndian, BigEndian };
Utf16Order DetectUtf16(const QByteArray& bytes);

// Loaded playlist bytes decoded: as UTF-16 when DetectUtf16 finds it (a byte-order mark removed; an unpaired
// surrogate, or a unit cut off at the end, decodes to U+FFFD), else as DecodeUtf8OrGbk does.
PlaylistDecoding DecodePlaylist(const QByteArray& bytes);
inline QString DecodePlaylistBytes(const QByteArray& bytes) {
    return DecodePlaylist(bytes).text;
}

// Raises "Cannot read <name>. It is not a playlist: <why>" for bytes that are no text in an encoding the import
// reads (`decoding` is theirs):
// - an SQLite database (its header "SQLite format 3" and a NUL): a store, never a list;
// - NUL bytes, where the bytes are not UTF-16 (no UTF-8 or code page 936 text holds one; executables, images and
//   archives all do);
// - at least kMaxNonTextCharacters characters, and more than one in kNonTextShare of them, that no playlist
//   holds: control characters other than tab, CR and LF (NUL included), U+FFFD for bytes of no character, and
//   private-use characters (what code page 936's user-defined bytes and random UTF-16 units decode to).
// A list with a few such characters passes: its lines are refused or reported one by one.
constexpr qsizetype kMaxNonTextCharacters = 8;
constexpr qsizetype kNonTextShare = 16;
void CheckIsPlaylistText(const QByteArray& bytes, const PlaylistDecoding& decoding, const QString& name);

// `text` with what could upset a terminal or hide in a line shown as escapes: tab, CR and LF as \t, \r, \n,
// other C0 controls and DEL as \xNN, C1 controls, bidirectional controls, line and paragraph separators and
// unpaired surrogates as \uXXXX. Other characters stay as they are.
QString EscapedText(QStringView text);

// Splits a text into lines; a line ends at CR LF, at a CR alone or at an LF alone. A text ending in a line
// break ends with an empty line; an empty text is one empty line.
QStringList SplitLines(const QString& text);

// Drops one leading "?" from every line that has one ("??abc" becomes "?abc"); the rest of a line is kept.
void RemoveLeadingQuestionMarks(QStringList& lines);

// The longest line the import memo holds, in UTF-16 code units: the longest text the program takes at all.
constexpr qsizetype kMaxMemoLineLength = kMaxTextLength;

// The largest playlist file the import reads, in bytes. The memo holds the whole text.
constexpr qint64 kMaxPlaylistFileBytes = 128 * 1024 * 1024;

// Raises, naming the line, when a line is longer than the memo holds.
void CheckFitsMemo(const QStringList& lines);

// The same for text about to be put into the memo at the cursor (pasted or dropped): its first line continues
// a memo line of `headLength` characters and its last line is continued by `tailLength` more. A line ends at
// CR, LF, CR LF or a paragraph or line separator. Walks the text once, without splitting it.
void CheckInsertFitsMemo(const QString& text, qsizetype headLength, qsizetype tailLength);

// Reads a whole playlist file; raises with the file name and the reason when it cannot be opened or read, when it
// is not a regular file (a device, a pipe: they may never end) or larger than kMaxPlaylistFileBytes, and, while
// reading, as soon as a line holds more bytes than kMaxMemoLineLength characters can take in any of the
// playlist encodings.
QByteArray ReadWholeFile(const QString& fileName);

// Reads playlist bytes from `device` (standard input, say) to its end, bounded as ReadWholeFile bounds a file's;
// `name` names the source in the errors ("file \"x\"", "standard input"); `sizeHint` is the size when known.
QByteArray ReadPlaylistBytes(QIODevice& device, const QString& name, qint64 sizeHint = 0);

// Playlist bytes gathered piece by piece as they arrive (from a device or the network), bounded as
// ReadWholeFile bounds a file's: append() raises, naming the source as ReadPlaylistBytes does, as soon as the
// bytes exceed kMaxPlaylistFileBytes or a line holds more bytes than kMaxMemoLineLength characters can take in
// any of the playlist encodings; nothing past the bound is held.
class PlaylistBytes {
public:
    explicit PlaylistBytes(QString name, qint64 sizeHint = 0);
    void append(const char* data, qint64 size);
    qint64 size() const { return m_bytes.size(); }
    // The bytes gathered; the object is empty afterwards.
    QByteArray take();

private:
    QString m_name;
    QByteArray m_bytes;
    qint64 m_lineBytes = 0;
    qsizetype m_lineNumber = 1;
};

// A playlist's lines, and how its bytes were decoded.
struct LoadedPlaylist {
    QStringList lines;
    DecodingNotes notes;
};

// The lines of loaded playlist bytes, as the import memo takes them: refused unless they are text
// (CheckIsPlaylistText), decoded by DecodePlaylist, split into lines, leading "?" removed. Raises naming `name`
// as CheckIsPlaylistText and CheckFitsMemo do.
LoadedPlaylist ReadPlaylistLines(const QByteArray& bytes, const QString& name);
inline QStringList PlaylistLines(const QByteArray& bytes, const QString& name) {
    return ReadPlaylistLines(bytes, name).lines;
}

// Loads a playlist file: read whole, then ReadPlaylistLines. Raises as ReadWholeFile and ReadPlaylistLines do.
LoadedPlaylist LoadPlaylist(const QString& fileName);

// The same for the import memo: the lines alone.
QStringList LoadPlaylistText(const QString& fileName);

}  // namespace kestrova
