// The preview view inside a page: the area at a factor, the navigator's
// jumps, panning with direct sampling, and which changes request a preview.
#include <gtest/gtest.h>

#include "PageFixture.h"
#include "imagecore/ColourPipeline.h"

namespace enlargertest {
namespace {

struct Box {
    int32_t l, t, r, b;
    bool operator==(const Box&) const = default;
};
Box Of(const plat::Rect& r) { return Box{r.left, r.top, r.right, r.bottom}; }
void PrintTo(const Box& b, std::ostream* os) { *os << b.l << "," << b.t << "-" << b.r << "," << b.b; }

class PreviewView : public PageFixture {
protected:
    // A 600 x 450 picture in a 900 x 600 view at factor 3.
    void SetUp() override {
        PageFixture::SetUp();
        ASSERT_TRUE(MakePage(600, 450));
        view().SetRect(250, 0, 903, 603);
        view().SetTargetSize(1800, 1350);
        Settle();
    }
    CSFilterPicView& view() { return page->m_view; }
    uint32_t SourceBgra(int32_t x, int32_t y) {
        uint32_t out = 0;
        WorkingPixelToBgra8(page->m_workingSource.Row(uint32_t(y)) + size_t(x) * 4, reinterpret_cast<uint8_t*>(&out));
        return out;
    }
};

TEST_F(PreviewView, FactorThreeShowsAThirdOfTheViewCentred) {
    const plat::Rect a = view().m_area;
    EXPECT_EQ(a.Width(), 300);
    EXPECT_EQ(a.Height(), 200);
    EXPECT_EQ(a.left, 150);
    EXPECT_EQ(a.top, 125);
    EXPECT_GT(view().m_navigator.Width(), 0);
    EXPECT_TRUE(view().HasDisplay());
    EXPECT_EQ(view().m_display.width, 900u);

    // At the whole size (factor 1 of a picture smaller than the view) there is no navigator.
    view().SetTargetSize(600, 450);
    Settle();
    EXPECT_EQ(Of(view().m_area), (Box{0, 0, 600, 450}));
    EXPECT_EQ(view().m_navigator.Width(), 0);
}

TEST_F(PreviewView, NavigatorJumpsExceptToTheCurrentCentre) {
    const plat::Rect n = view().m_navigator;
    const int before = page->previews;
    // The top-left corner of the box: the area moves to the picture's corner.
    view().OnLButtonDown(plat::Point{n.left, n.top}, 0);
    EXPECT_EQ(Of(view().m_area), (Box{0, 0, 300, 200}));
    Settle();
    EXPECT_EQ(page->previews, before + 1);

    // A point inside: the area is centred there; the same point again is its
    // centre now, and nothing happens.
    const plat::Point inside{n.left + 60, n.top + 50};
    view().OnLButtonDown(inside, 0);
    Settle();
    const plat::Rect a = view().m_area;
    EXPECT_EQ((a.left + a.right) / 2, 600 * 60 / n.Width());
    EXPECT_EQ(page->previews, before + 2);
    ASSERT_TRUE(view().HasDisplay());
    view().OnLButtonDown(inside, 0);
    EXPECT_EQ(Of(view().m_area), Of(a));
    EXPECT_EQ(page->previews, before + 2);
    EXPECT_TRUE(view().HasDisplay()) << "the shown preview stays";
}

TEST_F(PreviewView, DraggingSamplesTheSourceAndOnlyAMoveRequestsAPreview) {
    const plat::Rect a = view().m_area;
    const plat::Point press{500, 300};
    const int before = page->previews;
    view().OnLButtonDown(press, 0);
    ASSERT_EQ(view().m_bPanning, 1);
    view().OnMouseMove(plat::Point{press.x + 30, press.y + 15}, 0);
    EXPECT_EQ(Of(view().m_area), (Box{a.left - 10, a.top - 5, a.right - 10, a.bottom - 5}));
    EXPECT_FALSE(view().HasDisplay());
    ASSERT_TRUE(view().Draw(0));
    const plat::Rect moved = view().m_area;
    for (plat::Point p : {plat::Point{1, 1}, plat::Point{2, 1}, plat::Point{100, 200}, plat::Point{899, 599}}) {
        // Back-buffer coordinates, the content starting at 1.
        const int32_t sx = moved.left + int32_t(p.x / 3.0 + 0.5);
        const int32_t sy = moved.top + int32_t(p.y / 3.0 + 0.5);
        EXPECT_EQ(view().m_backBuffer.Row32(uint32_t(p.y))[p.x], SourceBgra(sx, sy)) << p.x << "," << p.y;
    }
    // Back to the press point: the area returns and no preview starts.
    view().OnMouseMove(press, 0);
    view().OnLButtonUp(press, 0);
    EXPECT_EQ(Of(view().m_area), Of(a));
    EXPECT_EQ(page->previews, before);
    // A drag that ends elsewhere asks for one.
    view().OnLButtonDown(press, 0);
    view().OnMouseMove(plat::Point{press.x - 60, press.y}, 0);
    view().OnLButtonUp(plat::Point{press.x - 60, press.y}, 0);
    Settle();
    EXPECT_EQ(page->previews, before + 1);
    EXPECT_TRUE(view().HasDisplay());
}

}  // namespace
}  // namespace enlargertest
