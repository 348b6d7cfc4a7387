// The JPEG decoder's watch over what a file's bytes pay for, for the codec and
// the lossless turn alike. Two floors: the picture's blocks against the coded
// bytes of its scans (a few bytes must not claim a huge picture, whatever the
// coding), and the scans' passes over those blocks against the file's bytes
// (a progressive file must not repeat its scans at will). Both are judged from
// the file's markers before the library decodes anything; the scan floor is
// held again while the library reads, through its progress monitor. Plain C
// data only: the library leaves these by longjmp.
#pragma once

#include "imagecore/codecs/CxFile.h"

#include <cstdint>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

// lastError of a file whose scans cost more than its bytes pay for.
extern const char kJpegErrorTooManyScans[];

// Ends the running decode with a text; the codec's error manager.
using JpegRefuse = void (*)(j_common_ptr cinfo, const char* text);

// The library's progress monitor: counts each new scan's blocks.
struct JpegScanWatch {
    jpeg_progress_mgr pub;  // first: the library sees only this part
    JpegRefuse refuse;
    int lastScan;
    uint64_t blocks;
    uint64_t allowedBlocks;  // set at the first scan, when the picture's blocks are known
    int64_t fileBytes;
    // Of each component's coefficients, the lowest bit coded so far (-1 none).
    int8_t codedBit[MAX_COMPONENTS][DCTSIZE2];
};

// Watches the scans the library reads for a file of `fileBytes` bytes.
void AttachScanWatch(j_decompress_ptr cinfo, JpegScanWatch& watch, int64_t fileBytes, JpegRefuse refuse);

// After jpeg_read_header, with the file's stream where the library left it:
// reads the markers ahead (the stream put back where it stood) and gives the
// error the file is refused with (kCxErrorShortData for too few coded bytes,
// kJpegErrorTooManyScans for its scans), or null. Files whose stream position
// is unknown are not judged.
const char* JpegFloorRefusal(CxFile* file, const jpeg_decompress_struct& cinfo, int64_t fileBytes);

// Where a file ends early, the end marker put in its place lets the library
// go on with blank data whatever the coding: a file whose first scan did not
// reach an eighth of the picture's rows is no picture of that size.
bool JpegDataReachedFloor(const jpeg_decompress_struct& cinfo);

// The blocks of every component of the picture.
uint64_t JpegPictureBlocks(const jpeg_decompress_struct& cinfo);

// The most bytes a Huffman-coded block can take: a 16-bit code and its extra
// bits for the DC value and each of 63 AC values, every byte stuffed; and a
// restart marker after it.
constexpr uint64_t kJpegMaxCodedBlockBytes = 2 * ((16 + 11 + 63 * (16 + 10) + 7) / 8) + 2;
