// The brush record: its tip, tone curve, preview and size limit; the keys
// and steps that resize a tool's brush.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/PaintTools.h"
#include "editor/support/PaintFixtures.h"
#include "imagecore/Resample.h"

namespace {

// Checks how a brush record turns into pixels and how a tool changes its size. Size and softness
// shape the tip that BuildTip makes, and BuildPreview draws that tip with the opacity in its
// alpha. The later tests resize a probe tool's brush on a view, where the canvas sets the upper
// limit and the tip has to be rebuilt with each new size.
TEST(PaintBrushTest, TheTipFollowsSizeAndSoftness) {
    struct Case {
        int32_t size, softness;
        // The sides fit int(size * (1 + softness / 80) + 1): size 8 at softness 50 gives 8 * 1.625
        // + 1 = 14, and 454 at 100 gives 1022.5, cut to 1022.
        uint32_t side;
    } cases[] = {{8, 0, 9}, {8, 100, 19}, {8, 50, 14}, {1, 50, 2}, {455, 100, 1024}, {454, 100, 1022}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " / " << c.softness);
        PaintBrush brush;
        brush.size = c.size;
        brush.softness = c.softness;
        ASSERT_TRUE(brush.BuildTip());
        EXPECT_EQ(brush.tip.width, c.side);
        EXPECT_EQ(brush.tip.height, c.side);
        const uint32_t mid = c.side / 2;
        // The two-pixel tip of size 1 has no middle pixel, so its centre is not checked.
        if (c.size > 1) {
            EXPECT_GT(brush.tip.Row(mid)[mid], 200) << "the centre is nearly covered";
        }
        EXPECT_LT(brush.tip.Row(0)[0], 8) << "the corner is nearly empty";
    }
    // The hard disc: a one-pixel anti-aliased rim.
    PaintBrush hard;
    hard.size = 8;
    hard.softness = 0;
    ASSERT_TRUE(hard.BuildTip());
    EXPECT_EQ(hard.tip.Row(4)[4], 255);
    EXPECT_EQ(hard.tip.Row(0)[0], 0);
    // The disc's radius of 4 ends right on this pixel, four from the centre at (4, 4), so it is
    // half covered.
    EXPECT_EQ(hard.tip.Row(0)[4], 128);
    EXPECT_EQ(hard.tip.Row(4)[0], 128);
}

TEST(PaintBrushTest, TheToneCurveThinsOnlyTheFaintValues) {
    const struct {
        uint8_t in, out;
    } cases[] = {{0, 0}, {1, 0}, {64, 48}, {100, 95}, {127, 127}, {128, 128}, {200, 200}, {255, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(BrushTone(c.in), c.out) << int(c.in);
}

TEST(PaintBrushTest, ThePreviewCentresASmallTipAndScalesAWideOne) {
    PaintBrush small;
    small.size = 8;
    small.softness = 0;
    small.opacity = 45;
    ASSERT_TRUE(small.BuildPreview(35));  // builds the tip first
    ASSERT_EQ(small.tip.width, 9u);
    ASSERT_EQ(small.preview.width, 35u);
    ASSERT_EQ(small.preview.height, 35u);
    // The 9-pixel tip leaves (35 - 9) / 2 = 13 empty pixels on each side.
    EXPECT_EQ(small.preview.Row32(0)[0], 0u) << "transparent around the tip";
    // Tip pixel (i, j) lands at (13 + j, 13 + i): grey F0, alpha from the coverage and opacity.
    EXPECT_EQ(small.preview.Row32(17)[17], (uint32_t(255 * 55 / 110) << 24) | 0xF0F0F0u);
    // The square root lifts partial cover: 128 becomes 180. Opacity 45 counts as 55 of 110, which
    // halves that to 90, and full cover to 127.
    const uint32_t rim = uint32_t(int(std::sqrt(128 / 255.0) * 255) * 55 / 110);
    EXPECT_EQ(small.preview.Row32(13)[17], (rim << 24) | 0xF0F0F0u);
    EXPECT_EQ(small.preview.Row32(12)[17], 0u);

    // A wide tip is scaled down, with its size written in the top-left corner.
    PaintBrush wide;
    wide.size = 60;
    wide.softness = 50;
    ASSERT_TRUE(wide.BuildPreview(35));
    ASSERT_EQ(wide.preview.width, 35u);
    OwnedBitmap32 whole, plain;
    // Size 60 at softness 50 gives a tip 98 pixels wide, well over the preview's 35.
    const uint32_t N = wide.tip.width;
    ASSERT_TRUE(whole.Create(N, N));
    for (uint32_t i = 0; i < N; ++i)
        for (uint32_t j = 0; j < N; ++j)
            whole.Row32(i)[j] = (uint32_t(int(std::sqrt(wide.tip.Row(i)[j] / 255.0) * 255) * 110 / 110) << 24) |
                                0xF0F0F0u;
    // Scaled with the same target size and mode as the preview, so that any pixel that differs
    // belongs to the label.
    ASSERT_TRUE(whole.ScaleTo(&plain, 35, 35, 2, nullptr));
    int differing = 0;
    for (uint32_t y = 0; y < 35; ++y)
        for (uint32_t x = 0; x < 35; ++x)
            if (plain.Row32(y)[x] != wide.preview.Row32(y)[x]) {
                ++differing;
                EXPECT_TRUE(x < 24 && y < 20) << "the label stays in the corner: " << x << ", " << y;
            }
    // The loop alone would also pass if no label were drawn.
    EXPECT_GT(differing, 0) << "the size is drawn";

    // Without a tip (it cannot be built) the preview is one pixel.
    PaintBrush none;
    ASSERT_TRUE(none.BuildPreview(0));
    EXPECT_EQ(none.preview.width, 1u);
}

TEST(PaintBrushTest, TheSizeLimitIsAtLeastOne) {
    const struct {
        uint32_t w, h;
        int32_t limit;
    } cases[] = {{640, 480, 60}, {100, 100, 12}, {20000, 15000, 1875}, {6000, 4000, 500},
                 {5, 5, 1},      {7, 19, 1},     {8, 8, 1},            {1, 40, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(BrushSizeLimit(c.w, c.h), c.limit) << c.w << " x " << c.h;
}

class PaintResizeTest : public edtest::PaintViewFixture {};

TEST_F(PaintResizeTest, KeysStepTheSizeWithinTheLimit) {
    MakeCanvas(640, 480);
    edtest::CProbePaintTool probe(u"");
    ASSERT_EQ(Attach(&probe), 1);
    ASSERT_EQ(probe.m_brush.size, 6);
    // Sets the size directly, then records it after each ResizeBrush, so a list shows both the
    // steps and where they stop.
    const auto steps = [&](int32_t start, int32_t direction, int count) {
        probe.m_brush.size = start;
        std::vector<int32_t> out;
        for (int i = 0; i < count; ++i) {
            probe.ResizeBrush(direction);
            out.push_back(probe.m_brush.size);
        }
        return out;
    };
    EXPECT_EQ(steps(1, 1, 5), (std::vector<int32_t>{2, 3, 4, 6, 8}));
    EXPECT_EQ(steps(6, -1, 4), (std::vector<int32_t>{4, 2, 1, 1}));
    // 54 is a full step, the next is cut at the limit of 480 / 8, and further ones change nothing.
    EXPECT_EQ(steps(40, 1, 4), (std::vector<int32_t>{54, 60, 60, 60})) << "L = 60 on 640 x 480";
    // Relies on the call before it having left the size at 60: the expected side is 91.
    EXPECT_EQ(probe.m_brush.tip.width, uint32_t(1.5 * 60 + 1)) << "the tip follows";
    // Only typed characters resize; a key's own code (flag 1) does nothing.
    probe.m_brush.size = 6;
    for (const char16_t c : {u'+', u'=', u'A', u'a'}) {
        probe.m_brush.size = 6;
        EXPECT_EQ(probe.OnChar(c, 0), 0);
        EXPECT_EQ(probe.m_brush.size, 8) << char(c);
    }
    for (const char16_t c : {u'-', u'Z', u'z'}) {
        probe.m_brush.size = 6;
        probe.OnChar(c, 0);
        EXPECT_EQ(probe.m_brush.size, 4) << char(c);
    }
    probe.m_brush.size = 6;
    // The same numbers as '-', 'a', 'z', 'A', 'Z' and '+', which would resize the brush with flag
    // 0.
    for (const int32_t code : {0x2D, 0x61, 0x7A, 0x41, 0x5A, 0x2B})
        probe.OnChar(code, 1);
    probe.OnChar(u'x', 0);
    EXPECT_EQ(probe.m_brush.size, 6);
}

TEST_F(PaintResizeTest, GrowingStopsAt512AndAtOneOnATinyCanvas) {
    MakeCanvas(5, 5);
    edtest::CProbePaintTool probe(u"");
    ASSERT_EQ(Attach(&probe), 1);
    probe.m_brush.size = 1;
    probe.ResizeBrush(1);
    EXPECT_EQ(probe.m_brush.size, 1) << "L is 1 on 5 x 5";
    // The limit comes from the canvas the mask was made for.
    ASSERT_TRUE(probe.m_mask.Create(20000, 15000));
    probe.m_brush.size = 500;
    probe.ResizeBrush(1);
    // This canvas would allow 15000 / 8 = 1875, so the stop at 512 is a fixed cap of its own.
    EXPECT_EQ(probe.m_brush.size, 512);
    probe.ResizeBrush(1);
    EXPECT_EQ(probe.m_brush.size, 512);
}

}  // namespace
