// GIF files through the codec layer's decoder, as loading by extension
// reaches it: the first frame and, when there are more, the last one (laid
// over the frames before it), each on into a 32-bit record.
// The decode memory budget is a fuzzing run's.
// Replays shared bad input: gif
#include "FuzzFiles.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxMemFile.h"

#include <cstddef>
#include <cstdint>

namespace {

int DecodeFrame(const uint8_t* data, size_t size, int32_t frame) {
    CxMemFile stream(const_cast<uint8_t*>(data), uint32_t(size));
    CxImage image(CXIMAGE_FORMAT_BMP);
    image.info.frameIndex = frame;
    if (image.DecodeAs(&stream, CXIMAGE_FORMAT_GIF)) {
        OwnedBitmap32 record;
        record.FromCxImage(&image);
    }
    return image.info.frameCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    SetCxDecodeBudget(fuzz::kDecodeBudget);
    const int frames = DecodeFrame(data, size, 0);
    if (frames > 1)
        DecodeFrame(data, size, frames - 1);
    return 0;
}
