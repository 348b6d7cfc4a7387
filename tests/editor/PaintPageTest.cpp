// The paint tools in the whole program on the headless backend: the option
// panels at start, a free-paint stroke and its undo, the brush keys, the
// brush dialog, the colour button, and the history of stamped strokes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "editor/PaintTools.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "imagecore/Layer.h"
#include "platform/WindowMessages.h"
#include "shell/RegistrySettings.h"
#include "ui/controls/Slider.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;
using Step = CUiDriver::Step;

// The free-paint tool goes by two numbers here: this id finds its toolbar item, picks it and shows
// up in its history entries, while kFreePaintRow is its index for ToolAt. They are not
// interchangeable.
constexpr int32_t kFreePaintId = 16;
constexpr size_t kFreePaintRow = 13;

// Each test builds its whole list of steps first and then hands it to Run, so anything that
// depends on the running program, such as page or Paint(), has to be read inside a step's lambda
// and not while the list is being built. Values needed by a later step are kept in locals captured
// by reference, which live until Run returns.
class PaintPageTest : public edtest::DocumentApp {
protected:
    CFreePaintTool& Paint() const { return *dynamic_cast<CFreePaintTool*>(ToolAt(kFreePaintRow)); }
    // The document is captured as a pointer and used when the step runs, so it must outlive the
    // run. Without one, the page opens from picture alone, which is also read at that moment. The
    // assertion leaves only this lambda, not the test.
    Step Open(const CZKDoc* document = nullptr) {
        return CUiDriver::Act([this, document] {
            page = OpenDocumentPage(picture.c_str(), document, 0);
            ASSERT_NE(page, nullptr);
        });
    }
    // The click is followed by a wait until the view really holds the tool, because the steps
    // after it use the tool at once. The last step puts the pointer over the page, so keys and
    // strokes start from a known place.
    std::vector<Step> PickPaint() {
        return {CUiDriver::Act([this] { ClickAt(ToolItem(page, kFreePaintId)); }),
                CUiDriver::WaitFor([this] { return page->m_view.m_pTool == &Paint(); }),
                CUiDriver::Act([this] { driver->MoveTo(AreaPoint(page, 5, 5)); })};
    }
    // The close question does not come up: the page counts as saved.
    Step CloseSaved() {
        // The null check lets the program still close when Open never produced a page.
        return CUiDriver::Act([this] {
            if (page)
                page->MarkSaved();
            // The message is posted, not sent, so the step returns before the window begins to
            // close.
            wnd->PostMessage(plat::WM_CLOSE);
        });
    }
    // Returns the client point at the centre of the item's rectangle. A missing item is reported
    // as a failure and gives the point 0, 0, so the step goes on without reading through a null
    // pointer.
    plat::Point PanelItem(CPanelSprite* panel, int32_t id) const {
        // The type needs its leading colons because this method has the same name and hides it.
        const ::PanelItem* item = panel->FindItem(id);
        EXPECT_NE(item, nullptr);
        return item ? driver->ClientPoint(panel, plat::Point{(item->rect.left + item->rect.right) / 2,
                                                             (item->rect.top + item->rect.bottom) / 2})
                    : plat::Point{};
    }
    // The client point over a canvas point.
    plat::Point CanvasClient(int32_t x, int32_t y) const {
        // Two conversions are needed: canvas to overlay takes in the view's zoom and position,
        // then AreaPoint turns the overlay point into one the driver can click.
        const plat::Point o = page->m_view.CanvasToOverlay(plat::Point{x, y});
        return AreaPoint(page, o.x, o.y);
    }
    std::vector<uint16_t> LayerPixels() const {
        // Copies the current layer as one block of four 16-bit values per pixel, so the copy stays
        // valid and unchanged while later strokes and undo steps alter the layer.
        const Bitmap64& p = page->m_doc.CurrentLayer()->pixels;
        return std::vector<uint16_t>(p.pixels, p.pixels + size_t(p.width) * p.height * 4);
    }
    // Values further apart than the history's packing (about ten bits a channel).
    static size_t FarApart(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
        // Layers of different sizes can't be compared value by value. The larger size is returned,
        // which is above zero whenever the sizes differ, so the mismatch can't pass for equality.
        if (a.size() != b.size())
            return std::max(a.size(), b.size());
        size_t n = 0;
        // A difference of exactly 128 still counts as equal: 0x2000 against 0x2080 adds nothing,
        // 0x2000 against 0x2081 adds one. The values are widened to int so that the subtraction
        // can go below zero.
        for (size_t i = 0; i < a.size(); ++i)
            n += std::abs(int(a[i]) - int(b[i])) > 128;
        return n;
    }
    // Joins the groups in the order given, so that helpers returning several steps can stand
    // beside single steps, and returns the program's exit code.
    int RunSteps(std::vector<std::vector<Step>> groups) {
        std::vector<Step> steps;
        for (auto& g : groups)
            steps.insert(steps.end(), g.begin(), g.end());
        return Run({}, steps);
    }

    // Null until the step made by Open has run.
    CDocumentPage* page = nullptr;
};

// No document is opened: the panels must exist once the program has started, before any tool is
// picked.
TEST_F(PaintPageTest, TheStartGivesThePaintToolsTheirPanels) {
    const int code = Run({}, {Started(), CUiDriver::Act([this] {
                                  CPanelSprite* panel = Paint().m_pOptionPanel;
                                  ASSERT_NE(panel, nullptr);
                                  EXPECT_EQ(panel->Width(), 250);
                                  EXPECT_EQ(panel->Height(), 40);
                                  EXPECT_EQ(panel->m_bBackground, 0);
                                  ASSERT_NE(panel->FindItem(kBrushButtonItem), nullptr);
                                  EXPECT_TRUE(panel->FindItem(kBrushButtonItem)->picture.HasPixels());
                                  EXPECT_EQ(std::u16string(panel->FindItem(kBrushButtonItem)->caption),
                                            std::u16string(LookupText(u"setbrushshort")));
                                  ASSERT_NE(panel->FindItem(CFreePaintTool::kColourItem), nullptr);
                                  // These other tools share the brush button but must not have the
                                  // colour item, which belongs to free paint alone among the rows
                                  // checked here.
                                  for (const size_t row : {5u, 6u, 14u}) {
                                      ASSERT_NE(ToolAt(row)->m_pOptionPanel, nullptr) << row;
                                      EXPECT_NE(ToolAt(row)->m_pOptionPanel->FindItem(kBrushButtonItem), nullptr);
                                      EXPECT_EQ(ToolAt(row)->m_pOptionPanel->FindItem(CFreePaintTool::kColourItem),
                                                nullptr);
                                  }
                              }),
                              Close()});
    EXPECT_EQ(code, 0);
}

TEST_F(PaintPageTest, AStrokeThroughTheDriverPaintsAndUndoes) {
    WritePicture(picture, 640, 480);
    std::vector<uint16_t> before;
    int32_t stepsBefore = 0;
    const int code = RunSteps({
        {Started(), Open()},
        PickPaint(),
        {CUiDriver::Act([&] {
             // Both values are taken after the tool is picked and before the press, so the later
             // comparisons measure the stroke alone.
             before = LayerPixels();
             stepsBefore = int32_t(page->m_history.entries.size());
             EXPECT_EQ(Paint().m_brush.size, 8) << "the stored default";
             // The stroke has one bend, at 140, 110. Its results are checked in the next step,
             // once the input has gone through the program.
             driver->MoveTo(CanvasClient(100, 100));
             driver->Press(CanvasClient(100, 100));
             driver->MoveTo(CanvasClient(140, 110));
             driver->MoveTo(CanvasClient(180, 130));
             driver->Release(CanvasClient(180, 130));
         }),
         CUiDriver::Act([&] {
             CFreePaintTool& t = Paint();
             EXPECT_EQ(t.m_bStrokeActive, 0u);
             EXPECT_EQ(t.m_bGesture, 0);
             EXPECT_FALSE(page->m_view.HoldsCapture());
             // This is the pixel at the bend, on the path of the brush's centre, where coverage is
             // highest. The row pointer counts 16-bit values, hence the factor of four.
             const uint16_t* p = page->m_doc.layers[0]->pixels.Row(110) + size_t(140) * 4;
             EXPECT_GT(p[0], 0xF000) << "white";
             EXPECT_GT(p[1], 0xF000);
             // Three pointer positions make one stroke and so must add one entry, not one for each
             // move. It is an assertion because the entry is read next.
             ASSERT_EQ(int32_t(page->m_history.entries.size()), stepsBefore + 1);
             const HistoryEntry& e = page->m_history.entries.back();
             EXPECT_EQ(e.type, kStepLayerRect);
             EXPECT_EQ(std::u16string(e.description), std::u16string(LookupText(u"hisFreePaint")));
             EXPECT_EQ(e.extraValue, kFreePaintId);
             EXPECT_EQ(page->m_doc.modified, 1u);
             Shot("free_paint_stroke.png");
             // Going one step back from the current one is the undo. The layer is compared in the
             // following step.
             page->GoToStep(page->m_history.current - 1);
         }),
         CUiDriver::Act([&] {
             const std::vector<uint16_t> now = LayerPixels();
             ASSERT_EQ(now.size(), before.size());
             // Exact equality would be too strict here, since the pixels come back from the
             // history's packed form.
             EXPECT_EQ(FarApart(now, before), 0u) << "undo returns the layer";
             // Moving through the history also leaves the view without a tool, so a test that
             // wants to paint again has to pick it anew.
             EXPECT_EQ(page->m_view.m_pTool, nullptr);
         }),
         CloseSaved()},
    });
    EXPECT_EQ(code, 0);
}

// Each key is sent as key down, typed text and key up. A tool that reacted to both the key and its
// text would step twice, giving 10 instead of 8 for A.
TEST_F(PaintPageTest, OneKeyPressStepsTheBrushOnce) {
    WritePicture(picture, 640, 480);
    std::vector<int32_t> sizes;
    // A key as a keyboard gives it: down, the text it types, up.
    const auto pressAndNote = [&](int vk, std::u16string text) {
        // The key and its text are captured by value because pressAndNote returns long before the
        // step runs. The size is noted in a step of its own, after the key has been handled.
        return std::vector<Step>{CUiDriver::Act([&, vk, text] {
                                     // Starting from 6 each time keeps the presses independent, so
                                     // one wrong key can't shift the results of the next.
                                     Paint().m_brush.size = 6;
                                     driver->KeyDown(vk);
                                     if (!text.empty())
                                         driver->Type(text);
                                     driver->KeyUp(vk);
                                 }),
                                 CUiDriver::Act([&] { sizes.push_back(Paint().m_brush.size); })};
    };
    const int code = RunSteps({
        {Started(), Open()},
        PickPaint(),
        pressAndNote('A', u"a"),
        pressAndNote('Z', u"z"),
        pressAndNote(0x2D, u""),   // Insert
        pressAndNote(0x61, u"1"),  // numpad 1
        pressAndNote(0x7A, u""),   // F11
        {CloseSaved()},
    });
    EXPECT_EQ(code, 0);
    // A raises 6 to 8 and Z lowers it to 4; Insert, numpad 1 and F11 leave it at 6. Comparing the
    // whole vector also proves that all five presses ran.
    EXPECT_EQ(sizes, (std::vector<int32_t>{8, 4, 6, 6, 6}));
}

TEST_F(PaintPageTest, TheBrushDialogChangesTheBrushOnOkOnly) {
    WritePicture(picture, 640, 480);
    // Filled in by the wait step of openDialog each time a dialog comes up. After a dialog closes
    // the pointer is stale until openDialog has run again.
    CBrushDlg* dialog = nullptr;
    const auto openDialog = [&] {
        // The wait both detects the dialog and stores it, so the steps that follow can use the
        // pointer without a further lookup.
        return std::vector<Step>{
            CUiDriver::Act([&] { ClickAt(PanelItem(Paint().m_pOptionPanel, kBrushButtonItem)); }),
            CUiDriver::WaitFor([&] { return (dialog = driver->TopModal<CBrushDlg>()) != nullptr; })};
    };
    const int code = RunSteps({
        {Started(), Open()},
        PickPaint(),
        openDialog(),
        {CUiDriver::Act([&] {
             ASSERT_NE(dialog->m_pSize, nullptr);
             EXPECT_EQ(dialog->m_pSize->m_nMin.load(), 1);
             EXPECT_EQ(dialog->m_pSize->m_nMax.load(), 60) << "L of 640 x 480";
             EXPECT_EQ(dialog->m_pSize->m_nValue.load(), 8);
             EXPECT_EQ(dialog->m_pSoft->m_nMin.load(), 0);
             EXPECT_EQ(dialog->m_pSoft->m_nMax.load(), 100);
             EXPECT_EQ(dialog->m_pSoft->m_nValue.load(), 50);
             EXPECT_EQ(dialog->m_pOpacity->m_nMin.load(), 1);
             EXPECT_EQ(dialog->m_pOpacity->m_nMax.load(), 100);
             const plat::Rect r = dialog->m_previewRect;
             EXPECT_EQ(r.right - r.left, r.bottom - r.top) << "a square";
             // The edges are whole pixels, so the middle can lie half a pixel off the dialog's;
             // the tolerance allows for that.
             EXPECT_NEAR((r.left + r.right) / 2.0, dialog->Width() / 2.0, 1.0) << "centred";
             EXPECT_EQ(r.bottom, dialog->GetControl(CBrushDlg::kSeparatorId)->m_rect.top - 10);
             // The preview bitmap has to match the rectangle it is shown in, or it would have to
             // be scaled or cut.
             EXPECT_EQ(int32_t(dialog->m_brush.preview.width), r.right - r.left);
             // Only the sliders are moved here. The next step checks that the dialog's own brush
             // has followed, while the tool's brush is looked at after OK.
             dialog->m_pSize->SetScaledValue(20, true);
             dialog->m_pSoft->SetScaledValue(0, true);
         }),
         CUiDriver::Act([&] {
             EXPECT_EQ(dialog->m_brush.size, 20);
             EXPECT_EQ(dialog->m_brush.tip.width, 21u) << "the dialog's tip follows its sliders";
             Shot("brush_dialog.png");
             // Control 1 is OK and control 2, clicked in the second round, is Cancel.
             ClickAt(driver->Centre(dialog->GetControl(1)));
         }),
         CUiDriver::WaitFor([&] { return driver->TopModal<CBrushDlg>() == nullptr; }),
         CUiDriver::Act([&] {
             EXPECT_EQ(Paint().m_brush.size, 20);
             EXPECT_EQ(Paint().m_brush.softness, 0);
             EXPECT_EQ(Paint().m_brush.tip.width, 21u) << "OK rebuilds the tip";
             // The cursor shows the tip's shape, so it has to be rebuilt along with the tip.
             EXPECT_EQ(Paint().m_cursorImage.width, 21u);
         })},
        openDialog(),
        {CUiDriver::Act([&] { dialog->m_pSize->SetScaledValue(40, true); }),
         CUiDriver::Act([&] { ClickAt(driver->Centre(dialog->GetControl(2))); }),
         CUiDriver::WaitFor([&] { return driver->TopModal<CBrushDlg>() == nullptr; }),
         CUiDriver::Act([&] {
             // The slider was moved to 40 before Cancel, so 20 shows that the dialog edits a brush
             // of its own and hands it over on OK only.
             EXPECT_EQ(Paint().m_brush.size, 20) << "Cancel keeps the brush";
             EXPECT_EQ(Paint().m_brush.tip.width, 21u);
             // The settings are read after deactivation, which is when the tool writes them.
             DeactivateCurrentTool(page);
             // The fallbacks, 0 here and 99 below, differ from the expected 20 and 0, so a value
             // that was never written fails the check.
             EXPECT_EQ(RegReadDword(kRegPaintSettings, u"PaintSize_FreePaintTool", 0), 20u);
             EXPECT_EQ(RegReadDword(kRegPaintSettings, u"PaintSoft_FreePaintTool", 99), 0u);
         }),
         CloseSaved()},
    });
    EXPECT_EQ(code, 0);
}

TEST_F(PaintPageTest, TheColourButtonPicksAndDeactivationStoresIt) {
    const int code = RunSteps({
        {Started(), Open()},
        PickPaint(),
        {CUiDriver::Act([&] { ClickAt(PanelItem(Paint().m_pOptionPanel, CFreePaintTool::kColourItem)); }),
         CUiDriver::WaitFor([&] { return driver->TopModal<CColorPickerDlg>() != nullptr; }),
         CUiDriver::Act([&] {
             // The picker is looked up afresh in each step instead of being kept, so no pointer to
             // it outlasts the dialog.
             CColorPickerDlg* d = driver->TopModal<CColorPickerDlg>();
             ClickAt(PanelItem(&d->m_presetPanel, 2));
         }),
         CUiDriver::Act([&] { ClickAt(driver->Centre(driver->TopModal<CColorPickerDlg>()->GetControl(1))); }),
         CUiDriver::WaitFor([&] { return driver->TopModal<CColorPickerDlg>() == nullptr; }),
         CUiDriver::Act([&] {
             // Channels are stored blue, green, red, so index 2 is red. Each has 16 bits, which
             // makes 0xFFFF full strength.
             EXPECT_EQ(Paint().m_colour.bgra[2], 0xFFFF);
             EXPECT_EQ(Paint().m_colour.bgra[1], 0);
             EXPECT_EQ(Paint().m_colour.bgra[0], 0);
             const ::PanelItem* item = Paint().m_pOptionPanel->FindItem(CFreePaintTool::kColourItem);
             ASSERT_TRUE(item->picture.HasPixels());
             // The swatch has 8 bits a channel with alpha on top: 0xFFFF0000 is opaque pure red,
             // taken from inside the outline.
             EXPECT_EQ(item->picture.Row32(12)[12], 0xFFFF0000u) << "the swatch shows red";
             EXPECT_NEAR(double(item->picture.Row32(0)[12] & 0xFF), 0xE6, 2) << "in a light outline";
             Shot("free_paint_panel.png");
             DeactivateCurrentTool(page);
             // The stored channel keeps its full 16 bits, 65535 and not 255. Again the fallbacks
             // differ from the expected values.
             EXPECT_EQ(RegReadDword(u"FreePaintTool", u"R", 0), 65535u);
             EXPECT_EQ(RegReadDword(u"FreePaintTool", u"G", 9), 0u);
             EXPECT_EQ(RegReadDword(u"FreePaintTool", u"B", 9), 0u);
         }),
         CloseSaved()},
    });
    EXPECT_EQ(code, 0);
}

TEST_F(PaintPageTest, StampedStrokesAreRecordedAsOneWholeLayerStepAtEveryDeactivation) {
    // 9120 wide: L = 456, so size 455 at softness 100 stamps (a 1024-pixel tip).
    CZKDoc wide;
    ASSERT_TRUE(edtest::AddSolidLayer(&wide, 9120, 40, 0x2000, 0x2000, 0x2000));
    ASSERT_TRUE(edtest::AddSolidLayer(&wide, 9120, 40, 0x6000, 0x2000, 0x2000));
    wide.SelectLayer(1);  // a one-layer document would record snapshots instead
    int32_t activation = 0;
    std::vector<uint16_t> painted;
    // Calls the tool's handlers directly, so the whole stroke is finished when the lambda returns
    // and the same step can check it. It runs level at y 20, the middle of the 40-pixel canvas.
    const auto stroke = [this](int32_t x0, int32_t x1) {
        CFreePaintTool& t = Paint();
        t.OnLButtonDown(1, t.m_pView->CanvasToOverlay(plat::Point{x0, 20}));
        t.OnMouseMove(1, t.m_pView->CanvasToOverlay(plat::Point{x0, 20}), t.m_pView->CanvasToOverlay(plat::Point{x1, 20}));
        t.OnLButtonUp(1, t.m_pView->CanvasToOverlay(plat::Point{x1, 20}));
    };
    const int code = RunSteps({
        {Started(), Open(&wide)},
        PickPaint(),
        {CUiDriver::Act([&] {
             CFreePaintTool& t = Paint();
             activation = page->m_history.current;
             // The tool remembers the history position at which it was activated; deactivation
             // goes back to it before recording its single step.
             EXPECT_EQ(t.m_nActivationHistory, activation);
             t.m_brush.size = 455;
             t.m_brush.softness = 100;
             // Setting the fields alone leaves the old tip in place, so the tip must be rebuilt
             // before the stroke.
             ASSERT_TRUE(t.m_brush.BuildTip());
             ASSERT_EQ(t.m_brush.tip.width, 1024u);
             stroke(100, 160);
             EXPECT_EQ(t.m_bStamped, 1u);
             EXPECT_EQ(t.m_stroke.left, t.m_stroke.right) << "a stamped stroke has no rectangle";
             EXPECT_GT(t.m_segment.right, t.m_segment.left);
             painted = LayerPixels();
             DeactivateCurrentTool(page);
             ASSERT_EQ(page->m_history.current, activation + 1);
             // Entries count from 0. With activation at 0, the stroke adds entry 1, and
             // deactivation replaces it with another entry 1, leaving two entries; a stroke step
             // left behind would make three.
             ASSERT_EQ(int32_t(page->m_history.entries.size()), activation + 2) << "the stroke's own step is gone";
             EXPECT_EQ(page->m_history.entries.back().type, kStepLayer);
             // Live pixels are compared exactly, since they have not been through the history.
             // Comparing inside EXPECT_TRUE keeps a failure from printing vectors of over a
             // million values.
             EXPECT_TRUE(LayerPixels() == painted);
             page->PickTool(kFreePaintId);
         }),
         CUiDriver::Act([&] {
             CFreePaintTool& t = Paint();
             ASSERT_EQ(page->m_view.m_pTool, &t);
             // The first round moved the history on by one, so the base must be noted again.
             activation = page->m_history.current;
             t.m_brush.size = 30;
             ASSERT_TRUE(t.m_brush.BuildTip());
             stroke(500, 520);
             EXPECT_GT(t.m_stroke.right, t.m_stroke.left);
             ASSERT_EQ(page->m_history.current, activation + 1);
             painted = LayerPixels();
             DeactivateCurrentTool(page);
             ASSERT_EQ(page->m_history.current, activation + 1) << "rewound, then one whole-layer step";
             EXPECT_EQ(page->m_history.entries.back().type, kStepLayer);
             EXPECT_TRUE(LayerPixels() == painted);
             // The recorded step holds the final pixels.
             page->GoToStep(activation);
         }),
         CUiDriver::Act([&] {
             // Proves that going back really removed the stroke; without this, the comparison
             // after the redo could pass on pixels that never changed.
             EXPECT_GT(FarApart(LayerPixels(), painted), 0u);
             page->GoToStep(activation + 1);
         }),
         CUiDriver::Act([&] { EXPECT_EQ(FarApart(LayerPixels(), painted), 0u); }),
         CloseSaved()},
    });
    EXPECT_EQ(code, 0);
}

TEST_F(PaintPageTest, AStrokeOffTheLayerRecordsARectangleClampedToIt) {
    CZKDoc twoLayers;
    ASSERT_TRUE(edtest::AddSolidLayer(&twoLayers, 400, 300, 0x2000, 0x2000, 0x2000));
    ASSERT_TRUE(edtest::AddSolidLayer(&twoLayers, 100, 100, 0x8000, 0x1000, 0x1000));
    twoLayers.SelectLayer(1);
    const int code = RunSteps({
        {Started(), Open(&twoLayers)},
        PickPaint(),
        {CUiDriver::Act([&] {
             CFreePaintTool& t = Paint();
             const CZKLayer* layer = page->m_doc.layers[1];
             // The smaller layer sits centred on the canvas: (400 - 100) / 2 = 150. The stroke
             // from x 20 to x 60 therefore passes wholly to its left.
             ASSERT_EQ(layer->x, 150);
             const std::vector<uint16_t> before(layer->pixels.pixels,
                                                layer->pixels.pixels + size_t(100) * 100 * 4);
             const plat::Point a = t.m_pView->CanvasToOverlay(plat::Point{20, 20});
             const plat::Point b = t.m_pView->CanvasToOverlay(plat::Point{60, 30});
             t.OnLButtonDown(1, a);
             t.OnMouseMove(1, a, b);
             t.OnLButtonUp(1, b);
             EXPECT_TRUE(std::equal(before.begin(), before.end(), layer->pixels.pixels)) << "no pixel changes";
             const HistoryEntry& e = page->m_history.entries.back();
             // A step is recorded even though no pixel changed.
             ASSERT_EQ(e.type, kStepLayerRect);
             EXPECT_EQ(e.layerIndex, 1);
             HistoryRect r;
             // The entry's extra data is raw bytes, so it is copied into a HistoryRect instead of
             // being read through a cast pointer.
             std::memcpy(&r, e.extra, sizeof r);
             // In layer coordinates the stroke runs from x -130 to -90, so both side edges fall
             // below 0 and are brought up to it, leaving an empty rectangle.
             EXPECT_EQ(r.left, 0);
             EXPECT_EQ(r.top, 0);
             EXPECT_EQ(r.right, 0) << "clamped: right not below left";
             EXPECT_EQ(r.bottom, 0);
         }),
         CloseSaved()},
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
