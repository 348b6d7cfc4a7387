// Wireless bitmaps (format 8): type 0 only, one bit per pixel, 1 white and 0
// black, sides in the multi-byte integer form of the format.
#pragma once

#include "imagecore/codecs/CxImage.h"

class CxImageWBMP : public CxImage {
public:
    CxImageWBMP() : CxImage(CXIMAGE_FORMAT_WBMP) {}

    bool Decode(CxFile* file);
    // A 1-bit image of at most 255 x 255 pixels.
    bool Encode(CxFile* file);
};
