#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/Inpainting.h"
#include "filters/support/FilterFixtures.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::Pixel;

namespace {

// A mask of the picture's size with `value` over the rectangle.
void FillMask(Plane8* mask, uint32_t w, uint32_t h, int32_t left, int32_t top, int32_t right, int32_t bottom,
              uint8_t value = 255) {
    ASSERT_EQ(mask->Create(w, h), 1);
    std::memset(mask->pixels, 0, size_t(w) * h);
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            mask->Row(uint32_t(y))[x] = value;
}

// Vertical stripes of `period` columns (half dark, half light) with a little
// noise and an alpha that differs per pixel.
void FillStripes(Bitmap64* b, uint32_t w, uint32_t h, int32_t period) {
    ASSERT_EQ(b->Create(w, h), 1);
    uint32_t seed = 99;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t noise = int32_t(seed >> 26);  // 0 .. 63
            const int32_t v = (int32_t(x) % period) < period / 2 ? 8000 : 50000;
            uint16_t* p = Pixel(*b, x, y);
            p[0] = uint16_t(v + noise);
            p[1] = uint16_t(v + 2 * noise);
            p[2] = uint16_t(v);
            p[3] = uint16_t(30000 + (x * 7 + y) % 1000);
        }
}

int32_t RunInpaint(const Bitmap64& src, Bitmap64* dst, Plane8* mask, int32_t patch, int32_t boundaryOnly = 0,
                   int32_t soften = 0) {
    // As the repair tool fills it: the soften flag is left to its default.
    InpaintingParams block;
    block.mask = mask;
    block.patchSize = patch;
    block.boundaryOnly = boundaryOnly;
    block.reserved = 1;
    if (soften)
        block.softenMask = soften;
    CImageInpainting op;
    op.m_pSource = const_cast<Bitmap64*>(&src);
    op.m_pTarget = dst;
    op.m_pParams = &block;
    return op.Run();
}

// Pixels outside the mask are the source's; alpha is the source's everywhere.
void ExpectOnlyMaskedColoursChanged(const Bitmap64& src, const Bitmap64& dst, const Plane8& mask) {
    ASSERT_EQ(dst.width, src.width);
    ASSERT_EQ(dst.height, src.height);
    for (uint32_t y = 0; y < src.height; ++y)
        for (uint32_t x = 0; x < src.width; ++x) {
            const uint16_t* s = Pixel(src, x, y);
            const uint16_t* d = Pixel(dst, x, y);
            ASSERT_EQ(d[3], s[3]) << x << "," << y;
            if (!mask.Row(y)[x]) {
                ASSERT_EQ(std::memcmp(s, d, 8), 0) << x << "," << y;
            }
        }
}

}  // namespace

TEST(Inpainting, StripesAreContinuedAcrossTheHole) {
    for (int32_t patch : {8, 16, 30}) {
        OwnedBitmap64 src, dst;
        OwnedPlane8 mask;
        FillStripes(&src, 240, 200, 10);
        FillMask(&mask, 240, 200, 100, 80, 140, 120);
        ASSERT_EQ(RunInpaint(src, &dst, &mask, patch), 1) << patch;
        ExpectOnlyMaskedColoursChanged(src, dst, mask);
        // Inside the hole the light and dark columns keep the period 10 of
        // the stripes around it.
        int32_t off = 0, total = 0;
        for (uint32_t y = 80; y < 120; ++y)
            for (uint32_t x = 100; x < 140; ++x) {
                const bool light = Pixel(dst, x, y)[2] > 29000;
                const bool expected = (x % 10) >= 5;
                off += light != expected;
                ++total;
            }
        EXPECT_LT(off, total / 20) << "patch " << patch;
    }
}

TEST(Inpainting, FlatPictureFillsFromAPerfectMatch) {
    OwnedBitmap64 src, dst;
    OwnedPlane8 mask;
    FillFlat(&src, 120, 100, 30000);
    for (uint32_t y = 40; y < 55; ++y)
        for (uint32_t x = 50; x < 70; ++x)
            Pixel(src, x, y)[1] = 0;  // a blemish
    FillMask(&mask, 120, 100, 48, 38, 72, 57);
    ASSERT_EQ(RunInpaint(src, &dst, &mask, 9), 1);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 120; ++x)
            ASSERT_EQ(Pixel(dst, x, y)[1], 30000) << x << "," << y;
}

TEST(Inpainting, MasksThatFillNothing) {
    OwnedBitmap64 src, dst;
    OwnedPlane8 mask;
    FillPattern(&src, 80, 60);
    // Weights below 128 mark no hole pixel.
    FillMask(&mask, 80, 60, 20, 20, 40, 40, 127);
    ASSERT_EQ(RunInpaint(src, &dst, &mask, 10), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    // An empty mask is a copy, not an inverted box.
    ReleasePixels(&dst);
    FillMask(&mask, 80, 60, 0, 0, 0, 0);
    ASSERT_EQ(RunInpaint(src, &dst, &mask, 10), 1);
    EXPECT_TRUE(SamePixels(src, dst));
}

TEST(Inpainting, RefusedBlocks) {
    OwnedBitmap64 src, dst;
    OwnedPlane8 mask, other;
    FillPattern(&src, 60, 60);
    FillMask(&mask, 60, 60, 20, 20, 30, 30);
    EXPECT_EQ(RunInpaint(src, &dst, &mask, 0), 0);
    EXPECT_EQ(RunInpaint(src, &dst, &mask, -4), 0);
    FillMask(&other, 61, 60, 20, 20, 30, 30);
    EXPECT_EQ(RunInpaint(src, &dst, &other, 8), 0);
    EXPECT_EQ(RunInpaint(src, &dst, nullptr, 8), 0);

    // Over a third of the picture only with boundary only.
    FillMask(&mask, 60, 60, 0, 0, 60, 21);  // 1260 of 3600 pixels
    EXPECT_EQ(RunInpaint(src, &dst, &mask, 8), 0);
    ASSERT_EQ(RunInpaint(src, &dst, &mask, 8, 1), 1);
    ExpectOnlyMaskedColoursChanged(src, dst, mask);
}

TEST(Inpainting, HolesAtTheBorderArePaddedAndCroppedBack) {
    // Every small patch size reaches further than P / 5 + P / 2; every window
    // read must stay inside the picture (ASan watches).
    for (int32_t patch : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 20}) {
        for (const auto& box : std::vector<std::vector<int32_t>>{{0, 0, 6, 6}, {34, 20, 40, 30}, {10, 25, 16, 30},
                                                                   {3, 3, 9, 9}}) {
            OwnedBitmap64 src, dst;
            OwnedPlane8 mask;
            FillStripes(&src, 40, 30, 6);
            FillMask(&mask, 40, 30, box[0], box[1], box[2], box[3]);
            const int32_t ok = RunInpaint(src, &dst, &mask, patch);
            // Patches of 1 and 2 search only 4 patch sizes around them: too
            // near for a window without hole pixels beside a 6-pixel hole.
            if (patch >= 3) {
                ASSERT_EQ(ok, 1) << patch << " at " << box[0] << "," << box[1];
            }
            if (ok)
                ExpectOnlyMaskedColoursChanged(src, dst, mask);
        }
    }
}

TEST(Inpainting, EqualPrioritiesGoInGridOrder) {
    OwnedBitmap64 src, dst;
    OwnedPlane8 mask;
    FillPattern(&src, 100, 100);
    FillMask(&mask, 100, 100, 40, 40, 61, 61);  // a 3 x 3 grid of 7-pixel patches
    InpaintingParams block;
    block.mask = &mask;
    block.patchSize = 7;
    CImageInpainting op;
    op.m_pSource = &src;
    op.m_pTarget = &dst;
    op.m_params = block;
    op.ComputeMaskBounds();
    op.m_nMargin = 2;
    ASSERT_EQ(op.BuildMaps(), 1);
    ASSERT_EQ(dst.CopyFrom(&src), 1);
    ASSERT_EQ(op.BuildPatchGrid(), 1);
    ASSERT_EQ(op.m_patches.size(), 9u);
    // The four corners share the highest count: the first in the list wins,
    // then the others in row-major order.
    for (size_t corner : {0u, 2u, 6u, 8u}) {
        PatchRecord* next = op.SelectNextPatch(corner == 0);
        ASSERT_EQ(next, &op.m_patches[corner]);
        next->done = 1;
    }
    EXPECT_EQ(op.m_patches[1].priority, op.m_patches[3].priority);
    EXPECT_EQ(op.SelectNextPatch(false), &op.m_patches[1]);
    EXPECT_EQ(op.m_patches[4].priority, 0);  // the centre sees no ring pixel yet
}

TEST(Inpainting, SoftenBlursTheCallersMaskOnlyWhenAsked) {
    OwnedBitmap64 src, dst;
    OwnedPlane8 mask, original;
    FillStripes(&src, 120, 100, 8);
    FillMask(&mask, 120, 100, 50, 40, 70, 60);
    FillMask(&original, 120, 100, 50, 40, 70, 60);
    ASSERT_EQ(RunInpaint(src, &dst, &mask, 10), 1);
    EXPECT_EQ(std::memcmp(mask.pixels, original.pixels, 120 * 100), 0);
    ASSERT_EQ(RunInpaint(src, &dst, &mask, 10, 0, 1), 1);
    EXPECT_NE(std::memcmp(mask.pixels, original.pixels, 120 * 100), 0);
    EXPECT_EQ(InpaintingParams{}.softenMask, 0);
}
