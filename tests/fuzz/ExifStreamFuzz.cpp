// A project file's metadata block, read from a file as the paste of a project
// reads it after the document: items of a 18-byte head and their data, an
// XMP packet among them kept whole up to its bound.
#include "FuzzFiles.h"

#include "imagecore/metadata/ExifData.h"
#include "platform/File.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::WriteInput(data, size, "exifstream");
    if (path.empty())
        return 0;
    plat::CFile file;
    if (!file.Open(path, plat::CFile::modeRead))
        return 0;
    CExifData record;
    InitExifData(&record);
    ReadExifStream(&record, file);
    EstimateExifSize(&record, 1);
    EstimateExifSize(&record, 2);
    ReleaseExifData(&record);
    return 0;
}
