/*
 * Keeps a tree of rectangles with pixel buffers of their own and blends them onto a target bitmap.
 * Create sets geometry, buffer and registration. Update then runs the children before the sprite's
 * own Draw, while ComposeSprite paints the sprite before its children, so that they lie on top.
 * Changes travel upward: a marked rectangle is shifted from sprite to parent until it reaches the
 * window's tile map. Threads share this state under the window's frame lock, which is taken before
 * a sprite's own lock. Without a window there is no frame lock, and the guards do nothing.
 */
#include "ui/Sprite.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "imagecore/Resample.h"
#include "platform/Compiler.h"
#include "ui/AlphaTables.h"
#include "ui/MessageSprite.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"

namespace {

// Holds the frame lock of a sprite's window, when it has one.
class FrameGuard {
public:
    // The lock is looked up once and kept, so the destructor unlocks the same one even when
    // m_pWindow is set to null while the guard lives, as Create does when it fails.
    explicit FrameGuard(const CSprite* sprite) : lock_(sprite->FrameLock()) {
        if (lock_)
            lock_->Lock();
    }
    ~FrameGuard() {
        if (lock_)
            lock_->Unlock();
    }
    // A copy would unlock a second time for a single Lock.
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    plat::CRecursiveLock* lock_;
};

// Saturates instead of wrapping, so an edge pushed past the int32 range stays at its end and does
// not change sign.
int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// With end set, the index is one past the last tile touched: 65 gives (65 + 63) / 64 = 2, and 64
// gives 1. Without it, 65 gives tile 1. Truncation puts -10 in tile 0, so callers handle negative
// edges themselves.
int32_t TileIndex(int64_t v, bool end) {
    // Truncation toward zero, as the tile ranges are defined.
    return ClampToInt32((end ? v + kSpriteTileSize - 1 : v) / kSpriteTileSize);
}

// The pixels of [from, n) of s from `from` on, four at a time, while all
// four have full alpha: the start of the group that does not, or the last
// group of four. Left unchecked by ThreadSanitizer, whose check of each read
// took a fifth of a list's frame under it: every pixel it looks at is read
// again, checked, by the copy or the blend that follows.
UNCHECKED_BY_TSAN int64_t CoveringFours(const uint32_t* s, int64_t from, int64_t n) {
    int64_t run = from;
    // The AND of four words has 0xFF as its top byte only if all four alphas are 0xFF; the colour
    // bits below cannot change the comparison. With n = 10 and all pixels opaque it stops at 8,
    // and the caller tests the last two singly.
    while (run + 4 <= n && (s[run] & s[run + 1] & s[run + 2] & s[run + 3]) >= 0xFF000000u)
        run += 4;
    return run;
}

}  // namespace

CSprite::CSprite() = default;

CSprite::~CSprite() {
    if (m_pWindow)
        m_pWindow->ForgetSprite(this);
    if (m_nRegistryId) {
        UnregisterSprite(m_nRegistryId);
        m_nRegistryId = 0;
    }
    {
        // m_pWindow is still set here, so the parent's list changes under the frame lock and a
        // walk of it under the same lock cannot meet the entry half removed.
        FrameGuard g(this);
        if (m_pParent) {
            std::erase(m_pParent->m_children, this);
            m_pParent = nullptr;
        }
    }
    // Derived overrides are gone by now, so a subclass that must free more has to do so in its own
    // destructor.
    CSprite::Release(1);
}

plat::CRecursiveLock* CSprite::FrameLock() const {
    return m_pWindow ? &m_pWindow->FrameLock() : nullptr;
}

// --- virtual operations ---

bool CSprite::Update(uint32_t now) {
    if (now == 0)
        m_bDirty = 1;
    FrameGuard g(this);
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    // Has to come before the tiles are filled: a new buffer sets m_bDirty, and this same frame
    // then redraws the whole sprite.
    if (!EnsureBackBuffer())
        return false;
    // Starts the frame's tile map: all 1 for a full redraw, otherwise all 0. It must precede the
    // child updates and Draw, because their marks land in this map and would be wiped by a later
    // fill.
    std::fill(m_tiles.begin(), m_tiles.end(), uint8_t(m_bDirty.load() ? 1 : 0));
    bool childDrew = false;
    // By index: a Draw may add children.
    for (size_t i = 0; i < m_children.size(); ++i) {
        CSprite* child = m_children[i];
        // A hidden child is not updated and keeps its m_bDirty for the time it is shown again.
        if (child->m_bVisible.load() && child->Update(now))
            childDrew = true;
    }
    const bool drew = Draw(now);
    // Cleared only after Draw, which can still read the flag to tell a full redraw from a partial
    // one.
    m_bDirty = 0;
    return drew || childDrew;
}

void CSprite::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    FrameGuard g(this);
    // The sums are made in 64 bits and clamped: x = 2147483600 with width 100 ends at INT32_MAX,
    // not at a negative right edge.
    const plat::Rect next{x, y, ClampToInt32(int64_t(x) + width), ClampToInt32(int64_t(y) + height)};
    const bool moved = next.left != m_rect.left || next.top != m_rect.top || next.right != m_rect.right ||
                       next.bottom != m_rect.bottom;
    // What lay below the old place is composed again, and the new place shown.
    if (moved && !m_tiles.empty()) {
        // A zero rectangle stands for the whole sprite. This mark has to be made before m_rect
        // changes, since MarkDirtyLocked shifts by m_rect on its way to the parent.
        plat::Rect whole{};
        MarkDirtyLocked(whole, 1);
    }
    m_rect = next;
    // Set even when the rectangle is the same, so each call leads to a redraw. The buffer itself
    // gets its new size in the next EnsureBackBuffer.
    m_bDirty = 1;
    if (moved && !m_tiles.empty()) {
        plat::Rect whole{};
        MarkDirtyLocked(whole, 1);
    }
}

plat::Rect CSprite::GetFocusRect() { return plat::Rect{}; }

bool CSprite::OnCreate() { return true; }

bool CSprite::HasContentIn(const plat::Rect&) { return true; }

bool CSprite::Draw(uint32_t) { return false; }

// Works in two steps: the sprite's own pixels and child list are taken away under the locks, then
// the children are released from a local list. A second call finds nothing left, which happens
// when the destructor follows an explicit Release.
void CSprite::Release(int32_t flag) {
    std::vector<CSprite*> children;
    {
        FrameGuard g(this);
        {
            std::lock_guard<plat::CRecursiveLock> own(m_lock);
            ReleasePixels(&m_backBuffer);
            // Swapping with an empty vector gives the memory back; clear() would keep the
            // capacity.
            std::vector<uint8_t>().swap(m_tiles);
            m_nTileCols = m_nTileRows = 0;
        }
        children.swap(m_children);
        // With the parent link cut, a child's destructor does not search this sprite's list for
        // itself.
        for (CSprite* child : children)
            child->m_pParent = nullptr;
    }
    for (CSprite* child : children) {
        child->Release(flag);
        // Children that are not owned lose their pixels and their own children too, but the object
        // stays alive, without a parent, for its owner to delete.
        if (child->m_bOwned)
            delete child;
    }
}

// --- creation and the tree ---

bool CSprite::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer) {
    if (!window && parent)
        window = parent->m_pWindow;
    if (m_nRegistryId) {  // created again: the old registration goes
        UnregisterSprite(m_nRegistryId);
        m_nRegistryId = 0;
    }
    // Set before the guard below is built, because the guard finds its lock through m_pWindow.
    m_pWindow = window;
    {
        FrameGuard g(this);
        // An existing parent wins, so creating a sprite again, or after AddChild, does not move it
        // in the tree.
        if (!m_pParent)
            m_pParent = parent;
        m_nId = id;
        m_rect = rect;
        m_nLayer = layer;
        try {
            m_children.reserve(32);
        } catch (const std::bad_alloc&) {
            m_pWindow = nullptr;
            return false;
        }
    }
    if (!EnsureBackBuffer() || !OnCreate()) {
        // Unregistered, the window would not detach it when it goes.
        FrameGuard g(this);
        m_pWindow = nullptr;
        return false;
    }
    // Registration comes last, so PostSpriteMessageTo cannot resolve a sprite whose OnCreate has
    // not yet succeeded.
    m_nRegistryId = RegisterSprite(static_cast<const CSprite*>(this), window);
    return true;
}

// Leaves m_bOwned as it is, so adding a child does not by itself hand over its deletion. A child
// already in the list keeps its place in the order and is not entered twice.
void CSprite::AddChild(CSprite* child) {
    if (!child || child == this)
        return;
    FrameGuard g(this);
    // Without this the old parent would go on updating and composing the child as well.
    if (child->m_pParent && child->m_pParent != this)
        std::erase(child->m_pParent->m_children, child);
    child->m_pParent = this;
    if (std::find(m_children.begin(), m_children.end(), child) == m_children.end())
        m_children.push_back(child);
}

bool CSprite::RemoveChild(CSprite* child) {
    FrameGuard g(this);
    // The pointer is only compared until it is found, so null or a pointer that is not in the list
    // gives false without being dereferenced.
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return false;
    m_children.erase(it);
    if (child->m_pParent == this)
        child->m_pParent = nullptr;
    return true;
}

void CSprite::Detach() {
    FrameGuard g(this);
    if (m_pParent)
        m_pParent->RemoveChild(this);
    else if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(this);
}

// Creates or replaces the buffer when size or tile map do not match the rectangle, and is cheap
// when they do. True can also mean an empty rectangle without any pixels, so a caller that touches
// pixels still has to test for them.
bool CSprite::EnsureBackBuffer() {
    FrameGuard g(this);
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    const int64_t w = Width(), h = Height();
    if (w <= 0 || h <= 0) {
        // Nothing to show: a buffer of an earlier size must not be composed.
        ReleasePixels(&m_backBuffer);
        return true;
    }
    // The product cannot overflow: both sides are below 2^31, so the byte count stays below 2^64.
    if (uint64_t(w) * uint64_t(h) * 4 > kMaxPixelBytes)
        return false;
    // Partly covered tiles count: 100 x 65 pixels need 2 columns and 2 rows.
    const int32_t cols = TileIndex(w, true), rows = TileIndex(h, true);
    if (m_backBuffer.HasPixels() && int64_t(m_backBuffer.width) == w && int64_t(m_backBuffer.height) == h &&
        m_nTileCols == cols && m_nTileRows == rows && !m_tiles.empty())
        return true;
    try {
        m_tiles.assign(size_t(cols) * size_t(rows), 0);
    } catch (const std::bad_alloc&) {
        m_tiles.clear();
        m_nTileCols = m_nTileRows = 0;
        return false;
    }
    m_nTileCols = cols;
    m_nTileRows = rows;
    if (!m_backBuffer.Create(uint32_t(w), uint32_t(h)))
        return false;
    ClearRows(m_backBuffer.pixels, m_backBuffer.height, size_t(m_backBuffer.width) * 4);
    // A new buffer holds none of the sprite's drawing, so the whole area is marked and the next
    // Draw is asked for everything.
    plat::Rect whole{};
    MarkDirtyLocked(whole, 1);
    m_bDirty = 1;
    return true;
}

void CSprite::MarkDirty(plat::Rect& rect, uint8_t value) {
    FrameGuard g(this);
    MarkDirtyLocked(rect, value);
}

void CSprite::MarkAllDirty() {
    plat::Rect whole{};
    MarkDirty(whole, 1);
}

void CSprite::MoveComposedPixels(plat::Rect rect, int32_t dy) {
    FrameGuard g(this);
    rect = RectIntersect(rect, {0, 0, Width(), Height()});
    if (RectIsEmpty(rect))
        return;
    // Where an ancestor cuts the sprite off, the window may hold other pixels.
    plat::Rect shown = rect;
    // RectToWindow adds the sprite's own origin too, so a rectangle in its own coordinates is what
    // it expects.
    RectToWindow(shown);
    plat::Rect inWindow = shown;
    // Cuts the area by every ancestor's rectangle. If the result differs from the uncut one, part
    // of it is hidden: a sprite 100 high in a parent 60 high keeps only 60 rows and is marked
    // dirty instead.
    for (const CSprite* s = m_pParent; s; s = s->m_pParent) {
        plat::Rect area{0, 0, s->Width(), s->Height()};
        s->RectToWindow(area);
        inWindow = RectIntersect(inWindow, area);
    }
    // With an alpha below 255 the window's pixels have the background mixed in, and moving them
    // would drag that background along.
    if (!m_pWindow || inWindow != shown || m_bClosing.load() || !IsEffectivelyVisible() || EffectiveAlpha() != 255 ||
        !HasContentIn(rect)) {
        MarkDirtyLocked(rect, 1);
        return;
    }
    m_pWindow->MoveComposed(this, inWindow, dy);
}

void CSprite::MarkDirtyLocked(plat::Rect& rect, uint8_t value) {
    // Only the width is tested for the whole-sprite meaning. The caller's rectangle is rewritten,
    // and if the sprite itself has no width, nothing is marked.
    if (rect.right == rect.left)
        rect = plat::Rect{0, 0, Width(), Height()};
    if (rect.right == rect.left || m_tiles.empty())
        return;
    // The range is half open: left 70 and right 130 give c0 = 1 and c1 = 3, so columns 1 and 2 are
    // marked.
    int32_t c0 = TileIndex(rect.left, false), r0 = TileIndex(rect.top, false);
    int32_t c1 = TileIndex(rect.right, true), r1 = TileIndex(rect.bottom, true);
    // A rectangle outside the sprite marks none of its tiles but still the area above it.
    if (c1 >= 0 && r1 >= 0) {
        c0 = std::max(c0, 0);
        r0 = std::max(r0, 0);
        if (c0 < m_nTileCols && r0 < m_nTileRows) {
            c1 = std::min(c1, m_nTileCols);
            r1 = std::min(r1, m_nTileRows);
            for (int32_t r = r0; r < r1; ++r)
                std::memset(&m_tiles[size_t(r) * size_t(m_nTileCols) + size_t(c0)], value, size_t(c1 - c0));
        }
    }
    plat::Rect moved{ClampToInt32(int64_t(rect.left) + m_rect.left), ClampToInt32(int64_t(rect.top) + m_rect.top),
                     ClampToInt32(int64_t(rect.right) + m_rect.left),
                     ClampToInt32(int64_t(rect.bottom) + m_rect.top)};
    // The parent gets 1 whatever value was passed, so clearing a child's tiles still marks the
    // area above it.
    if (m_pParent)
        m_pParent->MarkDirtyLocked(moved, 1);
    else if (m_pWindow)
        m_pWindow->MarkTiles(moved);
}

void CSprite::SetVisible(bool visible) {
    if ((m_bVisible.load() != 0) == visible)
        return;
    // Showing needs no mark here: hiding freed the buffer, so the next Update makes a new one, and
    // EnsureBackBuffer marks the area then.
    if (visible) {
        m_bVisible = 1;
        m_bDirty = 1;
        return;
    }
    FrameGuard g(this);
    m_bVisible = 0;
    if (!m_tiles.empty()) {
        // Marked while the tile map and geometry are in place, so that what lay below the sprite
        // is composed again.
        plat::Rect whole{};
        MarkDirtyLocked(whole, 1);
    }
    ReleaseBackBuffers();
}

bool CSprite::IsEffectivelyVisible() const {
    if (!m_bVisible.load())
        return false;
    // The registry is asked before the parent is dereferenced; a parent it does not know is taken
    // as visible.
    if (m_pParent && IsSpriteAlive(m_pParent))
        return m_pParent->IsEffectivelyVisible();
    return true;
}

// Multiplies the alphas up the tree, rounding down at each level: 128 inside a parent of 128 gives
// 16384 / 255 = 64. The clamp keeps the result in 0 to 255, which ComposeOwnPixels needs for its
// table index.
int32_t CSprite::EffectiveAlpha() const {
    const int32_t a = std::clamp(m_nAlpha.load(), 0, 255);
    if (!m_pParent)
        return a;
    return a * m_pParent->EffectiveAlpha() / 255;
}

bool CSprite::IsWithin(const CSprite* ancestor) const {
    for (const CSprite* s = this; s; s = s->m_pParent)
        if (s == ancestor)
            return true;
    return false;
}

// Adds the origin of the sprite and of each ancestor: (0, 0) in a sprite at (10, 20) whose parent
// is at (100, 50) becomes (110, 70).
void CSprite::RectToWindow(plat::Rect& rect) const {
    for (const CSprite* s = this; s; s = s->m_pParent) {
        rect.left += s->m_rect.left;
        rect.right += s->m_rect.left;
        rect.top += s->m_rect.top;
        rect.bottom += s->m_rect.top;
    }
}

void CSprite::PointToWindow(plat::Point& point) const {
    for (const CSprite* s = this; s; s = s->m_pParent) {
        point.x += s->m_rect.left;
        point.y += s->m_rect.top;
    }
}

void CSprite::RectFromWindow(plat::Rect& rect) const {
    if (m_pParent)
        m_pParent->RectFromWindow(rect);
    rect.left -= m_rect.left;
    rect.right -= m_rect.left;
    rect.top -= m_rect.top;
    rect.bottom -= m_rect.top;
}

void CSprite::PointFromWindow(plat::Point& point) const {
    if (m_pParent)
        m_pParent->PointFromWindow(point);
    point.x -= m_rect.left;
    point.y -= m_rect.top;
}

CMessageSprite* CSprite::ChildFromPoint(plat::Point point) const {
    // Goes backwards because later children lie on top. Only direct children are looked at, and
    // their m_rect is already in the coordinates of the point.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        CSprite* child = *it;
        if (!child->IsInput() || !child->m_bVisible.load() || child->m_bClosing.load())
            continue;
        if (!child->IsEffectivelyVisible() || !RectContains(child->m_rect, point))
            continue;
        // The input flag alone does not prove the type; a flagged child of another class is passed
        // over and the search goes on below it.
        if (auto* input = dynamic_cast<CMessageSprite*>(child))
            return input;
    }
    return nullptr;
}

// Expects the frame lock to be held, as the own lock must come second. The kept tile map does not
// stop a rebuild, since EnsureBackBuffer looks for the pixels too.
void CSprite::ReleaseBackBufferLocked() {
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    ReleasePixels(&m_backBuffer);
}

void CSprite::ReleaseBackBuffers() {
    FrameGuard g(this);
    ReleaseBackBufferLocked();
    for (CSprite* child : m_children)
        if (IsSpriteAlive(child))
            child->ReleaseBackBuffers();
}

void CSprite::ReleaseHiddenBackBuffers() {
    FrameGuard g(this);
    // A sprite can be hidden by its own flag or by an ancestor's, so both are asked.
    const bool parentShows = !m_pParent || !IsSpriteAlive(m_pParent) || m_pParent->IsEffectivelyVisible();
    if (m_bVisible.load() && parentShows)
        return;
    ReleaseBackBufferLocked();
    for (CSprite* child : m_children)
        child->ReleaseHiddenBackBuffers();
}

void CSprite::CollectFocusable(std::vector<CMessageSprite*>& list) {
    for (CSprite* child : m_children) {
        // A hidden child takes its whole subtree out of the list. A shown one is entered before
        // its descendants, whether or not it takes focus itself.
        if (!child->IsEffectivelyVisible())
            continue;
        if (child->IsInput()) {
            auto* input = dynamic_cast<CMessageSprite*>(child);
            if (input && input->TakesFocus())
                list.push_back(input);
        }
        child->CollectFocusable(list);
    }
}

// --- messages ---

void CSprite::PostSpriteMessage(uint32_t code, uint64_t wparam, uint64_t lparam, void* data) {
    PostSpriteMessageTo(this, code, wparam, lparam, data);
}

bool CSprite::PostSpriteMessageTo(CSprite* target, uint32_t code, uint64_t wparam, uint64_t lparam, void* data) {
    // The registry answers for the pointer; the sprite itself is not touched,
    // since on another thread it may be gone already.
    void* window = nullptr;
    const int32_t id = GlobalSpriteRegistry().FindLive(static_cast<const CSprite*>(target), &window);
    if (!id || !window)
        return false;
    auto* record = new (std::nothrow) SpriteMessage;
    if (!record)
        return false;
    record->data = data;
    record->target = target;
    record->code = code;
    // The registry id travels with the pointer because the address alone may be used again by a
    // later sprite.
    record->targetId = id;
    record->wparam = wparam;
    record->lparam = lparam;
    return CRenderWindow::QueueToLiveWindow(static_cast<CRenderWindow*>(window), record);
}

// --- composition ---

void CSprite::ComposeSprite(Bitmap32* target, const plat::Rect& dest, bool windowMode, const plat::Rect& source) {
    // A sprite without pixels returns before the child loop, so its children are not composed
    // either.
    if (!m_backBuffer.HasPixels() || !target || !target->HasPixels())
        return;
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    plat::Rect local;
    // Both modes bring the wanted area into the sprite's own coordinates: window mode undoes every
    // origin up the tree, offscreen mode only the sprite's own, as source is in parent
    // coordinates.
    if (windowMode) {
        local = dest;
        RectFromWindow(local);
    } else {
        local = plat::Rect{source.left - m_rect.left, source.top - m_rect.top, source.right - m_rect.left,
                           source.bottom - m_rect.top};
    }
    if (local.left > bw || local.top > bh || local.right < 0 || local.bottom < 0)
        return;
    const plat::Rect clamped{std::max(local.left, 0), std::max(local.top, 0), std::min(local.right, bw),
                             std::min(local.bottom, bh)};
    plat::Rect to;
    if (windowMode) {
        to = clamped;
        RectToWindow(to);
    } else {
        // The destination shrinks by what clamping cut off. A sprite 50 wide at x = 10, with
        // source and dest both 0 to 100, has local -10 to 90, clamped 0 to 50, and lands at 10 to
        // 60.
        to = plat::Rect{dest.left + (clamped.left - local.left), dest.top + (clamped.top - local.top),
                        dest.right - (local.right - clamped.right), dest.bottom - (local.bottom - clamped.bottom)};
    }
    // Catches areas that only touch an edge, which the test above lets through. ComposeOwnPixels
    // relies on the tables having been found here.
    if (clamped.right <= clamped.left || clamped.bottom <= clamped.top || !GetAlphaTables())
        return;
    if (HasContentIn(clamped))
        ComposeOwnPixels(target, clamped, to.left, to.top);
    for (size_t i = 0; i < m_children.size(); ++i) {
        CSprite* child = m_children[i];
        if (!IsSpriteAlive(child) || !child->m_bVisible.load() || child->m_bClosing.load())
            continue;
        if (windowMode)
            child->ComposeSprite(target, dest, true);
        else
            child->ComposeSprite(target, to, false, clamped);
    }
    // Cleared after the children, because each child's own clearing marks tiles of this sprite
    // with 1 again.
    plat::Rect done = clamped;
    MarkDirty(done, 0);
}

void CSprite::ComposeOwnPixels(Bitmap32* target, const plat::Rect& local, int32_t destLeft, int32_t destTop) {
    const AlphaTables* t = GetAlphaTables();
    const int32_t a = EffectiveAlpha();
    const int64_t tw = target->width, th = target->height;
    // Clip to the target: the destination may reach past it.
    const int64_t x0 = std::max<int64_t>(local.left, int64_t(local.left) - destLeft);
    const int64_t x1 = std::min<int64_t>(local.right, int64_t(local.left) + (tw - destLeft));
    const int64_t y0 = std::max<int64_t>(local.top, int64_t(local.top) - destTop);
    const int64_t y1 = std::min<int64_t>(local.bottom, int64_t(local.top) + (th - destTop));
    if (x0 >= x1 || y0 >= y1)
        return;
    const uint8_t* weight = t->t1[a];
    // Pixels of full alpha cover what lies below: runs of them are found four
    // at a time.
    const bool fullCovers = weight[255] == 255;
    const int64_t n = x1 - x0;
    for (int64_t y = y0; y < y1; ++y) {
        // Pixels as words (B, G, R, A from the lowest byte), so that a pixel
        // is one read; a run of pixels that cover what lies below is copied
        // whole.
        const uint32_t* s = m_backBuffer.Row32(uint32_t(y)) + x0;
        uint32_t* d = target->Row32(uint32_t(destTop + (y - local.top))) + (destLeft + (x0 - local.left));
        int64_t x = 0;
        // Each pass copies or blends at least one pixel, since the pixel at x either has weight
        // 255 or has not, so the loop ends.
        while (x < n) {
            int64_t run = x;
            if (fullCovers)
                run = CoveringFours(s, run, n);
            while (run < n && weight[s[run] >> 24] == 255)
                ++run;
            if (run > x) {
                // The copy takes the source's alpha byte along, whereas the single-pixel blend
                // below keeps the target's.
                std::memcpy(d + x, s + x, size_t(run - x) * 4);
                x = run;
                continue;
            }
            // A run that does not cover what lies below is blended four at a
            // time, and what is left of it one by one.
            while (run < n && weight[s[run] >> 24] != 255)
                ++run;
            // BlendRun returns how many pixels it did, and the loop goes on from there to the end
            // of the run.
            for (x += BlendRun(s + x, d + x, run - x, uint32_t(a), true, false); x < run; ++x) {
                const uint32_t source = s[x];
                const uint8_t h = weight[source >> 24];
                if (h == 0)
                    continue;
                const uint8_t* src = t->t1[h];
                const uint8_t* dst = t->t2[h];
                const uint32_t below = d[x];
                uint32_t out = below & 0xFF000000u;
                // Blue, green and red are summed one at a time, and the cast holds each sum to its
                // byte so that it cannot carry into the next channel.
                for (int shift = 0; shift < 24; shift += 8)
                    out |= uint32_t(uint8_t(src[(source >> shift) & 0xFF] + dst[(below >> shift) & 0xFF])) << shift;
                d[x] = out;
            }
        }
    }
}
