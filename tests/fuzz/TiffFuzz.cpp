// TIFF files through the codec layer's decoder, as loading by extension
// reaches it: the first page and, when there are more, the last one, each on
// into a 32-bit record. Then through the image file access, whose thumbnails
// take the first page's rows as they decode.
// Replays shared bad input: tif tiff
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int frames = fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_TIF);
    if (frames > 1)
        fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_TIF, frames - 1);
    fuzz::LoadPictureFile(data, size, "tif");
    return 0;
}
