// The repair tool, and the cut of the stroke mask to a layer that both
// corrections hand to their operation.
#include <gtest/gtest.h>

#include <cstring>

#include "editor/RetouchTools.h"
#include "imagecore/Layer.h"

namespace {

struct CutCase {
    const char* name;
    int32_t x, y;
    uint32_t w, h;
    bool withMask;
};

TEST(CutMaskToLayer, TakesTheMaskUnderTheLayerAndZeroElsewhere) {
    // Canvas 8 x 6; mask value at (x, y) is 1 + x + 10 y, so every value tells its place.
    OwnedPlane8 mask;
    ASSERT_TRUE(mask.Create(8, 6));
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            mask.Row(y)[x] = uint8_t(1 + x + 10 * y);
    const CutCase cases[] = {
        {"negative position", -3, -2, 6, 5, true},
        {"past the canvas", 5, 4, 6, 5, true},
        {"inside", 1, 1, 3, 2, true},
        {"wholly outside", 20, 20, 4, 4, true},
        {"empty mask", -1, -1, 5, 5, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        CZKLayer layer;
        ASSERT_TRUE(layer.pixels.Create(c.w, c.h));
        layer.x = c.x;
        layer.y = c.y;
        OwnedPlane8 out;
        ASSERT_TRUE(out.Create(2, 2));
        std::memset(out.pixels, 0xAB, 4);  // stale contents are cleared
        OwnedPlane8 none;
        ASSERT_TRUE(CutMaskToLayer(&layer, &out, c.withMask ? &mask : &none));
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        for (uint32_t v = 0; v < c.h; ++v)
            for (uint32_t u = 0; u < c.w; ++u) {
                const int32_t cx = c.x + int32_t(u), cy = c.y + int32_t(v);
                const bool inside = c.withMask && cx >= 0 && cy >= 0 && cx < 8 && cy < 6;
                EXPECT_EQ(out.Row(v)[u], inside ? 1 + cx + 10 * cy : 0) << u << "," << v;
            }
    }
}

}  // namespace
