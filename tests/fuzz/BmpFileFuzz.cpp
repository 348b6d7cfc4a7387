// BMP files through the image file access: the whole picture and its
// thumbnails, by the loaders the extension .bmp chooses.
// Replays shared bad input: bmp
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LoadPictureFile(data, size, "bmp");
    return 0;
}
