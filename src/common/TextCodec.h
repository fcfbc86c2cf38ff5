#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace kestrova {

// Code page 936 (GBK) through Qt's ICU-backed converters. Text inside the program is always Unicode.
QString DecodeGbk(const QByteArray& bytes);
// Raises when a character has no code page 936 form, naming it; nothing is written as "?" silently.
QByteArray EncodeGbk(const QString& text);
// The code page 936 bytes of `text`, with a "?" for each character (code point) that has no form there. The
// index in `text` of each such character is appended to `replaced`, in order.
QByteArray EncodeGbkReplacing(const QString& text, std::vector<qsizetype>& replaced);
// Whether every character of `text` has a code page 936 form.
bool FitsGbk(const QString& text);

}  // namespace kestrova
