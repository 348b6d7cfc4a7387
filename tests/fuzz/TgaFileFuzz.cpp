// TGA files through the image file access: the whole picture and its
// thumbnails, by the loaders the extension .tga chooses (the program's and
// the album's own route, run-length rows included).
// Replays shared bad input: tga
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LoadPictureFile(data, size, "tga");
    return 0;
}
