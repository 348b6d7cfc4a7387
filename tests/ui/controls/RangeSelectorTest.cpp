// The hue range selector on the headless window.
#include <gtest/gtest.h>

#include "ui/controls/RangeSelector.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Drives a hue range selector on a headless window with synthetic mouse input and checks its four
// handles, its offset knob and its change messages. A test builds a selector with Selector(),
// pulls one part of it with Drag(), then compares handle values from 0 to 65535 with pixel
// rectangles and counts the reports. The counts add up over a test, so a second drag is expected
// to bring the total to 2.
class RangeSelectorTest : public uitest::ControlsFixture {
protected:
    // A selector whose bar is `bar` pixels wide (the sprite 16 more).
    std::unique_ptr<CRangeSelector> Selector(int32_t bar) {
        auto s = std::make_unique<CRangeSelector>();
        // EXPECT rather than ASSERT, since a fatal gtest assertion needs a function that returns
        // void.
        EXPECT_TRUE(s->Create(page.get(), nullptr, 9999, plat::Rect{50, 50, 50 + bar + 16, 82}, 2));
        // The page gets a plain pointer; the test owns the selector through the returned
        // unique_ptr.
        page->AddChild(s.get());
        driver->Frames(1);
        return s;
    }
    plat::Point At(CRangeSelector& s, plat::Point local) { return driver->ClientPoint(&s, local); }
    plat::Point Centre(const plat::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // Press at `from`, move through the x positions, release at the last one.
    void Drag(CRangeSelector& s, plat::Point from, std::initializer_list<int32_t> xs) {
        driver->MoveTo(At(s, from));
        driver->Press(At(s, from));
        // With an empty list the release happens at the press point.
        int32_t last = from.x;
        for (int32_t x : xs) {
            driver->MoveTo(At(s, {x, from.y}));
            driver->Frames(1);
            last = x;
        }
        driver->Release(At(s, {last, from.y}));
        // Delivers messages still queued, so that Reports() can be read right after a drag.
        wnd->DispatchPending();
    }
    size_t Reports() { return Messages(SM_RANGE_CHANGED).size(); }
};

TEST_F(RangeSelectorTest, StartsResetWithTheKnobAtTheLeft) {
    auto s = Selector(256);
    EXPECT_EQ(s->m_nHandles[0], 35000);
    EXPECT_EQ(s->m_nHandles[1], 39000);
    EXPECT_EQ(s->m_nHandles[2], 43000);
    EXPECT_EQ(s->m_nHandles[3], 46000);
    EXPECT_EQ(s->m_nOffset, 0);
    EXPECT_EQ(s->m_knobRect.left, 1);
    // 256 * 35000 / 65535 is 136, so the handle is centred on x = 144 and its left edge is at 137.
    EXPECT_EQ(s->m_handleRects[0].left, 8 + 256 * 35000 / 65535 - 7);
    EXPECT_EQ(s->m_handleRects[0].top, 24 - 7);
}

TEST_F(RangeSelectorTest, HandlesStopAtTheirNeighboursAndTheEnds) {
    auto s = Selector(256);
    // Handle 0 is centred on 144, so all three positions lie beyond it and handle 1 must stop at
    // its value.
    Drag(*s, Centre(s->m_handleRects[1]), {100, 20, -40});
    EXPECT_EQ(s->m_nHandles[1], s->m_nHandles[0]);
    EXPECT_EQ(s->m_nHandles[0], 35000);
    ASSERT_EQ(Reports(), 1u);
    EXPECT_EQ(Messages(SM_RANGE_CHANGED)[0].wparam, 9999u);
    Drag(*s, Centre(s->m_handleRects[3]), {300, 500});
    EXPECT_EQ(s->m_nHandles[3], 65535);
    EXPECT_EQ(Reports(), 2u);
}

TEST_F(RangeSelectorTest, WholeRangeKeepsItsSpacingAndStopsAtTheRightEnd) {
    auto s = Selector(256);
    int32_t before[4];
    for (int n = 0; n < 4; ++n)
        before[n] = s->m_handleRects[n].left;
    // Inside the bar between the outer handles, above the handles.
    const int32_t x = 8 + 256 * 40500 / 65535;
    ASSERT_EQ(s->PartAt({x, 10}), CRangeSelector::kWholeRange);
    Drag(*s, {x, 10}, {x + 10});
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(s->m_handleRects[n].left - s->m_handleRects[0].left, before[n] - before[0]) << n;
    EXPECT_EQ(s->m_handleRects[0].left, before[0] + 10);
    const int32_t x2 = (s->m_handleRects[0].left + s->m_handleRects[3].left) / 2 + 7;
    // The outer right handle is centred on 197 and the bar ends at 264: the first move of 50 fits,
    // the second must stop after 67.
    Drag(*s, {x2, 10}, {x2 + 50, x2 + 400});
    EXPECT_EQ(s->m_nHandles[3], 65535);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(s->m_handleRects[n].left - s->m_handleRects[0].left, before[n] - before[0]) << n;
    EXPECT_EQ(Reports(), 2u);
}

TEST_F(RangeSelectorTest, KnobAtTheMiddleShiftsTheHuesByHalfTheCircle) {
    auto s = Selector(256);
    // Both colours are read while the offset is still 0; after the drag ColourAt(0) would already
    // be shifted.
    const uint32_t halfway = s->ColourAt(32768);
    const uint32_t start = s->ColourAt(0);
    ASSERT_NE(halfway, start);
    Drag(*s, Centre(s->m_knobRect), {8 + 128});
    // 128 of 256 pixels is half of 65536. The offset scales by 65536, the handles by 65535.
    EXPECT_EQ(s->m_nOffset, 32768);
    EXPECT_EQ(s->ColourAt(0), halfway);
    driver->Frames(1);
    EXPECT_EQ(s->m_backBuffer.Row32(16)[8], halfway);  // the first bar column shows hue 0
    EXPECT_EQ(Reports(), 1u);
    EXPECT_EQ(s->m_knobRect.left, 1 + 256 * 32768 / 65536);
}

TEST_F(RangeSelectorTest, DisabledOrNarrowSelectorIgnoresTheMouse) {
    auto narrow = Selector(0);  // 16 pixels: no bar to divide by
    EXPECT_EQ(narrow->PartAt({14, 10}), CRangeSelector::kNone);
    Drag(*narrow, Centre(narrow->m_knobRect), {12, 2});
    Drag(*narrow, Centre(narrow->m_handleRects[0]), {0, 15});
    EXPECT_EQ(narrow->m_nHandles[0], 35000);
    EXPECT_EQ(narrow->m_nOffset, 0);
    EXPECT_EQ(Reports(), 0u);
    // The next selector is created at the same corner, so this one leaves first.
    narrow->Detach();

    auto s = Selector(256);
    s->m_bEnabled = 0;
    Drag(*s, Centre(s->m_handleRects[3]), {300});
    EXPECT_EQ(s->m_nHandles[3], 46000);
    EXPECT_EQ(Reports(), 0u);
}

}  // namespace
