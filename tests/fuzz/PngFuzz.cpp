// PNG files through the codec layer's decoder, as loading by extension
// reaches it, and on into a 32-bit record; then as a file, loaded and
// thumbnailed (the thumbnails stream the rows).
// Replays shared bad input: png
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_PNG);
    fuzz::LoadPictureFile(data, size, "png");
    return 0;
}
