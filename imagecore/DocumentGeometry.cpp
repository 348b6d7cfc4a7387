/*
 * Turns, mirrors, crops and straightens pictures by building the result in a separate record and
 * putting it in place only when it is complete. The turns and mirrors share Remap, which asks a
 * small function for the source position of each target pixel. The crops intersect inclusive
 * 64-bit spans and copy rows. CropDocument cuts all parts aside before it swaps them in under the
 * document's lock; PerspectiveCrop samples the current layer through the mapping from
 * SetPerspectiveCorners and also locks only for the exchange.
 */
#include "imagecore/DocumentGeometry.h"

#include "imagecore/Document.h"
#include "imagecore/Resample.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

using Hold = std::lock_guard<plat::CRecursiveLock>;

// The in-place pattern: a record of the same byte size keeps its block and
// takes the result's pixels; any other takes the result's block.
void CommitResult(Bitmap64* record, Bitmap64* result) {
    if (record->pixels && record->byteSize == result->byteSize) {
        std::memcpy(record->pixels, result->pixels, result->byteSize);
        // Equal byte size does not mean equal shape: a 6 x 4 picture turned by a quarter keeps its
        // byte count but becomes 4 x 6.
        record->width = result->width;
        record->height = result->height;
        record->pixelCount = result->pixelCount;
        ReleasePixels(result);
    } else {
        TakePixels(record, result);
    }
}

// Builds the w x h result whose pixel (X, Y) is source pixel at(X, Y), then
// commits it. 0 (record unchanged) without pixels or memory.
template <typename SourceOf>
int Remap(Bitmap64* record, uint32_t w, uint32_t h, SourceOf at) {
    if (!record->pixels)
        return 0;
    Bitmap64 result;
    if (!result.Create(w, h))
        return 0;
    // A pixel is four 16-bit channels, so one 64-bit move carries it whole. The source is read
    // until the last band ends, which is why the result cannot be written straight into the
    // record.
    const uint64_t* src = reinterpret_cast<const uint64_t*>(record->pixels);
    const uint32_t srcW = record->width;
    ForEachRowBand(h, w, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint64_t* out = reinterpret_cast<uint64_t*>(result.Row(y));
            for (uint32_t x = 0; x < w; ++x) {
                const auto [sx, sy] = at(x, y);
                out[x] = src[uint64_t(sy) * srcW + sx];
            }
        }
    });
    CommitResult(record, &result);
    return 1;
}

void Normalise(CropRect* rect) {
    if (rect->right < rect->left)
        std::swap(rect->left, rect->right);
    if (rect->bottom < rect->top)
        std::swap(rect->top, rect->bottom);
}

// Inclusive box in 64 bits, so that positions plus sizes never overflow.
struct Span {
    int64_t left, top, right, bottom;
    bool Empty() const { return right < left || bottom < top; }
};

// Spans that do not meet come out reversed, which Empty() detects: 0..4 and 7..9 give 7..4. Spans
// sharing one pixel give equal edges and are not empty.
Span Intersect(const Span& a, const Span& b) {
    return Span{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

Span ExtentAt(int64_t x, int64_t y, uint32_t w, uint32_t h) {
    return Span{x, y, x + int64_t(w) - 1, y + int64_t(h) - 1};
}

Span SpanOf(const CropRect& r) { return Span{r.left, r.top, r.right, r.bottom}; }

// Copies the inclusive span (inside the record) of a record into `out`.
template <typename R>
int CropCopy(const R& record, const Span& span, R* out) {
    const uint32_t w = uint32_t(span.right - span.left + 1), h = uint32_t(span.bottom - span.top + 1);
    if (!out->Create(w, h))
        return 0;
    // Result rows are packed at w pixels, while the source advances by the record's full width. In
    // a Bitmap64 10 wide, left 2 and top 1 start at byte 1 * 10 * 8 + 2 * 8 = 96.
    constexpr size_t bpp = R::kBytesPerPixel;
    const auto* src = reinterpret_cast<const uint8_t*>(record.pixels);
    auto* dst = reinterpret_cast<uint8_t*>(out->pixels);
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(dst + size_t(r) * w * bpp,
                    src + (uint64_t(span.top) + r) * record.width * bpp + uint64_t(span.left) * bpp, size_t(w) * bpp);
    return 1;
}

// Copies the part of a record placed at (x, y) that lies in the crop: 1
// copied, 0 out of memory, -1 nothing of it lies there.
template <typename R>
int CropPlaced(const R& record, int64_t x, int64_t y, const Span& crop, R* out) {
    // Having no pixels counts as lying outside, not as a failure, so CropDocument drops such a
    // layer instead of giving up.
    if (!record.pixels)
        return -1;
    const Span part = Intersect(ExtentAt(x, y, record.width, record.height), crop);
    if (part.Empty())
        return -1;
    // The overlap is moved from canvas into record coordinates: a record at x = -5 cropped from 0
    // is copied from its column 5.
    return CropCopy(record, Span{part.left - x, part.top - y, part.right - x, part.bottom - y}, out);
}

// Normalises the rectangle and clips it to the record (written back); the
// clipped span, empty when the rectangle misses the record.
template <typename R>
Span ClipToRecord(const R& record, CropRect* rect) {
    Normalise(rect);
    const Span span = Intersect(SpanOf(*rect), ExtentAt(0, 0, record.width, record.height));
    if (!span.Empty())
        *rect = CropRect{int32_t(span.left), int32_t(span.top), int32_t(span.right), int32_t(span.bottom)};
    return span;
}

template <typename R>
int CropRecord(R* record, CropRect* rect) {
    if (!record || !rect || !record->pixels)
        return 0;
    const Span span = ClipToRecord(*record, rect);
    if (span.Empty())
        return 0;
    R result;
    if (!CropCopy(*record, span, &result))
        return 0;
    TakePixels(record, &result);
    return 1;
}

// A kept part starts at the crop's edge or where it started inside the crop.
void MovePosition(int32_t* x, int32_t* y, const Span& crop) {
    *x = int32_t(std::max<int64_t>(0, int64_t(*x) - crop.left));
    *y = int32_t(std::max<int64_t>(0, int64_t(*y) - crop.top));
}

bool AllZero(const Plane8& plane) {
    if (!plane.pixels || plane.byteSize == 0)
        return true;
    for (uint32_t i = 0; i < plane.byteSize; ++i)
        if (plane.pixels[i])
            return false;
    return true;
}

double Distance(const CornerPoint& a, const CornerPoint& b) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Bil(a00, a10, a01, a11) at (t, u), in the nested order of the mapping.
inline double Bil(const double* a, double t, double u) {
    return (1 - u) * ((1 - t) * a[0] + t * a[1]) + u * ((1 - t) * a[2] + t * a[3]);
}

// The mean of two side lengths, rounded; -1 when it is no size at all.
int64_t SideLength(double a, double b) {
    const double v = (a + b) / 2 + 0.5;
    // Written as a negated test so that NaN is refused too. Sides of 10 and 13 give 11.5 + 0.5,
    // hence 12.
    if (!(v >= 0) || v >= double(INT32_MAX))
        return -1;
    return int64_t(v);
}

}  // namespace

// Clockwise: the target is h wide and w high, and its top-left pixel comes from the source's
// bottom-left, (0, h - 1). For a 3 x 2 source the first target row is (0, 1), (0, 0).
int Bitmap64::Rotate90() {
    const uint32_t w = width, h = height;
    return Remap(this, h, w, [=](uint32_t x, uint32_t y) { return std::pair{y, h - 1 - x}; });
}

// Counter-clockwise, the inverse of Rotate90: the target's top-left pixel comes from the source's
// top-right, (w - 1, 0).
int Bitmap64::Rotate270() {
    const uint32_t w = width, h = height;
    return Remap(this, h, w, [=](uint32_t x, uint32_t y) { return std::pair{w - 1 - y, x}; });
}

int Bitmap64::MirrorHorizontal() {
    const uint32_t w = width;
    return Remap(this, w, height, [=](uint32_t x, uint32_t y) { return std::pair{w - 1 - x, y}; });
}

int Bitmap64::FlipVertical() {
    const uint32_t h = height;
    return Remap(this, width, h, [=](uint32_t x, uint32_t y) { return std::pair{x, h - 1 - y}; });
}

int Bitmap64::CropTo(CropRect* rect) { return CropRecord(this, rect); }

int Plane8::CropTo(CropRect* rect) { return CropRecord(this, rect); }

int CropDocument(CZKDoc* doc, CropRect* rect) {
    if (!doc || !rect)
        return 0;
    Normalise(rect);
    const Span canvas = ExtentAt(0, 0, doc->width, doc->height);
    const Span crop = Intersect(SpanOf(*rect), canvas);
    if (crop.Empty())
        return 0;
    *rect = CropRect{int32_t(crop.left), int32_t(crop.top), int32_t(crop.right), int32_t(crop.bottom)};
    // With the whole canvas selected nothing is cut, so layers keep the parts that stick out
    // beyond the canvas.
    if (crop.left == 0 && crop.top == 0 && crop.right == canvas.right && crop.bottom == canvas.bottom)
        return 1;

    // Everything is cut into new records first, so that a failure leaves the
    // document whole.
    const size_t layerCount = doc->layers.size(), areaCount = doc->areas.size();
    std::unique_ptr<Bitmap64[]> layerPixels = plat::AllocArray<Bitmap64>(layerCount);
    std::unique_ptr<Plane8[]> areaMasks = plat::AllocArray<Plane8>(areaCount);
    std::unique_ptr<bool[]> keepLayer(new (std::nothrow) bool[layerCount + 1]());
    std::unique_ptr<bool[]> keepArea(new (std::nothrow) bool[areaCount + 1]());
    Plane8 selection;
    // Declared after the arrays, so it is destroyed before them and releases on every later return
    // whatever was not moved into the document. The null tests are needed because it also runs
    // when one of the allocations failed.
    struct Cleanup {
        Bitmap64* layers; size_t nl; Plane8* areas; size_t na; Plane8* selection;
        ~Cleanup() {
            for (size_t i = 0; layers && i < nl; ++i) ReleasePixels(&layers[i]);
            for (size_t i = 0; areas && i < na; ++i) ReleasePixels(&areas[i]);
            ReleasePixels(selection);
        }
    } cleanup{layerPixels.get(), layerCount, areaMasks.get(), areaCount, &selection};
    if (!layerPixels || !areaMasks || !keepLayer || !keepArea)
        return 0;

    size_t kept = 0;
    for (size_t i = 0; i < layerCount; ++i) {
        const CZKLayer* layer = doc->layers[i];
        const int done = CropPlaced(layer->pixels, layer->x, layer->y, crop, &layerPixels[i]);
        if (done == 0)
            return 0;
        keepLayer[i] = done > 0;
        kept += keepLayer[i];
    }
    if (kept == 0)
        return 0;
    const int selectionDone = CropPlaced(doc->selection, 0, 0, crop, &selection);
    if (selectionDone == 0)
        return 0;
    // A cut mask without a non-zero byte selects nothing and is dropped, since a selection without
    // pixels means the same.
    const bool keepSelection = selectionDone > 0 && !AllZero(selection);
    for (size_t i = 0; i < areaCount; ++i) {
        const SavedArea* area = doc->areas[i];
        const int done = CropPlaced(area->mask, area->left, area->top, crop, &areaMasks[i]);
        if (done == 0)
            return 0;
        keepArea[i] = done > 0;
    }

    // From here on there is no failing exit, so the change cannot stop halfway; the resizes only
    // shrink the lists.
    Hold hold(doc->lock);
    CZKLayer* current = doc->CurrentLayer();
    size_t next = 0;
    for (size_t i = 0; i < layerCount; ++i) {
        CZKLayer* layer = doc->layers[i];
        if (!keepLayer[i]) {
            layer->FreeData();
            delete layer;
            continue;
        }
        {
            // The layer's own lock is taken inside the document's, in the same order as in
            // PerspectiveCrop; taking them in the opposite order elsewhere could deadlock.
            Hold layerHold(layer->lock);
            TakePixels(&layer->pixels, &layerPixels[i]);
        }
        // With crop.left 20, a layer at x = 5 lost its first 15 columns and moves to 0; one at x =
        // 50 moves to 30.
        MovePosition(&layer->x, &layer->y, crop);
        doc->layers[next++] = layer;
    }
    doc->layers.resize(next);
    // The current layer stays current when it was kept; otherwise the index
    // is only brought back into the list.
    const auto where = std::find(doc->layers.begin(), doc->layers.end(), current);
    // Of layers A, B, C with C current, dropping A makes the index 1. Dropping C instead leaves 2
    // beyond the list, and it becomes 1.
    if (where != doc->layers.end())
        doc->currentLayer = uint32_t(where - doc->layers.begin());
    else if (doc->currentLayer >= next)
        doc->currentLayer = uint32_t(next - 1);

    if (keepSelection)
        TakePixels(&doc->selection, &selection);
    else
        ReleasePixels(&doc->selection);

    next = 0;
    for (size_t i = 0; i < areaCount; ++i) {
        SavedArea* area = doc->areas[i];
        if (!keepArea[i]) {
            DeleteSavedArea(area);
            continue;
        }
        TakePixels(&area->mask, &areaMasks[i]);
        MovePosition(&area->left, &area->top, crop);
        doc->areas[next++] = area;
    }
    doc->areas.resize(next);

    doc->width = uint32_t(crop.right - crop.left + 1);
    doc->height = uint32_t(crop.bottom - crop.top + 1);
    return 1;
}

void SetPerspectiveCorners(PerspectiveTransform* transform, const CornerSet* corners) {
    const double x0 = corners->points[0].x, y0 = corners->points[0].y;
    const double x1 = corners->points[1].x, y1 = corners->points[1].y;
    const double x2 = corners->points[2].x, y2 = corners->points[2].y;
    const double x3 = corners->points[3].x, y3 = corners->points[3].y;
    // At each corner of the unit square the terms cancel down to that corner: for X at (1, 1) they
    // are (x3 - x2) + (x3 - x1) + (x1 + x2 - x3) = x3. The order of the six groups must match the
    // offsets in PerspectiveMap, where x starts with the t group and y with the u group.
    const double terms[24] = {
        // X(t, u) = t Bil(0..3) + u Bil(4..7) + Bil(8..11)
        x1 - x0, x1 - x0, x3 - x2, x3 - x2,
        x2 - x0, x3 - x1, x2 - x0, x3 - x1,
        x0, x0, x0, x1 + x2 - x3,
        // Y(t, u) = u Bil(12..15) + t Bil(16..19) + Bil(20..23)
        y2 - y0, y3 - y1, y2 - y0, y3 - y1,
        y1 - y0, y1 - y0, y3 - y2, y3 - y2,
        y0, y0, y0, y1 + y2 - y3,
    };
    std::memcpy(transform->coefficients, terms, sizeof terms);
}

void PerspectiveMap(const PerspectiveTransform* transform, double t, double u, double* x, double* y) {
    const double* c = transform->coefficients;
    *x = t * Bil(c, t, u) + u * Bil(c + 4, t, u) + Bil(c + 8, t, u);
    *y = u * Bil(c + 12, t, u) + t * Bil(c + 16, t, u) + Bil(c + 20, t, u);
}

int PerspectiveCrop(PerspectiveTransform* transform, CZKDoc* doc, const CornerSet* corners) {
    if (!transform || !doc || !corners)
        return 0;
    // The mapping and the output size are stored before the size and layer checks, so the caller's
    // transform changes even when the crop is refused.
    SetPerspectiveCorners(transform, corners);
    const CornerPoint* p = corners->points;
    const int64_t ow = SideLength(Distance(p[2], p[3]), Distance(p[0], p[1]));
    const int64_t oh = SideLength(Distance(p[1], p[3]), Distance(p[0], p[2]));
    transform->outputWidth = int32_t(std::max<int64_t>(ow, 0));
    transform->outputHeight = int32_t(std::max<int64_t>(oh, 0));
    if (ow < kPerspectiveMinSide || oh < kPerspectiveMinSide)
        return 0;
    CZKLayer* layer = doc->CurrentLayer();
    // The 2 x 2 neighbourhood needs two columns and two rows.
    if (!layer || !layer->pixels.pixels || layer->pixels.width < 2 || layer->pixels.height < 2)
        return 0;

    const Bitmap64& src = layer->pixels;
    Bitmap64 result;
    if (!result.Create(uint32_t(ow), uint32_t(oh)))
        return 0;
    const double maxX = src.width - 1.0, maxY = src.height - 1.0;
    ForEachRowBand(uint32_t(oh), uint64_t(ow), [&](uint32_t i0, uint32_t i1) {
        for (uint32_t i = i0; i < i1; ++i) {
            uint16_t* out = result.Row(i);
            const double u = double(i) / double(oh);
            for (uint32_t j = 0; j < uint32_t(ow); ++j, out += 4) {
                double d, e;
                PerspectiveMap(transform, double(j) / double(ow), u, &d, &e);
                // Points beyond the layer sample its edge.
                d = d > 0 ? std::min(d, maxX) : 0;
                e = e > 0 ? std::min(e, maxY) : 0;
                // Capped so that column col + 1 and row + 1 exist. On the last column of a layer
                // 10 wide, d = 9 gives col = 8 and a = 0, so the right neighbour takes the full
                // weight.
                const uint32_t col = std::min(uint32_t(d), src.width - 2);
                const uint32_t row = std::min(uint32_t(e), src.height - 2);
                // a and b are the shares of the left column and the upper row in 1/256: d = 3.25
                // gives col = 3 and a = 192, leaving 64 for the right.
                const int a = int((1 - d + col) * 256);
                const int b = int((1 - e + row) * 256);
                const uint16_t* tl = src.Row(row) + size_t(col) * 4;
                const uint16_t* bl = src.Row(row + 1) + size_t(col) * 4;
                for (int c = 0; c < 3; ++c) {
                    // The two weights add up to 256, so a sum is at most 65535 * 256, which fits
                    // an int, and the shift brings it back to 16 bits.
                    const int top = (a * tl[c] + (256 - a) * tl[c + 4]) >> 8;
                    const int bottom = (a * bl[c] + (256 - a) * bl[c + 4]) >> 8;
                    out[c] = uint16_t((bottom * (256 - b) + b * top) >> 8);
                }
                // Alpha is not sampled; the result is opaque throughout, even where the source was
                // transparent.
                out[3] = 0xFFFF;
            }
        }
    });

    Hold hold(doc->lock);
    {
        Hold layerHold(layer->lock);
        CommitResult(&layer->pixels, &result);
    }
    doc->width = layer->pixels.width;
    doc->height = layer->pixels.height;
    // The mask and the areas were laid out on the old canvas, whose size has just been replaced.
    ReleasePixels(&doc->selection);
    for (SavedArea* area : doc->areas)
        DeleteSavedArea(area);
    doc->areas.clear();
    doc->modified = 1;
    return 1;
}
