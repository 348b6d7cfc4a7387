/*
 * Lets the user reshape the current layer by moving the four corners of a frame. Activate keeps a
 * copy of the layer's pixels and position, and each later render, coarse preview or full result,
 * starts from that copy, so losses do not add up over many drags. Frame changes put a preview
 * straight into the layer; leaving the tool then either renders at full quality or puts the copy
 * back. The two points of m_initial differ while a transform is pending and are made equal once it
 * is settled.
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "editor/CropTools.h"
#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "editor/ToolSet.h"
#include "enlarger/AlgorithmDialog.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/UndoHistory.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace transformtool {

constexpr int32_t kCellSide = 24;

// The preview: one nearest source pixel per n x n block, the block's other
// pixels copies of it, as CShapeTransform::Render does at a step of n; the
// rows of blocks go to the worker threads.
void RenderBlocks(const CShapeTransform& op, const Bitmap64* source, Bitmap64* target, uint32_t n) {
    const uint32_t w = target->width, h = target->height;
    // Rounded up so that a partial last block counts: 100 rows at n = 8 give 107 / 8 = 13 block
    // rows, the last one 4 rows high.
    const int64_t rows = (int64_t(h) + n - 1) / n;
    plat::ParallelForRange(0, rows, 4, [&](int64_t from, int64_t to) {
        for (int64_t r = from; r < to; ++r) {
            const uint32_t y0 = uint32_t(r * n);
            uint16_t* first = target->Row(y0);
            for (uint32_t x = 0; x < w; x += n) {
                op.MapPoint(x, y0, source, true, first + size_t(x) * 4);
                // The last block stops at the right edge: with w = 10 and n = 4 the block at x = 8
                // fills only 8 and 9.
                for (uint32_t k = 1; k < n && x + k < w; ++k)
                    std::memcpy(first + size_t(x + k) * 4, first + size_t(x) * 4, 4 * sizeof(uint16_t));
            }
            for (uint32_t y = y0 + 1; y < std::min(h, y0 + n); ++y)
                std::memcpy(target->Row(y), first, size_t(w) * 8);
        }
    });
}

}  // namespace transformtool


CTransTool::CTransTool() {
    m_bClampToCanvas = 0;
    m_bRotateAnywhere = 1;
    m_bShadeOutside = 0;
    m_bGuides = 0;
}

CTransTool::~CTransTool() = default;

// Turns the zoom into the preview's block size, so that a block covers about one screen pixel:
// 0.25 gives 4, and 1 or more gives the minimum of 2. A zoom that is zero, negative or not a
// number also gives 2. Capping at 255 before the cast keeps a tiny zoom within int32_t, and the
// result fits the uint8_t sampleStep.
int32_t CTransTool::PreviewStep(double zoom) {
    if (!(zoom > 0))
        return 2;
    return std::clamp(int32_t(std::min(1 / zoom, 255.0)), 2, 255);
}

// Exactly one item ends up checked whatever the two flags hold, because the ratio lock takes
// precedence over free corners.
void CTransTool::ShowModeChecks() {
    m_panel.SetItemChecked(kKeepRatioItem, m_bRatioLock ? 1 : 0);
    m_panel.SetItemChecked(kKeepShapeItem, !m_bRatioLock && !m_bFreeCorners ? 1 : 0);
    m_panel.SetItemChecked(kFreeItem, m_bFreeCorners && !m_bRatioLock ? 1 : 0);
}

// Compares positions, not whether a drag took place, so a frame moved and brought back counts as
// unchanged. It means something only while m_initial holds the starting corners.
bool CTransTool::FrameIsInitial() const {
    const plat::Point* c = m_frame.corners;
    const plat::Point tl = m_initial[0], br = m_initial[1];
    return c[kTL].x == tl.x && c[kBL].x == tl.x && c[kTL].y == tl.y && c[kTR].y == tl.y && c[kTR].x == br.x &&
           c[kBR].x == br.x && c[kBL].y == br.y && c[kBR].y == br.y;
}

int32_t CTransTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!CTool::InitTool(id, icon, text))
        return 0;
    if (!CreateToolPanel(this, &m_panel, plat::Rect{0, 0, 100, 40}, true))
        return 0;
    m_images.Free();
    // The items below use cells 0, 1 and 3, so the strip needs at least four cells.
    if (!m_images.LoadStrip(plat::JoinPath(UIResources().skinPaths.basicFolder, u"freetrans.png").c_str(), transformtool::kCellSide) ||
        m_images.Count() < 4)
        return 0;
    m_panel.m_items.clear();
    const struct {
        int32_t id;
        int32_t left;
        const char16_t* tip;
        size_t cell;
    } items[] = {{kKeepRatioItem, 0, u"transkeepratio", 0}, {kKeepShapeItem, 30, u"transkeepshape", 1},
                 {kFreeItem, 60, u"transfree", 3}};
    for (const auto& item : items)
        if (!m_panel.AddItem(item.id, plat::Rect{item.left, 5, item.left + 30, 35}, PanelItem::kToggle, nullptr,
                             LookupText(item.tip), m_images.At(item.cell)))
            return 0;
    m_pOptionPanel = &m_panel;
    return 1;
}

int32_t CTransTool::Activate() {
    CZKDoc* doc = Doc();
    if (!doc)
        return 0;
    CZKLayer* layer = doc->CurrentLayer();
    if (!layer || !layer->addedLayer || !layer->pixels.HasPixels()) {
        ShowMessageBox(LookupText(u"toolCannotTrans"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return 0;
    }
    if (!CCropTool::Activate())
        return 0;
    m_pDoc = doc;
    m_pLayer = layer;
    m_savedPosition = plat::Point{layer->x, layer->y};
    {
        std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
        if (!m_saved.CopyFrom(&layer->pixels))
            return 0;
    }
    m_bPreviewed = false;
    m_initial[0] = m_initial[1] = plat::Point{};
    const plat::Point tl{layer->x, layer->y};
    // The corner lies one past the last pixel: a 300 x 200 layer at (10, 20) gets (310, 220), and
    // max - min gives its size back.
    const plat::Point br{layer->x + int32_t(m_saved.width), layer->y + int32_t(m_saved.height)};
    SetFrame(tl, br, false, 0, 0);
    m_bFrameShown = 1;
    m_initial[0] = tl;
    m_initial[1] = br;
    m_bRatioLock = 1;
    m_bFreeCorners = 0;
    m_dRatio = double(m_saved.width) / double(m_saved.height);
    ShowModeChecks();
    return 1;
}

void CTransTool::OnPanelMessage(SpriteMessage* message) {
    if (message && message->code == SM_PANEL_ITEM_CLICK) {
        const int32_t id = int32_t(message->wparam);
        if (id == kKeepRatioItem || id == kKeepShapeItem || id == kFreeItem) {
            m_bRatioLock = id == kKeepRatioItem ? 1 : 0;
            m_bFreeCorners = id == kFreeItem ? 1 : 0;
            // The ratio comes from the saved pixels, not from the frame as it stands, so returning
            // to this mode brings back the layer's own proportions.
            if (m_bRatioLock && m_saved.height)
                m_dRatio = double(m_saved.width) / double(m_saved.height);
            ShowModeChecks();
            Redraw();
        }
    }
    CCropTool::OnPanelMessage(message);
}

void CTransTool::RestoreLayer() {
    if (!m_pLayer || !m_saved.HasPixels())
        return;
    {
        std::lock_guard<plat::CRecursiveLock> hold(m_pLayer->lock);
        // The position goes back only together with the pixels; a failed copy leaves both as they
        // were.
        if (m_pLayer->pixels.CopyFrom(&m_saved)) {
            m_pLayer->x = m_savedPosition.x;
            m_pLayer->y = m_savedPosition.y;
        }
    }
    if (m_pView)
        m_pView->DocumentChanged();
}

void CTransTool::Deactivate() {
    // Apply makes both points equal, so a transform already applied is not asked about again here.
    const bool pending = m_initial[0].x != m_initial[1].x;
    if (pending && !FrameIsInitial()) {
        if (ShowMessageBox(LookupText(u"confirmtrans"), MB_ICON_WARNING, MB_BUTTONS_YESNO) == MB_RESULT_YES) {
            Apply();
        } else {
            RestoreLayer();
            if (m_pDoc)
                m_pDoc->modified = 1;
        }
    } else if (pending && m_bPreviewed) {
        // Back at its start: the coarse preview gives way to the layer's own pixels.
        RestoreLayer();
    }
    m_initial[0] = m_initial[1] = plat::Point{};
    m_bFrameShown = 0;
    m_bDragging = 0;
    m_bPreviewed = false;
}

int32_t CTransTool::Apply() {
    m_initial[0] = m_initial[1] = plat::Point{};
    if (RenderTransform(true)) {
        if (m_pView && m_pView->m_pPage && m_pDoc)
            m_pView->m_pPage->m_history.AddHistoryStep(kStepLayer, int(m_pDoc->currentLayer), LookupText(u"histrans"),
                                                       0, 0, nullptr, 0);
        m_bPreviewed = false;
        return 1;
    }
    // The layer may still hold a coarse preview, so a failed or cancelled run must put the saved
    // pixels back.
    RestoreLayer();
    m_bPreviewed = false;
    return 0;
}

void CTransTool::OnFrameChanged() {
    if (m_pLayer && m_bFrameShown && RenderTransform(false))
        m_bPreviewed = true;
}

bool CTransTool::RenderTransform(bool final) {
    if (!m_pLayer || !m_saved.HasPixels())
        return false;
    // The corners are the layer's outer edges, and the transform maps them onto
    // the source's outer edges: the target spans max - min.
    int32_t minX = 65535, minY = 65535, maxX = -65535, maxY = -65535;
    for (const plat::Point& c : m_frame.corners) {
        minX = std::min(minX, c.x);
        minY = std::min(minY, c.y);
        maxX = std::max(maxX, c.x);
        maxY = std::max(maxY, c.y);
    }
    // Widened before subtracting so that far-apart corners cannot overflow. A frame with no width
    // or height is refused, which leaves the layer as it was.
    const int64_t w = int64_t(maxX) - minX, h = int64_t(maxY) - minY;
    if (w < 1 || h < 1 || w > 65535 || h > 65535)
        return false;
    m_params.targetWidth = int32_t(w);
    m_params.targetHeight = int32_t(h);
    for (int i = 0; i < 4; ++i) {
        // Corners become relative to the target's top left: with minX = -5 and minY = 0, a corner
        // at (-5, 10) is stored as (0, 10).
        m_params.corners[2 * i] = m_frame.corners[i].x - minX;
        m_params.corners[2 * i + 1] = m_frame.corners[i].y - minY;
    }
    m_params.sampleStep = uint8_t(final ? 1 : PreviewStep(Zoom()));
    CShapeTransform op;
    Bitmap64* result = nullptr;
    OwnedBitmap64 work;
    if (final) {
        // The run works on a copy: a cancelled run leaves part of its output
        // behind, and the saved pixels must stay whole for the restore.
        if (!work.CopyFrom(&m_saved) || !RunWithProgress(&op, &m_params, LookupText(u"histrans"), &work))
            return false;
        result = &work;
    } else {
        op.m_params = m_params;
        // Every pixel of the target is written (zero outside the frame), so
        // it needs no clearing.
        if (!m_previewTarget.Create(uint32_t(w), uint32_t(h)))
            return false;
        // The mapping is prepared once, before the worker threads share op through MapPoint.
        if (!op.PrepareMapping())
            return false;
        transformtool::RenderBlocks(op, &m_saved, &m_previewTarget, m_params.sampleStep);
        result = &m_previewTarget;
    }
    {
        // The result's block becomes the layer's; the layer's old block is
        // the next preview's target.
        std::lock_guard<plat::CRecursiveLock> hold(m_pLayer->lock);
        Bitmap64 old;
        // The order matters: for a preview, result is m_previewTarget itself, so the layer must
        // take its block before the old one moves in. Otherwise the layer would get its old
        // picture back.
        TakePixels(&old, &m_pLayer->pixels);
        TakePixels(&m_pLayer->pixels, result);
        TakePixels(static_cast<Bitmap64*>(&m_previewTarget), &old);
        // The target starts at the frame's smallest coordinates, so the layer moves there under
        // the same lock that covers its new pixels.
        m_pLayer->x = minX;
        m_pLayer->y = minY;
    }
    if (m_pDoc)
        m_pDoc->modified = 1;
    if (m_pView)
        m_pView->DocumentChanged();
    return true;
}
