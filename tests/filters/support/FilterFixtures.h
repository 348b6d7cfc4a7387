// Fixtures of the filter tests: pictures made by code, a scheme list built
// step by step, curve data as a scheme file stores it, and the independent
// reader of the JPEG files the optimiser writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/SchemeSteps.h"
#include "filters/ToneTables.h"
#include "imagecore/PixelRecords.h"

namespace filtertest {

// Every channel of every pixel holds `value`; alpha is opaque unless given.
inline void FillFlat(Bitmap64* b, uint32_t w, uint32_t h, uint16_t value, uint16_t alpha = 0xFFFF) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        uint16_t* p = b->pixels + i * 4;
        p[0] = p[1] = p[2] = value;
        p[3] = alpha;
    }
}

// B, G and R of pixel i take values[i % values.size()].
inline void FillCycle(Bitmap64* b, uint32_t w, uint32_t h, const std::vector<uint16_t>& values) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        uint16_t* p = b->pixels + i * 4;
        p[0] = p[1] = p[2] = values[i % values.size()];
        p[3] = 0xFFFF;
    }
}

inline uint16_t* Pixel(const Bitmap64& b, uint32_t x, uint32_t y) { return b.Row(y) + size_t(x) * 4; }

// A scheme list that frees its steps.
struct OwnedSchemeList : SchemeStepList {
    ~OwnedSchemeList() { FreeSchemeSteps(this); }
    void Add(int16_t type, const void* data = nullptr, uint32_t length = 0) {
        SchemeStep* step = MakeSchemeStep(type, data, length);
        ASSERT_NE(step, nullptr);
        steps.push_back(step);
    }
    template <typename Block>
    void AddBlock(int16_t type, const Block& block) {
        Add(type, &block, uint32_t(sizeof block));
    }
};

// Step data of the curves step: the channel mode, then each curve as 131
// little-endian values and two unread bytes.
inline std::vector<uint8_t> CurveStepData(uint8_t mode, const std::vector<std::vector<uint16_t>>& curves) {
    std::vector<uint8_t> data{mode};
    for (const auto& curve : curves) {
        for (int i = 0; i < kCurvePoints; ++i) {
            data.push_back(uint8_t(curve[i] & 0xFF));
            data.push_back(uint8_t(curve[i] >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

// The curve through f(X) at every fixed input position X.
template <typename F>
std::vector<uint16_t> CurveOf(F f) {
    std::vector<uint16_t> curve(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i)
        curve[i] = uint16_t(f(CurvePointX(i)));
    return curve;
}

// A property of a file as ImageMagick's identify reports it (the system's own
// binary, not whatever else is on the path); empty when it cannot run.
inline std::string Identify(const std::string& path, const std::string& format) {
    const std::string command = "/usr/bin/identify -format '" + format + "' '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace filtertest
