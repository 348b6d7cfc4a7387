// The colour picker through the program on the headless backend: OK and
// Cancel, the wheel, the lightness bar, the presets and the exact entry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>

#include "editor/ColorPicker.h"
#include "editor/support/DocumentApp.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Text.h"
#include "ui/controls/Panel.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;
using Step = CUiDriver::Step;

// Each row pairs a typed text with the triple it must give, or with nullopt where the parser must
// refuse it. Hex takes six digits of either case, with at most one # before them and spaces
// allowed around: c86432 is 0xC8, 0x64, 0x32, so 200, 100, 50. Decimal takes three numbers from 0
// to 255 with commas between; an empty field, a sign, a fourth number and a four-digit 0001 are
// all refused.
TEST(ColorPickerEntryTest, ParsesHexAndDecimalTriplesOnly) {
    const struct {
        const char16_t* text;
        std::optional<std::array<uint8_t, 3>> rgb;
    } cases[] = {
        {u"#808080", std::array<uint8_t, 3>{128, 128, 128}},
        {u"#FF0000", std::array<uint8_t, 3>{255, 0, 0}},
        {u"c86432", std::array<uint8_t, 3>{200, 100, 50}},
        {u"  #0a0B0c ", std::array<uint8_t, 3>{10, 11, 12}},
        {u"200, 100, 50", std::array<uint8_t, 3>{200, 100, 50}},
        {u"0,0,255", std::array<uint8_t, 3>{0, 0, 255}},
        {u"12, 300, 4", std::nullopt},
        {u"12, 30", std::nullopt},
        {u"12, 30, 4, 5", std::nullopt},
        {u"-1, 2, 3", std::nullopt},
        {u"1,,2", std::nullopt},
        {u"0001, 2, 3", std::nullopt},
        {u"#12345", std::nullopt},
        {u"#1234567", std::nullopt},
        {u"##123456", std::nullopt},
        {u"#12345G", std::nullopt},
        {u"", std::nullopt},
        {u"red", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.text));
        // The start values 1, 2, 3 match no accepted row, so a parser that returns true without
        // writing the triple fails the checks below.
        uint8_t rgb[3] = {1, 2, 3};
        EXPECT_EQ(ParseColourEntry(c.text, rgb), c.rgb.has_value());
        if (c.rgb) {
            EXPECT_EQ(rgb[0], (*c.rgb)[0]);
            EXPECT_EQ(rgb[1], (*c.rgb)[1]);
            EXPECT_EQ(rgb[2], (*c.rgb)[2]);
        }
    }
    // Null for both the text and the output must be refused without touching either pointer.
    EXPECT_FALSE(ParseColourEntry(nullptr, nullptr));
}

// Each test builds complete picks as step lists, and RunPicks plays them in a single run of the
// program. PickColor returns its colour when the dialog ends, so the steps in between work on the
// open dialog and the results can be compared once the run is over.
class ColorPickerTest : public edtest::DocumentApp {
protected:
    // One pick: PickColor of `start` runs from a dispatched message; `act`
    // works on the running dialog, then `end` (1 OK, 2 Cancel) is pressed.
    using Action = std::function<void(CColorPickerDlg&)>;
    // This builds the steps and runs nothing yet. The result pointer is copied into the first
    // step, so the variable behind it must outlive RunPicks.
    std::vector<Step> Pick(WorkingColour start, std::vector<Action> acts, int32_t end, WorkingColour* result) {
        std::vector<Step> steps{Dispatched([=] { *result = PickColor(start); }),
                                CUiDriver::WaitFor([this] { return Dialog() != nullptr; })};
        // Dialog() is asked for when the step runs, since no dialog exists while the list is being
        // built. Each action gets a step of its own, in the order given.
        for (const Action& act : acts)
            steps.push_back(CUiDriver::Act([=, this] { act(*Dialog()); }));
        steps.push_back(CUiDriver::Act([=, this] { ClickAt(driver->Centre(Dialog()->GetControl(end))); }));
        // Without this wait the next pick could take the closing dialog for its own, because its
        // first wait asks just for some open picker.
        steps.push_back(CUiDriver::WaitFor([this] { return Dialog() == nullptr; }));
        return steps;
    }
    void PressEntry(CColorPickerDlg& d) { ClickAt(driver->Centre(d.GetControl(CColorPickerDlg::kEntryButtonId))); }
    CColorPickerDlg* Dialog() const { return driver->TopModal<CColorPickerDlg>(); }
    void Press(CColorPickerDlg& d, int32_t x, int32_t y) { ClickAt(driver->ClientPoint(&d, plat::Point{x, y})); }
    // The working colour of an 8-bit sRGB colour, as a picture's pixel converts.
    static WorkingColour Converted(uint8_t r, uint8_t g, uint8_t b) {
        OwnedBitmap32 one;
        OwnedBitmap64 out;
        EXPECT_TRUE(one.Create(1, 1) && out.Create(1, 1));
        // The pixel is packed with alpha in the top byte, then red, green and blue: 200, 100, 50
        // becomes 0xFFC86432.
        one.Row32(0)[0] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        EXPECT_EQ(SrgbToWorking(&one, &out), 1);
        WorkingColour c;
        std::copy(out.pixels, out.pixels + 4, c.bgra);
        return c;
    }
    // The expected values come in the order blue, green, red, as in bgra. Alpha is not compared;
    // the tests check it separately where it tells OK from Cancel.
    static void ExpectRgb(const WorkingColour& c, uint16_t b, uint16_t g, uint16_t r) {
        EXPECT_EQ(c.bgra[0], b);
        EXPECT_EQ(c.bgra[1], g);
        EXPECT_EQ(c.bgra[2], r);
    }
    void RunPicks(std::vector<std::vector<Step>> picks) {
        std::vector<Step> steps{Started()};
        for (auto& p : picks)
            steps.insert(steps.end(), p.begin(), p.end());
        steps.push_back(Close());
        EXPECT_EQ(Run({}, steps), 0);
    }
};

TEST_F(ColorPickerTest, OkAndCancelAndTheWheel) {
    // Alpha 0x4444 is neither of the values a pick returns, 0 after Cancel and 0xFFFF after OK, so
    // a start alpha passed straight through would be noticed.
    const WorkingColour start{{0x1000, 0x2000, 0x3000, 0x4444}};
    WorkingColour cancelled, kept, centre, rim;
    // The dialog is gone by the time the checks run, so m_hsl is copied while it is still open.
    // Element 0 is the lightness, 1 the saturation and 2 the hue.
    uint16_t centreHsl[4] = {}, rimHsl[4] = {};
    RunPicks({
        Pick(start, {}, 2, &cancelled),
        Pick(start, {}, 1, &kept),
        Pick(start, {[&](CColorPickerDlg& d) { Press(d, d.m_nWheelX, d.m_nWheelY); },
                     [&](CColorPickerDlg& d) { std::copy(d.m_hsl, d.m_hsl + 4, centreHsl); }},
             1, &centre),
        Pick(start, {[&](CColorPickerDlg& d) { Press(d, d.m_nWheelX + d.m_nWheelRadius + 3, d.m_nWheelY); },
                     [&](CColorPickerDlg& d) {
                         std::copy(d.m_hsl, d.m_hsl + 4, rimHsl);
                         Shot("colour_picker.png");
                     }},
             1, &rim),
    });
    ExpectRgb(cancelled, 0x1000, 0x2000, 0x3000);
    // Cancel hands back the start colour as well, so alpha 0 is what tells a cancelled pick from
    // an accepted one.
    EXPECT_EQ(cancelled.bgra[3], 0);
    ExpectRgb(kept, 0x1000, 0x2000, 0x3000);
    EXPECT_EQ(kept.bgra[3], 0xFFFF);
    EXPECT_EQ(centreHsl[1], 0) << "saturation 0 at the centre";
    // Presses at the centre and beyond the rim both end at the middle lightness, so the picked
    // colour is neither black nor white and the hue can show.
    EXPECT_EQ(centreHsl[0], 0x8000);
    EXPECT_EQ(centre.bgra[0], centre.bgra[1]) << "grey";
    EXPECT_EQ(centre.bgra[1], centre.bgra[2]);
    EXPECT_EQ(centre.bgra[3], 0xFFFF);
    EXPECT_EQ(rimHsl[1], 0xFFFF) << "full saturation 3 pixels beyond the rim";
    EXPECT_EQ(rimHsl[2], 0) << "red at the right";
    EXPECT_EQ(rimHsl[0], 0x8000);
    EXPECT_GT(rim.bgra[2], rim.bgra[1]);
    EXPECT_EQ(rim.bgra[1], rim.bgra[0]);
}

TEST_F(ColorPickerTest, TheBarThePresetsAndTheExactEntry) {
    const WorkingColour start{{0x1000, 0x2000, 0x3000, 0}};
    WorkingColour top, above, presetBar, grey, red, mixed, refused, cancelled;
    uint16_t topHsl[4] = {}, aboveHsl[4] = {}, presetHsl[4] = {};
    // dy counts down from the bar's top edge, so a negative value presses above the bar; x is the
    // middle of the bar.
    const auto barPress = [this](int32_t dy) {
        return [this, dy](CColorPickerDlg& d) { Press(d, (d.m_bar.left + d.m_bar.right) / 2, d.m_bar.top + dy); };
    };
    const auto hslInto = [](uint16_t* out) {
        return [out](CColorPickerDlg& d) { std::copy(d.m_hsl, d.m_hsl + 4, out); };
    };
    // The entry boxes take these texts in order, one for each pick that presses the entry button.
    // Five picks do so and four texts exist, so the order of the picks below must match this list.
    boxes.typed = {u"#808080", u"#FF0000", u"200, 100, 50", u"12, 300, 4"};
    const auto entry = [this](CColorPickerDlg& d) { PressEntry(d); };
    RunPicks({
        Pick(start, {barPress(0), hslInto(topHsl)}, 1, &top),
        Pick(start, {barPress(-4), hslInto(aboveHsl)}, 1, &above),
        Pick(start,
             {[this](CColorPickerDlg& d) {
                  // Item 1 is the black preset. The bar press after it raises the lightness while
                  // hue and saturation stay 0, so the pick ends in a grey above black.
                  const PanelItem* item = d.m_presetPanel.FindItem(1);
                  ASSERT_NE(item, nullptr);
                  ClickAt(driver->ClientPoint(&d.m_presetPanel, plat::Point{item->rect.left + 8, item->rect.top + 8}));
              },
              barPress(30), hslInto(presetHsl)},
             1, &presetBar),
        Pick(start, {entry}, 1, &grey),
        Pick(start, {entry}, 1, &red),
        Pick(start, {entry}, 1, &mixed),
        Pick(start, {entry}, 1, &refused),
        Pick(start, {entry}, 1, &cancelled),  // nothing typed: Cancel
    });
    EXPECT_EQ(topHsl[0], 0) << "the top row is black";
    ExpectRgb(top, 0, 0, 0);
    EXPECT_EQ(aboveHsl[0], 0) << "within the margin above the bar";
    EXPECT_EQ(presetHsl[1], 0) << "black keeps saturation 0";
    EXPECT_EQ(presetHsl[2], 0);
    EXPECT_GT(presetHsl[0], 0);
    EXPECT_EQ(presetBar.bgra[0], presetBar.bgra[1]);
    EXPECT_EQ(presetBar.bgra[1], presetBar.bgra[2]);
    EXPECT_GT(presetBar.bgra[0], 0);

    // This pins the grey to the table entry for 128 directly; the loop below compares all three
    // typed colours with what a picture's pixel of that colour converts to.
    ExpectRgb(grey, SrgbToLinearTable[128], SrgbToLinearTable[128], SrgbToLinearTable[128]);
    for (const auto& [got, want] : {std::pair{grey, Converted(128, 128, 128)}, std::pair{red, Converted(255, 0, 0)},
                                    std::pair{mixed, Converted(200, 100, 50)}}) {
        ExpectRgb(got, want.bgra[0], want.bgra[1], want.bgra[2]);
        EXPECT_EQ(got.bgra[3], 0xFFFF);
    }
    // The 300 in the typed text is out of range, so the entry changes nothing and the OK that
    // follows returns the start colour.
    ExpectRgb(refused, 0x1000, 0x2000, 0x3000);
    // Here just the entry box was cancelled; the picker itself still ended with OK.
    ExpectRgb(cancelled, 0x1000, 0x2000, 0x3000);
    ASSERT_EQ(boxes.questions.size(), 5u);
    EXPECT_EQ(boxes.questions[0].prompt, std::u16string(LookupText(u"dlgColourEntry")));
    // The bytes come out as blue, green, red, alpha, so they are read backwards to write the usual
    // red, green, blue hex text.
    uint8_t shown[4];
    WorkingPixelToBgra8(start.bgra, shown);
    EXPECT_EQ(boxes.questions[0].initial, plat::Format(u"#%02X%02X%02X", shown[2], shown[1], shown[0]))
        << "the entry starts at the colour";
}

}  // namespace
