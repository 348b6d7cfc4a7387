// The picture-file probes: the format and size read from a header alone,
// from memory and from a file.
// Replays shared bad input: jpg bmp dng
#include "FuzzFiles.h"

#include "imagecore/ImageFileProbe.h"
#include "imagecore/codecs/CxMemFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    CxMemFile stream(const_cast<uint8_t*>(data), uint32_t(size));
    ImageHeader header;
    ProbeImageHeader(&stream, &header);
    const std::u16string path = fuzz::WriteInput(data, size, "img");
    ImageHeader fromFile;
    if (!path.empty())
        ProbeImageFile(path.c_str(), &fromFile);
    return 0;
}
