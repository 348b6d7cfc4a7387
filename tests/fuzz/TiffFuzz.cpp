// TIFF files through the codec layer's decoder, as loading by extension
// reaches it: the first page and, when there are more, the last one, each on
// into a 32-bit record.
// Replays shared bad input: tif tiff
#include "FuzzFiles.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxMemFile.h"

#include <cstddef>
#include <cstdint>

namespace {

int DecodePage(const uint8_t* data, size_t size, int32_t page) {
    CxMemFile stream(const_cast<uint8_t*>(data), uint32_t(size));
    CxImage image(CXIMAGE_FORMAT_BMP);
    image.info.frameIndex = page;
    if (image.DecodeAs(&stream, CXIMAGE_FORMAT_TIF)) {
        OwnedBitmap32 record;
        record.FromCxImage(&image);
    }
    return image.info.frameCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    fuzz::LowerDecodeBudget();
    const int pages = DecodePage(data, size, 0);
    if (pages > 1)
        DecodePage(data, size, pages - 1);
    return 0;
}
