// The raw RGB cache file (u32 width, u32 height, B, G, R rows).
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::WriteInput(data, size, "rgb");
    OwnedBitmap32 picture;
    if (!path.empty())
        picture.ReadRawRgb(path.c_str());
    return 0;
}
