// The base of the brush tools: settings, option panel, keys, the stroke's
// geometry into the mask, the brush cursor and the family's undo steps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "editor/PaintTools.h"
#include "editor/ToolSet.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/Resample.h"
#include "imagecore/UndoHistory.h"
#include "shell/MainWindow.h"
#include "shell/RegistrySettings.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"

namespace painttool {

const plat::Rect kPanelRect{0, 0, 250, 40};
const plat::Rect kBrushItemRect{0, 2, 120, 38};

// Joins a prefix such as "PaintSize_" to the tool's settings name, so each named tool keeps its
// own values under the shared registry key.
std::u16string ValueName(const char16_t* prefix, const char16_t* settingsName) {
    return std::u16string(prefix) + settingsName;
}

bool IsEmpty(const plat::Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace painttool

// A null name is stored as an empty one, and Activate and Deactivate then leave the registry
// alone.
CPaintTool::CPaintTool(const char16_t* settingsName) {
    plat::StrCopy(m_szSettingsName, kPaintSettingsNameUnits, settingsName ? settingsName : u"");
}

CPaintTool::~CPaintTool() = default;

// ------------------------------------------------------------ helpers

CZKDoc* CPaintTool::Document() const { return m_pView ? m_pView->m_pDoc : nullptr; }

CUndoHistory* CPaintTool::ActiveHistory() const {
    // The history of the page whose document the tool paints: while the tool
    // works it is the active one, and a page dropped while another tab is in
    // front (closed) must not rewind that other page's history.
    if (m_pView && m_pView->m_pPage)
        return &m_pView->m_pPage->m_history;
    // Without a page behind the view, the main window's active history is the fallback; null when
    // there is no such window either.
    auto* main = dynamic_cast<CDunmereDlg*>(CurrentRenderWindow.load());
    return main ? main->ActiveHistory() : nullptr;
}

// The mask has the canvas size once Activate has made it, so it is asked first. With neither mask
// nor document the limit is 1.
int32_t CPaintTool::SizeLimit() const {
    if (m_mask.HasPixels())
        return BrushSizeLimit(m_mask.width, m_mask.height);
    const CZKDoc* doc = Document();
    return doc ? BrushSizeLimit(doc->width, doc->height) : 1;
}

// Takes the two corners of m_segment in either order and widens them by half a tip on each side.
// Clamping both ends to the mask turns an area wholly off the canvas into an empty rectangle, not
// an inverted one.
plat::Rect CPaintTool::SegmentArea() const {
    const int32_t half = m_brush.TipSide() / 2;
    plat::Rect r{std::min(m_segment.left, m_segment.right) - half, std::min(m_segment.top, m_segment.bottom) - half,
                 std::max(m_segment.left, m_segment.right) + half, std::max(m_segment.top, m_segment.bottom) + half};
    const int32_t w = int32_t(m_mask.width), h = int32_t(m_mask.height);
    r.left = std::clamp(r.left, 0, w);
    r.right = std::clamp(r.right, 0, w);
    r.top = std::clamp(r.top, 0, h);
    r.bottom = std::clamp(r.bottom, 0, h);
    return r;
}

int CPaintTool::RecordStrokeStep(int32_t layerIndex, const char16_t* text) {
    CUndoHistory* history = ActiveHistory();
    CZKDoc* doc = Document();
    CZKLayer* layer = doc ? doc->CurrentLayer() : nullptr;
    if (!history || !layer)
        return 0;
    const int32_t w = int32_t(layer->pixels.width), h = int32_t(layer->pixels.height);
    // The stroke is kept in canvas coordinates, the step in the layer's own. For a layer at x =
    // 100 and 50 wide, a stroke from 120 to 400 becomes 20 to 300 and is then clipped to 20 to 50.
    HistoryRect r{m_stroke.left - layer->x, m_stroke.top - layer->y, m_stroke.right - layer->x,
                  m_stroke.bottom - layer->y};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    // The right and bottom never fall below the left and top, so a stroke beside the layer yields
    // an empty rectangle instead of a negative size.
    r.right = std::max(std::min(r.right, w), r.left);
    r.bottom = std::max(std::min(r.bottom, h), r.top);
    return history->AddHistoryStep(kStepLayerRect, layerIndex, text, 0, uint16_t(m_nToolId), &r, sizeof r);
}

int CPaintTool::RecordLayerStep(const char16_t* text) {
    CUndoHistory* history = ActiveHistory();
    if (!history)
        return 0;
    // Names the layer that was current at activation, by its index, not the one current now.
    return history->AddHistoryStep(kStepLayer, m_nActivationLayer, text, 0, 0, nullptr, 0);
}

void CPaintTool::ShowBrushPreview() {
    m_brush.BuildPreview(kBrushPreviewSide);
    if (m_pOptionPanel)
        m_pOptionPanel->SetItemImage(kBrushButtonItem, &m_brush.preview);
}

// ---------------------------------------------------------- start-up

int32_t CPaintTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!CTool::InitTool(id, icon, text))
        return 0;
    if (!CreateToolPanel(this, &m_panel, painttool::kPanelRect, true))
        return 0;
    // The preview has to exist before the button is added, since the item is given its address.
    m_brush.BuildPreview(kBrushPreviewSide);
    if (!m_panel.AddItem(kBrushButtonItem, painttool::kBrushItemRect, PanelItem::kButton, LookupText(u"setbrushshort"),
                         LookupText(u"setbrush"), &m_brush.preview))
        return 0;
    return 1;
}

// ------------------------------------------------------- activation

int32_t CPaintTool::Activate() {
    CZKDoc* doc = Document();
    CZKLayer* layer = doc ? doc->CurrentLayer() : nullptr;
    if (!layer)
        return 0;
    if (!layer->visible) {
        ShowMessageBox(LookupText(u"paintinvisible"), MB_ICON_ERROR, MB_BUTTONS_OK);
        return 0;
    }
    // These values stand as they are only for a tool without a settings name; otherwise each is
    // replaced below.
    m_brush.size = 6;
    m_brush.softness = 40;
    m_brush.opacity = 100;
    if (m_szSettingsName[0]) {
        // Stored values are untrusted: each is brought into its range.
        const uint32_t limit = uint32_t(BrushSizeLimit(doc->width, doc->height));
        const uint32_t size = RegReadDword(kRegPaintSettings, painttool::ValueName(u"PaintSize_", m_szSettingsName).c_str(),
                                           kRegPaintSizeDefault);
        // Clamped while still unsigned, so a huge stored value becomes the limit and cannot turn
        // negative in the cast. A stored 0 becomes 1.
        m_brush.size = int32_t(std::clamp<uint32_t>(size, 1, limit));
        const int32_t opacity = int32_t(RegReadDword(
            kRegPaintSettings, painttool::ValueName(u"PaintOpacity_", m_szSettingsName).c_str(), kRegPaintOpacityDefault));
        m_brush.opacity = std::clamp(opacity, 1, 100);
        const int32_t soft = int32_t(RegReadDword(
            kRegPaintSettings, painttool::ValueName(u"PaintSoft_", m_szSettingsName).c_str(), kRegPaintSoftDefault));
        m_brush.softness = std::clamp(soft, 0, 100);
    }
    m_brush.BuildTip();
    ShowBrushPreview();
    // This address also identifies the layer later: BeginStroke and Deactivate look it up with
    // FindLayerByPixels to learn whether the layer is still there.
    m_pLayerPixels = &layer->pixels;
    // One byte of coverage for each canvas pixel, not layer pixel, so strokes are laid down in
    // canvas coordinates wherever the layer sits.
    if (!m_mask.Create(std::max(1u, doc->width), std::max(1u, doc->height)))
        return 0;
    std::memset(m_mask.pixels, 0, size_t(m_mask.width) * m_mask.height);
    CUndoHistory* history = ActiveHistory();
    // The place in the history that Deactivate goes back to after stamped strokes; -1 when there
    // is no history.
    m_nActivationHistory = history ? history->current : -1;
    m_nActivationLayer = int32_t(doc->currentLayer);
    m_bStrokeActive = 0;
    return 1;
}

// The running stroke is ended first, while the brush and the layer are still in place. The
// settings are written before the early return, so they are kept even when nothing was stamped or
// the layer has gone.
void CPaintTool::Deactivate() {
    if (m_bStrokeActive)
        EndStrokeNow();
    if (m_pView) {
        // BuildCursorImage replaces this image under the same lock, so it must not be released
        // while the view is drawing it.
        std::lock_guard<plat::CRecursiveLock> view(m_pView->m_lock);
        ReleasePixels(&m_cursorImage);
    } else {
        ReleasePixels(&m_cursorImage);
    }
    // No real zoom equals -1, so the next DrawOverlay with a view builds the cursor image again.
    m_dCursorZoom = -1.0;
    if (m_szSettingsName[0]) {
        RegWriteDword(kRegPaintSettings, painttool::ValueName(u"PaintSize_", m_szSettingsName).c_str(),
                      uint32_t(m_brush.size));
        RegWriteDword(kRegPaintSettings, painttool::ValueName(u"PaintOpacity_", m_szSettingsName).c_str(),
                      uint32_t(m_brush.opacity));
        RegWriteDword(kRegPaintSettings, painttool::ValueName(u"PaintSoft_", m_szSettingsName).c_str(),
                      uint32_t(m_brush.softness));
    }
    CZKDoc* doc = Document();
    if (!m_bStamped || !doc || doc->FindLayerByPixels(m_pLayerPixels) < 0)
        return;
    // Stamped strokes leave no rectangle steps that hold them: the final
    // pixels go back as one whole-layer step after the activation's step.
    {
        CZKLayer* painted = doc->layers[size_t(doc->FindLayerByPixels(m_pLayerPixels))];
        std::lock_guard<plat::CRecursiveLock> layerLock(painted->lock);
        // The finished pixels are saved before the history goes back, because that step overwrites
        // them in the layer. If the copy fails, the layer and the history are left as they are.
        if (!m_before.CopyFrom(m_pLayerPixels))
            return;
    }
    if (CUndoHistory* history = ActiveHistory())
        history->GoToHistoryStep(m_nActivationHistory, 1);
    // The layer is looked up again by index, since going back may have replaced the layer object
    // and left the old pointer stale. The pixel pointer is renewed below for the same reason.
    if (m_nActivationLayer >= 0 && size_t(m_nActivationLayer) < doc->layers.size() && doc->layers[m_nActivationLayer]) {
        CZKLayer* layer = doc->layers[size_t(m_nActivationLayer)];
        {
            std::lock_guard<plat::CRecursiveLock> layerLock(layer->lock);
            layer->pixels.CopyFrom(&m_before);
        }
        m_pLayerPixels = &layer->pixels;
        AddLayerStep();
    }
    if (m_pView)
        m_pView->DocumentChanged();
    else
        doc->modified = 1;
}

// ------------------------------------------------------------ strokes

bool CPaintTool::BeginStroke() {
    CZKDoc* doc = Document();
    // A negative index covers a missing document, no remembered pixels and a layer that is no
    // longer in the document.
    const int index = doc && m_pLayerPixels ? doc->FindLayerByPixels(m_pLayerPixels) : -1;
    if (index < 0) {
        // The layer went (deleted, or replaced by an undo): the view drops the tool.
        if (m_pView)
            m_pView->SetCurrentTool(nullptr);
        return false;
    }
    {
        std::lock_guard<plat::CRecursiveLock> layerLock(doc->layers[size_t(index)]->lock);
        const Bitmap64& src = *m_pLayerPixels;
        // A buffer of the right size from an earlier stroke is reused, which avoids a new
        // allocation at each press. Each band is one memcpy over several rows, so this relies on
        // the rows lying back to back, at 8 bytes a pixel.
        if (m_before.HasPixels() && m_before.width == src.width && m_before.height == src.height && src.HasPixels()) {
            // The press copies the whole layer: in bands, as fast as memory allows.
            const size_t rowBytes = size_t(src.width) * 8;
            ForEachRowBand(src.height, uint64_t(src.width) * 8, [&](uint32_t y0, uint32_t y1) {
                std::memcpy(m_before.Row(y0), src.Row(y0), rowBytes * (y1 - y0));
            });
        } else if (!m_before.CopyFrom(&src)) {
            // Nothing has been marked active or captured yet, so a failed copy leaves no
            // half-started stroke.
            return false;
        }
    }
    m_bStrokeActive = 1;
    // PaintSegment only ever raises mask values, so coverage left from the previous stroke would
    // otherwise show up in this one.
    if (m_mask.HasPixels())
        ClearRows(m_mask.pixels, m_mask.height, m_mask.width);
    // Equal left and right means "nothing yet": PaintSegment then takes its first rectangle as it
    // is instead of joining it to the canvas corner.
    m_segment = plat::Rect{0, 0, 0, 0};
    m_stroke = plat::Rect{0, 0, 0, 0};
    // The stroke holds the pointer until it ends, wherever the button goes up.
    m_bGesture = 1;
    if (m_pView && m_pView->m_pWindow)
        m_pView->m_pWindow->SetMouseCapture(m_pView);
    return true;
}

void CPaintTool::EndStrokeNow() {
    // Cleared before anything else, so a button-up, CancelOperation or Deactivate that arrives
    // while the stroke is ending finds none active and does not end it twice.
    m_bStrokeActive = 0;
    // Released before EndStroke: a dialog it opens must not cancel the tool again.
    if (m_pView && m_pView->m_pWindow)
        m_pView->m_pWindow->ReleaseMouseCapture(m_pView);
    m_bGesture = 0;
    EndStroke();
}

// Adds one straight piece to the mask and then has it applied. Narrow tips are computed from each
// pixel's distance to the line; wide ones are stamped along it. Both keep the larger of old and
// new coverage, so crossings do not build up: at opacity 50 a full tip gives 127 however often it
// passes.
void CPaintTool::PaintSegment(plat::Point p0, plat::Point p1) {
    if (!m_mask.HasPixels() || !m_brush.tip.HasPixels())
        return;
    const int32_t N = int32_t(m_brush.tip.width), h = N / 2, R = N - h;
    const int32_t W = int32_t(m_mask.width), H = int32_t(m_mask.height);
    const int32_t o = std::clamp(m_brush.opacity, 0, 100);
    const int32_t x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
    if (N < kBrushStampedSide) {
        // Half-open bounds, widened by the tip and clipped to the mask. For a piece wholly left of
        // the canvas the right edge comes out negative; the two lines below raise it to the left
        // edge, giving an empty area.
        plat::Rect seg{std::max(0, std::min(x0, x1) - h), std::max(0, std::min(y0, y1) - h),
                       std::min(W, std::max(x0, x1) + 1 + R), std::min(H, std::max(y0, y1) + 1 + R)};
        seg.right = std::max(seg.right, seg.left);
        seg.bottom = std::max(seg.bottom, seg.top);
        m_segment = seg;
        m_stampArea = plat::Rect{0, 0, 0, 0};
        if (m_stroke.left == m_stroke.right)
            m_stroke = seg;
        else if (!painttool::IsEmpty(seg))
            m_stroke = plat::Rect{std::min(m_stroke.left, seg.left), std::min(m_stroke.top, seg.top),
                                  std::max(m_stroke.right, seg.right), std::max(m_stroke.bottom, seg.bottom)};
        // profile[k]: the coverage at distance k from the centre.
        uint8_t profile[kBrushStampedSide + 2] = {};
        // Copies the tip's middle row from its centre outwards. The entries after it stay 0, so
        // coverage fades out past the rim, and the two spare ones keep profile[k + 1] inside the
        // array at the largest distance allowed.
        std::memcpy(profile, m_brush.tip.Row(uint32_t(N / 2)) + h, size_t(R));
        const double dx = x1 - x0, dy = y1 - y0, L2 = dx * dx + dy * dy, L = std::sqrt(L2);
        const int32_t width = seg.right - seg.left;
        const double reach2 = double(R + 2) * (R + 2);
        if (width > 0)
            ForEachRowBand(uint32_t(seg.bottom - seg.top), uint64_t(width) * 4, [&](uint32_t b0, uint32_t b1) {
                for (int32_t y = seg.top + int32_t(b0); y < seg.top + int32_t(b1); ++y) {
                    uint8_t* row = m_mask.Row(uint32_t(y));
                    const double ry = y - y0, uy = y - y1;
                    for (int32_t x = seg.left; x < seg.right; ++x) {
                        const uint8_t m = row[x];
                        // Full coverage cannot rise, so the distance is not worked out.
                        if (m == 255)
                            continue;
                        const double rx = x - x0, ux = x - x1;
                        const double r2 = rx * rx + ry * ry, u2 = ux * ux + uy * uy, v = L2 + r2 - u2;
                        double d2;
                        if (v > 0 && L2 + u2 - r2 > 0) {
                            // v is 2 * L times the distance along the line. From (0,0) to (10,0),
                            // pixel (4,3) has r2 = 25 and u2 = 45, so v = 80, t = 4 and d2 = 25 -
                            // 16 = 9. For a single dot L is 0, but v is 0 too, so this division is
                            // not reached.
                            const double t = v / (2 * L);
                            d2 = std::max(0.0, r2 - t * t);
                        } else if (v < 0) {
                            d2 = r2;
                        } else {
                            d2 = u2;
                        }
                        if (d2 >= reach2)  // k would pass R + 1
                            continue;
                        const double d = std::sqrt(d2);
                        const int32_t k = std::max(0, int32_t(d));
                        const double f = d - k;
                        // Blends the two nearest profile entries and rounds. With d = 2.25 and
                        // entries 200 and 100 the result is 150 + 25 = 175; opacity 50 then makes
                        // it 87.
                        const int32_t c = int32_t(profile[k] * (1 - f) + profile[k + 1] * f + 0.5);
                        const int32_t value = c * o / 100;
                        if (value > m)
                            row[x] = uint8_t(value);
                    }
                }
            });
    } else {
        // One stamp for each pixel step along the longer axis, so no gaps appear. From (0,0) to
        // (10,4) there are 11 stamps, and number 5 lands on (5,2).
        const int32_t n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        if (m_segment.left == m_segment.right)
            m_segment = plat::Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
        // Tells Deactivate to record the whole layer as one step. This branch does not widen
        // m_stroke, the rectangle that RecordStrokeStep works from.
        m_bStamped = 1;
        // An inside-out rectangle, so the first min and max take over whatever they meet. It stays
        // inside out when no pixel was raised, which the tests on right and left detect.
        plat::Rect touched{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        std::mutex touchedLock;
        for (int32_t i = 0; i <= n; ++i) {
            const int32_t cx = n == 0 ? x0 : x0 + (x1 - x0) * i / n, cy = n == 0 ? y0 : y0 + (y1 - y0) * i / n;
            // A stamp whose centre lies off the canvas is dropped whole, even if its rim would
            // reach in.
            if (cx < 0 || cy < 0 || cx >= W || cy >= H)
                continue;
            const int32_t left = cx - N / 2, top = cy - N / 2;
            // Limits the tip's columns and rows to those over the mask. A tip 100 wide with left =
            // -30 uses columns 30 to 99.
            const int32_t j0 = std::max(0, -left), j1 = std::min(N, W - left);
            const int32_t i0 = std::max(0, -top), i1 = std::min(N, H - top);
            if (j1 <= j0 || i1 <= i0)
                continue;
            ForEachRowBand(uint32_t(i1 - i0), uint64_t(j1 - j0), [&](uint32_t b0, uint32_t b1) {
                // Each band gathers its own bounds and merges them once at the end, so the lock is
                // not taken for every row.
                plat::Rect mine{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
                for (int32_t ti = i0 + int32_t(b0); ti < i0 + int32_t(b1); ++ti) {
                    const uint8_t* t = m_brush.tip.Row(uint32_t(ti));
                    uint8_t* row = m_mask.Row(uint32_t(top + ti)) + left;
                    int32_t first = INT32_MAX, last = INT32_MIN;
                    for (int32_t tj = j0; tj < j1; ++tj) {
                        const uint8_t m = row[tj];
                        const int32_t value = t[tj] * o / 100;
                        if (m < 255 && value > m) {
                            row[tj] = uint8_t(value);
                            first = std::min(first, tj);
                            last = tj;
                        }
                    }
                    if (last >= first) {
                        mine.left = std::min(mine.left, left + first);
                        mine.right = std::max(mine.right, left + last + 1);
                        mine.top = std::min(mine.top, top + ti);
                        mine.bottom = std::max(mine.bottom, top + ti + 1);
                    }
                }
                if (mine.right > mine.left) {
                    std::lock_guard<std::mutex> g(touchedLock);
                    touched.left = std::min(touched.left, mine.left);
                    touched.top = std::min(touched.top, mine.top);
                    touched.right = std::max(touched.right, mine.right);
                    touched.bottom = std::max(touched.bottom, mine.bottom);
                }
            });
        }
        if (touched.right > touched.left)
            m_segment = plat::Rect{std::min(m_segment.left, touched.left), std::min(m_segment.top, touched.top),
                                   std::max(m_segment.right, touched.right), std::max(m_segment.bottom, touched.bottom)};
        m_stampArea = touched.right > touched.left ? touched : plat::Rect{0, 0, 0, 0};
    }
    ApplyStroke();
}

// ------------------------------------------------------------- input

int32_t CPaintTool::OnLButtonDown(int32_t button, plat::Point point) {
    // A second press during a stroke is ignored, so the saved pixels and the mask are not reset
    // halfway.
    if (button == 0 || m_bStrokeActive || !m_pView)
        return 1;
    if (BeginStroke()) {
        const plat::Point p = m_pView->ViewToCanvas(point);
        // Equal ends paint a single dot, so a click without movement leaves a mark.
        PaintSegment(p, p);
    }
    return 1;
}

int32_t CPaintTool::OnLButtonUp(int32_t, plat::Point) {
    if (m_bStrokeActive)
        EndStrokeNow();
    return 1;
}

int32_t CPaintTool::OnMouseMove(int32_t button, plat::Point previous, plat::Point point) {
    // Only a move without a button and without a change of place is passed over; with the button
    // down, even an unmoved pointer goes on.
    if (button == 0 && point.x == previous.x && point.y == previous.y)
        return 0;
    if (!m_pView)
        return 0;
    const plat::Point q = m_pView->ViewToCanvas(point);
    const int32_t W = int32_t(m_mask.width), H = int32_t(m_mask.height);
    const plat::Rect& A = m_pView->m_area.m_area;
    const plat::Point viewPoint{point.x + A.left, point.y + A.top};
    bool inside = false;
    plat::Point p{};
    // The point must be on the canvas, within the visible height and not over a scroll bar. The
    // scroll bar test takes the point shifted by the view area's origin.
    if (q.x < 0 || q.x >= W || q.y < 0 || q.y >= H || point.y < 0 || point.y > A.bottom - A.top - 1 ||
        m_pView->IsOverScrollBar(viewPoint)) {
        m_lastPointer = point;
    } else {
        m_pView->SetToolCursor(int32_t(m_nCursor));
        p = m_pView->ViewToCanvas(previous);
        // Both ends must be on the canvas for a piece to be painted. The first move back in from
        // outside therefore paints nothing and the next one carries on, with the stroke active
        // throughout.
        inside = p.x >= 0 && p.y >= 0 && p.x < W && p.y < H;
        m_lastPointer = point;
        m_pView->InvalidateOverlay();
    }
    if (m_bStrokeActive && inside) {
        if (button)
            PaintSegment(p, q);
        else
            EndStrokeNow();  // the button went up elsewhere
    }
    return 1;
}

// A running stroke is finished, not undone. The pointer at -1 makes DrawOverlay leave the cursor
// out until the mouse moves again.
void CPaintTool::CancelOperation() {
    if (m_bStrokeActive)
        EndStrokeNow();
    m_lastPointer = plat::Point{-1, -1};
    if (m_pView)
        m_pView->InvalidateOverlay();
}

int32_t CPaintTool::OnChar(int32_t code, int32_t keyFlag) {
    // A typed key arrives twice; only the character (flag 0) resizes.
    if (keyFlag != 0)
        return 0;
    // Only the low 16 bits, one character unit, are compared. The result is 0 even for a key that
    // resized the brush.
    switch (code & 0xFFFF) {
    case u'+':
    case u'=':
    case u'A':
    case u'a': ResizeBrush(1); break;
    case u'-':
    case u'Z':
    case u'z': ResizeBrush(-1); break;
    default: break;
    }
    return 0;
}

// Grows by a third, rounded up, and shrinks by a third, rounded down: 6 goes to 8, and 8 to 5.
// Rounding up lets size 1 reach 2. The tip is rebuilt first because the preview and the cursor
// image are drawn from it.
void CPaintTool::ResizeBrush(int32_t direction) {
    if (direction > 0)
        m_brush.size = std::min(std::min(SizeLimit(), kBrushMaxSize), (4 * m_brush.size + 2) / 3);
    else
        m_brush.size = std::max(1, 2 * m_brush.size / 3);
    m_brush.BuildTip();
    ShowBrushPreview();
    BuildCursorImage(false);
    if (m_pView)
        m_pView->InvalidateOverlay();
}

void CPaintTool::OnPanelMessage(SpriteMessage* message) {
    if (message && message->code == SM_PANEL_ITEM_CLICK && message->wparam == uint64_t(kBrushButtonItem))
        OpenBrushDialog();
}

void CPaintTool::OpenBrushDialog() {
    plat::Point anchor{38, 38};
    // The anchor is given in panel coordinates and must become a window position before the dialog
    // uses it.
    m_panel.PointToWindow(anchor);
    if (!m_brush.RunDialog(SizeLimit(), anchor))
        return;
    // RunDialog has already rebuilt the tip, so only what is drawn from it needs renewing.
    ShowBrushPreview();
    BuildCursorImage(false);
    if (m_pView)
        m_pView->InvalidateOverlay();
}

// ------------------------------------------------------------- cursor

void CPaintTool::BuildCursorImage(bool lockHeld) {
    std::unique_lock<plat::CRecursiveLock> view;
    // DrawOverlay passes true and so must itself be called with the view's lock held; the other
    // callers pass false and have it taken here.
    if (m_pView && !lockHeld)
        view = std::unique_lock<plat::CRecursiveLock>(m_pView->m_lock);
    const double z = m_pView ? m_pView->m_dZoom : 1.0;
    // Noted before anything can fail, so a failed build is not tried again at each redraw, only
    // after a change of zoom, tip or activation.
    m_dCursorZoom = z;
    const uint32_t N = m_brush.tip.HasPixels() ? m_brush.tip.width : 0;
    OwnedBitmap32 white;
    if (N == 0 || !white.Create(N, N)) {
        ReleasePixels(&m_cursorImage);
        return;
    }
    for (uint32_t i = 0; i < N; ++i) {
        const uint8_t* t = m_brush.tip.Row(i);
        uint32_t* row = white.Row32(i);
        for (uint32_t j = 0; j < N; ++j)
            row[j] = (uint32_t(t[j]) << 24) | 0xFFFFFFu;
    }
    if (z == 1.0) {
        TakePixels<Bitmap32>(&m_cursorImage, &white);
        return;
    }
    // The side is at least one pixel: a tip of 10 at zoom 0.05 would otherwise round down to 0.
    const uint32_t side = std::max<uint32_t>(1, uint32_t(N * z));
    OwnedBitmap32 scaled;
    if (white.ScaleTo(&scaled, side, side, 2, nullptr))
        TakePixels<Bitmap32>(&m_cursorImage, &scaled);
    else
        ReleasePixels(&m_cursorImage);
}

void CPaintTool::DrawOverlay(Bitmap32* overlay) {
    if (!overlay || !overlay->HasPixels())
        return;
    // Cleared before the early returns, so a hidden or missing cursor also wipes the one drawn
    // last time.
    std::memset(overlay->pixels, 0, overlay->byteSize);
    if (m_pView && m_pView->m_dZoom != m_dCursorZoom)
        BuildCursorImage(true);
    if (!m_cursorImage.HasPixels() || m_lastPointer.x < 0)
        return;
    const int32_t w = int32_t(m_cursorImage.width), hgt = int32_t(m_cursorImage.height);
    const int32_t left = m_lastPointer.x - w / 2, top = m_lastPointer.y - hgt / 2;
    // The cursor is a light veil, fainter during a stroke so that the paint shows: full coverage
    // gives alpha 63 at rest and 31 while painting.
    const uint32_t weight = m_bStrokeActive ? 32 : 64;
    // Clips the image to the overlay. The row pointer below is shifted by left, which may be
    // negative, and is valid only for columns from j0 up to j1.
    const int32_t i0 = std::max(0, -top), i1 = std::min(hgt, int32_t(overlay->height) - top);
    const int32_t j0 = std::max(0, -left), j1 = std::min(w, int32_t(overlay->width) - left);
    for (int32_t i = i0; i < i1; ++i) {
        const uint32_t* src = m_cursorImage.Row32(uint32_t(i));
        uint32_t* dst = overlay->Row32(uint32_t(top + i)) + left;
        for (int32_t j = j0; j < j1; ++j) {
            const uint32_t a = src[j] >> 24;
            if (a != 0)
                dst[j] = (((a * weight) >> 8) << 24) | 0xFFFFFFu;
        }
    }
}
