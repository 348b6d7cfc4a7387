// Windows bitmap files (format 0): decodes BMP and headerless DIB data of 1,
// 4, 8, 16, 24 and 32 bits (old 12-byte header, run-length 8 and 4, bit
// fields) and encodes any image as an uncompressed BMP.
#pragma once

#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxRowSource.h"

// lastError of a header whose bit count is not 1, 4, 8, 16, 24 or 32.
extern const char kCxErrorBmpBitCount[];

class CxImageBMP : public CxImage {
public:
    CxImageBMP() : CxImage(CXIMAGE_FORMAT_BMP) {}

    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
    // A source's rows as Encode writes the 24-bit image of them (the stream
    // must seek: the rows are stored bottom-up).
    bool EncodeRows(CxFile* file, CxRowSource& rows);
    // The information header; an old 12-byte one is widened in place and the
    // stream left right after it.
    static bool ReadInfoHeader(CxFile* file, BITMAPINFOHEADER& header);

private:
    // The rows the stream reached; *endCode tells an end-of-bitmap code from
    // the end of the data, *written counts the row cells (bytes, or nibbles)
    // its runs wrote.
    int64_t DecodeRunLength(CxFile* file, bool nibbles, bool* endCode, int64_t* written);
};
