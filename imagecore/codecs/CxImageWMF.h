// Windows and enhanced metafiles (format 9). The headers are checked, but
// drawing a metafile needs a renderer this system does not have, so a valid
// metafile fails to decode with its own text. Saving is not supported.
#pragma once

#include "imagecore/codecs/CxImage.h"

extern const char kCxErrorWmfNoRenderer[];

class CxImageWMF : public CxImage {
public:
    CxImageWMF() : CxImage(CXIMAGE_FORMAT_WMF) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
};
