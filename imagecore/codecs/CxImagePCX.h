// PCX files (format 7): run-length coded planes of 1, 2, 4 or 8 bits, up to
// four planes (4 x 1 bit as 16 colours, 3 or 4 x 8 bits as true colour with
// alpha from the fourth), the 256-colour palette after the data. Encodes 1-,
// 4-, 8- and 24-bit pictures (24 bits with alpha as four planes).
#pragma once

#include "imagecore/codecs/CxImage.h"


class CxMemFile;

class CxImagePCX : public CxImage {
public:
    CxImagePCX() : CxImage(CXIMAGE_FORMAT_PCX) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);

    // Run-length coder state of one plane row.
    struct PackState {
        int last = 0;
        int count = 0;
    };
    // One byte of a row into runs; -1 ends the row, -2 ends it with a pad byte.
    static void PackPixel(CxMemFile& out, PackState& state, int value);
    static void PackPlaneRow(CxMemFile& out, const uint8_t* bytes, size_t count);

private:
    static void PackedToIndices(const uint8_t* source, size_t bytes, uint32_t bits, uint8_t* indices);
    static void PlanesToIndices(const uint8_t* source, size_t bytesPerLine, uint32_t planes, uint32_t bits,
                                uint8_t* indices, size_t count);
    void PixelsToPlane(int32_t y, uint32_t plane, bool invert, uint8_t* bytes, size_t count) const;
};
