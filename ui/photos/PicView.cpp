/*
 * Shows one picture, held as a Bitmap32 or a Bitmap64, with zoom, panning, a title, a zoom label
 * and a small navigator. The state is a zoom factor plus the visible source rectangle; zooming,
 * dragging, keys and navigator clicks all end in SetVisibleOrigin, which clamps that rectangle and
 * marks the view dirty. Draw then scales the visible part into the back buffer and stores where
 * picture, label and navigator landed. Input handlers turn mouse points into source pixels with
 * those stored rectangles, so they depend on the last frame drawn. The draw lock guards what both
 * threads use.
 */
#include "ui/photos/PicView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "imagecore/Resample.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Must stay in ascending order: StepZoom takes the first larger or the last smaller entry, and
// treats the two ends as the limits of stepping.
constexpr double kZoomSteps[] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20};
constexpr size_t kStepCount = sizeof(kZoomSteps) / sizeof(kZoomSteps[0]);
// Runs parallel to kMenuCaptions: menu id n stands for entry n - 2, so both arrays and the id
// range in OnSpriteMessage have to change together.
constexpr double kMenuZooms[] = {8, 4, 2, 1, 0.666667, 0.5, 0.333333, 0.25, 0.1};
constexpr const char16_t* kMenuCaptions[] = {u"800%", u"400%", u"200%", u"100%", u"67%",
                                             u"50%",  u"33%",  u"25%",  u"10%"};
// Tool bar commands arrive as this base plus the item's number plus one: item 0, zoom in, comes as
// 65537.
constexpr uint64_t kToolCommand = 65536;
constexpr int32_t kVkPlusPad = 107, kVkPlus = 187, kVkMinusPad = 109, kVkMinus = 189;

// Source pixels that a run of view pixels covers at a zoom; 0 for a zoom
// that is not positive, so an empty area never divides by zero.
int32_t Span(int32_t viewPixels, double zoom) {
    if (zoom <= 0 || viewPixels <= 0)
        return 0;
    // 800 view pixels at zoom 0.5 cover 1600 source pixels. The cap at 1e9 keeps a tiny zoom from
    // giving a double that does not fit the int32_t.
    return int32_t(std::min(double(viewPixels) / zoom, 1e9));
}

}  // namespace

CSPicView::CSPicView() { m_nFlags = SF_INPUT; }

CSPicView::~CSPicView() {
    Detach();
    RemoveChild(&m_toolBar);
    ReleasePixels(&m_labelImage);
    ReleasePixels(&m_titleImage);
}

bool CSPicView::OnCreate() {
    m_toolBar.AddItem(0, LookupText(u"zoomin"), 0);
    m_toolBar.AddItem(1, LookupText(u"zoomout"), 0);
    m_toolBar.AddItem(3, LookupText(u"realsize"), 1);
    m_toolBar.AddItem(4, LookupText(u"bestfit"), 0);
    if (!m_toolBar.Create(this, plat::Rect{0, 0, 100, 100}))
        return false;
    AddChild(&m_toolBar);
    // The menu is created in the window and not as a child of this view, so without a window
    // creation fails.
    if (!m_pWindow || !m_zoomMenu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, kMenuLayer))
        return false;
    m_viewArea = {4, kBandHeight, Width() - 4, Height() - 4};
    return true;
}

void CSPicView::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSprite::SetRect(x, y, width, height);
    m_toolBar.SetRect(4, 4, int32_t(m_toolBar.GetPreferredLength()), 30);
    CDrawLock g(this);
    m_viewArea = {4, kBandHeight, width - 4, height - 4};
    // The zoom is kept on a resize. Passing the old origin again works out the right and bottom
    // edges for the new area and pulls the view back inside the picture.
    SetVisibleOrigin({m_visible.left, m_visible.top});
    // The title was rendered to fit the old width; DrawTitle makes it again when it finds no
    // pixels.
    ReleasePixels(&m_titleImage);
    m_bDirty = 1;
}

plat::Rect CSPicView::GetFocusRect() {
    CDrawLock g(this);
    if (!HasSource())
        return {};
    plat::Rect r = m_pictureRect;
    RectToWindow(r);
    return r;
}

// Reports the size the picture has now, which may differ from m_nSourceWidth and m_nSourceHeight
// until RenderView notices the change. The 8-bit picture is looked at first.
bool CSPicView::SourceSize(uint32_t& width, uint32_t& height) const {
    if (m_pImage) {
        width = m_pImage->width;
        height = m_pImage->height;
        return true;
    }
    if (m_pImage16) {
        width = m_pImage16->width;
        height = m_pImage16->height;
        return true;
    }
    width = height = 0;
    return false;
}

// Takes the depth from which pointer is given: a null picture16 means the 8-bit kind. Only the
// pointer is stored, no pixels are copied, so the picture must stay alive while the view shows it.
void CSPicView::SetSource(const Bitmap32* picture, const Bitmap64* picture16, const char16_t* title) {
    {
        CDrawLock g(this);
        const bool eight = picture16 == nullptr;
        const bool has = eight ? picture && picture->HasPixels() : picture16->HasPixels();
        // A picture with pixels replaces both pointers, so one of the two is null afterwards, and
        // the view starts fitted. One that is missing or has no pixels clears only the pointer of
        // its own depth and leaves size and zoom alone.
        if (has) {
            m_pImage = picture;
            m_pImage16 = picture16;
            SourceSize(m_nSourceWidth, m_nSourceHeight);
            FitView();
        } else if (eight) {
            m_pImage = nullptr;
        } else {
            m_pImage16 = nullptr;
        }
        if (title)
            CopyStringEllipsis(m_szTitle, kTitleUnits, title);
        else
            m_szTitle[0] = 0;
        ReleasePixels(&m_titleImage);
        m_bDirty = 1;
        m_bLabelPending = 1;
    }
}

void CSPicView::SetImage(const Bitmap32* picture, const char16_t* title) { SetSource(picture, nullptr, title); }

void CSPicView::SetImage16(const Bitmap64* picture, const char16_t* title) {
    // Null is handled here because SetSource would read a null picture16 as a call for the 8-bit
    // picture and clear the wrong pointer.
    if (!picture) {
        CDrawLock g(this);
        m_pImage16 = nullptr;
        if (title)
            CopyStringEllipsis(m_szTitle, kTitleUnits, title);
        else
            m_szTitle[0] = 0;
        ReleasePixels(&m_titleImage);
        m_bDirty = 1;
        m_bLabelPending = 1;
        return;
    }
    SetSource(nullptr, picture, title);
}

void CSPicView::Notify(uint64_t word, uint64_t lparam) {
    if (m_pParent && m_pParent->IsInput())
        m_pParent->PostSpriteMessage(SM_VIEW_CHANGED, word, lparam, this);
}

void CSPicView::NotifyViewChange() {
    // Below 10% no notice goes out, as when FitView shrinks a very large picture to 0.05.
    if (m_dZoom >= 0.1)
        Notify(kNoticeChanging, 0);
}

// Takes over zoom and origin, clamped to this view's own picture and area. It sends no change
// notice, so a parent that keeps two views in step by this call does not set off another round.
void CSPicView::CopyZoomFrom(const CSPicView* other) {
    if (!other || other == this || other->m_dZoom <= 0)
        return;
    CDrawLock g(this);
    m_dZoom = other->m_dZoom;
    SetVisibleOrigin({other->m_visible.left, other->m_visible.top});
    m_bLabelPending = 1;
}

void CSPicView::SetVisibleOrigin(plat::Point origin) {
    // Callers such as StepZoom already hold this lock on the same view, so it has to allow nested
    // locking by one thread.
    CDrawLock g(this);
    const int32_t w = int32_t(m_nSourceWidth), h = int32_t(m_nSourceHeight);
    plat::Rect r;
    r.left = std::max(origin.x, 0);
    r.top = std::max(origin.y, 0);
    // Added in 64 bits because an origin near INT32_MAX plus a span of up to 1e9 would overflow an
    // int32_t.
    r.right = int32_t(std::min<int64_t>(int64_t(r.left) + Span(m_viewArea.right - m_viewArea.left, m_dZoom), INT32_MAX));
    r.bottom = int32_t(std::min<int64_t>(int64_t(r.top) + Span(m_viewArea.bottom - m_viewArea.top, m_dZoom), INT32_MAX));
    // Slides the rectangle back instead of cutting it. With a source 1000 wide and a span of 400,
    // origin 700 gives 700 to 1100, which becomes 600 to 1000. If the span exceeds the source,
    // left stops at 0 and the full width is shown.
    if (r.right > w) {
        r.left = std::max(0, r.left - (r.right - w));
        r.right = w;
    }
    if (r.bottom > h) {
        r.top = std::max(0, r.top - (r.bottom - h));
        r.bottom = h;
    }
    m_visible = r;
    m_bDirty = 1;
}

void CSPicView::FitView() {
    CDrawLock g(this);
    if (!HasSource() || m_nSourceWidth == 0 || m_nSourceHeight == 0)
        return;
    const double aw = m_viewArea.right - m_viewArea.left, ah = m_viewArea.bottom - m_viewArea.top;
    const double sw = m_nSourceWidth, sh = m_nSourceHeight;
    // Takes the smaller of the two ratios without dividing first. For 4000 x 3000 in 800 x 500,
    // 3000 * 800 exceeds 4000 * 500, so the height decides: 500 / 3000, about 0.167. Small
    // pictures are not enlarged.
    double zoom = sh * aw >= sw * ah ? ah / sh : aw / sw;
    if (zoom > 1)
        zoom = 1;
    // A view not placed yet has no area: the picture keeps real size until it is.
    if (zoom > 0)
        m_dZoom = zoom;
    SetVisibleOrigin({0, 0});
    m_bLabelPending = 1;
    NotifyViewChange();
}

// Moves to the next entry of kZoomSteps and centres the view on `anchor`, a point in source
// pixels. A fitted zoom of 0.37 goes in to 0.5 and out to 0.333333333.
void CSPicView::StepZoom(bool in, plat::Point anchor) {
    if (m_bZoomLocked || !HasSource())
        return;
    CDrawLock g(this);
    double zoom = m_dZoom;
    if (in) {
        if (zoom < kZoomSteps[0]) {
            zoom = kZoomSteps[0];
        } else if (zoom < kZoomSteps[kStepCount - 1]) {
            for (size_t i = 1; i < kStepCount; ++i)
                if (kZoomSteps[i] > zoom) {
                    zoom = kZoomSteps[i];
                    break;
                }
        }
    } else {
        if (zoom > kZoomSteps[kStepCount - 1]) {
            zoom = kZoomSteps[kStepCount - 1];
        } else if (zoom > kZoomSteps[0]) {
            // The decrement in the test makes the search start at the last entry but one; the last
            // cannot be smaller than a zoom that has passed the check above.
            for (size_t i = kStepCount - 1; i-- > 0;)
                if (kZoomSteps[i] < zoom) {
                    zoom = kZoomSteps[i];
                    break;
                }
        }
    }
    if (zoom == m_dZoom)
        return;
    m_dZoom = zoom;
    NotifyViewChange();
    // Half the area divided by the new zoom is the source distance from the centre to the edge:
    // 800 pixels at zoom 2 put the origin 200 left of the anchor.
    SetVisibleOrigin({anchor.x - int32_t((m_viewArea.right - m_viewArea.left) / (2 * zoom)),
                      anchor.y - int32_t((m_viewArea.bottom - m_viewArea.top) / (2 * zoom))});
    m_bLabelPending = 1;
}

void CSPicView::SetZoom(double factor) {
    // While the zoom is locked, only real size is let through.
    if ((m_bZoomLocked && factor != 1) || factor == m_dZoom || factor <= 0 || !HasSource())
        return;
    CDrawLock g(this);
    // Must be read before m_dZoom changes, since PointToSource divides by the zoom the picture was
    // drawn with.
    const plat::Point c = CentreSource();
    const double z = m_dZoom;
    m_dZoom = factor;
    NotifyViewChange();
    // Keeps the centre where it is. With left 100, centre 500 and zoom 1 the centre lies 400 view
    // pixels in; at factor 2 that is 200 source pixels, so the new left is 300.
    SetVisibleOrigin({c.x - int32_t(int32_t((c.x - m_visible.left) * z) / factor),
                      c.y - int32_t(int32_t((c.y - m_visible.top) * z) / factor)});
    m_bLabelPending = 1;
}

void CSPicView::RealSize() {
    if (!HasSource())
        return;
    CDrawLock g(this);
    // Unlike SetZoom(1), this goes to the top left corner instead of keeping the centre.
    m_dZoom = 1;
    NotifyViewChange();
    m_bLabelPending = 1;
    SetVisibleOrigin({0, 0});
}

// Maps a view point to the source pixel drawn there, for a caller that holds the draw lock. A
// point outside the drawn picture gives {0, 0}, which looks the same as a hit on the first pixel.
plat::Point CSPicView::PointToSource(plat::Point p) const {
    if (!RectContains(m_pictureRect, p) || m_dZoom <= 0)
        return {0, 0};
    const int32_t x = m_visible.left + int32_t((p.x - m_pictureRect.left) / m_dZoom + 0.5);
    const int32_t y = m_visible.top + int32_t((p.y - m_pictureRect.top) / m_dZoom + 0.5);
    // Rounding can step past the last visible pixel: with 0 to 400 visible at zoom 2, offset 799
    // comes to 400 and is held at 399.
    return {std::min(m_visible.right - 1, x), std::min(m_visible.bottom - 1, y)};
}

plat::Point CSPicView::CentreSource() const {
    return PointToSource({(m_pictureRect.left + m_pictureRect.right) / 2,
                          (m_pictureRect.top + m_pictureRect.bottom) / 2});
}

// Centres the view on a point given relative to the navigator's corner. An empty navigator has
// zero width and height, so the range check rejects every point and the divisions below never see
// zero.
void CSPicView::NavigatorJump(plat::Point n) {
    const int32_t nw = m_navigator.right - m_navigator.left, nh = m_navigator.bottom - m_navigator.top;
    if (n.x < 0 || n.y < 0 || n.x >= nw || n.y >= nh || m_dZoom <= 0)
        return;
    {
        CDrawLock g(this);
        NotifyViewChange();
        // Scales with rounding, in 64 bits: pixel 25 of a navigator 100 wide over a 4000 pixel
        // source gives 1000. An 800 pixel area at zoom 1 then starts at 600.
        const int64_t cx = (int64_t(n.x) * m_nSourceWidth + nw / 2) / nw;
        const int64_t cy = (int64_t(n.y) * m_nSourceHeight + nh / 2) / nh;
        const int32_t halfW = int32_t((m_viewArea.right - m_viewArea.left) / m_dZoom + 0.5) / 2;
        const int32_t halfH = int32_t((m_viewArea.bottom - m_viewArea.top) / m_dZoom + 0.5) / 2;
        SetVisibleOrigin({int32_t(cx - halfW), int32_t(cy - halfH)});
    }
    // A jump starts no drag, so OnLButtonUp will not report its end; with the zoom locked it is
    // reported here.
    if (m_bZoomLocked)
        Notify(kNoticeDragEnded, 0);
}

// --- drawing (render thread) ---

void CSPicView::MakeZoomLabel() {
    m_bLabelPending = 0;
    if (!HasSource()) {
        ReleasePixels(&m_labelImage);
        return;
    }
    // Rounded to whole percent: 0.66666666666 reads 67%, 0.333333333 reads 33%.
    const std::u16string text = plat::Format(u"%d%%", int32_t(m_dZoom * 100 + 0.5));
    CSkinImages& skin = UIResources().skinImages;
    OwnedBitmap32 mask;
    // Ten pixels of frame are left on either side of the text. Each failure in this method
    // releases the image, and Draw then shows no label.
    if (!RenderText(skin, text, &mask, nullptr, 0, 0, nullptr) || !m_labelImage.Create(mask.width + 20, 24)) {
        ReleasePixels(&m_labelImage);
        return;
    }
    bool filled;
    {
        // The frame picture belongs to the shared skin and is read under the skin's own lock,
        // which is released before the text is drawn.
        std::lock_guard<plat::CRecursiveLock> lock(skin);
        filled = skin.roundFrame.HasPixels() && StretchNineSlice(&m_labelImage, &skin.roundFrame, 0, 0);
    }
    if (!filled) {
        ReleasePixels(&m_labelImage);
        return;
    }
    DrawTextMask(&m_labelImage, &mask, 10, (24 - int32_t(mask.height)) / 2, SkinColour(kSkinGrey235), nullptr);
}

void CSPicView::DrawTitle() {
    if (!m_szTitle[0] || !HasSource())
        return;
    const int32_t room = Width() - m_toolBar.Width() - 70;
    if (room <= 0)
        return;
    // The rendered title is reused from frame to frame until it is released or no longer fits the
    // room beside the tool bar.
    if (!m_titleImage.HasPixels() || int32_t(m_titleImage.width) > room) {
        if (!RenderText(UIResources().skinImages, m_szTitle, &m_titleImage, nullptr, 14, room, nullptr))
            return;
    }
    DrawTextMask(&m_backBuffer, &m_titleImage, (room - int32_t(m_titleImage.width)) / 2 + m_toolBar.Width() + 8,
                 (kBandHeight - int32_t(m_titleImage.height)) / 2, SkinColour(kSkinGrey192), nullptr);
}

bool CSPicView::Draw(uint32_t) {
    if (!m_backBuffer.HasPixels())
        return false;
    bool drew = false;
    // Done before the dirty check, because a new label needs the whole view painted again,
    // including the background under the old one.
    if (m_bLabelPending) {
        MakeZoomLabel();
        m_bDirty = 1;
    }
    if (m_bDirty.load()) {
        const uint32_t background = SkinColour(kSkinText);
        std::fill_n(m_backBuffer.Row32(0), size_t(m_backBuffer.width) * m_backBuffer.height, background);
        // The fill has wiped the picture, so it has to be rendered again in this same frame.
        m_bRenderPending = 1;
        DrawTitle();
        if (HasSource() && m_labelImage.HasPixels()) {
            const int32_t x = int32_t(m_backBuffer.width) - int32_t(m_labelImage.width) - 4;
            const int32_t y = (36 - int32_t(m_labelImage.height)) / 2;
            AlphaBlendOnto(&m_backBuffer, &m_labelImage, x, y, false, nullptr, 256);
            // Kept for the mouse handlers: a click here opens the zoom menu, which is placed at
            // its lower right corner.
            m_labelRect = {x, y, x + int32_t(m_labelImage.width), y + int32_t(m_labelImage.height)};
        }
        MarkAllDirty();
        drew = true;
    }
    if (m_bRenderPending) {
        RenderView();
        m_bRenderPending = 0;
    }
    return drew;
}

void CSPicView::RenderView() {
    uint32_t sw, sh;
    if (!SourceSize(sw, sh))
        return;
    if (sw != m_nSourceWidth || sh != m_nSourceHeight) {
        // Resized in place by the owner: lay out again and draw at the next frame.
        m_nSourceWidth = sw;
        m_nSourceHeight = sh;
        SetVisibleOrigin({m_visible.left, m_visible.top});
        PostSpriteMessage(SM_REFRESH, 0, 0, this);
        return;
    }
    if (RectIsEmpty(m_visible))
        return;
    uint32_t w = uint32_t(m_visible.right - m_visible.left), h = uint32_t(m_visible.bottom - m_visible.top);
    // At real size the pixel counts are used as they are. Otherwise they are rounded, 333 at 0.5
    // giving 167, and held at 1 or more so that the scaler is not asked for an empty picture.
    if (std::fabs(m_dZoom - 1) > 1e-10) {
        w = uint32_t(std::max(1.0, double(w) * m_dZoom + 0.5));
        h = uint32_t(std::max(1.0, double(h) * m_dZoom + 0.5));
    }
    OwnedBitmap32 scaled;
    PixelRect rect{m_visible.left, m_visible.top, m_visible.right, m_visible.bottom};
    const int samples = m_dZoom < 1 ? 2 : 1;
    const int ok = m_pImage ? m_pImage->ScaleTo(&scaled, w, h, samples, &rect)
                            : m_pImage16->ScaleToBitmap32(&scaled, w, h, samples, &rect);
    if (!ok)
        return;
    // A picture smaller than the area is centred in it. The resulting rectangle is what
    // PointToSource and dragging measure from.
    const int32_t left = m_viewArea.left + (m_viewArea.right - m_viewArea.left - int32_t(w)) / 2;
    const int32_t top = m_viewArea.top + (m_viewArea.bottom - m_viewArea.top - int32_t(h)) / 2;
    m_pictureRect = {left, top, left + int32_t(w), top + int32_t(h)};
    AlphaBlendOnto(&m_backBuffer, &scaled, left, top, false, nullptr, 256);
    const int64_t shown = int64_t(m_visible.right - m_visible.left) * (m_visible.bottom - m_visible.top);
    // The navigator appears when less than half of the source's pixels are visible. Otherwise its
    // rectangle is emptied, so that clicks and the cross cursor no longer find it.
    if (shown < int64_t(sw) * sh / 2)
        DrawNavigator();
    else
        m_navigator = {};
    MarkAllDirty();
}

void CSPicView::DrawNavigator() {
    if (m_viewArea.right - m_viewArea.left < kNavigatorMinArea || m_viewArea.bottom - m_viewArea.top < kNavigatorMinArea)
        return;
    const int64_t sw = m_nSourceWidth, sh = m_nSourceHeight;
    if (sw == 0 || sh == 0)
        return;
    int32_t nw, nh;
    // The longer side gets the full navigator size and the other follows the picture's
    // proportions.
    if (sh < sw) {
        nw = kNavigatorSize;
        nh = int32_t(sh * kNavigatorSize / sw);
    } else {
        nw = int32_t(sw * kNavigatorSize / sh);
        nh = kNavigatorSize;
    }
    m_navigator.right = m_viewArea.right - 1;
    m_navigator.left = m_navigator.right - nw;
    m_navigator.top = m_viewArea.top + 1;
    m_navigator.bottom = m_navigator.top + nh;
    // The visible part scaled to the navigator: if that is 120 wide over a 4000 pixel source, 1000
    // to 2000 maps to 30 to 60 from its left edge.
    const plat::Rect port{int32_t(m_navigator.left + nw * m_visible.left / sw),
                          int32_t(m_navigator.top + nh * m_visible.top / sh),
                          int32_t(m_navigator.left + nw * m_visible.right / sw),
                          int32_t(m_navigator.top + nh * m_visible.bottom / sh)};
    // A sliver of a panorama has no room for its small copy.
    if (nw < 3 || nh < 3)
        return;
    OwnedBitmap32 small;
    PixelRect whole{};
    // Two pixels less each way leave room for the one pixel border.
    const int ok = m_pImage ? m_pImage->ScaleTo(&small, uint32_t(nw - 2), uint32_t(nh - 2), 2, &whole)
                            : m_pImage16->ScaleToBitmap32(&small, uint32_t(nw - 2), uint32_t(nh - 2), 2, &whole);
    if (!ok)
        return;
    // The loop writes straight into the back buffer, so the navigator is cut to its bounds first.
    const plat::Rect clip = RectIntersect(m_navigator, {0, 0, int32_t(m_backBuffer.width), int32_t(m_backBuffer.height)});
    for (int32_t y = clip.top; y < clip.bottom; ++y) {
        uint8_t* p = m_backBuffer.pixels + (size_t(y) * m_backBuffer.width + size_t(clip.left)) * 4;
        for (int32_t x = clip.left; x < clip.right; ++x, p += 4) {
            const bool border = x == m_navigator.left || x == m_navigator.right - 1 || y == m_navigator.top ||
                                y == m_navigator.bottom - 1;
            const bool lit = RectContains(port, {x, y});
            // The three colour bytes are changed in place and the fourth is left. Black becomes
            // 170 on the border and 127 inside the visible part; the rest is halved. The border
            // sum cannot overflow: (255 + 512) / 3 is 255.
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(border ? (p[c] + 512) / 3 : lit ? (p[c] + 255) / 2 : p[c] / 2);
        }
    }
    // Blended at 128 where the main picture uses 256, so the lighter visible part still shows
    // through the small copy.
    AlphaBlendOnto(&m_backBuffer, &small, m_navigator.left + 1, m_navigator.top + 1, false, nullptr, 128);
    const int32_t cx = (port.left + port.right) / 2, cy = (port.top + port.bottom) / 2;
    // A single black pixel marks the centre of the visible part; it is written directly and needs
    // its own bounds check.
    if (cx >= 0 && cy >= 0 && cx < int32_t(m_backBuffer.width) && cy < int32_t(m_backBuffer.height))
        m_backBuffer.Row32(uint32_t(cy))[cx] = 0xFF000000u;
}

// --- input (user-interface thread) ---

// The input handlers read what the render thread lays out (the picture,
// navigator and label rectangles) under the draw lock.

void CSPicView::OnMouseWheel(plat::Point point, int32_t delta) {
    CDrawLock g(this);
    // The source pixel under the pointer becomes the centre after the step. The wheel is ignored
    // during a drag, whose anchor belongs to the current zoom.
    if (RectContains(m_pictureRect, point) && !m_bDragging && delta != 0)
        StepZoom(delta > 0, PointToSource(point));
}

void CSPicView::OnLButtonDown(plat::Point point, uint32_t flags) {
    bool overPicture, overLabel;
    {
        CDrawLock g(this);
        overPicture = HasSource() && RectContains(m_pictureRect, point) && !m_bDragging;
        overLabel = HasSource() && RectContains(m_labelRect, point);
        if (overPicture) {
            m_pressPoint = point;
            // The navigator lies over the picture and is tried first. A drag starts only when part
            // of the source is hidden, and it remembers the source pixel that was grabbed.
            if (RectContains(m_navigator, point)) {
                NavigatorJump({point.x - m_navigator.left, point.y - m_navigator.top});
            } else if (!WholeSourceVisible()) {
                m_bDragging = 1;
                m_dragAnchor = PointToSource(point);
            }
        }
    }
    // Mouse capture, the menu and the base class are called after the draw lock has been released.
    if (overPicture) {
        if (m_bDragging && m_pWindow)
            m_pWindow->SetMouseCapture(this);
        return;
    }
    if (overLabel) {
        OpenZoomMenu();
        return;
    }
    CMessageSprite::OnLButtonDown(point, flags);
}

void CSPicView::OnMouseMove(plat::Point point, uint32_t flags) {
    if (m_bDragging) {
        CDrawLock g(this);
        NotifyViewChange();
        // Puts the grabbed source pixel back under the pointer: with anchor 500, zoom 2 and the
        // pointer 200 pixels into the picture, the left edge becomes 400.
        SetVisibleOrigin({m_dragAnchor.x - int32_t((point.x - m_pictureRect.left) / m_dZoom + 0.5),
                          m_dragAnchor.y - int32_t((point.y - m_pictureRect.top) / m_dZoom)});
        return;
    }
    OnSetCursor(point);
    CMessageSprite::OnMouseMove(point, flags);
}

void CSPicView::OnLButtonUp(plat::Point point, uint32_t flags) {
    // Movement beyond kDragSlop on either axis makes the release the end of a drag; anything less
    // counts as a click, even if a drag had been started by the press.
    const bool moved = std::abs(point.x - m_pressPoint.x) > kDragSlop || std::abs(point.y - m_pressPoint.y) > kDragSlop;
    if (moved && m_bDragging) {
        Notify(kNoticeDragEnded, 0);
    } else if (!moved && m_bReportClicks) {
        plat::Point s;
        {
            CDrawLock g(this);
            s = PointToSource(point);
        }
        // Packs the source point with y above x: x 300, y 200 is sent as 200 * 65536 + 300 =
        // 13107500.
        Notify(kNoticeClick, uint64_t(uint32_t(s.y)) * 65536 + uint32_t(s.x));
    }
    if (m_bDragging) {
        EndDrag();
        return;
    }
    CMessageSprite::OnLButtonUp(point, flags);
}

void CSPicView::EndDrag() {
    // Cleared before the capture is given up, so the drag is already over if the release leads to
    // OnCaptureLost.
    m_bDragging = 0;
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
}

void CSPicView::OnCaptureLost() { m_bDragging = 0; }

bool CSPicView::OnSetCursor(plat::Point point) {
    // The choice is made under the draw lock and applied after it. The navigator comes before the
    // picture it covers, and over the picture a custom cursor wins over the hand that offers
    // dragging.
    enum { kDefault, kCross, kCustom, kHand } cursor = kDefault;
    {
        CDrawLock g(this);
        if (HasSource()) {
            if (RectContains(m_navigator, point))
                cursor = kCross;
            else if (RectContains(m_pictureRect, point))
                cursor = m_pCustomCursor ? kCustom : WholeSourceVisible() ? kDefault : kHand;
            else if (RectContains(m_labelRect, point))
                cursor = kHand;
        }
    }
    switch (cursor) {
    case kCross: SetSpriteCursor(this, plat::IDC_CROSS); return true;
    case kHand: SetSpriteCursor(this, plat::IDC_HAND); return true;
    case kCustom:
        if (m_pWindow && m_pWindow->Wnd())
            m_pWindow->Wnd()->SetCursor(m_pCustomCursor);
        return true;
    default: return CMessageSprite::OnSetCursor(point);
    }
}

bool CSPicView::WholeSourceVisible() const {
    return m_visible.left == 0 && m_visible.top == 0 && m_visible.right == int32_t(m_nSourceWidth) &&
           m_visible.bottom == int32_t(m_nSourceHeight);
}

void CSPicView::OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) {
    if (!HasSource()) {
        CMessageSprite::OnKeyDown(key, repeat, flags);
        return;
    }
    // An arrow key moves by about 50 view pixels whatever the zoom: 25 source pixels at zoom 2,
    // 500 at 0.1. SetVisibleOrigin stops the move at the picture's edges.
    const int32_t step = m_dZoom > 0 ? int32_t(50 / m_dZoom) : 0;
    int32_t dx = 0, dy = 0;
    switch (key) {
    case plat::VK_LEFT: dx = -step; break;
    case plat::VK_UP: dy = -step; break;
    case plat::VK_RIGHT: dx = step; break;
    case plat::VK_DOWN: dy = step; break;
    default: break;
    }
    if (dx || dy) {
        CDrawLock g(this);
        NotifyViewChange();
        SetVisibleOrigin({m_visible.left + dx, m_visible.top + dy});
        return;
    }
    // GetKeyState is negative while the key is held down.
    const bool ctrl = m_pWindow && m_pWindow->Wnd() && m_pWindow->Wnd()->GetKeyState(plat::VK_CONTROL) < 0;
    const bool in = key == kVkPlusPad || key == kVkPlus, out = key == kVkMinusPad || key == kVkMinus;
    if (ctrl && (in || out)) {
        CDrawLock g(this);
        StepZoom(in, CentreSource());
        return;
    }
    CMessageSprite::OnKeyDown(key, repeat, flags);
}

void CSPicView::OpenZoomMenu() {
    if (!m_pWindow)
        return;
    m_zoomMenu.Release(0);
    // The ids are those OnSpriteMessage reads: 1 fits the picture, 2 to 10 index kMenuZooms. The
    // row with id 0 matches none of them.
    m_zoomMenu.AddItem(u"F", 1, LookupText(u"bestfit"), nullptr, nullptr, nullptr);
    m_zoomMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    for (size_t i = 0; i < std::size(kMenuCaptions); ++i)
        m_zoomMenu.AddItem(nullptr, uint32_t(i + 2), kMenuCaptions[i], nullptr, nullptr, nullptr);
    plat::Point at{m_labelRect.right, m_labelRect.bottom};
    PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_zoomMenu, at, true, false, this);
}

int32_t CSPicView::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_COMMAND && message->wparam > kToolCommand && message->wparam <= kToolCommand + 5) {
        // Held across both calls, so that the centre is worked out and used against the same
        // layout.
        CDrawLock g(this);
        switch (message->wparam - kToolCommand) {
        case 1: StepZoom(true, CentreSource()); return 1;
        case 2: StepZoom(false, CentreSource()); return 1;
        case 4: RealSize(); return 1;
        case 5: FitView(); return 1;
        default: break;
        }
    }
    if (message->code == SM_MENU_ITEM) {
        const uint64_t id = message->wparam;
        if (id == 1) {
            FitView();
            return 1;
        }
        if (id >= 2 && id <= 10) {
            // Id 4 picks entry 2, which is 200%. With the zoom locked, SetZoom accepts only the
            // 100% entry, id 5.
            SetZoom(kMenuZooms[id - 2]);
            return 1;
        }
    }
    return CMessageSprite::OnSpriteMessage(message);
}
