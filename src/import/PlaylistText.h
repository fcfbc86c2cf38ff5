#pragma once

#include <QByteArray>
#include <QIODevice>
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

// The text of loaded playlist bytes: decoded as UTF-8 (a leading byte-order mark removed) when they pass
// IsUtf8Text, else decoded from code page 936. A sequence cut off at the end decodes to U+FFFD.
QString DecodeIfUtf8(const QByteArray& bytes);

// The byte order of UTF-16 playlist bytes, or None when they are not UTF-16. A UTF-16LE (FF FE) or UTF-16BE
// (FE FF) byte-order mark decides; without one, the text counts as UTF-16 when its byte pattern plainly is:
// NUL bytes in at least one of every four code units, more than twice as many on one side of the units as on
// the other (the high byte of ASCII-range characters; CJK such as U+4E00 puts a few on the other side), as
// Windows' "Unicode" and this program's own UTF-16LE export write it.
// Text in UTF-8 or code page 936 holds no NUL bytes.
enum class Utf16Order { None, LittleEndian, BigEndian };
Utf16Order DetectUtf16(const QByteArray& bytes);

// The text of loaded playlist bytes: decoded as UTF-16 when DetectUtf16 finds it (a byte-order mark removed),
// else as DecodeIfUtf8 does. A code unit cut off at the end decodes to U+FFFD.
QString DecodePlaylistBytes(const QByteArray& bytes);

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

// The lines of loaded playlist bytes, as the import memo takes them: decoded by DecodePlaylistBytes, split into
// lines, leading "?" removed. Raises naming `name` as CheckFitsMemo does.
QStringList PlaylistLines(const QByteArray& bytes, const QString& name);

// Loads a playlist file into lines for the import memo: read whole, then PlaylistLines. Raises as ReadWholeFile
// and CheckFitsMemo do.
QStringList LoadPlaylistText(const QString& fileName);

}  // namespace kestrova
