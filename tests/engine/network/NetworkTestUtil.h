// Helpers of the network tests: model records built byte by byte, the
// fixture tensors, temporary files and tolerant comparison.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/network/ConvLayer.h"
#include "support/FileBytes.h"
#include "engine/network/Network.h"

namespace nntest {

// A model record written field by field, little-endian.
struct Bytes {
    std::vector<uint8_t> b;

    Bytes& U8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& F32(float v) { return Raw(&v, 4); }
    Bytes& Raw(const void* p, size_t n) {
        const uint8_t* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Bytes& ConvHeader(int step, int k, int in, int n, int kind) {
        return U8(uint8_t(step)).U8(uint8_t(k)).U16(uint16_t(in)).U16(uint16_t(n)).U16(0).I32(kind).I32(n * in * k * k * 4);
    }
    // Weights, bias and parameter of n nodes of `taps` weights each.
    Bytes& ConvNodes(int n, int taps, uint32_t seed = 1) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (int i = 0; i < n; ++i) {
            for (int t = 0; t < taps; ++t)
                F32(d(gen));
            F32(d(gen)).F32(0.1f);
        }
        return *this;
    }
    // A whole convolution payload.
    Bytes& Conv(int k, int in, int n, int kind, uint32_t seed = 1) {
        return ConvHeader(1, k, in, n, kind).ConvNodes(n, k * k * in, seed);
    }
    // A deconvolution payload (codes 4 and 13): stride >= 2 or padding p.
    Bytes& Deconv(int stride, int k, int in, int p, int n, int kind, uint32_t seed = 1) {
        return U8(uint8_t(stride)).U8(uint8_t(k)).U16(uint16_t(in)).U8(uint8_t(p)).U8(0).U16(uint16_t(n)).I32(kind)
            .I32(k * k * n * in * 4).ConvNodes(n, k * k * in, seed);
    }
    // A line-convolution payload.
    Bytes& Line(bool horizontal, int length, int in, int n, int kind, uint32_t seed = 1) {
        return U8(horizontal ? 1 : 0).U8(uint8_t(length)).U16(uint16_t(in)).U16(uint16_t(n)).U16(0).I32(kind)
            .I32(n * length * in * 4).ConvNodes(n, length * in, seed);
    }
    // A whole network record of the given codes and payload bytes.
    static Bytes Record(const std::vector<uint8_t>& codes, const Bytes& payloads) {
        Bytes b;
        b.U8(uint8_t(codes.size()));
        for (uint8_t c : codes)
            b.U8(c);
        return b.Raw(payloads.b.data(), payloads.b.size());
    }
};

inline int ReadRecord(CNNetwork& net, const std::vector<uint8_t>& bytes) {
    CNNArchive file(bytes.data(), bytes.size());
    return net.Serialize(file, 1);
}

inline std::string DataPath(const char* name) {
    return std::string(ORBISCA_SOURCE_DIR) + "/tests/engine/network/data/" + name;
}

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file of the given bytes in the test's temporary folder.
inline std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = ::testing::TempDir() + "nn_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// A fixture tensor: i32 width, height, channels, then the floats pixel-major.
inline bool ReadTensor(const std::string& path, CNNImage& t) {
    std::vector<uint8_t> b = ReadBytes(path);
    if (b.size() < 12)
        return false;
    int32_t dims[3];
    std::memcpy(dims, b.data(), 12);
    if (!t.Create(dims[0], dims[1], dims[2]) || b.size() != 12 + size_t(t.byteSize))
        return false;
    std::memcpy(t.data, b.data() + 12, size_t(t.byteSize));
    return true;
}

inline void FillRandom(CNNImage& t, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int64_t i = 0; i < int64_t(t.byteSize) / 4; ++i)
        t.data[i] = d(gen);
}

// Largest |a - b| / max(|b|, floor) over two tensors of one shape.
inline double MaxRelativeError(const CNNImage& a, const CNNImage& b, double floor = 0.1) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    if (a.byteSize != b.byteSize || !a.data || !b.data)
        return INFINITY;
    double worst = 0.0;
    for (int64_t i = 0; i < int64_t(a.byteSize) / 4; ++i) {
        double d = std::fabs(double(a.data[i]) - double(b.data[i])) / std::max(std::fabs(double(b.data[i])), floor);
        if (!(d <= worst))
            worst = d;
    }
    return worst;
}

// Largest |a - b| over two tensors of one shape.
inline double MaxAbsoluteError(const CNNImage& a, const CNNImage& b) { return MaxRelativeError(a, b, 1e30) * 1e30; }

inline bool SameBits(const CNNImage& a, const CNNImage& b) {
    return a.byteSize == b.byteSize && a.width == b.width && a.channels == b.channels && a.data && b.data &&
           std::memcmp(a.data, b.data, size_t(a.byteSize)) == 0;
}

// The kernels this processor can run, the reference first.
inline std::vector<int32_t> AvailableKernels() {
    std::vector<int32_t> kinds{kNNKernelReference};
    const plat::CpuFeatures& f = plat::GetCpuFeatures();
    if (f.avx2 && f.fma)
        kinds.push_back(kNNKernelAvx2);
    if (f.avx512f)
        kinds.push_back(kNNKernelAvx512);
    return kinds;
}

}  // namespace nntest

namespace nntest {

// A gradient fixture: the input, the output's error, the input's gradient
// and the parameters' gradients in file order.
struct GradientFixture {
    CNNImage input, outputError, inputGradient;
    std::vector<float> parameters;
};

inline bool ReadGradientFixture(const std::string& path, GradientFixture& g) {
    std::vector<uint8_t> b = ReadBytes(path);
    size_t at = 0;
    for (CNNImage* t : {&g.input, &g.outputError, &g.inputGradient}) {
        int32_t dims[3];
        if (b.size() < at + 12)
            return false;
        std::memcpy(dims, b.data() + at, 12);
        if (!t->Create(dims[0], dims[1], dims[2]) || b.size() < at + 12 + size_t(t->byteSize))
            return false;
        std::memcpy(t->data, b.data() + at + 12, size_t(t->byteSize));
        at += 12 + size_t(t->byteSize);
    }
    int32_t count = 0;
    if (b.size() < at + 4)
        return false;
    std::memcpy(&count, b.data() + at, 4);
    if (count < 0 || b.size() != at + 4 + size_t(count) * 4)
        return false;
    g.parameters.resize(size_t(count));
    std::memcpy(g.parameters.data(), b.data() + at + 4, size_t(count) * 4);
    return true;
}

// Largest |a - b| / max(|b|, floor) over two runs of floats.
inline double MaxRelativeError(const std::vector<float>& a, const std::vector<float>& b, double floor = 0.1) {
    if (a.size() != b.size())
        return INFINITY;
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = std::fabs(double(a[i]) - double(b[i])) / std::max(std::fabs(double(b[i])), floor);
        if (!(d <= worst))
            worst = d;
    }
    return worst;
}

// Every parameter gradient of a network after Backward, in file order.
inline bool NetworkGradients(CNNetwork& net, std::vector<float>& out) {
    out.clear();
    for (auto& layer : net.layers)
        if (!layer->IsDense() && !layer->ParameterGradients(&out))
            return false;
    return true;
}

}  // namespace nntest
