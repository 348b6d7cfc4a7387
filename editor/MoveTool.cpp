/*
 * Moves a selection outline, a whole added layer, or selected pixels lifted onto a layer of their
 * own. Activate settles which of these applies through DecideKind. Mouse drags and arrow keys then
 * share one path: SaveStart stores the starting positions and MoveBy sets start plus total offset,
 * so MoveBy needs a SaveStart before it. Deactivate merges lifted pixels back down and records the
 * undo step; the single moves record none themselves.
 */
#include "editor/MoveTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "imagecore/Document.h"
#include "imagecore/UndoHistory.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/resources/StringTable.h"

namespace movetool {

// The nudge's drag start: any point works, the delta is what counts.
constexpr plat::Point kNudgeStart{200, 200};

// The canvas rectangle of the layer's pixels clipped to the mask's (both from 0).
plat::Rect LayerOnMask(const CZKLayer& layer, const Plane8& mask) {
    // The sums are taken in 64 bits so that position plus size cannot overflow. A layer at x -20
    // with width 100 on a mask 60 wide gives 0 to 60.
    const int64_t l = std::max<int64_t>(0, layer.x), t = std::max<int64_t>(0, layer.y);
    const int64_t r = std::min<int64_t>(mask.width, int64_t(layer.x) + layer.pixels.width);
    const int64_t b = std::min<int64_t>(mask.height, int64_t(layer.y) + layer.pixels.height);
    if (r <= l || b <= t)
        return plat::Rect{0, 0, 0, 0};
    return plat::Rect{int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
}

}  // namespace movetool

int32_t CMoveTool::Activate() {
    m_pDoc = m_pView ? m_pView->m_pDoc : nullptr;
    // A zero offset matches the copy of the mask that DecideKind takes next; later offsets are
    // measured from that copy.
    m_maskOffset = plat::Point{0, 0};
    m_bDragging = 0;
    if (!m_pDoc || m_pDoc->layers.empty()) {
        m_nKind = kNothing;
        return 0;
    }
    m_nKind = DecideKind();
    if (m_nKind == kNothing) {
        ShowMessageBox(LookupText(u"toolMoveNothing"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return 0;
    }
    return 1;
}

// Without a selection an added layer moves whole and a background gives kNothing. With one, a
// background moves just the outline, while an added layer has its selected pixels lifted.
int32_t CMoveTool::DecideKind() {
    m_pMask = nullptr;
    m_pMovedLayer = nullptr;
    ReleasePixels(&m_reference);
    CZKLayer* current = m_pDoc->CurrentLayer();
    if (!current)
        return kNothing;
    if (!m_pDoc->selection.HasPixels()) {
        if (!current->addedLayer)
            return kNothing;
        m_pMovedLayer = current;
        return kLayer;
    }
    m_pMask = &m_pDoc->selection;
    // MoveOutline rebuilds the mask from this unmoved copy, so the outline cannot be moved without
    // it.
    if (!m_reference.CopyFrom(m_pMask))
        return kNothing;
    if (!current->addedLayer)
        return kOutline;
    m_pMovedLayer = current;
    if (LiftSelection())
        return kLifted;
    // Nothing could be lifted, so the outline alone is moved and no layer goes with it.
    m_pMovedLayer = nullptr;
    m_maskOffset = plat::Point{0, 0};
    return kOutline;
}

// Copies the selected share of the layer into a new layer, then takes the same share away from the
// source. The source is not changed until AddLayer has succeeded, so each failure return leaves
// its pixels whole.
bool CMoveTool::LiftSelection() {
    CZKLayer* layer = m_pMovedLayer;
    if (!m_pMask || !layer || !layer->addedLayer || !layer->pixels.HasPixels())
        return false;
    const Plane8& mask = *m_pMask;
    const plat::Rect area = movetool::LayerOnMask(*layer, mask);
    // The box of the selected pixels the layer has something at.
    plat::Rect box{area.right, area.bottom, area.left, area.top};
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const uint8_t* m = mask.Row(uint32_t(y));
        const uint16_t* p = layer->pixels.Row(uint32_t(y - layer->y));
        for (int32_t x = area.left; x < area.right; ++x)
            if (m[x] && p[size_t(x - layer->x) * 4 + 3]) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x + 1);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y + 1);
            }
    }
    // The box starts inverted, so it is still empty here if no selected pixel has any alpha.
    if (box.right <= box.left || box.bottom <= box.top)
        return false;
    OwnedBitmap64 floating;
    if (!floating.Create(uint32_t(box.right - box.left), uint32_t(box.bottom - box.top)))
        return false;
    std::memset(floating.pixels, 0, size_t(floating.width) * floating.height * 8);
    // The share m / 255 of each pixel's alpha goes up; the rest stays.
    const auto lifted = [&](int32_t x, int32_t y, uint32_t alpha) { return mask.Row(uint32_t(y))[x] * alpha / 255; };
    for (int32_t y = box.top; y < box.bottom; ++y) {
        const uint16_t* p = layer->pixels.Row(uint32_t(y - layer->y));
        uint16_t* f = floating.Row(uint32_t(y - box.top));
        for (int32_t x = box.left; x < box.right; ++x) {
            const uint16_t* s = p + size_t(x - layer->x) * 4;
            // Mask 128 on alpha 65535 lifts 32896 and leaves 32639. A small share can round down
            // to 0, and the floating pixel then stays clear.
            const uint32_t o = lifted(x, y, s[3]);
            if (o == 0)
                continue;
            uint16_t* d = f + size_t(x - box.left) * 4;
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = uint16_t(o);
        }
    }
    const int32_t source = int32_t(m_pDoc->currentLayer);
    const int added = m_pDoc->AddLayer(&floating, u"Temp", source);
    // The result is a position counted from 1, with 0 for failure, hence the added - 1 below. The
    // layers are held by pointer, so layer stays usable after the list has grown.
    if (!added)
        return false;
    {
        std::lock_guard<plat::CRecursiveLock> g(layer->lock);
        for (int32_t y = box.top; y < box.bottom; ++y) {
            uint16_t* p = layer->pixels.Row(uint32_t(y - layer->y));
            for (int32_t x = box.left; x < box.right; ++x) {
                uint16_t* s = p + size_t(x - layer->x) * 4;
                // The alpha is still unchanged when it is read here, so this is the same share
                // that was copied and the two parts add up to the old alpha.
                const uint32_t o = lifted(x, y, s[3]);
                s[3] = uint16_t(o >= s[3] ? 0 : s[3] - o);
            }
        }
    }
    m_pMovedLayer = m_pDoc->layers[size_t(added - 1)];
    m_pDoc->SelectLayer(added - 1);
    m_boxOrigin = plat::Point{box.left, box.top};
    // The floating image covers just the box, so the new layer is placed at the box's corner to
    // keep the pixels where they were.
    m_pMovedLayer->x = box.left;
    m_pMovedLayer->y = box.top;
    m_savedLayerPos = m_boxOrigin;
    if (m_pView)
        m_pView->DocumentChanged();
    return true;
}

// Writes the mask anew as the reference shifted by the whole offset, so parts pushed off the
// canvas come back when the offset shrinks again.
void CMoveTool::MoveOutline(plat::Point offset) {
    m_maskOffset = offset;
    if (!m_pMask || !m_reference.HasPixels())
        return;
    {
        CRenderWindow* window = m_pView ? m_pView->m_pWindow : nullptr;
        // The lock is held while the mask is rebuilt, so another holder of the frame lock does not
        // meet a half-written one. It ends before the view is notified.
        std::unique_lock<plat::CRecursiveLock> frame;
        if (window)
            frame = std::unique_lock<plat::CRecursiveLock>(window->FrameLock());
        const Plane8& ref = m_reference;
        if (!m_pMask->Create(ref.width, ref.height))
            return;
        const int64_t w = ref.width, h = ref.height;
        // Columns x0 to x1 receive data. At width 100, offset 30 fills 30 to 100 from column 0,
        // and offset -30 fills 0 to 70 from column 30.
        const int64_t x0 = std::clamp<int64_t>(offset.x, 0, w), x1 = std::clamp<int64_t>(w + offset.x, 0, w);
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* row = m_pMask->Row(uint32_t(y));
            const int64_t from = y - offset.y;
            // Rows whose source lies outside the reference are cleared, as are all rows once the
            // shift has left no columns.
            if (from < 0 || from >= h || x1 <= x0) {
                std::memset(row, 0, size_t(w));
                continue;
            }
            std::memset(row, 0, size_t(x0));
            std::memcpy(row + x0, ref.Row(uint32_t(from)) + (x0 - offset.x), size_t(x1 - x0));
            std::memset(row + x1, 0, size_t(w - x1));
        }
    }
    if (m_pView)
        m_pView->DocumentChanged();
}

// m_savedOffset holds the layer's position for kLayer and the mask's offset otherwise. Lifted
// pixels need both starts, so the layer's goes into m_savedLayerPos.
void CMoveTool::SaveStart() {
    if (m_nKind == kLayer && m_pMovedLayer)
        m_savedOffset = plat::Point{m_pMovedLayer->x, m_pMovedLayer->y};
    else
        m_savedOffset = m_maskOffset;
    if (m_nKind == kLifted && m_pMovedLayer)
        m_savedLayerPos = plat::Point{m_pMovedLayer->x, m_pMovedLayer->y};
}

// d is the distance from the SaveStart positions, not from the last call, so repeated calls during
// a drag do not add up.
void CMoveTool::MoveBy(plat::Point d) {
    const plat::Point to{m_savedOffset.x + d.x, m_savedOffset.y + d.y};
    switch (m_nKind) {
    case kOutline:
        MoveOutline(to);
        break;
    case kLayer:
        if (m_pMovedLayer) {
            m_pMovedLayer->x = to.x;
            m_pMovedLayer->y = to.y;
            if (m_pView)
                m_pView->DocumentChanged();
        }
        break;
    case kLifted:
        // The layer and the outline shift by the same d and stay together; MoveOutline then
        // notifies the view.
        if (m_pMovedLayer) {
            m_pMovedLayer->x = m_savedLayerPos.x + d.x;
            m_pMovedLayer->y = m_savedLayerPos.y + d.y;
        }
        MoveOutline(to);
        break;
    default: break;
    }
}

int32_t CMoveTool::OnLButtonDown(int32_t button, plat::Point point) {
    if (button == 0 || m_bDragging || !m_pView)
        return 1;
    m_bDragging = 1;
    m_bGesture = 1;
    if (m_pView->m_pWindow)
        m_pView->m_pWindow->SetMouseCapture(m_pView);
    m_dragStart = m_pView->ViewToCanvas(point);
    SaveStart();
    return 1;
}

int32_t CMoveTool::OnMouseMove(int32_t button, plat::Point, plat::Point point) {
    if (!m_bDragging || !button || !m_pView)
        return 1;
    const plat::Point p = m_pView->ViewToCanvas(point);
    MoveBy(plat::Point{p.x - m_dragStart.x, p.y - m_dragStart.y});
    return 1;
}

int32_t CMoveTool::OnLButtonUp(int32_t button, plat::Point) {
    if (button == 0 || !m_bDragging)
        return 1;
    // The position stays that of the last mouse move. The gesture flag is cleared before the
    // release, so OnCaptureLost has nothing to cancel.
    m_bGesture = 0;
    if (m_pView && m_pView->m_pWindow)
        m_pView->m_pWindow->ReleaseMouseCapture(m_pView);
    m_bDragging = 0;
    return 1;
}

// Stops the drag where it is; the saved start is not restored.
void CMoveTool::CancelOperation() {
    m_bDragging = 0;
    m_bGesture = 0;
}

int32_t CMoveTool::OnKeyDown(int32_t key) {
    const double zoom = m_pView ? m_pView->m_dZoom : 1.0;
    // About one screen pixel when zoomed out: 4 canvas pixels at zoom 0.25. At zoom 3 the quotient
    // truncates to 0, so the minimum of 1 applies.
    const int32_t step = std::max(1, int32_t(1 / zoom));
    plat::Point d{0, 0};
    switch (key) {
    case plat::VK_LEFT: d.x = -step; break;
    case plat::VK_UP: d.y = -step; break;
    case plat::VK_RIGHT: d.x = step; break;
    case plat::VK_DOWN: d.y = step; break;
    default: return 1;
    }
    if (m_bDragging)
        return 1;  // the drag owns the position
    m_dragStart = movetool::kNudgeStart;
    SaveStart();
    MoveBy(d);
    return 1;
}

void CMoveTool::Deactivate() {
    m_bDragging = 0;
    CDocumentPage* page = m_pView ? m_pView->m_pPage : nullptr;
    if (m_nKind == kLifted && m_pDoc && m_pMovedLayer) {
        // The layer is looked up by pointer because its index may have changed since the lift. It
        // needs a layer below it, so index 0 or a missing layer is not merged.
        const auto it = std::find(m_pDoc->layers.begin(), m_pDoc->layers.end(), m_pMovedLayer);
        const int i = it == m_pDoc->layers.end() ? -1 : int(it - m_pDoc->layers.begin());
        if (i >= 1 && m_pDoc->MergeDown(i)) {
            // The pixels now belong to the layer below, which is the one the undo step must name.
            m_pMovedLayer = m_pDoc->layers[size_t(i - 1)];
            if (m_pView)
                m_pView->DocumentChanged();
        }
    }
    // A whole layer's move is recorded as a change of layer properties, lifted pixels as a change
    // of one layer's content. Moving just the outline records no step here.
    if (page && m_pDoc) {
        if (m_nKind == kLayer)
            page->m_history.AddHistoryStep(kStepLayerProperties, -1, LookupText(u"hisMove"), 0, 0, nullptr, 0);
        else if (m_nKind == kLifted && m_pMovedLayer)
            page->m_history.AddHistoryStep(kStepLayer, m_pDoc->FindLayerByPixels(&m_pMovedLayer->pixels),
                                           LookupText(u"hisMove"), 0, 0, nullptr, 0);
    }
    m_nKind = kNothing;
    m_pMask = nullptr;
    m_pMovedLayer = nullptr;
    ReleasePixels(&m_reference);
}
