#include "FuzzInput.h"
#include "import/PlaylistParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString group = QStringLiteral("G");
    QString channel = QStringLiteral("C");
    const QString line = FuzzText(data, size);
    kestrova::ParseExtInf(group, channel, line);
    // Whatever the line, group and channel come out of it (or stay) and are trimmed.
    if (group.size() > line.size() + 1 || channel.size() > line.size() + 1)
        __builtin_trap();
    return 0;
}
