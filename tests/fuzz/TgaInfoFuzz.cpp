// TGA files' properties (ReadTgaInfo, through ReadExif of a .tga): the size
// from the header and the file information.
// Replays shared bad input: tga
#include "FuzzFiles.h"

#include "imagecore/ExifData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::WriteInput(data, size, "tga");
    if (path.empty())
        return 0;
    CExifData record;
    InitExifData(&record);
    ReadExif(&record, path.c_str());
    ReleaseExifData(&record);
    return 0;
}
