// The byte stream that .nnm model records are read from and written to, and
// the fixed layer headers of the format. A model file is read whole into
// memory first, so every count can be checked against the bytes that are
// really left before anything is allocated.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

static_assert(std::endian::native == std::endian::little, "model records are little-endian");

// Network records nest (residual and hub layers); deeper files are refused.
constexpr int kNNMaxNesting = 8;

class CNNArchive {
public:
    // Reading over bytes the caller keeps alive.
    CNNArchive(const uint8_t* bytes, size_t size) : in_(bytes), size_(size), reading_(true) {}
    // Writing into an internal buffer.
    CNNArchive() = default;

    bool IsReading() const { return reading_; }

    // All n bytes or nothing: a short read fails and moves nothing.
    bool Read(void* dst, size_t n);
    bool ReadU8(uint8_t& v) { return Read(&v, 1); }
    bool ReadU16(uint16_t& v) { return Read(&v, 2); }
    bool ReadI16(int16_t& v) { return Read(&v, 2); }
    bool ReadI32(int32_t& v) { return Read(&v, 4); }
    bool ReadF32(float& v) { return Read(&v, 4); }
    uint64_t Remaining() const { return reading_ ? size_ - pos_ : 0; }

    bool Write(const void* src, size_t n);
    bool WriteU8(uint8_t v) { return Write(&v, 1); }
    bool WriteU16(uint16_t v) { return Write(&v, 2); }
    bool WriteI32(int32_t v) { return Write(&v, 4); }
    bool WriteF32(float v) { return Write(&v, 4); }
    const std::vector<uint8_t>& Bytes() const { return out_; }

    // Nesting of network records currently open; the network reader counts it.
    int depth = 0;

private:
    const uint8_t* in_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool reading_ = false;
    std::vector<uint8_t> out_;
};

// Header of a convolution payload (code 2).
struct NNConvHeader {
    uint8_t step;        // always 1
    uint8_t kernel;      // k
    uint16_t inputs;     // input channels
    uint16_t nodes;      // output channels
    uint16_t reserved;
    int32_t activation;  // shared by all nodes
    int32_t weightBytes; // N * in * k * k * 4; not trusted when read
};
static_assert(sizeof(NNConvHeader) == 16);
static_assert(offsetof(NNConvHeader, kernel) == 1 && offsetof(NNConvHeader, inputs) == 2 &&
              offsetof(NNConvHeader, nodes) == 4 && offsetof(NNConvHeader, reserved) == 6 &&
              offsetof(NNConvHeader, activation) == 8 && offsetof(NNConvHeader, weightBytes) == 12);

// Header of a deconvolution payload (codes 4 and 13).
struct NNDeconvHeader {
    uint8_t stride;      // 2 or more: stride mode; 0 or 1: padding mode
    uint8_t kernel;
    uint16_t inputs;
    uint8_t padding;
    uint8_t reserved;
    uint16_t nodes;
    int32_t activation;
    int32_t weightBytes;
};
static_assert(sizeof(NNDeconvHeader) == 16);
static_assert(offsetof(NNDeconvHeader, inputs) == 2 && offsetof(NNDeconvHeader, padding) == 4 &&
              offsetof(NNDeconvHeader, nodes) == 6 && offsetof(NNDeconvHeader, activation) == 8 &&
              offsetof(NNDeconvHeader, weightBytes) == 12);

// Header of a line-convolution payload (code 11).
struct NNLineHeader {
    uint8_t horizontal;  // nonzero: along a row
    uint8_t length;      // L
    uint16_t inputs;
    uint16_t nodes;
    uint16_t reserved;
    int32_t activation;
    int32_t weightBytes;
};
static_assert(sizeof(NNLineHeader) == 16);
static_assert(offsetof(NNLineHeader, length) == 1 && offsetof(NNLineHeader, inputs) == 2 &&
              offsetof(NNLineHeader, nodes) == 4 && offsetof(NNLineHeader, activation) == 8 &&
              offsetof(NNLineHeader, weightBytes) == 12);
