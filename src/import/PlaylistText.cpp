#include "import/PlaylistText.h"

#include "common/ErrorBox.h"
#include "common/TextCodec.h"

#include <QFile>
#include <QStringDecoder>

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
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    return bytes;
}

QStringList LoadPlaylistText(const QString& fileName) {
    QStringList lines = SplitLines(DecodeIfUtf8(ReadWholeFile(fileName)));
    RemoveLeadingQuestionMarks(lines);
    return lines;
}

}  // namespace kestrova
