// Icon files (format 4): decodes the icon that frameIndex names (1 to 32
// bits, with its transparency mask) and encodes one icon of up to 255 x 255.
#pragma once

#include "imagecore/codecs/CxImage.h"

class CxImageICO : public CxImage {
public:
    CxImageICO() : CxImage(CXIMAGE_FORMAT_ICO) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
};
