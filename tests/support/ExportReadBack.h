#pragma once

// What an import of export pages finds, for the tests that show a stored row comes back as exactly one entry.
// Header only: the tests that use it link the export and import libraries.

#include "export/ExportGenerator.h"
#include "export/ExportWriter.h"
#include "import/PlaylistParser.h"
#include "import/PlaylistText.h"

#include <QStringList>

#include <vector>

namespace kestrova::test {

// The sources an import of the pages finds, read as the import reads a saved file (UTF-8 bytes, decoded, split
// into lines, parsed), each as group|channel|url; a skipped line is listed too.
inline QStringList ReadBack(const std::vector<ExportPage>& pages) {
    QStringList sources;
    for (const ExportPage& page : pages) {
        PlaylistParser parser(
            [&](const PlaylistSource& source) { sources << source.group + '|' + source.channel + '|' + source.url; });
        parser.parseLines(PlaylistLines(EncodeExportText(ExportFileText(page.lines), ExportEncoding::Utf8), "page"));
        for (const SkippedLine& skipped : parser.skipped())
            sources << "skipped: " + skipped.text;
    }
    return sources;
}

}  // namespace kestrova::test
