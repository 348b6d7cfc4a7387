// The red-eye tool through the driver on a document page: the half-strength
// preview, the correction of a red pupil under the progress dialog (which the
// document's selection does not stop), a stroke outside the layer, and runs
// that fail or are cancelled, which leave the layer as it was. The run works
// on theAlgorithmThread while the view renders the layer.
#include <gtest/gtest.h>

#include <cstring>

#include "editor/support/RetouchFixture.h"
#include "platform/Window.h"

namespace {

using uitest::CUiDriver;

class RedeyeToolTest : public edtest::RetouchApp {
protected:
    static constexpr int32_t kPupilX = 150, kPupilY = 100, kPupilRadius = 7;

    // Skin with a red pupil.
    static void Face(uint32_t x, uint32_t y, uint16_t* p) {
        const int32_t dx = int32_t(x) - kPupilX, dy = int32_t(y) - kPupilY;
        const bool pupil = dx * dx + dy * dy <= kPupilRadius * kPupilRadius;
        p[0] = pupil ? 3000 : 15000;
        p[1] = pupil ? 3000 : 22000;
        p[2] = pupil ? 45000 : 40000;
        p[3] = 65535;
    }
    CUiDriver::Step PickAndSnap() {
        return CUiDriver::Act([this] {
            tool = Pick<CRedeyeTool>(9);
            ASSERT_NE(tool, nullptr);
            HardBrush(tool, 24);
            before = Pixels(page->m_doc.CurrentLayer());
            steps = Current();
        });
    }
    // The layer is as before the stroke, with no step and no message.
    CUiDriver::Step ExpectUnchanged() {
        return CUiDriver::Act([this] {
            EXPECT_EQ(Pixels(page->m_doc.CurrentLayer()), before);
            EXPECT_EQ(Current(), steps);
            EXPECT_TRUE(boxes.boxes.empty());
        });
    }

    void RunWithMaskValue(uint8_t value);
    void RunCancelledOrFailed(bool cancel);
    // Both corrections: a stroke with a stamped tip gets no step of its own
    // (here the mark is too large for either operation); the deactivation
    // records the layer as one whole-layer step with the tool's text.
    void RunStamped(int32_t id, const char16_t* key);

    CRedeyeTool* tool = nullptr;
    std::vector<uint16_t> before;
    int32_t steps = 0;
};

TEST_F(RedeyeToolTest, AHalfStrengthPreviewThenTheCorrectedPupilAsOneStep) {
    const auto layer = [this] { return page->m_doc.layers[0]; };
    const int code = RunOnPage(
        &Face,
        {CUiDriver::Act([&] { ASSERT_TRUE(edtest::SelectRect(&page->m_doc, plat::Rect{0, 0, 40, 40})); }),
         PickAndSnap(),
         CUiDriver::Act([&] { Stroke({{kPupilX - 2, kPupilY}, {kPupilX + 2, kPupilY}}, false); }),
         CUiDriver::Act([&] {
             Shot("redeye-preview.png");
             ASSERT_EQ(tool->m_bStrokeActive, 1u);
             // The tint is M / 2: green rises by at most half.
             const std::vector<uint16_t> tinted = Pixels(layer());
             int full = 0;
             for (size_t i = 0; i < tinted.size() / 4; ++i) {
                 const uint32_t h = tool->m_mask.pixels[i] / 2u;
                 const uint16_t* b = &before[i * 4];
                 const uint16_t* d = &tinted[i * 4];
                 if (h == 0) {
                     ASSERT_EQ(std::memcmp(b, d, 8), 0) << "pixel " << i;
                     continue;
                 }
                 full += h == 127;
                 ASSERT_EQ(d[0], b[0] * (255 - h) / 255);
                 ASSERT_EQ(d[1], (h * 65535 + b[1] * (255 - h)) / 255);
                 ASSERT_EQ(d[2], b[2] * (255 - h) / 255);
                 ASSERT_EQ(d[3], b[3]);
             }
             EXPECT_GT(full, 100);
             // A mask value of 1 tints nothing (the stroke rectangle's corner lies outside the tip).
             const plat::Point corner{tool->m_stroke.left, tool->m_stroke.top};
             uint8_t& m = tool->m_mask.Row(uint32_t(corner.y))[corner.x];
             ASSERT_EQ(m, 0);
             m = 1;
             tool->ApplyStroke();
             EXPECT_EQ(std::memcmp(PixelAt(layer(), corner.x, corner.y),
                                   &before[(size_t(corner.y) * kWidth + size_t(corner.x)) * 4], 8),
                       0);
             driver->Release(At({kPupilX + 2, kPupilY}));
         }),
         RunsDone(),
         CUiDriver::Act([&] {
             Shot("redeye-corrected.png");
             EXPECT_EQ(tool->m_bStrokeActive, 0u);
             const uint16_t* centre = PixelAt(layer(), kPupilX, kPupilY);
             EXPECT_LT(centre[2], 45000 / 2) << "the pupil is no longer red";
             EXPECT_LE(centre[1], 3000 + 500) << "and not green";
             // Outside the stroke nothing changed, so the step holds every
             // change; the selection elsewhere did not matter.
             const plat::Rect& r = tool->m_stroke;
             for (int32_t y = 0; y < int32_t(kHeight); ++y)
                 for (int32_t x = 0; x < int32_t(kWidth); ++x)
                     if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) {
                         ASSERT_EQ(std::memcmp(PixelAt(layer(), x, y), &before[(size_t(y) * kWidth + size_t(x)) * 4], 8), 0)
                             << x << "," << y;
                     }
             ASSERT_EQ(Current(), steps + 1);
             ExpectStrokeStep(u"hisTempPainting", 9, StrokeInLayer(tool, layer()));
             EXPECT_TRUE(boxes.boxes.empty());
         })});
    EXPECT_EQ(code, 0);
}

// The stroke's mask replaced by a 5 x 5 block of one value over the pupil.
void RedeyeToolTest::RunWithMaskValue(uint8_t value) {
    const int code = RunOnPage(
        &Face, {PickAndSnap(), CUiDriver::Act([&] { Stroke({{kPupilX, kPupilY}}, false); }),
                CUiDriver::Act([&] {
                    std::memset(tool->m_mask.pixels, 0, size_t(kWidth) * kHeight);
                    for (int32_t y = kPupilY - 2; y <= kPupilY + 2; ++y)
                        std::memset(tool->m_mask.Row(uint32_t(y)) + kPupilX - 2, value, 5);
                    driver->Release(At({kPupilX, kPupilY}));
                }),
                RunsDone(), CUiDriver::Act([&] { EXPECT_EQ(Current(), steps + (value ? 1 : 0)); })});
    EXPECT_EQ(code, 0);
}

TEST_F(RedeyeToolTest, AMaskValueOfOneStillReachesTheOperation) { RunWithMaskValue(1); }
TEST_F(RedeyeToolTest, AnEmptyMarkFailsWithoutAStep) { RunWithMaskValue(0); }

TEST_F(RedeyeToolTest, AStrokeOutsideTheLayerAddsNoStep) {
    const int code = RunOnPage(
        &Face, {CUiDriver::Act([&] { AddCurrentLayer(100, 80, &Face); }), PickAndSnap(),
                CUiDriver::Act([&] {
                    ASSERT_EQ(page->m_doc.CurrentLayer()->x, 100);
                    Stroke({{20, 20}, {40, 20}});
                }),
                RunsDone(), ExpectUnchanged()});
    EXPECT_EQ(code, 0);
}

// Esc in the progress dialog, or a mark over half the picture, which the operation refuses.
void RedeyeToolTest::RunCancelledOrFailed(bool cancel) {
    const int code = RunOnPage(
        &Face, {PickAndSnap(), CUiDriver::Act([&] { Stroke({{kPupilX - 3, kPupilY}, {kPupilX + 3, kPupilY}}, false); }),
                CUiDriver::Act([&] {
                    if (!cancel)
                        for (uint32_t y = 0; y < kHeight; ++y)
                            std::memset(tool->m_mask.Row(y), 255, 200);
                    driver->Release(At({kPupilX + 3, kPupilY}));
                    if (cancel)
                        driver->Key(plat::VK_ESCAPE);  // queued: the dialog's loop takes it
                }),
                RunsDone(), ExpectUnchanged()});
    EXPECT_EQ(code, 0);
}

TEST_F(RedeyeToolTest, EscInTheProgressDialogLeavesTheLayerAsItWas) { RunCancelledOrFailed(true); }
TEST_F(RedeyeToolTest, AFailedRunLeavesTheLayerAsItWas) { RunCancelledOrFailed(false); }

void RedeyeToolTest::RunStamped(int32_t id, const char16_t* key) {
    const int code = RunOnPage(
        &Face, {CUiDriver::Act([&] {
                    page->PickTool(id);
                    auto* paint = dynamic_cast<CPaintTool*>(page->m_view.m_pTool);
                    ASSERT_NE(paint, nullptr);
                    paint->m_brush.size = 455;
                    paint->m_brush.softness = 100;
                    ASSERT_TRUE(paint->m_brush.BuildTip());
                    ASSERT_GE(paint->m_brush.TipSide(), kBrushStampedSide);
                    steps = Current();
                    Stroke({{kPupilX, kPupilY}, {kPupilX + 5, kPupilY}});
                }),
                RunsDone(),
                CUiDriver::Act([&] {
                    auto* paint = dynamic_cast<CPaintTool*>(page->m_view.m_pTool);
                    ASSERT_NE(paint, nullptr);
                    EXPECT_EQ(paint->m_bStamped, 1u);
                    EXPECT_EQ(Current(), steps) << "the stamped stroke has no step";
                    DeactivateCurrentTool(page);
                }),
                CUiDriver::Act([&] {
                    ASSERT_EQ(Current(), steps + 1);
                    EXPECT_EQ(std::u16string(Entry(Current()).description), std::u16string(LookupText(key)));
                    EXPECT_NE(Entry(Current()).type, kStepLayerRect);
                })});
    EXPECT_EQ(code, 0);
}

TEST_F(RedeyeToolTest, AfterStampedRedeyeStrokesTheDeactivationAddsOneLayerStep) { RunStamped(9, u"hisRedeye"); }
TEST_F(RedeyeToolTest, AfterStampedRepairStrokesTheDeactivationAddsOneLayerStep) { RunStamped(8, u"hismarterase"); }

}  // namespace
