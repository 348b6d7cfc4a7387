// JPEG files through the image file access: the whole picture and its
// thumbnails, by the loaders the extension .jpg chooses.
// Replays shared bad input: jpg jpeg
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LoadPictureFile(data, size, "jpg");
    return 0;
}
