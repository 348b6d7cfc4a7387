// Fuzz harness: the clipboard text the text tool pastes.
#include <cstddef>
#include <cstdint>

#include "editor/TextTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PastedTextUnits(data, size, 1023);
    PastedTextUnits(data, size, size % 7);
    return 0;
}
