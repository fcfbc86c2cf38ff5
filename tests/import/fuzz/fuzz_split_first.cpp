/*
 * Cuts a separator off the front of the input, splits what follows with SplitFirst and traps if
 * the parts do not join back to the same text.
 */
#include "FuzzInput.h"
#include "import/PlaylistParser.h"

// The first input byte picks the separator length; head + separator + rest must give the text back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QString all = FuzzText(data + 1, size - 1);
    // A first byte of 6 gives 6 % 4 + 1 = 3 characters; qMin shortens that to the text, down to an
    // empty separator.
    const qsizetype separatorLength = qMin<qsizetype>(data[0] % 4 + 1, all.size());
    const QString separator = all.left(separatorLength);
    const QString text = all.mid(separatorLength);
    QString rest = text;
    QString head;
    kestrova::SplitFirst(rest, separator, head);
    const bool found = text.contains(separator);
    const QString joined = found && !separator.isEmpty() ? head + separator + rest : head + rest;
    if (!text.isEmpty() && !separator.isEmpty() && joined != text)
        __builtin_trap();
    if (text.isEmpty() && (!head.isEmpty() || !rest.isEmpty()))
        __builtin_trap();
    return 0;
}
