#include <mutex>

#include "editor/RetouchTools.h"
#include "filters/RedEye.h"
#include "imagecore/Layer.h"
#include "ui/resources/StringTable.h"

void CRedeyeTool::ApplyStroke() {
    CZKLayer* layer = retouch::PaintedLayer(*this);
    if (!layer)
        return;
    // Mask values change only inside the segment's area, so the rest of the
    // layer keeps its preview.
    {
        std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
        retouch::TintGreen(&layer->pixels, m_before, m_mask, layer->x, layer->y, SegmentArea(), 1);
    }
    retouch::TellDocumentChanged(*this);
}

void CRedeyeTool::EndStroke() {
    CZKLayer* layer = retouch::PaintedLayer(*this);
    OwnedPlane8 layerMask;
    if (!layer || !retouch::PrepareCorrection(*this, layer, &layerMask))
        return;
    // The preview goes while the correction runs; a failed or cancelled run
    // leaves the layer so.
    retouch::RestoreBeforeStroke(layer, &m_before);
    retouch::TellDocumentChanged(*this);
    const Plane8* block = &layerMask;
    CRedEye op;
    OwnedBitmap64 work;
    if (retouch::RunUnboundWithProgress(&op, &block, LookupText(u"hisRedeye"), &m_before, &work))
        retouch::TakeCorrection(*this, &work);
}

void CRedeyeTool::AddLayerStep() { RecordLayerStep(LookupText(u"hisRedeye")); }
