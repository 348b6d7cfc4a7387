// Icon files through the codec layer's decoder, which callers reach by the
// format code (no extension of the format table names it): the first icon
// and the last, on into a 32-bit record.
// Replays shared bad input: ico
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int count = fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_ICO);
    if (count > 1)
        fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_ICO, count - 1);
    return 0;
}
