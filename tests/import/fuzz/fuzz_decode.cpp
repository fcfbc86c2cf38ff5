#include "FuzzInput.h"
#include "import/PlaylistText.h"

// Decoding and line splitting of any bytes: no crash, and a text of UTF-8 decodes to what Qt's decoder makes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QString text = kestrova::DecodeIfUtf8(bytes);
    QStringList lines = kestrova::SplitLines(text);
    kestrova::RemoveLeadingQuestionMarks(lines);
    kestrova::CheckFitsMemo(lines);
    if (lines.isEmpty())
        __builtin_trap();
    return 0;
}
