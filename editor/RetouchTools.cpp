// The pixel work the camera, red-eye and repair tools share.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "editor/RetouchTools.h"
#include "enlarger/AlgorithmDialog.h"
#include "editor/EditView.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "ui/resources/StringTable.h"

// Turns the canvas-sized stroke mask into one of the layer's size, zero wherever the two do not
// overlap. A missing or empty stroke mask still succeeds with an all-zero result; false means a
// null argument or a plane that could not be created.
bool CutMaskToLayer(const CZKLayer* layer, Plane8* out, const Plane8* strokeMask) {
    if (!layer || !out || !out->Create(layer->pixels.width, layer->pixels.height))
        return false;
    std::memset(out->pixels, 0, size_t(out->width) * out->height);
    if (!strokeMask || !strokeMask->HasPixels())
        return true;
    const plat::Rect canvas{0, 0, int32_t(strokeMask->width), int32_t(strokeMask->height)};
    const plat::Rect r = retouch::MaskLayerOverlap(canvas, *strokeMask, layer->x, layer->y, out->width, out->height);
    // Rows and columns shift by the layer's origin: with the layer at x = -10 and 50 wide, canvas
    // columns 0 to 39 land in layer columns 10 to 49.
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::memcpy(out->Row(uint32_t(y - layer->y)) + (r.left - layer->x), strokeMask->Row(uint32_t(y)) + r.left,
                    size_t(r.right - r.left));
    return true;
}

namespace retouch {

// Intersects the area, the mask and the layer's rectangle in canvas coordinates, right and bottom
// exclusive. The sums are 64-bit so that a layer origin plus its width cannot overflow. Callers
// can index mask and layer rows from the result without further checks.
plat::Rect MaskLayerOverlap(plat::Rect area, const Plane8& mask, int32_t lx, int32_t ly, uint32_t w, uint32_t h) {
    const int64_t left = std::max<int64_t>({area.left, 0, lx});
    const int64_t top = std::max<int64_t>({area.top, 0, ly});
    const int64_t right = std::min<int64_t>({area.right, int64_t(mask.width), int64_t(lx) + w});
    const int64_t bottom = std::min<int64_t>({area.bottom, int64_t(mask.height), int64_t(ly) + h});
    if (left >= right || top >= bottom)
        return plat::Rect{0, 0, 0, 0};
    return plat::Rect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
}

// Blends pixels found at the offset into the masked area. Source and backdrop both come from the
// before-image b, not from d, so repeated passes do not compound and a copy overlapping its source
// does not read its own output. The alpha of d is left alone.
void CloneArea(Bitmap64* d, const Bitmap64& b, const Plane8& mask, int32_t lx, int32_t ly, plat::Point offset,
               plat::Rect area) {
    if (!d || !d->HasPixels() || !b.HasPixels() || !mask.HasPixels() || d->width != b.width ||
        d->height != b.height)
        return;
    const plat::Rect r = MaskLayerOverlap(area, mask, lx, ly, b.width, b.height);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* m = mask.Row(uint32_t(y));
        const int64_t v = int64_t(y) - ly, sv = v + offset.y;
        const uint16_t* base = b.Row(uint32_t(v));
        const uint16_t* sourceRow = sv >= 0 && sv < int64_t(b.height) ? b.Row(uint32_t(sv)) : nullptr;
        uint16_t* out = d->Row(uint32_t(v));
        for (int32_t x = r.left; x < r.right; ++x) {
            if (!m[x])
                continue;
            const int64_t u = int64_t(x) - lx, su = u + offset.x;
            const uint16_t* s = sourceRow && su >= 0 && su < int64_t(b.width) ? sourceRow + su * 4 : nullptr;
            // The weight is the mask value scaled by the source's alpha: mask 128 with alpha 32768
            // gives 64, so the source counts 64/255 and the backdrop 191/255. A source outside the
            // layer gives 0, which writes the before-image's colour back.
            const uint32_t f = s ? uint32_t(m[x]) * s[3] / 65535u : 0;
            const uint16_t* p = base + u * 4;
            uint16_t* o = out + u * 4;
            for (int c = 0; c < 3; ++c)
                o[c] = uint16_t(((s ? f * s[c] : 0) + uint32_t(p[c]) * (255 - f)) / 255);
        }
    }
}

// Pulls masked pixels towards full green, computed from the before-image, so calling it again over
// the same area gives the same tint. Alpha is not written, and bitmaps of different sizes are left
// untouched.
void TintGreen(Bitmap64* d, const Bitmap64& b, const Plane8& mask, int32_t lx, int32_t ly, plat::Rect area,
               int shift) {
    if (!d || !d->HasPixels() || !b.HasPixels() || !mask.HasPixels() || d->width != b.width ||
        d->height != b.height)
        return;
    const plat::Rect r = MaskLayerOverlap(area, mask, lx, ly, b.width, b.height);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* m = mask.Row(uint32_t(y));
        const int64_t v = int64_t(y) - ly;
        const uint16_t* base = b.Row(uint32_t(v));
        uint16_t* out = d->Row(uint32_t(v));
        for (int32_t x = r.left; x < r.right; ++x) {
            // The shift sets the strength: a mask value of 255 gives 255 with shift 0 and 127 with
            // shift 1. With shift 1 a mask value of 1 becomes 0 and the pixel is skipped.
            const uint32_t h = uint32_t(m[x]) >> shift;
            if (!h)
                continue;
            const int64_t u = int64_t(x) - lx;
            const uint16_t* p = base + u * 4;
            uint16_t* o = out + u * 4;
            o[0] = uint16_t(p[0] * (255 - h) / 255);
            // With h = 127 a green value of 0 becomes 127 * 65535 / 255 = 32639. The sum stays
            // within 255 * 65535, so 32 bits are enough.
            o[1] = uint16_t((h * 65535u + p[1] * (255 - h)) / 255);
            o[2] = uint16_t(p[2] * (255 - h) / 255);
        }
    }
}

void SwapPixels(Bitmap64* a, Bitmap64* b) {
    Bitmap64 held;
    TakePixels(&held, a);
    TakePixels(a, b);
    TakePixels(b, &held);
}

namespace {

// The progress dialog over a run of its own: no document to bind, whatever
// its base comes to bind, and no picture of its own, so it makes no backup
// and restores nothing; the run reads `source` and writes `target`.
class CUnboundProgDlg : public CProgDlg {
public:
    CUnboundProgDlg(CAlgorithm* op, void* params, const char16_t* caption, Bitmap64* source, Bitmap64* target)
        : CProgDlg(op, params, caption, nullptr), m_pRunSource(source), m_pRunTarget(target) {}
    CZKDoc* GetDocument() override { return nullptr; }
    void StartRun() override {
        // A run that cannot start closes the dialog with 2, which RunUnboundWithProgress reports
        // as failure because it accepts only 1.
        if (m_pOperation && !StartOwnRun(m_pOperation, m_pRunSource, m_pRunTarget, m_pParams, 0))
            EndDialog(2);
    }

    Bitmap64* m_pRunSource;
    Bitmap64* m_pRunTarget;
};

}  // namespace

// Blocks until the modal dialog closes, so the operation, parameters and bitmaps may be locals of
// the caller. The message loop runs meanwhile, so layer pointers fetched earlier have to be looked
// up again afterwards.
bool RunUnboundWithProgress(CAlgorithm* op, void* params, const char16_t* caption, Bitmap64* source,
                            Bitmap64* target) {
    CUnboundProgDlg dialog(op, params, caption, source, target);
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CProgDlg::kTemplate, rect))
        return false;
    return dialog.RunModal() == 1;
}

void RestoreBeforeStroke(CZKLayer* layer, Bitmap64* before) {
    if (!layer || !before || !before->HasPixels())
        return;
    std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
    // Copying keeps the before-image for later use. If the copy fails, its block is moved into the
    // layer instead, so the layer is still restored but the before-image is given up.
    if (!layer->pixels.CopyFrom(before))
        TakePixels(&layer->pixels, before);
}

// Searches the document by the address of the pixel record on each call instead of keeping a layer
// pointer or index. Null means no document, no painted layer, or a layer that is no longer found.
CZKLayer* PaintedLayer(const CPaintTool& tool) {
    const CZKDoc* doc = tool.Document();
    const int index = doc && tool.m_pLayerPixels ? doc->FindLayerByPixels(tool.m_pLayerPixels) : -1;
    return index >= 0 ? doc->layers[size_t(index)] : nullptr;
}

void TellDocumentChanged(const CPaintTool& tool) {
    if (tool.m_pView)
        tool.m_pView->DocumentChanged();
}

// Builds the layer-sized mask for a correction. On false the caller has to stop, since the
// before-image may have moved into the layer. The layer must not be null, as the failure path
// locks it.
bool PrepareCorrection(CPaintTool& tool, CZKLayer* layer, Plane8* layerMask) {
    if (CutMaskToLayer(layer, layerMask, &tool.m_mask))
        return true;
    // Memory is short: B's block moves into the layer, nothing is allocated.
    if (tool.m_before.HasPixels()) {
        std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
        TakePixels(&layer->pixels, static_cast<Bitmap64*>(&tool.m_before));
    }
    TellDocumentChanged(tool);
    return false;
}

bool TakeCorrection(CPaintTool& tool, Bitmap64* work) {
    // The dialog's loop ran: the layer is looked up again.
    CZKLayer* layer = PaintedLayer(tool);
    // A result of another size is refused before anything is written, leaving the caller to deal
    // with the layer.
    if (!layer || layer->pixels.width != work->width || layer->pixels.height != work->height)
        return false;
    {
        std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
        // Only the contents change places: the address of layer->pixels stays the same, so
        // PaintedLayer still finds the layer, and work ends up with the tinted pixels.
        SwapPixels(&layer->pixels, work);
    }
    TellDocumentChanged(tool);
    // The step's rectangle is the stroke's in the current layer (as the
    // family records it); a stroke that missed the layer records nothing.
    const CZKDoc* doc = tool.Document();
    const CZKLayer* current = doc->CurrentLayer();
    const int index = doc->FindLayerByPixels(&layer->pixels);
    if (index < 0 || !current)
        return true;
    const plat::Rect& s = tool.m_stroke;
    const int64_t w = current->pixels.width, h = current->pixels.height;
    // Clamping right to at least left makes a miss empty rather than inverted. With the current
    // layer at x = 100 and 20 wide, a stroke from 90 to 130 gives 0 to 20, while one from 150 to
    // 160 gives 50 to 50 and records no step. The empty rectangle of a stamped stroke drops out
    // the same way.
    const int64_t left = std::max<int64_t>(int64_t(s.left) - current->x, 0);
    const int64_t top = std::max<int64_t>(int64_t(s.top) - current->y, 0);
    const int64_t right = std::max(std::min<int64_t>(int64_t(s.right) - current->x, w), left);
    const int64_t bottom = std::max(std::min<int64_t>(int64_t(s.bottom) - current->y, h), top);
    if (left != right && top != bottom)
        tool.RecordStrokeStep(index, LookupText(u"hisTempPainting"));
    // True means the pixels were taken, whether or not a history step was recorded.
    return true;
}

}  // namespace retouch
