#include "FuzzInput.h"
#include "import/PlaylistText.h"

// Decoding (UTF-16 detection included) and line splitting of any bytes: no crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QString text = kestrova::DecodePlaylistBytes(bytes);
    QStringList lines = kestrova::SplitLines(text);
    kestrova::RemoveLeadingQuestionMarks(lines);
    kestrova::CheckFitsMemo(lines);
    if (lines.isEmpty())
        __builtin_trap();
    return 0;
}
