// The crop tool on an edit view of its own: the ratio rules, the new frame's
// clamp, the pointer search against a scan of the whole box, the rotation
// part, the overlay's marks and apply button, the two kinds of crop, the
// arrow keys, a refused crop, the question when leaving and the start.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "editor/CropTools.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "imagecore/Layer.h"
#include "support/TempFolder.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

// Drives the crop tool mostly through its own fields. A test puts a frame, a hit part, a lock and
// a press in place by hand, calls one step of the tool and reads the corners back. Frame corners
// are pixels of the canvas and both ends count, so a frame from 20 to 119 is 100 pixels wide.
class CropToolTest : public edtest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        tool.m_pView = view.get();
    }
    // A canvas of w x h, the tool active on it, the view at that zoom.
    void Canvas(uint32_t w, uint32_t h, double zoom = 1.0, int layers = 1) {
        // The layers are added to whatever the document already holds, so a test that calls Canvas
        // twice has to clear the document in between.
        for (int i = 0; i < layers; ++i)
            ASSERT_TRUE(edtest::AddSolidLayer(&doc, w, h, 1000, 2000, 3000));
        // Shown before Activate, so that the tool starts on a laid-out view, and again after it,
        // so that the test begins at the size and zoom it asked for.
        Show(900, 600, zoom);
        ASSERT_EQ(tool.Activate(), 1);
        Show(900, 600, zoom);
    }
    // A shown frame from (l, t) to (r, b), not turned.
    void Frame(int32_t l, int32_t t, int32_t r, int32_t b) {
        // The hit part is set before SetFrame: with kPartNew the two points are given as opposite
        // corners, while the tests that turn a frame set kPartRotate and pass an angle instead.
        tool.m_nHitPart = CCropTool::kPartNew;
        ASSERT_TRUE(tool.SetFrame({l, t}, {r, b}, false, 0, 0));
        tool.m_bFrameShown = 1;
        tool.m_nHitPart = CCropTool::kPartNone;
    }
    // Puts down the state a drag starts from without sending a button event. It copies the corners
    // and the angle as they are now, so it has to come after Frame and after any change of the
    // angle.
    void Press(int32_t part, plat::Point at) {
        tool.m_nHitPart = part;
        tool.m_press = at;
        tool.m_dPressAngle = tool.m_frame.angle;
        std::copy(tool.m_frame.corners, tool.m_frame.corners + 4, tool.m_pressCorners);
    }
    // The ratio is width divided by height: 2.0 goes with a frame 100 wide and 50 high. The frame
    // itself is not adjusted here, so a test sets a matching frame first and locks it afterwards.
    void Lock(double ratio) {
        tool.m_bRatioLock = 1;
        tool.m_dRatio = ratio;
    }
    // Takes corner 0 as the top left and corner 3 as the bottom right, which describes the frame
    // only while it is not turned.
    plat::Rect Corners() const {
        const plat::Point* c = tool.m_frame.corners;
        return plat::Rect{c[0].x, c[0].y, c[3].x, c[3].y};
    }
    // Three 24-pixel images: the lock cells and the apply button.
    void ButtonImages() {
        OwnedBitmap32 cell;
        ASSERT_TRUE(cell.Create(24, 24));
        // One fill from row 0 covers the whole image, which relies on the rows following each
        // other without a gap.
        std::fill_n(cell.Row32(0), 24 * 24, 0xFF40A0E0u);
        for (int i = 0; i < 3; ++i)
            tool.m_images.AppendCopy(&cell);
    }

    // Held by value, so each test has a new tool. As a member of the derived class it is destroyed
    // before the view that the base fixture holds.
    CCropTool tool;
};

// Each row sets a frame, locks the ratio, drags one part to a point and compares the four sides.
// The canvas is large enough for every expected frame, so no clamp takes part in these results.
TEST_F(CropToolTest, RatioRules) {
    Canvas(400, 300);
    using P = CCropTool::Part;
    // Worked from the landscape rows: the top edge dragged to y 90 leaves a height of 150 - 90 =
    // 60, so the width is 120 and the left side goes to 200 - 120 = 80. The bottom right corner at
    // (230, 200) keeps the width 130, and the height 65 puts the bottom at 165, whatever the
    // pointer's y.
    const struct {
        double ratio;
        plat::Rect frame;
        int32_t part;
        plat::Point to;
        plat::Rect expected;
    } cases[] = {
        // 1:1: top and bottom keep the frame, left and right resize both sides.
        {1.0, {100, 100, 200, 200}, P::kPartTop, {150, 80}, {100, 100, 200, 200}},
        {1.0, {100, 100, 200, 200}, P::kPartBottom, {150, 230}, {100, 100, 200, 200}},
        {1.0, {100, 100, 200, 200}, P::kPartLeft, {80, 150}, {80, 80, 200, 200}},
        {1.0, {100, 100, 200, 200}, P::kPartRight, {220, 150}, {100, 100, 220, 220}},
        // Portrait: no edge changes the frame.
        {0.5, {100, 100, 150, 200}, P::kPartTop, {120, 80}, {100, 100, 150, 200}},
        {0.5, {100, 100, 150, 200}, P::kPartBottom, {120, 230}, {100, 100, 150, 200}},
        {0.5, {100, 100, 150, 200}, P::kPartLeft, {80, 150}, {100, 100, 150, 200}},
        {0.5, {100, 100, 150, 200}, P::kPartRight, {170, 150}, {100, 100, 150, 200}},
        // Landscape: every edge works.
        {2.0, {100, 100, 200, 150}, P::kPartTop, {150, 90}, {80, 90, 200, 150}},
        {2.0, {100, 100, 200, 150}, P::kPartBottom, {150, 160}, {100, 100, 220, 160}},
        {2.0, {100, 100, 200, 150}, P::kPartLeft, {80, 120}, {80, 90, 200, 150}},
        {2.0, {100, 100, 200, 150}, P::kPartRight, {220, 120}, {100, 100, 220, 160}},
        // Corners keep the width (landscape) or the height (portrait).
        {2.0, {100, 100, 200, 150}, P::kPartBottomRight, {230, 200}, {100, 100, 230, 165}},
        {0.5, {100, 100, 150, 200}, P::kPartBottomRight, {200, 230}, {100, 100, 165, 230}},
        {2.0, {100, 100, 200, 150}, P::kPartTopLeft, {70, 60}, {70, 85, 200, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " part " << c.part);
        // The lock of the previous row is taken off first, or its ratio would still be in force
        // while this row's frame is set.
        tool.m_bRatioLock = 0;
        Frame(c.frame.left, c.frame.top, c.frame.right, c.frame.bottom);
        Lock(c.ratio);
        // The press point is the target itself, so the expected sides follow from where the
        // pointer is and not from how far it has moved.
        Press(c.part, c.to);
        tool.DragTo(c.to);
        const plat::Rect got = Corners();
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.top, c.expected.top);
        EXPECT_EQ(got.right, c.expected.right);
        EXPECT_EQ(got.bottom, c.expected.bottom);
    }
}

// On a canvas of 200 x 100 the last pixel is (199, 99). The pointer goes on to (260, 150), and the
// far corner has to stop at that pixel, not at the canvas size.
TEST_F(CropToolTest, ANewFrameDrawnPastTheEdgeIsClamped) {
    Canvas(200, 100);
    // Through the pointer: press, a move and the release beyond the canvas.
    const plat::Point press = view->CanvasToOverlay({50, 40});
    // A move with no button held picks the part under the pointer. With no frame shown that is a
    // new frame, and the button press that follows starts from this choice.
    ASSERT_EQ(tool.OnMouseMove(0, press, press), 1);
    EXPECT_EQ(tool.m_nHitPart, CCropTool::kPartNew);
    tool.OnLButtonDown(1, press);
    const plat::Point far = view->CanvasToOverlay({260, 150});
    tool.OnMouseMove(1, press, far);
    tool.OnLButtonUp(1, far);
    EXPECT_EQ(tool.m_bFrameShown, 1);
    const plat::Rect r = Corners();
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 199);
    EXPECT_EQ(r.bottom, 99);
}

// The box scan the search must agree with: every point of the box tried
// against the frame as it is, the nearest accepted one kept, the first in
// row order winning ties.
bool ScanBox(CCropTool& tool, plat::Point start, plat::Point b, plat::Point* found) {
    // A negative best means that no point has been accepted yet. In that case the caller's point
    // is left untouched and the result is false.
    int64_t best = -1;
    // The pointer may lie on either side of the start, so the bounds are sorted; both ends belong
    // to the box.
    for (int32_t y = std::min(start.y, b.y); y <= std::max(start.y, b.y); ++y)
        for (int32_t x = std::min(start.x, b.x); x <= std::max(start.x, b.x); ++x) {
            if (!tool.TryDragTo({x, y}))
                continue;
            const int64_t d = std::abs(y - b.y) + std::abs(x - b.x);
            // The strict comparison keeps the earlier point on a tie. With the pointer at (5, 5)
            // and both (5, 4) and (4, 5) accepted at distance 1, row 4 is visited first and (5, 4)
            // stays.
            if (best < 0 || d < best) {
                best = d;
                *found = {x, y};
            }
        }
    return best >= 0;
}

// Runs the tool's search and the full scan from the same state and demands the same answer. The
// canvas is small on purpose: a box holds at most 48 x 36 = 1728 points, which keeps the scan
// affordable in so many combinations.
TEST_F(CropToolTest, ThePointerSearchFindsTheNearestAcceptedPointOfTheBox) {
    Canvas(48, 36);
    // The fixed seed gives the same pointer positions on each run, so a failing combination can be
    // repeated.
    std::mt19937 random(67);
    const plat::Rect frames[] = {{10, 8, 30, 20}, {2, 3, 45, 33}, {20, 15, 24, 19}};
    int accepted = 0, refused = 0, checked = 0;
    // The loops give 3 x 4 x 2 x 10 x 3 = 720 combinations before any are skipped. Ratio 0 stands
    // for no lock, and parts 0 to 3 are corners, 4 to 7 midpoints.
    for (const plat::Rect& fr : frames)
        for (double ratio : {0.0, 1.0, 0.6, 1.8})
            for (double angle : {0.0, 0.35})
                for (int32_t part : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10})
                    for (int jump = 0; jump < 3; ++jump) {
                        SCOPED_TRACE(testing::Message() << fr.left << " ratio " << ratio << " angle " << angle
                                                        << " part " << part << " jump " << jump);
                        // Lock and angle are left over from the previous round, and both are
                        // cleared before Frame sets an upright frame again.
                        tool.m_bRatioLock = 0;
                        tool.m_frame.angle = 0;
                        Frame(fr.left, fr.top, fr.right, fr.bottom);
                        if (angle != 0) {
                            tool.m_nHitPart = CCropTool::kPartRotate;
                            // A frame that cannot take the angle is skipped before the counters,
                            // so it counts neither as checked nor as refused.
                            if (!tool.SetFrame({}, {}, true, angle, 0))
                                continue;
                            // Stored by hand because Press reads the angle from the frame and
                            // keeps it as the angle at the press.
                            tool.m_frame.angle = angle;
                        }
                        if (ratio > 0)
                            Lock(ratio);
                        // The drag starts on the handle of the part. Parts 8 and 10 have no handle
                        // of their own in these arrays and start from the centre.
                        const plat::Point grip = part < 4   ? tool.m_frame.corners[part]
                                                 : part < 8 ? tool.m_frame.midpoints[part - 4]
                                                            : tool.m_frame.centre;
                        Press(part, grip);
                        const plat::Point start = grip;
                        // The braces fix the order of the two draws, x before y, so the sequence
                        // does not depend on how the compiler orders calls.
                        plat::Point b{int32_t(random() % 48), int32_t(random() % 36)};
                        if (jump == 2)  // a pointer on the canvas edge
                            b.x = 47;
                        const CropFrame before = tool.m_frame;
                        // The two start values differ, so a search that reports success without
                        // writing its point cannot pass by accident.
                        plat::Point want{-1, -1}, got{-2, -2};
                        const bool scanned = ScanBox(tool, start, b, &want);
                        const bool searched = tool.FindDragPoint(start, b, &got);
                        ASSERT_EQ(searched, scanned);
                        if (scanned) {
                            EXPECT_EQ(got.x, want.x);
                            EXPECT_EQ(got.y, want.y);
                            ++accepted;
                        } else {
                            ++refused;
                        }
                        // Compared after both the scan and the search, so a trial position left
                        // behind by either of them shows up here.
                        for (int i = 0; i < 4; ++i) {
                            EXPECT_EQ(tool.m_frame.corners[i].x, before.corners[i].x) << "the frame stays";
                            EXPECT_EQ(tool.m_frame.corners[i].y, before.corners[i].y);
                        }
                        EXPECT_EQ(tool.m_frame.centre.x, before.centre.x);
                        EXPECT_EQ(tool.m_frame.centre.y, before.centre.y);
                        ++checked;
                    }
    // Guards the table itself: if nearly all drags were refused, the comparison of the points
    // above would hardly run.
    EXPECT_GT(accepted, checked / 2);
    EXPECT_GT(refused, 0) << "the table reaches steps with nothing accepted";
}

TEST_F(CropToolTest, ADragPastTheCanvasStopsAtTheNearestAcceptedPoint) {
    Canvas(200, 150);
    // Unlocked: the clamped pointer itself.
    Frame(50, 50, 100, 100);
    Press(CCropTool::kPartBottomRight, {100, 100});
    // Set by hand because no button event was sent. It is not set again for the locked half, which
    // goes on with the same drag state.
    tool.m_bDragging = 1;
    tool.OnMouseMove(1, view->CanvasToOverlay({100, 100}), view->CanvasToOverlay({400, 120}));
    EXPECT_EQ(Corners().right, 199);
    EXPECT_EQ(Corners().bottom, 120);
    // Locked 1:1: the height follows the width until the bottom edge stops it.
    Frame(50, 50, 100, 100);
    Lock(1.0);
    Press(CCropTool::kPartBottomRight, {100, 100});
    // Cleared so that the check below shows that the locked move has recorded its part, and not
    // the unlocked move before it.
    tool.m_nLastPart = CCropTool::kPartNone;
    tool.OnMouseMove(1, view->CanvasToOverlay({100, 100}), view->CanvasToOverlay({400, 120}));
    // The last row is 149, so the height can grow to 149 - 50 = 99. At 1:1 the width is 99 as
    // well, which puts the right side at 149 although the pointer is far beyond it.
    EXPECT_EQ(Corners().right, 149);
    EXPECT_EQ(Corners().bottom, 149);
    EXPECT_EQ(tool.m_nLastPart, CCropTool::kPartBottomRight);
    // The accepted point is not the corner: x has been drawn back to 149, but y is still the
    // pointer's 120, since the locked corner takes its height from the width.
    EXPECT_EQ(tool.m_lastPoint.x, 149);
    EXPECT_EQ(tool.m_lastPoint.y, 120);
}

// The point (150, 120) lies outside the frame. With two layers it hits nothing; once one layer is
// left, the same point turns the frame.
TEST_F(CropToolTest, TheRotationPartShowsOnlyWithOneLayer) {
    Canvas(200, 150, 1.0, 2);
    Frame(50, 50, 100, 100);
    tool.HitTest({150, 120});
    EXPECT_EQ(tool.m_nHitPart, CCropTool::kPartNone);
    tool.HitTest({70, 70});
    EXPECT_EQ(tool.m_nHitPart, CCropTool::kPartMove);
    doc.DeleteLayer(1);
    tool.HitTest({150, 120});
    EXPECT_EQ(tool.m_nHitPart, CCropTool::kPartRotate);
    // One pixel outside the corner still takes hold of the corner, so the handles win over the
    // rotation that the rest of the outside gives.
    tool.HitTest({101, 99});
    EXPECT_EQ(tool.m_nHitPart, CCropTool::kPartBottomRight);
}

TEST_F(CropToolTest, SmallFramesShowNoGoldenMarksAndMoveTheApplyButtonAside) {
    Canvas(800, 500);
    // InitTool has not run here, so the images have to be added before DrawOverlay can place a
    // 24-pixel apply button.
    ButtonImages();
    OwnedBitmap32 overlay;
    ASSERT_TRUE(overlay.Create(900, 600));
    // Reads the overlay pixel that lies over a canvas point, so the checks can be written in
    // canvas coordinates.
    const auto at = [&](plat::Point canvas) {
        const plat::Point o = view->CanvasToOverlay(canvas);
        return overlay.Row32(uint32_t(o.y))[o.x];
    };
    // 100 overlay pixels: small. The golden points lie inside, clear of the thirds.
    Frame(100, 100, 200, 200);
    // At zoom 1 the frame's 100 canvas pixels are 100 overlay pixels. A golden mark would be at
    // 100 + 0.382 x 100, about 138, while the first third is at 133.
    EXPECT_FALSE(tool.IsLargeFrame());
    tool.DrawOverlay(&overlay);
    EXPECT_EQ(at({138, 138}), 0u) << "no golden mark";
    const plat::Point m = view->CanvasToOverlay(tool.m_frame.centre);
    EXPECT_EQ(tool.m_applyRect.left, m.x + 70);
    EXPECT_EQ(tool.m_applyRect.top, m.y - 12);
    EXPECT_EQ(tool.m_applyRect.right - tool.m_applyRect.left, 24);
    EXPECT_EQ(at({0, 0}), 0x40FFFFFFu) << "shaded outside";
    // In the right half it goes left of the centre.
    Frame(600, 100, 700, 200);
    tool.DrawOverlay(&overlay);
    EXPECT_EQ(tool.m_applyRect.left, view->CanvasToOverlay(tool.m_frame.centre).x - 82);
    // A large frame: the marks, and the button on the centre.
    Frame(100, 100, 400, 400);
    EXPECT_TRUE(tool.IsLargeFrame());
    tool.DrawOverlay(&overlay);
    EXPECT_NE(at({215, 215}), 0u) << "golden mark";
    // Half of the 24-pixel button, so it sits on the middle of the frame. The golden point checked
    // above is 100 + 0.382 x 300, about 215.
    EXPECT_EQ(tool.m_applyRect.left, view->CanvasToOverlay(tool.m_frame.centre).x - 12);
}

TEST_F(CropToolTest, AngleZeroCropsEveryLayerAndATurnedFrameStraightensOne) {
    Canvas(300, 200, 1.0, 2);
    Frame(20, 30, 119, 89);
    ASSERT_EQ(tool.Apply(), 1);
    // 119 - 20 + 1 = 100 and 89 - 30 + 1 = 60, because both corner pixels belong to the frame.
    EXPECT_EQ(doc.width, 100u);
    EXPECT_EQ(doc.height, 60u);
    ASSERT_EQ(doc.LayerCount(), 2u);
    for (const CZKLayer* layer : doc.layers) {
        EXPECT_EQ(layer->pixels.width, 100u);
        EXPECT_EQ(layer->pixels.height, 60u);
    }

    CZKDoc one;
    ASSERT_TRUE(edtest::AddSolidLayer(&one, 300, 200, 1000, 2000, 3000));
    // The view is lent a second document with a single layer, and the tool is activated again on
    // it before a turned frame is applied.
    view->m_pDoc = &one;
    ASSERT_EQ(tool.Activate(), 1);
    Frame(100, 60, 200, 140);
    tool.m_nHitPart = CCropTool::kPartRotate;
    ASSERT_TRUE(tool.SetFrame({}, {}, true, 0.2, 0));
    tool.m_frame.angle = 0.2;
    ASSERT_EQ(tool.Apply(), 1);
    // Straightening rounds a turned frame to whole pixels, so the size may be off by up to 2.
    EXPECT_NEAR(double(one.width), 100, 2);
    EXPECT_NEAR(double(one.height), 80, 2);
    ASSERT_EQ(one.LayerCount(), 1u);
    // Reads the third sample of the middle pixel, four samples to a pixel. The middle is far from
    // the resampled edges, so it has to keep the layer's plain value.
    EXPECT_EQ(one.layers[0]->pixels.Row(one.height / 2)[one.width / 2 * 4 + 2], 3000);
    // The second document is local to this test and the view outlives it, so the view has to point
    // back before the test returns.
    view->m_pDoc = &doc;
}

TEST_F(CropToolTest, ArrowsMoveByTheZoomStep) {
    // The step is one overlay pixel in canvas pixels, 1 / 0.25 = 4, but not less than one: at zoom
    // 2 half a pixel becomes 1.
    for (const auto& [zoom, step] : {std::pair{0.25, 4}, std::pair{2.0, 1}}) {
        SCOPED_TRACE(zoom);
        doc.Clear();
        Canvas(400, 300, zoom);
        Frame(100, 100, 150, 140);
        tool.OnKeyDown(39);
        EXPECT_EQ(Corners().left, 100 + step);
        tool.OnKeyDown(40);
        EXPECT_EQ(Corners().top, 100 + step);
        // The right side moves by the same step, so the key shifts the frame and does not resize
        // it.
        EXPECT_EQ(Corners().right, 150 + step);
        EXPECT_EQ(tool.m_nHitPart, CCropTool::kPartMove);
    }
    // A nudge off the canvas changes nothing.
    Frame(0, 0, 50, 40);
    tool.OnKeyDown(37);
    EXPECT_EQ(Corners().left, 0);
}

TEST_F(CropToolTest, ARefusedCropRestoresTheDocument) {
    Canvas(300, 200);
    // One odd sample in an otherwise even picture. Without it a layer refilled with the same
    // colour would look like a restored one.
    doc.layers[0]->pixels.Row(10)[10 * 4] = 77;
    // Four pixels each way, and turned below, so the straightened result is too small to be
    // accepted.
    Frame(50, 50, 53, 53);
    tool.m_nHitPart = CCropTool::kPartRotate;
    ASSERT_TRUE(tool.SetFrame({}, {}, true, 0.1, 0));
    tool.m_frame.angle = 0.1;
    EXPECT_EQ(tool.Apply(), 0);
    EXPECT_EQ(doc.width, 300u);
    EXPECT_EQ(doc.height, 200u);
    ASSERT_EQ(doc.LayerCount(), 1u);
    EXPECT_EQ(doc.layers[0]->pixels.Row(10)[10 * 4], 77);
}

TEST_F(CropToolTest, LeavingWithAFrameAsksAndYesCrops) {
    uitest::CScriptedMessageBoxes boxes;
    Canvas(300, 200);
    tool.Deactivate();
    EXPECT_TRUE(boxes.boxes.empty()) << "no frame: no question";
    Frame(10, 10, 59, 39);
    boxes.answers = {MB_RESULT_NO};
    tool.Deactivate();
    EXPECT_EQ(doc.width, 300u);
    // Set up again for the second leave, so that this half does not depend on what the answer "no"
    // left behind.
    Frame(10, 10, 59, 39);
    boxes.answers = {MB_RESULT_YES};
    tool.Deactivate();
    // Two boxes for three leaves: the first one had no frame and asked nothing.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, LookupText(u"Cropwarning"));
    EXPECT_EQ(boxes.boxes[1].buttons, MB_BUTTONS_YESNO);
    EXPECT_EQ(doc.width, 50u);
    EXPECT_EQ(doc.height, 30u);
    EXPECT_EQ(tool.m_bFrameShown, 0);
}

TEST_F(CropToolTest, InitToolBuildsThePanelAndNeedsTheLockImage) {
    OwnedBitmap32 icon;
    ASSERT_TRUE(icon.Create(24, 24));
    ASSERT_EQ(tool.InitTool(5, &icon, u"Crop"), 1);
    ASSERT_EQ(tool.m_pOptionPanel, &tool.m_panel);
    EXPECT_EQ(tool.m_panel.m_nRegistryId != 0, true);
    // The tool was started with id 5, and its panel answers to 30000 + 5.
    EXPECT_EQ(tool.m_panel.m_nId, 30005);
    ASSERT_NE(tool.m_panel.FindItem(CCropTool::kLockItem), nullptr);
    EXPECT_EQ(tool.m_images.Count(), 3u);
    EXPECT_EQ(tool.m_images.At(0)->width, 16u);
    EXPECT_EQ(tool.m_images.At(2)->width, 24u);
    ReleaseTools();
    // The pointer leads to the tool's own member, and it is cleared by hand before the tool goes.
    tool.m_pOptionPanel = nullptr;

    // The whole set fails to start without "lock.png".
    namespace fs = std::filesystem;
    TempFolder folder("croptool");
    // The paths are shared by the whole process, so the folder is saved here and put back at the
    // end; otherwise later tests would look in a temporary folder that is gone.
    CSkinPaths& paths = UIResources().skinPaths;
    const std::u16string saved = paths.basicFolder;
    const fs::path copy = folder.Path() + "/basic";
    fs::create_directories(copy);
    // The files are linked, not copied, and one is left out, so a failure of the start can be put
    // down to that file.
    for (const auto& entry : fs::directory_iterator(plat::ToUtf8(saved)))
        if (entry.path().filename() != "lock.png")
            fs::create_symlink(entry.path(), copy / entry.path().filename());
    paths.basicFolder = plat::FromUtf8(copy.string());
    EXPECT_FALSE(InitTools());
    // Frees what the failed start had already built, while the changed folder is still in force.
    ReleaseTools();
    paths.basicFolder = saved;
}

}  // namespace

namespace {

using uitest::CUiDriver;

// Runs the crop tool inside the whole program. The steps handed to Run are separate functions that
// run later, so what one step leaves for the next is kept in these members.
class CropDriverTest : public edtest::DocumentApp {
protected:
    // Slot 2 of the tool table belongs to tool bar item 5. The cast is not checked, so it relies
    // on the crop tool being in that slot.
    CCropTool* Tool() const { return static_cast<CCropTool*>(ToolAt(2)); }
    CDocumentPage* page = nullptr;
    plat::Point a, b;
    OwnedBitmap64 before;
};

TEST_F(CropDriverTest, ARefusedCropRecordsNoStep) {
    const int code = Run(
        {},
        {Started(), CUiDriver::Act([&] {
             page = OpenDocumentPage(picture.c_str(), nullptr, 0);
             ASSERT_NE(page, nullptr);
             page->PickTool(5);
             ASSERT_EQ(page->m_view.m_pTool, Tool());
             // A turned frame whose straightened result would be under 5 x 5.
             Tool()->m_nHitPart = CCropTool::kPartNew;
             ASSERT_TRUE(Tool()->SetFrame({100, 100}, {103, 103}, false, 0, 0));
             Tool()->m_bFrameShown = 1;
             Tool()->m_nHitPart = CCropTool::kPartRotate;
             ASSERT_TRUE(Tool()->SetFrame({}, {}, true, 0.3, 0));
             Tool()->m_frame.angle = 0.3;
             // Opening the picture has already recorded a step, so the count is taken just before
             // Apply and compared, not expected to be zero.
             const size_t steps = page->m_history.entries.size();
             EXPECT_EQ(Tool()->Apply(), 0);
             EXPECT_EQ(page->m_history.entries.size(), steps);
             EXPECT_EQ(page->m_doc.width, 1600u);
             EXPECT_EQ(page->m_doc.LayerCount(), 1u);
             // Without a shown frame, leaving the tool does not ask whether to crop, and this test
             // has prepared no answer.
             Tool()->m_bFrameShown = 0;
             DeactivateCurrentTool(page);
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

TEST_F(CropDriverTest, AFrameDrawnAndDoubleClickedCropsAndTheRowBeforeRestores) {
    const int code = Run(
        {},
        {Started(), CUiDriver::Act([&] {
             page = OpenDocumentPage(picture.c_str(), nullptr, 0);
             ASSERT_NE(page, nullptr);
             // A full copy of the samples, taken before the crop replaces them, to compare with
             // after going back in the history.
             ASSERT_TRUE(before.CopyFrom(&page->m_doc.layers[0]->pixels));
             ClickAt(ToolItem(page, 5));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == Tool(); }), CUiDriver::Act([&] {
             ASSERT_EQ(page->m_view.m_pAttachedPanel, &Tool()->m_panel);
             a = page->m_view.CanvasToOverlay({600, 300});
             b = page->m_view.CanvasToOverlay({1100, 700});
             driver->MoveTo(AreaPoint(page, 10, 10));  // leaves the tool bar's hover
         }),
         CUiDriver::Act([&] { driver->Drag(AreaPoint(page, a.x, a.y), AreaPoint(page, b.x, b.y)); }),
         CUiDriver::WaitFor([&] { return Tool()->m_bFrameShown && !Tool()->m_bDragging; }), CUiDriver::Act([&] {
             driver->Frames(2);
             Shot("crop-frame.png");
             const plat::Point* c = Tool()->m_frame.corners;
             // The picture is wider than the area and shown reduced, so one screen pixel covers
             // more than one canvas pixel and the corner can miss the target by a little.
             EXPECT_NEAR(double(c[0].x), 600, 2);
             EXPECT_NEAR(double(c[3].y), 700, 2);
             // Inside the frame but 40 pixels off its centre both ways, which clears a 24-pixel
             // apply button there: the crop has to come from the double click.
             const plat::Point in = AreaPoint(page, (a.x + b.x) / 2 - 40, (a.y + b.y) / 2 + 40);
             driver->MoveTo(in);
             driver->Press(in);
             driver->Release(in);
             driver->Press(in);
             driver->Release(in);
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == nullptr; }), CUiDriver::Act([&] {
             // The canvas takes the frame's size (its corners are pixels of it).
             const plat::Point* c = Tool()->m_frame.corners;
             EXPECT_EQ(page->m_doc.width, uint32_t(c[3].x - c[0].x + 1));
             EXPECT_EQ(page->m_doc.height, uint32_t(c[3].y - c[0].y + 1));
             EXPECT_LT(page->m_doc.width, 1600u);
             // Read from the end of the list, since the opening step comes before it.
             EXPECT_EQ(std::u16string(page->m_history.entries.back().description), LookupText(u"hisCrop"));
             EXPECT_TRUE(boxes.boxes.empty()) << "applied: nothing to ask";
             page->GoToStep(page->CurrentIndex() - 1);
             ASSERT_EQ(page->m_doc.width, 1600u);
             // The sizes must agree before the samples are compared, as one index runs through
             // both buffers. Its stride of 997 is one more than a multiple of 4, so successive
             // checks go through all four samples of a pixel in turn.
             ASSERT_EQ(page->m_doc.layers[0]->pixels.byteSize, before.byteSize);
             // The history keeps its snapshots near, not bit for bit: the
             // picture is back within a small step of every value.
             for (size_t i = 0; i < before.byteSize / 2; i += 997)
                 ASSERT_NEAR(page->m_doc.layers[0]->pixels.pixels[i], before.pixels[i], 256) << i;
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
