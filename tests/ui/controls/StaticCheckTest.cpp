// Static text, check boxes and radio buttons on the headless window.
#include <gtest/gtest.h>

#include <string>

#include "platform/WindowMessages.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/RadioButton.h"
#include "ui/controls/StaticText.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Draws static texts, check boxes and radio buttons and checks their pixels, values and messages.
// The drawing tests go through Drawn, which renders one frame and reduces a back buffer to the
// rows and columns that hold a visible pixel. The box tests feed clicks and keys to a control and
// then count the recorded messages, so what a directly called handler has posted must be
// dispatched first.
class StaticCheckTest : public uitest::ControlsFixture {
protected:
    // The rows and columns of a drawn static control that are not transparent.
    struct Coverage {
        std::vector<bool> rows, columns;
        int count = 0;
    };
    // The frame is rendered first; the lock then keeps the buffer still while it is scanned. Any
    // non-zero alpha counts as drawn, so faint anti-aliased edges are included.
    Coverage Drawn(CSStaticText& text) {
        driver->Frames(1);
        std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
        const Bitmap32& b = text.m_backBuffer;
        Coverage c{std::vector<bool>(b.height), std::vector<bool>(b.width), 0};
        for (uint32_t y = 0; y < b.height; ++y)
            for (uint32_t x = 0; x < b.width; ++x)
                if (b.Row32(y)[x] >> 24) {
                    c.rows[y] = c.columns[x] = true;
                    ++c.count;
                }
        return c;
    }
};

TEST_F(StaticCheckTest, SeparatorsAndText) {
    const struct {
        plat::Rect rect;
        const char16_t* text;
        std::vector<int> rows;  // rows drawn (-1: the text, somewhere)
        std::vector<int> columns;
    } cases[] = {
        {{10, 10, 166, 11}, nullptr, {0}, {}},
        {{10, 20, 166, 22}, nullptr, {0, 1}, {}},
        {{10, 30, 11, 70}, nullptr, {}, {0}},
        {{200, 10, 204, 14}, u"Text", {0, 1}, {}},
    };
    for (const auto& c : cases) {
        auto text = Control<CSStaticText>(5, c.rect, 0, c.text);
        const Coverage got = Drawn(*text);
        // An empty list leaves its axis unchecked; otherwise the listed rows must be drawn and the
        // others clear. In the 4 by 4 case rows 0 and 1 are drawn and rows 2 and 3 stay clear,
        // although a text was given.
        for (size_t y = 0; y < got.rows.size() && !c.rows.empty(); ++y)
            EXPECT_EQ(got.rows[y], std::find(c.rows.begin(), c.rows.end(), int(y)) != c.rows.end()) << y;
        for (size_t x = 0; x < got.columns.size() && !c.columns.empty(); ++x)
            EXPECT_EQ(got.columns[x], std::find(c.columns.begin(), c.columns.end(), int(x)) != c.columns.end()) << x;
        if (c.rect.bottom - c.rect.top == 1) {
            std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
            // Grey 80, anti-aliased.
            const uint32_t p = text->m_backBuffer.Row32(0)[50];
            EXPECT_GE(p >> 24, 250u);
            EXPECT_NEAR(int(p & 0xFF), 0x50, 2);
            EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
        }
        EXPECT_EQ(text->m_nLayer, 2);
    }
}

TEST_F(StaticCheckTest, TextTallerThanTheControlIsNotDrawn) {
    auto fits = Control<CSStaticText>(5, plat::Rect{10, 100, 300, 160}, 0, u"One line of text");
    EXPECT_GT(Drawn(*fits).count, 0);
    auto tall = Control<CSStaticText>(6, plat::Rect{10, 200, 60, 220}, 0, u"Several words that wrap to lines");
    // Confirms the premise: the text wrapped to 50 pixels needs more than the control's 20 pixels
    // of height, so the zero below means it was left out whole, not clipped.
    EXPECT_GT(tall->m_textMask.height, 20u);
    EXPECT_EQ(Drawn(*tall).count, 0);
}

TEST_F(StaticCheckTest, StaticValueIsCutIntoTheBuffer) {
    auto text = Control<CSStaticText>(5, plat::Rect{10, 100, 300, 160}, 0, u"abcdefghijklmnopqrst");
    // Room for 10 units: a longer value keeps 7 characters, then two dots and the terminator.
    char16_t buffer[10];
    text->GetValue(buffer, 10);
    EXPECT_EQ(std::u16string(buffer), u"abcdefg..");
    text->SetValue(u"other");
    text->GetValue(buffer, 10);
    EXPECT_EQ(std::u16string(buffer), u"other");
}

TEST_F(StaticCheckTest, CheckValueFromText) {
    auto box = Control<CSCheckBox>(9, plat::Rect{10, 100, 300, 126}, 0, u"Keep");
    char16_t buffer[4];
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {{u"5", u"1"}, {u"abc", u"0"}, {u"1", u"1"}, {u"0", u"0"}, {u"-2", u"1"}};
    for (const auto& c : cases) {
        // One box takes the cases in turn, and the expected state flips each time (1, 0, 1, 0, 1),
        // so a SetValue that did nothing would show. Text that is no number counts as 0, and a
        // negative number still checks the box.
        box->SetValue(c.in);
        box->GetValue(buffer, 4);
        EXPECT_EQ(std::u16string(buffer), c.out) << std::u16string(c.in).size();
    }
}

TEST_F(StaticCheckTest, CheckBoxTogglesAndReports) {
    auto box = Control<CSCheckBox>(9, plat::Rect{10, 100, 300, 126}, 0, u"Keep");
    driver->Click(box.get());
    EXPECT_TRUE(box->IsChecked());
    box->OnKeyDown(32, 1, 0);
    EXPECT_FALSE(box->IsChecked());
    wnd->DispatchPending();
    const auto messages = Messages(SM_CHECK_TOGGLED);
    ASSERT_EQ(messages.size(), 2u);
    // The message carries the control's id in wparam and the new state in lparam: 1 after the
    // click, 0 after the key.
    EXPECT_EQ(messages[0].wparam, 9u);
    EXPECT_EQ(messages[0].lparam, 1u);
    EXPECT_EQ(messages[1].lparam, 0u);
}

TEST_F(StaticCheckTest, CheckedRadioSendsNothing) {
    auto radio = Control<CSRatioButton>(11, plat::Rect{10, 100, 300, 126}, 0, u"Fit");
    driver->Click(radio.get());
    ASSERT_EQ(Messages(SM_CHECK_TOGGLED).size(), 1u);
    EXPECT_EQ(Messages(SM_CHECK_TOGGLED)[0].lparam, 1u);
    // Neither a second click nor the key may uncheck a radio button that is already checked, so
    // the count stays at the one message from the first click.
    driver->Click(radio.get());
    radio->OnKeyDown(32, 1, 0);
    wnd->DispatchPending();
    EXPECT_EQ(Messages(SM_CHECK_TOGGLED).size(), 1u);
    EXPECT_TRUE(radio->IsChecked());
}

TEST_F(StaticCheckTest, DisabledBoxesKeepTheirState) {
    auto box = Control<CSCheckBox>(9, plat::Rect{10, 100, 300, 126}, 0, u"Keep");
    auto radio = Control<CSRatioButton>(11, plat::Rect{10, 140, 300, 166}, 0, u"Fit");
    box->m_bEnabled = radio->m_bEnabled = 0;
    // The cast gives both list elements one type, which the braced list needs. The handlers are
    // called directly, so it is the controls' own check of m_bEnabled that is tested, not the
    // window's mouse routing.
    for (CSCheckBox* c : {box.get(), static_cast<CSCheckBox*>(radio.get())}) {
        c->OnLButtonDown({5, 5}, 0);
        c->OnKeyDown(32, 1, 0);
        EXPECT_FALSE(c->IsChecked());
    }
    wnd->DispatchPending();
    EXPECT_TRUE(Messages(SM_CHECK_TOGGLED).empty());
}

}  // namespace
