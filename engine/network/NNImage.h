// The containers of the network library: CNNImage, a float tensor whose
// channels of one pixel lie next to each other; CNNPosMap, a byte tensor of the
// same shape (argmax positions, sign bits); NNMatrix, float columns of equal
// length (weight tables, vectors).
#pragma once

#include <cstdint>

struct Bitmap32;

// Tensors hold at most this many channels.
constexpr int32_t kNNMaxChannels = 1024;
// Byte sizes are 32-bit fields: every allocation stays below 2^31 bytes.
constexpr uint64_t kNNMaxBytes = (uint64_t(1) << 31) - 1;

// Float storage aligned for the vector kernels; null when the heap is
// exhausted or the size is over kNNMaxBytes.
float* NNAllocFloats(uint64_t count);
void NNFreeFloats(float* p);

class CNNImage {
public:
    float* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t rowStride = 0;   // floats per row: width * channels
    int32_t byteSize = 0;    // width * height * channels * 4
    int32_t pixelCount = 0;  // width * height
    int32_t planar = 0;      // set by ToPlanar (training only)
    int64_t capacity = 0;    // bytes the storage holds: a smaller shape reuses it

    CNNImage() = default;
    virtual ~CNNImage();
    CNNImage(const CNNImage&) = delete;
    CNNImage& operator=(const CNNImage&) = delete;

    virtual void Release();

    // Same shape: 1 with the values kept. Bad shape (width or height below 1,
    // channels outside 1 ... 1024, over kNNMaxBytes): 0 with the tensor kept.
    // Otherwise uncleared storage, the tensor's own when it is large enough
    // (the tiles of a plane come in a few sizes, and fresh memory costs a
    // page fault every few kilobytes); 0 with the tensor empty when the heap
    // is exhausted.
    int Create(int32_t w, int32_t h, int32_t c);
    float* PixelAt(int32_t x, int32_t y) const;
    int CopyFrom(const CNNImage* src);
    void Clear();  // every value 0

    // One-channel tensor of the luma of bmp over [left, right) x [top, bottom);
    // positions outside the bitmap take the nearest edge pixel.
    int LoadLuma(const Bitmap32* bmp, int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Reorders to channel-major order once (training only).
    int ToPlanar();
};

class CNNPosMap {
public:
    uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t rowStride = 0;
    int32_t byteSize = 0;

    CNNPosMap() = default;
    virtual ~CNNPosMap();
    CNNPosMap(const CNNPosMap&) = delete;
    CNNPosMap& operator=(const CNNPosMap&) = delete;

    virtual void Release();
    int Create(int32_t w, int32_t h, int32_t c);
};

struct NNMatrix {
    int32_t length = 0;  // floats per column
    int32_t count = 0;   // columns
    int32_t total = 0;   // length * count
    float* data = nullptr;
    float* storage = nullptr;

    NNMatrix() = default;
    ~NNMatrix() { Free(); }
    NNMatrix(const NNMatrix&) = delete;
    NNMatrix& operator=(const NNMatrix&) = delete;

    // Same length and count: 1 with the values kept; otherwise new, uncleared
    // storage. 0 with no storage on failure (sizes below 1 or too large).
    int Create(int32_t len, int32_t cnt);
    void Free();
    float* Column(int32_t i) const { return data ? data + int64_t(i) * length : nullptr; }
};
