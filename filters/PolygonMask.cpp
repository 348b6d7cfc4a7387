/*
 * Rasterises a closed polygon into an 8-bit coverage mask row by row, and measures signed
 * point-to-line distances. The fill turns the outline into edges ordered top to bottom, finds
 * where they cross the three sample lines of each row, then sweeps the columns from left to right
 * counting the crossings passed; an odd count means inside. Its working arrays are local to the
 * call, so calls on bands that do not overlap write nothing in common.
 */
#include "filters/PolygonMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kNoCrossing = 1000000;
constexpr double kCrossingLimit = 100000;
// Used on both axes, giving 9 samples. The coverage formula 28 * inside + 3 depends on that: 9
// samples reach exactly 255, and more would not fit a byte.
constexpr int kSub = 3;

// The crossings and counted flags are scratch for the current row, rewritten for every edge before
// the row is swept.
struct PolygonEdge {
    double yTop, yBottom, xTop, xBottom;
    double crossing[kSub];
    bool counted[kSub];
};

// The three sub-samples of pixel k: (k - 0.33) plus 0, 0.33 and 0.66.
double SubSample(double k, int i) {
    static constexpr double kStep[kSub] = {0, 0.33, 0.66};
    return (k - 0.33) + kStep[i];
}

}  // namespace

// Cross product over the length of AB. For A (0, 0), B (10, 0) and P (3, 4) it is -40 / 10 = -4;
// swapping A and B flips the sign.
double PointLineDistance(double px, double py, double ax, double ay, double bx, double by) {
    return ((by - ay) * (px - ax) + (ax - bx) * (py - ay)) / std::sqrt((ax - bx) * (ax - bx) + (by - ay) * (by - ay));
}

uint32_t FillPolygonMask(const int32_t* points, int32_t count, Plane8* mask) {
    if (!mask || !mask->HasPixels())
        return kPolygonFailure;
    return FillPolygonMaskRows(points, count, mask, 0, mask->height);
}

uint32_t FillPolygonMaskRows(const int32_t* points, int32_t count, Plane8* mask, uint32_t firstRow, uint32_t endRow) {
    if (!points || count < 4 || points[0] != points[2 * (count - 1)] || points[1] != points[2 * (count - 1) + 1])
        return kPolygonFailure;
    try {
        std::vector<PolygonEdge> edges;
        edges.reserve(size_t(count - 1));
        for (int32_t i = 0; i + 1 < count; ++i) {
            const double x1 = points[2 * i], y1 = points[2 * i + 1];
            const double x2 = points[2 * i + 2], y2 = points[2 * i + 3];
            PolygonEdge e{};
            // The end with the smaller y is the top; a level edge takes its second point.
            if (y1 < y2)
                e = {y1, y2, x1, x2, {}, {}};
            else
                e = {y2, y1, x2, x1, {}, {}};
            edges.push_back(e);
        }
        if (!mask || !mask->HasPixels())
            return kPolygonFailure;
        endRow = std::min(endRow, mask->height);
        // The rows are cleared in one block, which relies on them lying back to back at width
        // bytes each. The test keeps the unsigned row difference from wrapping.
        if (firstRow < endRow)
            std::memset(mask->Row(firstRow), 0, size_t(mask->width) * (endRow - firstRow));
        std::vector<PolygonEdge*> active;
        active.reserve(edges.size());
        const int32_t width = int32_t(mask->width);
        for (uint32_t r = firstRow; r < endRow; ++r) {
            active.clear();
            int64_t from = INT64_MAX, to = INT64_MIN;
            for (PolygonEdge& e : edges) {
                bool crosses = false;
                for (int k = 0; k < kSub; ++k) {
                    const double y = SubSample(r, k);
                    e.counted[k] = false;
                    // Half-open, so a vertex shared by two stacked edges counts once, and a level
                    // edge never reaches the division below.
                    if (e.yTop <= y && y < e.yBottom) {
                        e.crossing[k] = e.xTop + (y - e.yTop) * (e.xBottom - e.xTop) / (e.yBottom - e.yTop);
                        crosses |= e.crossing[k] < kCrossingLimit;
                    } else {
                        e.crossing[k] = kNoCrossing;
                    }
                }
                if (!crosses)
                    continue;
                active.push_back(&e);
                // The span comes from the edges' end points, not from this row's crossings, so it
                // may be wider than needed but misses no covered pixel.
                from = std::min(from, int64_t(std::min(e.xTop, e.xBottom)));
                to = std::max(to, int64_t(std::max(e.xTop, e.xBottom)) + 1);
            }
            if (active.empty())
                continue;
            // The first sample counts every crossing left of it, so columns
            // left of the mask need no visit.
            uint8_t* row = mask->Row(r);
            int counters[kSub] = {};
            const int64_t last = std::min<int64_t>(to, width - 1);
            for (int64_t k = std::max<int64_t>(from, 0); k <= last; ++k) {
                int inside = 0;
                for (int sx = 0; sx < kSub; ++sx) {
                    const double x = SubSample(double(k), sx);
                    for (int line = 0; line < kSub; ++line) {
                        for (PolygonEdge* e : active) {
                            // Each edge counts once per sample line, and the counters carry over
                            // from column to column, so the samples must be visited in ascending
                            // x.
                            if (!e->counted[line] && e->crossing[line] <= x) {
                                e->counted[line] = true;
                                ++counters[line];
                            }
                        }
                        inside += counters[line] & 1;
                    }
                }
                if (inside > 0)
                    row[k] = uint8_t(28 * inside + 3);
            }
        }
    } catch (...) {
        // Only the edge arrays allocate.
        return kPolygonFailure;
    }
    return 0;
}
