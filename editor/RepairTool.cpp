/*
 * Tints the stroke green while it is drawn, then inpaints the masked area from the before-image
 * once the stroke ends. A flag raised by a cancel makes the end of the stroke restore the layer
 * instead of running the operation. When the run fails or is cancelled, the layer also gets its
 * before-image back, and a message follows.
 */
#include <mutex>

#include "editor/RetouchTools.h"
#include "filters/Inpainting.h"
#include "imagecore/Layer.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"

void CRepairTool::CancelOperation() {
    // Raised before the base call, because the base ends the stroke and EndStroke reads the flag
    // there. Without an active stroke there is no EndStroke to consume it.
    if (m_bStrokeActive)
        m_bDropped = 1;
    CPaintTool::CancelOperation();
}

void CRepairTool::ApplyStroke() {
    CZKLayer* layer = retouch::PaintedLayer(*this);
    if (layer) {
        std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
        retouch::TintGreen(&layer->pixels, m_before, m_mask, layer->x, layer->y, SegmentArea(), 0);
    }
    m_bDropped = 0;
    retouch::TellDocumentChanged(*this);
}

void CRepairTool::EndStroke() {
    CZKLayer* layer = retouch::PaintedLayer(*this);
    if (!layer) {
        m_bDropped = 0;
        return;
    }
    if (m_bDropped) {
        m_bDropped = 0;
        retouch::RestoreBeforeStroke(layer, &m_before);
        retouch::TellDocumentChanged(*this);
        return;
    }
    OwnedPlane8 layerMask;
    if (!retouch::PrepareCorrection(*this, layer, &layerMask))
        return;
    InpaintingParams params;
    params.mask = &layerMask;
    params.patchSize = m_brush.size;
    params.boundaryOnly = 0;
    params.reserved = 1;
    CImageInpainting op;
    OwnedBitmap64 work;
    if (retouch::RunUnboundWithProgress(&op, &params, LookupText(u"selinpaint"), &m_before, &work) &&
        retouch::TakeCorrection(*this, &work))
        return;
    // The green preview goes before the message is read.
    retouch::RestoreBeforeStroke(retouch::PaintedLayer(*this), &m_before);
    retouch::TellDocumentChanged(*this);
    ShowMessageBox(LookupText(u"smarterasefaild"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

void CRepairTool::AddLayerStep() { RecordLayerStep(LookupText(u"hismarterase")); }
