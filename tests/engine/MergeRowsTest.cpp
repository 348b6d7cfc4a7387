#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/MergeRows.h"
#include "imagecore/ColourPipeline.h"

// The row kernels against the per-pixel conversions they stand for, on
// widths around the vector width (the last pixels take the plain path) and
// on pixels from every corner of the 16-bit range, where the clamps act.
namespace {

struct Rows {
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> luma, noise;
    std::vector<uint16_t> pairs;
};

Rows MakeRows(uint32_t w, uint32_t seed) {
    Rows r;
    r.pixels.resize(size_t(w) * 4);
    r.luma.resize(w);
    r.noise.resize(w);
    r.pairs.resize(w);
    const uint16_t corners[] = {0, 1, 255, 32640, 32767, 32768, 32896, 65280, 65534, 65535};
    for (uint32_t i = 0; i < w * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        r.pixels[i] = (seed >> 28) < 4 ? corners[(seed >> 8) % 10] : uint16_t(seed >> 12);
    }
    for (uint32_t x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        r.luma[x] = uint8_t(seed >> 24);
        r.noise[x] = uint8_t(seed >> 16);
        r.pairs[x] = uint16_t(seed >> 3);
    }
    return r;
}

int32_t Offset(uint8_t noise, int32_t strength) {
    return int32_t((int64_t(noise) - 128) * strength / 100);
}

void GrainReference(uint16_t* p, uint8_t noise, int32_t strength) {
    PixelToYCbCr16(p);
    const int64_t v = Offset(noise, strength) + int64_t(LinearToSrgbTable[p[2]]);
    p[2] = SrgbToLinearTable[std::clamp<int64_t>(v, 0, 255)];
    PixelFromYCbCr16(p);
}

}  // namespace

TEST(MergeRows, EveryKernelAsThePerPixelConversions) {
    BuildColourTables();
    const int32_t strengths[] = {0, 50, 100, 300, -70};
    for (uint32_t w : {1u, 7u, 8u, 9u, 16u, 23u, 64u, 101u}) {
        for (int32_t strength : strengths) {
            const Rows in = MakeRows(w, w * 131 + uint32_t(strength + 1000));
            int32_t offsets[256];
            GrainOffsets(strength, offsets);

            // The luma and chroma bytes of a row in colour.
            std::vector<uint8_t> y8(w);
            std::vector<uint16_t> pairs(w);
            LumaAndChromaBytes(in.pixels.data(), w, y8.data(), pairs.data());
            for (uint32_t x = 0; x < w; ++x) {
                uint16_t q[4] = {in.pixels[x * 4], in.pixels[x * 4 + 1], in.pixels[x * 4 + 2], in.pixels[x * 4 + 3]};
                PixelToYCbCr16(q);
                ASSERT_EQ(y8[x], LinearToSrgbTable[q[2]]) << "w " << w << " x " << x;
                ASSERT_EQ(pairs[x], uint16_t((ChromaTo8(q[1]) << 8) | ChromaTo8(q[0]))) << "w " << w << " x " << x;
            }

            // Grain on a row in colour keeps its alpha.
            std::vector<uint16_t> grained = in.pixels, expected = in.pixels;
            GrainRow(grained.data(), w, in.noise.data(), offsets);
            for (uint32_t x = 0; x < w; ++x)
                GrainReference(&expected[x * 4], in.noise[x], strength);
            ASSERT_EQ(grained, expected) << "grain, w " << w << " strength " << strength;

            // The merge's rebuild: left in luma-chroma, back to colour, and
            // back to colour with the grain.
            for (int way = 0; way < 3; ++way) {
                std::vector<uint16_t> row(size_t(w) * 4, 7), want(size_t(w) * 4);
                MergeFinishRow(row.data(), w, in.luma.data(), in.pairs.data(), way == 2 ? in.noise.data() : nullptr,
                               offsets, way == 1);
                for (uint32_t x = 0; x < w; ++x) {
                    uint16_t* p = &want[x * 4];
                    p[2] = SrgbToLinearTable[in.luma[x]];
                    p[1] = uint16_t((in.pairs[x] >> 8) * 256);
                    p[0] = uint16_t((in.pairs[x] & 0xFF) * 256);
                    p[3] = 65535;
                    if (way > 0)
                        PixelFromYCbCr16(p);
                    if (way == 2)
                        GrainReference(p, in.noise[x], strength);
                }
                ASSERT_EQ(row, want) << "merge way " << way << ", w " << w << " strength " << strength;
            }
        }
    }
}

TEST(MergeRows, ChromaTo8RoundsAroundGreyAndClamps) {
    const struct {
        uint32_t c, want;
    } cases[] = {{0, 0}, {128, 0}, {129, 1}, {32767, 128}, {32768, 128}, {32895, 128}, {32896, 129},
                 {65280, 255}, {65535, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(ChromaTo8(c.c), c.want) << c.c;
}
