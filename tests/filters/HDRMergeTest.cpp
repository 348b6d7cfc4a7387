/*
 * Tests the HDR merge on small flat exposures, where the result of a weighted average can be
 * worked out by hand. A shared fixture owns the bitmaps and binds them to a merge object; a test
 * then either goes through the merge steps one by one, to see the average before the contrast
 * stretch, or calls the whole run. The base picture supplies the luminance that picks the weights,
 * so tests replace it to steer the mix. The last test compares a direct run with one on the
 * algorithm thread, byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/EngineFakes.h"
#include "filters/HDRMerge.h"
#include "imagecore/ColourPipeline.h"
#include "support/FilterFixtures.h"
#include "support/GeometryFixtures.h"

namespace hdr_merge_test {

using namespace filtertest;
using enginetest::MessageRecorder;

namespace {

constexpr uint32_t kW = 16, kH = 12;
constexpr uint16_t kSourceValue = 7;  // what pixels outside every source keep

// Owns the pictures that a merge only points to, so it must live as long as the merge is in use.
// The three exposures are flat and far apart (1000, 20000, 50000), which makes each one's share
// readable from a result pixel.
struct Exposures {
    OwnedBitmap64 dark, middle, bright, base, source, target;
    Exposures() {
        FillFlat(&dark, kW, kH, 1000);
        FillFlat(&middle, kW, kH, 20000);
        FillFlat(&bright, kW, kH, 50000);
        FillFlat(&source, kW, kH, kSourceValue, 0x1234);
        // A horizontal ramp from 0 to 15 * 4000 = 60000, which still fits 16 bits.
        Fill64(&base, kW, kH, [](uint32_t x, uint32_t) { return uint16_t(x * 4000); });
    }
    // Points the merge at its own m_params, so a test can go on changing merge.m_params after this
    // call and the run sees the new values. With two sources the middle picture is null.
    void Bind(CHDRMerge* merge, int32_t count) {
        HDRMergeParams& p = merge->m_params;
        p.sourceCount = count;
        p.dark = &dark;
        p.middle = count == 3 ? &middle : nullptr;
        p.bright = &bright;
        p.base = &base;
        merge->m_pSource = &source;
        merge->m_pTarget = &target;
        merge->m_pParams = &p;
    }
    // The weighted average before the contrast stretch.
    void MergeOnly(CHDRMerge* merge) {
        ASSERT_EQ(merge->BuildRamps(), 1);
        // The target starts as a copy of the source because MergeSources leaves the last row, the
        // last column and the alpha as they are.
        ASSERT_EQ(target.CopyFrom(&source), 1);
        ASSERT_EQ(merge->BuildLuminancePlane(), 1);
        merge->MergeSources(&target);
    }
};

}  // namespace

TEST(HDRMerge, InitTouchesOnlyTheAlignments) {
    HDRMergeParams block;
    block.sourceCount = 3;
    block.enhancement = 40;
    block.radius = 9;
    block.darkAlign.tx = 12;
    block.brightAlign.valid = 0;
    block.middleAlign.factor = 0.5;
    InitHDRMergeParams(&block);
    // All three records must come back as the identity: no shift, unit scale, full weight, and
    // valid even where it was cleared above.
    for (const MergeSourceRecord* r : {&block.darkAlign, &block.middleAlign, &block.brightAlign}) {
        EXPECT_EQ(r->valid, 1);
        EXPECT_EQ(r->tx, 0);
        EXPECT_EQ(r->m11, 1);
        EXPECT_EQ(r->weight, 256);
        EXPECT_EQ(r->factor, 1.0);
    }
    EXPECT_EQ(block.sourceCount, 3);
    EXPECT_EQ(block.enhancement, 40);
    EXPECT_EQ(block.radius, 9);
}

TEST(HDRMerge, ConstantWeightsWithoutSteepness) {
    // Steepness 0: the same weights at every luminance. With p + q above 256
    // the middle weight would go negative; it stays 0 and the result in range.
    const struct {
        int32_t count, p, q;
        uint16_t expected;
    } cases[] = {
        {3, 64, 64, (64 * 1000 + 128 * 20000 + 64 * 50000) / 256},
        {3, 0, 0, (255 * 20000 + 50000) / 256},  // weights 0, 255, 1
        {3, 200, 200, (200 * 1000 + 200 * 50000) / 400},
        {3, 300, 300, (255 * 1000 + 256 * 50000) / 511},
        {2, 64, 64, (1000 + 50000) / 2},
    };
    // The base ramp covers 0 to 56000 over the checked columns, so one expected value for all of
    // them shows that luminance has no influence. The first case gives 5824000 / 256 = 22750.
    for (const auto& c : cases) {
        CHDRMerge merge;
        Exposures e;
        e.Bind(&merge, c.count);
        merge.m_params.highlightWeight = c.p;
        merge.m_params.shadowWeight = c.q;
        e.MergeOnly(&merge);
        for (uint32_t y = 0; y + 1 < kH; ++y)
            for (uint32_t x = 0; x + 1 < kW; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(Pixel(e.target, x, y)[ch], c.expected) << c.count << " " << c.p << " " << x << "," << y;
        EXPECT_EQ(Pixel(e.target, 3, 3)[3], 0x1234) << "alpha is the source's";
    }
}

TEST(HDRMerge, LastRowAndColumnKeepTheSource) {
    CHDRMerge merge;
    Exposures e;
    e.Bind(&merge, 3);
    e.MergeOnly(&merge);
    for (uint32_t x = 0; x < kW; ++x)
        EXPECT_EQ(Pixel(e.target, x, kH - 1)[1], kSourceValue);
    for (uint32_t y = 0; y < kH; ++y)
        EXPECT_EQ(Pixel(e.target, kW - 1, y)[1], kSourceValue);
    // The pixel diagonally inside the corner is merged, so the untouched edge is just one pixel
    // wide.
    EXPECT_NE(Pixel(e.target, kW - 2, kH - 2)[1], kSourceValue);
}

TEST(HDRMerge, TwoSourcesTakeTheBrightOneInTheDark) {
    // p = 0, q = 256: below the middle luminance only source 2 counts; above
    // it source 0 takes a growing share.
    CHDRMerge merge;
    Exposures e;
    e.Bind(&merge, 2);
    merge.m_params.enhancement = 100;
    merge.m_params.highlightWeight = 0;
    merge.m_params.shadowWeight = 256;
    // Puts the left half well below the middle luminance and the right half well above it.
    Fill64(&e.base, kW, kH, [](uint32_t x, uint32_t) { return uint16_t(x < kW / 2 ? 3000 : 62000); });
    e.MergeOnly(&merge);
    for (uint32_t x = 0; x < kW / 2; ++x)
        EXPECT_EQ(Pixel(e.target, x, 4)[0], 50000);
    for (uint32_t x = kW / 2; x + 1 < kW; ++x) {
        // Mixing 1000 and 50000 gives less than 30000 only when the dark source holds over 20000 /
        // 49000, about 41 percent. Staying above 1000 shows that the bright one still counts.
        EXPECT_LT(Pixel(e.target, x, 4)[0], 30000);
        EXPECT_GT(Pixel(e.target, x, 4)[0], 1000);
    }
}

TEST(HDRMerge, RadiusBlursTheLuminance) {
    auto distinctLevels = [](int32_t radius) {
        CHDRMerge merge;
        Exposures e;
        e.Bind(&merge, 2);
        merge.m_params.radius = radius;
        // A hard edge has only two levels, so further levels in a row can only come from the blur.
        Fill64(&e.base, kW, kH, [](uint32_t x, uint32_t) { return uint16_t(x < kW / 2 ? 0 : 65535); });
        EXPECT_EQ(merge.BuildLuminancePlane(), 1);
        std::vector<uint16_t> levels;
        for (uint32_t x = 0; x < kW; ++x)
            levels.push_back(merge.m_luminance.Row(5)[x]);
        // std::unique drops only neighbouring duplicates, hence the sort before counting.
        std::sort(levels.begin(), levels.end());
        return std::unique(levels.begin(), levels.end()) - levels.begin();
    };
    EXPECT_EQ(distinctLevels(0), 2) << "the raw grey picks the weights";
    EXPECT_GT(distinctLevels(3), 4);
}

TEST(HDRMerge, RunStretchesAndRefusesBadInput) {
    auto range = [](const Bitmap64& b, uint16_t* lo, uint16_t* hi) {
        *lo = 65535;
        *hi = 0;
        // Skips the last row and column, whose value 7 would otherwise always be the minimum.
        for (uint32_t y = 0; y + 1 < kH; ++y)
            for (uint32_t x = 0; x + 1 < kW; ++x) {
                *lo = std::min(*lo, Pixel(b, x, y)[1]);
                *hi = std::max(*hi, Pixel(b, x, y)[1]);
                EXPECT_EQ(Pixel(b, x, y)[3], 0x1234);
            }
    };
    uint16_t mergedLo, mergedHi, lo, hi;
    // The first pass stores the range of the plain merge, the second that of the full run; the
    // comparisons below need both.
    for (bool whole : {false, true}) {
        CHDRMerge merge;
        Exposures e;
        e.Bind(&merge, 3);
        merge.m_params.enhancement = 100;
        merge.m_params.highlightWeight = 80;
        merge.m_params.shadowWeight = 80;
        if (whole) {
            ASSERT_EQ(merge.Run(), 1);
            range(e.target, &lo, &hi);
        } else {
            e.MergeOnly(&merge);
            range(e.target, &mergedLo, &mergedHi);
        }
    }
    // The brightest merged pixel becomes white; the darkest picture pixel (the
    // source's last row and column) stays the black point.
    EXPECT_LT(mergedHi, 60000);
    // The merge alone stays below 60000, so full white must come from the stretch.
    EXPECT_EQ(hi, 65535);
    EXPECT_GT(lo, mergedLo);
    enum Fault { kSmallBase, kLargeBase, kNoBase, kNoMiddle, kNoBright, kNoSource };
    // Each fault gets a fresh, otherwise valid setup, so a refusal can be traced to that fault
    // alone.
    for (Fault f : {kSmallBase, kLargeBase, kNoBase, kNoMiddle, kNoBright, kNoSource}) {
        CHDRMerge merge;
        Exposures e;
        e.Bind(&merge, 3);
        if (f == kSmallBase)
            FillFlat(&e.base, kW - 1, kH, 100);
        if (f == kLargeBase)
            FillFlat(&e.base, kW, kH + 1, 100);
        if (f == kNoBase)
            merge.m_params.base = nullptr;
        if (f == kNoMiddle)
            merge.m_params.middle = nullptr;
        if (f == kNoBright)
            merge.m_params.bright = nullptr;
        if (f == kNoSource)
            ReleasePixels(&e.source);
        EXPECT_EQ(merge.Run(), 0) << f;
    }
}

using HDRMergeOnAlgorithmThread = enginetest::EngineWithWorkers<2>;

TEST_F(HDRMergeOnAlgorithmThread, RunsWithItsCompletionAndTheSameResult) {
    Exposures direct, threaded;
    CHDRMerge a, b;
    // Both merges get identical settings, including a radius, so the blur is part of the
    // comparison too.
    for (auto [merge, e] : {std::pair{&a, &direct}, std::pair{&b, &threaded}}) {
        e->Bind(merge, 3);
        merge->m_params.enhancement = 100;
        merge->m_params.highlightWeight = 80;
        merge->m_params.shadowWeight = 80;
        merge->m_params.radius = 2;
    }
    ASSERT_EQ(a.Run(), 1);
    ASSERT_EQ(StartAlgorithm(&b, &threaded.source, &threaded.target, &b.m_params, 5), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
    // The merge and its bitmaps are locals of this test, so the thread has to be idle before they
    // are read or destroyed.
    theAlgorithmThread.WaitWhileBusy();
    const auto done = MessageRecorder::Get().Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].lparam, 1);
    // The sizes must agree first, because the comparison below reads the direct target's byte
    // count from both buffers.
    ASSERT_EQ(threaded.target.byteSize, direct.target.byteSize);
    EXPECT_EQ(std::memcmp(threaded.target.pixels, direct.target.pixels, direct.target.byteSize), 0);
}

}  // namespace hdr_merge_test
