/*
 * Shows one photo of a path list at a time over the album, with zooming, panning, swiping and a
 * cross-fade between photos. SetCurrent loads a photo, then OpenFrom runs the growing animation
 * and takes mouse and focus, which Close gives back. m_nState tells Draw what to paint: kGrowing
 * leads to kShowing, and Navigate goes through kLoading, kCrossFading and kFadeDone back to
 * kShowing. SetViewOrigin derives m_view, in photo pixels, and m_photoRect, in client pixels, from
 * m_dZoom; drawing and hit tests share them. Pixels and view change under CDrawLock.
 */
#include "album/AlbumPreview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imagecore/ImageFile.h"
#include "imagecore/Resample.h"
#include "platform/Cursor.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Must stay in rising order, with kMinZoom and kMaxZoom at the ends: ZoomStep takes the first step
// above the current zoom, or the last one below it.
constexpr double kZoomSteps[] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20};
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 20;
constexpr int32_t kKeyEscape = 27, kKeyLeft = 37, kKeyRight = 39;

// The "previous" arrow (pointing left) or its mirror, 32 x 32: white with a
// black outline, the hot spot at the tip.
std::unique_ptr<plat::CCursor> MakeArrowCursor(bool pointsRight) {
    // The head widens by one row on each side per column, from the tip at x 4, y 15 to rows 3 to
    // 27 at x 16; the shaft covers rows 12 to 18 up to x 27. Points off the bitmap count as
    // outside, so the edge test can ask about any neighbour.
    auto inside = [](int x, int y) {
        if (x < 0 || y < 0 || x >= 32 || y >= 32)
            return false;
        const int dy = std::abs(y - 15);
        return (x >= 4 && x <= 16 && dy <= x - 4) || (x > 16 && x <= 27 && dy <= 3);
    };
    // One bit per pixel, 4 bytes per row. AND 1 with XOR 0 leaves the screen as it is, 0 with 0
    // paints black and 0 with 1 paints white, so the masks start out fully transparent.
    uint8_t andMask[128], xorMask[128];
    std::memset(andMask, 0xFF, sizeof andMask);
    std::memset(xorMask, 0, sizeof xorMask);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (!inside(x, y))
                continue;
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            // Mirroring changes only the column written to, x to 31 - x, which moves the hot spot
            // from 4 to 27. The leftmost pixel of a byte is its highest bit: column 10 is bit 0x20
            // of byte 1.
            const int px = pointsRight ? 31 - x : x;
            const uint8_t bit = uint8_t(0x80 >> (px & 7));
            andMask[y * 4 + px / 8] &= uint8_t(~bit);
            if (!edge)
                xorMask[y * 4 + px / 8] |= bit;
        }
    }
    return plat::CCursor::CreateMonochrome(32, 32, pointsRight ? 27 : 4, 15, andMask, xorMask);
}

// Both cursors are built on the first call and live until the program ends, so the returned
// pointer stays valid while a window uses it.
const plat::CCursor* ZoneCursor(int32_t id) {
    static const std::unique_ptr<plat::CCursor> previous = MakeArrowCursor(false);
    static const std::unique_ptr<plat::CCursor> next = MakeArrowCursor(true);
    return id == CSAlbumPreview::kPreviousCursor ? previous.get() : next.get();
}

void FillPixels(Bitmap32* target, uint32_t colour) {
    if (!target || !target->pixels)
        return;
    // Writes all rows as one run from row 0, which relies on 32-bit rows that follow each other
    // without gaps.
    uint32_t* p = target->Row32(0);
    std::fill(p, p + size_t(target->width) * target->height, colour);
}

// The rectangle of the picture as a picture of its own.
bool CropTo(const Bitmap32& source, const plat::Rect& r, Bitmap32* out) {
    // A rectangle that is empty or reaches outside the source is refused, not clipped, since the
    // row copies below check no bounds. At 4 bytes a pixel, x 100 to 300 copies 800 bytes per row.
    if (r.left < 0 || r.top < 0 || r.right > int32_t(source.width) || r.bottom > int32_t(source.height) ||
        RectIsEmpty(r) || !out->Create(uint32_t(r.Width()), uint32_t(r.Height())))
        return false;
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::memcpy(out->Row32(uint32_t(y - r.top)), source.Row32(uint32_t(y)) + r.left, size_t(r.Width()) * 4);
    return true;
}

}  // namespace

CSAlbumPreview::~CSAlbumPreview() = default;

// ------------------------------------------------------------------ photos

void CSAlbumPreview::ClearPaths() { m_paths.clear(); }

void CSAlbumPreview::AddPath(const std::u16string& path) { m_paths.push_back(path); }

// Null when the index lies outside the list, which can happen because ClearPaths leaves m_nCurrent
// alone.
const std::u16string* CSAlbumPreview::CurrentPath() const {
    return m_nCurrent >= 0 && size_t(m_nCurrent) < m_paths.size() ? &m_paths[size_t(m_nCurrent)] : nullptr;
}

void CSAlbumPreview::SetCurrent(const std::u16string& path) {
    // Names differing only in case are different files here.
    const auto it = std::find(m_paths.begin(), m_paths.end(), path);
    // A path that is not in the list leaves m_nCurrent as it was, and the photo at that index is
    // loaded if there is one. Of equal paths the first is taken.
    if (it != m_paths.end())
        m_nCurrent = int32_t(it - m_paths.begin());
    if (!CurrentPath())
        return;
    plat::Rect busy{};
    if (m_pWindow) {
        const plat::Point size = m_pWindow->LogicalSize();
        const int32_t a = size.y / 10;
        busy = plat::Rect{size.x / 2 - a, size.y / 2 - a, size.x / 2 + a, size.y / 2 + a};
        m_pWindow->ShowBusyIndicator(busy);
    }
    std::u16string failure;
    if (!LoadCurrent(&failure)) {
        // No stale photo of an earlier opening stands in for this one: the
        // preview says why there is none.
        SetNotice(failure, false);
        CDrawLock lock(this);
        ReleasePixels(&m_photo);
        m_nPhotoW = m_nPhotoH = 0;
    }
    if (m_pWindow)
        m_pWindow->HideBusyIndicator();
}

int CSAlbumPreview::LoadCurrent(std::u16string* failure) {
    const std::u16string* path = CurrentPath();
    if (!path)
        return 0;
    // Decoding goes into a local picture, and m_photo is replaced under the lock only on success.
    // Drawing is not blocked during a slow read, and a failure leaves the shown photo untouched;
    // Navigate depends on that when it steps over unreadable files.
    OwnedBitmap32 loaded;
    ImageLoadReport report;
    const std::u16string name(plat::PathFileName(*path));
    if (!LoadImageFile(path->c_str(), &loaded, &report) || !loaded.HasPixels()) {
        if (failure)
            *failure = FormatText(u"photounreadable", u"%s cannot be read: %s", name, plat::FromUtf8(report.problem));
        return 0;
    }
    // A picture read only in part shows with a word about its damage.
    SetNotice(report.damaged ? FormatText(u"photodamaged", u"%s is damaged: %s", name, plat::FromUtf8(report.problem))
                             : std::u16string(),
              report.damaged);
    CDrawLock lock(this);
    TakePixels<Bitmap32>(&m_photo, &loaded);
    m_nPhotoW = int32_t(m_photo.width);
    m_nPhotoH = int32_t(m_photo.height);
    return 1;
}

void CSAlbumPreview::SetNotice(const std::u16string& text, bool overPhoto) {
    // Before the first opening the preview has no size yet: the window's.
    const int32_t width = m_client.Width() > 0 ? m_client.Width() : m_pWindow ? m_pWindow->LogicalSize().x : 800;
    // The text is rendered before the lock is taken, so the locked part stays short. Empty text or
    // a failed rendering leaves no mask, and DrawNotice then draws nothing.
    OwnedBitmap32 mask;
    if (!text.empty() && !RenderText(UIResources().skinImages, text, &mask, nullptr, 0,
                                     std::max(width - 4 * kNoticeMargin, 40), nullptr))
        ReleasePixels(&mask);
    CDrawLock lock(this);
    m_notice = text;
    m_bNoticeOverPhoto = overPhoto ? 1 : 0;
    ReleasePixels(&m_noticeMask);
    if (mask.HasPixels())
        TakePixels<Bitmap32>(&m_noticeMask, &mask);
    m_bDirty = 1;
}

void CSAlbumPreview::DrawNotice(Bitmap32* target) {
    if (!target || !target->pixels || !m_noticeMask.HasPixels())
        return;
    const int32_t w = int32_t(m_noticeMask.width), h = int32_t(m_noticeMask.height);
    const int32_t tw = int32_t(target->width), th = int32_t(target->height);
    // Alone in the middle of the shade, or on a band at the foot of a damaged photo.
    const int32_t x = (tw - w) / 2;
    const int32_t y = m_bNoticeOverPhoto ? th - h - 2 * kNoticeMargin : (th - h) / 2;
    plat::Rect band{x - kNoticeMargin, y - kNoticeMargin / 2, x + w + kNoticeMargin, y + h + kNoticeMargin / 2};
    FillRectAlpha(target, band, kNoticeBand, 230);
    DrawTextMask(target, &m_noticeMask, x, y, kNoticeText, nullptr);
}

plat::Rect CSAlbumPreview::FitRect(plat::Rect rect) const {
    rect = plat::Rect{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    if (!m_photo.HasPixels() || m_nPhotoW <= 0 || m_nPhotoH <= 0)
        return rect;
    // The photo is shrunk if need be but not enlarged. Comparing aw * h with ah * w finds the
    // limiting side without fractions, in 64 bits against overflow: 1600 x 900 in 400 x 300
    // compares 360000 with 480000, so the width limits and the result is 400 x 225.
    const int64_t aw = std::max(0, rect.Width()), ah = std::max(0, rect.Height());
    int64_t w = m_nPhotoW, h = m_nPhotoH;
    if (w > aw || h > ah) {
        if (aw * h >= ah * w) {  // the height limits
            w = m_nPhotoW * ah / m_nPhotoH;
            h = ah;
        } else {
            h = m_nPhotoH * aw / m_nPhotoW;
            w = aw;
        }
    }
    const int32_t left = rect.left + int32_t((aw - w) / 2), top = rect.top + int32_t((ah - h) / 2);
    return plat::Rect{left, top, left + int32_t(w), top + int32_t(h)};
}

// ------------------------------------------------------------------ opening and closing

void CSAlbumPreview::OpenFrom(const plat::Rect& start, const plat::Rect& end, const plat::Rect& client) {
    {
        // The state and start rectangle are set before the sprite becomes visible, so no frame
        // shows the full-size photo first. The whole animation runs before this method returns,
        // and the photo must already be loaded, since its size gives the first view.
        CDrawLock lock(this);
        m_nState = kGrowing;
        m_animRect = start;
        m_nAnimAlpha = 0;
    }
    SetVisible(true);
    SetRect(client.left, client.top, client.Width(), client.Height());
    // The grid's tips go under the preview from its first step.
    if (m_pWindow)
        m_pWindow->HideCoveredTooltip();
    plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    for (int32_t i = 0; i <= kGrowSteps; ++i) {
        const int32_t k = GrowWeight(i);
        {
            // Weight 0 gives the start rectangle and 256 exactly the end. For a left edge going
            // from 100 to 0, weight 32 gives 224 * 100 >> 8 = 87.
            CDrawLock lock(this);
            m_animRect = plat::Rect{((256 - k) * start.left + k * end.left) >> 8,
                                    ((256 - k) * start.top + k * end.top) >> 8,
                                    ((256 - k) * start.right + k * end.right) >> 8,
                                    ((256 - k) * start.bottom + k * end.bottom) >> 8};
            m_nAnimAlpha = std::min(k, 255);
        }
        Redraw();
        if (wnd)
            wnd->Sleep(kStepMs);
    }
    {
        CDrawLock lock(this);
        m_nState = kShowing;
        m_view = plat::Rect{0, 0, m_nPhotoW, m_nPhotoH};
        m_bDragging = 0;
        m_nCrossFade = 0;
    }
    FitZoom();
    if (m_pWindow) {
        m_pWindow->SetMouseCapture(this);
        // The former focus is recorded only when it was another sprite; if the preview already had
        // it, the earlier record stays for Close. The registry id is kept beside the pointer
        // because that sprite may be gone by then.
        CMessageSprite* before = m_pWindow->SetFocusSprite(this, false);
        if (before != this) {
            m_pFocusBefore = before;
            m_nFocusBeforeId = before ? before->m_nRegistryId : 0;
        }
    }
}

int32_t CSAlbumPreview::GrowWeight(int32_t step) {
    // The cube makes the growth start slowly and end fast: half way the weight is 32 of 256, and
    // the last step gives the full 256.
    const double t = double(step) / kGrowSteps;
    return int32_t(t * t * t * 256);
}

void CSAlbumPreview::Close() {
    if (m_pWindow) {
        // m_photoRect is relative to the preview, so it is shifted by the preview's place and then
        // taken through the parent into window coordinates for the fade-out.
        plat::Rect r = m_photoRect;
        r = plat::Rect{r.left + m_rect.left, r.top + m_rect.top, r.right + m_rect.left, r.bottom + m_rect.top};
        if (m_pParent)
            m_pParent->RectToWindow(r);
        if (!RectIsEmpty(r))
            m_pWindow->StartFadeOut(r, nullptr);
        if (m_pWindow->Wnd())
            m_pWindow->Wnd()->Sleep(kStepMs);
    }
    SetVisible(false);
    if (m_pWindow) {
        m_pWindow->ReleaseMouseCapture(this);
        // Keys go back to what had them before, the grid the photo was
        // opened from, so the arrows go on where the preview was left.
        if (m_pWindow->FocusSprite() == this) {
            // The id is checked before the pointer is followed, since the sprite may have been
            // deleted while the preview was open. If it can no longer take the focus, null is
            // passed instead.
            CMessageSprite* before = m_pFocusBefore && IsSpriteIdAlive(m_nFocusBeforeId) &&
                                             m_pFocusBefore->IsEffectivelyVisible() && m_pFocusBefore->CanFocus()
                                         ? m_pFocusBefore
                                         : nullptr;
            m_pWindow->SetFocusSprite(before, false);
        }
        m_pFocusBefore = nullptr;
        m_nFocusBeforeId = 0;
    }
}

// ------------------------------------------------------------------ view

bool CSAlbumPreview::ViewIsWhole() const {
    // True when the view covers the photo on all sides, so there is nothing to pan to; ZoomStep
    // then refuses to zoom out further.
    return m_view.left <= 0 && m_view.top <= 0 && m_view.right >= m_nPhotoW && m_view.bottom >= m_nPhotoH;
}

void CSAlbumPreview::FitZoom() {
    if (m_photo.HasPixels() && m_nPhotoW > 0 && m_nPhotoH > 0) {
        const int64_t cw = m_client.Width(), ch = m_client.Height();
        // Takes the smaller of the two ratios, found by a cross product: a 4000 x 2000 photo in a
        // 1000 x 800 client compares 2,000,000 with 3,200,000, so the width decides and the zoom
        // is 0.25.
        double zoom = cw * m_nPhotoH >= int64_t(m_nPhotoW) * ch ? double(ch) / m_nPhotoH : double(cw) / m_nPhotoW;
        if (zoom > 1)
            zoom = 1;  // a small photo keeps its size
        CDrawLock lock(this);
        // A client without size would give a zoom of 0, by which SetViewOrigin divides; the
        // smallest step takes its place.
        m_dZoom = zoom > 0 ? zoom : kMinZoom;
    }
    SetViewOrigin(0, 0);
}

void CSAlbumPreview::ZoomStep(bool in, plat::Point anchor) {
    double zoom = m_dZoom;
    if (in) {
        // A fitted zoom can lie between the steps, and the first turn brings it onto one: from
        // 0.4, zooming in gives 0.5 and out gives 0.333. A very large photo can be fitted below
        // kMinZoom, and zooming in then starts at kMinZoom.
        if (zoom < kMinZoom) {
            zoom = kMinZoom;
        } else if (zoom < kMaxZoom) {
            for (double step : kZoomSteps)
                if (step > zoom) {
                    zoom = step;
                    break;
                }
        }
    } else if (!ViewIsWhole()) {
        if (zoom > kMaxZoom) {
            zoom = kMaxZoom;
        } else if (zoom > kMinZoom) {
            const double current = zoom;
            for (double step : kZoomSteps)
                if (step < current)
                    zoom = step;
        }
    }
    if (zoom != m_dZoom) {
        {
            CDrawLock lock(this);
            m_dZoom = zoom;
        }
        // Centres the new view on the anchor, a point in photo pixels: with a client 800 wide,
        // zoom 2 and anchor 500 the view starts at 500 - 200 = 300. SetViewOrigin then keeps it
        // inside the photo.
        SetViewOrigin(anchor.x - int32_t(m_client.Width() / (2 * zoom)),
                      anchor.y - int32_t(m_client.Height() / (2 * zoom)));
    }
    Redraw();
}

void CSAlbumPreview::SetViewOrigin(int32_t x, int32_t y) {
    {
        CDrawLock lock(this);
        x = std::max(x, 0);
        y = std::max(y, 0);
        // The view is what the client can show at this zoom, and at the right and bottom edges it
        // is pushed back: 800 at zoom 2 shows 400 pixels, so in a photo 1000 wide an origin of 700
        // becomes 600. A photo smaller than the view is shown from 0 to its own edge.
        const int32_t w = int32_t(m_client.Width() / m_dZoom), h = int32_t(m_client.Height() / m_dZoom);
        m_view = plat::Rect{x, y, x + w, y + h};
        if (m_view.right > m_nPhotoW) {
            m_view.left = std::max(0, m_nPhotoW - w);
            m_view.right = m_nPhotoW;
        }
        if (m_view.bottom > m_nPhotoH) {
            m_view.top = std::max(0, m_nPhotoH - h);
            m_view.bottom = m_nPhotoH;
        }
        PlacePhotoRect();
    }
    Redraw();
}

plat::Point CSAlbumPreview::ScaledViewSize() const {
    int32_t w = m_view.Width(), h = m_view.Height();
    // At zoom 1 the size passes through exactly. Otherwise it is rounded to the nearest pixel, 333
    // at 0.5 giving 167, and held at 1 or more so that the scaler is not asked for an empty
    // picture.
    if (std::fabs(m_dZoom - 1) > 1e-10) {
        w = int32_t(w * m_dZoom + 0.5);
        h = int32_t(h * m_dZoom + 0.5);
    }
    return plat::Point{std::max(w, 1), std::max(h, 1)};
}

void CSAlbumPreview::PlacePhotoRect() {
    const plat::Point size = ScaledViewSize();
    const int32_t left = (m_client.Width() - size.x) / 2, top = (m_client.Height() - size.y) / 2;
    m_photoRect = plat::Rect{left, top, left + size.x, top + size.y};
}

plat::Point CSAlbumPreview::ImagePointAt(plat::Point point) const {
    if (!RectContains(m_photoRect, point) || m_dZoom <= 0)
        return plat::Point{0, 0};
    // Undoes the scaling and adds the view's origin. Rounding can step past the last pixel, so the
    // result is held inside the view: with a view from 300 to 700 at zoom 2 and m_photoRect
    // starting at 0, x 799 gives 700 and becomes 699.
    const int32_t x = m_view.left + int32_t((point.x - m_photoRect.left) / m_dZoom + 0.5);
    const int32_t y = m_view.top + int32_t((point.y - m_photoRect.top) / m_dZoom + 0.5);
    return plat::Point{std::min(x, m_view.right - 1), std::min(y, m_view.bottom - 1)};
}

// ------------------------------------------------------------------ stepping through the folder

void CSAlbumPreview::Navigate(bool next) {
    const int32_t n = int32_t(m_paths.size());
    if (n <= 0)
        return;
    if (n == 1)
        return;
    const int32_t previous = m_nCurrent;
    {
        CDrawLock lock(this);
        // The frame now on screen is saved as the start of the cross-fade before LoadCurrent
        // replaces m_photo. If it cannot be copied, the photo changes without a fade.
        if (!m_backBuffer.HasPixels() || !m_oldFrame.CopyFrom(&m_backBuffer))
            ReleasePixels(&m_oldFrame);
    }
    // A file that cannot be read is stepped over, on to the next that can;
    // when none can, the current photo stays.
    bool loaded = false;
    for (int32_t step = 1; step < n && !loaded; ++step) {
        // Wraps around at both ends. A C++ remainder can be negative, so n is added before the
        // second one: backwards from 0 among 5 photos, -1 + 5 gives 4. Each other entry is tried
        // at most once.
        m_nCurrent = next ? (previous + step) % n : ((previous - step) % n + n) % n;
        loaded = LoadCurrent() != 0;
    }
    if (!loaded) {
        m_nCurrent = previous;
        CDrawLock lock(this);
        ReleasePixels(&m_oldFrame);
        return;
    }
    {
        CDrawLock lock(this);
        // Draw paints nothing new in kLoading, so a frame drawn while FitZoom sets up the view
        // keeps the old picture in the back buffer.
        m_nState = kLoading;
    }
    FitZoom();
    CDrawLock lock(this);
    // The end frame starts as a copy of the old one to get its size, and DrawPhoto covers it with
    // the shade and the new photo. The fade then only mixes two finished pictures.
    if (m_oldFrame.HasPixels() && m_newFrame.CopyFrom(&m_oldFrame)) {
        DrawPhoto(&m_newFrame);
        DrawNotice(&m_newFrame);
        m_nState = kCrossFading;
        m_nCrossFade = 0;
    } else {
        ReleasePixels(&m_oldFrame);
        ReleasePixels(&m_newFrame);
        m_nState = kShowing;
    }
    Redraw();
}

// ------------------------------------------------------------------ drawing

void CSAlbumPreview::DrawPhoto(Bitmap32* target) {
    if (!target || !target->pixels || !m_photo.HasPixels() || RectIsEmpty(m_view))
        return;
    const plat::Point size = ScaledViewSize();
    OwnedBitmap32 scaled, part;
    const Bitmap32* source = &m_photo;
    // The resampler copies a picture kept at its size whole, whatever the
    // rectangle: a part of the photo is cut out first.
    if (!ViewIsWhole()) {
        // The view was kept inside the photo by SetViewOrigin, as CropTo demands.
        if (!CropTo(m_photo, m_view, &part))
            return;
        source = &part;
    }
    // Scaling comes before the shade is painted, so if it fails the target keeps what it had.
    if (!source->ScaleTo(&scaled, uint32_t(size.x), uint32_t(size.y), m_dZoom < 1 ? 2 : 1, nullptr))
        return;
    FillPixels(target, kShade);
    AlphaBlendOnto(target, &scaled, m_photoRect.left, m_photoRect.top, true, nullptr, 256);
    DrawRectBorder(target, m_photoRect, kBorderColour, 128);
}

void CSAlbumPreview::CrossfadeStep() {
    // The frames are mixed pixel by pixel and must match the back buffer in size. If that changed
    // during the fade, the fade is dropped and the photo is drawn directly.
    if (!m_oldFrame.HasPixels() || !m_newFrame.HasPixels() || m_oldFrame.width != m_backBuffer.width ||
        m_oldFrame.height != m_backBuffer.height || m_newFrame.width != m_backBuffer.width ||
        m_newFrame.height != m_backBuffer.height) {
        ReleasePixels(&m_oldFrame);
        ReleasePixels(&m_newFrame);
        m_nState = kShowing;
        DrawPhoto(&m_backBuffer);
        DrawNotice(&m_backBuffer);
        return;
    }
    const int32_t step = m_nCrossFade;
    const size_t count = size_t(m_backBuffer.width) * m_backBuffer.height;
    // Pixels as words (B, G, R, A from the lowest byte); the alpha stays.
    uint32_t* out = m_backBuffer.Row32(0);
    const uint32_t* a = m_oldFrame.Row32(0);
    const uint32_t* b = m_newFrame.Row32(0);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t oldPixel = a[i], newPixel = b[i];
        // The two weights add up to kCrossFadeSteps, so each colour byte stays between its old and
        // new value: half way, 100 and 200 give 150. Step 0 shows the old frame.
        uint32_t pixel = out[i] & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8)
            pixel |= uint32_t(uint8_t((int32_t((oldPixel >> shift) & 0xFF) * (kCrossFadeSteps - step) +
                                       int32_t((newPixel >> shift) & 0xFF) * step) /
                                      kCrossFadeSteps))
                     << shift;
        out[i] = pixel;
    }
    // The last mixed frame is still one step short of the new photo; kFadeDone makes the next Draw
    // paint it in full from m_photo.
    if (++m_nCrossFade >= kCrossFadeSteps) {
        ReleasePixels(&m_oldFrame);
        ReleasePixels(&m_newFrame);
        m_nState = kFadeDone;
    }
}

bool CSAlbumPreview::Draw(uint32_t) {
    // A running cross-fade counts as dirty by itself, so each call draws its next step without the
    // sprite being marked.
    bool dirty = m_bDirty.load() != 0 || m_nState == kCrossFading;
    if (m_nState == kFadeDone) {
        dirty = true;
        m_nState = kShowing;
    }
    if (!dirty || !m_backBuffer.HasPixels())
        return false;
    switch (m_nState) {
    case kShowing:
        // DrawPhoto fills the shade as well, but returns before that when there is no photo; this
        // fill then gives the notice a plain ground.
        FillPixels(&m_backBuffer, kShade);
        DrawPhoto(&m_backBuffer);
        DrawNotice(&m_backBuffer);
        break;
    case kGrowing:
        FillPixels(&m_backBuffer, kShadeOpening);
        // The photo grows more solid as it spreads, but is partly visible from the start:
        // m_nAnimAlpha 0 blends at 76 and 255 at 246. With no photo loaded only the shade appears.
        if (!RectIsEmpty(m_animRect) && m_photo.HasPixels()) {
            OwnedBitmap32 scaled;
            if (m_photo.ScaleTo(&scaled, uint32_t(m_animRect.Width()), uint32_t(m_animRect.Height()), 1, nullptr))
                AlphaBlendOnto(&m_backBuffer, &scaled, m_animRect.left, m_animRect.top, true, nullptr,
                               (2 * m_nAnimAlpha + 230) / 3);
        }
        break;
    case kCrossFading:
        CrossfadeStep();
        break;
    default:
        break;
    }
    MarkAllDirty();
    return true;
}

void CSAlbumPreview::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CMessageSprite::SetRect(x, y, width, height);
    CDrawLock lock(this);
    m_client = plat::Rect{0, 0, width, height};
    m_bDirty = 1;
}

// ------------------------------------------------------------------ input

int32_t CSAlbumPreview::ZoneAt(plat::Point point) const {
    if (!RectContains(m_client, point))
        return kZoneOutside;
    if (m_paths.size() >= 2) {
        const int32_t cw = m_client.Width();
        // Each side zone is a fifth of the client or the empty margin beside the photo, whichever
        // is wider: in a client of 1000 that is 200 for a photo 900 wide and 300 for one 400 wide.
        const int32_t side = std::max(cw / 5, (cw - m_photoRect.Width()) / 2);
        if (point.x < side)
            return kZonePrevious;
        if (point.x > cw - side)
            return kZoneNext;
    }
    return ViewIsWhole() ? kZoneWhole : kZoneZoomed;
}

void CSAlbumPreview::Redraw() {
    // Under the draw lock, so that a frame being drawn cannot clear the flag unseen.
    CDrawLock lock(this);
    m_bDirty = 1;
    MarkAllDirty();
}

void CSAlbumPreview::Capture() {
    if (m_pWindow)
        m_pWindow->SetMouseCapture(this);
}

void CSAlbumPreview::EndPress() {
    m_bDragging = 0;
    m_bPressed = 0;
}

void CSAlbumPreview::OnMouseWheel(plat::Point point, int32_t delta) {
    // The wheel is ignored during a drag, because a new zoom would change the scale in which the
    // drag follows m_anchor.
    if (!m_photo.HasPixels() || !RectContains(m_photoRect, point) || m_bDragging || delta == 0)
        return;
    ZoomStep(delta > 0, ImagePointAt(point));
}

void CSAlbumPreview::OnMouseMove(plat::Point point, uint32_t) {
    if (!m_photo.HasPixels())
        return;
    if (m_bDragging) {
        // Keeps the photo point that was grabbed under the pointer: the origin is the anchor less
        // the pointer's distance from the photo's edge, in photo pixels. Grabbed at 500 and held
        // 200 from the edge at zoom 2, the view starts at 400.
        SetViewOrigin(m_anchor.x - int32_t(std::lround((point.x - m_photoRect.left) / m_dZoom)),
                      m_anchor.y - int32_t((point.y - m_photoRect.top) / m_dZoom));
        return;
    }
    if (m_nState == kShowing) {
        // The zone is stored for the cursor, the press and the release, which do not work it out
        // again from their own point.
        m_nZone = ZoneAt(point);
        OnSetCursor(point);
    }
}

bool CSAlbumPreview::OnSetCursor(plat::Point) {
    plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    if (!wnd)
        return true;
    switch (m_nZone) {
    case kZonePrevious: wnd->SetCursor(ZoneCursor(kPreviousCursor)); break;
    case kZoneNext: wnd->SetCursor(ZoneCursor(kNextCursor)); break;
    case kZoneZoomed: SetSpriteCursor(this, plat::IDC_HAND); break;
    default: wnd->SetCursor(nullptr); break;
    }
    return true;
}

void CSAlbumPreview::OnLButtonDown(plat::Point point, uint32_t) {
    if (!m_photo.HasPixels())
        return;
    switch (m_nZone) {
    case kZoneOutside:
        Close();
        return;
    case kZoneUnknown:
        return;
    case kZoneZoomed:
        // The stored zone may be older than the current view, hence the second check. A drag sets
        // m_bDragging and not m_bPressed, so its release is not taken for a click.
        if (!ViewIsWhole()) {
            Capture();
            m_bDragging = 1;
            m_anchor = ImagePointAt(point);
            return;
        }
        [[fallthrough]];
    default:
        m_press = point;
        m_bPressed = 1;
        Capture();
        return;
    }
}

void CSAlbumPreview::OnLButtonUp(plat::Point point, uint32_t) {
    // Both values are read before EndPress, which clears the pressed flag.
    const bool pressed = m_bPressed != 0;
    const int32_t travel = point.x - m_press.x;
    EndPress();
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
    if (!pressed || !m_photo.HasPixels())
        return;
    // Only sideways travel counts. Below kClickSlop the release is a click in the stored zone,
    // beyond kSwipeTravel it is a swipe, and in between nothing happens, so an unsteady click does
    // not change the photo.
    if (std::abs(travel) < kClickSlop) {
        if (m_nZone == kZonePrevious)
            Navigate(false);
        else if (m_nZone == kZoneNext)
            Navigate(true);
        else if (m_nZone == kZoneWhole)
            Close();
    } else if (std::abs(travel) > kSwipeTravel) {
        Navigate(travel < 0);  // a swipe to the left brings the next photo
    }
}

void CSAlbumPreview::OnRButtonDown(plat::Point, uint32_t) { Close(); }

void CSAlbumPreview::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    // Keys also come here from CSAlbumPhotoList::OnKeyDown, which forwards its own while the
    // preview is visible.
    if (key == kKeyEscape)
        Close();
    else if (key == kKeyLeft)  // also away from a file that could not be read
        Navigate(false);
    else if (key == kKeyRight)
        Navigate(true);
}

void CSAlbumPreview::OnCaptureLost() {
    // The press is dropped, so a release arriving later counts as neither a click nor a swipe.
    EndPress();
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
}
