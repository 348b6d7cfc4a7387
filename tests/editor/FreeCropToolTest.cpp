// The free crop tool: the corner rules, refusals before and after the
// question, a click that draws nothing, the hit order, the crop with its undo
// step and its refusal, and through the driver a rectangle with a corner
// moved, applied and undone, and the demonstration picture.
#include <gtest/gtest.h>

#include "editor/FreeCropTool.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "imagecore/Layer.h"
#include "imagecore/SavedArea.h"
#include "imagecore/UndoHistory.h"
#include "shell/PictureDemo.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

using uitest::CUiDriver;
using C = CFreeCropTool::Corner;

// Holds a one-layer 300 x 200 canvas shown at zoom 1 and a tool tied to the view by its pointer
// alone. The tool isn't made current, so the tests call Activate, the mouse handlers and Apply
// themselves, and the scripted boxes answer its questions.
class FreeCropToolTest : public edtest::ViewFixture {
protected:
    // The base set-up has to come first, because the view and the document are used right after
    // it.
    void SetUp() override {
        ViewFixture::SetUp();
        tool.m_pView = view.get();
        ASSERT_TRUE(edtest::AddSolidLayer(&doc, 300, 200, 1000, 2000, 3000));
        Show(900, 600, 1.0);
    }
    // Places the corners directly, without ConstrainCorners, and marks the quadrilateral as shown,
    // as if it had been drawn. The order is top-left, top-right, bottom-left, bottom-right and not
    // clockwise; mixing up the last two would cross the sides.
    void Quad(plat::Point tl, plat::Point tr, plat::Point bl, plat::Point br) {
        tool.m_corners[C::kTL] = tl;
        tool.m_corners[C::kTR] = tr;
        tool.m_corners[C::kBL] = bl;
        tool.m_corners[C::kBR] = br;
        tool.m_bShown = 1;
    }

    // Records each box shown and replies from answers, which a test fills before the call that
    // asks.
    uitest::CScriptedMessageBoxes boxes;
    CFreeCropTool tool;
};

TEST_F(FreeCropToolTest, ConstrainCorners) {
    // Each case puts one corner at the raw position to and lists where all four must be
    // afterwards, since moving one corner can push others.
    const struct {
        const char* name;
        int corner;
        plat::Point to;
        plat::Point tl, tr, bl, br;
    } cases[] = {
        // Top-left pulled right of top-right: 10 left of it and of bottom-right.
        {"past top-right", C::kTL, {250, 50}, {190, 50}, {200, 50}, {50, 150}, {200, 150}},
        {"past a nearer bottom-right", C::kTL, {250, 50}, {180, 50}, {200, 50}, {50, 150}, {190, 150}},
        // The canvas clamp: 1 .. size - 1.
        {"to x 0", C::kBL, {0, 150}, {50, 50}, {200, 50}, {1, 150}, {200, 150}},
        {"past the bottom right", C::kBR, {400, 300}, {50, 50}, {200, 50}, {50, 150}, {299, 199}},
        // Bottom-left raised above the top: the top corners make way.
        {"bottom-left above top", C::kBL, {60, 20}, {50, 10}, {200, 10}, {60, 20}, {200, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Quad({50, 50}, {200, 50}, {50, 150}, {200, 150});
        // This case needs a bottom-right corner left of the top-right one, to show that the limit
        // is the nearer of the two: min(200, 190) - 10 = 180.
        if (std::string(c.name) == "past a nearer bottom-right")
            tool.m_corners[C::kBR] = {190, 150};
        tool.m_corners[c.corner] = c.to;
        tool.ConstrainCorners();
        // Compared by index, so this order has to match the values of Corner.
        const plat::Point want[4] = {c.tl, c.tr, c.bl, c.br};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tool.m_corners[i].x, want[i].x) << i;
            EXPECT_EQ(tool.m_corners[i].y, want[i].y) << i;
        }
    }
    // A new rectangle from x = -5 starts at 0.
    ASSERT_EQ(tool.Activate(), 1);
    // A drawn rectangle is limited to 0, whereas a moved corner above stops at 1. The stored
    // m_newRect is limited too, not just the corners made from it.
    tool.SetFromRect(plat::Rect{-5, 20, 100, 90});
    EXPECT_EQ(tool.m_corners[C::kTL].x, 0);
    EXPECT_EQ(tool.m_corners[C::kBR].x, 100);
    EXPECT_EQ(tool.m_newRect.left, 0);
}

TEST_F(FreeCropToolTest, TwoLayersAreRefusedBeforeAnyQuestion) {
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 50, 50, 0, 0, 0));
    // With a selection present the tool would also have a question to ask; the single box with
    // just an OK button shows that the layer check comes first and ends the activation.
    ASSERT_TRUE(edtest::SelectRect(&doc, plat::Rect{10, 10, 20, 20}));
    EXPECT_EQ(tool.Activate(), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LookupText(u"freecropnolayer"));
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
}

TEST_F(FreeCropToolTest, ASelectionAndNoDropTheTool) {
    ASSERT_TRUE(edtest::SelectRect(&doc, plat::Rect{10, 10, 20, 20}));
    // Answering no makes Activate return 0, so the tool isn't taken up. The same selection with a
    // yes lets it through.
    boxes.answers = {MB_RESULT_NO};
    EXPECT_EQ(tool.Activate(), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LookupText(u"freecropwarning"));
    boxes.answers = {MB_RESULT_YES};
    EXPECT_EQ(tool.Activate(), 1);
}

TEST_F(FreeCropToolTest, APressAndReleaseAtOnePointDrawNothing) {
    ASSERT_EQ(tool.Activate(), 1);
    // The mouse handlers take overlay positions, so canvas points are converted first.
    const plat::Point p = view->CanvasToOverlay({40, 40});
    // Moving without a button sets the hit part that the following press acts on, so each press in
    // this test comes after a move to its point.
    tool.OnMouseMove(0, p, p);
    EXPECT_EQ(tool.m_nHitPart, CFreeCropTool::kPartNew);
    tool.OnLButtonDown(1, p);
    tool.OnLButtonUp(1, p);
    EXPECT_EQ(tool.m_bShown, 0u);
    // A drag draws the rectangle, and a click beside it removes it again.
    const plat::Point q = view->CanvasToOverlay({140, 120});
    // The pointer goes back to the starting point before the drag. In these calls the first
    // argument is 0 for hovering and 1 with the button held, followed by the old and the new
    // position.
    tool.OnMouseMove(0, q, p);
    tool.OnLButtonDown(1, p);
    tool.OnMouseMove(1, p, q);
    EXPECT_EQ(tool.m_bShown, 1u) << "shown while drawn";
    tool.OnLButtonUp(1, q);
    EXPECT_EQ(tool.m_corners[C::kBR].x, 140);
    // The rectangle spans 40 to 140 by 40 to 120, so (250, 180) is well outside it and away from
    // its corners.
    const plat::Point beside = view->CanvasToOverlay({250, 180});
    tool.OnMouseMove(0, q, beside);
    tool.OnLButtonDown(1, beside);
    tool.OnLButtonUp(1, beside);
    EXPECT_EQ(tool.m_bShown, 0u);
}

TEST_F(FreeCropToolTest, ACornerWinsOverTheApplyButton) {
    ASSERT_EQ(tool.Activate(), 1);
    OwnedBitmap32 button;
    ASSERT_TRUE(button.Create(24, 24));
    // The image gives the apply button its 24 x 24 size.
    tool.m_images.AppendCopy(&button);
    // A narrow quadrilateral: the button (at the corners' mean) lies on a corner.
    Quad({100, 100}, {110, 100}, {100, 110}, {110, 110});
    OwnedBitmap32 overlay;
    ASSERT_TRUE(overlay.Create(900, 600));
    // Drawing works out m_applyRect, so it has to happen before the hit tests that use it.
    tool.DrawOverlay(&overlay);
    const plat::Point o = view->CanvasToOverlay({105, 105});
    // The button starts at the corners' mean, (100 + 110 + 100 + 110) / 4 = 105, and is kept in
    // overlay coordinates. With the canvas centred in a 900 wide area that is 300 + 105 = 405.
    EXPECT_EQ(tool.m_applyRect.left, o.x);
    // HitTest takes canvas points. The button covers 105 to 129 on both axes, so (110, 110) is on
    // the button and on the corner, while (115, 118) is still on the button but out of the
    // corner's reach.
    tool.HitTest({110, 110});
    EXPECT_EQ(tool.m_nHitPart, C::kBR);
    tool.HitTest({115, 118});
    EXPECT_EQ(tool.m_nHitPart, CFreeCropTool::kPartApply);
}

TEST_F(FreeCropToolTest, ApplyStraightensToTheMeanSidesAndARefusalRestores) {
    ASSERT_TRUE(edtest::SelectRect(&doc, plat::Rect{10, 10, 20, 20}));
    // A saved area beside the selection gives Apply both things that it must keep on refusal and
    // drop on success.
    ASSERT_NE(FindOrAddSavedArea(&doc, u"area"), nullptr);
    boxes.answers = {MB_RESULT_YES};
    ASSERT_EQ(tool.Activate(), 1);
    // Under 5 x 5: refused, the document as it was.
    Quad({50, 50}, {53, 50}, {50, 53}, {53, 53});
    // The quadrilateral is 3 x 3. Refusing it must leave the size, the selection and the saved
    // areas untouched, so the user can adjust the corners and try again.
    EXPECT_EQ(tool.Apply(), 0);
    EXPECT_EQ(doc.width, 300u);
    EXPECT_TRUE(doc.selection.HasPixels());
    EXPECT_EQ(doc.areas.size(), 1u);
    // Top 100 and bottom 140 long, sides 82.5: 120 x 82.
    Quad({40, 20}, {140, 20}, {20, 100}, {160, 100});
    ASSERT_EQ(tool.Apply(), 1);
    // Each size is the mean of two opposite sides. The slanted sides are sqrt(20 * 20 + 80 * 80),
    // about 82.46 long; the margin of 1 leaves room for rounding.
    EXPECT_NEAR(double(doc.width), 120, 1);
    EXPECT_NEAR(double(doc.height), 82, 1);
    // The selection and saved areas were made for the old canvas size, so they don't survive the
    // crop.
    EXPECT_FALSE(doc.selection.HasPixels());
    EXPECT_TRUE(doc.areas.empty());
    // Index 2 of a pixel is red, and the middle lies away from the edges, so resampling a solid
    // layer must give back its exact value.
    EXPECT_EQ(doc.layers[0]->pixels.Row(doc.height / 2)[doc.width / 2 * 4 + 2], 3000);
}

class FreeCropDriverTest : public edtest::DocumentApp {
protected:
    // The cast is unchecked and relies on slot 3 of the tool table holding the free crop tool. The
    // tool bar item that picks it has a different number, 6.
    CFreeCropTool* Tool() const { return static_cast<CFreeCropTool*>(ToolAt(3)); }
    // The steps are lambdas that run one after another inside Run, so what one step finds for a
    // later one is kept in members.
    CDocumentPage* page = nullptr;
    plat::Point a, b, corner, moved;
    bool shown = false;
};

TEST_F(FreeCropDriverTest, ARectangleWithOneCornerMovedIsStraightenedAndUndone) {
    const int code = Run(
        {},
        {Started(), CUiDriver::Act([&] {
             page = OpenDocumentPage(picture.c_str(), nullptr, 0);
             ASSERT_NE(page, nullptr);
             ClickAt(ToolItem(page, 6));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == Tool(); }), CUiDriver::Act([&] {
             CSEditView& v = page->m_view;
             // Canvas points are converted with the page's current zoom, so the drag covers the
             // same canvas rectangle whatever zoom the page opened with.
             a = v.CanvasToOverlay({400, 200});
             b = v.CanvasToOverlay({1200, 800});
             driver->MoveTo(AreaPoint(page, 10, 10));  // leaves the tool bar's hover
         }),
         CUiDriver::Act([&] { driver->Drag(AreaPoint(page, a.x, a.y), AreaPoint(page, b.x, b.y)); }),
         CUiDriver::WaitFor([&] { return Tool()->m_bShown && !Tool()->m_bDragging; }), CUiDriver::Act([&] {
             EXPECT_EQ(Tool()->m_corners[C::kTL].x, 400);
             EXPECT_EQ(Tool()->m_corners[C::kBR].y, 800);
             // The top-right corner moved in by 100 canvas pixels.
             corner = page->m_view.CanvasToOverlay(Tool()->m_corners[C::kTR]);
             moved = page->m_view.CanvasToOverlay({1100, 200});
             // The move is a step of its own, so the hover is handled and the corner found before
             // the next step checks the hit part and presses.
             driver->MoveTo(AreaPoint(page, corner.x, corner.y));
         }),
         CUiDriver::Act([&] {
             EXPECT_EQ(Tool()->m_nHitPart, C::kTR);
             driver->Press(AreaPoint(page, corner.x, corner.y));
             driver->MoveTo(AreaPoint(page, moved.x, moved.y));
             driver->Release(AreaPoint(page, moved.x, moved.y));
             driver->Frames(2);
             Shot("free-crop.png");
         }),
         CUiDriver::WaitFor([&] { return !Tool()->m_bDragging; }), CUiDriver::Act([&] {
             // The mouse moves in whole display pixels, and one of these can cover more than one
             // canvas pixel, hence the margin.
             EXPECT_NEAR(double(Tool()->m_corners[C::kTR].x), 1100, 2);
             // A double click applies.
             const plat::Point in = AreaPoint(page, (a.x + b.x) / 2, (a.y + b.y) / 2 + 40);
             driver->MoveTo(in);
             // Two presses at one spot with no wait between them, so that they count as a double
             // click.
             driver->Press(in);
             driver->Release(in);
             driver->Press(in);
             driver->Release(in);
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == nullptr; }), CUiDriver::Act([&] {
             // The top side is now 700 and the bottom 800 long, mean 750. The right side runs from
             // (1100, 200) to (1200, 800), about 608 long, and averages 604 with the left side's
             // 600.
             EXPECT_NEAR(double(page->m_doc.width), 750, 2);
             EXPECT_NEAR(double(page->m_doc.height), 604, 2);  // sides 600 and 608
             // At least two entries are needed: the crop and a state before it to return to.
             ASSERT_GE(page->m_history.entries.size(), 2u);
             EXPECT_EQ(std::u16string(page->m_history.entries.back().description), LookupText(u"hisfreecrop"));
             // Going one step back must restore the size the picture had when opened, 1600 x 1000.
             page->GoToStep(page->CurrentIndex() - 1);
             EXPECT_EQ(page->m_doc.width, 1600u);
             EXPECT_EQ(page->m_doc.height, 1000u);
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

TEST_F(FreeCropDriverTest, TheDemonstrationItemShowsThePicture) {
    const int code = Run(
        {},
        {Started(), CUiDriver::Act([&] {
             page = OpenDocumentPage(picture.c_str(), nullptr, 0);
             ASSERT_NE(page, nullptr);
             // Picks the tool through the page instead of a mouse click; its panel must be
             // attached, because the message below names that panel as its sender.
             page->PickTool(6);
             ASSERT_EQ(page->m_view.m_pTool, Tool());
             ASSERT_EQ(page->m_view.m_pAttachedPanel, &Tool()->m_panel);
         }),
         Dispatched([&] {
             // Built by hand in the form a click on the panel's demonstration item takes, then
             // given to the view, which passes it on to the current tool.
             SpriteMessage m;
             m.code = SM_PANEL_ITEM_CLICK;
             m.wparam = CFreeCropTool::kDemoItem;
             m.data = &Tool()->m_panel;
             page->m_view.OnSpriteMessage(&m);
             // Set once the handler has returned, so the last wait doesn't close the application
             // while the handler is still busy with the dialog.
             shown = true;
         }),
         CUiDriver::WaitFor([&] { return driver->TopModal<CPicDemoDlg>() != nullptr; }), CUiDriver::Act([&] {
             CPicDemoDlg* demo = driver->TopModal<CPicDemoDlg>();
             ASSERT_NE(demo, nullptr);
             // Just the file name is compared, because the folder depends on where the program
             // runs.
             EXPECT_NE(std::u16string(demo->m_pszPath).find(u"freecropdemo.jpg"), std::u16string::npos);
             EXPECT_TRUE(demo->m_picture.HasPixels()) << "the picture is there to show";
             driver->Frames(2);
             Shot("free-crop-demo.png");
             // Ends the modal dialog so that the handler can return and the final wait is met.
             demo->EndDialog(1);
         }),
         CUiDriver::WaitFor([&] { return shown; }), Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
