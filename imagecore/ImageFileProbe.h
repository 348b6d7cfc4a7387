// The size of a picture read from its file header alone, before anything is
// decoded: the thumbnail rules (pictures over 20000 pixels, large JPEGs, the
// 8-fold JPEG reduction) decide from it how, and whether, to decode. The
// format is recognised from the content, not the name; TGA, which has no
// signature, is never recognised here.
#pragma once

#include "imagecore/codecs/CxImageDefs.h"

#include <cstdint>

class CxFile;

struct ImageHeader {
    int32_t format = CXIMAGE_FORMAT_UNKNOWN;  // CxImageFormat by content
    uint32_t width = 0;
    uint32_t height = 0;
    // JPEG: the EXIF block of the first APP1 "Exif" segment (its TIFF header
    // first), as a position and size in the stream; size 0 when there is none.
    int32_t exifOffset = 0;
    uint32_t exifSize = 0;
};

// Reads the header from the start of the stream. True when the format is
// recognised and gives a width and height of at least 1; the stream position
// is left anywhere.
bool ProbeImageHeader(CxFile* stream, ImageHeader* header);
bool ProbeImageFile(const char16_t* path, ImageHeader* header);
