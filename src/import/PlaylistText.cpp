#include "import/PlaylistText.h"

#include "common/ErrorBox.h"
#include "common/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>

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

QString DecodeIfUtf8(const QByteArray& bytes) {
    if (!IsUtf8Text(bytes))
        return DecodeGbk(bytes);
    // One leading byte-order mark goes; any other U+FEFF is text and stays.
    static const char kBom[] = "\xEF\xBB\xBF";
    const qsizetype skip = bytes.startsWith(kBom) ? 3 : 0;
    // Stateless: a sequence cut off at the end becomes U+FFFD instead of waiting for more bytes.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes).sliced(skip));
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

QString DecodePlaylistBytes(const QByteArray& bytes) {
    const Utf16Order order = DetectUtf16(bytes);
    if (order == Utf16Order::None)
        return DecodeIfUtf8(bytes);
    // Without ConvertInitialBom the decoder drops one leading byte-order mark; stateless, so a unit cut off at
    // the end becomes U+FFFD.
    QStringDecoder decoder(order == Utf16Order::LittleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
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
    // A character takes at most three bytes in any playlist encoding (UTF-8; code page 936 and UTF-16 take two),
    // so a line of more bytes than that cannot fit: the read stops there instead of holding the rest. A line
    // break is a 0x0A byte in every one of them (a UTF-16 unit holding one ends a line early here, and the
    // exact test follows on the decoded text).
    constexpr qint64 kMaxLineBytes = 3 * kMaxMemoLineLength;
    QByteArray bytes;
    bytes.reserve(qsizetype(qBound<qint64>(0, sizeHint, kMaxPlaylistFileBytes)));
    qint64 lineBytes = 0;
    qsizetype lineNumber = 1;
    char chunk[65536];
    for (;;) {
        const qint64 read = device.read(chunk, sizeof chunk);
        if (read < 0)
            throw Error(QStringLiteral("Cannot read %1. %2").arg(name, device.errorString()));
        if (read == 0)
            break;
        if (bytes.size() + read > kMaxPlaylistFileBytes)
            throw Error(QStringLiteral("Cannot read %1. It holds more than %2 bytes")
                            .arg(name)
                            .arg(kMaxPlaylistFileBytes));
        const char* at = chunk;
        const char* const end = chunk + read;
        while (at < end) {
            const void* found = std::memchr(at, '\n', size_t(end - at));
            const char* lineEnd = found ? static_cast<const char*>(found) : end;
            lineBytes += lineEnd - at;
            if (lineBytes > kMaxLineBytes) {
                throw Error(QStringLiteral("Cannot read %1. The text is too large for the import window: "
                                           "line %2 holds more than %3 characters, at most %3 fit in one line")
                                .arg(name)
                                .arg(lineNumber)
                                .arg(kMaxMemoLineLength));
            }
            if (!found)
                break;
            ++lineNumber;
            lineBytes = 0;
            at = lineEnd + 1;
        }
        bytes.append(chunk, qsizetype(read));
    }
    return bytes;
}

QStringList PlaylistLines(const QByteArray& bytes, const QString& name) {
    QStringList lines = SplitLines(DecodePlaylistBytes(bytes));
    RemoveLeadingQuestionMarks(lines);
    try {
        CheckFitsMemo(lines);
    } catch (const Error& e) {
        throw Error(QStringLiteral("Cannot read %1. %2").arg(name, e.message()));
    }
    return lines;
}

QStringList LoadPlaylistText(const QString& fileName) {
    return PlaylistLines(ReadWholeFile(fileName), QStringLiteral("file \"%1\"").arg(fileName));
}

}  // namespace kestrova
