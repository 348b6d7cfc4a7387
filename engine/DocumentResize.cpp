/*
 * Scales a layered document in two stages. The new layers and selection mask are first built
 * beside the old ones, where a failure can still return without touching the document. They are
 * then swapped in under the locks, and the saved areas follow one by one. By that time the canvas
 * has its new size, so a failing area ends the loop but not the resize, which still returns 1.
 */
#include "engine/DocumentResize.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "engine/ImageSize.h"
#include "platform/Memory.h"
#include "imagecore/Document.h"

namespace {

// Exchanges the pixels of two records of one kind (nothing is allocated).
template <typename R>
void SwapPixels(R* a, R* b) {
    std::swap(a->raw, b->raw);
    std::swap(a->pixels, b->pixels);
    std::swap(a->width, b->width);
    std::swap(a->height, b->height);
    std::swap(a->byteSize, b->byteSize);
    std::swap(a->pixelCount, b->pixelCount);
}

// truncation(v x f + 0.5) when it fits 32 bits.
bool Scaled(double v, double f, int64_t low, int32_t* out) {
    // 5 x 0.5 gives 2.5 + 0.5 = 3. The range test is negated so that a NaN fails too, and out is
    // then left unset.
    const double r = std::trunc(v * f + 0.5);
    if (!(r >= double(low) && r <= double(INT32_MAX)))
        return false;
    *out = int32_t(r);
    return true;
}

struct NewLayer {
    OwnedBitmap64 pixels;
    int32_t x = 0, y = 0;
};

}  // namespace

int32_t ResizeDocument(CImageSize* op, CZKDoc* doc, int32_t width, int32_t height, int32_t method) {
    if (!op || !doc || width <= 0 || height <= 0)
        return 0;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    if (doc->width == w && doc->height == h)
        return 1;
    if (doc->width == 0 || doc->height == 0)
        return 0;  // no canvas to scale from
    const double fx = double(w) / doc->width, fy = double(h) / doc->height;

    const size_t count = doc->layers.size();
    std::unique_ptr<NewLayer[]> fresh = plat::AllocArray<NewLayer>(count);
    if (!fresh)
        return 0;
    // Integer share of the 80 points: 3 layers get 26 each and end at 78, and more than 80 layers
    // get 0.
    const int32_t share = count ? int32_t(80 / int64_t(count)) : 0;
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) {
        const CZKLayer* layer = doc->layers[i];
        NewLayer& n = fresh[i];
        op->m_nSliceFrom = int32_t(i) * share;
        op->m_nSliceTo = int32_t(i + 1) * share;
        // Layer 0 keeps these exact canvas sizes and its own position; only the later layers go
        // through Scaled.
        int32_t lw = width, lh = height;
        n.x = layer->x;
        n.y = layer->y;
        if (i > 0)
            ok = Scaled(layer->pixels.width, fx, 0, &lw) && Scaled(layer->pixels.height, fy, 0, &lh) &&
                 Scaled(layer->x, fx, INT32_MIN, &n.x) && Scaled(layer->y, fy, INT32_MIN, &n.y);
        // A layer without pixels has nothing to resample; it keeps none.
        if (ok && layer->pixels.HasPixels())
            ok = op->ResizeByMethod(method, &layer->pixels, &n.pixels, lw, lh) != 0;
    }
    if (!ok)
        return 0;

    op->SetProgress(80);
    Plane8 mask;
    if (doc->selection.HasPixels() && !doc->selection.ResizeTo(&mask, w, h)) {
        mask.Release();
        return 0;
    }
    {
        // Threads that draw the document hold its lock; replace everything at once.
        std::lock_guard<plat::CRecursiveLock> g(doc->lock);
        // The document's lock is taken before each layer's; code that needs both must keep this
        // order to avoid a deadlock. A layer without pixels still gets its new position.
        for (size_t i = 0; i < count; ++i) {
            CZKLayer* layer = doc->layers[i];
            std::lock_guard<plat::CRecursiveLock> lg(layer->lock);
            if (layer->pixels.HasPixels())
                SwapPixels<Bitmap64>(&layer->pixels, &fresh[i].pixels);
            layer->x = fresh[i].x;
            layer->y = fresh[i].y;
        }
        doc->width = w;
        doc->height = h;
        if (mask.HasPixels())
            SwapPixels(&doc->selection, &mask);
    }
    // After the swap these hold the old pixels, so they are let go only now, with the document's
    // lock already released.
    fresh.reset();
    mask.Release();

    op->SetProgress(90);
    for (SavedArea* area : doc->areas) {
        int32_t aw, ah, left, top;
        Plane8 scaled;
        if (!area || !area->mask.HasPixels() || !Scaled(area->mask.width, fx, 0, &aw) ||
            !Scaled(area->mask.height, fy, 0, &ah) || !Scaled(area->left, fx, INT32_MIN, &left) ||
            !Scaled(area->top, fy, INT32_MIN, &top) || !area->mask.ResizeTo(&scaled, uint32_t(aw), uint32_t(ah))) {
            scaled.Release();
            break;  // this area and the ones after it keep their size
        }
        {
            // Mask and corner change under one lock, so a thread holding it never sees the new
            // mask at the old position.
            std::lock_guard<plat::CRecursiveLock> g(doc->lock);
            SwapPixels(&area->mask, &scaled);
            area->left = left;
            area->top = top;
        }
        scaled.Release();
    }
    doc->modified = 1;
    return 1;
}
