// The engine's resizer: five methods from source into target (nearest,
// bilinear with area averaging for reductions, separable cubic, high-quality
// reduction, exactly two times). The cubic planner is in
// engine/CubicResample.h, the two-times enlarger behind the fifth method in
// engine/2XEnlarge.h.
// Most users call one method directly on a CImageSize of their own stack;
// Run dispatches on the parameter block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

class CZKDoc;

// The resize step of a batch scheme stores these bytes verbatim, so the layout
// is a file format. The pointer fields are never meaningful in stored data.
struct ImageSizeParams {
    uint16_t size = 72;
    uint16_t reserved2 = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t method = 0;               // 1 .. 5, kResize*
    CZKDoc* document = nullptr;       // null: resize source into target
    int32_t one = 1;                  // written by every creator, not read
    int32_t sharpness = 100;          // sample spread of the sampled reduction, box widening
    int32_t sharpenAmount = 0;        // sharpening of the two reductions
    int32_t reserved36 = 0;
    int32_t sizeMode = 0;             // scheme step only: 1 width, 2 height, 3 long side, 4 area, 5 percent
    int32_t reserved44 = 0;
    int32_t grainStrength = 0;        // scheme step only
    int32_t enlargeMode = 0;          // scheme step only
    int32_t noiseReduction = 0;       // scheme step only
    int32_t reserved60 = 0;
    const char16_t* modelFolder = nullptr;  // scheme step only
};
static_assert(sizeof(void*) == 8, "the block holds 64-bit pointers");
static_assert(sizeof(ImageSizeParams) == 72);
static_assert(offsetof(ImageSizeParams, width) == 4);
static_assert(offsetof(ImageSizeParams, height) == 8);
static_assert(offsetof(ImageSizeParams, method) == 12);
static_assert(offsetof(ImageSizeParams, document) == 16);
static_assert(offsetof(ImageSizeParams, one) == 24);
static_assert(offsetof(ImageSizeParams, sharpness) == 28);
static_assert(offsetof(ImageSizeParams, sharpenAmount) == 32);
static_assert(offsetof(ImageSizeParams, reserved36) == 36);
static_assert(offsetof(ImageSizeParams, sizeMode) == 40);
static_assert(offsetof(ImageSizeParams, grainStrength) == 48);
static_assert(offsetof(ImageSizeParams, enlargeMode) == 52);
static_assert(offsetof(ImageSizeParams, noiseReduction) == 56);
static_assert(offsetof(ImageSizeParams, modelFolder) == 64);

constexpr int32_t kResizeNearest = 1;
constexpr int32_t kResizeBilinear = 2;
constexpr int32_t kResizeBicubic = 3;
constexpr int32_t kResizeDownHQ = 4;
constexpr int32_t kResizeTwoTimes = 5;

class CImageSize : public CAlgorithm {
public:
    CImageSize() = default;
    ~CImageSize() override = default;

    // Copies the block by its size word and runs its method from source into
    // target, or over the layers of the block's document (ResizeDocument).
    int32_t Run() override;

    // Every method (re)creates the target (a width or height of 0 counts as
    // 1), leaves the source unchanged and returns 0 on failure (allocation,
    // refused ratio, negative size). Row progress r of n rows is reported as
    // slice from + (slice to - slice from) x r / n.
    int32_t ResizeNearest(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height);
    // Enlargement in both directions; any reduction goes to ResizeAverage.
    int32_t ResizeBilinear(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height);
    // The mean of nine bilinear samples half a target pixel apart. Tests the
    // cancel flag with its progress; a cancel returns 1 with a partial target.
    int32_t ResizeAverage(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height);
    // Separable cubic (Mitchell-Netravali, 0.33 and 0.73), any ratio.
    int32_t ResizeBicubic(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height);
    // ResizeBicubic of a W x H source whose rows first .. end - 1 a band
    // asks for at a time: sourceRows points *rows at them (contiguous, W
    // pixels each), in the scratch record it is handed when it makes them.
    using BicubicSourceRows =
        std::function<int32_t(uint32_t first, uint32_t end, const uint16_t** rows, Bitmap64* scratch)>;
    int32_t ResizeBicubicRows(uint32_t W, uint32_t H, const BicubicSourceRows& sourceRows, Bitmap64* target,
                              int32_t width, int32_t height);
    // High-quality reduction; refuses any enlargement.
    int32_t ResizeDownHQ(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height);
    // Box reduction with partial edge pixels, then optional sharpening.
    int32_t ResizeDownBox(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height);
    // Exactly two times through C2XEnlarge, in strips.
    int32_t EnlargeTwoTimes(const Bitmap64* source, Bitmap64* target);

    // Runs method 1 .. 5 (the fifth ignores the size); 0 for any other value.
    int32_t ResizeByMethod(int32_t method, const Bitmap64* source, Bitmap64* target, int32_t width,
                           int32_t height);

    int32_t m_nSliceFrom = 0;
    // Tests: target rows per band of ResizeBicubic (0: its own choice).
    int32_t m_nBicubicBandRows = 0;
    int32_t m_nSliceTo = 0;
    ImageSizeParams m_params;

    // Progress of row r of n inside the slice.
    int32_t SliceValue(int64_t r, int64_t n) const;
};

// ResizeAverage (a reduction of sw x sh to w x h) a band of target rows
// t0 .. t1 - 1 at a time, into out (row t at out + (t - t0) x stride, in
// u16 values), source row i read at rows[i]: the same bytes as the whole
// resize. Those rows read only source rows first .. end - 1 of
// AverageSourceRows; the other entries of rows are not touched. No progress.
int32_t AverageRows(const uint16_t* const* rows, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint32_t t0,
                    uint32_t t1, uint16_t* out, uint64_t stride);
void AverageSourceRows(uint32_t sh, uint32_t h, uint32_t t0, uint32_t t1, uint32_t* first, uint32_t* end);

// ResizeBilinear's enlargement of a source to w x h (w > source width and
// h > source height), any band of target rows at a time: the same bytes as
// the whole resize. The taps are made once, by Init.
struct AxisTap;
class BilinearEnlarger {
public:
    BilinearEnlarger();
    ~BilinearEnlarger();
    int32_t Init(const Bitmap64* source, uint32_t w, uint32_t h);
    // Target rows t0 .. t1 - 1 over the threads, into outRows (row t at
    // outRows + (t - t0) x stride, in u16 values).
    int32_t Rows(uint32_t t0, uint32_t t1, uint16_t* outRows, uint64_t stride) const;
    // The same rows before their vertical blend, each handed to take(t,
    // upper, lower, f) on the thread that made it: row t is upper + (lower -
    // upper) x f >> 8 per value, f of 0 .. 256. The two rows, the thread's
    // own, last until its next row. onThisThread: every row on the caller's
    // thread, in order.
    using AcrossTake = std::function<void(uint32_t t, const uint16_t* upper, const uint16_t* lower, int32_t f)>;
    int32_t RowsAcross(uint32_t t0, uint32_t t1, const AcrossTake& take, bool onThisThread = false) const;

private:
    const Bitmap64* source_ = nullptr;
    uint32_t w_ = 0, h_ = 0;
    std::unique_ptr<AxisTap[]> xt_, yt_;
};

// A 5 x 5 weight table whose centre 3 x 3 is (1 + b) / 9 and whose ring takes
// b = amount / 60 away again; amount 0 is the plain 3 x 3 mean.
void BuildSharpenSampleKernel(int32_t amount, double weights[25]);
