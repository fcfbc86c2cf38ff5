#include "common/TextUtil.h"

namespace kestrova {

QString AppTitle() {
    return QStringLiteral("Kestrova");
}

QString Trim(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

static char16_t LowerAsciiChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

bool SameTextAscii(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (LowerAsciiChar(a.at(i).unicode()) != LowerAsciiChar(b.at(i).unicode()))
            return false;
    }
    return true;
}

QString LowerAscii(const QString& text) {
    QString result = text;
    for (QChar& c : result)
        c = QChar(LowerAsciiChar(c.unicode()));
    return result;
}

QString QuoteSql(const QString& text) {
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

}  // namespace kestrova
