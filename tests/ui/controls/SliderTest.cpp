// The slider on the headless window.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "ui/controls/Slider.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

// Exercises a slider with a value label and step buttons: how range, width and scale give the
// step, how values are shown and typed, and when a change is reported. Slider() writes the fields
// directly and refreshes the label itself, and the tests then act through clicks, drags or direct
// handler calls. Reports are queued, so a test has to call DispatchPending() before it counts
// them; Click() does that. Input boxes and message boxes are answered and recorded by the scripted
// `boxes`, so no test waits for a user.
class SliderTest : public uitest::ControlsFixture {
protected:
    // A slider whose travel area is `travel` pixels wide.
    std::unique_ptr<CSliderSprite> Slider(int32_t travel, int32_t minimum = 0, int32_t maximum = 100,
                                          int32_t scale = 1, int32_t value = 0) {
        // The label, buttons and margins take 85 pixels of the width; the rest is the track.
        auto s = Control<CSliderSprite>(9, plat::Rect{20, 20, 20 + travel + 85, 40}, 2);
        s->m_nMin = minimum;
        s->m_nMax = maximum;
        s->m_nScale = scale;
        s->m_nValue = value;
        s->UpdateValueLabel();
        driver->Frames(1);
        return s;
    }
    // A click that is not the second half of a double-click.
    void Click(CSprite* button) {
        // Without the wait, two calls in a row would form a double-click.
        wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
        driver->Click(button);
        wnd->DispatchPending();
    }
    std::u16string Label(CSliderSprite& s) { return s.m_valueButton.Caption(); }
    size_t Reports() { return Messages(SM_SLIDER_CHANGED).size(); }
    plat::Point At(CSliderSprite& s, plat::Point local) { return driver->ClientPoint(&s, local); }

    // `typed` holds the answers to be given in order, `questions` records the input boxes and
    // `boxes` the message boxes.
    uitest::CScriptedMessageBoxes boxes;
};

TEST_F(SliderTest, StepFollowsRangeTravelAndScale) {
    struct Case {
        // A range of 1000 over 200 pixels is 5 a pixel. A scale of 2 brings that down to 2 in
        // whole numbers, and a scale of 10 to less than 1, which is raised to 1, as is 100 over
        // 200.
        int32_t travel, maximum, scale, step;
    } cases[] = {{200, 100, 1, 1}, {200, 1000, 1, 5}, {200, 1000, 2, 2}, {200, 1000, 10, 1}};
    for (const Case& c : cases) {
        auto s = Slider(c.travel, 0, c.maximum, c.scale);
        EXPECT_EQ(s->TrackRect().Width(), c.travel);
        EXPECT_EQ(s->Step(), c.step) << c.maximum << " " << c.scale;
    }
}

TEST_F(SliderTest, LabelShowsTheScaledValueAndSuffix) {
    auto s = Slider(200, 0, 100, 10, 15);
    plat::StrCopy(s->m_szSuffix, 8, u"x");
    s->UpdateValueLabel();
    // The stored value is a whole number and the scale its divisor: 15 / 10 is shown as 1.5.
    EXPECT_EQ(Label(*s), u"1.5x");
    s->m_nScale = 1;
    s->m_szSuffix[0] = 0;
    s->UpdateValueLabel();
    EXPECT_EQ(Label(*s), u"15");
    char16_t value[16];
    s->GetValue(value, 16);
    EXPECT_EQ(std::u16string(value), u"15");
    // Leading spaces are skipped, and 250 is cut to the maximum of 100.
    s->SetValue(u"  250");  // clamped
    EXPECT_EQ(s->m_nValue.load(), 100);
    // The report is only queued by SetValue; it arrives with the dispatch.
    EXPECT_EQ(Reports(), 0u);
    wnd->DispatchPending();
    EXPECT_EQ(Reports(), 1u);
}

TEST_F(SliderTest, TypedFractionSetsTheValueAndALetterShowsTheFormatMessage) {
    auto s = Slider(200, 0, 100, 100, 10);
    // One answer for each of the three clicks: a valid fraction, a letter and a division by zero.
    boxes.typed = {u"1/4", u"abc", u"5/0"};
    for (int i = 0; i < 3; ++i)
        Click(&s->m_valueButton);
    ASSERT_EQ(boxes.questions.size(), 3u);
    // Initial text and limits are shown in scaled units: 10 / 100 is 0.1 and the maximum 100 / 100
    // is 1.
    EXPECT_EQ(boxes.questions[0].initial, u"0.1");
    EXPECT_EQ(boxes.questions[0].prompt, u"Enter a value from 0 to 1:");
    EXPECT_EQ(boxes.questions[0].maxLength, 31u);
    // The input box is placed at the slider's top right corner, given in window coordinates.
    plat::Point corner{s->Width(), 0};
    s->PointToWindow(corner);
    EXPECT_EQ(boxes.questions[0].position, PackPosition(corner.x, corner.y));
    // 1/4 times the scale of 100. The two refused answers leave it there and send no report, so
    // the count below stays 1.
    EXPECT_EQ(s->m_nValue.load(), 25);
    ASSERT_EQ(boxes.boxes.size(), 2u);  // the letter and the zero divisor
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
    EXPECT_EQ(boxes.boxes[0].text, u"Please enter a number.");
    EXPECT_EQ(Reports(), 1u);
}

// A language file's prompt that does not take two numbers is not used as a format.
TEST_F(SliderTest, PromptThatDoesNotTakeTwoNumbersFallsBackToTheProgramsText) {
    auto overlay = [](std::u16string_view text) {
        CStringTable language;
        language.AddText(u"sliderInputTip", text);
        language.Sort();
        UIResources().stringTable.ApplyLanguage(language);
    };
    // A copy, because the overlay replaces the text in the shared string table.
    const std::u16string original = LookupText(u"sliderInputTip");
    // Two numbers leave nothing for the third field.
    overlay(u"From %s to %s %d");
    auto s = Slider(200, 0, 100, 1, 10);
    Click(&s->m_valueButton);
    // Restored before the checks: a failed ASSERT leaves the test at once, and later tests would
    // see the changed prompt.
    overlay(original);
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0].prompt, u"Enter a value from 0 to 100:");
}

TEST_F(SliderTest, PlusAtTheMaximumReportsAgain) {
    auto s = Slider(200, 0, 100, 1, 100);
    // The value is already 100 and cannot rise, yet each click is expected to send its report.
    Click(&s->m_plus);
    Click(&s->m_plus);
    const auto reports = Messages(SM_SLIDER_CHANGED);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].wparam, 100u);
    EXPECT_EQ(reports[1].lparam, 1u);
    Click(&s->m_minus);
    EXPECT_EQ(s->m_nValue.load(), 99);
    Click(&s->m_plus);  // the other button right after: the press is not lost in the capture hand-over
    EXPECT_EQ(s->m_nValue.load(), 100);
}

// Two clicks on - or + in quick succession are two steps: the second press
// comes as a double-click message, and it presses the button all the same.
TEST_F(SliderTest, QuickClicksOnTheStepButtonsEachStep) {
    for (const uint32_t apartMs : {0u, 120u, 300u}) {
        auto s = Slider(200, 0, 1000, 1, 500);  // a step of 5
        // The order matters: plus takes 500 to 510, then minus starts from 510 and returns to 500.
        for (CSButton* button : {&s->m_plus, &s->m_minus}) {
            const int doubleClicks = Recording().doubleClicks;
            const size_t reports = Reports();
            Click(button);
            wnd->AdvanceTime(apartMs);
            // Calls the driver directly, since Click() would first let the double-click time run
            // out.
            driver->Click(button);
            wnd->DispatchPending();
            EXPECT_EQ(Recording().doubleClicks, doubleClicks + 1) << apartMs;
            EXPECT_EQ(s->m_nValue.load(), button == &s->m_plus ? 510 : 500) << apartMs;
            EXPECT_EQ(Reports(), reports + 2) << apartMs;
        }
    }
}

TEST_F(SliderTest, DragMovesTheLabelAndReportsOnceAtTheEnd) {
    auto s = Slider(200, 0, 1000, 1, 0);
    const plat::Rect thumb = s->ThumbRect();
    // Two pixels inside the thumb. The value follows the distance moved from here, so the 2 does
    // not show in it.
    const plat::Point start = At(*s, {thumb.left + 2, 10});
    driver->MoveTo(start);
    driver->Press(start);
    ASSERT_TRUE(s->m_bDragging);
    for (int dx : {20, 40, 60}) {
        driver->MoveTo(At(*s, {thumb.left + 2 + dx, 10}));
        // 20 pixels are 20 * 1000 / 200 = 100, that is 5 a pixel.
        EXPECT_EQ(s->m_nValue.load(), dx * 1000 / 200);
        EXPECT_EQ(Label(*s), plat::Format(u"%d", dx * 5));
    }
    wnd->DispatchPending();
    // Even after a dispatch there is no report while the button is held.
    EXPECT_EQ(Reports(), 0u);
    driver->Release(At(*s, {thumb.left + 2 + 60, 10}));
    wnd->DispatchPending();
    ASSERT_EQ(Reports(), 1u);
    EXPECT_EQ(Messages(SM_SLIDER_CHANGED)[0].wparam, 300u);
    // Leaving the slider while dragging ends the drag there, with one report.
    const plat::Point again = At(*s, {s->ThumbRect().left + 2, 10});
    driver->MoveTo(again);
    driver->Press(again);
    driver->MoveTo(At(*s, {s->ThumbRect().left + 22, 10}));
    // The slider is 20 pixels high, so y = 60 is below it and the drag ends without a release.
    driver->MoveTo(At(*s, {s->ThumbRect().left + 22, 60}));
    EXPECT_FALSE(s->m_bDragging);
    wnd->DispatchPending();
    EXPECT_EQ(Reports(), 2u);
    driver->Release(At(*s, {0, 60}));
}

TEST_F(SliderTest, PressOnTheTrackJumps) {
    auto s = Slider(200, 0, 100, 1, 0);
    // The thumb is centred on the press, so its centre can only travel the track's width less one
    // thumb. Half of that travel gives 50 of 100.
    const int32_t thumb = s->ThumbRect().Width();
    const plat::Rect track = s->TrackRect();
    const int32_t x = track.left + thumb / 2 + (track.Width() - thumb) / 2;  // the middle of the travel
    const plat::Point p = At(*s, {x, 10});
    driver->MoveTo(p);
    driver->Press(p);
    EXPECT_EQ(s->m_nValue.load(), 50);
    driver->Release(p);
}

TEST_F(SliderTest, KeysAndWheelStep) {
    auto s = Slider(200, 0, 1000, 1, 500);
    // The handlers are called directly, without focus or driver. A range of 1000 on 200 pixels
    // makes each step 5.
    s->OnKeyDown(plat::VK_RIGHT, 1, 0);
    EXPECT_EQ(s->m_nValue.load(), 505);
    s->OnKeyDown(plat::VK_LEFT, 1, 0);
    s->OnKeyDown(plat::VK_LEFT, 1, 0);
    EXPECT_EQ(s->m_nValue.load(), 495);
    // Turning the wheel up, a positive delta, lowers the value.
    s->OnMouseWheel({}, 120);
    EXPECT_EQ(s->m_nValue.load(), 490);
    s->OnMouseWheel({}, -120);
    EXPECT_EQ(s->m_nValue.load(), 495);
    // A disabled slider must ignore the key, so the value stays at 495.
    s->m_bEnabled = 0;
    s->OnKeyDown(plat::VK_RIGHT, 1, 0);
    EXPECT_EQ(s->m_nValue.load(), 495);
}

TEST_F(SliderTest, NarrowSliderStepsByOneAndNeitherJumpsNorDrags) {
    auto s = Control<CSliderSprite>(9, plat::Rect{20, 20, 80, 40}, 2);  // 60 pixels: no travel area
    s->m_nMax = 1000;
    driver->Frames(1);
    // 60 - 85 is negative, so there is no track width to divide the range by and Step() falls back
    // to 1.
    EXPECT_LE(s->TrackRect().Width(), 0);
    EXPECT_EQ(s->Step(), 1);
    s->OnKeyDown(plat::VK_RIGHT, 1, 0);
    EXPECT_EQ(s->m_nValue.load(), 1);
    // Presses at every third pixel, each followed by a 30 pixel move, go straight to the slider's
    // own handlers, so no step button can take them. The value must stay at the 1 set by the key.
    for (int x = 0; x < 60; x += 3) {
        s->OnLButtonDown({x, 10}, 0);
        s->OnMouseMove({x + 30, 10}, plat::MK_LBUTTON);
        s->OnLButtonUp({x + 30, 10}, 0);
        EXPECT_FALSE(s->m_bDragging);
    }
    EXPECT_EQ(s->m_nValue.load(), 1);
}

}  // namespace
