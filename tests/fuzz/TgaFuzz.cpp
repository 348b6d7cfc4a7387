// TGA files through the codec layer's decoder, as loading by extension
// reaches it, and on into a 32-bit record.
// The decode memory budget is a fuzzing run's.
// Replays shared bad input: tga
#include "FuzzFiles.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxMemFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    SetCxDecodeBudget(fuzz::kDecodeBudget);
    CxMemFile stream(const_cast<uint8_t*>(data), uint32_t(size));
    CxImage image(CXIMAGE_FORMAT_BMP);
    if (image.DecodeAs(&stream, CXIMAGE_FORMAT_TGA)) {
        OwnedBitmap32 record;
        record.FromCxImage(&image);
    }
    return 0;
}
