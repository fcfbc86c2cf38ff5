/*
 * Text helpers used across the program: trimming, letter-case handling and SQL quoting. The two
 * ASCII functions share one per-character helper, so comparing and lower-casing agree on what
 * counts as a letter. The string FoldCase works through the code point one, which answers from a
 * table built on first use.
 */
#include "common/TextUtil.h"

namespace kestrova {

QString AppTitle() {
    return QStringLiteral("Kestrova");
}

QString Trim(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The bound is tested before the character is read, so an empty or all-blank text ends with
    // begin equal to end and gives an empty result.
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

namespace {

// The folds of the Basic Multilingual Plane, looked up instead of computed: the store's LIKE folds every
// character of every row it compares. Simple folding keeps a character in its plane.
struct BmpFolds {
    char16_t fold[0x10000];
    BmpFolds() {
        for (char32_t c = 0; c < 0x10000; ++c)
            fold[c] = char16_t(QChar::toCaseFolded(c));
    }
};

const BmpFolds& Folds() {
    static const BmpFolds folds;  // built once, on first use; thread-safe
    return folds;
}

}  // namespace

char32_t FoldCase(char32_t c) {
    return c < 0x10000 ? Folds().fold[c] : QChar::toCaseFolded(c);
}

QString FoldCase(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair folds as one code point: D801 DC00 is U+10400 and becomes U+10428. A
        // half without its partner takes the other branch and stays as it is.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result.append(QStringView(QChar::fromUcs4(FoldCase(QChar::surrogateToUcs4(c, text.at(i + 1))))));
            ++i;
        } else {
            result.append(QChar(char16_t(FoldCase(char32_t(c.unicode())))));
        }
    }
    return result;
}

QString QuoteSql(const QString& text) {
    QString doubled = text;
    // Doubling comes before the outer quotes are added, or those would be doubled too: O'Neil
    // becomes 'O''Neil'.
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

}  // namespace kestrova
