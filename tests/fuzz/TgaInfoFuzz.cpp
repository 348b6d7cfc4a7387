// TGA files' properties (ReadTgaInfo, through ReadExif of a .tga): the size
// from the header and the file information.
// Replays shared bad input: tga
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ReadFileProperties(data, size, "tga");
    return 0;
}
