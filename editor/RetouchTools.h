// The retouching brushes of the paint tool family: the camera (clone) tool,
// the red-eye tool and the repair tool, with the pixel work they share.
//
// Pixels: B is the before-image (the painted layer's pixels when the stroke
// began), D the painted layer's pixels, M the canvas-sized stroke mask and
// (lx, ly) the painted layer's canvas position. Every result is computed from
// B, so a pixel brushed twice in one stroke gets the same result as once.
// Every write of D holds the layer's lock, and is followed by the view's
// DocumentChanged.
//
// The corrections (red-eye, repair) run their operation under the progress
// dialog from B into a working picture, never on D: the view may compose D
// while the algorithm thread works. The layer takes the result only when the
// run succeeded; after a failed or cancelled run it holds exactly B again.
//
// User-interface thread only, but for the operations on the algorithm thread.
#pragma once

#include <cstdint>

#include "editor/PaintTools.h"
#include "imagecore/PixelRecords.h"
#include "platform/Window.h"

class CAlgorithm;
class CZKLayer;

// The clone brush: a first left press marks the source (the anchor), the
// next fixes the offset from the press to the anchor, and from then on every
// brushed pixel takes the pixel at that offset (aligned cloning, kept by
// later strokes). An offset of exactly (0, 0) counts as not fixed, so the
// next press computes it again. A right press forgets the source.
class CCameraTool : public CPaintTool {
public:
    static constexpr uint32_t kMarkerColour = 0xFFE6E6E6;  // light grey, opaque

    CCameraTool() : CPaintTool(u"CameraTool") {}

    // The ring of 17 pixels where pixels are taken from; before cloning the
    // ring at the anchor and a line from it to the pointer.
    void DrawOverlay(Bitmap32* overlay) override;
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    int32_t Activate() override;
    void ApplyStroke() override;
    void EndStroke() override;
    void AddLayerStep() override;

    bool HasSource() const { return m_anchor.x != -1 || m_anchor.y != -1; }
    bool Cloning() const { return m_offset.x != 0 || m_offset.y != 0; }

    plat::Point m_offset{0, 0};    // source minus destination, canvas pixels
    plat::Point m_anchor{-1, -1};  // canvas coordinates; (-1, -1): no source
    plat::Point m_pointer{0, 0};   // canvas-area coordinates of the last move
};

// Paints a half-strength green preview; the release runs the red-eye
// correction over the brushed pixels. Cancelling ends the stroke as a release
// does, so the correction runs.
class CRedeyeTool : public CPaintTool {
public:
    CRedeyeTool() : CPaintTool(u"Redeye") {}

    void ApplyStroke() override;
    void EndStroke() override;
    void AddLayerStep() override;
};

// Paints a full-strength green preview; the release fills the brushed area
// from its surroundings. Cancelling drops the stroke: the layer is as before.
class CRepairTool : public CPaintTool {
public:
    CRepairTool() : CPaintTool(u"Repair") {}

    void CancelOperation() override;
    void ApplyStroke() override;
    void EndStroke() override;
    void AddLayerStep() override;

    uint32_t m_bDropped = 0;  // the stroke was cancelled; cleared by every segment
};

// The stroke mask cut to the layer: `out` becomes the size of the layer's
// pixels, all 0 but where the layer's pixel lies inside the mask, which gives
// M there. An empty stroke mask leaves it all 0. False only when `out` cannot
// be allocated.
bool CutMaskToLayer(const CZKLayer* layer, Plane8* out, const Plane8* strokeMask);

namespace retouch {

// The part of a canvas rectangle that covers both the mask and the layer at
// (lx, ly) of size w x h, in canvas coordinates; empty (left == right) when none.
plat::Rect MaskLayerOverlap(plat::Rect area, const Plane8& mask, int32_t lx, int32_t ly, uint32_t w, uint32_t h);

// The clone rule over a canvas area: where M > 0, D takes B at (u + dx, v + dy)
// weighted by M times the source's alpha, over B at (u, v). A source outside
// B has weight 0. D's alpha stays.
void CloneArea(Bitmap64* d, const Bitmap64& b, const Plane8& mask, int32_t lx, int32_t ly, plat::Point offset,
               plat::Rect area);

// The green preview over a canvas area: where h = M >> shift is above 0, D is
// B pulled towards pure green by h / 255. Shift 1 (red-eye) reaches half
// strength, 0 (repair) full. D's alpha stays.
void TintGreen(Bitmap64* d, const Bitmap64& b, const Plane8& mask, int32_t lx, int32_t ly, plat::Rect area,
               int shift);

// Exchanges two records' blocks; nothing is allocated or copied.
void SwapPixels(Bitmap64* a, Bitmap64* b);

// Runs the operation from `source` into `target` under the progress dialog,
// which binds no document, so that the result is never blended through the
// document's selection: the stroke's layer mask alone decides where it
// lands. Neither is the layer, which the view may compose meanwhile. True
// when the run succeeded; after a failure or a cancel `target` is undefined.
bool RunUnboundWithProgress(CAlgorithm* op, void* params, const char16_t* caption, Bitmap64* source,
                            Bitmap64* target);

// Puts the before-stroke pixels back into the layer under its lock: a copy,
// or, when that cannot be made, B's block moved in (then B is left empty and
// the next stroke makes a new before-image). Nothing is allocated when the
// sizes agree.
void RestoreBeforeStroke(CZKLayer* layer, Bitmap64* before);

// The start of a correction's end: the stroke mask cut to the layer. When
// that cannot be made, B's block moves into the layer (B is left empty; the
// next stroke makes a new one) and the result is false.
bool PrepareCorrection(CPaintTool& tool, CZKLayer* layer, Plane8* layerMask);
// A correction that ran: the painted layer takes `work` under its lock and
// one "hisTempPainting" step covers the stroke rectangle (none when that is
// empty in the layer). False when the painted layer is gone or has another size.
bool TakeCorrection(CPaintTool& tool, Bitmap64* work);

// The layer whose pixels the tool paints; null when it is gone.
CZKLayer* PaintedLayer(const CPaintTool& tool);
// Tells the tool's view that the document changed; nothing without a view.
void TellDocumentChanged(const CPaintTool& tool);

}  // namespace retouch
