// GIF files (format 1). The decoder reads 87a and 89a files: interlaced and
// plain images, global and local colour tables, transparency from the
// graphic control extension, and frames; a file without a global table whose
// first image is smaller than the screen is a true-colour picture made of
// tiles and is painted onto a 24-bit canvas (earlier versions wrote such
// files). The encoder writes GIF89a of one image: palette images with their
// own table, 24-bit images with a table of at most 256 colours chosen for
// them (CxGifPalette), the pixels coded by the run-length coder below.
#pragma once

#include "imagecore/codecs/CxImage.h"

#include <functional>
#include <vector>

// Codes a stream of palette indices as variable-width codes that every LZW
// decoder reads back exactly, without LZW strings: runs of equal pixels use
// the codes a decoder's table assigns to growing runs right after a clear
// code, and clear codes keep the coder's view of that table exact. The
// codes go out least significant bit first in data sub-blocks.
class CxGifRunCoder {
public:
    // `log`, when given, receives every code in order (tests).
    explicit CxGifRunCoder(CxFile* out, std::vector<uint16_t>* log = nullptr) : out_(out), log_(log) {}

    // Every pixel `next` gives until it gives -1; b0 is the initial code width
    // (initial code size + 1). Throws a text when a write fails.
    void CompressRuns(uint32_t b0, const std::function<int()>& next);

    // Codes needed for `count` pixels from a fresh table (runs of 1, 2, 3 ...),
    // at most m codes between clears.
    static uint32_t RunTriangleCost(uint32_t count, uint32_t m);
    static uint32_t IntegerSqrt(uint32_t x);

private:
    void RunClear();
    void RunFlush();
    void RunOutputPlain(uint32_t code);
    void RunFlushFromClear(uint32_t count);
    void RunResetClear();
    void RunFlushWithTable(uint32_t count);
    void RunFlushClearOrRepeat(uint32_t count);
    void EmitClear();
    void RunOutput(uint32_t code);
    void RunBlockOut(uint8_t byte);
    void RunBlockFlush();
    void RunWriteBlock();
    void RunOutputFlush();

    CxFile* out_;
    std::vector<uint16_t>* log_;
    int runPixel_ = 0;
    uint32_t runLength_ = 0;
    int tablePixel_ = 0;
    uint32_t tableMax_ = 0;  // longest run the decoder's table holds for tablePixel_
    bool justCleared_ = false;
    uint32_t b0_ = 0, codeWidth_ = 0, codeCount_ = 0;
    uint32_t increaseThreshold_ = 0, increaseInitial_ = 0;
    uint32_t clearThreshold_ = 0, clearInitial_ = 0;
    uint32_t maxCodes_ = 0, clearCode_ = 0, endCode_ = 0, runBase_ = 0;
    uint32_t bitBuffer_ = 0, bitCount_ = 0;
    uint8_t block_[256] = {};
    uint32_t blockFill_ = 0;
};

class GifRowWriter;

class CxImageGIF : public CxImage {
public:
    CxImageGIF() : CxImage(CXIMAGE_FORMAT_GIF) {}

    // Frame info.frameIndex; sets frameCount, transparency, delay, disposal,
    // loop count and comment as read.
    bool Decode(CxFile* file);
    bool Encode(CxFile* file);

    char comment[256] = {};
    int32_t loopCount = 0;
    int32_t disposalMethod = 0;

private:
    struct Control {
        uint8_t flags = 0;
        uint16_t delay = 0;
        uint8_t transparentIndex = 0;
    };

    int32_t CountFrames(CxFile* file, int64_t* imageDataBytes, bool* trailer);
    bool CheckFillable(int32_t width, int32_t height, int64_t dataBytes);
    bool ReadExtension(CxFile* file);
    void MixFrame(CxImage& previous, const GifRowWriter& rows, int32_t left, int32_t top) const;
    void EncodeTrueColour(CxFile* file);
    void WriteHeader(CxFile* file) const;
    void WriteControlExtension(CxFile* file, int32_t transparentIndex, uint32_t delay) const;
    void WriteImage(CxFile* file, const CxImage& image) const;
    // The minimum code size for `bits`, the coded pixels and the empty block.
    void WritePixels(CxFile* file, uint32_t bits, const std::function<int()>& next) const;
    void WriteComment(CxFile* file) const;

    Control control_;
};
