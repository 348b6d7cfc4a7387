// PCX files through the codec layer's decoder, as loading by extension
// reaches it, and on into a 32-bit record. Then through the image file access,
// whose thumbnails take the rows as they decode.
// Replays shared bad input: pcx
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_PCX);
    fuzz::LoadPictureFile(data, size, "pcx");
    return 0;
}
