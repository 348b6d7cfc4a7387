/*
 * Copies image content from a chosen source point to wherever the brush paints. A press while no
 * source is set stores the anchor in canvas coordinates; the next press fixes the offset from the
 * brush to that anchor and lets the base class start the stroke. While cloning, the same offset
 * places the source ring in the overlay and tells ApplyStroke where to copy from. A press with
 * button 0 clears both anchor and offset, so the source has to be chosen again.
 */
#include <cstring>
#include <mutex>

#include "editor/EditView.h"
#include "editor/RetouchTools.h"
#include "imagecore/Layer.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// The 17-pixel ring around an overlay point.
void DrawCameraRing(CSkinImages& skin, Bitmap32* overlay, plat::Point at) {
    // Right and bottom are exclusive: 8 pixels before the point, the point itself and 8 after it
    // make 17, with the point in the middle.
    plat::Rect ring{at.x - 8, at.y - 8, at.x + 9, at.y + 9};
    DrawEllipse(skin, overlay, ring, CCameraTool::kMarkerColour);
}

}  // namespace

int32_t CCameraTool::Activate() {
    const int32_t result = CPaintTool::Activate();
    // The source is forgotten only when the base class reports success; a failed activation leaves
    // it as it was.
    if (result) {
        m_offset = plat::Point{0, 0};
        m_anchor = plat::Point{-1, -1};
    }
    return result;
}

int32_t CCameraTool::OnLButtonDown(int32_t button, plat::Point point) {
    if (button == 0) {
        m_offset = plat::Point{0, 0};
        m_anchor = plat::Point{-1, -1};
        if (m_pView)
            m_pView->InvalidateOverlay();
        return 1;
    }
    if (!Cloning() && m_pView) {
        const plat::Point q = m_pView->ViewToCanvas(point);
        if (!HasSource()) {
            m_anchor = q;
            m_pView->InvalidateOverlay();
            return 1;
        }
        // Taken anew at the start of a stroke, while the anchor stays put, so the stroke begins
        // copying at the anchor. With the anchor at (100, 80) and a press at (150, 60) the offset
        // is (-50, 20); painting at (160, 60) then copies from (110, 80).
        m_offset = plat::Point{m_anchor.x - q.x, m_anchor.y - q.y};
    }
    return CPaintTool::OnLButtonDown(button, point);
}

int32_t CCameraTool::OnMouseMove(int32_t button, plat::Point previous, plat::Point point) {
    // Stored before the base call, so anything drawn from there already sees the new position.
    m_pointer = point;
    return CPaintTool::OnMouseMove(button, previous, point);
}

void CCameraTool::DrawOverlay(Bitmap32* overlay) {
    if (!overlay || !overlay->HasPixels())
        return;
    if (Cloning()) {
        CPaintTool::DrawOverlay(overlay);  // clears it and draws the brush cursor
    } else {
        // The base class is not called on this path, so the ring and line of the previous drawing
        // must be wiped here.
        std::memset(overlay->pixels, 0, size_t(overlay->width) * overlay->height * Bitmap32::kBytesPerPixel);
    }
    if (!m_pView || !HasSource())
        return;
    CSkinImages& skin = UIResources().skinImages;
    if (Cloning()) {
        // The offset is in canvas units, so the pointer is converted to the canvas before it is
        // added and the sum is then converted to the overlay.
        const plat::Point under = m_pView->ViewToCanvas(m_pointer);
        DrawCameraRing(skin, overlay,
                       m_pView->CanvasToOverlay(plat::Point{under.x + m_offset.x, under.y + m_offset.y}));
        return;
    }
    const plat::Point at = m_pView->CanvasToOverlay(m_anchor);
    DrawCameraRing(skin, overlay, at);
    // The pen is the start of the line and has to be set first, as DrawLineAA is given only the
    // end point.
    skin.Pen() = at;
    DrawLineAA(skin, overlay, m_pointer, kMarkerColour, 10, false, 255);
}

void CCameraTool::ApplyStroke() {
    CZKLayer* layer = retouch::PaintedLayer(*this);
    if (!layer)
        return;
    {
        // Held only while the pixels change and released before the document is told.
        std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
        retouch::CloneArea(&layer->pixels, m_before, m_mask, layer->x, layer->y, m_offset, SegmentArea());
    }
    retouch::TellDocumentChanged(*this);
}

void CCameraTool::EndStroke() { RecordStrokeStep(m_nActivationLayer, LookupText(u"hisCamera")); }

void CCameraTool::AddLayerStep() { RecordLayerStep(LookupText(u"hisCamera")); }
