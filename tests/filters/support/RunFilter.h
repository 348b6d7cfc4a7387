// Runs a filter operation on the test's own thread with a block, and a few
// pictures the colour and look tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/Algorithm.h"
#include "filters/ToneTables.h"
#include "imagecore/PixelRecords.h"

namespace filtertest {

// source -> target with the block as the caller's own record in memory.
inline int32_t RunFilter(CAlgorithm* op, const Bitmap64& source, Bitmap64* target, const void* block) {
    op->m_pSource = const_cast<Bitmap64*>(&source);
    op->m_pTarget = target;
    op->m_pParams = const_cast<void*>(block);
    op->m_nParamBytes = kParamsInMemory;
    return op->Run();
}

template <class Op, class Block>
int32_t RunFilterOf(const Bitmap64& source, Bitmap64* target, const Block& block) {
    Op op;
    return RunFilter(&op, source, target, &block);
}

// One pixel per entry: {B, G, R}, alpha opaque.
inline void FillPixels(Bitmap64* b, uint32_t w, uint32_t h, const std::vector<std::vector<uint16_t>>& bgr) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const auto& c = bgr[i % bgr.size()];
        uint16_t* p = b->pixels + i * 4;
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
        p[3] = 0xFFFF;
    }
}

// Left half `left`, right half `right`, every channel.
inline void FillStep(Bitmap64* b, uint32_t w, uint32_t h, uint16_t left, uint16_t right) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = b->Row(y) + size_t(x) * 4;
            p[0] = p[1] = p[2] = x < w / 2 ? left : right;
            p[3] = 0xFFFF;
        }
}

inline std::vector<uint16_t> IdentityTable() {
    std::vector<uint16_t> t(kToneTableSize);
    IdentityToneTable(t.data());
    return t;
}

}  // namespace filtertest
