#include "import/PlaylistText.h"

#include "common/Error.h"
#include "common/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>
#include <utility>

namespace kestrova {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool IsUtf8Text(const char* bytes, qsizetype length) {
    const auto* text = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype p = 0;
    while (p < length) {
        const unsigned char c = text[p];
        int following = 0;
        if (c <= 0x7F) {
            ++p;
            continue;
        }
        if (c <= 0xBF)
            return false;  // a continuation byte where a lead byte is due
        if (c <= 0xDF)
            following = 1;
        else if (c <= 0xEF)
            following = 2;
        else if (c <= 0xF4)
            following = 3;
        else
            return false;
        if (length - p - 1 < following)
            return true;  // the last sequence is cut off by the end of the text
        for (int i = 1; i <= following; ++i) {
            if (!IsContinuation(text[p + i]))
                return false;
        }
        p += following + 1;
    }
    return true;
}

namespace {

// The length of the valid UTF-8 sequence of two to four bytes at `text` (`left` bytes on), or 0: no overlong
// form, no encoded surrogate, nothing beyond U+10FFFF, as a decoder takes it.
int Utf8SequenceAt(const unsigned char* text, qsizetype left) {
    const unsigned char c = text[0];
    if (c < 0xC2 || c > 0xF4)
        return 0;
    const int length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!IsContinuation(text[i]))
            return 0;
    }
    const unsigned char second = text[1];
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

char32_t Utf8CodePoint(const unsigned char* text, int length) {
    if (length == 2)
        return char32_t(text[0] & 0x1F) << 6 | (text[1] & 0x3F);
    if (length == 3)
        return char32_t(text[0] & 0x0F) << 12 | char32_t(text[1] & 0x3F) << 6 | (text[2] & 0x3F);
    return char32_t(text[0] & 0x07) << 18 | char32_t(text[1] & 0x3F) << 12 | char32_t(text[2] & 0x3F) << 6 |
           (text[3] & 0x3F);
}

void AppendCodePoint(QString& out, char32_t c) {
    if (c >= 0x10000) {
        out += QChar::highSurrogate(c);
        out += QChar::lowSurrogate(c);
    } else {
        out += QChar(char16_t(c));
    }
}

bool IsBidiOrSeparator(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x2028 || c == 0x2029;
}

void AppendUnitEscape(QString& out, char16_t c) {
    out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

void AppendByteEscape(QString& out, unsigned char byte) {
    out += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
}

// One character (a surrogate pair counts as one) as EscapedText shows it.
void AppendVisible(QString& out, char32_t c) {
    if (c == u'\t')
        out += QLatin1String("\\t");
    else if (c == u'\n')
        out += QLatin1String("\\n");
    else if (c == u'\r')
        out += QLatin1String("\\r");
    else if (c < 0x20 || c == 0x7F)
        AppendByteEscape(out, uchar(c));
    else if ((c >= 0x80 && c <= 0x9F) || (c < 0x10000 && (IsBidiOrSeparator(char16_t(c)) || QChar::isSurrogate(c))))
        AppendUnitEscape(out, char16_t(c));
    else
        AppendCodePoint(out, c);
}

// Lines end at CR LF, CR or LF, as SplitLines ends them; the position after a line's break, or `size`.
template <class Unit> qsizetype LineEnd(const Unit* data, qsizetype at, qsizetype size, qsizetype& next) {
    qsizetype i = at;
    while (i < size && data[i] != Unit('\r') && data[i] != Unit('\n'))
        ++i;
    next = i;
    if (i < size)
        next = (data[i] == Unit('\r') && i + 1 < size && data[i + 1] == Unit('\n')) ? i + 2 : i + 1;
    return i;
}

// Where line `number` (1-based) of `size` units starts and ends (its break excluded).
template <class Unit> std::pair<qsizetype, qsizetype> LineRange(const Unit* data, qsizetype size, int number) {
    qsizetype at = 0;
    for (int line = 1;; ++line) {
        qsizetype next = 0;
        const qsizetype end = LineEnd(data, at, size, next);
        if (line == number || next >= size)
            return {at, end};
        at = next;
    }
}

// Notes a damaged line once: counted, and the first few kept for their shown form (filled in afterwards).
class DamageLog {
public:
    explicit DamageLog(DecodingNotes& notes) : m_notes(notes) {}
    void damaged(int line) {
        if (line == m_last)
            return;
        m_last = line;
        ++m_notes.damagedCount;
        if (m_notes.damaged.size() < DecodingNotes::kDamagedKept)
            m_notes.damaged.append(DamagedLine{line, QString()});
    }

private:
    DecodingNotes& m_notes;
    int m_last = 0;
};

// One character of a line as a report reads it: how many bytes (or units) it takes, and its code point, or the
// byte (or unit) that the encoding cannot take.
struct LineCharacter {
    qsizetype length = 1;
    char32_t c = 0;
    bool bad = false;
    bool unit = false;  // a bad UTF-16 unit (shown \uXXXX), not a byte (\xNN)
};

// How many characters of a report's line follow its first bad one, when that one lies too far on to show the
// line from its start.
constexpr qsizetype kShownAfterBad = 20;

// Where the first bad character of a line of `size` bytes or units, read by `step`, stands (counted in
// characters), or -1.
template <class Step> qsizetype FirstBadCharacter(qsizetype size, Step step) {
    qsizetype count = 0;
    for (qsizetype p = 0; p < size; ++count) {
        const LineCharacter ch = step(p);
        if (ch.bad)
            return count;
        p += ch.length;
    }
    return -1;
}

// A line of `size` bytes or units for a report, read by `step` (`advance` tells only how long the character at a
// place is, for the part passed over): kShownLineLength characters, from the start or, when the first bad one
// (`firstBad`, see FirstBadCharacter) lies further on, ending kShownAfterBad characters after it; "…" where it
// is cut.
template <class Step, class Advance> QString ShownLine(qsizetype size, qsizetype firstBad, Step step, Advance advance) {
    const qsizetype from =
        firstBad < kShownLineLength - kShownAfterBad ? 0 : firstBad - (kShownLineLength - kShownAfterBad) + 1;
    QString shown = from > 0 ? QStringLiteral("…") : QString();
    qsizetype p = 0;
    for (qsizetype count = 0; count < from && p < size; ++count)
        p += advance(p);
    for (qsizetype count = 0; p < size; ++count) {
        if (count == kShownLineLength)
            return shown + QStringLiteral("…");
        const LineCharacter ch = step(p);
        p += ch.length;
        if (!ch.bad)
            AppendVisible(shown, ch.c);
        else if (ch.unit)
            AppendUnitEscape(shown, char16_t(ch.c));
        else
            AppendByteEscape(shown, uchar(ch.c));
    }
    return shown;
}

template <class Step> QString ShownLine(qsizetype size, Step step) {
    return ShownLine(size, FirstBadCharacter(size, step), step, [&](qsizetype p) { return step(p).length; });
}

// The bytes of a UTF-8 line for a report: a byte of no UTF-8 sequence as \xNN.
QString ShownUtf8Line(const unsigned char* text, qsizetype size) {
    return ShownLine(size, [&](qsizetype p) {
        LineCharacter ch;
        if (text[p] < 0x80) {
            ch.c = text[p];
            return ch;
        }
        const int length = Utf8SequenceAt(text + p, size - p);
        if (length == 0) {
            ch.bad = true;
            ch.c = text[p];
            return ch;
        }
        ch.length = length;
        ch.c = Utf8CodePoint(text + p, length);
        return ch;
    });
}

bool IsPrivateUse(char16_t c) {
    return c >= 0xE000 && c <= 0xF8FF;
}

// The bytes of a code page 936 line for a report: a byte that starts none of its characters (or only one of its
// user-defined ones) as \xNN. `firstBad` is where the decoded line holds its first U+FFFD or private-use
// character: only the characters shown are decoded one by one.
QString ShownGbkLine(const char* text, qsizetype size, qsizetype firstBad) {
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    // What code page 936 makes of one character's bytes, or 0 when they are none of its characters.
    const auto character = [&](qsizetype p, qsizetype length) -> char16_t {
        const QString decoded = decoder.decode(QByteArrayView(text + p, length));
        if (decoded.size() != 1 || decoded.at(0) == QChar(QChar::ReplacementCharacter) ||
            IsPrivateUse(decoded.at(0).unicode()))
            return 0;
        return decoded.at(0).unicode();
    };
    const auto step = [&](qsizetype p) {
        LineCharacter ch;
        const auto byte = uchar(text[p]);
        if (byte < 0x80) {
            ch.c = byte;
            return ch;
        }
        if (p + 1 < size) {
            if (const char16_t c = character(p, 2)) {
                ch.length = 2;
                ch.c = c;
                return ch;
            }
        }
        if (const char16_t c = character(p, 1)) {
            ch.c = c;
            return ch;
        }
        ch.bad = true;
        ch.c = byte;
        return ch;
    };
    // A lead byte takes a trail byte when one follows, as the decoder takes it.
    const auto advance = [&](qsizetype p) -> qsizetype {
        const auto byte = uchar(text[p]);
        if (byte < 0x81 || byte == 0xFF || p + 1 >= size)
            return 1;
        const auto trail = uchar(text[p + 1]);
        return trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
    };
    return ShownLine(size, firstBad, step, advance);
}

// The units of a UTF-16 line for a report (an unpaired surrogate as \uXXXX), and the odd byte that ends a text
// cut in the middle of a unit, if this line has it, as \xNN.
QString ShownUnits(QStringView units, int cutByte) {
    const qsizetype size = units.size();
    return ShownLine(size + (cutByte >= 0 ? 1 : 0), [&](qsizetype p) {
        LineCharacter ch;
        if (p == size) {
            ch.bad = true;
            ch.c = char32_t(cutByte);
            return ch;
        }
        const char16_t c = units[p].unicode();
        if (QChar::isHighSurrogate(c) && p + 1 < size && QChar::isLowSurrogate(units[p + 1].unicode())) {
            ch.length = 2;
            ch.c = QChar::surrogateToUcs4(c, units[p + 1].unicode());
        } else if (QChar::isSurrogate(c)) {
            ch.bad = true;
            ch.unit = true;
            ch.c = c;
        } else {
            ch.c = c;
        }
        return ch;
    });
}

// UTF-8 bytes that hold places of no UTF-8: each byte there becomes U+FFFD, and its line is noted.
PlaylistDecoding DecodeDamagedUtf8(const QByteArray& bytes) {
    PlaylistDecoding result;
    result.notes.encoding = PlaylistEncoding::Utf8Damaged;
    DamageLog log(result.notes);
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString& out = result.text;
    out.reserve(size);
    qsizetype p = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int line = 1;
    while (p < size) {
        const unsigned char c = text[p];
        if (c < 0x80) {
            if (c == '\n' || (c == '\r' && !(p + 1 < size && text[p + 1] == '\n')))
                ++line;
            out += QChar(c);
            ++p;
            continue;
        }
        const int length = Utf8SequenceAt(text + p, size - p);
        if (length == 0) {
            log.damaged(line);
            out += QChar(QChar::ReplacementCharacter);
            ++p;
            continue;
        }
        AppendCodePoint(out, Utf8CodePoint(text + p, length));
        p += length;
    }
    for (DamagedLine& damaged : result.notes.damaged) {
        const auto range = LineRange(text, size, damaged.number);
        damaged.shown = ShownUtf8Line(text + range.first, range.second - range.first);
    }
    return result;
}

// Code page 936: a line holding U+FFFD (bytes that are none of its characters) or a private-use character (its
// user-defined bytes) is noted.
PlaylistDecoding DecodeGbkNoting(const QByteArray& bytes) {
    PlaylistDecoding result;
    result.notes.encoding = PlaylistEncoding::Gbk;
    result.text = DecodeGbk(bytes);
    DamageLog log(result.notes);
    const QChar* data = result.text.constData();
    const qsizetype size = result.text.size();
    int line = 1;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'\n' || (c == u'\r' && !(i + 1 < size && data[i + 1] == u'\n')))
            ++line;
        else if (c == QChar::ReplacementCharacter || IsPrivateUse(c))
            log.damaged(line);
    }
    for (DamagedLine& damaged : result.notes.damaged) {
        const auto decoded = LineRange(data, size, damaged.number);
        qsizetype firstBad = 0;
        while (decoded.first + firstBad < decoded.second &&
               data[decoded.first + firstBad] != QChar::ReplacementCharacter &&
               !IsPrivateUse(data[decoded.first + firstBad].unicode()))
            ++firstBad;
        const auto range = LineRange(bytes.constData(), bytes.size(), damaged.number);
        damaged.shown = ShownGbkLine(bytes.constData() + range.first, range.second - range.first, firstBad);
    }
    return result;
}

PlaylistDecoding DecodeUtf16(const QByteArray& bytes, Utf16Order order) {
    PlaylistDecoding result;
    result.notes.encoding = order == Utf16Order::LittleEndian ? PlaylistEncoding::Utf16LE : PlaylistEncoding::Utf16BE;
    const bool little = order == Utf16Order::LittleEndian;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype units = bytes.size() / 2;
    QString raw(units, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(raw.data());
    for (qsizetype i = 0; i < units; ++i)
        to[i] = little ? char16_t(data[2 * i] | data[2 * i + 1] << 8) : char16_t(data[2 * i] << 8 | data[2 * i + 1]);
    const bool cut = bytes.size() % 2 != 0;
    const qsizetype skip = (units > 0 && to[0] == 0xFEFF) ? 1 : 0;  // one leading byte-order mark goes

    DamageLog log(result.notes);
    QString& text = result.text;
    text = raw.sliced(skip);
    char16_t* unit = reinterpret_cast<char16_t*>(text.data());
    const qsizetype size = text.size();
    int line = 1;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = unit[i];
        if (c == u'\n' || (c == u'\r' && !(i + 1 < size && unit[i + 1] == u'\n'))) {
            ++line;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(unit[i + 1])) {
            ++i;
        } else if (QChar::isSurrogate(c)) {
            unit[i] = QChar::ReplacementCharacter;
            log.damaged(line);
        }
    }
    if (cut) {
        text += QChar(QChar::ReplacementCharacter);
        log.damaged(line);
    }
    const QStringView rawText = QStringView(raw).sliced(skip);
    for (DamagedLine& damaged : result.notes.damaged) {
        const auto range = LineRange(rawText.data(), rawText.size(), damaged.number);
        const bool cutHere = cut && range.second == rawText.size();
        damaged.shown = ShownUnits(rawText.sliced(range.first, range.second - range.first),
                                   cutHere ? int(uchar(bytes.back())) : -1);
    }
    return result;
}

}  // namespace

PlaylistDecoding DecodeUtf8OrGbk(const QByteArray& bytes) {
    if (IsUtf8Text(bytes)) {
        // One leading byte-order mark goes; any other U+FEFF is text and stays.
        static const char kBom[] = "\xEF\xBB\xBF";
        const qsizetype skip = bytes.startsWith(kBom) ? 3 : 0;
        // Stateless: a sequence cut off at the end becomes U+FFFD instead of waiting for more bytes.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        PlaylistDecoding result;
        result.text = decoder.decode(QByteArrayView(bytes).sliced(skip));
        // The test lets a cut last sequence, overlong forms and encoded surrogates pass; the decoder replaces them.
        if (!decoder.hasError())
            return result;
        return DecodeDamagedUtf8(bytes);
    }
    // How the bytes read as UTF-8: the valid multi-byte sequences, and the runs of bytes that are none.
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype characters = 0;
    qsizetype badPlaces = 0;
    bool inBadPlace = false;
    for (qsizetype p = 0; p < size;) {
        if (text[p] < 0x80) {
            inBadPlace = false;
            ++p;
            continue;
        }
        const int length = Utf8SequenceAt(text + p, size - p);
        if (length > 0) {
            ++characters;
            inBadPlace = false;
            p += length;
            continue;
        }
        badPlaces += inBadPlace ? 0 : 1;
        inBadPlace = true;
        ++p;
    }
    PlaylistDecoding result;
    if (characters >= kDamagedUtf8MinCharacters && characters >= kDamagedUtf8CharactersPerBadPlace * badPlaces) {
        result = DecodeDamagedUtf8(bytes);
    } else {
        result = DecodeGbkNoting(bytes);
        result.notes.uncertain = characters >= kUncertainGbkCharactersPerBadPlace * badPlaces;
    }
    result.notes.utf8Characters = characters;
    result.notes.utf8BadPlaces = badPlaces;
    return result;
}

QString DecodeIfUtf8(const QByteArray& bytes) {
    return DecodeUtf8OrGbk(bytes).text;
}

Utf16Order DetectUtf16(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE"))
        return Utf16Order::LittleEndian;
    if (bytes.startsWith("\xFE\xFF"))
        return Utf16Order::BigEndian;
    const qsizetype units = bytes.size() / 2;
    if (units == 0)
        return Utf16Order::None;
    // NULs in the low byte of a unit are rare but real (U+4E00 "一" is 00 4E in little-endian order).
    qsizetype nulHigh = 0;  // a NUL in the second byte of a unit: little-endian ASCII
    qsizetype nulLow = 0;   // a NUL in the first byte: big-endian ASCII
    const char* data = bytes.constData();
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        nulLow += data[i] == 0 ? 1 : 0;
        nulHigh += data[i + 1] == 0 ? 1 : 0;
    }
    if (nulHigh * 4 >= units && nulHigh > 2 * nulLow)
        return Utf16Order::LittleEndian;
    if (nulLow * 4 >= units && nulLow > 2 * nulHigh)
        return Utf16Order::BigEndian;
    return Utf16Order::None;
}

PlaylistDecoding DecodePlaylist(const QByteArray& bytes) {
    const Utf16Order order = DetectUtf16(bytes);
    if (order == Utf16Order::None)
        return DecodeUtf8OrGbk(bytes);
    return DecodeUtf16(bytes, order);
}

void CheckIsPlaylistText(const QByteArray& bytes, const PlaylistDecoding& decoding, const QString& name) {
    const auto refuse = [&](const QString& why) {
        throw Error(QStringLiteral("Cannot read %1. It is not a playlist: %2").arg(name, why));
    };
    if (bytes.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        refuse(QStringLiteral("it is an SQLite database"));
    const bool utf16 =
        decoding.notes.encoding == PlaylistEncoding::Utf16LE || decoding.notes.encoding == PlaylistEncoding::Utf16BE;
    if (!utf16 && std::memchr(bytes.constData(), 0, size_t(bytes.size())) != nullptr)
        refuse(QStringLiteral("it holds NUL bytes, which no text in UTF-8 or code page 936 holds"));
    qsizetype nonText = 0;
    for (const QChar c : decoding.text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\r' && u != u'\n') || (u >= 0x7F && u <= 0x9F) ||
            u == QChar::ReplacementCharacter || IsPrivateUse(u))
            ++nonText;
    }
    if (nonText >= kMaxNonTextCharacters && nonText * kNonTextShare > decoding.text.size())
        refuse(QStringLiteral("it is not text in UTF-8, code page 936 or UTF-16: %1 of its %2 characters are "
                              "control characters, bytes of no character or private-use characters")
                   .arg(nonText)
                   .arg(decoding.text.size()));
}

QString EscapedText(QStringView text) {
    qsizetype i = 0;
    const qsizetype size = text.size();
    const auto plain = [&](qsizetype at) {
        const char16_t c = text[at].unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsBidiOrSeparator(c))
            return false;
        if (QChar::isHighSurrogate(c))
            return at + 1 < size && QChar::isLowSurrogate(text[at + 1].unicode());
        if (QChar::isLowSurrogate(c))
            return at > 0 && QChar::isHighSurrogate(text[at - 1].unicode());
        return true;
    };
    while (i < size && plain(i))
        ++i;
    if (i == size)
        return text.toString();
    QString shown = text.first(i).toString();
    for (; i < size; ++i) {
        if (plain(i))
            shown += text[i];
        else
            AppendVisible(shown, text[i].unicode());
    }
    return shown;
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < size && data[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

void RemoveLeadingQuestionMarks(QStringList& lines) {
    for (QString& line : lines) {
        if (!line.isEmpty() && line.at(0) == u'?')
            line.remove(0, 1);
    }
}

namespace {
[[noreturn]] void TooLong(qsizetype line, qsizetype length) {
    throw Error(QStringLiteral("The text is too large for the import window: line %1 holds %2 characters, "
                               "at most %3 fit in one line")
                    .arg(line)
                    .arg(length)
                    .arg(kMaxMemoLineLength));
}
}  // namespace

void CheckFitsMemo(const QStringList& lines) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).size() > kMaxMemoLineLength)
            TooLong(i + 1, lines.at(i).size());
    }
}

void CheckInsertFitsMemo(const QString& text, qsizetype headLength, qsizetype tailLength) {
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    qsizetype line = 1;
    qsizetype length = headLength;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'\r' || c == u'\n' || c == u'\u2028' || c == u'\u2029') {
            if (length > kMaxMemoLineLength)
                TooLong(line, length);
            if (c == u'\r' && i + 1 < size && data[i + 1].unicode() == u'\n')
                ++i;
            ++line;
            length = 0;
            continue;
        }
        ++length;
    }
    if (length + tailLength > kMaxMemoLineLength)
        TooLong(line, length + tailLength);
}

QByteArray ReadWholeFile(const QString& fileName) {
    QFile file(fileName);
    // Looked at by name first: opening a device such as a tape or a FIFO may already block or change it.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        throw Error(QStringLiteral("Cannot open file \"%1\". It is not a regular file").arg(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    if (file.isSequential())
        throw Error(QStringLiteral("Cannot open file \"%1\". It is not a regular file").arg(fileName));
    const qint64 size = file.size();
    if (size > kMaxPlaylistFileBytes)
        throw Error(QStringLiteral("Cannot open file \"%1\". It holds %2 bytes, at most %3 are read")
                        .arg(fileName)
                        .arg(size)
                        .arg(kMaxPlaylistFileBytes));
    return ReadPlaylistBytes(file, QStringLiteral("file \"%1\"").arg(fileName), size);
}

QByteArray ReadPlaylistBytes(QIODevice& device, const QString& name, qint64 sizeHint) {
    PlaylistBytes bytes(name, sizeHint);
    char chunk[65536];
    for (;;) {
        const qint64 read = device.read(chunk, sizeof chunk);
        if (read < 0)
            throw Error(QStringLiteral("Cannot read %1. %2").arg(name, device.errorString()));
        if (read == 0)
            break;
        bytes.append(chunk, read);
    }
    return bytes.take();
}

PlaylistBytes::PlaylistBytes(QString name, qint64 sizeHint) : m_name(std::move(name)) {
    m_bytes.reserve(qsizetype(qBound<qint64>(0, sizeHint, kMaxPlaylistFileBytes)));
}

void PlaylistBytes::append(const char* data, qint64 size) {
    // A character takes at most three bytes in any playlist encoding (UTF-8; code page 936 and UTF-16 take two),
    // so a line of more bytes than that cannot fit: the read stops there instead of holding the rest. A line
    // break is a 0x0A byte in every one of them (a UTF-16 unit holding one ends a line early here, and the
    // exact test follows on the decoded text).
    constexpr qint64 kMaxLineBytes = 3 * kMaxMemoLineLength;
    if (m_bytes.size() + size > kMaxPlaylistFileBytes)
        throw Error(
            QStringLiteral("Cannot read %1. It holds more than %2 bytes").arg(m_name).arg(kMaxPlaylistFileBytes));
    const char* at = data;
    const char* const end = data + size;
    while (at < end) {
        const void* found = std::memchr(at, '\n', size_t(end - at));
        const char* lineEnd = found ? static_cast<const char*>(found) : end;
        m_lineBytes += lineEnd - at;
        if (m_lineBytes > kMaxLineBytes) {
            throw Error(QStringLiteral("Cannot read %1. The text is too large for the import window: "
                                       "line %2 holds more than %3 characters, at most %3 fit in one line")
                            .arg(m_name)
                            .arg(m_lineNumber)
                            .arg(kMaxMemoLineLength));
        }
        if (!found)
            break;
        ++m_lineNumber;
        m_lineBytes = 0;
        at = lineEnd + 1;
    }
    m_bytes.append(data, qsizetype(size));
}

QByteArray PlaylistBytes::take() {
    m_lineBytes = 0;
    m_lineNumber = 1;
    return std::exchange(m_bytes, QByteArray());
}

LoadedPlaylist ReadPlaylistLines(const QByteArray& bytes, const QString& name) {
    PlaylistDecoding decoding = DecodePlaylist(bytes);
    CheckIsPlaylistText(bytes, decoding, name);
    LoadedPlaylist loaded{SplitLines(decoding.text), std::move(decoding.notes)};
    decoding.text.clear();
    RemoveLeadingQuestionMarks(loaded.lines);
    try {
        CheckFitsMemo(loaded.lines);
    } catch (const Error& e) {
        throw Error(QStringLiteral("Cannot read %1. %2").arg(name, e.message()));
    }
    return loaded;
}

LoadedPlaylist LoadPlaylist(const QString& fileName) {
    return ReadPlaylistLines(ReadWholeFile(fileName), QStringLiteral("file \"%1\"").arg(fileName));
}

QStringList LoadPlaylistText(const QString& fileName) {
    return LoadPlaylist(fileName).lines;
}

}  // namespace kestrova
