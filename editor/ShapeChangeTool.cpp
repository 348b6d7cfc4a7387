// The shape change tool's slots: its option panel, the pointer, the brush
// cursor, the swap and reset buttons and the brush dialog. The grid and the
// warps are in ShapeChangeWarp.cpp.
#include "editor/ShapeChangeTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "editor/ToolSet.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/Document.h"
#include "imagecore/Resample.h"
#include "imagecore/UndoHistory.h"
#include "platform/Path.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

// Start values so that InitTool can build a preview; Activate sets all three again and takes the
// size from the canvas.
CShapeChangeTool::CShapeChangeTool() {
    m_brush.size = 1;
    m_brush.softness = 50;
    m_brush.opacity = 100;
}

CShapeChangeTool::~CShapeChangeTool() {
    m_buttons.Free();
    m_brush.Release();
}

CZKDoc* CShapeChangeTool::Doc() const { return m_pView ? m_pView->m_pDoc : nullptr; }

int32_t CShapeChangeTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!CTool::InitTool(id, icon, text) || !CreateToolPanel(this, &m_panel, plat::Rect{0, 0, 100, 40}, false))
        return 0;
    // Drops a strip loaded by an earlier call before loading again.
    m_buttons.Free();
    const std::u16string path = plat::JoinPath(UIResources().skinPaths.basicFolder, u"undoreset.png");
    // Cells 0 and 1 are the swap and reset images below, so a shorter strip is a failure.
    if (!m_buttons.LoadStrip(path.c_str(), kButtonCell) || m_buttons.Count() < 2)
        return 0;
    // Built before the table, which takes the address of the preview. RunBrushDialog repeats the
    // brush item's rectangle to place its dialog, so the two must change together.
    m_brush.BuildPreview(kPreviewSide);
    const struct {
        int32_t id;
        plat::Rect rect;
        const char16_t* tipKey;
        const Bitmap32* image;
    } items[] = {
        {kBrushItem, {0, 5, 35, 35}, u"setbrush", &m_brush.preview},
        {kSwapItem, {35, 5, 70, 35}, u"undoredo", m_buttons.At(0)},
        {kResetItem, {70, 5, 105, 35}, u"resetorg", m_buttons.At(1)},
    };
    for (const auto& item : items)
        if (!m_panel.AddItem(item.id, item.rect, PanelItem::kButton, u"", LookupText(item.tipKey), item.image))
            return 0;
    return 1;
}

// Chooses the layer to warp and fills m_canvas with its pixels. An added layer that is current is
// expanded to the canvas; in every other case the bottom layer is copied, even when it is not the
// current one. m_bExpanded remembers which way was taken, because the result must go back the same
// way. On failure m_pLayer stays null.
bool CShapeChangeTool::TakeTarget() {
    m_pLayer = nullptr;
    m_bExpanded = false;
    CZKDoc* doc = Doc();
    if (!doc || doc->layers.empty() || !doc->layers[0]->pixels.HasPixels())
        return false;
    CZKLayer* current = doc->CurrentLayer();
    if (current && current->addedLayer) {
        std::lock_guard<plat::CRecursiveLock> hold(current->lock);
        if (!ExpandLayerToCanvas(doc, current, &m_canvas))
            return false;
        m_pLayer = current;
        m_bExpanded = true;
        return true;
    }
    CZKLayer* first = doc->layers[0];
    std::lock_guard<plat::CRecursiveLock> hold(first->lock);
    if (!m_canvas.CopyFrom(&first->pixels))
        return false;
    m_pLayer = first;
    return true;
}

int32_t CShapeChangeTool::Activate() {
    // A run left from a page that is gone is waited for and dropped: its layer went with the page.
    while (WarpRunning())
        theAlgorithmThread.WaitWhileBusy(20);
    // Cleared after the wait, so that nothing of the old run is taken over into the new target.
    m_bRunOut = m_bRunPending = 0;
    m_bStroke = 0;
    m_last = plat::Point{-1, -1};
    ReleasePixels(&m_before);
    if (!m_pView || !m_pView->GetCanvasSize())
        return 0;
    const int32_t W = int32_t(m_pView->m_nCanvasWidth), H = int32_t(m_pView->m_nCanvasHeight);
    m_brush.softness = 50;
    m_brush.opacity = 100;
    // A third of the short side, but at least a tenth of the long one: 3000 x 2000 gives 666,
    // while a narrow 4000 x 400 gives 400 instead of 133.
    m_brush.size = std::max(std::min(W, H) / 3, std::max(W, H) / 10);
    // The tip must exist before BuildBrushCursor below, which makes the cursor from it.
    m_brush.BuildTip();
    m_brush.BuildPreview(kPreviewSide);
    m_panel.SetItemImage(kBrushItem, &m_brush.preview);
    if (!TakeTarget())
        return 0;
    BuildBrushCursor(false);
    // Without a grid a press would write through none: the tool does not start.
    if (!ResetMesh())
        return 0;
    m_bWarped = 0;
    return 1;
}

// Outstanding warps are finished first, while the grid and the target layer are still there. All
// strokes since activation, or since the last reset, become a single history step here.
void CShapeChangeTool::Deactivate() {
    FinishWarps(true);
    m_nodes.reset();
    m_nColumns = m_nRows = 0;
    if (m_pView) {
        // DrawOverlay reads the cursor with the view's lock held, so it is freed under the same
        // lock.
        std::lock_guard<plat::CRecursiveLock> hold(m_pView->m_lock);
        ReleasePixels(&m_cursor);
    } else {
        ReleasePixels(&m_cursor);
    }
    ReleasePixels(&m_before);
    m_bStroke = 0;
    CZKDoc* doc = Doc();
    CDocumentPage* page = m_pView ? m_pView->m_pPage : nullptr;
    if (m_bWarped && page && doc) {
        const auto it = std::find(doc->layers.begin(), doc->layers.end(), m_pLayer);
        // The layer is looked up by its pointer, as its place may have changed. When it is no
        // longer in the list, the step falls back to the current layer for an expanded target and
        // to layer 0 otherwise.
        const int index = it != doc->layers.end() ? int(it - doc->layers.begin()) : (m_bExpanded ? int(doc->currentLayer) : 0);
        page->m_history.AddHistoryStep(kStepLayer, index, LookupText(u"hisShape"), 0, 0, nullptr, 0);
    }
    m_bWarped = 0;
    CSprite* listener = m_pView;
    // Takes the view out as listener only if it still is the one; another sprite that has
    // registered since keeps its place.
    AlgorithmNotifySprite.compare_exchange_strong(listener, nullptr);
}

// ------------------------------------------------------------------ pointer

int32_t CShapeChangeTool::OnLButtonDown(int32_t, plat::Point) {
    // Earlier strokes must be in m_canvas before it is copied, as the copy is what SwapLastStroke
    // goes back to. Each press replaces it, so one stroke can be swapped.
    FinishWarps(true);
    m_bStroke = 1;
    // Without a grid, an image or the copy no stroke starts, and the moves that follow push
    // nothing.
    if (!m_nodes || !m_canvas.HasPixels() || !m_before.CopyFrom(&m_canvas)) {
        m_bStroke = 0;
        return 1;
    }
    // Each stroke starts on a grid of default nodes with all cell marks at 0, so it does not carry
    // on the previous stroke's displacement.
    std::fill_n(m_nodes.get(), size_t(m_nColumns) * size_t(m_nRows), MeshNode{});
    std::fill(m_cells.begin(), m_cells.end(), uint8_t(0));
    return 1;
}

// Ends the pushing without waiting for warps; the next press, a swap, the brush dialog or
// Deactivate finishes them.
int32_t CShapeChangeTool::OnLButtonUp(int32_t, plat::Point) {
    m_bStroke = 0;
    return 1;
}

// Stops the stroke and hides the cursor. What was warped so far stays, and can be taken back with
// the swap button.
void CShapeChangeTool::CancelOperation() {
    m_bStroke = 0;
    m_bGesture = 0;
    m_last = plat::Point{-1, -1};
}

int32_t CShapeChangeTool::OnMouseMove(int32_t, plat::Point a, plat::Point b) {
    if (!m_pView)
        return 1;
    CSEditView& view = *m_pView;
    const plat::Point c = view.ViewToCanvas(b);
    const plat::Rect& area = view.m_area.m_area;
    const plat::Point viewPoint{b.x + area.left, b.y + area.top};
    // The canvas may reach beyond the visible area, so the pointer is tested against both, and the
    // scroll bars lying over the area count as outside. The signs are tested before the casts to
    // unsigned.
    const bool off = c.x < 0 || c.y < 0 || uint32_t(c.x) >= view.m_nCanvasWidth ||
                     uint32_t(c.y) >= view.m_nCanvasHeight || b.y < 0 || b.y >= area.bottom - area.top ||
                     view.IsOverScrollBar(viewPoint);
    if (off) {
        view.SetToolCursor(kArrowCursor);
        // (-1, -1) means that the pointer is off the canvas: DrawOverlay then draws no cursor, and
        // the next move inside takes the capture again.
        m_last = plat::Point{-1, -1};
        m_bGesture = 0;
        if (view.m_pWindow)
            view.m_pWindow->ReleaseMouseCapture(&view);
    } else {
        view.SetToolCursor(kCrossCursor);
        if (m_last.x == -1 && m_last.y == -1) {
            m_bGesture = 1;
            // Captured at the first move inside, so that the move which leaves the view still
            // arrives and can hide the cursor.
            if (view.m_pWindow)
                view.m_pWindow->SetMouseCapture(&view);
        }
        m_last = b;
    }
    view.InvalidateOverlay();
    // Runs outside the canvas too: leaving it does not end the stroke, the release or a cancel
    // does.
    if (m_bStroke)
        PushAlongSegment(a, b);
    return 1;
}

// ------------------------------------------------------------- brush cursor

void CShapeChangeTool::BuildBrushCursor(bool callerHoldsLock) {
    // Stays empty when the caller has the lock already, as DrawOverlay does.
    std::unique_lock<plat::CRecursiveLock> hold;
    if (!callerHoldsLock && m_pView)
        hold = std::unique_lock<plat::CRecursiveLock>(m_pView->m_lock);
    const double z = m_pView ? m_pView->m_dZoom : 1.0;
    // Noted before anything can fail; otherwise DrawOverlay would try to build the cursor again at
    // every draw.
    m_dCursorZoom = z;
    const Plane8& tip = m_brush.tip;
    OwnedBitmap32 white;
    if (!tip.HasPixels() || !white.Create(tip.width, tip.height)) {
        // No cursor is better than one of the old size, so every failure here drops it.
        ReleasePixels(&m_cursor);
        return;
    }
    for (uint32_t y = 0; y < tip.height; ++y) {
        const uint8_t* t = tip.Row(y);
        uint32_t* p = white.Row32(y);
        // White with the tip's strength as alpha; DrawOverlay reads just that alpha.
        for (uint32_t x = 0; x < tip.width; ++x)
            p[x] = (uint32_t(t[x]) << 24) | 0x00FFFFFFu;
    }
    if (z == 1.0) {
        if (!m_cursor.CopyFrom(&white))
            ReleasePixels(&m_cursor);
        return;
    }
    // One side serves for width and height, so the tip is taken as square. A tip of 20 at zoom
    // 0.03 would come to 0 and is held at 1.
    const uint32_t side = std::max<uint32_t>(1, uint32_t(double(tip.width) * z));
    OwnedBitmap32 scaled;
    PixelRect whole{};
    if (white.ScaleTo(&scaled, side, side, 2, &whole))
        TakePixels<Bitmap32>(&m_cursor, &scaled);
    else
        ReleasePixels(&m_cursor);
}

void CShapeChangeTool::DrawOverlay(Bitmap32* overlay) {
    if (!overlay || !overlay->HasPixels())
        return;
    // Cleared before the early returns, so a hidden cursor leaves no trace.
    std::memset(overlay->pixels, 0, overlay->byteSize);
    if (m_pView && m_pView->m_dZoom != m_dCursorZoom)
        BuildBrushCursor(true);
    if (!m_cursor.HasPixels() || m_last.x < 1)
        return;
    const int32_t w = int32_t(m_cursor.width), h = int32_t(m_cursor.height);
    const int32_t left = m_last.x - w / 2, top = m_last.y - h / 2;
    // The cursor shows at a quarter of the tip's strength, and at an eighth during a stroke, where
    // it covers less of the picture: a full 255 becomes 63 or 31.
    const uint32_t share = m_bStroke ? 32 : 64;
    // Cut to the overlay: a cursor 40 wide at x = 10 has left = -10, so columns 0 to 29 are drawn
    // from source columns 10 to 39.
    const int32_t x0 = std::max(0, left), x1 = std::min(int32_t(overlay->width), left + w);
    const int32_t y0 = std::max(0, top), y1 = std::min(int32_t(overlay->height), top + h);
    for (int32_t y = y0; y < y1; ++y) {
        const uint32_t* src = m_cursor.Row32(uint32_t(y - top));
        uint32_t* dst = overlay->Row32(uint32_t(y));
        for (int32_t x = x0; x < x1; ++x) {
            const uint32_t alpha = ((src[x - left] >> 24) * share) >> 8;
            if (alpha)
                dst[x] = (alpha << 24) | 0x00FFFFFFu;
        }
    }
}

// ------------------------------------------------------------ option panel

void CShapeChangeTool::OnPanelMessage(SpriteMessage* message) {
    if (!message)
        return;
    if (message->code == SM_ALGORITHM) {
        // The algorithm thread's messages carry 1000 plus the request number; those of other
        // requests are ignored.
        if (message->wparam == uint64_t(1000 + kWarpRequest))
            OnWarpDone();
        return;
    }
    if (message->code != SM_PANEL_ITEM_CLICK)
        return;
    switch (int32_t(message->wparam)) {
    case kBrushItem: RunBrushDialog(); break;
    case kSwapItem: SwapLastStroke(); break;
    case kResetItem: ResetToLastStep(); break;
    default: break;
    }
}

// Exchanges the image before the last stroke with the present one, so a second click brings the
// stroke back.
void CShapeChangeTool::SwapLastStroke() {
    if (!m_before.HasPixels() || !m_canvas.HasPixels())
        return;
    // A warp still running works on m_canvas, so it must be done before the blocks change places.
    FinishWarps(true);
    // Both images have the canvas size: their blocks change places.
    Bitmap64& a = m_canvas;
    Bitmap64& b = m_before;
    std::swap(a.raw, b.raw);
    std::swap(a.pixels, b.pixels);
    std::swap(a.width, b.width);
    std::swap(a.height, b.height);
    std::swap(a.byteSize, b.byteSize);
    std::swap(a.pixelCount, b.pixelCount);
    std::fill(m_cells.begin(), m_cells.end(), uint8_t(0));
    if (m_pLayer) {
        if (m_bExpanded) {
            StoreCanvasImageInLayer(m_pLayer, &m_canvas);
        } else {
            std::lock_guard<plat::CRecursiveLock> hold(m_pLayer->lock);
            // A layer whose size has changed since TakeTarget no longer fits the image and is left
            // as it is.
            if (m_pLayer->pixels.byteSize == m_canvas.byteSize)
                m_pLayer->pixels.CopyFrom(&m_canvas);
        }
    }
    if (m_pView)
        m_pView->DocumentChanged();
}

// Goes back to the current history step by replaying it, which drops every stroke that is not
// recorded yet.
void CShapeChangeTool::ResetToLastStep() {
    CDocumentPage* page = m_pView ? m_pView->m_pPage : nullptr;
    if (!page || page->m_history.current < 0)
        return;
    // The other callers pass true; here the replay replaces the layers, so no outstanding result
    // has to be kept.
    FinishWarps(false);
    m_bStroke = 0;
    page->m_bReplaying = true;
    page->m_history.GoToHistoryStep(page->m_history.current, 0);
    page->m_bReplaying = false;
    // The replay rebuilt the layers: the target is taken again, and nothing
    // since the last step is left to swap back or to record.
    ReleasePixels(&m_before);
    m_bWarped = 0;
    m_pView->DocumentChanged();
    // m_pLayer may point to a layer the replay replaced, so it is not used before TakeTarget has
    // set it again. If that or the grid fails the tool is ended, and with m_bWarped already 0 no
    // history step is added.
    if (!TakeTarget() || !ResetMesh()) {
        m_pLayer = nullptr;
        DeactivateCurrentTool(page);
    }
}

void CShapeChangeTool::RunBrushDialog() {
    if (!m_pView)
        return;
    const int32_t W = int32_t(m_pView->m_nCanvasWidth), H = int32_t(m_pView->m_nCanvasHeight);
    // The brush item's rectangle, moved by the panel's position and then into window coordinates,
    // so the dialog opens at the button's lower left corner.
    plat::Rect anchor{0, 5, 35, 35};
    anchor.left += m_panel.m_rect.left;
    anchor.right += m_panel.m_rect.left;
    anchor.top += m_panel.m_rect.top;
    anchor.bottom += m_panel.m_rect.top;
    if (m_panel.m_pParent)
        m_panel.m_pParent->RectToWindow(anchor);
    // The largest brush allowed is half the short side or a fifth of the long one: 1000 for 3000 x
    // 2000, where Activate starts with 666.
    if (!m_brush.RunDialog(std::max(std::min(W, H) / 2, std::max(W, H) / 5), plat::Point{anchor.left, anchor.bottom}))
        return;
    m_brush.BuildPreview(kPreviewSide);
    m_panel.SetItemImage(kBrushItem, &m_brush.preview);
    BuildBrushCursor(false);
    // Outstanding warps still belong to the old grid, so they are finished before ResetMesh makes
    // the one for the new brush.
    FinishWarps(true);
    ResetMesh();
}
