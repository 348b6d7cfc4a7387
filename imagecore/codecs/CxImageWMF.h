// Windows metafiles (format 9). Placeable and standard metafiles are drawn
// by libwmf (opened on the first draw) over the window colour, at the size
// the placeable header's bounding box and units per inch give (96 pixels per
// inch), at most 4000 pixels a side, the window the file sets covering that
// box. Each drawing call is weighed before it runs and a drawing over the
// bound is refused (the drawing meter, WmfDrawingMeter.h). Enhanced
// metafiles have no renderer on this system and are refused with their own
// text. Saving is not supported.
#pragma once

#include "imagecore/codecs/CxImage.h"

// lastError of an enhanced metafile.
extern const char kCxErrorEmfNoRenderer[];
// lastError of a metafile whose drawing would cost far more than any real
// metafile's (a pen thousands of pixels wide along thousands of points, say).
extern const char kCxErrorWmfTooMuchWork[];
// lastError when the metafile library cannot be loaded.
extern const char kCxErrorWmfNoLibrary[];
// lastError of a metafile with a record the library cannot draw safely (a
// poly-polygon whose points and closing points overflow its 16-bit count).
extern const char kCxErrorWmfUndrawable[];

// Opens the metafile library (imagecore/codecs/WmfLibrary.cpp): false when it
// is missing.
bool WmfLibraryPresent();

class CxImageWMF : public CxImage {
public:
    CxImageWMF() : CxImage(CXIMAGE_FORMAT_WMF) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
};
