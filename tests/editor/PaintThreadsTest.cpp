// The paint passes split their rows over the parallel loop's tbb:: workers:
// every pixel depends on itself alone, so a stroke gives the same mask and
// pixels at any thread count, radial or stamped, painting or erasing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "editor/support/PaintFixtures.h"
#include "imagecore/Layer.h"
#include "platform/Thread.h"

namespace {

class PaintThreadsTest : public edtest::PaintViewFixture {
protected:
    struct Result {
        std::vector<uint8_t> mask;
        std::vector<uint16_t> pixels;
    };
    // The stroke on a fresh copy of the start pixels, with at most `threads` threads (0: all).
    Result Paint(int threads, std::initializer_list<plat::Point> points) {
        std::unique_ptr<plat::ParallelismLimit> limit;
        if (threads)
            limit = std::make_unique<plat::ParallelismLimit>(threads);
        Bitmap64& p = doc.layers[1]->pixels;
        std::copy(start.begin(), start.end(), p.pixels);
        Stroke(points);
        Result r;
        r.mask.assign(paint.m_mask.pixels, paint.m_mask.pixels + size_t(paint.m_mask.width) * paint.m_mask.height);
        r.pixels.assign(p.pixels, p.pixels + size_t(p.width) * p.height * 4);
        return r;
    }
    void Prepare(uint32_t w, uint32_t h, int32_t size, int32_t softness) {
        MakeCanvas(w, h, 0x3000, 0x5000, 0x7000);
        ASSERT_TRUE(edtest::AddSolidLayer(&doc, w, h, 0x9000, 0x2000, 0x4000, 0xC000));
        doc.SelectLayer(1);
        ASSERT_EQ(Attach(&paint), 1);
        paint.m_colour = WorkingColour{{0x1111, 0xEEEE, 0x8888, 0}};
        paint.m_brush.size = size;
        paint.m_brush.softness = softness;
        paint.m_brush.opacity = 90;
        ASSERT_TRUE(paint.m_brush.BuildTip());
        const Bitmap64& p = doc.layers[1]->pixels;
        start.assign(p.pixels, p.pixels + size_t(p.width) * p.height * 4);
    }

    CFreePaintTool paint;
    std::vector<uint16_t> start;
};

TEST_F(PaintThreadsTest, RadialStrokesAreTheSameAtAnyThreadCount) {
    Prepare(1000, 800, 200, 100);  // a 451-pixel tip: the passes run in bands
    for (const uint32_t erase : {0u, 1u}) {
        SCOPED_TRACE(erase ? "erase" : "paint");
        paint.m_bErase = erase;
        const auto points = {plat::Point{300, 300}, plat::Point{420, 360}, plat::Point{560, 300},
                             plat::Point{420, 360}};
        const Result all = Paint(0, points), one = Paint(1, points);
        EXPECT_TRUE(all.mask == one.mask);
        EXPECT_TRUE(all.pixels == one.pixels);
        EXPECT_FALSE(all.pixels == start) << "the stroke painted";
    }
}

TEST_F(PaintThreadsTest, StampedStrokesAreTheSameAtAnyThreadCount) {
    Prepare(9120, 48, 455, 100);  // L = 456: a 1024-pixel tip is stamped
    ASSERT_EQ(paint.m_brush.tip.width, 1024u);
    for (const uint32_t erase : {0u, 1u}) {
        SCOPED_TRACE(erase ? "erase" : "paint");
        paint.m_bErase = erase;
        const auto points = {plat::Point{2000, 20}, plat::Point{2030, 30}, plat::Point{2010, 10}};
        const Result all = Paint(0, points), one = Paint(1, points);
        EXPECT_EQ(paint.m_bStamped, 1u);
        EXPECT_TRUE(all.mask == one.mask);
        EXPECT_TRUE(all.pixels == one.pixels);
        EXPECT_FALSE(all.pixels == start) << "the stroke painted";
    }
}

}  // namespace
