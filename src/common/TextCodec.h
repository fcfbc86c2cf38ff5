#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova {

// Code page 936 (GBK) through Qt's ICU-backed converters. Text inside the program is always Unicode.
QString DecodeGbk(const QByteArray& bytes);
// Raises when a character has no code page 936 form, naming it; nothing is written as "?" silently.
QByteArray EncodeGbk(const QString& text);
// Whether every character of `text` has a code page 936 form.
bool FitsGbk(const QString& text);

}  // namespace kestrova
