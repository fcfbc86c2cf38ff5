#include "import/PlaylistText.h"

#include <cstddef>
#include <cstdint>

// IsUtf8Text reads exactly the bytes it is given: a heap copy of the exact size lets ASan see any overread.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* copy = new char[size ? size : 1];
    for (size_t i = 0; i < size; ++i)
        copy[i] = char(data[i]);
    const bool utf8 = kestrova::IsUtf8Text(copy, qsizetype(size));
    // A text that passes holds no byte 0xF5-0xFF, except among the last three bytes, which a cut-off lead byte
    // leaves unread.
    if (utf8) {
        for (size_t i = 0; i + 3 < size; ++i) {
            if (data[i] >= 0xF5)
                __builtin_trap();
        }
    }
    delete[] copy;
    return 0;
}
