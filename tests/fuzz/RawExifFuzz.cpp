// Camera RAW files' metadata as the camera-RAW library parses it for the
// properties (RawReadExif, through ReadExif of a .dng).
// Replays shared bad input: dng
#include "FuzzFiles.h"

#include "imagecore/ExifData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::WriteInput(data, size, "dng");
    if (path.empty())
        return 0;
    CExifData record;
    InitExifData(&record);
    ReadExif(&record, path.c_str());
    ReleaseExifData(&record);
    return 0;
}
