/*
 * Allocates, reuses and fills the buffers that network layers compute in. Float storage comes from
 * an aligned allocator and goes back through its matching free, while position maps use plain
 * malloc. For both tensor kinds the shape is checked before old storage is dropped, and the new
 * shape is stored only once the allocation has succeeded. LoadLuma turns a bitmap region into
 * input values. ToPlanar reorders a tensor for training, after which the index arithmetic of
 * PixelAt no longer applies.
 */
#include "engine/network/NNImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imagecore/PixelRecords.h"

namespace {

// One cache line: the vector kernels load whole registers from any row.
constexpr size_t kAlign = 64;

// Bytes of a w x h x c tensor of elemBytes values, or 0 when the shape is bad
// or the size over the cap.
uint64_t TensorBytes(int32_t w, int32_t h, int32_t c, uint32_t elemBytes) {
    if (w < 1 || h < 1 || c < 1 || c > kNNMaxChannels)
        return 0;
    uint64_t bytes = uint64_t(w) * uint64_t(h) * uint64_t(c) * elemBytes;
    return bytes > kNNMaxBytes ? 0 : bytes;
}

// Gives a tensor of either kind new, uncleared storage for w x h x c values:
// 1, or 0 with the tensor unchanged (bad shape) or empty (heap exhausted).
template <typename Tensor, typename Value>
int CreateTensor(Tensor& t, int32_t w, int32_t h, int32_t c, Value* (*alloc)(uint64_t)) {
    uint64_t bytes = TensorBytes(w, h, c, sizeof(Value));
    if (bytes == 0)
        return 0;
    // The old storage goes first, so the old and new buffers are not held at the same time.
    t.Release();
    t.data = alloc(bytes / sizeof(Value));
    if (!t.data)
        return 0;
    t.width = w;
    t.height = h;
    t.channels = c;
    t.rowStride = w * c;
    // The cast fits because TensorBytes caps the size at 2^31 - 1.
    t.byteSize = int32_t(bytes);
    return 1;
}

uint8_t* AllocBytes(uint64_t count) { return static_cast<uint8_t*>(std::malloc(size_t(count))); }

}  // namespace

float* NNAllocFloats(uint64_t count) {
    if (count == 0 || count > kNNMaxBytes / sizeof(float))
        return nullptr;
    // aligned_alloc expects a multiple of the alignment, so 17 floats, 68 bytes, round up to 128.
    size_t bytes = (size_t(count) * sizeof(float) + kAlign - 1) / kAlign * kAlign;
    return static_cast<float*>(std::aligned_alloc(kAlign, bytes));
}

void NNFreeFloats(float* p) { std::free(p); }

// ---------------------------------------------------------------- CNNImage

CNNImage::~CNNImage() { NNFreeFloats(data); }

void CNNImage::Release() {
    NNFreeFloats(data);
    data = nullptr;
    width = height = channels = 0;
    rowStride = byteSize = pixelCount = 0;
    planar = 0;
    capacity = 0;
}

int CNNImage::Create(int32_t w, int32_t h, int32_t c) {
    if (data && w == width && h == height && c == channels)
        return 1;
    const uint64_t bytes = TensorBytes(w, h, c, sizeof(float));
    // capacity stays at the size of the last real allocation: after 64 x 64 x 8 (131072 bytes), a
    // 32 x 32 x 8 shape (32768 bytes) takes this path, and so does going back up.
    if (data && bytes && bytes <= uint64_t(capacity)) {
        width = w;
        height = h;
        channels = c;
        rowStride = w * c;
        byteSize = int32_t(bytes);
        pixelCount = w * h;
        planar = 0;
        return 1;
    }
    if (!CreateTensor(*this, w, h, c, NNAllocFloats))
        return 0;
    capacity = byteSize;
    pixelCount = w * h;
    return 1;
}

float* CNNImage::PixelAt(int32_t x, int32_t y) const {
    if (!data || x < 0 || y < 0 || x >= width || y >= height)
        return nullptr;
    return data + int64_t(y) * rowStride + int64_t(x) * channels;
}

int CNNImage::CopyFrom(const CNNImage* src) {
    if (!src || !src->data)
        return 0;
    if (src == this)
        return 1;
    if (!Create(src->width, src->height, src->channels))
        return 0;
    std::memcpy(data, src->data, size_t(src->byteSize));
    planar = src->planar;
    return 1;
}

void CNNImage::Clear() {
    if (data)
        std::memset(data, 0, size_t(byteSize));
}

int CNNImage::LoadLuma(const Bitmap32* bmp, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!bmp || !bmp->pixels || bmp->width == 0 || bmp->height == 0)
        return 0;
    if (!Create(right - left, bottom - top, 1))
        return 0;
    const int64_t maxX = int64_t(bmp->width) - 1;
    const int64_t maxY = int64_t(bmp->height) - 1;
    for (int32_t y = 0; y < height; ++y) {
        // Clamping repeats the edge: top = -2 gives source row 0 for y = 0, 1 and 2.
        int64_t sy = std::clamp<int64_t>(int64_t(top) + y, 0, maxY);
        const uint8_t* row = bmp->pixels + sy * int64_t(bmp->width) * 4;
        float* out = data + int64_t(y) * rowStride;
        for (int32_t x = 0; x < width; ++x) {
            int64_t sx = std::clamp<int64_t>(int64_t(left) + x, 0, maxX);
            const uint8_t* p = row + sx * 4;
            // The weights 1, 6 and 3 sum to 10, and the integer division drops the fraction: bytes
            // 10, 100 and 205 give 1225 / 10 = 122, stored as about 0.478.
            int luma = (p[0] + 6 * p[1] + 3 * p[2]) / 10;
            out[x] = float(luma * 0.00392156862745098);
        }
    }
    return 1;
}

int CNNImage::ToPlanar() {
    if (planar)
        return 1;
    if (!data)
        return 0;
    // Reordering in place would overwrite values still to be read, hence the copy. In a 2 x 1 x 3
    // tensor, channel 0 of pixel 1 moves from index 3 to index 1.
    float* tmp = NNAllocFloats(uint64_t(byteSize) / sizeof(float));
    if (!tmp)
        return 0;
    std::memcpy(tmp, data, size_t(byteSize));
    const int64_t pixels = pixelCount;
    for (int64_t p = 0; p < pixels; ++p)
        for (int32_t k = 0; k < channels; ++k)
            data[k * pixels + p] = tmp[p * channels + k];
    NNFreeFloats(tmp);
    planar = 1;
    return 1;
}

// ---------------------------------------------------------------- CNNPosMap

CNNPosMap::~CNNPosMap() { std::free(data); }

void CNNPosMap::Release() {
    std::free(data);
    data = nullptr;
    width = height = channels = 0;
    rowStride = byteSize = 0;
}

int CNNPosMap::Create(int32_t w, int32_t h, int32_t c) {
    if (data && w == width && h == height && c == channels)
        return 1;
    return CreateTensor(*this, w, h, c, AllocBytes);
}

// ---------------------------------------------------------------- NNMatrix

int NNMatrix::Create(int32_t len, int32_t cnt) {
    // Free leaves the sizes as they were, so the test of data keeps a freed matrix from passing as
    // ready.
    if (data && len == length && cnt == count)
        return 1;
    Free();
    length = count = total = 0;
    if (len < 1 || cnt < 1)
        return 0;
    // Two 32-bit factors cannot overflow 64 bits, and NNAllocFloats refuses a product too large
    // for total.
    uint64_t n = uint64_t(len) * uint64_t(cnt);
    storage = NNAllocFloats(n);
    if (!storage)
        return 0;
    data = storage;
    length = len;
    count = cnt;
    total = int32_t(n);
    return 1;
}

void NNMatrix::Free() {
    NNFreeFloats(storage);
    storage = nullptr;
    data = nullptr;
}
