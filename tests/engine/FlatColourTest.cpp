// A flat area keeps its colour through every enlargement mode and scale: the
// enlargers add detail, never a shift of the whole colour. Colours across the
// gamut (the cube's corners, saturated primaries, greys, dark and light
// tints); each comes back within one 8-bit level everywhere, the picture's
// outer rows and columns included (the classic mode once lightened its left
// and right columns).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/AdvResizeTestSupport.h"
#include "imagecore/ColourPipeline.h"

namespace flat_colour_test {

namespace {

using namespace enlargetest;

struct Rgb8 {
    int r, g, b;
};

const Rgb8 kColours[] = {
    {0, 0, 0},       {255, 255, 255}, {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
    {255, 0, 255},   {0, 255, 255},   {1, 1, 1},       {32, 32, 32},    {128, 128, 128}, {200, 200, 200},
    {254, 254, 254}, {48, 96, 160},   {30, 160, 60},   {200, 30, 40},   {10, 20, 240},   {250, 240, 5},
    {90, 10, 130},   {3, 140, 150},   {230, 180, 150}, {60, 40, 30},    {120, 255, 60},  {5, 5, 60},
};

const char* kModeNames[] = {"guided", "network", "classic", "bicubic"};

// The source picture: one colour, opaque.
void Flat(Bitmap64* b, const Rgb8& c, uint32_t w, uint32_t h) {
    OwnedBitmap32 b8;
    ASSERT_EQ(b8.Create(w, h), 1);
    for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
        uint8_t* p = b8.pixels + i * 4;
        p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 255;
    }
    ASSERT_EQ(b->Create(w, h), 1);
    ASSERT_EQ(SrgbToWorking(&b8, b), 1);
}

TEST(FlatColourTest, EveryModeAndScaleKeepsAFlatColour) {
    BuildColourTables();
    const uint32_t w = 20, h = 16;
    for (uint16_t mode = 0; mode <= 3; ++mode) {
        CAdvResize op;
        for (uint16_t scale : {2, 3, 4}) {
            for (const Rgb8& c : kColours) {
                OwnedBitmap64 src, dst;
                Flat(&src, c, w, h);
                AdvResizeParams p = Params(uint16_t(w * scale), uint16_t(h * scale), mode, ProgramModels());
                ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1);
                OwnedBitmap32 out;
                ASSERT_EQ(out.Create(dst.width, dst.height), 1);
                ASSERT_EQ(dst.ToBitmap32Plain(&out), 1);
                // The worst pixel, edges included.
                int worst = 0;
                Rgb8 seen = c;
                for (uint32_t y = 0; y < out.height; ++y)
                    for (uint32_t x = 0; x < out.width; ++x) {
                        const uint8_t* q = out.pixels + (uint64_t(y) * out.width + x) * 4;
                        const int d = std::max({std::abs(q[2] - c.r), std::abs(q[1] - c.g), std::abs(q[0] - c.b)});
                        if (d > worst) {
                            worst = d;
                            seen = {q[2], q[1], q[0]};
                        }
                    }
                if (std::getenv("ORBISCA_FLAT_TABLE"))
                    std::printf("%-8s %dx (%3d, %3d, %3d) -> (%3d, %3d, %3d) %d\n", kModeNames[mode], scale, c.r, c.g,
                                c.b, seen.r, seen.g, seen.b, worst);
                EXPECT_LE(worst, 1) << kModeNames[mode] << " " << scale << "x (" << c.r << ", " << c.g << ", "
                                    << c.b << ") came back as (" << seen.r << ", " << seen.g << ", " << seen.b
                                    << ")";
            }
        }
    }
}

}  // namespace

}  // namespace flat_colour_test
