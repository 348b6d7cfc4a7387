// WBMP files through the codec layer's decoder (no extension names them;
// the dispatcher reaches it by its code), and on into a 32-bit record.
// Replays shared bad input: wbmp
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_WBMP);
    return 0;
}
