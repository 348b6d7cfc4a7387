/*
 * Shows a layered document at a zoom and scroll position and hosts the current tool. Zooming,
 * resizing and scrolling end in ScrollTo, which clamps the visible canvas rectangle and calls
 * RenderCanvas. That composites the layers over a checkerboard in 16-bit channels, converts the
 * result to the display image, then rebuilds the selection outline and the thumbnail. The sprites
 * draw from these finished images, so images and the rectangles that place them are replaced under
 * m_lock. The visible rectangle is in canvas pixels, while the area and image rectangles are in
 * view pixels.
 */
#include "editor/EditView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "editor/PageCommands.h"
#include "editor/Tool.h"
#include "editor/ToolCursors.h"
#include "editor/ToolSet.h"
#include "imagecore/Blend.h"
#include "imagecore/Document.h"
#include "imagecore/Resample.h"
#include "imagecore/SavedArea.h"
#include "platform/Cursor.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/EditorPanels.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// A zoom computed from sizes can miss 1 by a rounding error; within this distance it is treated as
// 1.
constexpr double kUnitZoomTolerance = 1e-10;
constexpr uint32_t kViewBackground = 0xFF1B1B1B;
constexpr int32_t kThumbMargin = 8;
// Must stay in ascending order: NextZoomStep takes the first match from either end.
constexpr double kEditZoomSteps[] = {0.05, 0.0625, 0.1, 0.125, 0.1667, 0.25, 0.3333, 0.5, 0.6667,
                                     1, 1.5, 2, 3, 4, 6, 8, 12, 16};

bool NearUnitZoom(double z) { return std::fabs(z - 1.0) <= kUnitZoomTolerance; }

// Takes 64-bit values so that a large coordinate is clamped before it is narrowed.
int32_t ClampInt(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::min(std::max(v, lo), hi)); }

// Copies `src` into `dst` at (x, y), clipped to `clip` and the destination.
void CopyOpaque(Bitmap32* dst, const Bitmap32* src, int32_t x, int32_t y, const plat::Rect& clip) {
    if (!dst->HasPixels() || !src->HasPixels())
        return;
    const int32_t x0 = std::max({x, clip.left, 0}), y0 = std::max({y, clip.top, 0});
    const int32_t x1 = std::min({x + int32_t(src->width), clip.right, int32_t(dst->width)});
    const int32_t y1 = std::min({y + int32_t(src->height), clip.bottom, int32_t(dst->height)});
    // The width needs this test because a negative one would become a huge byte count in memcpy. A
    // negative height just leaves the loop without a pass.
    if (x1 <= x0)
        return;
    for (int32_t row = y0; row < y1; ++row)
        std::memcpy(dst->Row32(uint32_t(row)) + x0, src->Row32(uint32_t(row - y)) + (x0 - x),
                    size_t(x1 - x0) * 4);
}

// What one display row of a layer's composite reads: the layer, the source
// columns per display column (-1: none) and the layer's weight and blend.
struct EditRowSource {
    const Bitmap64* pixels;
    const int32_t* col0;
    const int32_t* col1;
    int32_t width;
    // 255 is full weight.
    int32_t opacity;
    uint8_t blend;
};

// One display row: the nearest source pixel (zoom 1 and above) or the mean
// of four, blended when the layer's mode asks, moved toward by its weight.
// An opaque normal pixel at full weight is copied.
template <bool kNearest, bool kBlend>
void CompositeEditRow(const EditRowSource& s, const uint16_t* s0, const uint16_t* s1, uint16_t* d) {
    for (int32_t j = 0; j < s.width; ++j) {
        const int32_t c0 = s.col0[j];
        if (c0 < 0)
            continue;
        uint16_t sample[4];
        int32_t weight;
        const uint16_t* a = s0 + size_t(c0) * 4;
        if constexpr (kNearest) {
            sample[0] = a[0], sample[1] = a[1], sample[2] = a[2], sample[3] = a[3];
            // Alpha is cut to 8 bits before the opacity is applied: alpha 65535 at opacity 128
            // gives 255 * 128 / 255 = 128. An alpha below 256 gives weight 0, and the pixel is
            // skipped.
            weight = (sample[3] / 256) * s.opacity / 255;
        } else {
            const int32_t c1 = s.col1[j];
            const uint16_t *b = s0 + size_t(c1) * 4, *c = s1 + size_t(c0) * 4, *e = s1 + size_t(c1) * 4;
            // Four 16-bit values need up to 18 bits, hence the 32-bit sum before the shift.
            for (int k = 0; k < 4; ++k)
                sample[k] = uint16_t((uint32_t(a[k]) + b[k] + c[k] + e[k]) >> 2);
            weight = int32_t(sample[3]) * s.opacity / 65535;
        }
        if (weight == 0)
            continue;
        uint16_t* px = d + size_t(j) * 4;
        if constexpr (kBlend) {
            uint16_t blended[4] = {sample[0], sample[1], sample[2], sample[3]};
            // Layer blend values are one higher than the mode index passed here.
            BlendPixel64(px, sample, blended, s.blend - 1);
            // Only colour is taken back, as the weight was already fixed from the sample's own
            // alpha.
            sample[0] = blended[0], sample[1] = blended[1], sample[2] = blended[2];
        } else if (weight == 255) {
            px[0] = sample[0], px[1] = sample[1], px[2] = sample[2];
            continue;
        }
        // Alpha is left at the opaque value written by the checkerboard. With px 10000, sample
        // 30000 and weight 128 the step is 128 * 20000 / 255 = 10039, giving 20039. The division
        // truncates toward zero, so the result stays between the two values.
        for (int k = 0; k < 3; ++k)
            px[k] = uint16_t(int32_t(px[k]) + weight * (int32_t(sample[k]) - int32_t(px[k])) / 255);
    }
}

}  // namespace

// The factor 1.0001 keeps a zoom that equals a step, give or take rounding, from returning that
// same step. From 0.2 the next step up is 0.25 and the next down 0.1667. Past the ends of the
// table the end value comes back, so going up from 20 gives 16.
double NextZoomStep(double zoom, bool up) {
    if (up) {
        for (double step : kEditZoomSteps)
            if (step > zoom * 1.0001)
                return step;
        return kEditZoomSteps[std::size(kEditZoomSteps) - 1];
    }
    for (size_t i = std::size(kEditZoomSteps); i-- > 0;)
        if (kEditZoomSteps[i] < zoom / 1.0001)
            return kEditZoomSteps[i];
    return kEditZoomSteps[0];
}

// ------------------------------------------------------------ the sprites

bool CCanvasArea::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels() || !m_pView)
        return false;
    // Zero is fully transparent, so the picture drawn by the view stays visible outside the
    // thumbnail.
    std::memset(m_backBuffer.pixels, 0, m_backBuffer.byteSize);
    std::lock_guard<plat::CRecursiveLock> view(m_pView->m_lock);
    const Bitmap32& thumb = m_thumbnail;
    // The thumbnail shows where the view stands while the canvas scrolls.
    if (thumb.HasPixels() && m_bScrolls) {
        const int32_t x = Width() - int32_t(thumb.width) - kThumbMargin;
        const int32_t y = Height() - int32_t(thumb.height) - kThumbMargin;
        plat::Rect clip{};
        AlphaBlendOnto(&m_backBuffer, &thumb, x, y, true, &clip, 256);
        const plat::Rect frame{x - 1, y - 1, x + int32_t(thumb.width) + 1, y + int32_t(thumb.height) + 1};
        DrawRectBorder(&m_backBuffer, frame, 0xFF5A5A5A, 255);
        const plat::Rect seen{x + m_shown.left, y + m_shown.top, x + m_shown.right, y + m_shown.bottom};
        DrawRectBorder(&m_backBuffer, seen, SkinColour(kSkinAccent) | 0xFF000000u, 255);
    }
    MarkAllDirty();
    return true;
}

bool CCanvasArea::HasContentIn(const plat::Rect& rect) {
    // Falls back to the sprite's own lock so that there is one to hold even without a view.
    std::lock_guard<plat::CRecursiveLock> view(m_pView ? m_pView->m_lock : m_lock);
    if (!m_bScrolls || !m_thumbnail.HasPixels())
        return false;
    // The 2 is the one-pixel border on both sides. The left edge comes to Width() minus the
    // thumbnail's width minus 9, the same as the frame in Draw; a change to one must be made in
    // the other.
    const int32_t w = int32_t(m_thumbnail.width) + 2, h = int32_t(m_thumbnail.height) + 2;
    const plat::Rect thumb{Width() - w - kThumbMargin + 1, Height() - h - kThumbMargin + 1,
                           Width() - kThumbMargin + 1, Height() - kThumbMargin + 1};
    return !RectIsEmpty(RectIntersect(rect, thumb));
}

bool CToolOverlay::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels() || !m_pView)
        return false;
    std::lock_guard<plat::CRecursiveLock> view(m_pView->m_lock);
    const Bitmap32& image = m_pView->m_overlayImage;
    // After a resize the overlay image can still have its old size. The sprite is then cleared,
    // since a copy of byteSize bytes would not fit the rows and could read past the image.
    if (image.HasPixels() && image.width == m_backBuffer.width && image.height == m_backBuffer.height)
        std::memcpy(m_backBuffer.pixels, image.pixels, m_backBuffer.byteSize);
    else
        std::memset(m_backBuffer.pixels, 0, m_backBuffer.byteSize);
    MarkAllDirty();
    return true;
}

bool CSelectionBadge::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32& bb = m_backBuffer;
    for (uint32_t y = 0; y < bb.height; ++y)
        std::fill_n(bb.Row32(y), bb.width, 0xFF2E2E2Eu);
    DrawRectBorder(&bb, plat::Rect{0, 0, Width(), Height()}, SkinColour(kSkinAccent) | 0xFF000000u, 255);
    const std::u16string text = plat::Format(u"%d x %d", m_nSelWidth, m_nSelHeight);
    DrawTextCentered(&bb, text.c_str(), plat::Rect{2, 0, Width() - 2, Height()}, 0xFFEBEBEB);
    MarkAllDirty();
    return true;
}

// ------------------------------------------------------------- the view

CSEditView::CSEditView() { m_nFlags |= SF_INPUT; }

CSEditView::~CSEditView() = default;

bool CSEditView::OnCreate() {
    // Set before the sprites are created, since both draw nothing without a view.
    m_area.m_pView = this;
    m_overlay.m_pView = this;
    // A placeholder, like the other rectangles below: Layout sets the real ones at the end.
    const plat::Rect none{0, 0, 1, 1};
    if (!m_area.Create(this, m_pWindow, kAreaId, none, 0) || !m_overlay.Create(this, m_pWindow, kOverlayId, none, 0) ||
        !m_badge.Create(this, m_pWindow, kBadgeId, plat::Rect{0, 0, CSelectionBadge::kWidth, CSelectionBadge::kHeight},
                        0) ||
        !m_hScroll.Create(this, m_pWindow, kHorizontalId, plat::Rect{0, 0, 40, kBarSize}, 0) ||
        !m_vScroll.Create(this, m_pWindow, kVerticalId, plat::Rect{0, 0, kBarSize, 40}, 0) ||
        !m_status.Create(this, m_pWindow, kStatusId, plat::Rect{0, 0, 1, kStatusHeight}, 0))
        return false;
    // These start hidden. The area and the overlay appear with a tool, the scroll bars with a tool
    // and a canvas larger than the view, and the badge with a selection.
    for (CSprite* s : {static_cast<CSprite*>(&m_area), static_cast<CSprite*>(&m_overlay),
                       static_cast<CSprite*>(&m_badge), static_cast<CSprite*>(&m_hScroll),
                       static_cast<CSprite*>(&m_vScroll)}) {
        s->m_bVisible = 0;
        AddChild(s);
    }
    AddChild(&m_status);
    m_badge.m_nAlpha = 192;
    m_status.TakeSkinGrey();
    if (!m_status.AddItem(kZoomItem, plat::Rect{0, 0, 80, kStatusHeight}, PanelItem::kLabel, u"100%", nullptr,
                          nullptr))
        return false;
    Layout(Width(), Height());
    return true;
}

// The canvas area is what remains below the tool band, left of the vertical bar and above the
// horizontal bar and the status row. Room for the scroll bars is kept even while they are hidden,
// so the picture does not shift when they appear. The bottom is held at the tool band or lower,
// which keeps the area's height from going negative in a small window.
void CSEditView::Layout(int32_t width, int32_t height) {
    const int32_t right = std::max(0, width - kBarSize);
    const int32_t bottom = std::max(kToolBand, height - kStatusHeight - kBarSize);
    SetAreaRect(plat::Rect{0, kToolBand, right, bottom});
    m_hScroll.SetRect(0, bottom, right, kBarSize);
    m_vScroll.SetRect(right, kToolBand, kBarSize, bottom - kToolBand);
    m_status.SetRect(0, std::max(0, height - kStatusHeight), std::max(1, width), kStatusHeight);
}

void CSEditView::SetAreaRect(const plat::Rect& area) {
    {
        // Draw clips the picture to this rectangle under the same lock.
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        m_area.m_area = area;
    }
    // The sprites get at least one pixel, while m_area keeps the true, possibly empty rectangle
    // that ZoomToFit tests for.
    const int32_t w = std::max(1, area.right - area.left), h = std::max(1, area.bottom - area.top);
    m_area.SetRect(area.left, area.top, w, h);
    m_overlay.SetRect(area.left, area.top, w, h);
    m_bOverlayDue = true;
}

void CSEditView::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CMessageSprite::SetRect(x, y, width, height);
    if (!m_pWindow)
        return;
    EnsureBackBuffer();
    Layout(width, height);
    // The last width is 0 until the first render, so a view that has shown nothing yet is not
    // scrolled. Otherwise the same top-left canvas point is kept and clamped to the new size.
    if (m_pDoc && m_area.m_nLastWidth)
        ScrollTo(plat::Point{m_area.m_visible.left, m_area.m_visible.top});
}

void CSEditView::Release(int32_t flag) {
    // The tool's panel belongs to the tool: it is taken off, not released.
    if (m_pAttachedPanel) {
        RemoveChild(m_pAttachedPanel);
        m_pAttachedPanel = nullptr;
    }
    m_pTool = nullptr;
    m_bHasTool = 0;
    {
        // The overlay holds its own copy of the tool pointer, guarded by its own lock, so both
        // copies are cleared.
        std::lock_guard<plat::CRecursiveLock> g(m_overlay.m_lock);
        m_overlay.m_pTool = nullptr;
    }
    CMessageSprite::Release(flag);
}

bool CSEditView::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32& bb = m_backBuffer;
    for (uint32_t y = 0; y < bb.height; ++y)
        std::fill_n(bb.Row32(y), bb.width, kViewBackground);
    std::lock_guard<plat::CRecursiveLock> g(m_lock);
    const plat::Rect& area = m_area.m_area;
    const plat::Rect& image = m_area.m_image;
    CopyOpaque(&bb, &m_display, image.left, image.top, area);
    // The selection's border, dashed black and white so that it shows on any picture.
    const Plane8& outline = m_outline;
    // Clipped by its own size rather than the image's: RenderCanvas puts the new picture in place
    // before it rebuilds the outline, and a draw can fall in between.
    if (outline.HasPixels()) {
        const int32_t x0 = std::max(area.left, image.left), y0 = std::max(area.top, image.top);
        const int32_t x1 = std::min({area.right, image.left + int32_t(outline.width), int32_t(bb.width)});
        const int32_t y1 = std::min({area.bottom, image.top + int32_t(outline.height), int32_t(bb.height)});
        for (int32_t y = std::max(y0, 0); y < y1; ++y) {
            const uint8_t* o = outline.Row(uint32_t(y - image.top));
            uint32_t* row = bb.Row32(uint32_t(y));
            // The colour changes every 4 steps of x + y, so horizontal and vertical edges both
            // come out dashed.
            for (int32_t x = std::max(x0, 0); x < x1; ++x)
                if (o[x - image.left])
                    row[x] = ((x + y) / 4) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    MarkAllDirty();
    return true;
}

// --------------------------------------------------------- coordinates

plat::Point CSEditView::ViewToCanvas(plat::Point p) const {
    const plat::Rect &A = m_area.m_area, &I = m_area.m_image, &S = m_area.m_visible;
    const double z = m_dZoom;
    return plat::Point{int32_t((p.x + A.left - I.left) / z + 0.5) + S.left,
                       int32_t((p.y + A.top - I.top) / z + 0.5) + S.top};
}

// Undoes ViewToCanvas up to rounding: in the same example canvas x 120 gives 20 * 2 + 10 = 50.
// Below zoom 1 several canvas pixels share one overlay pixel, so a round trip need not return the
// same point.
plat::Point CSEditView::CanvasToOverlay(plat::Point c) const {
    const plat::Rect &A = m_area.m_area, &I = m_area.m_image, &S = m_area.m_visible;
    const double z = m_dZoom;
    return plat::Point{int32_t((c.x - S.left) * z + 0.5) + I.left - A.left,
                       int32_t((c.y - S.top) * z + 0.5) + I.top - A.top};
}

// ----------------------------------------------------------- operations

bool CSEditView::GetCanvasSize() {
    // Cleared first, so a failure leaves a canvas of 0 by 0. The size is that of the first layer's
    // pixels.
    m_nCanvasWidth = m_nCanvasHeight = 0;
    if (!m_pDoc)
        return false;
    std::lock_guard<plat::CRecursiveLock> g(m_pDoc->lock);
    if (m_pDoc->layers.empty() || !m_pDoc->layers[0]->pixels.HasPixels())
        return false;
    m_nCanvasWidth = m_pDoc->layers[0]->pixels.width;
    m_nCanvasHeight = m_pDoc->layers[0]->pixels.height;
    return true;
}

void CSEditView::ScrollTo(plat::Point p) {
    if (!GetCanvasSize())
        return;
    const plat::Rect& A = m_area.m_area;
    const int64_t W = m_nCanvasWidth, H = m_nCanvasHeight;
    int64_t left = std::max(0, p.x), top = std::max(0, p.y);
    // An area 800 wide at zoom 2 shows 400 canvas pixels. On a canvas 1000 wide with p.x 900,
    // right is 1300, so left moves back by 300 to 600 and right becomes 1000. When the area shows
    // more than the whole canvas, left becomes 0 and right the canvas width. Callers can therefore
    // pass a position beyond either edge.
    int64_t right = left + int64_t((A.right - A.left) / m_dZoom);
    int64_t bottom = top + int64_t((A.bottom - A.top) / m_dZoom);
    if (right > W) {
        left = left < right - W ? 0 : left - (right - W);
        right = W;
    }
    if (bottom > H) {
        top = top < bottom - H ? 0 : top - (bottom - H);
        bottom = H;
    }
    {
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        m_area.m_visible = plat::Rect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    }
    // The zoom read-out.
    const std::u16string text = plat::Format(u"%d%%", int32_t(m_dZoom * 100 + 0.5));
    // Rendered before the status bar is locked, so the skin's lock and the bar's lock are not held
    // together.
    OwnedBitmap32 mask;
    int rendered = 0;
    {
        CSkinImages& skin = UIResources().skinImages;
        std::lock_guard<plat::CRecursiveLock> g(skin);
        rendered = RenderTextUnlocked(skin, text, &mask, nullptr, 0, 0, nullptr);
    }
    if (PanelItem* item = m_status.FindItem(kZoomItem)) {
        CDrawLock g(&m_status);
        plat::StrCopy(item->caption, PanelItem::kCaptionUnits, text);
        // If the text could not be rendered the item keeps its previous picture.
        if (rendered)
            TakePixels<Bitmap32>(&item->captionImage, &mask);
        m_status.m_bDirty = 1;
    }
    // Reads the visible rectangle stored above. It can call back into this method when the canvas
    // size has changed, so the scroll bars and the badge are updated afterwards.
    RenderCanvas();
    UpdateScrollBars();
    UpdateSelectionBadge();
}

void CSEditView::ZoomToFit() {
    if (!GetCanvasSize())
        return;
    const plat::Rect& A = m_area.m_area;
    const int64_t aw = A.right - A.left, ah = A.bottom - A.top, cw = m_nCanvasWidth, ch = m_nCanvasHeight;
    if (aw <= 0 || ah <= 0 || cw <= 0 || ch <= 0)
        return;
    // Comparing cross products tells which side limits the zoom. An area of 800 by 600 and a
    // canvas of 1000 by 1000 give 800000 >= 600000, so the height decides and the zoom is 0.6. The
    // cap below keeps a small picture at its natural size.
    double z = aw * ch >= cw * ah ? double(ah) / double(ch) : double(aw) / double(cw);
    m_dZoom = std::min(z, 1.0);
    ScrollTo(plat::Point{0, 0});
}

void CSEditView::ZoomAround(double zoom, plat::Point viewPoint) {
    // Written as a negation so that a NaN is turned away too.
    if (!(zoom > 0) || !GetCanvasSize())
        return;
    // Has to be read with the old zoom, before it is replaced below.
    const plat::Point anchor = ViewToCanvas(AreaPoint(viewPoint));
    m_dZoom = zoom;
    const plat::Rect& A = m_area.m_area;
    // Puts the anchor back under the pointer: anchor 500, pointer 200 pixels into the area and
    // zoom 2 give a left edge of 400. ScrollTo clamps this, so near the canvas edges the point can
    // move.
    ScrollTo(plat::Point{anchor.x - int32_t((viewPoint.x - A.left) / zoom),
                         anchor.y - int32_t((viewPoint.y - A.top) / zoom)});
}

void CSEditView::RenderCanvas() {
    // Without a canvas the old pictures are dropped and the view shows its background alone.
    if (!GetCanvasSize()) {
        {
            std::lock_guard<plat::CRecursiveLock> g(m_lock);
            ReleasePixels(&m_display);
            ReleasePixels(&m_outline);
        }
        m_bDirty = 1;
        return;
    }
    CCanvasArea& ca = m_area;
    const int32_t W = int32_t(m_nCanvasWidth), H = int32_t(m_nCanvasHeight);
    // The canvas size has changed, as after a crop or a replayed step, so the old visible
    // rectangle no longer applies. The new size is stored before ScrollTo because that calls this
    // method again; in the other order the two would recurse without end.
    if (ca.m_nLastWidth != 0 && (ca.m_nLastWidth != W || ca.m_nLastHeight != H)) {
        ca.m_nLastWidth = W;
        ca.m_nLastHeight = H;
        ScrollTo(plat::Point{0, 0});
        return;
    }
    ca.m_nLastWidth = W;
    ca.m_nLastHeight = H;
    const plat::Rect vis = ca.m_visible, A = ca.m_area;
    int32_t vw = vis.right - vis.left, vh = vis.bottom - vis.top;
    if (vw <= 0 || vh <= 0)
        return;
    const double z = m_dZoom;
    // Converts the visible size to display pixels, rounded: 401 canvas pixels at zoom 0.5 become
    // 201.
    if (!NearUnitZoom(z)) {
        vw = int32_t(vw * z + 0.5);
        vh = int32_t(vh * z + 0.5);
    }
    const int32_t dw = std::max(1, vw), dh = std::max(1, vh);
    // Centres the picture when it is smaller than the area: 300 pixels in an area 800 wide start
    // 250 in.
    const int32_t il = A.left + (A.right - A.left - dw) / 2, it = A.top + (A.bottom - A.top - dh) / 2;
    // The working buffer and the spare display image are kept between
    // renders: a scroll step makes no fresh pages.
    Bitmap64& buffer = m_renderBuffer;
    // A buffer of the right size is reused. If a new one cannot be made the previous display stays
    // on screen.
    if ((buffer.width != uint32_t(dw) || buffer.height != uint32_t(dh) || !buffer.HasPixels()) &&
        !buffer.Create(uint32_t(dw), uint32_t(dh)))
        return;
    plat::ParallelForRange(0, dh, 32, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            uint16_t* p = buffer.Row(uint32_t(r));
            for (int32_t c = 0; c < dw; ++c, p += 4) {
                // Squares are 8 display pixels wide at any zoom. Their full alpha matters, as
                // compositing changes only the three colour channels.
                const uint16_t v = ((r / 8) + (c / 8)) % 2 ? uint16_t(kChecker1) : uint16_t(kChecker0);
                p[0] = p[1] = p[2] = v;
                p[3] = 0xFFFF;
            }
        }
    });
    {
        std::lock_guard<plat::CRecursiveLock> d(m_pDoc->lock);
        // Layers are painted in list order, so the first one lies at the bottom. The document's
        // lock is taken before each layer's; code that needs both must keep this order to avoid a
        // deadlock.
        for (const CZKLayer* layer : m_pDoc->layers) {
            std::lock_guard<plat::CRecursiveLock> l(const_cast<CZKLayer*>(layer)->lock);
            if (layer->visible && layer->pixels.HasPixels())
                CompositeLayerAtZoom(&buffer, layer);
        }
    }
    Bitmap32& display = m_spareDisplay;
    if ((display.width != uint32_t(dw) || display.height != uint32_t(dh) || !display.HasPixels()) &&
        !display.Create(uint32_t(dw), uint32_t(dh)))
        return;
    // Converted into the spare image outside m_lock, so drawing is held up only for the swap
    // below.
    buffer.ToBitmap32Plain(&display);
    {
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        // Afterwards the spare holds the previous display, whose memory serves the next render if
        // the size is the same.
        std::swap(m_display.raw, display.raw);
        std::swap(m_display.pixels, display.pixels);
        std::swap(m_display.width, display.width);
        std::swap(m_display.height, display.height);
        std::swap(m_display.byteSize, display.byteSize);
        std::swap(m_display.pixelCount, display.pixelCount);
        // Set under the same lock as the swap, so Draw does not pair the new picture with the old
        // position.
        ca.m_image = plat::Rect{il, it, il + dw, it + dh};
    }
    // The outline is sampled at the size of the image rectangle, so it must be built after that is
    // set.
    if (m_pDoc->selection.HasPixels()) {
        BuildSelectionOutline();
    } else {
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        ReleasePixels(&m_outline);
    }
    MakeCanvasThumbnail();
    m_bDirty = 1;
    UpdateSelectionBadge();
    InvalidateOverlay();
}

void CSEditView::CompositeLayerAtZoom(Bitmap64* buffer, const CZKLayer* layer) {
    if (!buffer || !buffer->HasPixels() || !layer || !layer->pixels.HasPixels())
        return;
    const int32_t dw = int32_t(buffer->width), dh = int32_t(buffer->height);
    // The tables below are fixed arrays of kMaxRender entries on the stack; for a larger buffer
    // the layer is left out.
    if (dw > kMaxRender || dh > kMaxRender)
        return;
    const plat::Rect vis = m_area.m_visible;
    const int32_t lw = int32_t(layer->pixels.width), lh = int32_t(layer->pixels.height);
    // Source columns and rows per display column and row; -1 where none.
    int32_t col0[kMaxRender], col1[kMaxRender], row0[kMaxRender], row1[kMaxRender];
    const double vwc = vis.right - vis.left, vhc = vis.bottom - vis.top;
    for (int32_t j = 0; j < dw; ++j) {
        // Scales by the true ratio of visible to display width instead of dividing by the zoom, so
        // the rounding of dw is spread over the row. With 401 canvas pixels in 201 columns, the
        // last column reads 200 * 401 / 201, about 399, which is still inside. Subtracting the
        // layer's position gives its own column.
        const double x = double(j) * vwc / dw + vis.left - layer->x;
        const double f = std::floor(x);
        col0[j] = col1[j] = -1;
        if (f < 0 || f >= lw)
            continue;
        col0[j] = int32_t(f);
        // In the last column the neighbour is the column itself, so the mean of four does not read
        // past the row.
        col1[j] = col0[j] + 1 < lw ? col0[j] + 1 : col0[j];
    }
    for (int32_t i = 0; i < dh; ++i) {
        const double y = double(i) * vhc / dh + vis.top - layer->y;
        row0[i] = row1[i] = -1;
        // A display row that falls less than one pixel above the layer reads its first row.
        if (y > -1 && y < 0) {
            row0[i] = row1[i] = 0;
            continue;
        }
        const double f = std::floor(y);
        if (f < 0 || f >= lh)
            continue;
        row0[i] = int32_t(f);
        row1[i] = row0[i] + 1 < lh ? row0[i] + 1 : row0[i];
    }
    const bool nearest = m_dZoom >= 1.0 || NearUnitZoom(m_dZoom);
    const EditRowSource source{&layer->pixels, col0, col1, dw, layer->opacity, layer->blend};
    const bool blends = LayerBlendUsesTable(layer->blend);
    // The two tags choose one of four row functions once per layer, which keeps the tests for zoom
    // and blending out of the pixel loop. Bands can run in parallel because each display row is
    // written by one band.
    const auto rows = [&](auto nearestTag, auto blendTag) {
        plat::ParallelForRange(0, dh, 16, [&](int64_t r0, int64_t r1) {
            for (int64_t i = r0; i < r1; ++i)
                if (row0[i] >= 0)
                    CompositeEditRow<decltype(nearestTag)::value, decltype(blendTag)::value>(
                        source, layer->pixels.Row(uint32_t(row0[i])), layer->pixels.Row(uint32_t(row1[i])),
                        buffer->Row(uint32_t(i)));
        });
    };
    if (nearest)
        blends ? rows(std::true_type{}, std::true_type{}) : rows(std::true_type{}, std::false_type{});
    else
        blends ? rows(std::false_type{}, std::true_type{}) : rows(std::false_type{}, std::false_type{});
}

void CSEditView::BuildSelectionOutline() {
    const Plane8& mask = m_pDoc->selection;
    if (!mask.HasPixels())
        return;
    // The largest value, in bands; 255 ends the search.
    std::atomic<int32_t> largest{0};
    plat::ParallelForRange(0, mask.height, 64, [&](int64_t r0, int64_t r1) {
        int32_t most = 0;
        // A band stops once it or another band has found 255, as no value can be larger.
        for (int64_t y = r0; y < r1 && most < 255 && largest.load(std::memory_order_relaxed) < 255; ++y) {
            const uint8_t* row = mask.Row(uint32_t(y));
            most = std::max<int32_t>(most, *std::max_element(row, row + mask.width));
        }
        int32_t seen = largest.load();
        // A failed exchange loads the current value into `seen`, so the loop ends as soon as
        // another band has stored as much or more.
        while (most > seen && !largest.compare_exchange_weak(seen, most)) {
        }
    });
    const int32_t e = largest.load();
    // With a maximum of 0 or 1 half of it is 0, and every pixel would count as selected below.
    // Such a mask gets no outline.
    if (e <= 1) {
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        ReleasePixels(&m_outline);
        return;
    }
    m_nSelectionMax = e;
    const plat::Rect image = m_area.m_image, vis = m_area.m_visible;
    const int32_t w = image.right - image.left, h = image.bottom - image.top;
    if (w <= 0 || h <= 0)
        return;
    OwnedPlane8 sampled, outline;
    if (!sampled.Create(uint32_t(w), uint32_t(h)) || !outline.Create(uint32_t(w), uint32_t(h)))
        return;
    const double z = m_dZoom;
    const int32_t mw = int32_t(mask.width) - 1, mh = int32_t(mask.height) - 1;
    std::vector<int32_t> cols(static_cast<size_t>(w));
    // The clamp is needed because rounding can step past the mask: at zoom 2 with 400 mask
    // columns, display column 799 gives 399.5 + 0.5 = 400, one beyond the last. The column table
    // is built once and shared by the rows.
    for (int32_t j = 0; j < w; ++j)
        cols[size_t(j)] = ClampInt(int64_t(j / z + 0.5) + vis.left, 0, mw);
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* m = mask.Row(uint32_t(ClampInt(int64_t(i / z + 0.5) + vis.top, 0, mh)));
        uint8_t* s = sampled.Row(uint32_t(i));
        for (int32_t j = 0; j < w; ++j)
            s[j] = m[cols[size_t(j)]];
    }
    // The threshold follows the mask's own maximum, so a soft selection whose largest value is 100
    // still gets a border, at 50.
    const int32_t half = e / 2;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* s = sampled.Row(uint32_t(i));
        uint8_t* o = outline.Row(uint32_t(i));
        for (int32_t j = 0; j < w; ++j) {
            bool edge = false;
            if (s[j] >= half) {
                // A selected pixel is an edge when it lies on the picture's border or has an
                // unselected neighbour above, below, left or right. The border tests must come
                // first, since they keep the neighbour reads inside the image.
                edge = i == 0 || j == 0 || i == h - 1 || j == w - 1 || s[j - 1] < half || s[j + 1] < half ||
                       sampled.Row(uint32_t(i - 1))[j] < half || sampled.Row(uint32_t(i + 1))[j] < half;
            }
            o[j] = edge ? 1 : 0;
        }
    }
    std::lock_guard<plat::CRecursiveLock> g(m_lock);
    TakePixels<Plane8>(&m_outline, &outline);
}

void CSEditView::MakeCanvasThumbnail() {
    const uint32_t dw = m_display.width, dh = m_display.height;
    if (!m_display.HasPixels())
        return;
    const double m = double(std::max(dw, dh));
    // The longer side becomes 200: a display of 800 by 600 gives 200 by 150. A very thin one, such
    // as 1000 by 4, would give a height of 0, and the thumbnail is left as it was.
    const uint32_t tw = uint32_t(dw * (200.0 / m)), th = uint32_t(dh * (200.0 / m));
    if (tw == 0 || th == 0)
        return;
    OwnedBitmap32 thumb;
    PixelRect whole{};
    if (!m_display.ScaleTo(&thumb, tw, th, 2, &whole))
        return;
    for (uint32_t r = 0; r < th; ++r) {
        // Opaque in the upper half, then fading out downwards: with 150 rows, row 75 gives 256,
        // capped at 255, and row 149 gives 3.
        const uint32_t alpha = std::min<uint32_t>(255, 512 * (th - r) / th);
        uint8_t* p = reinterpret_cast<uint8_t*>(thumb.Row32(r));
        for (uint32_t x = 0; x < tw; ++x)
            p[x * 4 + 3] = uint8_t(alpha);
    }
    // The part of the canvas in view, in thumbnail pixels.
    const plat::Rect vis = m_area.m_visible;
    // The maximum with 1 guards the division against an empty canvas.
    const double sx = double(tw) / std::max<uint32_t>(1, m_nCanvasWidth),
                 sy = double(th) / std::max<uint32_t>(1, m_nCanvasHeight);
    std::lock_guard<plat::CRecursiveLock> g(m_lock);
    TakePixels<Bitmap32>(&m_area.m_thumbnail, &thumb);
    // Adding 0.999 before the cast rounds right and bottom up, so a narrow view still has a
    // visible frame.
    m_area.m_shown = plat::Rect{int32_t(vis.left * sx), int32_t(vis.top * sy), int32_t(vis.right * sx + 0.999),
                                int32_t(vis.bottom * sy + 0.999)};
    // True when some part of the canvas is out of view; the thumbnail is drawn, and reported by
    // HasContentIn, only then.
    m_area.m_bScrolls = uint32_t(vis.right - vis.left) < m_nCanvasWidth ||
                        uint32_t(vis.bottom - vis.top) < m_nCanvasHeight;
    m_area.m_bDirty = 1;
}

// Does nothing when the sprite is already in the wanted state. A sprite that gets hidden also
// gives up its back buffers.
void CSEditView::ShowSprite(CSprite& sprite, bool show) {
    if (show == (sprite.m_bVisible.load() != 0))
        return;
    sprite.SetVisible(show);
    if (!show)
        sprite.ReleaseBackBuffers();
}

void CSEditView::UpdateScrollBars() {
    // Without a tool the bars stay hidden even when the canvas is larger than the view.
    if (!m_pTool) {
        ShowSprite(m_hScroll, false);
        ShowSprite(m_vScroll, false);
        return;
    }
    const plat::Rect vis = m_area.m_visible;
    const auto set = [this](CSScrollBar& bar, int32_t shown, uint32_t whole, int32_t pos) {
        // A bar appears only when part of the canvas is cut off in its direction. Its range, page
        // and position are in canvas pixels.
        if (shown >= int64_t(whole)) {
            ShowSprite(bar, false);
            return;
        }
        bar.m_nMin = 0;
        bar.m_nMax = int32_t(whole);
        bar.m_nPage = shown;
        bar.m_nPos = pos;
        bar.m_bDirty = 1;
        ShowSprite(bar, true);
    };
    set(m_hScroll, vis.right - vis.left, m_nCanvasWidth, vis.left);
    set(m_vScroll, vis.bottom - vis.top, m_nCanvasHeight, vis.top);
}

// Changes only what the view holds and shows, and calls neither Activate nor Deactivate. PickTool
// activates a tool before passing it here, and DeactivateCurrentTool deactivates the old one
// first. Null takes the tool away.
void CSEditView::SetCurrentTool(CTool* tool) {
    m_pTool = tool;
    m_bHasTool = tool ? 1 : 0;
    {
        std::lock_guard<plat::CRecursiveLock> g(m_overlay.m_lock);
        m_overlay.m_pTool = tool;
        m_overlay.m_nState = 0;
    }
    // The old panel goes before a new one is attached, as the view keeps track of a single panel.
    if (m_pAttachedPanel) {
        RemoveChild(m_pAttachedPanel);
        m_pAttachedPanel = nullptr;
        m_bDirty = 1;
    }
    if (tool) {
        ShowSprite(m_overlay, true);
        ShowSprite(m_area, true);
        tool->m_pView = this;
        const std::vector<CTool*>& list = ToolList();
        // A tool that is not in ToolList can be current, but its option panel is not attached.
        if (tool->m_pOptionPanel && std::find(list.begin(), list.end(), tool) != list.end()) {
            CPanelSprite* panel = tool->m_pOptionPanel;
            AddChild(panel);
            m_pAttachedPanel = panel;
            panel->SetRect(300, 0, 400, 40);
            panel->m_bDirty = 1;
        }
        if (m_pWindow)
            m_pWindow->SetFocusSprite(this, false);
        m_nModifiers = -1;
        CheckModifiers();
        m_bOverlayDue = true;
        PostUpdate();
    } else {
        ShowSprite(m_overlay, false);
        ShowSprite(m_area, false);
        m_pCursor = nullptr;
    }
    UpdateScrollBars();
    m_bDirty = 1;
}

void CSEditView::AutoScroll(plat::Point p) {
    const plat::Rect A = m_area.m_area, vis = m_area.m_visible;
    // Divided by the zoom so that a step covers about the same distance on screen: at zoom 2 it is
    // half as many canvas pixels.
    const int32_t step = int32_t(kAutoScrollStep / m_dZoom);
    if (uint32_t(vis.right - vis.left) < m_nCanvasWidth) {
        if (p.x < A.left + 5 && vis.left > 0)
            ScrollTo(plat::Point{vis.left - step, vis.top});
        else if (p.x > A.right - 5 && uint32_t(vis.right) < m_nCanvasWidth)
            ScrollTo(plat::Point{vis.left + step, vis.top});
    }
    // Read again because the horizontal scroll may have moved the view; scrolling vertically with
    // the old left edge would take that back.
    const plat::Rect now = m_area.m_visible;
    if (uint32_t(now.bottom - now.top) < m_nCanvasHeight) {
        if (p.y < A.top + 5 && now.top > 0)
            ScrollTo(plat::Point{now.left, now.top - step});
        else if (p.y > A.bottom - 5 && uint32_t(now.bottom) < m_nCanvasHeight)
            ScrollTo(plat::Point{now.left, now.top + step});
    }
}

void CSEditView::StoreLastArea() {
    if (!m_pDoc || !m_pDoc->selection.HasPixels())
        return;
    // Through the page's panel, which shows it; a view without one keeps it in the document.
    if (m_pSavedAreas)
        FindOrAddSavedArea(m_pSavedAreas, LookupText(u"Lastarea"));
    else
        FindOrAddSavedArea(m_pDoc, LookupText(u"Lastarea"));
}

void CSEditView::SaveLastArea() {
    if (!m_pDoc || !m_pDoc->selection.HasPixels())
        return;
    // Comes before the release, since StoreLastArea does nothing once the selection has no pixels.
    // The outline on screen stays until the next RenderCanvas.
    StoreLastArea();
    ReleasePixels(&m_pDoc->selection);
    m_pDoc->modified = 1;
}

// The smallest rectangle holding every nonzero value of the mask (right and
// bottom exclusive); empty (left = width, top = height) for an all-zero mask.
// Rows are scanned from the top and the bottom, and each row in between only
// outside the columns already known, so a selection that reaches the canvas
// edges costs a few rows.
plat::Rect SelectionBounds(const Plane8& mask) {
    const int32_t w = int32_t(mask.width), h = int32_t(mask.height);
    const auto nonzero = [](uint8_t v) { return v != 0; };
    plat::Rect r{w, h, 0, 0};
    int32_t top = 0;
    while (top < h && std::none_of(mask.Row(uint32_t(top)), mask.Row(uint32_t(top)) + w, nonzero))
        ++top;
    if (top == h)
        return r;
    // Cannot pass `top`, which is known to hold a nonzero value.
    int32_t bottom = h - 1;
    while (bottom > top && std::none_of(mask.Row(uint32_t(bottom)), mask.Row(uint32_t(bottom)) + w, nonzero))
        --bottom;
    // Start values that make the first row searched from both ends. A row with values in columns 3
    // and 7 sets left 3 and right 7, after which the next row is tested only in columns 0 to 2 and
    // from 8 on.
    int32_t left = w, right = -1;
    for (int32_t y = top; y <= bottom; ++y) {
        const uint8_t* row = mask.Row(uint32_t(y));
        for (int32_t x = 0; x < left; ++x)
            if (row[x]) {
                left = x;
                break;
            }
        for (int32_t x = w - 1; x > right; --x)
            if (row[x]) {
                right = x;
                break;
            }
    }
    return plat::Rect{left, top, right + 1, bottom + 1};
}

int32_t CSEditView::UpdateSelectionBadge() {
    bool show = false;
    plat::Point at{};
    // The badge shows for a selection when no tool is current or the current one is of the
    // selection class.
    if (m_pDoc && m_pDoc->selection.HasPixels() && (!m_pTool || m_pTool->GetToolClass() == kToolClassSelect)) {
        plat::Rect box = SelectionBounds(m_pDoc->selection);
        // An all-zero mask leaves the corner at the canvas size.
        int32_t x = std::min(box.left, int32_t(m_nCanvasWidth)), y = std::min(box.top, int32_t(m_nCanvasHeight));
        // An all-zero mask has right 0, so this holds for it and the badge is placed at the
        // canvas's far corner with a size of 0 x 0.
        if (box.right <= box.left)
            x = int32_t(m_nCanvasWidth), y = int32_t(m_nCanvasHeight);
        const plat::Rect vis = m_area.m_visible, image = m_area.m_image, A = m_area.m_area;
        const int32_t vx = int32_t((x - vis.left) * m_dZoom + image.left);
        const int32_t vy = int32_t((y - vis.top) * m_dZoom + image.top);
        // Prefers a place 20 pixels above the selection's top-left corner, then the corner itself.
        // When neither lies in the area, as with a selection scrolled out of view, there is no
        // badge.
        if (RectContains(A, plat::Point{vx, vy - 20})) {
            show = true;
            at = plat::Point{vx, vy - 20};
        } else if (RectContains(A, plat::Point{vx, vy})) {
            show = true;
            at = plat::Point{vx, vy};
        }
        if (show) {
            // Width and height change together under the badge's lock.
            std::lock_guard<plat::CRecursiveLock> g(m_badge.m_lock);
            m_badge.m_nSelWidth = std::max(0, box.right - box.left);
            m_badge.m_nSelHeight = std::max(0, box.bottom - box.top);
        }
    }
    if (show) {
        m_badge.m_nAlpha = 192;
        m_badge.SetRect(at.x, at.y, CSelectionBadge::kWidth, CSelectionBadge::kHeight);
        m_badge.m_bDirty = 1;
    }
    ShowSprite(m_badge, show);
    return show ? 1 : 0;
}

bool CSEditView::IsOverScrollBar(plat::Point p) {
    for (CSScrollBar* bar : {&m_hScroll, &m_vScroll}) {
        if (!bar->m_bVisible.load())
            continue;
        CSprite* parent = bar->m_pParent;
        // The parent is checked to be alive before its visibility is read; a bar without a parent
        // is judged by its own visibility.
        if (parent && IsSpriteAlive(parent) && !parent->m_bVisible.load())
            continue;
        if (RectContains(bar->m_rect, p))
            return true;
    }
    return false;
}

void CSEditView::SetToolCursor(int32_t n) {
    // Kept in the view even when there is no window yet to show it in.
    m_pCursor = ToolCursor(n);
    if (m_pWindow && m_pWindow->Wnd())
        m_pWindow->Wnd()->SetCursor(m_pCursor);
}

void CSEditView::RunSaveDialog() { RunPageSaveDialog(this); }
