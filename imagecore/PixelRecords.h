// The four pixel records every image of the program lives in, and the list of
// Bitmap32 frames. One plain layout: the raw allocation (the only pointer that
// is freed), the pixels (the allocation rounded down to 16 bytes, plus 16),
// width, height, byte size and pixel count. Rows are top-down without gaps.
// Records are passed by pointer and never copied by value; the holder frees
// them with ReleasePixels (or Plane8::Release).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class CxImage;
struct Plane8;

// Heap block of |size| bytes; null when the heap is exhausted. Its bytes are
// unspecified: the last large block freed is handed out again to a request of
// its size.
void* AllocPixelMemory(int32_t size);
void FreePixelMemory(void* block);
// Asks for huge pages over a large block not yet written: the first touch of
// a big picture then costs a few faults instead of one per 4 KiB page.
void AdviseLargePixelBlock(void* block, uint64_t bytes);

// Faults in the pages of a large block on a thread of its own while the
// caller fills the block from its start, so that the kernel's mapping and
// zeroing of fresh pages runs beside the caller's work instead of inside it.
// Only pages are mapped, no byte is touched, so the thread needs nothing of
// the block's owner: it may free the block at once (a range no longer mapped
// is skipped). Small blocks start no thread.
void WarmLargePixelBlock(void* block, uint64_t bytes);

// Byte sizes must stay below 2^31 (the records' byte size is a 32-bit field).
constexpr uint64_t kMaxPixelBytes = (uint64_t(1) << 31) - 1;

template <typename T>
struct PixelRecord {
    void* raw = nullptr;     // the heap block; the only pointer ever freed
    T* pixels = nullptr;     // first pixel, 16-byte aligned; null: no pixels
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t byteSize = 0;   // width * height * bytes per pixel
    uint32_t pixelCount = 0; // width * height (left untouched by Plane8)

    bool HasPixels() const { return pixels != nullptr; }

    PixelRecord() = default;
    PixelRecord(const PixelRecord&) = delete;
    PixelRecord& operator=(const PixelRecord&) = delete;
};

// 8-bit B, G, R, A.
// What a picture file load tells besides its result: the reader's words
// when the file could not be read (problem), or when the picture was read
// only in part, as far as its data went (damaged, with the words in problem).
struct ImageLoadReport {
    char problem[256] = {};
    bool damaged = false;
};

struct Bitmap32 : PixelRecord<uint8_t> {
    static constexpr uint32_t kBytesPerPixel = 4;
    int Create(uint32_t w, uint32_t h);
    int CopyFrom(const Bitmap32* src);
    uint32_t* Row32(uint32_t y) const { return reinterpret_cast<uint32_t*>(pixels) + size_t(y) * width; }
    // Whether any pixel lets the background through (alpha below 255).
    bool HasTransparency() const;

    // --- colour pipeline and resampling ---
    // Luma-chroma in place (imagecore/ColourPipeline.cpp): Y in the R byte, Cb
    // in G, Cr in B; alpha untouched.
    void ToYCbCr();
    void FromYCbCr();
    // Resamplers (imagecore/Resample.cpp). The rectangle type is PixelRect of
    // imagecore/Resample.h; an empty one (right == left) becomes the whole
    // picture and is written back.
    int ScaleTo(Bitmap32* dst, uint32_t w, uint32_t h, int n, struct PixelRect* rect) const;
    static int ScaleBilinear(const Bitmap32* src, Bitmap32* dst, uint32_t w, uint32_t h,
                             int usedW = -1, int usedH = -1);
    static int GaussBlur(const Bitmap32* src, Bitmap32* dst, int radius);

    // --- picture files, codec bridge ---
    // Loads an image file by its extension (imagecore/PictureFiles.h). A
    // picture over 20000 pixels a side is refused: the record is left without
    // pixels and with width and height 65536. `report` (may be null) gets why
    // a file could not be read, or the damage of one read only in part.
    int LoadFile(const char16_t* path, struct ImageLoadReport* report = nullptr);
    // Saves through the codec of the extension; the alpha plane only where the
    // format keeps one. `dpi` is the print resolution the file carries; on a
    // failure `error` (may be null) gets the writer's reason.
    int SaveFile(const char16_t* path, bool withAlpha, int32_t dpi = 72, std::string* error = nullptr) const;
    int FromCxImage(const CxImage* image);
    int FillCxImage(CxImage* image, bool withAlpha) const;
    // A 24-bit codec image of the pixels, alpha dropped, 72 dpi: what the JPEG
    // save encodes (imagecore/ImageFile.cpp).
    int ToCxImage(CxImage* image) const;
    // The raw RGB cache file: u32 width, u32 height, then B, G, R rows top first.
    int WriteRawRgb(const char16_t* path) const;
    int ReadRawRgb(const char16_t* path);
};

// 16-bit B, G, R, A in the linear working space; alpha 0xFFFF is opaque.
struct Bitmap64 : PixelRecord<uint16_t> {
    static constexpr uint32_t kBytesPerPixel = 8;
    int Create(uint32_t w, uint32_t h);
    int CopyFrom(const Bitmap64* src);
    uint16_t* Row(uint32_t y) const { return pixels + size_t(y) * width * 4; }
    // Whether any pixel lets the background through (alpha below 0xFFFF).
    bool HasTransparency() const;
    // The rectangle left..right, top..bottom (right and bottom exclusive; it
    // may reach outside the picture) into target, opaque white where it does.
    // 0 for an empty rectangle or when target cannot be created.
    int CopyRectOnWhite(Bitmap64* target, int32_t left, int32_t top, int32_t right, int32_t bottom) const;

    // --- colour pipeline ---
    // Conversions with 8-bit sRGB (imagecore/ColourPipeline.cpp).
    int FromBitmap32(const Bitmap32* src, int colourMode);
    int ToBitmap32(Bitmap32* dst) const;       // with error diffusion
    int ToBitmap32Plain(Bitmap32* dst) const;  // into an allocated record, no diffusion
    int ScaleToBitmap32(Bitmap32* dst, uint32_t w, uint32_t h, int n, struct PixelRect* rect) const;
    void ToYCbCr();
    void FromYCbCr();
    int ToGreyPlane8(Plane8* dst) const;

    // --- document geometry ---
    // In place (imagecore/DocumentGeometry.cpp); 1, or 0 with the record
    // unchanged. The rectangle (right and bottom inclusive) is normalised and
    // clipped to the record in the caller's variable.
    int Rotate90();   // clockwise
    int Rotate270();  // counter-clockwise
    int MirrorHorizontal();
    int FlipVertical();
    int CropTo(struct CropRect* rect);
};

// One 8-bit channel: masks, grey and luma planes. Differs from the others:
// Create leaves pixelCount untouched and Release clears only the two pointers.
struct Plane8 : PixelRecord<uint8_t> {
    static constexpr uint32_t kBytesPerPixel = 1;
    int Create(uint32_t w, uint32_t h);
    int Release();
    // Copies the pixels of src, or empties this plane when src has none. 0
    // for a null src or when the copy cannot be allocated (the plane then as
    // it was).
    int CopyFrom(const Plane8* src);
    int FromRedChannel(const Bitmap32* src);
    int AddMask(const Plane8* other);
    uint8_t* Row(uint32_t y) const { return pixels + size_t(y) * width; }

    // --- resampling ---
    // imagecore/Resample.cpp
    int ResizeTo(Plane8* dst, uint32_t w, uint32_t h) const;
    int ShrinkArea(Plane8* dst, uint32_t w, uint32_t h) const;

    // --- document geometry ---
    // imagecore/DocumentGeometry.cpp, as Bitmap64::CropTo.
    int CropTo(struct CropRect* rect);

    // --- saved areas ---
    // imagecore/SavedArea.cpp: a w x h plane, cleared, with the area's mask
    // copied in at its place and clipped to the plane; 0 without an area or
    // when the plane cannot be made.
    int CopyAreaMask(uint32_t w, uint32_t h, const struct SavedArea* area);
};

// One 16-bit channel. Create has no 0-to-1 rule.
struct Plane16 : PixelRecord<uint16_t> {
    static constexpr uint32_t kBytesPerPixel = 2;
    int Create(uint32_t w, uint32_t h);
    int FromChannel(const Bitmap64* src, int channel);
    uint16_t* Row(uint32_t y) const { return pixels + size_t(y) * width; }
};

// Frees the pixels when set and zeroes every field. Returns 0.
int ReleasePixels(Bitmap32* r);
int ReleasePixels(Bitmap64* r);
int ReleasePixels(Plane8* r);
int ReleasePixels(Plane16* r);

// A pixel record that frees its pixels when it goes out of scope; the
// records themselves free nothing. Not copyable: a copy would free twice.
template <typename R>
struct OwnedPixels : R {
    OwnedPixels() = default;
    OwnedPixels(const OwnedPixels&) = delete;
    OwnedPixels& operator=(const OwnedPixels&) = delete;
    ~OwnedPixels() { ReleasePixels(static_cast<R*>(this)); }
};
using OwnedBitmap32 = OwnedPixels<Bitmap32>;
using OwnedBitmap64 = OwnedPixels<Bitmap64>;
using OwnedPlane8 = OwnedPixels<Plane8>;
using OwnedPlane16 = OwnedPixels<Plane16>;

// Moves the pixels of `from` into `record` (whose old pixels are freed);
// `from` is left empty. Nothing is copied. A Plane8 keeps its pixel-count
// field, as its Create does.
template <typename R>
void TakePixels(R* record, R* from) {
    if (record == from)
        return;
    if constexpr (std::is_same_v<R, Plane8>) {
        record->Release();
    } else {
        ReleasePixels(record);
        record->pixelCount = from->pixelCount;
    }
    record->raw = from->raw;
    record->pixels = from->pixels;
    record->width = from->width;
    record->height = from->height;
    record->byteSize = from->byteSize;
    from->raw = nullptr;
    from->pixels = nullptr;
    ReleasePixels(from);
}

// Growable array of owned Bitmap32 records (skin strips, button images, frames).
class Bitmap32List {
public:
    Bitmap32List() = default;
    ~Bitmap32List() { Free(); }
    Bitmap32List(const Bitmap32List&) = delete;
    Bitmap32List& operator=(const Bitmap32List&) = delete;

    void Clear();  // frees every element, keeps the storage
    void Free();   // Clear, then frees the storage
    int AppendCopy(const Bitmap32* src);
    int AppendCopies(const Bitmap32List* other);
    // Takes ownership of a separately allocated record (new Bitmap32).
    int AppendOwned(Bitmap32* owned);

    size_t Count() const { return items_.size(); }
    Bitmap32* At(size_t i) const { return i < items_.size() ? items_[i] : nullptr; }
    Bitmap32* const* begin() const { return items_.data(); }
    Bitmap32* const* end() const { return items_.data() + items_.size(); }

    // --- picture files: strips and frames ---
    // Cuts an image strip into frames of frameWidth columns (an empty list
    // only); columns past the last whole frame are ignored.
    int LoadStrip(const char16_t* path, uint32_t frameWidth);
    int AppendStrip(const char16_t* path, uint32_t frameWidth);
    int AppendFile(const char16_t* path);

private:
    std::vector<Bitmap32*> items_;
};

// Bounded copy into a fixed text field of `size` characters: a text shorter
// than size - 1 is copied whole; any other becomes its first size - 3
// characters and ".." (a surrogate pair is never split: the cut moves one
// back). A null text gives the empty string. Sizes below 3 keep what fits.
void CopyStringEllipsis(char16_t* buffer, size_t size, const char16_t* text);
