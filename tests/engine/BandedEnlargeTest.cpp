// Steps that work a band of rows at a time give the bytes of the whole-plane
// steps they replace, whatever the band and at every band edge.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/AdvResizeTestSupport.h"
#include "engine/CubicResample.h"
#include "engine/ImageSize.h"
#include "imagecore/Resample.h"

namespace banded_enlarge_test {

namespace {

using namespace enlargetest;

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
        int32_t bandTileRows;
        int32_t sharing;
    } cases[] = {
        {37, 401, 100, 1111, 1, kAdvTilesSplit},     // 3 bands of 120 .. 130 rows and a partial one
        {37, 401, 111, 803, 2, kAdvTilesSplit},      // one axis not reduced
        {53, 307, 131, 700, 1, kAdvTilesOnThreads},  // small tiles, a band per tile row
        {53, 307, 131, 700, 0, kAdvTilesAuto},
        {29, 260, 40, 500, 1, kAdvTilesSplit},       // well below two times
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
        op.m_nBandTileRows = c.bandTileRows;
        ASSERT_EQ(op.RunLastPass(&net, &in, nullptr, c.tw, c.th, &banded), 1);
        ASSERT_EQ(banded.width, c.tw);
        ASSERT_EQ(banded.height, c.th);
        for (uint32_t y = 0; y < c.th; ++y)
            ASSERT_EQ(std::memcmp(banded.Row(y), expected.Row(y), c.tw), 0)
                << c.w << " x " << c.h << " -> " << c.tw << " x " << c.th << ", row " << y;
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
    const struct {
        uint32_t w, h, tw, th;
    } sizes[] = {{23, 17, 70, 52}, {31, 9, 95, 40}, {40, 30, 41, 121}, {17, 23, 9, 11}};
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
                << z.w << " x " << z.h << " -> " << z.tw << " x " << z.th << ", band " << band;
        }
    }
}

}  // namespace

}  // namespace banded_enlarge_test
