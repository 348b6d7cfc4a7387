// The sprite: a rectangle of the window with its own pixel buffer, placed in
// its parent's coordinates, with an ordered list of children on top of it.
// The render thread updates the top-level sprites of the window once per frame
// (which recurses through the tree) and composes their back buffers into the
// window, 64 x 64 tile by tile, only where something changed.
//
// Threads. Update, Draw and ComposeSprite run on the render thread under the
// window's frame lock. Everything that the render thread reads and that the
// user-interface thread changes is either atomic (the flags) or changed only
// under the frame lock (geometry, children, parent, back buffers, tile maps):
// SetRect, AddChild, RemoveChild, MarkDirty, SetVisible, ReleaseBackBuffers,
// Release and EnsureBackBuffer take it themselves. The frame lock comes before
// a sprite's own lock, so user-interface code must not call them while it
// holds a sprite's own lock; what Draw reads is changed under the sprite's
// own lock. A sprite's destructor runs after its subclass parts are gone, so
// a sprite that the render thread may reach is taken out of the tree first
// (Detach, or a parent's Release for owned children) and then deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"
#include "platform/Window.h"

class CRenderWindow;
class CMessageSprite;

// Bits of CSprite::m_nFlags that the framework reads; subclasses keep their
// own kind bits in the same word.
constexpr uint32_t SF_INPUT = 0x2;    // a CMessageSprite that takes input and sprite messages
constexpr uint32_t SF_DIALOG = 0x8;   // a focus frame given by the mouse stays invisible
constexpr uint32_t SF_DIMMING = 0x20; // a popup that may dim the window behind it

constexpr int32_t kSpriteTileSize = 64;

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // --- virtual operations ---
    // One frame: draws what changed into the back buffer, then the children.
    // `now` is the frame time in milliseconds; 0 forces a full redraw. True
    // when this sprite or a descendant drew.
    virtual bool Update(uint32_t now);
    virtual void SetRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // The keyboard focus frame in window coordinates; empty means the whole sprite.
    virtual plat::Rect GetFocusRect();
    // Called once by Create after the back buffer exists.
    virtual bool OnCreate();
    // False skips the sprite's own pixels in the rectangle (its own
    // coordinates) during composition; the children are still composed.
    virtual bool HasContentIn(const plat::Rect& rect);
    // Draws into the back buffer; true when it drew. A Draw that changed pixels
    // marks the changed area (MarkDirty) so that the window recomposes it.
    virtual bool Draw(uint32_t now);
    // Frees the back buffer and tile map, releases every child (the flag is
    // handed down), deletes the owned ones and empties the child list.
    virtual void Release(int32_t flag);

    // --- creation and the tree ---
    // Stores the parent, window (the parent's when none is given), id,
    // rectangle and layer, makes the back buffer, calls OnCreate and registers
    // the sprite. Adds it to no list: the caller appends it to the parent
    // (AddChild) or to the window (CRenderWindow::AddTopLevelSprite).
    bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer);
    // Appends a child (taking over the parent link); under the frame lock.
    void AddChild(CSprite* child);
    // Takes a child out of the list (not deleted); under the frame lock.
    bool RemoveChild(CSprite* child);
    // Takes the sprite out of its parent's list or the window's top-level
    // list, so that the render thread no longer reaches it.
    void Detach();

    // A back buffer and tile map of the rectangle's size; true at once when
    // they exist or the rectangle is empty.
    bool EnsureBackBuffer();
    // Marks the sprite's tiles under rect (its own coordinates; an empty rect
    // means the whole sprite, and rect is rewritten so) with value, then marks
    // the area in the parent, up to the window's tile map.
    void MarkDirty(plat::Rect& rect, uint8_t value = 1);
    void MarkAllDirty();
    // The sprite moved its pixels in rect (its own coordinates) down by dy
    // rows, and its pixels there cover whatever lies below them: the window
    // moves what it composed there along, and composes only what the move
    // cannot give. Where that does not hold, the rectangle is marked dirty.
    void MoveComposedPixels(plat::Rect rect, int32_t dy);
    void SetVisible(bool visible);
    bool IsEffectivelyVisible() const;
    // Whether this is `ancestor` or lies inside it; false for null.
    bool IsWithin(const CSprite* ancestor) const;
    int32_t EffectiveAlpha() const;

    // Sprite coordinates to window coordinates and back.
    void RectToWindow(plat::Rect& rect) const;
    void PointToWindow(plat::Point& point) const;
    void RectFromWindow(plat::Rect& rect) const;
    void PointFromWindow(plat::Point& point) const;
    // The topmost input child under the point (this sprite's coordinates).
    CMessageSprite* ChildFromPoint(plat::Point point) const;

    // Frees the back buffers of the subtree; tile maps stay.
    void ReleaseBackBuffers();
    // Frees the back buffers of the sprites of the subtree that cannot be seen.
    void ReleaseHiddenBackBuffers();
    // Appends the focusable input descendants that are shown and enabled,
    // depth first in child order (the Tab order).
    void CollectFocusable(std::vector<CMessageSprite*>& list);

    // Queues a sprite message to this sprite on its window; any thread. The
    // message is delivered later on the user-interface thread, and dropped
    // unread when the sprite is gone by then.
    void PostSpriteMessage(uint32_t code, uint64_t wparam, uint64_t lparam, void* data = nullptr);
    // The same for a sprite pointer that may already be stale: it is resolved
    // through the registry and never dereferenced. False when nothing was queued.
    static bool PostSpriteMessageTo(CSprite* target, uint32_t code, uint64_t wparam, uint64_t lparam,
                                    void* data = nullptr);

    // Blends the back buffer onto target, then the children. Window mode: dest
    // is a rectangle of the target in window coordinates. Offscreen mode:
    // source (parent coordinates) lands at dest of the target. The caller
    // holds the frame lock (it clears the composed tiles).
    void ComposeSprite(Bitmap32* target, const plat::Rect& dest, bool windowMode, const plat::Rect& source = {});

    int32_t Width() const { return m_rect.right - m_rect.left; }
    int32_t Height() const { return m_rect.bottom - m_rect.top; }
    bool IsInput() const { return (m_nFlags & SF_INPUT) != 0; }
    // The window's frame lock, or null without a window.
    plat::CRecursiveLock* FrameLock() const;

    // --- fields ---
    plat::CRecursiveLock m_lock;  // Update and the composition of a top-level subtree run under it
    CRenderWindow* m_pWindow = nullptr;
    CSprite* m_pParent = nullptr;
    std::vector<CSprite*> m_children;  // later entries lie on top
    std::atomic<int32_t> m_bVisible{1};
    std::atomic<int32_t> m_bDirty{1};   // draw again at the next Update
    std::vector<uint8_t> m_tiles;       // one byte per 64 x 64 tile, row-major; 1 = changed this frame
    int32_t m_nTileCols = 0;
    int32_t m_nTileRows = 0;
    Bitmap32 m_backBuffer;              // the rectangle's size, B,G,R,A not premultiplied
    int32_t m_nRegistryId = 0;
    uint32_t m_nFlags = 0;
    int32_t m_nId = 0;
    plat::Rect m_rect;                  // in the parent's coordinates (the window's for a top-level sprite)
    int32_t m_nLayer = 0;               // composition order of top-level sprites
    std::atomic<int32_t> m_nAlpha{255};
    std::atomic<int32_t> m_bFinished{0};  // a top-level sprite leaves the window's list at the end of the next frame
    int32_t m_bOwned = 0;                 // deleted by whoever drops it
    std::atomic<int32_t> m_bClosing{0};   // neither hit nor composed; a top-level one leaves the list

private:
    friend class CRenderWindow;
    void MarkDirtyLocked(plat::Rect& rect, uint8_t value);
    void ReleaseBackBufferLocked();
    void ComposeOwnPixels(Bitmap32* target, const plat::Rect& local, int32_t destLeft, int32_t destTop);
};

// Adds the fields of a timed animation; subclasses give them their meaning.
class CAnimationSprite : public CSprite {
public:
    int32_t m_nStartTick = 0;  // milliseconds
    int32_t m_nEndTick = 0;
    int32_t m_nAnimState = 0;
};

// Rectangle helpers.
inline bool RectIsEmpty(const plat::Rect& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool RectContains(const plat::Rect& r, plat::Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline plat::Rect RectIntersect(const plat::Rect& a, const plat::Rect& b) {
    plat::Rect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                 a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    return r;
}
