#include "common/TextCodec.h"

#include "common/Error.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace kestrova {

namespace {
const char kGbk[] = "GBK";
}

QString DecodeGbk(const QByteArray& bytes) {
    // Stateless: a lead byte cut off at the end becomes a replacement character instead of vanishing.
    QStringDecoder decoder(kGbk, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        throw Error(QStringLiteral("The GBK text codec is not available"));
    return decoder.decode(bytes);
}

namespace {

QStringEncoder GbkEncoder() {
    return QStringEncoder(kGbk, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInvalidToNull);
}

// Whether `bytes`, the encoding of `text` by GbkEncoder(), hold every character: the encoder writes a NUL for
// a character it has no form for.
bool Complete(const QStringEncoder& encoder, const QByteArray& bytes, QStringView text) {
    return !encoder.hasError() && bytes.count('\0') == text.count(QChar(u'\0'));
}

// Encodes `text`; each code point without a form is passed to `missing(index, length)`, whose bytes take its
// place. Whole lines are tried first, so text with a few such characters costs little more than without.
template <class Missing> QByteArray EncodeGbkWith(const QString& text, Missing&& missing) {
    if (!QStringEncoder(kGbk).isValid())
        throw Error(QStringLiteral("The GBK text codec is not available"));
    {
        QStringEncoder whole = GbkEncoder();
        const QByteArray bytes = whole.encode(text);
        if (Complete(whole, bytes, text))
            return bytes;
    }
    QByteArray result;
    result.reserve(text.size() * 2);
    for (qsizetype lineStart = 0; lineStart < text.size();) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), lineStart);
        const qsizetype lineEnd = newline < 0 ? text.size() : newline + 1;
        const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart);
        QStringEncoder lineEncoder = GbkEncoder();
        const QByteArray lineBytes = lineEncoder.encode(line);
        if (Complete(lineEncoder, lineBytes, line)) {
            result += lineBytes;
        } else {
            for (qsizetype i = lineStart; i < lineEnd;) {
                const qsizetype length =
                    (text.at(i).isHighSurrogate() && i + 1 < lineEnd && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
                const QStringView piece = QStringView(text).mid(i, length);
                QStringEncoder one = GbkEncoder();
                const QByteArray bytes = one.encode(piece);
                if (Complete(one, bytes, piece))
                    result += bytes;
                else
                    result += missing(i, length);
                i += length;
            }
        }
        lineStart = lineEnd;
    }
    return result;
}

}  // namespace

QByteArray EncodeGbk(const QString& text) {
    return EncodeGbkWith(text, [&text](qsizetype index, qsizetype length) -> QByteArray {
        const QStringView piece = QStringView(text).mid(index, length);
        throw Error(QStringLiteral("The character \"%1\" (U+%2) has no code page 936 form")
                        .arg(piece.toString())
                        .arg(length == 2 ? QChar::surrogateToUcs4(piece.at(0), piece.at(1)) : piece.at(0).unicode(), 4,
                             16, QLatin1Char('0')));
    });
}

QByteArray EncodeGbkReplacing(const QString& text, std::vector<qsizetype>& replaced) {
    return EncodeGbkWith(text, [&replaced](qsizetype index, qsizetype /*length*/) {
        replaced.push_back(index);
        return QByteArray(1, '?');
    });
}

bool FitsGbk(const QString& text) {
    try {
        EncodeGbk(text);
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace kestrova
