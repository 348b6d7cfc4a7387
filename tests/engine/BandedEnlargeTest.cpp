// Steps that work a band of rows at a time give the bytes of the whole-plane
// steps they replace, whatever the band and at every band edge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/AdvResizeTestSupport.h"
#include "engine/CubicResample.h"
#include "engine/ImageSize.h"
#include "engine/X3Enlarge.h"
#include "imagecore/Resample.h"

namespace banded_enlarge_test {

namespace {

using namespace enlargetest;

// A source of w x h resized to tw x th.
struct Resize {
    uint32_t w, h, tw, th;
};
std::string Named(const Resize& z) {
    return std::to_string(z.w) + " x " + std::to_string(z.h) + " -> " + std::to_string(z.tw) + " x " +
           std::to_string(z.th);
}

// The last network pass in bands, each reduced as it completes, against the
// whole three-times plane reduced at once: sizes that leave partial tiles
// and bands, target rows straddling band edges, both ways of sharing the
// threads.
TEST(BandedEnlargeTest, LastPassInBandsEqualsWholePlaneReduced) {
    CNNetwork net;
    ASSERT_EQ(net.LoadFile(PlaceholderModels() + u"enlargenorm.nnm"), 1);
    const struct {
        uint32_t w, h;    // input plane
        uint32_t tw, th;  // target
        int32_t bandRows;
        int32_t sharing;
    } cases[] = {
        {37, 401, 100, 1111, 50, kAdvTilesSplit},    // 8 bands and a partial one
        {37, 401, 111, 803, 97, kAdvTilesSplit},     // one axis not reduced
        {53, 307, 131, 700, 7, kAdvTilesOnThreads},  // bands cutting the tiles
        {53, 307, 131, 700, 0, kAdvTilesAuto},
        {29, 260, 40, 500, 1, kAdvTilesSplit},       // well below two times, bands of one row
        {37, 401, 111, 1203, 50, kAdvTilesSplit},    // exactly three times: no reduction
        {53, 307, 159, 921, 0, kAdvTilesAuto},
    };
    for (const auto& c : cases) {
        OwnedPlane8 in, whole, expected, banded;
        FillRandomPlane(&in, c.w, c.h, c.w + c.h);
        CAdvResize reference;
        reference.m_nTileSharing = c.sharing;
        ASSERT_EQ(reference.RunNetworkTiled(&net, &in, &whole, nullptr), 1);
        ASSERT_EQ(whole.ShrinkArea(&expected, c.tw, c.th), 1);
        CAdvResize op;
        op.m_nTileSharing = c.sharing;
        op.m_nBandRows = c.bandRows;
        ASSERT_EQ(op.RunLastPass(&net, &in, nullptr, c.tw, c.th, &banded), 1);
        ASSERT_EQ(banded.width, c.tw);
        ASSERT_EQ(banded.height, c.th);
        for (uint32_t y = 0; y < c.th; ++y)
            ASSERT_EQ(std::memcmp(banded.Row(y), expected.Row(y), c.tw), 0)
                << c.w << " x " << c.h << " -> " << c.tw << " x " << c.th << ", row " << y;
    }
}

// The colour merge a few rows at a time against the whole-plane merge: search
// radii 1 to 3, the averaging colour where a side is not enlarged, with and
// without grain. Every Advance may read only the luma rows it was given and
// that the merge said it still needs.
TEST(BandedEnlargeTest, ColourMergeInBandsEqualsWholeMerge) {
    const Resize sizes[] = {{20, 15, 41, 31}, {13, 11, 53, 45}, {9, 12, 64, 80}, {20, 30, 61, 25}};
    for (const auto& z : sizes) {
        OwnedBitmap64 src;
        FillPicture(&src, z.w, z.h);
        OwnedPlane8 luma;
        FillRandomPlane(&luma, z.tw, z.th, z.tw);
        for (int32_t grain : {-1, 0, 50}) {  // -1: left in luma-chroma
            OwnedBitmap64 expected;
            ASSERT_EQ(grain < 0 ? MergeLumaWithColour(&luma, &src, &expected)
                                : MergeColourWithGrain(&luma, &src, &expected, grain),
                      1);
            for (uint32_t step : {1u, 2u, 5u}) {
                CColourMerge merge;
                OwnedBitmap64 out;
                ASSERT_EQ(merge.Init(&src, &out, z.tw, z.th, grain >= 0, std::max(grain, 0)), 1);
                for (uint32_t end = 0; end < z.th;) {
                    const uint32_t from = merge.LumaFrom();
                    end = std::min(z.th, end + step);
                    ASSERT_EQ(merge.Advance(end,
                                            [&](uint32_t y) {
                                                EXPECT_TRUE(y >= from && y < end) << y;
                                                return luma.Row(y);
                                            }),
                              1);
                }
                ASSERT_EQ(std::memcmp(out.pixels, expected.pixels, expected.byteSize), 0)
                    << Named(z) << ", grain " << grain << ", step "
                    << step;
            }
        }
    }
}

// The last pass with the colour merge inside its bands against the pass,
// the reduction and the merge one after the other.
TEST(BandedEnlargeTest, LastPassWithTheMergeEqualsMergeAfterThePass) {
    CNNetwork net;
    ASSERT_EQ(net.LoadFile(PlaceholderModels() + u"enlargenorm.nnm"), 1);
    const struct {
        uint32_t w, h, tw, th;
        int32_t sharing;
    } cases[] = {{37, 401, 100, 1111, kAdvTilesSplit},
                 {53, 307, 131, 700, kAdvTilesOnThreads},
                 {53, 307, 159, 921, kAdvTilesOnThreads}};  // exactly three times
    for (const auto& c : cases) {
        OwnedBitmap64 src;
        FillPicture(&src, c.w, c.h);
        OwnedPlane8 in, whole, fitted, window;
        ASSERT_EQ(src.ToGreyPlane8(&in), 1);
        CAdvResize reference;
        reference.m_nTileSharing = c.sharing;
        ASSERT_EQ(reference.RunNetworkTiled(&net, &in, &whole, nullptr), 1);
        ASSERT_EQ(whole.ShrinkArea(&fitted, c.tw, c.th), 1);
        OwnedBitmap64 expected, out;
        ASSERT_EQ(MergeColourWithGrain(&fitted, &src, &expected, 30), 1);
        CAdvResize op;
        op.m_nTileSharing = c.sharing;
        op.m_nBandRows = 23;
        CColourMerge merge;
        ASSERT_EQ(merge.Init(&src, &out, c.tw, c.th, true, 30), 1);
        ASSERT_EQ(op.RunLastPass(&net, &in, nullptr, c.tw, c.th, &window, &merge), 1);
        EXPECT_LT(window.height, c.th) << "the fitted rows are a window";
        ASSERT_EQ(std::memcmp(out.pixels, expected.pixels, expected.byteSize), 0)
            << c.w << " x " << c.h << " -> " << c.tw << " x " << c.th;
    }
}

// Any band of target rows reads only the source rows it names.
TEST(BandedEnlargeTest, AreaShrinkBandsReadOnlyTheirRows) {
    OwnedPlane8 in, expected;
    FillRandomPlane(&in, 61, 203, 3);
    ASSERT_EQ(in.ShrinkArea(&expected, 29, 71), 1);
    AreaShrink shrink;
    ASSERT_EQ(shrink.Init(61, 203, 29, 71), 1);
    for (uint32_t band : {1u, 5u, 70u}) {
        for (uint32_t k0 = 0; k0 < 71; k0 += band) {
            const uint32_t k1 = std::min(71u, k0 + band);
            const uint32_t first = shrink.SourceBegin(k0), end = shrink.SourceEnd(k1);
            std::vector<uint8_t> out(size_t(k1 - k0) * 29);
            ASSERT_EQ(shrink.Rows(k0, k1,
                                  [&](uint32_t j) {
                                      EXPECT_TRUE(j >= first && j < end) << j;
                                      return in.Row(j);
                                  },
                                  out.data(), 29),
                      1);
            ASSERT_EQ(std::memcmp(out.data(), expected.Row(k0), out.size()), 0) << k0;
        }
    }
}

// The cubic resize in bands of rows against the two whole passes it
// replaces (down over the whole picture, turned, across, turned back).
TEST(BandedEnlargeTest, BicubicInBandsEqualsWholePasses) {
    const Resize sizes[] = {{23, 17, 70, 52}, {31, 9, 95, 40}, {40, 30, 41, 121}, {17, 23, 9, 11}};
    for (const auto& z : sizes) {
        OwnedBitmap64 src;
        FillPicture(&src, z.w, z.h, 40000);
        OwnedBitmap64 down, turned, across, expected;
        ASSERT_EQ(down.Create(z.w, z.th), 1);
        ASSERT_EQ(ResampleCubicRows(src.pixels, uint64_t(z.w) * 4, z.h, down.pixels, z.th), 1);
        ASSERT_EQ(turned.Create(z.th, z.w), 1);
        TransposePixels(&down, &turned);
        ASSERT_EQ(across.Create(z.th, z.tw), 1);
        ASSERT_EQ(ResampleCubicRows(turned.pixels, uint64_t(z.th) * 4, z.w, across.pixels, z.tw), 1);
        ASSERT_EQ(expected.Create(z.tw, z.th), 1);
        TransposePixels(&across, &expected);
        for (int32_t band : {1, 7, 0}) {
            CImageSize resizer;
            resizer.m_nBicubicBandRows = band;
            OwnedBitmap64 out;
            ASSERT_EQ(resizer.ResizeBicubic(&src, &out, int32_t(z.tw), int32_t(z.th)), 1);
            ASSERT_EQ(out.width, z.tw);
            ASSERT_EQ(out.height, z.th);
            ASSERT_EQ(std::memcmp(out.pixels, expected.pixels, expected.byteSize), 0)
                << Named(z) << ", band " << band;
        }
    }
}


// One strip of the three-times enlarger as it was made whole: the input
// enlarged once or twice, cut to the strip's own rows, resized to its target
// rows. Its margin of five rows and columns repeats the nearest edge pixel.
void WholeStrip(const Bitmap64& work, int64_t f, int64_t e, bool twoPasses, Bitmap64* target) {
    const int64_t W = work.width, H = work.height;
    OwnedBitmap64 in, big, bigger, cut, scaled;
    ASSERT_EQ(in.Create(uint32_t(W + 10), 90), 1);
    for (int64_t i = 0; i < 90; ++i) {
        const uint16_t* row = work.Row(uint32_t(std::clamp<int64_t>(f - 5 + i, 0, H - 1)));
        for (int64_t x = 0; x < W + 10; ++x)
            std::memcpy(in.Row(uint32_t(i)) + x * 4, row + std::clamp<int64_t>(x - 5, 0, W - 1) * 4, 8);
    }
    CX3Enlarge first, second;
    first.m_params.postPass = 1;
    second.m_params.postPass = 0;
    ASSERT_EQ(Enlarge3X(&first, &in, &big), 1);
    Bitmap64* enlarged = &big;
    if (twoPasses) {
        ASSERT_EQ(Enlarge3X(&second, &big, &bigger), 1);
        enlarged = &bigger;
    }
    const int64_t k = twoPasses ? 9 : 3, m = twoPasses ? 45 : 15;
    ASSERT_EQ(cut.Create(uint32_t(W * k), uint32_t((e - f) * k)), 1);
    for (uint32_t y = 0; y < cut.height; ++y)
        std::memcpy(cut.Row(y), enlarged->Row(uint32_t(m + y)) + m * 4, size_t(cut.width) * 8);
    const int64_t t0 = f * target->height / H, t1 = e * target->height / H;
    if (t0 >= t1)
        return;
    CImageSize resizer;
    resizer.m_nSliceFrom = -1;
    ASSERT_EQ(resizer.ResizeBilinear(&cut, &scaled, int32_t(target->width), int32_t(t1 - t0)), 1);
    std::memcpy(target->Row(uint32_t(t0)), scaled.pixels, scaled.byteSize);
}

// The strips of the three-times enlarger made a band of rows at a time
// against whole strips: one and two passes, exact and odd scales, several
// strips with a short last one, bands of one row and more, and above nine
// times, where the cut is enlarged whole.
TEST(BandedEnlargeTest, ClassicStripsInBandsEqualWholeStrips) {
    const Resize sizes[] = {{37, 151, 74, 302},  {37, 151, 111, 453}, {37, 151, 148, 604}, {37, 151, 92, 377},
                 {29, 150, 58, 200},  {13, 75, 130, 750},  {31, 90, 300, 95}};
    for (const auto& z : sizes) {
        OwnedBitmap64 src;
        FillPicture(&src, z.w, z.h, 50000);
        AdvResizeParams p = Params(uint16_t(z.tw), uint16_t(z.th), kAdvResizeClassic, ProgramModels());
        CAdvResize manual;
        manual.m_params = p;
        manual.m_pSource = &src;
        ASSERT_EQ(manual.PrepareLuma(), 1);
        ASSERT_EQ(manual.PrepareWorkImage(), 1);
        const bool twoPasses = std::max(double(z.tw) / z.w, double(z.th) / z.h) > 3;
        OwnedBitmap64 expected;
        ASSERT_EQ(expected.Create(z.tw, z.th), 1);
        std::memset(expected.pixels, 0, expected.byteSize);
        const int64_t own = z.h <= 80 ? z.h : 70;
        for (int64_t f = 0; f < z.h; f += own)
            WholeStrip(manual.m_work, f, std::min<int64_t>(z.h, f + own), twoPasses, &expected);
        for (int32_t band : {1, 4, 0}) {
            CAdvResize op;
            op.m_nStripBandRows = band;
            OwnedBitmap64 out;
            AdvResizeParams q = p;
            ASSERT_EQ(Enlarge(&op, &src, &out, &q), 1);
            ASSERT_EQ(std::memcmp(out.pixels, expected.pixels, expected.byteSize), 0)
                << Named(z) << ", band " << band;
        }
    }
}

}  // namespace

}  // namespace banded_enlarge_test
