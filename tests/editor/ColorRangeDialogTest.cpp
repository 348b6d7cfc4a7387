// The colour-range dialog through the whole program on a document page of a
// picture whose left half is red and right half blue: the check boxes, the
// preset menu, the preview, the messages of an empty choice and OK in each
// combine mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor/ColorRangeTool.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "imagecore/SavedArea.h"
#include "ui/controls/CheckBox.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;
using Step = CUiDriver::Step;

// The steps share the page and look the dialog up afresh each time, because both come into being
// during the run, after the step list has been built.
class ColorRangeDialogTest : public edtest::DocumentApp {
protected:
    CSelColorDlg* Dialog() const { return driver->TopModal<CSelColorDlg>(); }
    // A control that is missing or is not a check box also reads as unchecked. The dialog must be
    // open.
    bool Checked(int32_t id) const {
        const auto* box = dynamic_cast<const CSCheckBox*>(Dialog()->GetControl(id));
        return box && box->IsChecked();
    }
    void ClickControl(int32_t id) { driver->Click(Dialog()->GetControl(id)); }
    Step OpenDialog() {
        return CUiDriver::Act([this] { ClickAt(ToolItem(page, 4)); });
    }
    Step DialogShows() {
        return CUiDriver::WaitFor([this] { return Dialog() != nullptr; });
    }
    Step DialogGone() {
        return CUiDriver::WaitFor([this] { return Dialog() == nullptr; });
    }
    // The selection must have pixels before this is called; 255 is fully selected and 0 is not
    // selected.
    uint8_t Sel(int32_t x, int32_t y) const { return page->m_doc.selection.Row(uint32_t(y))[x]; }
    // The count covers the whole run so far, so a second showing of the same message is awaited as
    // 2, not as 1.
    size_t Told(const char16_t* key) const {
        return size_t(std::count_if(boxes.boxes.begin(), boxes.boxes.end(),
                                    [key](const auto& b) { return b.text == LookupText(key); }));
    }
    // Null until the OpenPicture step has run, so steps must read it when they run and not copy it
    // while the list is built.
    CDocumentPage* page = nullptr;
};

TEST_F(ColorRangeDialogTest, TheBoxesThePresetAndTheEmptyChoice) {
    const int code = Run(
        {},
        {Started(), OpenPicture(page), OpenDialog(), DialogShows(), CUiDriver::Act([&] {
             EXPECT_TRUE(Checked(CSelColorDlg::kAll));
             EXPECT_TRUE(Checked(CSelColorDlg::kReplace));
             EXPECT_TRUE(Checked(CSelColorDlg::kTransparentMode));
             // The hue selector is off as long as the hue box is unchecked; checking the box turns
             // it on in the next step.
             EXPECT_EQ(Dialog()->m_selector.m_bEnabled, 0);
             ClickControl(CSelColorDlg::kPreviewButton);
         }),
         CUiDriver::WaitFor([&] { return Told(u"atleastonesel") == 1; }),
         CUiDriver::Act([&] { ClickControl(1); }),  // OK
         CUiDriver::WaitFor([&] { return Told(u"atleastonesel") == 2; }), CUiDriver::Act([&] {
             ASSERT_NE(Dialog(), nullptr) << "the dialog stays";
             ClickControl(CSelColorDlg::kHue);
             ClickControl(CSelColorDlg::kShadow);
         }),
         CUiDriver::Act([&] {
             EXPECT_EQ(Dialog()->m_selector.m_bEnabled, 1);
             ClickControl(CSelColorDlg::kEdge);
         }),
         CUiDriver::Act([&] {
             // Edge and the other choices exclude each other: checking the edge clears hue and
             // shadow, and the preset chosen later clears the edge again.
             EXPECT_TRUE(Checked(CSelColorDlg::kEdge));
             EXPECT_FALSE(Checked(CSelColorDlg::kHue));
             EXPECT_FALSE(Checked(CSelColorDlg::kShadow));
             ClickControl(CSelColorDlg::kPreset);
         }),
         CUiDriver::WaitFor([&] {
             // The click below takes its place from an item's position, so the menu has to be both
             // visible and idle first.
             const CSMenu& menu = Dialog()->m_presetMenu;
             return menu.m_bVisible.load() != 0 && menu.State() == CSMenu::kIdle;
         }),
         CUiDriver::Act([&] {
             const CSMenu& menu = Dialog()->m_presetMenu;
             // Items 0 to 5 are presets, 6 is the separator and 7 is the last preset, so an item's
             // index is not always its place among the presets.
             ASSERT_EQ(menu.ItemCount(), 8u) << "seven presets and a separator";
             EXPECT_EQ(menu.Item(6)->separator, 1);
             // The skin item.
             ClickAt(driver->ClientPoint(&menu, plat::Point{menu.Width() / 2, menu.Item(7)->top + 10}));
         }),
         CUiDriver::WaitFor([&] { return Checked(CSelColorDlg::kMidtone); }), CUiDriver::Act([&] {
             EXPECT_FALSE(Checked(CSelColorDlg::kEdge)) << "a preset clears the edge";
             EXPECT_TRUE(Checked(CSelColorDlg::kHue));
             EXPECT_TRUE(Checked(CSelColorDlg::kMidtone));
             EXPECT_EQ(Dialog()->m_selector.m_nOffset, 18204);
             EXPECT_EQ(Dialog()->m_selector.m_nHandles[3], 29966);
         }),
         // The frame timer previews what changed.
         CUiDriver::WaitFor([&] { return Dialog()->m_bPreviewShown; }), CUiDriver::Act([&] {
             // The preview has the full width of the picture, whose colours meet at 800.
             EXPECT_EQ(Dialog()->m_previewImage.width, 1600u);
             Shot("colour-range-dialog.png");
             ClickControl(2);  // Cancel
         }),
         DialogGone(), CUiDriver::Act([&] {
             EXPECT_EQ(page->m_view.m_pTool, nullptr);
             // The preview has been drawn by now, so this shows that previewing leaves the
             // document's selection alone.
             EXPECT_FALSE(page->m_doc.selection.HasPixels()) << "Cancel changes nothing";
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

TEST_F(ColorRangeDialogTest, RedThenOkInEachCombineMode) {
    struct Case {
        int32_t radio;
        plat::Rect before;
        // Probes: a red point of the old selection, a red one outside it,
        // a blue one inside it, a blue one outside.
        uint8_t redIn, redOut, blueIn, blueOut;
    };
    // The old selection runs from 700 to 900 and so straddles the colour border at 800. The probes
    // at x 750, 100, 850 and 1500 are red inside, red outside, blue inside and blue outside. Add
    // leaves out the last alone; subtract takes red away from the old selection and keeps only the
    // blue at 850.
    const Case cases[] = {
        {CSelColorDlg::kReplace, {700, 0, 900, 1000}, 255, 255, 0, 0},
        {CSelColorDlg::kAdd, {700, 0, 900, 1000}, 255, 255, 255, 0},
        {CSelColorDlg::kSubtract, {700, 0, 900, 1000}, 0, 0, 255, 0},
    };
    std::vector<Step> steps = {Started(), OpenPicture(page)};
    for (const Case& c : cases) {
        steps.push_back(CUiDriver::Act([this, c] {
            ASSERT_TRUE(edtest::SelectRect(&page->m_doc, c.before));
            // The document holds plain pointers, so each area is deleted before the list is
            // cleared. Starting from an empty list lets every case expect exactly one saved area.
            for (SavedArea* area : page->m_doc.areas)
                DeleteSavedArea(area);
            page->m_doc.areas.clear();
            ClickAt(ToolItem(page, 4));
        }));
        steps.push_back(DialogShows());
        steps.push_back(CUiDriver::Act([this, c] {
            // The preset is sent as the menu's own message, without opening the menu.
            Dialog()->PostSpriteMessage(SM_MENU_ITEM, 1, 0);  // Red
            ClickControl(c.radio);
        }));
        // OK has a step of its own, so that the posted preset and the radio click can take effect
        // first.
        steps.push_back(CUiDriver::Act([this] { ClickControl(1); }));
        steps.push_back(DialogGone());
        steps.push_back(CUiDriver::Act([this, c] {
            SCOPED_TRACE(c.radio);
            EXPECT_EQ(page->m_view.m_pTool, nullptr) << "the tool never becomes current";
            ASSERT_TRUE(page->m_doc.selection.HasPixels());
            EXPECT_EQ(Sel(750, 500), c.redIn);
            EXPECT_EQ(Sel(100, 500), c.redOut);
            EXPECT_EQ(Sel(850, 500), c.blueIn);
            EXPECT_EQ(Sel(1500, 500), c.blueOut);
            ASSERT_EQ(page->m_doc.areas.size(), 1u);
            EXPECT_EQ(std::u16string(page->m_doc.areas[0]->name), std::u16string(LookupText(u"Lastarea")));
            // The saved area is the selection from before OK. Its left edge tells them apart in
            // every mode, as the new selection starts at 0 after replace and add, and at 800 after
            // subtract.
            EXPECT_EQ(page->m_doc.areas[0]->left, 700);
        }));
    }
    steps.push_back(Close());
    EXPECT_EQ(Run({}, std::move(steps)), 0);
}

}  // namespace
