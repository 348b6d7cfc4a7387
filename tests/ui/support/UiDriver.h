// A small driver of the render window on the headless backend: finds sprites
// by id, moves, presses and clicks the mouse on them by injected input,
// renders frames on the fake clock and reads the screen.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Window.h"
#include "ui/RenderWindow.h"

namespace uitest {

class CUiDriver {
public:
    CUiDriver(plat::CHeadlessWindow& wnd, CRenderWindow& window) : wnd_(wnd), window_(window) {}

    // The first sprite with the id, top-level sprites first, then depth first; null when none.
    CSprite* Find(int32_t id) {
        for (CSprite* s : window_.TopLevelSprites())
            if (s->m_nId == id)
                return s;
        for (CSprite* s : window_.TopLevelSprites())
            if (CSprite* found = FindIn(s, id))
                return found;
        return nullptr;
    }
    template <typename T>
    T* FindAs(int32_t id) {
        return dynamic_cast<T*>(Find(id));
    }

    // A point of the sprite (its own logical coordinates) in client device pixels.
    plat::Point ClientPoint(const CSprite* sprite, plat::Point local) const {
        sprite->PointToWindow(local);
        const double scale = window_.ScaleFactor();
        return plat::Point{int32_t(local.x * scale + scale / 2), int32_t(local.y * scale + scale / 2)};
    }
    plat::Point Centre(const CSprite* sprite) const {
        return ClientPoint(sprite, plat::Point{sprite->Width() / 2, sprite->Height() / 2});
    }

    void MoveTo(plat::Point client) { wnd_.InjectMouseMove(client.x, client.y); }
    void Hover(const CSprite* sprite) { MoveTo(Centre(sprite)); }
    void Press(plat::Point client) { wnd_.InjectButton(0, true, client.x, client.y); }
    void Release(plat::Point client) { wnd_.InjectButton(0, false, client.x, client.y); }
    void Click(const CSprite* sprite) {
        const plat::Point p = Centre(sprite);
        MoveTo(p);
        Press(p);
        Release(p);
    }
    void Key(int vk) { wnd_.InjectKeyPress(vk); }

    // Frames `stepMs` apart on the fake clock; pending messages are taken after each.
    void Frames(int count, uint32_t stepMs = CRenderWindow::kFrameMs) {
        for (int i = 0; i < count; ++i) {
            wnd_.AdvanceTime(stepMs);
            window_.RenderFrame(wnd_.Now());
            wnd_.DispatchPending();
        }
    }
    // One frame at the current time.
    void Frame() {
        window_.RenderFrame(wnd_.Now());
        wnd_.DispatchPending();
    }

    uint32_t ScreenPixel(int32_t x, int32_t y) {
        uint32_t p = 0;
        wnd_.ReadScreenPixel(x, y, p);
        return p;
    }
    // A pixel of the composed window (logical coordinates), read between frames.
    uint32_t ComposedPixel(int32_t x, int32_t y) {
        std::lock_guard<plat::CRecursiveLock> frame(window_.FrameLock());
        return window_.BackBuffer().Row32(uint32_t(y))[x];
    }

private:
    static CSprite* FindIn(CSprite* parent, int32_t id) {
        for (CSprite* c : parent->m_children) {
            if (c->m_nId == id)
                return c;
            if (CSprite* found = FindIn(c, id))
                return found;
        }
        return nullptr;
    }

    plat::CHeadlessWindow& wnd_;
    CRenderWindow& window_;
};

}  // namespace uitest
