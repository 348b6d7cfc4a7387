// Shared pieces of the user-interface tests: a render window on the headless
// backend whose frames the test renders itself, and a sprite that fills
// itself with one colour and records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/MessageSprite.h"
#include "ui/RenderWindow.h"

namespace uitest {

constexpr uint32_t Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16) | (uint32_t(a) << 24);
}

// One event that reached a sprite.
struct Event {
    std::string what;
    plat::Point point;
    uint32_t flags = 0;
    uint64_t wparam = 0;
    uint64_t lparam = 0;
};

// Fills its back buffer with one colour when dirty and marks what it drew.
class CFillSprite : public CPopupSprite {
public:
    explicit CFillSprite(uint32_t colour = Bgra(0, 0, 255, 255), bool focusable = false)
        : colour_(colour), focusable_(focusable) {
        m_nFlags = SF_INPUT;
    }

    // What Draw reads changes under the sprite's lock.
    void SetColour(uint32_t colour) {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        colour_ = colour;
        m_bDirty = 1;
    }

    bool Draw(uint32_t) override {
        ++draws;
        if (!m_bDirty.load() || !m_backBuffer.HasPixels())
            return false;
        const size_t n = size_t(m_backBuffer.width) * m_backBuffer.height;
        uint32_t* p = m_backBuffer.Row32(0);
        for (size_t i = 0; i < n; ++i)
            p[i] = colour_;
        MarkAllDirty();
        return true;
    }

    bool CanFocus() override { return focusable_; }

    void OnMouseMove(plat::Point p, uint32_t f) override {
        Log("move", p, f);
        CMessageSprite::OnMouseMove(p, f);
    }
    void OnLButtonDown(plat::Point p, uint32_t f) override {
        Log("ldown", p, f);
        if (releaseCaptureOnEvent && m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        CMessageSprite::OnLButtonDown(p, f);
    }
    void OnLButtonUp(plat::Point p, uint32_t f) override {
        Log("lup", p, f);
        CMessageSprite::OnLButtonUp(p, f);
    }
    void OnRButtonDown(plat::Point p, uint32_t f) override {
        Log("rdown", p, f);
        CMessageSprite::OnRButtonDown(p, f);
    }
    void OnMouseWheel(plat::Point p, int32_t delta) override {
        Log("wheel", p, 0, uint64_t(int64_t(delta)));
        CMessageSprite::OnMouseWheel(p, delta);
    }
    void OnKeyDown(int32_t key, uint32_t, uint32_t) override { Log("keydown", {}, 0, uint64_t(key)); }
    void OnKeyUp(int32_t key, uint32_t) override { Log("keyup", {}, 0, uint64_t(key)); }
    void OnChar(uint32_t c, uint32_t, uint32_t) override { Log("char", {}, 0, c); }
    void OnCaptureLost() override { Log("capturelost", {}); }
    int32_t OnDropFiles(plat::Point p, const plat::DropFiles* drop) override {
        Log("drop", p, 0, drop ? drop->files.size() : 0);
        return CMessageSprite::OnDropFiles(p, drop) + 1;
    }
    int32_t OnSpriteMessage(SpriteMessage* m) override {
        events.push_back(Event{"msg", {}, m->code, m->wparam, m->lparam});
        return CMessageSprite::OnSpriteMessage(m);
    }

    void Log(const char* what, plat::Point p, uint32_t flags = 0, uint64_t wparam = 0) {
        events.push_back(Event{what, p, flags, wparam});
    }
    // The events of one kind, in order.
    std::vector<Event> Of(const std::string& what) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.what == what)
                out.push_back(e);
        return out;
    }

    std::vector<Event> events;
    std::atomic<int> draws{0};
    bool releaseCaptureOnEvent = false;

private:
    uint32_t colour_;
    bool focusable_;
};

// Headless window options of the given client size (the window opens maximised).
inline plat::HeadlessOptions HeadlessOfSize(int32_t w, int32_t h) {
    plat::HeadlessOptions o;
    o.workArea = plat::Rect{0, 0, w, h};
    return o;
}

// With the window's own render thread: dispatches until a frame has been
// presented. On a loaded machine that thread may be kept off the processor for
// as long as a test's burst of changes lasts; false only after two minutes.
inline bool DispatchUntilPresented(plat::CHeadlessWindow& wnd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (wnd.PresentCount() == 0 && std::chrono::steady_clock::now() < end) {
        wnd.Sleep(5);
        wnd.DispatchPending();
    }
    return wnd.PresentCount() > 0;
}

// A render window on a headless window of the given size, frames rendered by
// the test on its own thread; the window is active and ready.
class WindowFixture : public ::testing::Test {
protected:
    void OpenWindow(int32_t w = 320, int32_t h = 200, const char* dpi = "96") {
        setenv("ORBISCA_DPI", dpi, 1);
        wnd = std::make_unique<plat::CHeadlessWindow>(HeadlessOfSize(w, h));
        window = makeWindow ? makeWindow() : std::make_unique<CRenderWindow>();
        window->SetRenderThreadEnabled(false);
        window->SetDefaultSharedSprites(sharedSprites);
        if (install)
            install(*window);
        plat::WindowOptions options;
        options.width = w;
        options.height = h;
        ASSERT_TRUE(window->Create(wnd.get(), options));
        window->SetReady(true);
        Frame();
    }
    void TearDown() override {
        window.reset();
        wnd.reset();
        unsetenv("ORBISCA_DPI");
    }

    // Renders one frame and takes the window's pending messages.
    void Frame(uint32_t now = 1000) {
        window->RenderFrame(now);
        wnd->DispatchPending();
    }

    // A created top-level sprite (owned by the test).
    template <typename T = CFillSprite, typename... Args>
    std::unique_ptr<T> AddSprite(plat::Rect rect, int32_t layer, Args&&... args) {
        auto s = std::make_unique<T>(std::forward<Args>(args)...);
        EXPECT_TRUE(s->Create(nullptr, window.get(), 1, rect, layer));
        window->AddTopLevelSprite(s.get());
        return s;
    }

    // A created child of a parent (owned by the test).
    template <typename T = CFillSprite, typename... Args>
    std::unique_ptr<T> AddChild(CSprite* parent, plat::Rect rect, Args&&... args) {
        auto s = std::make_unique<T>(std::forward<Args>(args)...);
        EXPECT_TRUE(s->Create(parent, nullptr, 2, rect, 0));
        parent->AddChild(s.get());
        return s;
    }

    uint32_t Screen(int32_t x, int32_t y) {
        uint32_t p = 0;
        EXPECT_TRUE(wnd->ReadScreenPixel(x, y, p));
        return p;
    }
    uint32_t Composed(int32_t x, int32_t y) { return window->BackBuffer().Row32(uint32_t(y))[x]; }

    // Screenshots for a person to look at are written only when
    // ORBISCA_WRITE_SHOTS names a folder (made here); "" otherwise.
    static std::string ShotsFolder() {
        const char* folder = std::getenv("ORBISCA_WRITE_SHOTS");
        if (!folder || !*folder)
            return {};
        std::filesystem::create_directories(folder);
        return folder;
    }
    // Renders a few frames a moment apart (fades and glides end), then writes
    // the composed area as an opaque PNG into the shots folder.
    void SaveShot(const plat::Rect& area, const std::string& name, int frames = 4) {
        for (int i = 0; i < frames; ++i)
            WindowFixture::Frame(1000 + 40 * uint32_t(i));
        OwnedBitmap32 shot;
        ASSERT_TRUE(shot.Create(uint32_t(area.Width()), uint32_t(area.Height())));
        {
            std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
            for (int32_t y = 0; y < area.Height(); ++y)
                for (int32_t x = 0; x < area.Width(); ++x)
                    shot.Row32(uint32_t(y))[x] = Composed(area.left + x, area.top + y) | 0xFF000000u;
        }
        EXPECT_TRUE(shot.SaveFile(plat::FromUtf8(ShotsFolder() + "/" + name).c_str(), false));
    }

    // Makes the render window (a subclass that records messages); none: a CRenderWindow.
    std::function<std::unique_ptr<CRenderWindow>()> makeWindow;
    // The window makes its own frame, tooltip, busy indicator, focus frame and base layer.
    bool sharedSprites = false;
    // Runs before the window is created (installs shared sprites).
    std::function<void(CRenderWindow&)> install;
    std::unique_ptr<plat::CHeadlessWindow> wnd;
    std::unique_ptr<CRenderWindow> window;
};

}  // namespace uitest
