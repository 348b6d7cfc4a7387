/*
 * Runs CPurpleFringe on small synthetic pictures and compares the results pixel by pixel. The
 * picture builders supply either a flat colour, which has no edges, or a single vertical edge, so
 * each test knows where the filter may act. Most tests go through RunFringe, which wires source,
 * target and parameters and calls Run; the hue test stops at BuildFringeMask to read the mask
 * itself. Mode 0 is checked with a fringe colour, mode 1 with the red and blue scales. The last
 * two tests hold the direct run against the scheme step and against a run without strip workers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/EngineFakes.h"
#include "filters/AutomationScheme.h"
#include "filters/PurpleFringe.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/SchemeStepRun.h"
#include "imagecore/ColourPipeline.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::Pixel;

namespace {

// The colour arguments come in B, G, R order, as the pixels store them, so a pure red fringe is
// Block(0, 0, 0, 0, 0, 65535).
PurpleFringeParams Block(int32_t mode, int32_t red = 0, int32_t blue = 0, uint16_t b = 0, uint16_t g = 0,
                         uint16_t r = 0) {
    PurpleFringeParams p;
    p.mode = mode;
    p.redScale = red;
    p.blueScale = blue;
    p.fringe[0] = b;
    p.fringe[1] = g;
    p.fringe[2] = r;
    p.fringe[3] = 65535;
    return p;
}

// The block is taken by value because the filter gets a pointer to it: the local copy lives until
// Run returns, and the caller's block cannot change.
int32_t RunFringe(const Bitmap64& src, Bitmap64* dst, PurpleFringeParams block) {
    CPurpleFringe op;
    op.m_pSource = const_cast<Bitmap64*>(&src);
    op.m_pTarget = dst;
    op.m_pParams = &block;
    return op.Run();
}

// Left half dark grey, right half the colour: one vertical edge at x = w / 2.
void FillEdge(Bitmap64* b, uint32_t w, uint32_t h, uint16_t bl, uint16_t g, uint16_t r) {
    // The loop below writes B, G and R only, so alpha stays 50000 on both sides of the edge. With
    // w = 40 the grey ends at column 19 and the colour starts at column 20.
    FillFlat(b, w, h, 3000, 50000);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = w / 2; x < w; ++x) {
            uint16_t* p = Pixel(*b, x, y);
            p[0] = bl;
            p[1] = g;
            p[2] = r;
        }
}

// Converts one pixel in place; hue is then in the slot that held red. Used only to label a failing
// case.
uint16_t HueOf(uint16_t b, uint16_t g, uint16_t r) {
    uint16_t p[4] = {b, g, r, 0};
    RgbToHsl64(p, 1);
    return p[2];
}

}  // namespace

TEST(PurpleFringe, FlatPictureIsOnlyTheHslRoundTrip) {
    OwnedBitmap64 src, dst, expected;
    FillFlat(&src, 50, 40, 0, 1234);
    for (size_t i = 0; i < 50 * 40; ++i) {
        src.pixels[i * 4] = 12345;
        src.pixels[i * 4 + 1] = 23456;
        src.pixels[i * 4 + 2] = 54321;
    }
    ASSERT_EQ(RunFringe(src, &dst, Block(0, 0, 0, 60000, 0, 50000)), 1);
    // The yardstick is a converted copy, not the source, since a trip to HSL and back in 16-bit
    // values may round.
    ASSERT_EQ(expected.CopyFrom(&src), 1);
    RgbToHsl64(expected.pixels, 50 * 40);
    HslToRgb64(expected.pixels, 50 * 40);
    EXPECT_TRUE(SamePixels(expected, dst));
}

TEST(PurpleFringe, RedFringeSelectsRedAndItsOppositeHue) {
    struct Case {
        uint16_t b, g, r;
        bool selected;
    } cases[] = {
        {8000, 8000, 60000, true},    // hue 0
        {9000, 8000, 60000, true},    // just below 65536
        {60000, 60000, 8000, true},   // cyan, hue 32768
        {8000, 60000, 60000, false},  // yellow
        {60000, 8000, 8000, false},   // blue
    };
    // The second case has a hue near the top of the range although the fringe hue is 0, so the
    // distance between hues has to wrap around. Cyan lies half a circle away and must be selected
    // too.
    for (const Case& c : cases) {
        OwnedBitmap64 src, dst;
        FillEdge(&src, 40, 20, c.b, c.g, c.r);
        CPurpleFringe op;
        op.m_pSource = &src;
        op.m_pTarget = &dst;
        // BuildFringeMask is called without Run, so the parameters go straight into m_params
        // instead of through m_pParams.
        op.m_params = Block(0, 0, 0, 0, 0, 65535);
        ASSERT_EQ(op.BuildFringeMask(), 1);
        // Column 21 is the second coloured column, in a middle row away from the top and bottom
        // borders.
        const uint8_t atEdge = op.m_mask.Row(10)[21];
        EXPECT_EQ(atEdge > 100, c.selected) << HueOf(c.b, c.g, c.r) << " gives " << int(atEdge);
        EXPECT_EQ(op.m_mask.Row(10)[5], 0);  // far from the edge
        // The target is still the plain picture.
        EXPECT_TRUE(SamePixels(src, dst));
    }
    // Selected edges lose their saturation on the coloured side.
    OwnedBitmap64 src, dst;
    FillEdge(&src, 40, 20, 8000, 8000, 60000);
    ASSERT_EQ(RunFringe(src, &dst, Block(0, 0, 0, 0, 0, 65535)), 1);
    const uint16_t* d = Pixel(dst, 21, 10);
    // Red minus blue stands in for saturation: it starts at 52000 and must shrink.
    EXPECT_LT(d[2] - d[0], 60000 - 8000);
    EXPECT_EQ(d[3], 50000);
}

TEST(PurpleFringe, LateralModeWithoutScalesStillDesaturatesEdges) {
    OwnedBitmap64 src, dst;
    FillEdge(&src, 40, 20, 8000, 20000, 60000);
    ASSERT_EQ(RunFringe(src, &dst, Block(1)), 1);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            const uint16_t* s = Pixel(src, x, y);
            const uint16_t* d = Pixel(dst, x, y);
            ASSERT_EQ(d[3], s[3]);
            const bool edge = y > 0 && y < 19 && (x == 19 || x == 20);
            // Column 19 is an edge column too, but it is grey: red minus blue is already 0 and
            // cannot fall, so only its alpha is checked.
            if (edge && x == 20) {
                ASSERT_LT(d[2] - d[0], s[2] - s[0]) << x << "," << y;
            } else if (!edge) {
                // Eight bytes are all four channels. Away from the edge the match is exact, with
                // no allowance for a colour conversion.
                ASSERT_EQ(std::memcmp(d, s, 8), 0) << x << "," << y;
            }
        }
}

TEST(PurpleFringe, LateralShiftSamplesInsideThePicture) {
    OwnedBitmap64 src, dst;
    FillFlat(&src, 40, 30, 30000, 777);
    // Red and blue vary, green against them so that the grey (and with it the
    // edge measure) stays flat.
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // The offsets cancel in a grey of 0.3 R + 0.6 G + 0.1 B. At (10, 5), a = 230 and b =
            // 415: red adds 0.3 * 460 = 138, blue 0.1 * 2490 = 249, and green takes away 0.6 * 645
            // = 387. The largest blue is 39882, so nothing wraps in 16 bits.
            const int32_t a = int32_t(x * 3 + y * 40), b = int32_t(y * 3 + x * 40);
            uint16_t* p = Pixel(src, x, y);
            p[2] = uint16_t(30000 + 2 * a);
            p[0] = uint16_t(30000 + 6 * b);
            p[1] = uint16_t(30000 - a - b);
        }
    // A red scale of 2: the corners sample about twice as far out. Blue
    // samples inwards.
    ASSERT_EQ(RunFringe(src, &dst, Block(1, 20000, -5000)), 1);
    // Only red is compared: its samples for the corners fall outside the picture, so the corners
    // keep their own red.
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{39u, 0u}, std::pair{0u, 29u}, std::pair{39u, 29u}})
        EXPECT_EQ(Pixel(dst, x, y)[2], Pixel(src, x, y)[2]) << x << "," << y;
    // The centre maps onto itself; elsewhere both channels move.
    EXPECT_EQ(std::memcmp(Pixel(dst, 20, 15), Pixel(src, 20, 15), 8), 0);
    EXPECT_NE(Pixel(dst, 30, 5)[2], Pixel(src, 30, 5)[2]);
    EXPECT_NE(Pixel(dst, 30, 25)[0], Pixel(src, 30, 25)[0]);
    // Green is the fixed reference of the shift: it and alpha must come through unchanged at each
    // pixel.
    for (size_t i = 0; i < 40 * 30; ++i) {
        ASSERT_EQ(dst.pixels[i * 4 + 3], 777);
        ASSERT_EQ(dst.pixels[i * 4 + 1], src.pixels[i * 4 + 1]);
    }
}

TEST(PurpleFringe, SchemeStepReadsTwentyFourBytes) {
    OwnedBitmap64 src, direct, viaScheme;
    FillPattern(&src, 60, 40);
    const PurpleFringeParams block = Block(0, 0, 0, 65535, 0, 40000);
    ASSERT_EQ(RunFringe(src, &direct, block), 1);
    ASSERT_EQ(filtertest::RunLongBlockStep(kStepPurpleFringe, block, 40, 0x55, &src, &viaScheme), 1);
    EXPECT_TRUE(SamePixels(direct, viaScheme));
}

using FringeWorkers = enginetest::EngineWithWorkers<8>;

TEST_F(FringeWorkers, SameBytesWithAndWithoutStripWorkers) {
    OwnedBitmap64 src, strips, single;
    FillPattern(&src, 1000, 950);  // enough pixels to split
    for (uint32_t y = 0; y < 950; y += 2)  // smooth rows between noisy ones
        for (uint32_t x = 0; x < 1000; ++x)
            std::memcpy(Pixel(src, x, y), Pixel(src, x / 50, 0), 6);
    const PurpleFringeParams block = Block(0, 0, 0, 65535, 0, 40000);
    ASSERT_EQ(RunFringe(src, &strips, block), 1);
    // The second run has no strip workers, so a strip that read rows already changed by its
    // neighbour would show up as a difference.
    Restart(0);
    ASSERT_EQ(RunFringe(src, &single, block), 1);
    EXPECT_TRUE(SamePixels(single, strips));
    // Guards against a filter that does nothing, which would pass the comparison above.
    EXPECT_FALSE(SamePixels(src, strips));
}
