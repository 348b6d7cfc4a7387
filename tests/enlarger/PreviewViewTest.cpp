// The preview view inside a page: the area at a factor, the navigator's
// jumps, panning with direct sampling, and which changes request a preview.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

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
        // Back-buffer coordinates, the content (and here the picture) starting at 1.
        const int32_t sx = moved.left + (p.x - 1) / 3;
        const int32_t sy = moved.top + (p.y - 1) / 3;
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


// A picture smaller than the view sits centred on an opaque, uniform
// background, drawn directly and as the shown result, and each source pixel
// covers factor x factor view pixels.
struct Placement {
    uint32_t w, h;
    int32_t tw, th;
};

class SmallPicture : public PageFixture, public ::testing::WithParamInterface<Placement> {};

TEST_P(SmallPicture, SitsCentredOnAUniformBackground) {
    const Placement c = GetParam();
    ASSERT_TRUE(MakePage(c.w, c.h));
    CSFilterPicView& view = page->m_view;
    view.SetTargetSize(c.tw, c.th);
    Settle();
    ASSERT_EQ(view.m_navigator.Width(), 0);
    const int32_t factor = c.tw / int32_t(c.w);
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "drawn directly" : "the shown result");
        if (direct)
            view.ComputeArea();  // drops the display until the next result
        ASSERT_EQ(view.HasDisplay(), !direct);
        driver->Frames(2);
        {
            std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
            const Bitmap32& bb = view.m_backBuffer;
            bool opaque = true;
            for (uint32_t i = 0; i < bb.pixelCount && opaque; ++i)
                opaque = bb.pixels[i * 4 + 3] == 255;
            EXPECT_TRUE(opaque) << "what lies under the view would show";
        }
        // The composed window over the content: the box of the pixels that
        // differ from the content's corner, and nothing else differs.
        plat::Rect content = view.m_content;
        view.RectToWindow(content);
        const uint32_t background = driver->ComposedPixel(content.left, content.top);
        plat::Rect box{content.right, content.bottom, content.left, content.top};
        for (int32_t y = content.top; y < content.bottom; ++y)
            for (int32_t x = content.left; x < content.right; ++x)
                if (driver->ComposedPixel(x, y) != background)
                    box = plat::Rect{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                                     std::max(box.bottom, y + 1)};
        ASSERT_EQ(box.Width(), c.tw);
        ASSERT_EQ(box.Height(), c.th);
        const int32_t left = box.left - content.left, right = content.right - box.right;
        const int32_t top = box.top - content.top, bottom = content.bottom - box.bottom;
        EXPECT_LE(std::abs(left - right), 1) << left << " left, " << right << " right";
        EXPECT_LE(std::abs(top - bottom), 1) << top << " top, " << bottom << " bottom";
        for (int32_t y = box.top; y < box.bottom; ++y)
            for (int32_t x = box.left; x < box.right; ++x)
                if (driver->ComposedPixel(x, y) == background) {
                    ADD_FAILURE() << "a hole in the picture at " << x << "," << y;
                    return;
                }
        if (!direct)
            continue;
        // Directly drawn, the picture is the source enlarged by whole pixels.
        for (plat::Point p : {plat::Point{0, 0}, plat::Point{factor - 1, factor - 1}, plat::Point{factor, 1},
                              plat::Point{c.tw - 1, c.th - 1}, plat::Point{c.tw / 2, c.th / 3}}) {
            uint32_t expected = 0;
            WorkingPixelToBgra8(page->m_workingSource.Row(uint32_t(p.y / factor)) + size_t(p.x / factor) * 4,
                                reinterpret_cast<uint8_t*>(&expected));
            EXPECT_EQ(driver->ComposedPixel(box.left + p.x, box.top + p.y) & 0xFFFFFFu, expected & 0xFFFFFFu)
                << p.x << "," << p.y;
        }
    }
}

// Odd and even margins, at the whole size and twice it.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallPicture,
                         ::testing::Values(Placement{300, 200, 300, 200}, Placement{301, 201, 301, 201},
                                           Placement{150, 100, 300, 200}, Placement{151, 97, 302, 194}));

}  // namespace
}  // namespace enlargertest
