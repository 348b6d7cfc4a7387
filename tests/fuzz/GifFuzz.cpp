// GIF files through the codec layer's decoder, as loading by extension
// reaches it: the first frame and, when there are more, the last one (laid
// over the frames before it), each on into a 32-bit record. Then through the
// image file access, whose thumbnails take the first frame's rows as they
// decode.
// Replays shared bad input: gif
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int frames = fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_GIF);
    if (frames > 1)
        fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_GIF, frames - 1);
    fuzz::LoadPictureFile(data, size, "gif");
    return 0;
}
