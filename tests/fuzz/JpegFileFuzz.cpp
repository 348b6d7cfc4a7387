// JPEG files through the image file access: the whole picture and its
// thumbnails, by the loaders the extension .jpg chooses. Then the full decode
// in bands at any size: whenever the bands' result is kept it must be the
// one-thread decode's, byte for byte.
// Replays shared bad input: jpg jpeg
#include "FuzzFiles.h"
#include "imagecore/codecs/CxImageJPG.h"

#include <cstring>

namespace {

bool DecodeBytes(const uint8_t* data, size_t size, const JpegBandPlan& plan, OwnedBitmap32* picture, int* bands) {
    CxMemFile stream(const_cast<uint8_t*>(data), uint32_t(size));
    CxImageJPG image;
    return DecodeJpegWithPlan(image, &stream, picture, plan, bands);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LoadPictureFile(data, size, "jpg");
    if (size > UINT32_MAX)
        return 0;
    OwnedBitmap32 banded, serial;
    int bands = 0;
    const bool ok = DecodeBytes(data, size, JpegBandPlan{1, 3}, &banded, &bands);
    if (ok && bands > 0) {
        int none = 0;
        if (!DecodeBytes(data, size, JpegBandPlan{0, 0}, &serial, &none) || serial.byteSize != banded.byteSize ||
            std::memcmp(serial.pixels, banded.pixels, serial.byteSize) != 0)
            __builtin_trap();
    }
    return 0;
}
