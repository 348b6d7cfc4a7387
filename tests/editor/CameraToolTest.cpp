// The camera (clone) tool through the driver on a document page: the source
// mark, the offset and its reuse, the clone rule with the source's alpha, a
// source beyond the layer, a right press, a first stroke on the anchor, the
// markers in the overlay and the undo step.
#include <gtest/gtest.h>

#include <mutex>

#include "editor/support/RetouchFixture.h"

namespace {

using uitest::CUiDriver;

class CameraToolTest : public edtest::RetouchApp {
protected:
    // Every pixel tells its place; columns 0 to 19 are transparent, 20 to 39 half opaque.
    static void Gradient(uint32_t x, uint32_t y, uint16_t* p) {
        p[0] = uint16_t(500 + 150 * y);
        p[1] = uint16_t(200 * x);
        p[2] = uint16_t(300 * y + 7 * x);
        p[3] = x < 20 ? 0 : x < 40 ? 32768 : 65535;
    }
    static const uint16_t* At(const std::vector<uint16_t>& pixels, int32_t x, int32_t y) {
        return pixels.data() + (size_t(y) * kWidth + size_t(x)) * 4;
    }
    uint8_t MaskAt(int32_t x, int32_t y) const { return tool->m_mask.Row(uint32_t(y))[x]; }
    // The overlay's alpha somewhere in the 3 x 3 pixels around a point.
    uint32_t OverlayNear(plat::Point p) {
        std::lock_guard<plat::CRecursiveLock> hold(page->m_view.m_lock);
        uint32_t alpha = 0;
        const Bitmap32& o = page->m_view.m_overlayImage;
        for (int32_t y = p.y - 1; y <= p.y + 1; ++y)
            for (int32_t x = p.x - 1; x <= p.x + 1; ++x)
                if (x >= 0 && y >= 0 && uint32_t(x) < o.width && uint32_t(y) < o.height)
                    alpha = std::max(alpha, o.Row32(uint32_t(y))[x] >> 24);
        return alpha;
    }
    plat::Point Overlay(plat::Point canvas) const { return page->m_view.CanvasToOverlay(canvas); }
    CUiDriver::Step Check(std::function<void()> check) {
        return CUiDriver::Act([this, check] {
            page->m_view.FlushUpdates();
            check();
        });
    }
    CUiDriver::Step Snap() {
        return CUiDriver::Act([this] {
            before = Pixels(page->m_doc.layers[0]);
            steps = Current();
        });
    }

    CCameraTool* tool = nullptr;
    std::vector<uint16_t> before;
    int32_t steps = 0;
};

TEST_F(CameraToolTest, TheStatesOfASourceAndTheCloneRule) {
    const auto layer = [this] { return page->m_doc.layers[0]; };
    const int code = RunOnPage(
        &Gradient,
        {CUiDriver::Act([&] {
             for (size_t row : {5u, 6u, 14u})
                 EXPECT_NE(ToolAt(row)->m_pOptionPanel, nullptr) << "row " << row << " has its option panel";
             tool = Pick<CCameraTool>(17);
             ASSERT_NE(tool, nullptr);
             HardBrush(tool, 12);
             EXPECT_FALSE(tool->HasSource());
             EXPECT_FALSE(tool->Cloning());
         }),
         Snap(),
         // The first left press marks the source and paints nothing.
         CUiDriver::Act([&] {
             Click({60, 100});
             driver->MoveTo(RetouchApp::At({120, 140}));
         }),
         Check([&] {
             Shot("camera-source.png");
             EXPECT_EQ(tool->m_anchor.x, 60);
             EXPECT_EQ(tool->m_anchor.y, 100);
             EXPECT_FALSE(tool->Cloning());
             EXPECT_EQ(Pixels(layer()), before);
             EXPECT_EQ(Current(), steps) << "no step";
             // The ring around the anchor, the line to the pointer, nothing else.
             const plat::Point a = Overlay({60, 100}), p = Overlay({120, 140});
             EXPECT_GT(OverlayNear({a.x, a.y - 8}), 0u);
             EXPECT_GT(OverlayNear({a.x + 8, a.y}), 0u);
             EXPECT_GT(OverlayNear({(a.x + p.x) / 2, (a.y + p.y) / 2}), 0u);
             EXPECT_EQ(OverlayNear({a.x - 4, a.y + 4}), 0u);
             EXPECT_EQ(OverlayNear({a.x + 40, a.y - 30}), 0u);
         }),
         // 100 pixels to the right: offset (-100, 0).
         CUiDriver::Act([&] { Stroke({{160, 100}, {160, 115}, {160, 130}}); }),
         Check([&] {
             Shot("camera-cloning.png");
             EXPECT_EQ(tool->m_offset.x, -100);
             EXPECT_EQ(tool->m_offset.y, 0);
             const std::vector<uint16_t> after = Pixels(layer());
             int cloned = 0;
             for (int32_t y = 0; y < int32_t(kHeight); ++y)
                 for (int32_t x = 0; x < int32_t(kWidth); ++x) {
                     const uint8_t m = MaskAt(x, y);
                     const uint16_t* d = At(after, x, y);
                     if (m == 0) {
                         ASSERT_EQ(std::vector<uint16_t>(d, d + 4), std::vector<uint16_t>(At(before, x, y), At(before, x, y) + 4));
                     } else if (m == 255) {
                         ++cloned;
                         const uint16_t* s = At(before, x - 100, y);
                         ASSERT_EQ(d[0], s[0]) << x << "," << y;
                         ASSERT_EQ(d[1], s[1]);
                         ASSERT_EQ(d[2], s[2]);
                         ASSERT_EQ(d[3], At(before, x, y)[3]) << "alpha stays";
                     }
                 }
             EXPECT_GT(cloned, 100);
             ASSERT_EQ(Current(), steps + 1);
             ExpectStrokeStep(u"hisCamera", 17, StrokeInLayer(tool, layer()));
             // Cloning: the ring shows where the pixels under the pointer come from.
             const plat::Point r = Overlay({60, 130});
             EXPECT_GT(OverlayNear({r.x, r.y - 8}), 0u);
         }),
         // The next stroke keeps the offset; sources of alpha 0 and one half.
         Snap(), CUiDriver::Act([&] { Stroke({{110, 60}, {120, 60}, {130, 60}}); }),
         Check([&] {
             EXPECT_EQ(tool->m_offset.x, -100);
             const std::vector<uint16_t> after = Pixels(layer());
             ASSERT_EQ(MaskAt(110, 60), 255);
             for (int c = 0; c < 4; ++c)
                 EXPECT_EQ(At(after, 110, 60)[c], At(before, 110, 60)[c]) << "a transparent source";
             ASSERT_EQ(MaskAt(125, 60), 255);
             const uint32_t f = 255u * 32768u / 65535u;  // half weight
             for (int c = 0; c < 3; ++c)
                 EXPECT_EQ(At(after, 125, 60)[c],
                           (f * At(before, 25, 60)[c] + (255 - f) * At(before, 125, 60)[c]) / 255)
                     << "channel " << c;
         }),
         // Sources beyond the layer's left edge leave the pixels.
         Snap(), CUiDriver::Act([&] { Stroke({{70, 150}, {80, 150}, {88, 150}}); }),
         Check([&] {
             EXPECT_EQ(Pixels(layer()), before);
             EXPECT_EQ(Current(), steps + 1) << "the stroke is still a step";
         }),
         // A right press forgets the source; the next left press marks a new one.
         CUiDriver::Act([&] {
             const plat::Point p = RetouchApp::At({200, 100});
             wnd->InjectButton(1, true, p.x, p.y);
             wnd->InjectButton(1, false, p.x, p.y);
         }),
         Check([&] {
             EXPECT_FALSE(tool->HasSource());
             EXPECT_FALSE(tool->Cloning());
             const plat::Point p = Overlay({200, 100});
             EXPECT_EQ(OverlayNear({p.x, p.y - 8}), 0u) << "no marker without a source";
         }),
         Snap(), CUiDriver::Act([&] { Click({200, 100}); }),
         // A first stroke on the anchor copies each pixel onto itself.
         CUiDriver::Act([&] { Stroke({{200, 100}, {210, 100}}); }),
         Check([&] {
             EXPECT_EQ(tool->m_anchor.x, 200);
             EXPECT_FALSE(tool->Cloning());
             EXPECT_EQ(Pixels(layer()), before);
         }),
         // So the next press computes the offset again.
         CUiDriver::Act([&] { Stroke({{230, 90}, {240, 90}}); }),
         Check([&] {
             EXPECT_EQ(tool->m_offset.x, -30);
             EXPECT_EQ(tool->m_offset.y, 10);
             EXPECT_NE(Pixels(layer()), before);
             // One undo step takes the stroke back. The history keeps the
             // pixels to within a few units (and no colour under alpha 0), so
             // the stroke's area is compared with a tolerance far below what
             // the stroke changed (200 units of green per column of offset).
             ASSERT_EQ(MaskAt(235, 90), 255);
             page->GoToStep(Current() - 1);
             const std::vector<uint16_t> undone = Pixels(layer());
             for (int32_t y = 70; y < 110; ++y)
                 for (int32_t x = 200; x < 260; ++x)
                     for (int c = 0; c < 4; ++c)
                         ASSERT_NEAR(At(undone, x, y)[c], At(before, x, y)[c], 200) << x << "," << y;
         })});
    EXPECT_EQ(code, 0);
}

}  // namespace
