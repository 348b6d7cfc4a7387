// The selection and colour-range masks split their rows over threads: the
// same bytes with one thread as with all, and with two documents masked at
// once on two threads (std::thread), which ThreadSanitizer watches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "editor/ColorRangeTool.h"
#include "editor/SelectTools.h"
#include "imagecore/Document.h"
#include "platform/Thread.h"

namespace {

// Plain byte copies, so results can be compared after the planes that held them are gone.
struct Masks {
    std::vector<uint8_t> ellipse, polygon, combined, range, preview;
};

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// A 640 x 480 picture of shaded hues with a sharp square in it.
void MakePicture(CZKDoc* doc) {
    OwnedBitmap64 picture;
    ASSERT_TRUE(picture.Create(640, 480));
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) {
            uint16_t* p = picture.Row(y) + size_t(x) * 4;
            const bool square = x > 200 && x < 400 && y > 150 && y < 300;
            // The waves stay between 767 and 64767, and y * 130 reaches at most 62270, so no
            // channel wraps in 16 bits.
            p[0] = uint16_t(square ? 60000 : 32767 + 32000 * std::sin(x * 0.02));
            p[1] = uint16_t(y * 130);
            p[2] = uint16_t(square ? 3000 : 32767 + 32000 * std::cos(y * 0.03));
            p[3] = 0xFFFF;
        }
    ASSERT_TRUE(doc->AddLayer(&picture, u"picture", -1));
}

// Runs each mask builder once on fixed input, so two calls can differ only through threading. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
Masks Make(const CZKDoc& doc) {
    Masks m;
    OwnedPlane8 ellipse, polygon;
    EXPECT_EQ(FillEllipseMask(&ellipse, 640, 480, 37, 21, 601, 433), 1);
    std::vector<plat::Point> path;
    for (int i = 0; i < 700; ++i) {
        // A star with 11 lobes. r runs from 90 to 210, so x stays within 5 to 635 and y within 30
        // to 450, inside the canvas.
        const double t = i * 2 * 3.14159265 / 700, r = 150 + 60 * std::sin(t * 11);
        path.push_back(plat::Point{int32_t(320 + 1.5 * r * std::cos(t)), int32_t(240 + r * std::sin(t))});
    }
    EXPECT_EQ(FillPolygonPoints(path, 640, 480, &polygon), 1);
    // Has to be copied before CombineSelection, which writes its result into ellipse.
    m.ellipse = Bytes(ellipse.pixels, 640 * 480);
    m.polygon = Bytes(polygon.pixels, 640 * 480);
    EXPECT_TRUE(CombineSelection(&ellipse, polygon, 2));
    m.combined = Bytes(ellipse.pixels, 640 * 480);
    ColorRangeValues v;
    v.hueRange = v.midtone = v.edge = 1;
    v.offset = 20000;
    v.handles[0] = 7712, v.handles[1] = 15904, v.handles[2] = 24096, v.handles[3] = 32288;
    OwnedPlane8 range;
    OwnedBitmap32 preview;
    EXPECT_TRUE(BuildColorRangeMask(doc, v, &range));
    EXPECT_TRUE(RenderColorRangePreview(doc, range, kColorPreviewTransparent, &preview));
    m.range = Bytes(range.pixels, 640 * 480);
    m.preview = Bytes(preview.pixels, 640 * 480 * 4);
    return m;
}

void ExpectSame(const Masks& a, const Masks& b) {
    EXPECT_TRUE(a.ellipse == b.ellipse);
    EXPECT_TRUE(a.polygon == b.polygon);
    EXPECT_TRUE(a.combined == b.combined);
    EXPECT_TRUE(a.range == b.range);
    EXPECT_TRUE(a.preview == b.preview);
}

TEST(SelectThreads, TheMasksAreTheSameAtAnyThreadCount) {
    CZKDoc doc, other;
    MakePicture(&doc);
    MakePicture(&other);
    const Masks all = Make(doc);
    // Guards against an empty comparison: a mask all 0 or all set would be equal at any thread
    // count.
    EXPECT_GT(std::count(all.range.begin(), all.range.end(), 0), 1000);
    EXPECT_GT(std::count_if(all.range.begin(), all.range.end(), [](uint8_t v) { return v > 0; }), 1000);
    {
        // The limit lasts as long as this object, so the two-thread part below runs with full
        // parallelism again.
        plat::ParallelismLimit one(1);
        SCOPED_TRACE("one thread");
        ExpectSame(all, Make(doc));
    }
    Masks first, second;
    // Each thread has its own document and its own result, so anything they share lies inside the
    // mask code. first may be read only after the join.
    std::thread worker([&] { first = Make(doc); });
    second = Make(other);
    worker.join();
    SCOPED_TRACE("two at once");
    ExpectSame(all, first);
    ExpectSame(all, second);
}

}  // namespace
