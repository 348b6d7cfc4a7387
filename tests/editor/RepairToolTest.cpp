// The repair tool through the driver on a document page: a stroke dropped
// by a cancel, a scratch filled with the stripes around it (which the
// document's selection does not stop), Esc in the progress dialog, a stroke
// partly off the layer; and the cut of the stroke mask to a layer that both
// corrections hand to their operation. The run works on theAlgorithmThread
// while the view renders the layer.
#include <gtest/gtest.h>

#include <cstring>

#include "editor/RetouchTools.h"
#include "editor/support/RetouchFixture.h"
#include "imagecore/Layer.h"
#include "platform/Window.h"
#include "ui/MessageBoxService.h"

namespace {

using uitest::CUiDriver;

// The tests share one shape: PickAndSnap records the layer and the history position, a stroke
// runs, RunsDone waits, and a last step compares against that record. Because the steps run later,
// inside RunOnPage, they read tool, before and steps through the fixture and not through copies
// made when the list was built.
class RepairToolTest : public edtest::RetouchApp {
protected:
    static constexpr uint16_t kRed[3] = {9000, 9000, 50000}, kBlue[3] = {50000, 12000, 9000};
    static constexpr int32_t kScratchY = 100;

    // Vertical stripes, four columns of each colour; a white scratch over rows 99 to 101.
    static void Stripes(uint32_t x, uint32_t y, uint16_t* p) {
        // The stripe repeats every 8 columns: x = 80 gives 0 and is red, x = 150 gives 6 and is
        // blue. The fill test recomputes the same formula to know what each hidden pixel should
        // become.
        const uint16_t* c = x % 8 < 4 ? kRed : kBlue;
        // The scratch is 3 rows by 140 columns, x from 80 to 219, so the last point of kScratch
        // lies on its last column.
        const bool scratch = y + 1 >= uint32_t(kScratchY) && y <= uint32_t(kScratchY) + 1 && x >= 80 && x < 220;
        for (int k = 0; k < 3; ++k)
            p[k] = scratch ? 65535 : c[k];
        p[3] = 65535;
    }
    // Has to run before the stroke, since the preview tints the layer's own pixels and a later
    // copy would hold the tint. It also has to follow any AddCurrentLayer, because it copies
    // whichever layer is current at that moment.
    CUiDriver::Step PickAndSnap() {
        return CUiDriver::Act([this] {
            tool = Pick<CRepairTool>(8);
            ASSERT_NE(tool, nullptr);
            HardBrush(tool, 9);
            before = Pixels(page->m_doc.CurrentLayer());
            steps = Current();
        });
    }
    // Compares the whole layer, so a leftover tint fails as surely as a half-written fill. The box
    // count is an ASSERT because boxes[0] is read next. Pass true where the run itself fails,
    // false where no run was started.
    CUiDriver::Step ExpectUnchanged(bool withMessage) {
        return CUiDriver::Act([this, withMessage] {
            EXPECT_EQ(Pixels(page->m_doc.CurrentLayer()), before);
            EXPECT_EQ(Current(), steps);
            ASSERT_EQ(boxes.boxes.size(), withMessage ? 1u : 0u);
            if (withMessage) {
                EXPECT_EQ(boxes.boxes[0].text, std::u16string(LookupText(u"smarterasefaild")));
                EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_INFORMATION);
                EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
            }
        });
    }
    // The points follow row 100, the middle of the scratch. The brush set to 9 in PickAndSnap is
    // wider than the three white rows, so one pass covers them and some intact stripe on both
    // sides.
    const std::vector<plat::Point> kScratch{{80, kScratchY}, {120, kScratchY}, {160, kScratchY}, {200, kScratchY},
                                            {219, kScratchY}};

    CRepairTool* tool = nullptr;
    std::vector<uint16_t> before;
    int32_t steps = 0;
};

// Stroke with false leaves the button down, so the stroke is still only a preview when the capture
// goes. No operation has started, hence neither a history step nor a message is expected.
TEST_F(RepairToolTest, ACancelWithTheButtonHeldDropsTheStroke) {
    const int code = RunOnPage(&Stripes, {PickAndSnap(), CUiDriver::Act([&] { Stroke(kScratch, false); }),
                                          CUiDriver::Act([&] {
                                              ASSERT_EQ(tool->m_bStrokeActive, 1u);
                                              // Proves that there is something to undo; without a
                                              // visible tint the final comparison with before
                                              // would pass even if the cancel restored nothing.
                                              EXPECT_NE(Pixels(page->m_doc.CurrentLayer()), before) << "tinted";
                                              // The view loses the capture: it cancels the tool's gesture.
                                              window->ReleaseMouseCapture(&page->m_view);
                                          }),
                                          RunsDone(), CUiDriver::Act([&] {
                                              // The gesture's state has to be back at rest too,
                                              // with -1 as the x of no last pointer, or the next
                                              // stroke could start from remnants of this one.
                                              EXPECT_EQ(tool->m_bStrokeActive, 0u);
                                              EXPECT_EQ(tool->m_bDropped, 0u);
                                              EXPECT_EQ(tool->m_lastPointer.x, -1);
                                          }),
                                          ExpectUnchanged(false)});
    EXPECT_EQ(code, 0);
}

// The selection covers only the corner from 0 to 40, far from the scratch, so a tool that obeyed
// it would leave the scratch white and fail the count below.
TEST_F(RepairToolTest, TheReleaseFillsAScratchWithStripes) {
    const auto layer = [this] { return page->m_doc.layers[0]; };
    const int code = RunOnPage(
        &Stripes,
        {CUiDriver::Act([&] { ASSERT_TRUE(edtest::SelectRect(&page->m_doc, plat::Rect{0, 0, 40, 40})); }),
         PickAndSnap(), CUiDriver::Act([&] { Stroke(kScratch, false); }),
         CUiDriver::Act([&] {
             Shot("repair-preview.png");
             // The full-strength preview: pure green where the mask is full.
             const uint16_t* p = PixelAt(layer(), 150, kScratchY);
             // Checked first because the pure green expected below holds only at a full mask
             // value; a softer tip would blend in the white of the scratch.
             ASSERT_EQ(tool->m_mask.Row(kScratchY)[150], 255);
             EXPECT_EQ(p[0], 0);
             EXPECT_EQ(p[1], 65535);
             EXPECT_EQ(p[2], 0);
             driver->Release(At(kScratch.back()));
         }),
         RunsDone(), CUiDriver::Act([&] {
             Shot("repair-filled.png");
             // Three rows of 130 columns give a hole of 390 pixels. Columns 80 to 84 and 215 to
             // 219 are left out, which keeps the count away from the scratch's ends.
             int hole = 0, striped = 0;
             for (int32_t y = kScratchY - 1; y <= kScratchY + 1; ++y)
                 for (int32_t x = 85; x < 215; ++x) {
                     ASSERT_GE(tool->m_mask.Row(uint32_t(y))[x], 128) << "the scratch is in the hole";
                     const uint16_t* p = PixelAt(layer(), x, y);
                     const uint16_t* c = x % 8 < 4 ? kRed : kBlue;
                     ++hole;
                     // All three channels have to be within 4000. Red and blue stripes differ by
                     // 41000 in the first and third channels, and white is over 15000 from either
                     // in every channel, so neither the wrong stripe nor unfilled scratch counts
                     // as near.
                     bool near = true;
                     for (int k = 0; k < 3; ++k)
                         near = near && std::abs(int(p[k]) - int(c[k])) < 4000;
                     striped += near;
                 }
             // Whole-number form of at least 90 percent: of 390 pixels, 351 must match. The fill
             // is synthesised, so a few pixels at stripe borders may differ.
             EXPECT_GE(striped * 10, hole * 9) << striped << " of " << hole << " pixels carry the stripe of their column";
             ASSERT_EQ(Current(), steps + 1);
             ExpectStrokeStep(u"hisTempPainting", 8, StrokeInLayer(tool, layer()));
             EXPECT_TRUE(boxes.boxes.empty());
         })});
    EXPECT_EQ(code, 0);
}

// Unlike the red-eye tool, which stays silent when cancelled, this tool reports a cancelled run
// with its failure message, so ExpectUnchanged gets true.
TEST_F(RepairToolTest, EscInTheProgressDialogTellsTheFailureAndLeavesTheLayer) {
    const int code = RunOnPage(&Stripes, {PickAndSnap(), CUiDriver::Act([&] {
                                              Stroke(kScratch);
                                              driver->Key(plat::VK_ESCAPE);  // queued: the dialog's loop takes it
                                          }),
                                          RunsDone(), ExpectUnchanged(true)});
    EXPECT_EQ(code, 0);
}

TEST_F(RepairToolTest, AStrokePartlyOffTheLayerIsClampedToIt) {
    const int code = RunOnPage(
        &Stripes,
        {CUiDriver::Act([&] { AddCurrentLayer(100, 80, &Stripes); }), PickAndSnap(),
         CUiDriver::Act([&] {
             // The layer's origin is canvas (100, 60), so the stroke begins 20 pixels left of the
             // layer, and canvas row 90 is layer row 30.
             const CZKLayer* upper = page->m_doc.CurrentLayer();
             ASSERT_EQ(upper->x, 100);
             ASSERT_EQ(upper->y, 60);
             Stroke({{80, 90}, {110, 90}, {130, 90}});
         }),
         RunsDone(), CUiDriver::Act([&] {
             const CZKLayer* upper = page->m_doc.CurrentLayer();
             // m_stroke stays in canvas coordinates and is not cut to the layer; only the recorded
             // step is.
             EXPECT_LT(tool->m_stroke.left, upper->x);
             ASSERT_EQ(Current(), steps + 1);
             // StrokeInLayer moves the rectangle into layer coordinates and clips it, so a left
             // edge beyond the layer becomes 0.
             const HistoryRect expected = StrokeInLayer(tool, upper);
             EXPECT_EQ(expected.left, 0);
             ExpectStrokeStep(u"hisTempPainting", 8, expected);
             EXPECT_TRUE(boxes.boxes.empty());
         })});
    EXPECT_EQ(code, 0);
}

// x and y place the layer on the canvas and may be negative; w and h are the layer's size, which
// the cut mask must take.
struct CutMaskCase {
    const char* name;
    int32_t x, y;
    uint32_t w, h;
    bool withMask;
};

TEST(CutMaskToLayer, TakesTheMaskUnderTheLayerAndZeroElsewhere) {
    // Canvas 8 x 6; mask value at (x, y) is 1 + x + 10 y, so every value tells its place.
    OwnedPlane8 mask;
    ASSERT_TRUE(mask.Create(8, 6));
    // Values run from 1 to 58, so none is 0 and a zero in the result can only mean outside the
    // canvas.
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            mask.Row(y)[x] = uint8_t(1 + x + 10 * y);
    // For the negative position, layer pixel (3, 2) falls on canvas (0, 0) and gets 1, while
    // columns 0 to 2 and rows 0 and 1 stay 0. Past the canvas, layer (0, 0) is canvas (5, 4) and
    // gets 46, and only 3 by 2 pixels overlap.
    const CutMaskCase cases[] = {
        {"negative position", -3, -2, 6, 5, true},
        {"past the canvas", 5, 4, 6, 5, true},
        {"inside", 1, 1, 3, 2, true},
        {"wholly outside", 20, 20, 4, 4, true},
        {"empty mask", -1, -1, 5, 5, false},
    };
    for (const CutMaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        CZKLayer layer;
        ASSERT_TRUE(layer.pixels.Create(c.w, c.h));
        layer.x = c.x;
        layer.y = c.y;
        OwnedPlane8 out;
        // The 2 x 2 size matches no case, so the function has to resize its output as well as
        // clear it.
        ASSERT_TRUE(out.Create(2, 2));
        std::memset(out.pixels, 0xAB, 4);  // stale contents are cleared
        OwnedPlane8 none;
        // A layer off the canvas or a mask without pixels is no failure: the call still returns
        // true and gives a plane of zeros.
        ASSERT_TRUE(CutMaskToLayer(&layer, &out, c.withMask ? &mask : &none));
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        for (uint32_t v = 0; v < c.h; ++v)
            for (uint32_t u = 0; u < c.w; ++u) {
                const int32_t cx = c.x + int32_t(u), cy = c.y + int32_t(v);
                const bool inside = c.withMask && cx >= 0 && cy >= 0 && cx < 8 && cy < 6;
                EXPECT_EQ(out.Row(v)[u], inside ? 1 + cx + 10 * cy : 0) << u << "," << v;
            }
    }
}

}  // namespace
