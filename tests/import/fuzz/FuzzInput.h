#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Fuzz input as the program meets it: bytes of a file, or text (bytes taken as UTF-16 code units, so lone
// surrogates and NUL characters come too).
inline QByteArray FuzzBytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline QString FuzzText(const uint8_t* data, size_t size) {
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    return text;
}
