// The driver of the render window on the headless backend: finds sprites by
// id or caption, moves, presses, clicks and drags the mouse on them, types
// and drops files by injected input, renders frames on the fake clock and
// reads the screen. It runs modal dialogs (their input is queued and taken
// by the dialog's own loop, a script of steps runs one per tick, each tick a
// frame on the fake clock), and whole message loops such as the
// application's main window: there a step runs whenever the loop waits for
// input with nothing pending and the algorithm thread idle, and a step not
// done within its limit fails the test with the modal stack printed.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "engine/AlgorithmThread.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "tests/support/WaitUntil.h"
#include "ui/DialogSprite.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Button.h"
#include "ui/controls/TabPage.h"
#include "ui/photos/ThumbnailLoader.h"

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

// Runs queued actions from sprite messages, so that an action runs inside
// the message loop's dispatch like a user's input would.
class CDriverActions : public CMessageSprite {
public:
    int32_t OnSpriteMessage(SpriteMessage* message) override {
        if (message->code != kRun || actions.empty())
            return 1;
        std::function<void()> action = std::move(actions.front());
        actions.erase(actions.begin());
        action();
        return 1;
    }
    static constexpr uint32_t kRun = 0x7E58;
    std::vector<std::function<void()>> actions;
};

// Holds the window's busy work (CRenderWindow::RunBusyWork) on its thread at
// the first percent that `when` accepts, until Release, the gate's end or a
// driver's loop that gives up: a slow save or load made by a seam, not by a
// large picture. While it holds, a driver's loop runs its steps; while busy
// work runs unheld, the loop waits for it in real time. Installed for its life.
class CBusyWorkGate {
public:
    explicit CBusyWorkGate(std::function<bool(int32_t percent)> when = [](int32_t p) { return p > 0 && p < 100; })
        : when_(std::move(when)) {
        previous_ = CRenderWindow::SetBusyWorkHookForTest([this](int32_t percent) { Hold(percent); });
        std::lock_guard<std::mutex> g(GatesLock());
        Gates().push_back(this);
    }
    ~CBusyWorkGate() {
        {
            std::lock_guard<std::mutex> g(GatesLock());
            std::erase(Gates(), this);
        }
        Release();
        CRenderWindow::SetBusyWorkHookForTest(std::move(previous_));
    }
    CBusyWorkGate(const CBusyWorkGate&) = delete;
    CBusyWorkGate& operator=(const CBusyWorkGate&) = delete;

    bool Holding() const {
        std::lock_guard<std::mutex> g(lock_);
        return holding_;
    }
    // The percent the work was held at; -1 before.
    int32_t HeldAt() const {
        std::lock_guard<std::mutex> g(lock_);
        return heldAt_;
    }
    // Lets the work go on; it is not held again.
    void Release() {
        {
            std::lock_guard<std::mutex> g(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Whether some gate holds a work now.
    static bool AnyHolding() { return holders_.load() > 0; }
    // Every gate lets its work go (a loop that gives up).
    static void ReleaseAll() {
        std::lock_guard<std::mutex> g(GatesLock());
        for (CBusyWorkGate* gate : Gates())
            gate->Release();
    }

private:
    static std::mutex& GatesLock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<CBusyWorkGate*>& Gates() {
        static std::vector<CBusyWorkGate*> gates;
        return gates;
    }

    void Hold(int32_t percent) {
        std::unique_lock<std::mutex> g(lock_);
        if (released_ || heldAt_ >= 0 || !when_(percent))
            return;
        heldAt_ = percent;
        holding_ = true;
        ++holders_;
        changed_.wait(g, [this] { return released_; });
        holding_ = false;
        --holders_;
    }

    std::function<bool(int32_t)> when_;
    CRenderWindow::BusyWorkHook previous_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false, released_ = false;
    int32_t heldAt_ = -1;
    static inline std::atomic<int> holders_{0};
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
    // The first button with the caption or tab page with the title; null when none.
    CSprite* FindCaption(std::u16string_view caption) {
        for (CSprite* s : window_.TopLevelSprites())
            if (CSprite* found = FindCaptionIn(s, caption))
                return found;
        return nullptr;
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
    // Wheel notches at a client point (positive: away from the user).
    void Wheel(plat::Point client, int notches) { wnd_.InjectWheel(notches, client.x, client.y); }
    void Key(int vk) { wnd_.InjectKeyPress(vk); }
    void KeyDown(int vk) { wnd_.InjectKey(vk, true); }
    void KeyUp(int vk) { wnd_.InjectKey(vk, false); }
    void Type(std::u16string_view text) { wnd_.InjectText(text); }
    // A key pressed while a modifier (VK_CONTROL, VK_SHIFT) is held: Ctrl+V pastes into an edit.
    void Chord(int modifier, int vk) {
        wnd_.InjectKey(modifier, true);
        wnd_.InjectKeyPress(vk);
        wnd_.InjectKey(modifier, false);
    }
    // Replaces the text of an edit as a user does: a click to focus it, every
    // character selected (Ctrl+A) and the new text typed over them.
    void TypeOver(const CSprite* edit, std::u16string_view text) {
        wnd_.AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);  // a click of its own, not a double-click
        Click(edit);
        Chord(plat::VK_CONTROL, 'A');
        if (text.empty())
            Key(plat::VK_DELETE);
        else
            Type(text);
    }
    // Press on one sprite point, move in `steps` moves, release on the other.
    void Drag(plat::Point from, plat::Point to, int steps = 4) {
        MoveTo(from);
        Press(from);
        for (int i = 1; i <= steps; ++i)
            MoveTo(plat::Point{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        Release(to);
    }
    void DropFiles(std::vector<std::u16string> files, plat::Point client) {
        wnd_.InjectDrop(std::move(files), client.x, client.y);
    }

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

    // A step of a loop run: true when done; false tries again at the next idle moment.
    using Step = std::function<bool()>;
    static Step Act(std::function<void()> action) {
        return [action] {
            action();
            return true;
        };
    }
    // A step that waits until the condition holds.
    static Step WaitFor(std::function<bool()> condition) { return condition; }
    // A step that lets `frames` frames go by (in which something that should
    // not happen would have).
    static Step Pass(int frames) {
        return [frames]() mutable { return --frames < 0; };
    }
    // A step that waits for what another thread brings about in real time (a
    // reply on a socket): the loop's messages are taken between looks, and the
    // bound is a generous real one, not the fake clock's passes.
    Step WaitRealFor(std::function<bool()> condition) {
        return [this, condition] {
            if (!testwait::WaitUntil(condition, [this] {
                    if (wnd_.DispatchPending() == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }))
                ADD_FAILURE() << "not reached within " << testwait::kGenerous.count() << " ms of real time; "
                              << ModalStackText();
            return true;
        };
    }
    // A step whose action runs from a sprite message the loop dispatches, not
    // from the idle moment: a modal loop the action opens (a dialog, a
    // progress run) then takes the next steps at its own idle moments.
    Step Dispatched(std::function<void()> action) {
        return [this, action] {
            if (!actions_) {
                actions_ = std::make_unique<CDriverActions>();
                actions_->Create(nullptr, &window_, 0x7E58, plat::Rect{}, 0);
            }
            actions_->actions.push_back(action);
            actions_->PostSpriteMessage(CDriverActions::kRun, 0, 0);
            return true;
        };
    }
    // The topmost modal popup of the type; null when none.
    template <typename T>
    T* TopModal() const {
        const auto& stack = window_.ModalStack();
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (T* popup = dynamic_cast<T*>(*it))
                return popup;
        return nullptr;
    }

    // Runs `loop`, a message loop on this window (the application's main
    // window, a dialog), to its end. Whenever it waits for input with nothing
    // pending and the algorithm thread idle, a frame is rendered 30 ms later
    // on the fake clock and the next step runs. A step, or after the last the
    // end of the loop, that takes more than `limitMs` of that clock fails the
    // test, printing the modal stack, and `giveUp` ends the loop.
    int RunLoop(std::function<int()> loop, std::vector<Step> steps, std::function<void()> giveUp,
                uint32_t limitMs = 30000) {
        size_t next = 0;
        uint32_t waited = 0;
        uint32_t loaderWaits = 0;
        bool gaveUp = false;
        wnd_.SetIdleHook([&] {
            if (!wnd_.IsWindow()) {
                // Destroyed by a step outside any dispatch: the loop ends on the quit.
                wnd_.PostQuitMessage(0);
                return true;
            }
            if (theAlgorithmThread.m_bBusy.load() || (window_.IsBusy() && !CBusyWorkGate::AnyHolding())) {
                // Its completion is on the way: real time, not the fake clock.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            }
            // So are the thumbnail loaders' replies: on a busy machine the
            // fake clock would otherwise run out before a small photo decodes.
            // Loaders that never empty their queues hold the clock for 10 s.
            if (FirstLoader().Pending() + SecondLoader().Pending() == 0) {
                loaderWaits = 0;
            } else if (loaderWaits < 10000) {
                ++loaderWaits;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            }
            wnd_.AdvanceTime(CRenderWindow::kFrameMs);
            window_.RenderFrame(wnd_.Now());
            if (gaveUp)
                return true;
            if (next < steps.size() && steps[next]()) {
                ++next;
                waited = 0;
                return true;
            }
            waited += CRenderWindow::kFrameMs;
            if (waited > limitMs) {
                ADD_FAILURE() << (next < steps.size() ? "step " + std::to_string(next) : std::string("the end"))
                              << " not reached within " << limitMs << " ms; " << ModalStackText();
                gaveUp = true;
                CBusyWorkGate::ReleaseAll();
                giveUp();
            }
            return true;
        });
        // Input the steps inject is queued and taken by the loop itself.
        wnd_.SetSynchronous(false);
        const int code = loop();
        wnd_.SetSynchronous(true);
        wnd_.SetIdleHook(nullptr);
        EXPECT_EQ(next, steps.size()) << "steps left when the loop ended";
        return code;
    }

    // The modal popups, bottom first, by type and id.
    std::string ModalStackText() const {
        std::ostringstream out;
        out << "modal stack:";
        if (window_.ModalStack().empty())
            out << " empty";
        for (const CPopupSprite* popup : window_.ModalStack())
            out << " [" << typeid(*popup).name() << " id " << popup->m_nId << "]";
        return out.str();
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
    static CSprite* FindCaptionIn(CSprite* sprite, std::u16string_view caption) {
        if (auto* button = dynamic_cast<CSButton*>(sprite); button && caption == button->Caption())
            return sprite;
        if (auto* page = dynamic_cast<CSTabPage*>(sprite); page && caption == page->Title())
            return sprite;
        for (CSprite* c : sprite->m_children)
            if (CSprite* found = FindCaptionIn(c, caption))
                return found;
        return nullptr;
    }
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
    std::unique_ptr<CDriverActions> actions_;
};

}  // namespace uitest
