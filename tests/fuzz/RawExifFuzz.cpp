// Camera RAW files' metadata as the camera-RAW library parses it for the
// properties (RawReadExif, through ReadExif of a .dng).
// Replays shared bad input: dng
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ReadFileProperties(data, size, "dng");
    return 0;
}
