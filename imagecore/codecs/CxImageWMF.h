// Windows metafiles (format 9). Placeable and standard metafiles are drawn
// by libwmf (opened on the first draw) over the window colour, at the size
// the placeable header's bounding box and units per inch give (96 pixels per
// inch), at most 4000 pixels a side. Enhanced metafiles have no renderer on
// this system and are refused with their own text. Saving is not supported.
#pragma once

#include "imagecore/codecs/CxImage.h"

// lastError of an enhanced metafile.
extern const char kCxErrorEmfNoRenderer[];
// lastError when the metafile library cannot be loaded.
extern const char kCxErrorWmfNoLibrary[];

// Opens the metafile library (imagecore/codecs/WmfLibrary.cpp): false when it
// is missing.
bool WmfLibraryPresent();

class CxImageWMF : public CxImage {
public:
    CxImageWMF() : CxImage(CXIMAGE_FORMAT_WMF) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
};
