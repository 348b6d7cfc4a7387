/*
 * Keeps the layered document consistent while layers are added, selected, merged, deleted, copied
 * and flattened. The layer and area lists hold raw owning pointers, so an object that cannot be
 * put into a list is deleted on the spot. Composite paints the background and then blends the
 * layers from the bottom up, whereas MergeDown builds a new layer aside and swaps it in under the
 * lock. Adding, deleting and merging also correct currentLayer, because it is an index and not a
 * pointer.
 */
#include "imagecore/Document.h"

#include "imagecore/Blend.h"
#include "imagecore/Resample.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace {

using Hold = std::lock_guard<plat::CRecursiveLock>;

// Half-open box [x0, x1) x [y0, y1).
struct Box {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Contains(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The smallest box holding every pixel whose alpha is not 0; false when none.
bool VisibleBounds(const Bitmap64& b, Box* box) {
    if (!b.pixels)
        return false;
    // The minima start past the last pixel and the maxima at -1, so the first visible pixel
    // replaces all four. In a 4 x 3 bitmap whose only visible pixel is (2, 1) the loop ends with
    // 2, 1, 2, 1, and the half-open box becomes 2, 1, 3, 2.
    int64_t x0 = b.width, y0 = b.height, x1 = -1, y1 = -1;
    for (uint32_t y = 0; y < b.height; ++y) {
        const uint16_t* row = b.Row(y);
        int64_t first = -1, last = -1;
        for (uint32_t x = 0; x < b.width; ++x) {
            if (row[x * 4 + 3]) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first < 0)
            continue;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        if (y0 > int64_t(y))
            y0 = y;
        y1 = y;
    }
    if (x1 < 0)
        return false;
    *box = Box{x0, y0, x1 + 1, y1 + 1};
    return true;
}

// The position is widened to 64 bits before the size is added, so a layer far to the right cannot
// overflow the sum.
Box LayerExtent(const CZKLayer* layer) {
    return Box{layer->x, layer->y, int64_t(layer->x) + layer->pixels.width,
               int64_t(layer->y) + layer->pixels.height};
}

}  // namespace

CZKDoc::CZKDoc() = default;

CZKDoc::~CZKDoc() { Clear(); }

void CZKDoc::Clear() {
    Hold hold(lock);
    for (CZKLayer* layer : layers)
        DeleteLayerObject(layer);
    layers.clear();
    for (SavedArea* area : areas)
        DeleteSavedArea(area);
    areas.clear();
    ReleasePixels(&selection);
    // path and currentLayer keep their values; CurrentLayer() returns null for the stale index
    // while the list is empty.
    modified = 0;
}

void CZKDoc::ClearLayers() {
    Hold hold(lock);
    for (CZKLayer* layer : layers)
        DeleteLayerObject(layer);
    layers.clear();
    modified = 0;
}

int CZKDoc::CopyFrom(const CZKDoc* other) {
    if (!other)
        return 0;
    // Copying onto itself has to stop here, because Clear below would destroy the source.
    if (other == this)
        return 1;
    // The edit view draws under this lock; a restore from a backup must not
    // be seen half-way.
    Hold hold(lock);
    // Clear also sets modified to 0 and nothing below copies the source's flag, so a copy starts
    // out unmodified.
    Clear();
    width = other->width;
    height = other->height;
    if (!selection.CopyFrom(&other->selection))
        return 0;
    for (const SavedArea* source : other->areas) {
        SavedArea* area = CopySavedArea(source);
        if (!area)
            return 0;
        if (!InsertOwned(areas, areas.size(), area)) {
            DeleteSavedArea(area);
            return 0;
        }
    }
    for (const CZKLayer* source : other->layers) {
        CZKLayer* layer = nullptr;
        if (source->kind == 0) {
            layer = new (std::nothrow) CZKLayer;
        } else if (source->kind == kLayerKindText) {
            auto* text = new (std::nothrow) CTextLayer;
            if (text)
                std::memset(text->style.colour, 0, sizeof text->style.colour);
            layer = text;
        } else {
            return 0;
        }
        if (!layer)
            return 0;
        if (!layer->CopyFrom(source) || !InsertOwned(layers, layers.size(), layer)) {
            DeleteLayerObject(layer);
            return 0;
        }
    }
    currentLayer = other->currentLayer;
    CopyStringEllipsis(path, kDocPathLength, other->path);
    return 1;
}

int CZKDoc::Composite(Bitmap64* dst, uint64_t background) const {
    if (!dst || !dst->Create(width, height))
        return 0;
    // Channel c takes bits 16c to 16c + 15: a background of 0xFFFF000000008000 fills the channels
    // with 0x8000, 0, 0, 0xFFFF.
    uint16_t fill[4];
    for (int c = 0; c < 4; ++c)
        fill[c] = uint16_t(background >> (16 * c));
    const uint32_t dw = dst->width, dh = dst->height;
    ForEachRowBand(dh, dw, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint16_t* row = dst->Row(y);
            for (uint32_t x = 0; x < dw; ++x)
                std::memcpy(row + size_t(x) * 4, fill, sizeof fill);
        }
    });
    for (const CZKLayer* layer : layers) {
        if (!layer->visible || !layer->pixels.pixels)
            continue;
        // With x = -10, a width of 30 and a canvas 100 wide, the extent is [-10, 20) and the
        // clipped range [0, 20); the source pointer then starts 10 pixels into the layer's row.
        const Box extent = LayerExtent(layer);
        // The part of the layer inside the canvas, in canvas coordinates.
        const int64_t cx0 = std::max<int64_t>(extent.x0, 0), cx1 = std::min<int64_t>(extent.x1, width);
        const int64_t cy0 = std::max<int64_t>(extent.y0, 0), cy1 = std::min<int64_t>(extent.y1, height);
        if (cx0 >= cx1 || cy0 >= cy1)
            continue;
        const uint8_t blend = layer->blend, opacity = layer->opacity;
        ForEachRowBand(uint32_t(cy1 - cy0), uint64_t(cx1 - cx0), [&](uint32_t r0, uint32_t r1) {
            for (uint32_t r = r0; r < r1; ++r) {
                const int64_t cy = cy0 + r;
                uint16_t* d = dst->Row(uint32_t(cy)) + cx0 * 4;
                const uint16_t* s = layer->pixels.Row(uint32_t(cy - layer->y)) + (cx0 - layer->x) * 4;
                for (int64_t cx = cx0; cx < cx1; ++cx, d += 4, s += 4) {
                    const int weight = CompositeWeight(opacity, s[3]);
                    if (weight)
                        CompositePixel(d, s, blend, weight);
                }
            }
        });
    }
    return 1;
}

int CZKDoc::FindLayerByPixels(const Bitmap64* pixels) const {
    for (size_t i = 0; i < layers.size(); ++i)
        if (&layers[i]->pixels == pixels)
            return int(i);
    return -1;
}

int CZKDoc::AddLayer(const Bitmap64* source, const char16_t* name, int position) {
    CZKLayer* layer = new (std::nothrow) CZKLayer;
    if (!layer)
        return 0;
    if (!source || !layer->pixels.CopyFrom(source)) {
        DeleteLayerObject(layer);
        return 0;
    }
    CopyStringEllipsis(layer->name, kLayerNameLength, name);
    // The canvas size and the path change only after the insertion has succeeded. modified stays
    // as it was, and the result 1 is index 0 plus 1.
    if (layers.empty()) {
        if (!InsertOwned(layers, 0, layer)) {
            DeleteLayerObject(layer);
            return 0;
        }
        layer->addedLayer = 0;
        width = layer->pixels.width;
        height = layer->pixels.height;
        path[0] = 0;
        currentLayer = 0;
        return 1;
    }
    layer->addedLayer = 1;
    // The sizes are unsigned, so the difference is taken in 64 bits and may be negative: a layer
    // 140 wide on a canvas of 100 gets x = -20 and overhangs equally on both sides.
    layer->x = int32_t((int64_t(width) - int64_t(layer->pixels.width)) / 2);
    layer->y = int32_t((int64_t(height) - int64_t(layer->pixels.height)) / 2);
    layer->visible = 1;
    const int count = int(layers.size());
    if (position == -1) {
        if (!InsertOwned(layers, layers.size(), layer)) {
            DeleteLayerObject(layer);
            return 0;
        }
        modified = 1;
        SelectLayer(count);
        return count + 1;
    }
    if (position < 0 || position >= count)
        position = count - 1;
    if (!InsertOwned(layers, size_t(position) + 1, layer)) {
        DeleteLayerObject(layer);
        return 0;
    }
    modified = 1;
    SelectLayer(position + 1);
    return position + 2;
}

void CZKDoc::SelectLayer(int i) {
    const int count = int(layers.size());
    // The upper clamp comes first: with an empty list it gives -1, which the next test raises to
    // 0.
    if (i >= count)
        i = count - 1;
    if (i < 0)
        i = 0;  // also for a document without layers
    if (uint32_t(i) != currentLayer) {
        currentLayer = uint32_t(i);
        modified = 1;
    }
}

CZKLayer* CZKDoc::CurrentLayer() const {
    return currentLayer < layers.size() ? layers[currentLayer] : nullptr;
}

void CZKDoc::DeleteLayer(int i) {
    if (i < 0 || size_t(i) >= layers.size())
        return;
    CZKLayer* layer = layers[size_t(i)];
    layer->FreeData();
    layers.erase(layers.begin() + i);
    delete layer;
    // The layers above i have moved down by one. With current 3 and i 1, index 2 names the same
    // layer as before; if the current layer itself was deleted, the index now means the layer that
    // was above it, or is clamped to the new top.
    if (uint32_t(i) < currentLayer)
        --currentLayer;
    else if (uint32_t(i) == currentLayer)
        SelectLayer(int(currentLayer));
    modified = 1;
}

int CZKDoc::MergeDown(int i) {
    if (i < 1 || size_t(i) >= layers.size())
        return 0;
    CZKLayer* upper = layers[size_t(i)];
    CZKLayer* lower = layers[size_t(i) - 1];
    Box upperVisible, lowerVisible;
    if (!VisibleBounds(upper->pixels, &upperVisible)) {
        DeleteLayer(i);
        return 1;
    }
    if (i == 1) {
        if (!lower->pixels.pixels) {
            DeleteLayer(i - 1);
            return 1;
        }
        lowerVisible = Box{0, 0, lower->pixels.width, lower->pixels.height};
    } else if (!VisibleBounds(lower->pixels, &lowerVisible)) {
        DeleteLayer(i - 1);
        return 1;
    }

    // The merged rectangle in canvas coordinates. Over the bottom layer it is
    // the bottom layer's own size, so whatever of the upper layer lies beyond
    // it is dropped.
    Box rect;
    if (i == 1) {
        rect = Box{0, 0, lower->pixels.width, lower->pixels.height};
    } else {
        // The visible boxes are in layer pixels; adding the position gives canvas coordinates. An
        // upper box [2, 6) at x = 10 and a lower box [0, 8) at x = 5 become [12, 16) and [5, 13),
        // so the merged layer spans [5, 16) and is 11 wide.
        rect.x0 = std::min(upperVisible.x0 + upper->x, lowerVisible.x0 + lower->x);
        rect.y0 = std::min(upperVisible.y0 + upper->y, lowerVisible.y0 + lower->y);
        rect.x1 = std::max(upperVisible.x1 + upper->x, lowerVisible.x1 + lower->x);
        rect.y1 = std::max(upperVisible.y1 + upper->y, lowerVisible.y1 + lower->y);
    }
    const uint64_t mw = uint64_t(rect.x1 - rect.x0), mh = uint64_t(rect.y1 - rect.y0);
    if (mw > UINT32_MAX || mh > UINT32_MAX)
        return 0;

    // The result is a plain CZKLayer even when a text layer was merged. Everything that can fail
    // happens before the list is touched.
    CZKLayer* merged = new (std::nothrow) CZKLayer;
    if (!merged)
        return 0;
    merged->addedLayer = lower->addedLayer;
    merged->visible = lower->visible;
    merged->opacity = lower->opacity;
    merged->blend = lower->blend;
    std::memcpy(merged->name, lower->name, sizeof merged->name);
    merged->x = int32_t(rect.x0);
    merged->y = int32_t(rect.y0);
    if (!merged->mask.CopyFrom(&lower->mask) || !merged->pixels.Create(uint32_t(mw), uint32_t(mh))) {
        DeleteLayerObject(merged);
        return 0;
    }

    const Box upperExtent = LayerExtent(upper), lowerExtent = LayerExtent(lower);
    ForEachRowBand(uint32_t(mh), mw, [&](uint32_t r0, uint32_t r1) {
        for (uint32_t r = r0; r < r1; ++r) {
            const int64_t cy = rect.y0 + r;
            uint16_t* out = merged->pixels.Row(r);
            for (uint64_t c = 0; c < mw; ++c, out += 4) {
                const int64_t cx = rect.x0 + int64_t(c);
                const bool inUpper = upperExtent.Contains(cx, cy), inLower = lowerExtent.Contains(cx, cy);
                // A null pointer marks a layer that does not cover (cx, cy), so no row or column
                // outside its bitmap is addressed.
                const uint16_t* u = inUpper
                    ? upper->pixels.Row(uint32_t(cy - upper->y)) + (cx - upper->x) * 4 : nullptr;
                const uint16_t* l = inLower
                    ? lower->pixels.Row(uint32_t(cy - lower->y)) + (cx - lower->x) * 4 : nullptr;
                if (u && l)
                    MergePixel64(l, u, upper->blend, upper->opacity, lower->opacity, out);
                else if (u || l)
                    std::memcpy(out, u ? u : l, 4 * sizeof(uint16_t));
                else
                    std::memset(out, 0, 4 * sizeof(uint16_t));
            }
        }
    });
    merged->id = lower->id;

    {
        // The pixels were merged outside the lock, which is held just for the swap. Overwriting
        // one slot and erasing another needs no memory, so this step cannot fail halfway.
        Hold hold(lock);
        layers[size_t(i) - 1] = merged;
        layers.erase(layers.begin() + i);
    }
    // Deleted only once the list no longer holds them, so whoever walks the list under the lock
    // cannot meet a freed layer.
    DeleteLayerObject(upper);
    DeleteLayerObject(lower);
    SelectLayer(i - 1);
    return 1;
}
