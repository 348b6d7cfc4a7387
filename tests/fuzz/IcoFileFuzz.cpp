// Icon files through the image file access: the whole picture and its
// thumbnails, by the loaders the extension .ico chooses.
// Replays shared bad input: ico
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LoadPictureFile(data, size, "ico");
    return 0;
}
