// JPEG files (format 2) through libjpeg: the full decoder, a DC-only decoder
// for fast previews, and the encoder with the image's quality, chroma
// subsampling choice and optional luminance table. Library failures come back
// as a false result with the library's message in lastError; warnings are
// counted and never shown. Full decodes of large single-scan pictures run in
// horizontal bands on the parallel loops' threads and give the same bytes and
// outcome as on one thread; a band that meets anything unusual sends the
// decode back to one thread.
#pragma once

#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxRowSource.h"

#include <cstdint>

struct Bitmap32;

// lastError of an encode of an image with a colour palette.
extern const char kCxErrorJpegPalette[];

class CxImageJPG : public CxImage {
public:
    CxImageJPG() : CxImage(CXIMAGE_FORMAT_JPG) {}

    // Grey files become 8-bit images with a 256-entry grey ramp; three-
    // component files 24-bit B, G, R; CMYK and YCCK files 24-bit through
    // K * C / 255 per channel. A truncated file decodes as far as it goes.
    bool Decode(CxFile* file);
    // One pixel per whole 8 x 8 block: a (width / 8) x (height / 8) picture
    // (at least 1 x 1) of the blocks' averages, from the DC coefficients only.
    bool DecodeDcOnly(CxFile* file);
    // The full (or with dcOnly the DC-only) decode into a pixel record: the
    // same pixels as Decode (DecodeDcOnly) and Bitmap32::FromCxImage give,
    // without the intermediate image for colour, grey and CMYK files. A record
    // of the picture's size is written over in place. On failure the target
    // may have been recreated.
    bool DecodeInto(CxFile* file, Bitmap32* target, bool dcOnly = false);
    // 24-bit images as YCbCr, 4:4:4 unless standardSubsampling asks for 4:2:0;
    // 8-bit grey-ramp images as one grey component; others are refused.
    bool Encode(CxFile* file);
    // The encode of a pixel record's B, G, R (its fourth byte unread) with
    // this image's quality, subsampling, table and resolution: the bytes
    // Encode gives for the record's 24-bit image, without making that image.
    bool EncodeFrom(CxFile* file, const Bitmap32* source);
    // The same encode of a source's rows (their fourth byte unread).
    bool EncodeRows(CxFile* file, CxRowSource& rows);
};

// When a full decode runs in bands: pictures of at least minPixels (0: never)
// in up to `bands` bands (0: one for each processor). Files without restart
// markers take at most four, since each band decodes the data of the rows
// above it too; files with restart points at row starts at most sixteen.
struct JpegBandPlan {
    uint64_t minPixels;
    int bands;
};
extern const JpegBandPlan kJpegBands;

// The error the decode refuses the JPEG in `file` (read from where it stands)
// with before decoding anything (JpegScanWatch.h): coded data too short for
// its picture (kCxErrorShortData), or scans that cost more than the file's
// bytes pay for. Null when both floors hold, or when the header cannot be read
// (the caller's own reading then decides).
const char* JpegDecodeRefusal(CxFile* file);

// The full decode (with a target as DecodeInto, else as Decode) under another
// plan, for tests and fuzzing to reach the bands with small pictures and to
// compare with the one-thread decode. *bandsUsed: how many bands gave the
// result, 0 when it was decoded on the calling thread.
bool DecodeJpegWithPlan(CxImageJPG& image, CxFile* file, Bitmap32* target, const JpegBandPlan& plan,
                        int* bandsUsed = nullptr);
