#include "ui/photos/ListSprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
#include <emmintrin.h>
#endif

#include "imagecore/Resample.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/photos/ThumbnailLoader.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Cell size in pixels. The table is indexed by mode less 2, so mode 3 has cells of 110 by 130.
struct ModeCell {
    int32_t width;
    int32_t height;
};
// Modes 2 to 4; mode 1 follows the list width.
constexpr ModeCell kCells[] = {{240, 60}, {110, 130}, {210, 230}};
constexpr int32_t kListRowHeight = 20;

// The bounds must satisfy lo <= hi. The sampling callers pass a size less one as the upper bound,
// which holds because Draw stops without a back buffer.
uint32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return uint32_t(std::clamp(v, lo, hi)); }

// The first of row[from .. end) that is not `colour`, or end.
int32_t FindOther(const uint32_t* row, int32_t from, int32_t end, uint32_t colour) {
    int32_t x = from;
#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
    const __m128i c = _mm_set1_epi32(int32_t(colour));
    // Skips four equal pixels at a time; a full mask of 0xFFFF means that all 16 bytes match. On a
    // mismatch, or with fewer than four left, the plain loop below finds the exact column. The
    // loads are unaligned because a scan can start at any column.
    for (; x + 4 <= end; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, c)) != 0xFFFF)
            break;
    }
#endif
    while (x < end && row[x] == colour)
        ++x;
    return x;
}

}  // namespace

// --------------------------------------------------------------- items

CScaledStandIn::~CScaledStandIn() { Clear(); }

// The sizes stored with the copies stay behind, but a copy without pixels matches no request, so
// the next one scales anew.
void CScaledStandIn::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    for (Copy& c : m_copies)
        ReleasePixels(&c.scaled);
}

// Looks for a copy with the same size, mode and area, and on a miss scales into the next slot in
// turn, dropping what was there. The picture is not part of the match, so one object must serve
// one picture that does not change. The result is copied out while the lock is held, because
// another call could overwrite the slot.
bool CScaledStandIn::ScaleInto(const Bitmap32& picture, uint32_t w, uint32_t h, int n, const PixelRect& area,
                               Bitmap32* out) {
    std::lock_guard<std::mutex> g(m_lock);
    const auto same = [&](const Copy& c) {
        return c.scaled.HasPixels() && c.w == w && c.h == h && c.n == n && c.area.left == area.left &&
               c.area.top == area.top && c.area.right == area.right && c.area.bottom == area.bottom;
    };
    Copy* hit = nullptr;
    for (Copy& c : m_copies)
        if (same(c))
            hit = &c;
    if (!hit) {
        hit = &m_copies[m_nNext];
        m_nNext = (m_nNext + 1) % kCopies;
        // ScaleTo gets a copy of the area, so the key stored below is the area as it was asked
        // for.
        PixelRect r = area;
        if (!picture.ScaleTo(&hit->scaled, w, h, n, &r)) {
            // An emptied slot cannot match, so the sizes left from its earlier copy do no harm
            // after a failure.
            ReleasePixels(&hit->scaled);
            return false;
        }
        hit->w = w;
        hit->h = h;
        hit->n = n;
        hit->area = area;
    }
    return out->CopyFrom(&hit->scaled) != 0;
}

CListItem::~CListItem() {
    CListItem::Clear();
    m_subTexts.clear();
    ReleasePixels(&m_captionImage);
    ReleasePixels(&m_scaled);
    ReleasePixels(&m_picture);
}

// Frees the rendered sub-texts only. The caption image, the scaled copy and the picture stay until
// ReleaseImages or the destructor.
void CListItem::Clear() {
    for (Bitmap32* b : m_subTexts) {
        ReleasePixels(b);
        delete b;
    }
    m_subTexts.clear();
}

// Drops only what a later draw can make again. The picture itself stays, being the source of the
// scaled copy.
void CListItem::ReleaseImages() {
    ReleasePixels(&m_captionImage);
    ReleasePixels(&m_scaled);
}

// Returns a scaled copy held by the item, good until the next call that rebuilds it or until
// ReleaseImages. Null means a size of zero or less, no source with pixels, or a failed scale; the
// caller then draws the cell without a picture. With `square` set, a picture larger than the size
// on both sides is cropped to its centre.
const Bitmap32* CListItem::GetThumbnail(int32_t size, bool square) {
    if (size <= 0)
        return nullptr;
    // This path needs no loader lock. A placeholder copy made while the locks were held passes
    // here too, so a picture that arrives later shows only after the scaled copy has been
    // released.
    if (m_scaled.HasPixels() && !m_bScaledStandIn && int32_t(std::max(m_scaled.width, m_scaled.height)) == size)
        return &m_scaled;
    // The loaders replace the picture under their locks. The placeholder is
    // the list's and never changes: it stands in while they hold them.
    CLoaderLocksIfFree locks;
    if (!locks) {
        m_bRetry = 1;
        if (m_scaled.HasPixels() && m_bScaledStandIn && int32_t(std::max(m_scaled.width, m_scaled.height)) == size)
            return &m_scaled;
    }
    // Without the locks the item's own picture is not even looked at, since a loader may be
    // replacing it.
    const bool own = locks && m_picture.HasPixels();
    const Bitmap32* src = own ? &m_picture : m_pPlaceholder;
    if (!src || !src->HasPixels())
        return nullptr;
    const uint32_t w = src->width, h = src->height, s = uint32_t(size);
    // A picture smaller than the size is cached as its bordered copy: made once.
    if (s >= std::max(w, h) && m_scaled.HasPixels() && !m_bScaledStandIn && m_scaled.width == w &&
        m_scaled.height == h)
        return &m_scaled;
    m_bScaledFromPlaceholder = !own;
    m_bScaledStandIn = !locks;
    // A placeholder looks the same in every item: its scales are shared.
    CScaledStandIn* shared = own ? nullptr : m_pPlaceholderScales;
    const auto scale = [&](uint32_t tw, uint32_t th, PixelRect area) {
        return shared ? int(shared->ScaleInto(*src, tw, th, 2, area, &m_scaled))
                      : src->ScaleTo(&m_scaled, tw, th, 2, &area);
    };
    int ok;
    if (s >= std::max(w, h)) {
        ok = m_scaled.CopyFrom(src);
    } else if (square && s < std::min(w, h)) {
        // Keeps the middle square: of 400 by 300, columns 50 to 350 are scaled to size by size. A
        // picture of 400 by 80 at size 100 does not come here, as its short side is below the
        // size; it is scaled whole to 100 by 20.
        PixelRect r{0, 0, int32_t(w), int32_t(h)};
        if (w > h) {
            r.left = int32_t((w - h) / 2);
            r.right = r.left + int32_t(h);
        } else {
            r.top = int32_t((h - w) / 2);
            r.bottom = r.top + int32_t(w);
        }
        ok = scale(s, s, r);
    } else {
        // The longer side becomes the size and the other follows: 400 by 300 at 200 gives 200 by
        // 150. The lower limit of 1 matters for strips: 4000 by 10 at 200 would come out 0 high.
        const uint32_t tw = w >= h ? s : std::max<uint32_t>(1, uint32_t(uint64_t(s) * w / h));
        const uint32_t th = w >= h ? std::max<uint32_t>(1, uint32_t(uint64_t(s) * h / w)) : s;
        ok = scale(tw, th, PixelRect{});
    }
    if (!ok) {
        ReleasePixels(&m_scaled);
        return nullptr;
    }
    if (own) {
        // A light one-pixel border sets a photo off from the grid.
        const uint32_t sw = m_scaled.width, sh = m_scaled.height;
        const auto lighten = [&](uint32_t x, uint32_t y) {
            uint8_t* p = m_scaled.pixels + (size_t(y) * sw + x) * 4;
            // Moves each colour a quarter of the way to white and leaves alpha alone: 0 becomes
            // 64, 100 becomes 139, and 255 stays 255, so nothing overflows the byte.
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t((3 * p[c] + 256) / 4);
        };
        for (uint32_t y = 0; y < sh; ++y) {
            if (y == 0 || y == sh - 1) {
                for (uint32_t x = 0; x < sw; ++x)
                    lighten(x, y);
            } else {
                lighten(0, y);
                // In a picture one pixel wide both edges are the same column, which must not be
                // lightened twice.
                if (sw > 1)
                    lighten(sw - 1, y);
            }
        }
    }
    return &m_scaled;
}

// --------------------------------------------------------------- list

CListSprite::CListSprite() {
    m_nIdleAlpha = 255;
    m_nHoverAlpha = 255;
    m_nAlpha = 255;
    // Numbers from 0 to 9 that vary the glide speed. The fixed seed makes each list run through
    // the same sequence.
    m_random = [engine = std::minstd_rand(0x5EED)]() mutable { return int32_t(engine() % 10); };
}

CListSprite::~CListSprite() {
    Detach();
    // The scroll bar is a member, so it must leave the child list before it is destroyed along
    // with this object.
    RemoveChild(&m_scrollBar);
    // Owners release their items (slot 7) first; whatever is left goes here.
    for (CListItem* item : m_items)
        delete item;
    m_items.clear();
    ReleasePixels(&m_selectionFrame);
    ReleasePixels(&m_hoverFrame);
}

bool CListSprite::OnCreate() {
    if (!m_scrollBar.Create(this, nullptr, kScrollBarId, plat::Rect{0, 0, kScrollBarWidth, 100}, 3))
        return false;
    // Hidden until UpdateScrollBar finds more content than the view can show.
    m_scrollBar.m_bVisible = 0;
    AddChild(&m_scrollBar);
    return true;
}

// A new size scrolls back to the top. The items get new targets but keep their present positions,
// so they glide there when position animation is on.
void CListSprite::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSprite::SetRect(x, y, width, height);
    m_bDirty = 1;
    m_scrollBar.SetRect(width - kScrollBarWidth, 0, kScrollBarWidth, height);
    {
        CDrawLock g(this);
        m_nScrollX = 0;
        m_nScrollY = 0;
    }
    Relayout(false);
}

// With a flag of 0 only the items go and the list stays usable; otherwise the sprite itself is
// released too. The hover index and the key item are reset under the same lock, because they would
// refer to deleted items.
void CListSprite::Release(int32_t flag) {
    {
        CDrawLock g(this);
        for (CListItem* item : m_items) {
            item->Clear();
            delete item;
        }
        m_items.clear();
        m_nHovered = -1;
        m_pKeyItem = nullptr;
    }
    if (flag)
        CMoveOverSprite::Release(flag);
}

void CListSprite::RemoveAllItems() {
    if (m_items.empty())
        return;
    {
        CDrawLock g(this);
        // The loaders write item pictures under these locks, so holding both keeps an item from
        // being deleted in the middle of such a write. They come after the draw lock; the opposite
        // order elsewhere could deadlock.
        CBothLoaderLocks locks;
        Release(0);
        m_nScrollX = 0;
        m_nScrollY = 0;
    }
    m_bDirty = 1;
    UpdateScrollBar();
}

CListItem* CListSprite::CreateItem() { return new (std::nothrow) CListItem; }

// Copies the caption, shortened to the item's buffer, and the picture; returns the new index, or
// -1 with nothing added when memory runs out. A null caption becomes an empty one. Nothing is laid
// out here: the item gets its cell at the next Relayout.
int32_t CListSprite::AddItem(const char16_t* caption, const Bitmap32* picture, uint64_t userValue) {
    CListItem* item = CreateItem();
    if (!item)
        return -1;
    CopyStringEllipsis(item->m_szCaption, CListItem::kCaptionUnits, caption ? caption : u"");
    item->m_nUserValue = userValue;
    if (picture && picture->HasPixels() && !item->m_picture.CopyFrom(picture)) {
        delete item;
        return -1;
    }
    CDrawLock g(this);
    try {
        m_items.push_back(item);
    } catch (const std::bad_alloc&) {
        delete item;
        return -1;
    }
    return int32_t(m_items.size()) - 1;
}

void CListSprite::Sort() {
    if (m_items.size() < 2)
        return;
    {
        CDrawLock g(this);
        std::sort(m_items.begin(), m_items.end(), [](const CListItem* a, const CListItem* b) {
            return plat::StrCompareNoCase(a->m_szCaption, b->m_szCaption) < 0;
        });
    }
    // Sorted items jump to their new cells instead of gliding across each other.
    Relayout(true);
    m_bDirty = 1;
}

void CListSprite::SetViewMode(int32_t mode) {
    {
        CDrawLock g(this);
        m_nViewMode = std::clamp(mode, 1, 4);
    }
    Relayout(false);
    {
        CDrawLock g(this);
        // Caption width, text size and thumbnail size all depend on the mode, so images made for
        // the old one cannot be kept.
        for (CListItem* item : m_items)
            item->ReleaseImages();
        m_nScrollX = 0;
        m_nScrollY = 0;
    }
    UpdateScrollBar();
    m_bDirty = 1;
}

// Fills the grid row by row. Mode 3 at width 655 gives (655 + 5) / 110 = 6 columns; 20 items then
// need (20 + 5) / 6 = 4 rows, 520 pixels in all, and item 8 goes to x 220, y 130. With `jump` the
// items are there at once; otherwise AnimatePositions brings them. Products are formed in 64 bits
// and capped, so a huge list cannot wrap to negative positions.
void CListSprite::Relayout(bool jump) {
    {
        CDrawLock g(this);
        const int32_t width = Width();
        if (m_nViewMode <= 1) {
            // A list narrower than 3 pixels still has cells one pixel wide.
            m_nCellWidth = std::max(1, width - 2);
            m_nCellHeight = kListRowHeight;
        } else {
            const ModeCell& c = kCells[std::min(m_nViewMode, 4) - 2];
            m_nCellWidth = c.width;
            m_nCellHeight = c.height;
        }
        // The last cell may reach past the list by the margin beside its
        // picture (5 pixels), never into the picture itself.
        m_nColumns = std::max(1, (width + 5) / m_nCellWidth);
        const int64_t rows = (int64_t(m_items.size()) + m_nColumns - 1) / m_nColumns;
        m_nContentHeight = int32_t(std::min<int64_t>(rows * m_nCellHeight, INT32_MAX));
        for (size_t i = 0; i < m_items.size(); ++i) {
            CListItem* item = m_items[i];
            item->m_nTargetX = m_nCellWidth * int32_t(i % size_t(m_nColumns));
            item->m_nTargetY = int32_t(std::min<int64_t>(int64_t(i / size_t(m_nColumns)) * m_nCellHeight, INT32_MAX));
            item->m_nWidth = m_nCellWidth;
            item->m_nHeight = m_nCellHeight;
            if (jump) {
                item->m_nX = item->m_nTargetX;
                item->m_nY = item->m_nTargetY;
            }
        }
        // PrepareFrameImages requires this image, so dropping it makes both frames be built again
        // for the new cell size.
        ReleasePixels(&m_selectionFrame);
    }
    UpdateScrollBar();
}

void CListSprite::ClampScroll() {
    // The furthest scroll shows the last row at the bottom: content 520 in a view of 400 allows
    // 120. Content shorter than the view gives a negative limit, which the outer maximum turns
    // into 0. Callers hold the draw lock.
    m_nScrollY = std::max(0, std::min(m_nScrollY, m_nContentHeight - ViewHeight()));
}

// Clamps the scroll first, so code that changed the scroll or the content can call this to bring
// both into range. The values are copied under the lock and given to the bar after it is released.
// The bar's visibility is set only when it really changes.
void CListSprite::UpdateScrollBar() {
    int32_t content, scroll;
    const int32_t view = ViewHeight();
    {
        CDrawLock g(this);
        ClampScroll();
        content = m_nContentHeight;
        scroll = m_nScrollY;
    }
    if (view < content) {
        m_scrollBar.m_nMin = 0;
        m_scrollBar.m_nMax = content;
        m_scrollBar.m_nPage = view;
        m_scrollBar.m_nPos = scroll;
        m_scrollBar.m_bDirty = 1;
    }
    if ((m_scrollBar.m_bVisible.load() != 0) != (view < content))
        m_scrollBar.SetVisible(view < content);
}

// The side of the square that a thumbnail must fit, in pixels; mode 1 draws none.
int32_t CListSprite::PictureSize() const { return m_nViewMode == 2 ? 50 : m_nViewMode == 4 ? 200 : 100; }

// --------------------------------------------------------------- drawing

int32_t CListSprite::AnimatePositions() {
    if (!m_bAnimatePositions) {
        for (CListItem* item : m_items) {
            item->m_nX = item->m_nTargetX;
            item->m_nY = item->m_nTargetY;
        }
        return 0;
    }
    // Counts the items still moving. Draw repaints the whole list as long as this is not zero.
    int32_t moved = 0;
    for (CListItem* item : m_items) {
        if (item->m_nX == item->m_nTargetX && item->m_nY == item->m_nTargetY)
            continue;
        plat::Rect old{item->m_nX - m_nScrollX, item->m_nY - m_nScrollY, item->m_nX - m_nScrollX + item->m_nWidth,
                       item->m_nY - m_nScrollY + item->m_nHeight};
        MarkDirty(old);
        // Moves along one axis (same row, same column) jump; diagonal ones glide.
        if (std::abs(item->m_nX - item->m_nTargetX) <= 3 || std::abs(item->m_nY - item->m_nTargetY) <= 3) {
            item->m_nX = item->m_nTargetX;
            item->m_nY = item->m_nTargetY;
        } else {
            // Covers 8 / (r + 11) of the remaining way: from 0 toward 220 the item reaches 160
            // with r = 0 and 88 with r = 9. Items drawing different numbers spread out on the way.
            // A gap of 4 or more still advances by at least a pixel after rounding, and the jump
            // above ends the last 3, so each glide comes to an end.
            const int64_t r = std::clamp(m_random ? m_random() : 0, 0, 9);
            item->m_nX = int32_t(((r + 3) * item->m_nX + 8 * int64_t(item->m_nTargetX)) / (r + 11));
            item->m_nY = int32_t(((r + 3) * item->m_nY + 8 * int64_t(item->m_nTargetY)) / (r + 11));
        }
        item->m_bDirty = 1;
        ++moved;
    }
    return moved;
}

void CListSprite::ClearBackground(const plat::Rect& area) { FillRectSolid(&m_backBuffer, area, SkinColour(kSkinText)); }

// The order matters. Positions and hover are stepped first because they set the dirty marks that
// the later steps read; then the background is cleared or the drawn rows are moved, and only after
// that are items drawn. The result tells whether the back buffer changed.
bool CListSprite::Draw(uint32_t) {
    if (!m_backBuffer.HasPixels())
        return false;
    if (AnimatePositions() > 0)
        m_bDirty = 1;
    const plat::Rect whole{0, 0, int32_t(m_backBuffer.width), int32_t(m_backBuffer.height)};
    bool dirty = m_bDirty.load() != 0;
    if (dirty && (m_nCellWidth == 0 || m_items.empty())) {
        ClearBackground(whole);
        m_nDrawnScrollY = m_nScrollY;
        MarkAllDirty();
        return true;
    }
    for (int32_t i = 0; i < ItemCount(); ++i)
        AnimateHover(i);
    // A scroll alone moves what is drawn and draws what it uncovered.
    const bool scrolled = !dirty && m_nScrollY != m_nDrawnScrollY;
    if (scrolled && !MoveDrawnItems())
        dirty = true;
    // Must follow MoveDrawnItems, which takes the distance to move from the difference between the
    // two values.
    m_nDrawnScrollY = m_nScrollY;
    if (dirty) {
        ClearBackground(whole);
        for (CListItem* item : m_items)
            item->m_bDirty = 1;
        MarkAllDirty();
    }
    const bool drew = DrawDirtyItems(dirty || scrolled);
    // The selection band lies over the items, so it is painted last and only on a full repaint.
    // RubberBandSelect asks for one at each change, which also wipes the band's previous shape.
    if (dirty && m_nPressState != kPressNone && !RectIsEmpty(m_band)) {
        FillRectAlpha(&m_backBuffer, m_band, SkinColour(kSkinGrey235), 64);
        plat::Rect outline{m_band.left, m_band.top, m_band.right - 1, m_band.bottom - 1};
        DrawRectOutline(UIResources().skinImages, &m_backBuffer, outline, SkinColour(kSkinGrey140));
    }
    return drew || dirty || scrolled;
}

// Scrolls by moving drawn rows; false asks Draw for a full repaint instead. Scrolling from 100 to
// 140 gives a shift of -40: everything moves up 40 rows, and in a buffer 400 high rows 360 to 399
// must be drawn. Rows are numbered as they will be after the move. All choices are made before any
// pixel moves, because SamplesStay reads the old picture.
bool CListSprite::MoveDrawnItems() {
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    const int32_t shift = m_nDrawnScrollY - m_nScrollY;  // the drawn rows move down by this
    // The band is drawn over the items, where the pointer is.
    if (m_nCellWidth == 0 || std::abs(shift) >= bh || m_nPressState == kPressBand || !RectIsEmpty(m_band))
        return false;
    // The rows to draw again: those the scroll uncovered, where the fixed
    // background is and where the move took it.
    std::vector<uint8_t> redraw(size_t(bh), 0);
    const auto markRows = [&](int32_t top, int32_t bottom) {
        for (int32_t y = std::max(top, 0); y < std::min(bottom, bh); ++y)
            redraw[size_t(y)] = 1;
    };
    if (shift > 0)
        markRows(0, shift);
    else
        markRows(bh + shift, bh);
    const plat::Rect fixed = FixedBackground();
    if (!RectIsEmpty(fixed)) {
        markRows(fixed.top, fixed.bottom);
        markRows(fixed.top + shift, fixed.bottom + shift);
    }
    // An item is drawn again whole, on a cleared cell, when any of its rows
    // is, when it changed, when it was drawn over, or when the edge of the
    // view cuts it where a draw reads its own pixels (it is drawn from what
    // shows of it); items that left the view with their images are drawn too
    // (which lets the images go).
    std::vector<int32_t> covered(size_t(bh) + 1, 0);
    // Marking an item's rows can cut into other items, which must then be drawn whole too, so this
    // repeats until no row is added. It ends because rows are only ever added. The running sums
    // tell how many rows of a span are marked by one subtraction.
    for (bool grew = true; grew;) {
        grew = false;
        for (int32_t y = 0; y < bh; ++y)
            covered[size_t(y) + 1] = covered[size_t(y)] + redraw[size_t(y)];
        for (CListItem* item : m_items) {
            if (item->m_nX == CListItem::kUnplaced)
                continue;
            const int32_t top = std::max(item->m_nY - m_nScrollY, 0);
            const int32_t bottom = std::min(item->m_nY - m_nScrollY + item->m_nHeight, bh);
            if (top >= bottom) {
                if (item->m_bOnScreen.load() ||
                    ((item->m_scaled.HasPixels() || item->m_captionImage.HasPixels()) && !NearView(*item)))
                    item->m_bDirty = 1;
                continue;
            }
            const bool touched = covered[size_t(bottom)] != covered[size_t(top)];
            if (!touched && !item->m_bDirty && !item->m_bDrawnOver && SamplesStay(*item, shift))
                continue;
            item->m_bDirty = 1;
            // An item showing at rows 300 to 399 with only 360 to 399 marked has 40 of its 100
            // rows marked, so all 100 are marked and another pass follows.
            if (covered[size_t(bottom)] - covered[size_t(top)] != bottom - top) {
                markRows(top, bottom);
                grew = true;
            }
        }
    }
    // Runs of rows kept and of rows drawn again; the kept ones are moved in
    // the order that reads every row before it is written.
    std::vector<std::pair<int32_t, int32_t>> kept, drawn;
    for (int32_t y = 0; y < bh;) {
        int32_t end = y;
        while (end < bh && redraw[size_t(end)] == redraw[size_t(y)])
            ++end;
        (redraw[size_t(y)] ? drawn : kept).emplace_back(y, end);
        y = end;
    }
    // Moving down by 20, a run at 20 to 100 comes from 0 to 80 and one at 110 to 200 from 90 to
    // 180. The lower run must go first, or the upper one would overwrite rows 90 to 100 before
    // they are read.
    if (shift > 0)
        std::reverse(kept.begin(), kept.end());
    // A run names the rows where the pixels land; they come from `shift` rows earlier. The
    // rectangle handed over spans both places.
    for (const auto& [top, bottom] : kept)
        plat::MoveRows(m_backBuffer.Row32(0), m_backBuffer.width,
                       {0, std::min(top, top - shift), bw, std::max(bottom, bottom - shift)}, shift);
    MoveComposedPixels({0, 0, bw, bh}, shift);
    for (const auto& [top, bottom] : drawn) {
        plat::Rect rows{0, top, bw, bottom};
        ClearBackground(rows);
        MarkDirty(rows);
    }
    return true;
}

// Fades in from 64 in steps of 14 (64, 78, 92 and on) up to the full value, and out by halving
// (78, 39, 19 down to 0). The parent side hears of the hover only when it reaches full strength,
// and of its end only when it leaves from there, so a pointer that merely passes by sends nothing.
void CListSprite::AnimateHover(int32_t index) {
    CListItem* item = Item(index);
    if (!item)
        return;
    const uint8_t before = item->m_nHoverAlpha;
    if (index == m_nHovered) {
        if (before < kHoverFull) {
            const int32_t next = std::min<int32_t>(kHoverFull, std::max(64, before + 14));
            item->m_nHoverAlpha = uint8_t(next);
            if (next == kHoverFull)
                PostSpriteMessage(SM_LIST_HOVER, 1, reinterpret_cast<uint64_t>(item));
        }
    } else if (before != 0) {
        item->m_nHoverAlpha = uint8_t(before / 2);
        if (before == kHoverFull)
            PostSpriteMessage(SM_LIST_HOVER, 0, reinterpret_cast<uint64_t>(item));
    }
    // A selected item shows the selection frame in place of the hover frame, so its fade changes
    // nothing on screen.
    if (item->m_nHoverAlpha != before && !item->m_bSelected)
        item->m_bDirty = 1;
}

// `clean` says that the background under the items to draw has just been cleared. Without it an
// item is drawn over its faded former self unless its cell is cleared here.
bool CListSprite::DrawDirtyItems(bool clean) {
    bool drew = false;
    for (int32_t i = 0; i < ItemCount(); ++i) {
        CListItem* item = m_items[size_t(i)];
        if (!item->m_bDirty)
            continue;
        // Its last draw stood in for what a loader held, or the picture it
        // showed was let go to be scaled anew (its thumbnail came, the file
        // changed) and may cover less of the cell: drawn again on a cleared
        // cell, so nothing of the earlier picture stays around the new one.
        const bool retried = item->m_bRetry != 0 || (item->m_bPictureDrawn && !item->m_scaled.HasPixels());
        item->m_bRetry = 0;
        if (retried && item->m_nX != CListItem::kUnplaced) {
            plat::Rect cell = RectIntersect({item->m_nX - m_nScrollX, item->m_nY - m_nScrollY,
                                             item->m_nX - m_nScrollX + item->m_nWidth,
                                             item->m_nY - m_nScrollY + item->m_nHeight},
                                            {0, 0, int32_t(m_backBuffer.width), int32_t(m_backBuffer.height)});
            if (!RectIsEmpty(cell)) {
                ClearBackground(cell);
                MarkDirty(cell);
            }
        }
        drew = DrawItem(i) || drew;
        item->m_bDirty = item->m_bRetry;
        item->m_bDrawnOver = clean || retried ? 0 : 1;
    }
    return drew;
}

// Keeps one hover frame and one selection frame at the current cell size, shared by all items, and
// builds them again when the size differs or the selection frame was dropped.
bool CListSprite::PrepareFrameImages() {
    if (m_hoverFrame.HasPixels() && int32_t(m_hoverFrame.width) == m_nCellWidth &&
        int32_t(m_hoverFrame.height) == m_nCellHeight && m_selectionFrame.HasPixels())
        return true;
    CSkinImages& skin = UIResources().skinImages;
    {
        // The skin image is checked and stretched under the skin's lock, so it cannot be replaced
        // between the two by code that holds the same lock.
        std::lock_guard<plat::CRecursiveLock> lock(skin);
        if (!skin.roundFrame.HasPixels() || m_nCellWidth <= 0 || m_nCellHeight <= 0 ||
            !m_hoverFrame.Create(uint32_t(m_nCellWidth), uint32_t(m_nCellHeight)) ||
            !StretchNineSlice(&m_hoverFrame, &skin.roundFrame, 0, 0))
            return false;
    }
    if (!m_selectionFrame.CopyFrom(&m_hoverFrame))
        return false;
    const uint32_t accent = SkinColour(kSkinAccent) & 0x00FFFFFFu;
    uint32_t* p = m_selectionFrame.Row32(0);
    // The selection frame is the hover frame with each colour replaced by the accent; keeping the
    // alpha preserves its shape and soft edges.
    for (size_t i = 0, n = size_t(m_selectionFrame.width) * m_selectionFrame.height; i < n; ++i)
        p[i] = (p[i] & 0xFF000000u) | accent;
    return true;
}

// Paints in layers that read one another: fade of the old content, frame, picture, reflection,
// caption. The reflection copies picture rows already in the back buffer, and the caption takes
// its tint from a pixel beneath it, so the layers cannot be reordered. Returns false for an item
// that is unplaced or out of view, or whose caption or frame images cannot be made.
bool CListSprite::DrawItem(int32_t index) {
    CListItem* item = Item(index);
    if (!item || item->m_nX == CListItem::kUnplaced)
        return false;
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    plat::Rect cell{item->m_nX - m_nScrollX, item->m_nY - m_nScrollY, item->m_nX - m_nScrollX + item->m_nWidth,
                    item->m_nY - m_nScrollY + item->m_nHeight};
    item->m_bOnScreen = 1;
    item->m_bPictureDrawn = 0;
    if (cell.right <= 0 || cell.bottom <= 0 || cell.left >= bw || cell.top >= bh) {
        // Items within a view's height of the visible part keep their images, so a small scroll
        // back need not make them again.
        if (!NearView(*item))
            item->ReleaseImages();
        item->m_bOnScreen = 0;
        return false;
    }
    // Starts with no samples, so a draw that ends before taking them leaves nothing for
    // SamplesStay to compare.
    item->m_nSampled = 0;
    if (!item->m_captionImage.HasPixels()) {
        int32_t cut = 0;
        const int32_t limit = std::max(1, item->m_nWidth - m_nCaptionIndent - 16);
        if (!RenderText(UIResources().skinImages, item->m_szCaption, &item->m_captionImage, nullptr,
                        m_nViewMode == 4 ? 14 : 13, limit, &cut))
            return false;
        // Decides whether hovering the item brings up a tip with the whole caption.
        item->m_bCaptionCut = cut;
    }
    // The old content fades toward the background by half.
    const uint32_t bg = SkinColour(kSkinText);
    const plat::Rect shade = RectIntersect(cell, {1, 0, bw - 1, bh});
    // A pixel already the background stays as it is. A cell cleared for the
    // draw is all background: the scan skips runs of it.
    for (int32_t y = shade.top; y < shade.bottom; ++y) {
        uint32_t* row = m_backBuffer.Row32(uint32_t(y));
        for (int32_t x = FindOther(row, shade.left, shade.right, bg); x < shade.right;
             x = FindOther(row, x + 1, shade.right, bg)) {
            uint8_t* p = reinterpret_cast<uint8_t*>(row + x);
            // An opaque pixel gets a weight of 128 out of 255, about half: 0 toward 255 becomes
            // 128. A fully transparent one gets weight 0 and is left alone.
            const int32_t w = (p[3] * 128) / 255;
            for (int c = 0; c < 3; ++c) {
                const int32_t target = int32_t((bg >> (8 * c)) & 0xFF);
                p[c] = uint8_t(p[c] + (target - p[c]) * w / 255);
            }
        }
    }
    if (!PrepareFrameImages())
        return false;
    if (item->m_bSelected)
        AlphaBlendOnto(&m_backBuffer, &m_selectionFrame, cell.left, cell.top, false, nullptr, 255);
    else if (item->m_nHoverAlpha)
        AlphaBlendOnto(&m_backBuffer, &m_hoverFrame, cell.left, cell.top, false, nullptr, item->m_nHoverAlpha);
    if (m_nViewMode == 1) {
        MarkDirty(cell);
        return true;
    }
    const Bitmap32* picture = item->GetThumbnail(PictureSize(), m_nViewMode != 4);
    item->m_bPictureDrawn = picture ? 1 : 0;
    if (!picture) {
        MarkDirty(cell);
        return true;
    }
    const int32_t pw = int32_t(picture->width), ph = int32_t(picture->height);
    plat::Rect pic;
    // Mode 2 centres the picture in a box 50 wide that begins 4 pixels into the cell; a picture 30
    // high in a cell of 60 starts 15 down. The larger modes leave 20 pixels below for the
    // reflection and the caption: in mode 3, a square of 100 sits 10 down and 5 in.
    if (m_nViewMode == 2) {
        pic.top = cell.top + (item->m_nHeight - ph) / 2;
        pic.left = cell.left + (50 - pw) / 2 + 4;
    } else {
        pic.top = cell.top + item->m_nHeight - ph - 20;
        pic.left = cell.left + (item->m_nWidth - pw) / 2;
    }
    pic.right = pic.left + pw;
    pic.bottom = pic.top + ph;
    // The picture is blended at 200 of 255 when not selected, so what lies beneath would show
    // through. Opaque background under it keeps the old picture and the hover frame out of the
    // blend.
    if (!item->m_bSelected) {
        const plat::Rect under = RectIntersect(pic, {0, 0, bw, bh});
        for (int32_t y = under.top; y < under.bottom; ++y)
            std::fill_n(m_backBuffer.Row32(uint32_t(y)) + under.left, size_t(std::max(0, under.right - under.left)),
                        bg | 0xFF000000u);
    }
    const int32_t alpha = item->m_bSelected ? 255 : 200;
    AlphaBlendOnto(&m_backBuffer, picture, pic.left, pic.top, false, nullptr, alpha);
    if (m_nViewMode >= 3) {
        // A reflection of the picture's foot on the floor of the cell.
        const int32_t b = cell.bottom;
        const plat::Point floor = FloorSamplePoint(cell);
        // Read before the reflection is written. The floor colour is also kept with the item, so
        // that SamplesStay can tell whether a draw at the new scroll place would see the same one.
        const uint32_t g = m_backBuffer.Row32(uint32_t(floor.y))[floor.x];
        item->m_nFloorSample = g;
        item->m_nSampled |= CListItem::kFloorSampled | (ReflectionCutShort(b) ? CListItem::kReflectionCut : 0);
        const int32_t x0 = std::max(0, cell.left + 3), x1 = std::min(bw, cell.right - 4);
        // Mirrors around the row just below the picture: row k goes to b - 20 + k and comes from b
        // - 20 - k, so k = 1 shows the picture's last row. Rows whose source is outside the buffer
        // are left out, which is why such a draw is flagged as cut.
        for (int32_t k = 0; k < kReflectionRows; ++k) {
            const int32_t dy = b - 20 + k, sy = b - 20 - k;
            if (dy < 0 || dy >= bh || sy < 0 || sy >= bh)
                continue;
            // Strength falls evenly with the distance from the picture. Unselected, it starts at
            // 160 * 200 / 255 = 125 of 256, about half; selected, it starts at 160.
            const int32_t l = (160 - (160 * k) / kReflectionRows) * alpha / 255;
            const uint8_t* s = m_backBuffer.pixels + size_t(sy) * size_t(bw) * 4;
            uint8_t* d = m_backBuffer.pixels + size_t(dy) * size_t(bw) * 4;
            for (int32_t x = x0; x < x1; ++x) {
                for (int c = 0; c < 3; ++c)
                    d[x * 4 + c] = uint8_t((l * s[x * 4 + c] + (256 - l) * int32_t((g >> (8 * c)) & 0xFF)) / 256);
                d[x * 4 + 3] = 255;
            }
        }
    }
    const plat::Point sample = CaptionSamplePoint(cell);
    // Taken after the reflection and before the caption, so it is the pixel that DrawCaption reads
    // for its tint.
    item->m_nCaptionSample = m_backBuffer.Row32(uint32_t(sample.y))[sample.x];
    item->m_nSampled |= CListItem::kCaptionSampled;
    DrawCaption(index, cell, pic);
    MarkDirty(cell);
    return true;
}

// True within one view height above or below the visible part. In a view of 400, an item 130 high
// is near with its top from -529 to 799 relative to the view. The sums are in 64 bits because
// positions can reach the top of the 32-bit range.
bool CListSprite::NearView(const CListItem& item) const {
    const int64_t view = ViewHeight(), top = int64_t(item.m_nY) - m_nScrollY;
    return top + item.m_nHeight > -view && top < 2 * view;
}

// Just inside the cell's top left corner, held within the buffer. For a cell cut by the edge it is
// therefore an edge pixel, and the colour found can change as the list scrolls.
plat::Point CListSprite::CaptionSamplePoint(const plat::Rect& cell) const {
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    return {int32_t(Clamp(cell.left + 1, 0, bw - 1)), int32_t(Clamp(cell.top + 1, 0, bh - 1))};
}

plat::Point CListSprite::FloorSamplePoint(const plat::Rect& cell) const {
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    return {int32_t(Clamp(cell.left + 1, 0, bw - 1)), int32_t(Clamp(cell.bottom - 1, 0, bh - 1))};
}

// Follows the row arithmetic of the reflection loop in DrawItem, and the two must change together.
// With a cell bottom at 22, k = 3 writes row 5 but would read row -1, so that reflection is cut.
bool CListSprite::ReflectionCutShort(int32_t cellBottom) const {
    const int32_t bh = int32_t(m_backBuffer.height);
    for (int32_t k = 0; k < kReflectionRows; ++k) {
        const int32_t dy = cellBottom - 20 + k, sy = cellBottom - 20 - k;
        if (dy >= 0 && dy < bh && (sy < 0 || sy >= bh))
            return true;
    }
    return false;
}

// Tells whether drawing the item at its new place would read the same colours as its last draw
// did; only then may its pixels simply be moved. It must run before the move, while the pixel that
// will land on row y is still at y - shift. A reflection that was cut, or would be now, forces a
// new draw.
bool CListSprite::SamplesStay(const CListItem& item, int32_t shift) const {
    const plat::Rect cell{item.m_nX - m_nScrollX, item.m_nY - m_nScrollY, item.m_nX - m_nScrollX + item.m_nWidth,
                          item.m_nY - m_nScrollY + item.m_nHeight};
    // The sample points lie on rows of the item that the move keeps.
    const auto drawn = [&](plat::Point p) { return m_backBuffer.Row32(uint32_t(p.y - shift))[p.x]; };
    if (item.m_nSampled & CListItem::kReflectionCut)
        return false;
    if ((item.m_nSampled & CListItem::kFloorSampled) &&
        (ReflectionCutShort(cell.bottom) || drawn(FloorSamplePoint(cell)) != item.m_nFloorSample))
        return false;
    return !(item.m_nSampled & CListItem::kCaptionSampled) || drawn(CaptionSamplePoint(cell)) == item.m_nCaptionSample;
}

// Weighs green 6, red 3 and blue 1 out of 10: white gives 255 and pure red 765 / 10 = 76.
uint32_t CListSprite::GreyOf(uint32_t pixel) {
    const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return (6 * g + 3 * r + b) / 10;
}

// Uses the first byte of each mask pixel as coverage and moves the colour that far toward the
// grey: coverage 255 takes 0 to 234 for a grey of 235. Pixels without coverage keep their alpha as
// well; touched ones become opaque. Parts outside the buffer are skipped.
void CListSprite::BlendMaskToward(const Bitmap32& mask, int32_t x, int32_t y, int32_t columns, uint32_t grey) {
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    const int32_t cols = std::min<int32_t>(columns, int32_t(mask.width));
    for (int32_t my = 0; my < int32_t(mask.height); ++my) {
        const int32_t dy = y + my;
        if (dy < 0 || dy >= bh)
            continue;
        const uint8_t* m = mask.pixels + size_t(my) * mask.width * 4;
        uint8_t* d = m_backBuffer.pixels + size_t(dy) * size_t(bw) * 4;
        for (int32_t mx = 0; mx < cols; ++mx) {
            const int32_t dx = x + mx;
            const int32_t cover = m[mx * 4];
            if (dx < 0 || dx >= bw || cover == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                d[dx * 4 + c] = uint8_t(d[dx * 4 + c] + ((cover * (int32_t(grey) - d[dx * 4 + c])) >> 8));
            d[dx * 4 + 3] = 255;
        }
    }
}

void CListSprite::DrawCaption(int32_t index, const plat::Rect& cell, const plat::Rect&) {
    CListItem* item = Item(index);
    if (!item || !item->m_captionImage.HasPixels())
        return;
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    const plat::Point sample = CaptionSamplePoint(cell);
    const uint32_t s = GreyOf(m_backBuffer.Row32(uint32_t(sample.y))[sample.x]);
    const uint32_t g0 = GreyOf(SkinColour(kSkinGrey235));
    // A selected item's caption is almost the pure text grey, while others take 56 parts in 256
    // from what lies beneath: text grey 235 over 255 gives 239.
    const uint32_t grey = item->m_bSelected ? (255 * g0 + s) / 256 : (200 * g0 + 56 * s) / 256;
    const Bitmap32& mask = item->m_captionImage;
    const int32_t cw = int32_t(mask.width), ch = int32_t(mask.height);
    const int32_t right = cell.right - 8;
    int32_t x, y;
    // In mode 2 the caption stands right of the picture box, which ends 54 pixels in. Otherwise it
    // is centred near the foot: a cell of 110 has 94 pixels of room, so a caption 60 wide starts
    // at 8 + 17 = 25.
    if (m_nViewMode == 2) {
        x = cell.left + 58;
        y = cell.top + 2;
    } else {
        x = cell.left + 8;
        if (cw < right - x)
            x += (right - x - cw) / 2;
        y = cell.bottom - ch - 4;
    }
    if (cw < right - x) {
        plat::Rect clip{x, y, right, y + 16};
        DrawTextMask(&m_backBuffer, &mask, x, y, SkinGrey(grey), &clip);
        return;
    }
    // A caption that fills its room is stopped 8 pixels short, and two dots on its last row mark
    // the cut.
    BlendMaskToward(mask, x, y, right - x - 8, grey);
    const int32_t row = y + ch - 1;
    if (row >= 0 && row < bh)
        for (int32_t dot : {right - 6, right - 2})
            if (dot >= 0 && dot < bw)
                m_backBuffer.Row32(uint32_t(row))[dot] = SkinGrey(grey);
}

// --------------------------------------------------------------- selection

void CListSprite::NotifyParent(uint32_t code, int32_t index) {
    // Sent only to a parent that takes input. An index of -1, for no item, is sign-extended and
    // arrives as all ones.
    if (m_pParent && m_pParent->IsInput())
        m_pParent->PostSpriteMessage(code, uint64_t(int64_t(index)), reinterpret_cast<uint64_t>(Item(index)), this);
}

// Without multiple selection each mode acts as single. The item becomes the starting point for the
// keys even when the selection does not change. A single selection of no item clears everything
// and is still reported.
void CListSprite::SelectItem(int32_t index, int32_t mode) {
    if (!m_bMultipleSelection)
        mode = kSelectSingle;
    CListItem* target = Item(index);
    if (target)
        m_pKeyItem = target;
    {
        CDrawLock g(this);
        switch (mode) {
        case kSelectToggle:
            if (target) {
                target->m_bSelected = !target->m_bSelected;
                target->m_bDirty = 1;
            }
            break;
        case kSelectRange:
            if (target) {
                // The range runs from the lowest selected item before the target, if there is one:
                // with 2 and 5 selected, 8 selects 2 to 8. Otherwise it runs up to the first
                // selected one after it: with 9 selected, 4 selects 4 to 8 and 9 stays as it is.
                // With nothing else selected it is the target alone, and no item is deselected.
                int32_t from = index, to = index;
                int32_t before = -1, after = -1;
                for (int32_t i = 0; i < index && before < 0; ++i)
                    if (m_items[size_t(i)]->m_bSelected)
                        before = i;
                if (before >= 0) {
                    from = before;
                } else {
                    for (int32_t i = index + 1; i < ItemCount() && after < 0; ++i)
                        if (m_items[size_t(i)]->m_bSelected)
                            after = i;
                    if (after >= 0)
                        to = after - 1;
                }
                for (int32_t i = from; i <= to; ++i) {
                    m_items[size_t(i)]->m_bSelected = 1;
                    m_items[size_t(i)]->m_bDirty = 1;
                }
            }
            break;
        default:
            // Choosing an item that is already selected keeps the whole selection, others
            // included, and sends no message.
            if (mode == kSelectSingle && target && target->m_bSelected)
                return;
            for (CListItem* item : m_items)
                if (item->m_bSelected) {
                    item->m_bSelected = 0;
                    item->m_bDirty = 1;
                }
            if (target) {
                target->m_bSelected = 1;
                target->m_bDirty = 1;
            }
            break;
        }
    }
    NotifyParent(SM_LIST_SELECT, index);
}

// The selection becomes the items whose centres lie in the band, so items it has left are
// deselected again. The band itself changed, so the whole list is repainted. No message is sent
// from here.
void CListSprite::RubberBandSelect() {
    CDrawLock g(this);
    for (CListItem* item : m_items) {
        const plat::Point centre{item->m_nX - m_nScrollX + item->m_nWidth / 2,
                                 item->m_nY - m_nScrollY + item->m_nHeight / 2};
        const int32_t inside = RectContains(m_band, centre) ? 1 : 0;
        if (item->m_bSelected != inside) {
            item->m_bSelected = inside;
            item->m_bDirty = 1;
        }
    }
    m_bDirty = 1;
}

// Tests where the items are now, also in mid-glide, not where they are going. Each cell is reduced
// by 5 pixels on every side, so a row 20 high answers on 10 of them and the gaps count as no item.
int32_t CListSprite::ItemFromPoint(plat::Point point) const {
    CDrawLock g(const_cast<CListSprite*>(this));
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const CListItem* item = m_items[size_t(i)];
        const plat::Rect cell{item->m_nX - m_nScrollX + 5, item->m_nY - m_nScrollY + 5,
                              item->m_nX - m_nScrollX + item->m_nWidth - 5, item->m_nY - m_nScrollY + item->m_nHeight - 5};
        if (RectContains(cell, point))
            return i;
    }
    return -1;
}

int32_t CListSprite::FirstSelectedIndex() const {
    for (int32_t i = 0; i < ItemCount(); ++i)
        if (m_items[size_t(i)]->m_bSelected)
            return i;
    return -1;
}

// Scrolls by the least amount that shows the item's target cell, so the view is right once a glide
// has ended. A cell of 130 with its target at 520 in a view of 400 scrolls to 250. Returns true
// only when the scroll moved, which tells OnKeyDown whether a repaint is still to be asked for.
bool CListSprite::EnsureItemVisible(int32_t index) {
    CListItem* item = Item(index);
    if (!item)
        return false;
    bool changed = false;
    {
        CDrawLock g(this);
        const int32_t before = m_nScrollY;
        if (item->m_nTargetY < m_nScrollY)
            m_nScrollY = item->m_nTargetY;
        else if (item->m_nTargetY > m_nScrollY + ViewHeight() - m_nCellHeight)
            m_nScrollY = item->m_nTargetY + m_nCellHeight - ViewHeight();
        if (m_nScrollY != before) {
            ClampScroll();
            // The next frame draws the list as at the new place: by moving
            // what is drawn and drawing what that cannot give, as a wheel
            // scroll does.
            changed = m_nScrollY != before;
        }
    }
    if (changed)
        UpdateScrollBar();
    return changed;
}

// --------------------------------------------------------------- input

bool CListSprite::OverScrollBar(plat::Point point) const {
    return m_scrollBar.m_bVisible.load() && RectContains(m_scrollBar.m_rect, point);
}

void CListSprite::OnMouseMove(plat::Point point, uint32_t flags) {
    CMoveOverSprite::OnMouseMove(point, flags);
    if (OverScrollBar(point))
        return;
    if (m_nPressState == kPressed) {
        // Sideways travel turns the press into a band selection, and it stays one until the press
        // ends. Up to then the drag scrolls.
        if (std::abs(point.x - m_pressPoint.x) > kBandTravel) {
            m_nPressState = kPressBand;
        } else {
            {
                CDrawLock g(this);
                // The content follows the pointer: pressed at y 300 with scroll 100, a move up to
                // 250 gives 150. Counting from the press, not from the last move, keeps clamping
                // from adding up errors.
                m_nScrollY = m_nPressScrollY + m_pressPoint.y - point.y;
                ClampScroll();
            }
            UpdateScrollBar();
        }
    }
    if (m_nPressState == kPressBand) {
        {
            CDrawLock g(this);
            m_band = {std::min(point.x, m_pressPoint.x), std::min(point.y, m_pressPoint.y),
                      std::max(point.x, m_pressPoint.x), std::max(point.y, m_pressPoint.y)};
        }
        RubberBandSelect();
    }
    // Comes after the drag handling, so scrolling and band selection go on beyond the edge while
    // the mouse is captured.
    if (point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= Height()) {
        if (m_pWindow)
            m_pWindow->RequestHideTooltip();
        return;
    }
    const int32_t hovered = ItemFromPoint(point);
    if (hovered != m_nHovered) {
        {
            CDrawLock g(this);
            m_nHovered = hovered;
        }
        CListItem* item = Item(hovered);
        if (m_pWindow) {
            // The tip appears below the cell, and only when the drawn caption had to be cut.
            if (item && item->m_bCaptionCut) {
                plat::Point at{item->m_nX - m_nScrollX, item->m_nY - m_nScrollY + item->m_nHeight};
                PointToWindow(at);
                m_pWindow->ShowTooltip(at.x, at.y, item->m_szCaption, 0, false, this);
            } else {
                m_pWindow->RequestHideTooltip();
            }
        }
        m_bDirty = 1;
    }
    OnSetCursor(point);
}

// A press on the scroll bar goes to it in its own coordinates and starts no list drag. Elsewhere
// the point and the scroll are remembered as the base for OnMouseMove, and the capture keeps the
// drag alive outside the list.
void CListSprite::OnLButtonDown(plat::Point point, uint32_t flags) {
    if (m_pWindow)
        m_pWindow->RequestHideTooltip();
    if (OverScrollBar(point)) {
        m_scrollBar.OnLButtonDown({point.x - m_scrollBar.m_rect.left, point.y - m_scrollBar.m_rect.top}, flags);
        return;
    }
    m_nPressState = kPressed;
    m_pressPoint = point;
    {
        CDrawLock g(this);
        m_band = {};
    }
    if (m_pWindow)
        m_pWindow->SetMouseCapture(this);
    m_nPressScrollY = m_nScrollY;
    CMessageSprite::OnLButtonDown(point, flags);
}

void CListSprite::OnLButtonUp(plat::Point point, uint32_t flags) {
    if (m_nPressState != kPressNone) {
        // Only a release close to the press on both axes is a click; after a drag or a band the
        // selection stays as it is.
        if (std::abs(point.x - m_pressPoint.x) < kClickSlop && std::abs(point.y - m_pressPoint.y) < kClickSlop) {
            const int32_t index = ItemFromPoint(point);
            CListItem* item = Item(index);
            if (flags & kModeKeyCtrl) {
                bool post = true;
                {
                    CDrawLock g(this);
                    // With single selection, Ctrl on the selected item does nothing and sends
                    // nothing; on another it moves the selection there, and on empty space it
                    // clears it. With multiple selection it toggles the item, and a click on empty
                    // space changes nothing but is still reported.
                    if (!m_bMultipleSelection) {
                        if (item && item->m_bSelected) {
                            post = false;
                        } else {
                            for (CListItem* other : m_items)
                                if (other->m_bSelected) {
                                    other->m_bSelected = 0;
                                    other->m_bDirty = 1;
                                }
                            if (item) {
                                item->m_bSelected = 1;
                                item->m_bDirty = 1;
                            }
                        }
                    } else if (item) {
                        item->m_bSelected = !item->m_bSelected;
                        item->m_bDirty = 1;
                    }
                }
                if (post)
                    NotifyParent(SM_LIST_SELECT, index);
            } else {
                SelectItem(index, (flags & kModeKeyShift) ? kSelectRange : kSelectSingle);
            }
        }
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        m_bHovered = 0;  // the hover capture went too: the next move inside takes it again
        m_nPressState = kPressNone;
        {
            CDrawLock g(this);
            m_band = {};
        }
        m_bDirty = 1;
        CMessageSprite::OnLButtonUp(point, flags);
    }
    if (OverScrollBar(point))
        m_scrollBar.OnLButtonUp({point.x - m_scrollBar.m_rect.left, point.y - m_scrollBar.m_rect.top}, flags);
}

// Ends the press without a click, so the selection reached so far stays and the band disappears.
void CListSprite::OnCaptureLost() {
    m_nPressState = kPressNone;
    CDrawLock g(this);
    m_band = {};
}

void CListSprite::OnLButtonDblClk(plat::Point point, uint32_t flags) {
    // Over the scroll bar it goes where the press went: an arrow steps at every click.
    if (OverScrollBar(point))
        m_scrollBar.OnLButtonDblClk({point.x - m_scrollBar.m_rect.left, point.y - m_scrollBar.m_rect.top}, flags);
    else
        NotifyParent(SM_LIST_ACTIVATE, ItemFromPoint(point));
}

void CListSprite::OnMouseWheel(plat::Point, int32_t delta) {
    if (!m_backBuffer.HasPixels())
        return;
    // A tip named the item the wheel moves away from under the pointer.
    if (m_pWindow)
        m_pWindow->RequestHideTooltip();
    {
        CDrawLock g(this);
        // The delta is used directly as pixels, a positive one scrolling toward the top: 120 from
        // scroll 200 gives 80.
        m_nScrollY -= delta;
        ClampScroll();
    }
    UpdateScrollBar();
}

int32_t CListSprite::OnSpriteMessage(SpriteMessage* message) {
    const uint32_t code = message->code;
    if (code == SM_SCROLL_ARROW || code == SM_SCROLL_ARROW_2 || code == SM_SCROLLED) {
        {
            CDrawLock g(this);
            // The arrows step 4 pixels. A step down may pass the end here, because UpdateScrollBar
            // clamps it: with a limit of 120, 118 becomes 122 and then 120. For a dragged thumb
            // the bar's own position is taken over.
            if (code == SM_SCROLL_ARROW && m_nScrollY > 0)
                m_nScrollY = std::max(0, m_nScrollY - 4);
            else if (code == SM_SCROLL_ARROW_2 && m_nScrollY < m_nContentHeight - ViewHeight())
                m_nScrollY += 4;
            else if (code == SM_SCROLLED)
                m_nScrollY = m_scrollBar.m_nPos.load();
        }
        UpdateScrollBar();
    }
    return CMoveOverSprite::OnSpriteMessage(message);
}

void CListSprite::GetValue(char16_t* buffer, size_t size) {
    if (buffer && size)
        buffer[0] = 0;
}

// The movement keys shift only the highlight and the key item; Enter and Space select. Ctrl wins
// over Shift. With no current item, the backward keys start at the last item and the forward keys
// at the first.
void CListSprite::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    const int32_t count = ItemCount();
    if (count == 0)
        return;
    const plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    const bool ctrl = wnd && wnd->GetKeyState(plat::VK_CONTROL) < 0;
    const bool shift = wnd && wnd->GetKeyState(plat::VK_SHIFT) < 0;
    const int32_t mode = ctrl ? kSelectToggle : shift ? kSelectRange : kSelectSingle;
    int32_t current = -1;
    // The key item is kept as a pointer and looked up each time, so it survives a sort that
    // changes the indexes. The first selected item serves when there is none.
    for (int32_t i = 0; i < count && m_pKeyItem && current < 0; ++i)
        if (m_items[size_t(i)] == m_pKeyItem)
            current = i;
    if (current < 0)
        current = FirstSelectedIndex();
    // Counted in items, not rows: 6 columns in a view of 400 with cells of 130 give 2400 / 130 =
    // 18. At least 1, so the page keys move even in a tiny view.
    const int32_t page = m_nCellHeight > 0 ? std::max(1, m_nColumns * ViewHeight() / m_nCellHeight) : 1;
    const int32_t last = count - 1;
    int32_t next = current;
    switch (key) {
    case plat::VK_RETURN:
        if (current >= 0) {
            SelectItem(current, mode);
            if (!shift && !ctrl)
                NotifyParent(SM_LIST_ACTIVATE, current);
        }
        return;
    case ' ':
        if (current >= 0)
            SelectItem(current, mode);
        return;
    case plat::VK_PRIOR: next = current < 0 ? last : std::max(0, current - page); break;
    case plat::VK_NEXT: next = current < 0 ? 0 : std::min(last, current + page); break;
    case plat::VK_END: next = last; break;
    case plat::VK_HOME: next = 0; break;
    case plat::VK_LEFT: next = current < 0 ? last : std::max(0, current - 1); break;
    // Up and Down keep the column except at the ends, where the move stops at the first or last
    // item: from item 3 in 6 columns, Up goes to item 0.
    case plat::VK_UP: next = current < 0 ? last : std::max(0, current - m_nColumns); break;
    case plat::VK_RIGHT: next = current < 0 ? 0 : std::min(last, current + 1); break;
    case plat::VK_DOWN: next = current < 0 ? 0 : std::min(last, current + m_nColumns); break;
    default: return;
    }
    if (next == current)
        return;
    {
        CDrawLock g(this);
        // Sharing the hover index lets AnimateHover fade the key target in just like an item under
        // the mouse.
        m_nHovered = next;
        m_pKeyItem = Item(next);
    }
    // A scroll draws the list anew as well (the items whose hover changed
    // are drawn again whole).
    if (!EnsureItemVisible(next))
        m_bDirty = 1;
}
