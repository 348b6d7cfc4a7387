// A small driver of the render window on the headless backend: finds sprites
// by id, moves, presses and clicks the mouse on them by injected input,
// renders frames on the fake clock and reads the screen. It also runs modal
// dialogs: their input is queued and taken by the dialog's own loop, and a
// script of steps runs one per tick, each tick a frame on the fake clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Window.h"
#include "ui/DialogSprite.h"
#include "ui/RenderWindow.h"

namespace uitest {

// Runs the driver's ticks inside a modal loop: each tick is a sprite message
// queued behind the input the previous step queued.
class CDriverTicker : public CMessageSprite {
public:
    int32_t OnSpriteMessage(SpriteMessage* message) override {
        if (message->code == kTick && message->wparam == generation && onTick)
            onTick();
        return 1;
    }
    static constexpr uint32_t kTick = 0x7E57;
    uint64_t generation = 0;
    std::function<void()> onTick;
};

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

    // The end code a dialog gets when the script is done and the dialog still runs.
    static constexpr int32_t kGaveUp = -99;

    // Runs the dialog modally. Input injected before (or by a step) is only
    // queued, and the dialog's loop takes it. Every tick renders a frame
    // kFrameMs later and runs the next step once the sprite messages queued
    // meanwhile are handled; `spareTicks` after the last step
    // a dialog still running is ended with kGaveUp, so no test hangs.
    int32_t RunModal(CDialogSprite& dialog, std::vector<std::function<void()>> steps = {}, int spareTicks = 20) {
        if (!ticker_) {
            ticker_ = std::make_unique<CDriverTicker>();
            ticker_->Create(nullptr, &window_, 0x7E57, plat::Rect{}, 0);
        }
        const uint64_t generation = ++ticker_->generation;
        size_t next = 0;
        int spare = spareTicks;
        ticker_->onTick = [&, generation] {
            // Sprite messages the last step caused (a click's command) are handled first.
            if (window_.PendingMessageCount() > 0) {
                ticker_->PostSpriteMessage(CDriverTicker::kTick, generation, 0);
                return;
            }
            wnd_.AdvanceTime(CRenderWindow::kFrameMs);
            window_.RenderFrame(wnd_.Now());
            if (next < steps.size())
                steps[next++]();
            else if (--spare < 0)
                dialog.EndDialog(kGaveUp);
            ticker_->PostSpriteMessage(CDriverTicker::kTick, generation, 0);
        };
        wnd_.SetSynchronous(false);
        ticker_->PostSpriteMessage(CDriverTicker::kTick, generation, 0);
        const int32_t code = dialog.RunModal();
        ticker_->onTick = nullptr;
        wnd_.SetSynchronous(true);
        return code;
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
    std::unique_ptr<CDriverTicker> ticker_;
};

}  // namespace uitest
