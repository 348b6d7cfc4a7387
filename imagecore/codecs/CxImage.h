// The in-memory image of the codec layer: one picture as a device-independent
// bitmap (information header, palette and bottom-up rows of 1, 4, 8 or 24
// bits in one block), an optional 8-bit alpha plane and an info block of
// codec settings. It is the base of every format class and owns the
// dispatchers that pick a class by format code. Nobody keeps one for long:
// callers convert to their own records right after a load or before a save.
//
// Coordinates: y = 0 is the bottom row (the first row in the block).
#pragma once

#include "imagecore/codecs/CxImageDefs.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

class CxFile;
class CxImage;
class CxRowSource;

// Pictures wider or taller than this are refused from the file's header,
// before any pixel is decoded.
constexpr int32_t kCxMaxDecodeSide = 20000;
// lastError of a decode refused by kCxMaxDecodeSide.
extern const char kCxErrorTooLarge[];
// lastError of a format code without a codec class.
extern const char kCxErrorUnsupported[];
// lastError of an encode whose row source could not give its next row.
extern const char kCxErrorRowsFailed[];
// lastError of a decode refused by the memory budget.
extern const char kCxErrorOverBudget[];
// lastError of a decode refused because the file holds far fewer bytes than
// the rows it claims (CxImage::CheckDataFills).
extern const char kCxErrorShortData[];

// deflate cannot do better than 258 bytes in two bits, plus its header and
// trailer: a stream of `compressed` bytes never inflates to more than this.
constexpr uint64_t CxMaxInflatedSize(uint64_t compressed) { return compressed * 1032 + 64; }

// The bytes one decode may take (its 32-bit picture, or the JPEG library's
// working memory): half the machine's physical memory, so that every picture
// within kCxMaxDecodeSide loads where memory allows. The environment variable
// ORBISCA_DECODE_BUDGET_MIB lowers it, and so does SetCxDecodeBudget (0 goes
// back to the default); neither raises it. A small file that claims a huge
// picture is refused from its header, before anything is allocated.
uint64_t CxDecodeBudget();
void SetCxDecodeBudget(uint64_t bytes);

// Takes a decode's rows one at a time, so that the whole picture is never
// held (the thumbnails). A codec that honours info.rowSink allocates its image
// one row high and hands that row over as it completes, each row once, in
// the file's order (a bottom-up file's last row first, an interlaced GIF's
// pass by pass); the image ends with that one row. A codec that cannot stream
// (an interlaced PNG, a TIFF page turned by its orientation) decodes whole
// and hands the rows over afterwards, when the whole picture stays within the
// decode budget, as a load of it must; above it, it fails with
// kCxErrorTooLarge.
class CxRowSink {
public:
    virtual ~CxRowSink() = default;
    // The picture's size, before any row; false refuses the decode.
    virtual bool Begin(int32_t width, int32_t height) = 0;
    // Row y (0 is the top) of the picture, as row `row` of `carrier` (its
    // bits, palette, transparency and alpha plane). False stops the decode.
    virtual bool TakeRow(const CxImage& carrier, int32_t row, int32_t y) = 0;
    // Whether the decode may make `rowBytes` bytes of rows in all (the larger
    // of what the file's rows and the rows handed over hold); asked before
    // anything is decoded (CxImage::CheckSinkWork). False refuses the picture
    // as too large.
    virtual bool TakesWork(uint64_t rowBytes) const {
        (void)rowBytes;
        return true;
    }
};

// The one cancel signal of every decode, resize and row hand-over: the
// image's own request (info.escape) or the stop flag of the thread that runs
// the work (CxStopScope, CxFile.h), so that a worker told to end leaves any
// picture within a row, strip or band. Taken on that thread, it may be tested
// on the work's helper threads (the JPEG decoder's bands).
struct CxCancel {
    const int32_t* escape;
    const std::atomic<bool>* stop;

    bool operator()() const { return *escape || (stop && stop->load(std::memory_order_relaxed)); }
};

struct CxSelectionBox {
    int32_t left, top, right, bottom;
};

struct CxImageInfo {
    uint32_t effWidth;          // bytes per row: ((width * bits + 31) / 32) * 4
    uint8_t* pixelRows;         // the first stored (bottom) row in the pixel block
    CxImage* ghostOf;           // the image whose storage is borrowed; null for an owner
    uint32_t formatCode;        // CxImageFormat
    char lastError[256];        // text of the last codec failure
    char damage[256];           // the first warning of a decode that went on (a truncated file); empty when clean
    int32_t progress;           // percent, written by Resize
    int32_t escape;             // non-zero stops the decoders and Resize (CxCancel)
    int32_t transparentIndex;   // -1 for none
    CxRgbQuad transparentColor;
    uint8_t quality;            // JPEG 0-100
    int32_t frameIndex;         // frame or page to load
    int32_t frameCount;         // found by the last decode
    uint32_t frameDelay;        // GIF, hundredths of a second
    int32_t dpiX, dpiY;
    CxSelectionBox selectionBox;
    uint8_t alphaMax;           // scale of alpha for the TGA and PNG encoders
    bool paletteAlpha;          // palette entries carry alpha in their reserved byte
    bool enabled;
    int32_t offsetX, offsetY;   // on a GIF screen or TIFF page
    uint8_t standardSubsampling;        // JPEG 4:2:0 (1) or none (0)
    const uint32_t* jpegQuantTable;     // 64 luminance base values, or null
    CxRowSink* rowSink;                 // decode row by row into it; null: the whole picture
};

class CxImage {
public:
    explicit CxImage(uint32_t format);
    // A 24-bit canvas (format 1); the GIF decoder's screen.
    CxImage(int64_t width, int64_t height);
    // Same info, geometry, palette and alpha plane; pixel rows not copied.
    CxImage(const CxImage& source);
    CxImage& operator=(const CxImage&) = delete;
    virtual ~CxImage();

    void Initialise(uint32_t format);
    void Release();
    // The pixel block, or null: a width or height of 0 or less, a block of
    // 2^31 bytes or more, or an exhausted heap. Bits become 1, 4, 8 or 24.
    void* Allocate(int64_t width, int64_t height, uint32_t bits, uint32_t format);
    // The header and row width Allocate sets, without the block: false (and
    // a 0 x 0 header) where Allocate would give null for the size.
    bool SetGeometry(int64_t width, int64_t height, uint32_t bits, uint32_t format);

    bool IsValid() const { return pixelBlock != nullptr; }
    // Whether the work in hand should end (CxCancel), tested by every
    // decoder's, Resize's and the row hand-over's loops on the working thread.
    bool Cancelled() const;
    // The same signal for the work's helper threads.
    CxCancel CancelSignal() const;
    int32_t Width() const { return header.biWidth; }
    int32_t Height() const { return header.biHeight; }
    uint32_t Bits() const { return header.biBitCount; }
    uint32_t ColorsUsed() const { return header.biClrUsed; }
    uint8_t* PixelBits() const;
    uint32_t TotalSize() const;
    bool Contains(int32_t x, int32_t y) const;
    uint8_t* Row(int32_t y) const { return info.pixelRows + size_t(y) * info.effWidth; }

    void CopyFrom(const CxImage& source, bool copyPixels, bool copySelection);
    void CopyInfoFrom(const CxImage& source);
    void TakeOver(CxImage& source);
    void ShareFrom(CxImage& source);

    // Pixels.
    uint8_t PixelIndexAt(int32_t x, int32_t y) const;
    void PutPixelIndex(int32_t x, int32_t y, uint8_t index);
    CxRgbQuad PixelColorAt(int32_t x, int32_t y) const;
    void PutPixelEntry(int32_t x, int32_t y, CxRgbQuad entry);
    void PutPixelColor(int32_t x, int32_t y, uint32_t colour) { PutPixelEntry(x, y, ColorToEntry(colour)); }
    uint8_t NearestPaletteIndex(CxRgbQuad entry) const;

    // Palette.
    uint32_t PaletteBytes() const { return header.biClrUsed * 4; }
    CxRgbQuad* PaletteTable() const;
    CxRgbQuad PaletteEntryAt(uint32_t index) const;
    bool PaletteRgbAt(uint32_t index, uint8_t* red, uint8_t* green, uint8_t* blue) const;
    void PutPaletteRgb(uint32_t index, uint8_t red, uint8_t green, uint8_t blue);
    void PutPaletteEntry(uint32_t index, CxRgbQuad entry);
    void SetPaletteEntries(const CxRgbQuad* entries, uint32_t count);
    void SetPaletteTriplets(const uint8_t* triplets, uint32_t count);
    void SetPaletteChannels(uint32_t count, const uint8_t* red, const uint8_t* green, const uint8_t* blue);
    void SetGreyPalette();
    bool HasGreyRamp() const;
    bool PaletteHasAlpha() const;
    void SwapWithIndexZero(uint8_t k);
    CxRgbQuad TransparentColorOf() const;
    int ColorKind() const;
    // Exchanges the first and third byte of each whole B, G, R triple within
    // `length` bytes (clipped to effWidth); nothing on a palette image.
    void SwapRedBlue(uint8_t* buffer, int64_t length) const;

    // Alpha plane: width bytes per row, rows bottom-up; 0 transparent.
    uint8_t* CreateAlphaPlane();
    void DeleteAlphaPlane();
    void FillAlphaOpaque();
    void PutAlpha(int32_t x, int32_t y, uint8_t value);
    uint8_t AlphaAt(int32_t x, int32_t y) const;
    bool FlipAlphaPlane();
    bool MirrorAlphaPlane();
    bool HasAlpha() const { return alphaPlane != nullptr; }
    uint8_t* AlphaPlane() const { return alphaPlane; }
    uint8_t* SelectionPlane() const { return selectionPlane; }

    void DeleteSelection();
    void SetDpiX(int32_t dpi);
    void SetDpiY(int32_t dpi);
    // Expands packed 16- or 32-bit pixels at `source` into the 24-bit rows,
    // last row and pixel first, so the source may lie at the start of the rows;
    // with an alpha mask and an alpha plane, alpha too. A channel keeps its top
    // 8 bits; a narrower colour is shifted up (5-bit 31 gives 248), a narrower
    // alpha scaled to 255 (1-bit 1 is opaque). No colour mask at all stands
    // for 5-5-5 at 16 bits and the bytes B, G, R, X at 32.
    void UnpackBitFields(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                         uint32_t blueMask, uint32_t bits, uint32_t alphaMask = 0);

    // Geometry (CxImageTransforms.cpp).
    bool FlipVertical();
    bool MirrorHorizontal();
    bool RotateLeft90();
    bool RotateRight90();
    bool Resize(int32_t newWidth, int32_t newHeight);

    // Files and streams, by CxImageFormat (CxImageDispatch.cpp). Paths are the
    // file system's UTF-8 form.
    bool DecodeAs(CxFile* stream, int32_t format);
    bool EncodeAs(CxFile* stream, int32_t format);
    bool LoadFromPath(const char* path, int32_t format);
    bool SaveToPath(const char* path, int32_t format);
    // The rows of a source encoded under this image's settings (quality,
    // resolution, subsampling, table), by a format whose codec takes rows;
    // false with lastError set for any other format. The image needs no pixels.
    bool EncodeRowsAs(CxFile* stream, int32_t format, CxRowSource& rows);
    bool SaveRowsToPath(const char* path, int32_t format, CxRowSource& rows);
    bool DecodeFromFileHandle(FILE* file, int32_t format);
    bool EncodeToFileHandle(FILE* file, int32_t format);
    // On success `buffer` is a malloc block of `size` bytes of JPEG; the
    // caller frees it. Fails without doing anything when buffer is not null.
    bool EncodeJpegToBuffer(uint8_t*& buffer, int32_t& size);

    // Codecs: the error text (cut to 255 characters) and the decode-size rule.
    void SetError(const char* text);
    // A decode that goes on past a fault (a cut-short file) says so; the
    // first such fault is the one kept.
    void MarkDamaged(const char* text);
    // False with lastError set when the header's size is not one to decode:
    // a side of 0 or over kCxMaxDecodeSide, or a picture over the budget (a
    // row of it when `streamed`: the rows go to info.rowSink).
    bool CheckDecodeSize(int64_t width, int64_t height, bool streamed = false);
    // For rows read straight from the file, as they lie there: false with
    // lastError set when the `dataBytes` left in the file hold fewer than an
    // eighth of the `rowBytes` the picture claims (up to 64 KiB of rows pass).
    bool CheckDataFills(uint64_t rowBytes, int64_t dataBytes, uint64_t filledFraction = 8);
    // For a codec that cannot stream: after its whole decode, hands every row
    // to info.rowSink (nothing without one; false when cancelled). Before it,
    // WholeFitsRowSink says whether such a decode of width x height at
    // `bytesPerPixel` may run: within the decode budget.
    bool WholeFitsRowSink(int64_t width, int64_t height, uint32_t bytesPerPixel);
    // False, with kCxErrorTooLarge, when info.rowSink will not take a decode
    // that makes `rowBytes` bytes of rows (CxRowSink::TakesWork); true
    // without a receiver.
    bool CheckSinkWork(uint64_t rowBytes);
    bool FeedRowSink();

    BITMAPINFOHEADER header;
    CxImageInfo info;

protected:
    void* pixelBlock = nullptr;  // header copy, palette, rows
    uint8_t* selectionPlane = nullptr;
    uint8_t* alphaPlane = nullptr;

private:
    void DropStorage();
    void AdoptStorage(CxImage& source);
};

// Runs a codec's body, which raises a failure as a thrown text; the text
// lands in lastError and the result is false. Nothing leaves the codec.
template <typename Body>
bool RunCodecBody(CxImage& image, Body&& body) {
    try {
        return body();
    } catch (const char* text) {
        image.SetError(text);
    } catch (const std::bad_alloc&) {
        image.SetError("Can't allocate memory");
    }
    return false;
}

// Sort order of three-byte B, G, R colours by luminance (ascending).
int CompareLuminance(const void* a, const void* b);
