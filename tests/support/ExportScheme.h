#pragma once

// The export options of a scheme as the export window sets them. Header only: the tests that use it link the export
// library.

#include "export/ExportGenerator.h"

#include <QString>

namespace kestrova::test {

// TEXT (`text`) or M3U8; group lines ending in ",#genre#" (`suffix`); one entry per channel (`oneLine`); one page
// per group (`split`); the file name, or with split the folder, in `dir` ("" for "TV").
inline ExportOptions Scheme(bool text, bool suffix, bool oneLine, bool split, const QString& dir = QString()) {
    ExportOptions options;
    options.text = text;
    options.suffix = suffix;
    options.oneLine = oneLine;
    options.split = split;
    options.dir = dir;
    return options;
}

}  // namespace kestrova::test
