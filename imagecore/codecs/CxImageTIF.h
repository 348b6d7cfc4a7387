// TIFF files (format 5) through libtiff, reading and writing through a CxFile.
// Decode loads page frameIndex and reports the pages in frameCount. Grey,
// bilevel and palette pages of 1, 4, 8 and 16 bits (with an optional alpha
// sample) become palette images; 8-bit RGB strips are read directly;
// everything else goes through the library's RGBA reader, band by band, as 24
// bits, with an alpha plane when the page has alpha. Every page is set
// upright by its Orientation tag. The file is read through the stream alone,
// never mapped, so a file shortened while it is read is at worst a damaged
// picture. Encode writes one page: 1 bit as CCITT G4 min-is-white, 4 and 8
// bits as grey or palette, 24 bits as RGB and with an alpha plane as RGBA.
// The library's messages never reach the terminal: the last one follows our
// error text.
#pragma once

#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxRowSource.h"

class CxImageTIF : public CxImage {
public:
    CxImageTIF() : CxImage(CXIMAGE_FORMAT_TIF) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
    // A source's rows as Encode writes the 24-bit image of them.
    bool EncodeRows(CxFile* file, CxRowSource& rows);
};

// The library's seek over a CxFile (the client handle): the position after
// the seek, or all bits set when the stream cannot seek there.
uint64_t CxTiffSeek(void* stream, uint64_t offset, int whence);
