#include "common/TextCodec.h"

#include "common/ErrorBox.h"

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

QByteArray EncodeGbk(const QString& text) {
    if (!QStringEncoder(kGbk).isValid())
        throw Error(QStringLiteral("The GBK text codec is not available"));
    {
        QStringEncoder whole(kGbk, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInvalidToNull);
        const QByteArray bytes = whole.encode(text);
        if (!whole.hasError() && bytes.count('\0') == text.count(QChar(u'\0')))
            return bytes;
    }
    // Something has no GBK form: encode piece by piece to name it.
    QByteArray result;
    result.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QStringView piece = QStringView(text).mid(i, length);
        QStringEncoder one(kGbk, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInvalidToNull);
        const QByteArray bytes = one.encode(piece);
        if (one.hasError() || (bytes.size() == 1 && bytes.at(0) == '\0' && piece != QStringView(u"\0", 1)))
            throw Error(QStringLiteral("The character \"%1\" (U+%2) has no code page 936 form")
                            .arg(piece.toString())
                            .arg(length == 2 ? QChar::surrogateToUcs4(piece.at(0), piece.at(1)) : piece.at(0).unicode(),
                                 4, 16, QLatin1Char('0')));
        result += bytes;
        i += length;
    }
    return result;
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
