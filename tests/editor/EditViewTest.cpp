/*
 * Checks the edit view's coordinate formulas, scrolling, zooming, rendering and tool handling
 * against numbers worked out by hand. Most tests put solid layers into a document, call Show with
 * an area size, zoom and scroll position, and then read the area's rectangles or the display
 * pixels. Expected colours are given in 16-bit working space and sent through the same pixel
 * conversion the document uses, so a comparison doesn't depend on that conversion's values.
 * Several tests point the view at a local document and put the fixture's one back before they end,
 * because the view holds a plain pointer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editor/CropTools.h"
#include "editor/EditView.h"
#include "editor/support/EditorFixtures.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/SavedArea.h"
#include "ui/resources/StringTable.h"

namespace {

using edtest::AddSolidLayer;
using edtest::SelectRect;
using edtest::ViewFixture;

// The display pixel a working-space pixel becomes.
uint32_t Shown(uint16_t b, uint16_t g, uint16_t r) {
    // The order is blue, green, red, alpha. The result is packed with blue in the lowest byte and
    // alpha forced to 255, so converted bytes 1, 2, 3 give 0xFF030201.
    const uint16_t p[4] = {b, g, r, 0xFFFF};
    uint8_t out[4];
    WorkingPixelToBgra8(p, out);
    return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | 0xFF000000u;
}
uint32_t ShownGrey(uint16_t v) { return Shown(v, v, v); }

using EditViewArithmetic = ViewFixture;

// The rectangles are written straight into the view without rendering, so the formulas are tested
// with offsets that differ on each axis and can't cancel out or be swapped unnoticed.
TEST_F(EditViewArithmetic, CoordinateFormulasAndTheirRoundTrip) {
    ASSERT_TRUE(AddSolidLayer(&doc, 800, 600, 0, 0, 0));
    const double zooms[] = {0.125, 0.2, 1, 2};
    for (double z : zooms) {
        SCOPED_TRACE(z);
        view->m_dZoom = z;
        // The area's corner is subtracted and the image's corner added when going to the overlay,
        // here a shift of +20 in x and +10 in y.
        view->m_area.m_area = plat::Rect{10, 40, 510, 440};
        view->m_area.m_image = plat::Rect{30, 50, 480, 420};
        view->m_area.m_visible = plat::Rect{100, 200, 300, 400};
        // Canvas points in view that the display shows exactly come back unchanged.
        const int32_t step = z < 1 ? int32_t(std::lround(1 / z)) : 1;
        // The offsets are multiples of step so that they land on whole display pixels. At zoom
        // 0.125 step is 8, and a canvas offset of 56 is exactly 7 display pixels; offsets between
        // multiples would be rounded and not come back.
        for (int32_t k = 0; k <= 6; ++k) {
            const plat::Point canvas{100 + 7 * k * step, 200 + 5 * k * step};
            const plat::Point overlay = view->CanvasToOverlay(canvas);
            const plat::Point back = view->ViewToCanvas(overlay);
            EXPECT_EQ(back.x, canvas.x) << k;
            EXPECT_EQ(back.y, canvas.y) << k;
        }
    }
    // Pinned values: trunc toward zero after adding 0.5, on each axis.
    view->m_dZoom = 2;
    // A point left of the image gives a canvas x below the visible left edge: -15 / 2 + 0.5 is -7,
    // so 100 becomes 93. ViewToCanvas doesn't clamp to the canvas.
    EXPECT_EQ(view->ViewToCanvas(plat::Point{5, 7}).x, 93);   // trunc((5 + 10 - 30) / 2 + 0.5) + 100
    EXPECT_EQ(view->ViewToCanvas(plat::Point{5, 7}).y, 199);  // trunc((7 + 40 - 50) / 2 + 0.5) + 200
    EXPECT_EQ(view->CanvasToOverlay(plat::Point{103, 201}).x, 26);  // trunc(3 * 2 + 0.5) + 30 - 10
    EXPECT_EQ(view->CanvasToOverlay(plat::Point{103, 201}).y, 12);  // trunc(1 * 2 + 0.5) + 50 - 40
    view->m_dZoom = 0.2;
    EXPECT_EQ(view->ViewToCanvas(plat::Point{21, 10}).x, 105);  // trunc(1 / 0.2 + 0.5) + 100
}

TEST_F(EditViewArithmetic, ScrollToClampsToTheCanvas) {
    ASSERT_TRUE(AddSolidLayer(&doc, 100, 80, 0, 0, 0));
    // The visible size is the area divided by the zoom, limited to the canvas. At zoom 2 a 40 x 30
    // area shows 20 x 15 canvas pixels, so the largest scroll position on a 100 x 80 canvas is
    // (80, 65). At 0.25 the whole canvas fits and the position falls back to the origin.
    const struct {
        double zoom;
        plat::Point to;
        plat::Rect visible;
    } cases[] = {
        {1, {10, 5}, {10, 5, 50, 35}},    {1, {90, 70}, {60, 50, 100, 80}}, {1, {-5, -7}, {0, 0, 40, 30}},
        {2, {95, 79}, {80, 65, 100, 80}}, {0.25, {3, 3}, {0, 0, 100, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        Show(40, 30, c.zoom, c.to);
        const plat::Rect v = view->m_area.m_visible;
        EXPECT_EQ(v.left, c.visible.left);
        EXPECT_EQ(v.top, c.visible.top);
        EXPECT_EQ(v.right, c.visible.right);
        EXPECT_EQ(v.bottom, c.visible.bottom);
    }
}

TEST_F(EditViewArithmetic, ZoomToFit) {
    // The zoom is the smaller of the two ratios, but not above 1: 4000 x 1000 in 800 x 600 gives
    // min(0.2, 0.6) = 0.2, while 100 x 50 in 400 x 400 stops at 1. An area with a zero side leaves
    // the previous zoom, which keeps it above zero for the divisions by it.
    const struct {
        uint32_t cw, ch;
        int32_t aw, ah;
        double before, zoom;
    } cases[] = {
        {100, 50, 400, 400, 0.5, 1.0}, {4000, 1000, 800, 600, 1.0, 0.2}, {300, 600, 300, 300, 1.0, 0.5},
        {100, 100, 0, 0, 0.5, 0.5},    // no area yet: nothing changes
        {100, 100, 400, 0, 0.75, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cw);
        CZKDoc fresh;
        ASSERT_TRUE(AddSolidLayer(&fresh, c.cw, c.ch, 0, 0, 0));
        view->m_pDoc = &fresh;
        // The area starts at y = 40, so its bottom is 40 + ah; the fit has to use the height and
        // not the bottom coordinate.
        view->SetAreaRect(plat::Rect{0, 40, c.aw, 40 + c.ah});
        view->m_dZoom = c.before;
        view->ZoomToFit();
        EXPECT_DOUBLE_EQ(view->m_dZoom, c.zoom);
        EXPECT_GT(view->m_dZoom, 0);
        // The local document ends with this pass, so the view is pointed back at the fixture's
        // document first.
        view->m_pDoc = &doc;
    }
    // Without a canvas nothing changes either.
    view->m_dZoom = 0.5;
    // The fixture's own document has had no layer added in this test, so there is nothing to fit
    // into this otherwise usable area.
    view->SetAreaRect(plat::Rect{0, 40, 400, 440});
    view->ZoomToFit();
    EXPECT_DOUBLE_EQ(view->m_dZoom, 0.5);
}

TEST_F(EditViewArithmetic, ZoomNearOneRendersUnscaledAndTheReadOutRounds) {
    ASSERT_TRUE(AddSolidLayer(&doc, 37, 23, 0, 0, 0));
    // A zoom that arithmetic has left a hair off 1 must still give a display of exactly the canvas
    // size, not one pixel less from truncating 36.99.
    for (double z : {1.0 - 1e-10, 1.0, 1.0 + 1e-10}) {
        Show(400, 300, z);
        EXPECT_EQ(view->m_display.width, 37u);
        EXPECT_EQ(view->m_display.height, 23u);
        EXPECT_EQ(std::u16string(view->m_status.FindItem(CSEditView::kZoomItem)->caption), u"100%");
    }
    // 0.125 is exactly 12.5 percent, which shows that the read-out rounds a half up.
    Show(400, 300, 0.125);
    EXPECT_EQ(std::u16string(view->m_status.FindItem(CSEditView::kZoomItem)->caption), u"13%");
    EXPECT_TRUE(view->m_status.FindItem(CSEditView::kZoomItem)->captionImage.HasPixels());
}

using EditViewRender = ViewFixture;

TEST_F(EditViewRender, CheckerboardOfEightPixelCells) {
    // With alpha 0 the layer adds nothing, so the display holds the bare checkerboard.
    ASSERT_TRUE(AddSolidLayer(&doc, 20, 20, 0, 0, 0xFFFF, 0));  // fully transparent
    Show(400, 300, 1);
    ASSERT_EQ(view->m_display.width, 20u);
    // A cell is light when x / 8 + y / 8, in whole numbers, is even: (8, 8) gives 2 and is light,
    // (16, 9) gives 2 + 1 = 3 and is dark.
    const uint32_t light = ShownGrey(CSEditView::kChecker0), dark = ShownGrey(CSEditView::kChecker1);
    EXPECT_EQ(DisplayAt(0, 0), light);
    EXPECT_EQ(DisplayAt(7, 7), light);
    EXPECT_EQ(DisplayAt(8, 0), dark);
    EXPECT_EQ(DisplayAt(0, 8), dark);
    EXPECT_EQ(DisplayAt(8, 8), light);
    EXPECT_EQ(DisplayAt(16, 9), dark);
    // Centred in the area.
    EXPECT_EQ(view->m_area.m_image.left, (400 - 20) / 2);
    EXPECT_EQ(view->m_area.m_image.top, 40 + (300 - 20) / 2);
}

TEST_F(EditViewRender, NearestAtOneAndAboveMeanOfFourBelow) {
    OwnedBitmap64 picture;
    ASSERT_TRUE(picture.Create(4, 4));
    // Each pixel gets its own colour, so reading a neighbour by mistake changes the result. The
    // red channel falls while the others rise, which also exposes swapped channels.
    for (uint32_t i = 0; i < 16; ++i) {
        uint16_t* p = picture.pixels + i * 4;
        p[0] = uint16_t(1000 * i);
        p[1] = uint16_t(2000 + 500 * i);
        p[2] = uint16_t(60000 - 3000 * i);
        p[3] = 0xFFFF;
    }
    ASSERT_TRUE(doc.AddLayer(&picture, u"p", -1));
    Show(400, 300, 2);
    ASSERT_EQ(view->m_display.width, 8u);
    const uint16_t* px = picture.pixels;
    // At zoom 2 each source pixel covers 2 x 2 display pixels: (1, 1) still shows pixel 0, (2, 1)
    // shows pixel 1, and (7, 7) shows pixel 15, whose channels start at index 60.
    EXPECT_EQ(DisplayAt(1, 1), Shown(px[0], px[1], px[2]));
    EXPECT_EQ(DisplayAt(2, 1), Shown(px[4], px[5], px[6]));
    EXPECT_EQ(DisplayAt(7, 7), Shown(px[60], px[61], px[62]));

    // Below 1: the mean of four, weighted by its alpha and the opacity.
    for (uint32_t i = 0; i < 16; ++i)
        picture.pixels[i * 4 + 3] = uint16_t(i * 4000);
    // px still points into picture, so the mean worked out below sees the new alphas that this
    // second document's layer was made with.
    CZKDoc translucent;
    ASSERT_TRUE(translucent.AddLayer(&picture, u"t", -1));
    translucent.layers[0]->opacity = 128;
    view->m_pDoc = &translucent;
    Show(400, 300, 0.5);
    ASSERT_EQ(view->m_display.width, 2u);
    // Display pixel (0, 0) covers source pixels 0, 1, 4 and 5. Their alphas 0, 4000, 16000 and
    // 20000 average to 10000, and their blues to 2500. Colours are averaged without regard to each
    // pixel's alpha.
    uint16_t mean[4];
    for (int k = 0; k < 4; ++k)
        mean[k] = uint16_t((uint32_t(px[k]) + px[4 + k] + px[16 + k] + px[20 + k]) >> 2);
    // The weight is a whole number out of 255, cut off before it is used: 10000 * 128 / 65535
    // gives 19. The expected value must truncate at the same steps as the renderer to match
    // exactly.
    const int32_t weight = int32_t(mean[3]) * 128 / 65535;
    uint16_t expect[3];
    for (int k = 0; k < 3; ++k)
        expect[k] = uint16_t(int32_t(CSEditView::kChecker0) +
                             weight * (int32_t(mean[k]) - int32_t(CSEditView::kChecker0)) / 255);
    EXPECT_EQ(DisplayAt(0, 0), Shown(expect[0], expect[1], expect[2]));
    view->m_pDoc = &doc;
}

TEST_F(EditViewRender, BlendValuesThreeAndFourDrawLikeNormal) {
    // Taken from the first pass, so blend 0 has to stay first in the list; the later passes
    // compare with it.
    uint32_t normal = 0;
    for (uint8_t blend : {uint8_t(0), uint8_t(3), uint8_t(4), uint8_t(5)}) {
        CZKDoc d;
        ASSERT_TRUE(AddSolidLayer(&d, 16, 16, 20000, 30000, 40000));
        ASSERT_TRUE(AddSolidLayer(&d, 16, 16, 50000, 10000, 5000));
        // A partly opaque top layer lets both layers count in the result.
        d.layers[1]->opacity = 200;
        d.layers[1]->blend = blend;
        view->m_pDoc = &d;
        Show(400, 300, 1);
        if (blend == 0)
            normal = DisplayAt(3, 3);
        else if (blend == 5)
            EXPECT_NE(DisplayAt(3, 3), normal) << "multiply differs";
        else
            EXPECT_EQ(DisplayAt(3, 3), normal) << int(blend);
    }
    view->m_pDoc = &doc;
}

TEST_F(EditViewRender, ANewCanvasSizeScrollsBackToTheOrigin) {
    ASSERT_TRUE(AddSolidLayer(&doc, 200, 150, 0, 0, 0));
    // (60, 70) is within range for a 200 x 150 canvas and would also be for the 180 x 160 one
    // below, so the return to zero comes from the size change and not from clamping.
    Show(50, 40, 1, plat::Point{60, 70});
    ASSERT_EQ(view->m_area.m_visible.left, 60);
    OwnedBitmap64 other;
    ASSERT_TRUE(other.Create(180, 160));
    // The pixels are replaced behind the view's back; RenderCanvas finds the new size by itself
    // and remembers it in m_nLastWidth.
    TakePixels<Bitmap64>(&doc.layers[0]->pixels, &other);
    view->RenderCanvas();
    EXPECT_EQ(view->m_area.m_visible.left, 0);
    EXPECT_EQ(view->m_area.m_visible.top, 0);
    EXPECT_EQ(view->m_area.m_nLastWidth, 180);
}

TEST_F(EditViewRender, SelectionOutline) {
    ASSERT_TRUE(AddSolidLayer(&doc, 10, 10, 0, 0, 0));
    ASSERT_TRUE(SelectRect(&doc, plat::Rect{2, 3, 6, 7}));
    Show(400, 300, 1);
    const Plane8& o = view->m_outline;
    ASSERT_EQ(o.width, 10u);
    EXPECT_EQ(view->m_nSelectionMax, 255);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            // The right and bottom edges are exclusive: {2, 3, 6, 7} covers x 2 to 5 and y 3 to 6.
            // The outline lies on the outermost selected pixels, not around them.
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            const bool border = inside && (x == 2 || x == 5 || y == 3 || y == 6);
            EXPECT_EQ(o.Row(y)[x], border ? 1 : 0) << x << "," << y;
        }
    // On the screen: dashed black and white on the border, the picture inside.
    Frame();
    const plat::Rect img = view->m_area.m_image;
    // The alpha is forced on so that just the colours are compared. The dashes may put either
    // black or white on this pixel, so both are accepted.
    const uint32_t border = Composed(img.left + 2, img.top + 4) | 0xFF000000u;
    EXPECT_TRUE(border == 0xFF000000u || border == 0xFFFFFFFFu) << std::hex << border;
    EXPECT_EQ(Composed(img.left + 3, img.top + 4) | 0xFF000000u, Shown(0, 0, 0));
    // A mask whose largest value is 1 shows no outline.
    ASSERT_TRUE(SelectRect(&doc, plat::Rect{2, 3, 6, 7}, 1));
    // The outline is rebuilt when the canvas is rendered, so the changed mask needs this call
    // before the check.
    view->RenderCanvas();
    EXPECT_FALSE(view->m_outline.HasPixels());
}

TEST_F(EditViewRender, BadgeAtTheSelection) {
    ASSERT_TRUE(AddSolidLayer(&doc, 300, 200, 0, 0, 0));
    const struct {
        plat::Rect selection;
        bool shown;
        plat::Point at;  // relative to the image rectangle's origin
    } cases[] = {
        {{10, 30, 40, 60}, true, {10, 10}},  // 20 above the corner
        {{10, 5, 40, 60}, true, {10, 5}},    // too near the top: at the corner
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SelectRect(&doc, c.selection));
        // Zoom 1 with an area of the canvas's own size makes canvas offsets equal to display
        // offsets, so the badge position can be compared directly.
        Show(300, 200, 1, {0, 0}, 0, 40);
        EXPECT_EQ(view->UpdateSelectionBadge(), c.shown ? 1 : 0);
        EXPECT_TRUE(view->m_badge.m_bVisible.load());
        EXPECT_EQ(view->m_badge.m_rect.left, view->m_area.m_image.left + c.at.x);
        EXPECT_EQ(view->m_badge.m_rect.top, view->m_area.m_image.top + c.at.y);
        EXPECT_EQ(view->m_badge.Width(), CSelectionBadge::kWidth);
        EXPECT_EQ(view->m_badge.m_nAlpha.load(), 192);
        EXPECT_EQ(view->m_badge.m_nSelWidth, 30);
    }
    // Hidden while a tool other than a selection tool is current.
    CCropTool crop;
    // The crop tool is a local object, so the view has to let go of it before the test ends.
    // Having no tool at all counts as allowing the badge.
    view->SetCurrentTool(&crop);
    EXPECT_EQ(view->UpdateSelectionBadge(), 0);
    EXPECT_FALSE(view->m_badge.m_bVisible.load());
    view->SetCurrentTool(nullptr);
    EXPECT_EQ(view->UpdateSelectionBadge(), 1);
}

TEST_F(EditViewRender, ThumbnailFadesInItsLowerHalf) {
    ASSERT_TRUE(AddSolidLayer(&doc, 400, 200, 0, 0, 0));
    Show(600, 400, 1);
    const Bitmap32& t = view->m_area.m_thumbnail;
    ASSERT_EQ(t.width, 200u);
    ASSERT_EQ(t.height, 100u);
    // Alpha is the top byte. The lower half fades as 255 * (100 - row) / 50, rounded: row 75 gives
    // 127.5, shown as 128, and row 99 gives 5.1, shown as 5.
    const auto alpha = [&](uint32_t row) { return t.Row32(row)[50] >> 24; };
    EXPECT_EQ(alpha(0), 255u);
    EXPECT_EQ(alpha(50), 255u);
    EXPECT_EQ(alpha(75), 128u);
    EXPECT_EQ(alpha(99), 5u);
}

TEST_F(EditViewRender, AViewOverFourThousandPixelsShowsTheCheckerboardOnly) {
    // The layer is pure red, so any trace of it would stand out against the grey cells.
    ASSERT_TRUE(AddSolidLayer(&doc, 5000, 10, 0, 0, 0xFFFF));
    Show(4500, 300, 1);
    ASSERT_EQ(view->m_display.width, 4500u);
    EXPECT_EQ(DisplayAt(0, 0), ShownGrey(CSEditView::kChecker0));
    EXPECT_EQ(DisplayAt(8, 0), ShownGrey(CSEditView::kChecker1));
}

using EditViewTools = ViewFixture;

TEST_F(EditViewTools, ToolAttachesItsPanelAndShowsBarsAndOverlay) {
    ASSERT_TRUE(AddSolidLayer(&doc, 2000, 1500, 0, 0, 0));
    edtest::CRecordingTool tool;
    tool.makePanel = true;
    edtest::ToolTableScope scope;
    scope.Put(1, &tool);
    ASSERT_TRUE(InitTools());
    Show(400, 300, 1);
    // The canvas is far larger than the area, yet the bars stay hidden until a tool is current.
    EXPECT_FALSE(view->m_hScroll.m_bVisible.load());
    EXPECT_FALSE(view->m_overlay.m_bVisible.load());

    view->SetCurrentTool(&tool);
    EXPECT_EQ(tool.m_pView, view.get());
    ASSERT_EQ(view->m_pAttachedPanel, &tool.panel);
    EXPECT_EQ(tool.panel.m_pParent, view.get());
    // The panel sits in the 40 pixel strip above the area, starting 300 from the left.
    EXPECT_EQ(tool.panel.m_rect.left, 300);
    EXPECT_EQ(tool.panel.m_rect.top, 0);
    EXPECT_EQ(tool.panel.Width(), 400);
    EXPECT_EQ(tool.panel.Height(), 40);
    EXPECT_TRUE(view->m_hScroll.m_bVisible.load());
    EXPECT_TRUE(view->m_vScroll.m_bVisible.load());
    // At zoom 1 the range is the canvas width and the page is the area width.
    EXPECT_EQ(view->m_hScroll.m_nMax.load(), 2000);
    EXPECT_EQ(view->m_hScroll.m_nPage.load(), 400);
    EXPECT_TRUE(view->m_overlay.m_bVisible.load());
    EXPECT_TRUE(view->m_area.m_bVisible.load());
    // Pending updates are carried out here, so the overlay has been drawn by the time the count is
    // read. How many draws were merged is left open, hence at least one.
    view->FlushUpdates();
    EXPECT_GE(tool.overlayDraws, 1);
    EXPECT_EQ(view->m_overlayImage.width, 400u);

    // Clearing the tool undoes each part of the attachment; the panel must also leave the child
    // list, because it belongs to the tool and ends with it.
    view->SetCurrentTool(nullptr);
    EXPECT_EQ(view->m_pAttachedPanel, nullptr);
    EXPECT_EQ(std::count(view->m_children.begin(), view->m_children.end(), &tool.panel), 0);
    EXPECT_FALSE(view->m_hScroll.m_bVisible.load());
    EXPECT_FALSE(view->m_overlay.m_bVisible.load());
}

TEST_F(EditViewTools, AutoScrollMovesSixtyFourDisplayPixels) {
    ASSERT_TRUE(AddSolidLayer(&doc, 400, 300, 0, 0, 0));
    for (double z : {1.0, 2.0}) {
        Show(100, 100, z, {100, 100}, 0, 40);
        const plat::Rect before = view->m_area.m_visible;
        // The step is in display pixels, so it shrinks on the canvas as the zoom grows: from 100
        // the left edge goes to 164 at zoom 1 and to 132 at zoom 2. The area spans y 40 to 140,
        // which puts y = 90 in its middle, away from the upper and lower edges.
        view->AutoScroll(plat::Point{99, 90});  // near the right edge
        EXPECT_EQ(view->m_area.m_visible.left, before.left + int32_t(64 / z));
        view->AutoScroll(plat::Point{50, 41});  // near the top edge
        EXPECT_EQ(view->m_area.m_visible.top, before.top - int32_t(64 / z));
    }
    CZKDoc small;
    ASSERT_TRUE(AddSolidLayer(&small, 50, 50, 0, 0, 0));
    view->m_pDoc = &small;
    Show(100, 100, 1);
    // This point is near the right and top edges at once, but a 50 x 50 canvas fits into the area
    // and can't scroll.
    view->AutoScroll(plat::Point{99, 41});
    EXPECT_EQ(view->m_area.m_visible.left, 0);
    EXPECT_EQ(view->m_area.m_visible.top, 0);
    view->m_pDoc = &doc;
}

TEST_F(EditViewTools, SaveLastAreaKeepsTheSelectionAsAnArea) {
    ASSERT_TRUE(AddSolidLayer(&doc, 40, 30, 0, 0, 0));
    // With no selection the call must not count as a change, so modified stays 0 as well.
    view->SaveLastArea();  // nothing selected: nothing happens
    EXPECT_TRUE(doc.areas.empty());
    EXPECT_EQ(doc.modified, 0u);
    ASSERT_TRUE(SelectRect(&doc, plat::Rect{5, 5, 20, 15}));
    // The selection moves into a saved area named from the string table and is cleared, and the
    // document counts one modification.
    view->SaveLastArea();
    ASSERT_EQ(doc.areas.size(), 1u);
    EXPECT_EQ(std::u16string(doc.areas[0]->name), std::u16string(LookupText(u"Lastarea")));
    EXPECT_FALSE(doc.selection.HasPixels());
    EXPECT_EQ(doc.modified, 1u);
}

}  // namespace
