// Targa files (format 6): colour-mapped, true-colour and grey pictures, raw
// or run-length coded, rows bottom-up or top-down; 8-, 15-, 16-, 24- and
// 32-bit pixels (alpha from 16- and 32-bit ones; 16-bit grey is grey and
// alpha). Encodes 8-bit pictures
// with their palette and 24-bit ones, with alpha as 32 bits.
#pragma once

#include "imagecore/codecs/CxImage.h"

struct TgaHeader;

class CxImageTGA : public CxImage {
public:
    CxImageTGA() : CxImage(CXIMAGE_FORMAT_TGA) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);

private:
    void ExpandRawRow(const TgaHeader& tga, CxFile* file, int32_t count, int32_t y, int32_t x0);
    void ExpandRle(const TgaHeader& tga, CxFile* file);
    void PutPixel(const TgaHeader& tga, const uint8_t* value, int32_t x, int32_t y);
};
