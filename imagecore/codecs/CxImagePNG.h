// PNG files (format 3) through libpng. Every colour type and bit depth reads:
// palettes of 1, 2 (widened to 4), 4 and 8 bits keep their palette and
// transparency table; grey of 1, 2, 4 and 8 bits becomes a grey palette
// image; 16-bit samples keep their high byte; anything carrying alpha (an
// alpha channel or a grey or RGB transparent colour) becomes 24 bits with
// an alpha plane. Library failures come back as a false result with the
// library's message in lastError ("Read Error" for a file that ends early).
#pragma once

#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxRowSource.h"

class CxImagePNG : public CxImage {
public:
    CxImagePNG() : CxImage(CXIMAGE_FORMAT_PNG) {}

    bool Decode(CxFile* file);
    // Palette images as a palette PNG (a transparent index is first swapped
    // to index 0, in this image and in the image it is a ghost of); 24-bit
    // images as RGB, or as RGBA with an alpha plane or a transparent colour,
    // the alpha scaled by alphaMax / 255.
    bool Encode(CxFile* file);
    // A source's rows as Encode writes the 24-bit image of them.
    bool EncodeRows(CxFile* file, CxRowSource& rows);

    // Widens a row of `width` 2-bit pixels to 4-bit pixels in place; the row
    // must hold (width + 1) / 2 bytes.
    static void ExpandTwoBitRow(uint8_t* row, uint32_t width);
};
