#pragma once

#include <QString>

namespace kestrova {

// The application title: caption of every error box and the first part of the main window's caption.
QString AppTitle();

// The longest text the program takes into one value or one line, in UTF-16 code units, whichever way it comes
// in (playlist import, spreadsheet import, grid edits). Qt lays a text out whole, in time that grows with its
// length: a value of a few megabytes would keep a window busy for minutes.
constexpr qsizetype kMaxTextLength = 2 * 1024 * 1024;

// Removes every character of code 0..32 at both ends and nothing else.
QString Trim(const QString& text);

// Equality ignoring the letter case of A-Z only (other letters compare exactly).
bool SameTextAscii(const QString& a, const QString& b);

// Lower-cases A-Z only, leaving every other character alone.
QString LowerAscii(const QString& text);

// Unicode simple case folding of one code point: two characters are equal "without regard to letter case"
// when their folds are equal (Первый / первый, Évasion / évasion, CCTV / cctv). The store's LIKE, the distinct
// lists and the export's group order all fold with this one function. Safe from any thread.
char32_t FoldCase(char32_t c);

// The text with every code point folded (see above).
QString FoldCase(const QString& text);

// An SQL string literal: enclosed in single quotes, every single quote inside doubled.
QString QuoteSql(const QString& text);

}  // namespace kestrova
