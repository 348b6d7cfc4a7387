// The busy indicator.
#include <gtest/gtest.h>

#include "ui/controls/Progress.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

class ProgressTest : public uitest::ControlsFixture {
protected:
    std::unique_ptr<CSProgress> Spinner(int32_t side) {
        auto p = Control<CSProgress>(3, plat::Rect{100, 100, 100 + side, 100 + side}, 0);
        return p;
    }
    static plat::Point DigitSize(CSProgress& p) {
        OwnedBitmap32 copy;
        if (!p.DigitImage(&copy))
            return {0, 0};
        return {int32_t(copy.width), int32_t(copy.height)};
    }
};

TEST_F(ProgressTest, PercentShowsTwoDigitsBelow100) {
    auto p = Spinner(200);
    const struct {
        uint32_t value;
        int32_t width;
    } cases[] = {{5, 42}, {100, 0}, {uint32_t(-1), 0}, {99, 42}, {0, 42}};
    for (const auto& c : cases) {
        p->SetPercent(c.value);
        EXPECT_EQ(DigitSize(*p).x, c.width) << c.value;
        EXPECT_EQ(p->LastValue(), int32_t(c.value));
    }
    p->SetPercent(42);
    EXPECT_EQ(DigitSize(*p).y, 27);
    auto small = Spinner(100);
    small->SetPercent(42);
    EXPECT_EQ(DigitSize(*small).x, 32);
    EXPECT_EQ(DigitSize(*small).y, 16);
}

TEST_F(ProgressTest, SameValueAfterHideAndShowChangesNothing) {
    auto p = Spinner(200);
    p->SetPercent(7);
    p->Show(0);
    EXPECT_EQ(DigitSize(*p).x, 0);
    p->SetPercent(9);  // hidden: ignored
    EXPECT_EQ(p->LastValue(), 7);
    p->Show(1);
    p->SetPercent(7);
    EXPECT_EQ(DigitSize(*p).x, 0);
    p->SetPercent(8);
    EXPECT_EQ(DigitSize(*p).x, 42);
}

TEST_F(ProgressTest, RingPattern) {
    // The centre has a direction of its own; its neighbours keep arctan(y / x).
    for (uint32_t t : {0u, 1000u, 123456u})
        EXPECT_EQ(CSProgress::RingValue(0.0, 0.0, 100, t), 0);
    // Thin inner ring at 0.37..0.4 R, broad middle ring, faint outer ring.
    EXPECT_EQ(CSProgress::RingValue(0.0, 38.5, 100, 5000), 192);
    EXPECT_EQ(CSProgress::RingValue(0.0, 60.0, 100, 0), 96);
    EXPECT_EQ(CSProgress::RingValue(0.0, 77.0, 100, 0), 0);
    EXPECT_EQ(CSProgress::RingValue(0.0, 90.0, 100, 5000), 32);
    EXPECT_EQ(CSProgress::RingValue(0.0, 100.0, 100, 5000), 0);
    // Gaps: at t 0 the outer ring is open from 180 to 190 degrees (and 0 to 10).
    EXPECT_EQ(CSProgress::RingValue(90.0, 5.0, 100, 0), 0);
    EXPECT_EQ(CSProgress::RingValue(90.0, 30.0, 100, 0), 32);
    // The gap turns one degree every 50 ms.
    EXPECT_EQ(CSProgress::RingValue(90.0, 5.0, 100, 50 * 11), 32);

    auto p = Spinner(200);
    driver->Frames(1);
    std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
    const uint32_t t = wnd->Now();
    // Drawn pixels are the mean of four samples of the pattern.
    for (const plat::Point q : {plat::Point{100, 160}, plat::Point{15, 100}, plat::Point{100, 61}, plat::Point{170, 170}}) {
        const double x = q.x - 100, y = q.y - 100;
        const int32_t sum = CSProgress::RingValue(x + 0.5, y + 0.5, 100, t) + CSProgress::RingValue(x, y + 0.5, 100, t) +
                            CSProgress::RingValue(x + 0.5, y, 100, t) + CSProgress::RingValue(x, y, 100, t);
        EXPECT_EQ(p->m_backBuffer.Row32(uint32_t(q.y))[q.x] >> 24, uint32_t(sum >> 2)) << q.x << "," << q.y;
    }
    // The centre pixel: all four samples lie in the hole.
    EXPECT_EQ(p->m_backBuffer.Row32(100)[100] >> 24, 0u);
    EXPECT_EQ(p->m_backBuffer.Row32(100)[100] & 0xFFFFFFu, SkinColour(kSkinGrey255) & 0xFFFFFFu);
}

}  // namespace
