// A real SDL window on the dummy video driver: presenting from another thread,
// injected native input and drops, emulated maximise.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clipboard.h"
#include "platform/Path.h"
#include "platform/Seams.h"
#include "platform/Window.h"
#include "tests/support/WaitUntil.h"

namespace window_sdl_test {

using namespace plat;

namespace {

class Handler : public CWindowHandler {
public:
    int64_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) override {
        if (message != WM_SETCURSOR)
            got.push_back({message, wparam, lparam});
        if (message == WM_DROPFILES)
            for (const std::u16string& file : reinterpret_cast<const DropFiles*>(wparam)->files)
                dropped.push_back(ToNativePath(file));
        if (message == WM_TIMER && wparam == kGiveUp)
            win->PostQuitMessage(1);  // the test failed to see what it waits for
        return win->DefWindowProc(message, wparam, lparam);
    }
    bool Saw(uint32_t message) const {
        for (const auto& g : got)
            if (g.message == message)
                return true;
        return false;
    }

    static constexpr uint32_t kGiveUp = 77;
    struct Got {
        uint32_t message;
        uint64_t wparam;
        int64_t lparam;
    };
    CWindow* win = nullptr;
    std::vector<Got> got;
    std::vector<std::string> dropped;  // native paths of the files dropped
};

// Runs the loop until `done` or the give-up timer.
template <typename Pred>
bool PumpUntil(CWindow& win, Pred done) {
    win.SetTimer(Handler::kGiveUp, 120000);
    Message m;
    while (!done()) {
        if (!win.GetMessage(m))
            return false;
        win.DispatchMessage(m);
    }
    win.KillTimer(Handler::kGiveUp);
    return true;
}

SDL_Window* FindWindow(const char* title) {
    for (Uint32 id = 1; id < 1000; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id))
            if (std::string(SDL_GetWindowTitle(w)) == title)
                return w;
    return nullptr;
}

}  // namespace

TEST(SdlWindow, PresentsFromAnotherThreadAndReceivesInjectedInput) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);  // the test environment sets it already
    auto win = CreateSdlWindow();
    Handler h;
    h.win = win.get();
    WindowOptions o;
    o.title = u"orbisca-smoke";
    o.width = 240;
    o.height = 160;
    ASSERT_TRUE(win->Create(&h, o)) << SDL_GetError();
    ASSERT_TRUE(h.Saw(WM_CREATE));
    EXPECT_EQ(win->ClientSize().x, 240);
    win->ShowWindow(SW_SHOW);
    ASSERT_TRUE(PumpUntil(*win, [&] { return h.Saw(WM_ACTIVATE); }));  // no window manager: activated by us

    // The render thread draws; the UI thread presents while it sleeps.
    const uint32_t green = 0xFF00FF00u;
    std::vector<uint32_t> block(10 * 10, green);
    std::atomic<bool> blitted{false};
    std::thread render([&] {
        win->Blit(20, 30, 10, 10, block.data(), 10);
        blitted = true;
    });
    while (!blitted)
        win->Sleep(2);
    render.join();
    win->Sleep(5);
    uint32_t px = 0;
    ASSERT_TRUE(win->ReadScreenPixel(25, 35, px));
    EXPECT_EQ(px & 0xFFFFFF, green & 0xFFFFFF);
    ASSERT_TRUE(win->ReadScreenPixel(5, 5, px));
    EXPECT_NE(px & 0xFFFFFF, green & 0xFFFFFF);

    // A click and Ctrl+C pushed into SDL's queue arrive as window messages.
    SDL_Window* sdlWin = FindWindow("orbisca-smoke");
    ASSERT_NE(sdlWin, nullptr);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(sdlWin);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = 21;
    e.button.y = 33;
    std::thread([&] { ASSERT_EQ(SDL_PushEvent(&e), 1); }).join();
    SDL_Event k;
    SDL_zero(k);
    k.type = SDL_KEYDOWN;
    k.key.windowID = SDL_GetWindowID(sdlWin);
    k.key.state = SDL_PRESSED;
    k.key.keysym.sym = SDLK_c;
    k.key.keysym.scancode = SDL_SCANCODE_C;
    k.key.keysym.mod = KMOD_LCTRL;
    ASSERT_EQ(SDL_PushEvent(&k), 1);
    h.got.clear();
    ASSERT_TRUE(PumpUntil(*win, [&] { return h.Saw(WM_CHAR); }));
    ASSERT_TRUE(h.Saw(WM_LBUTTONDOWN));
    for (const auto& g : h.got) {
        if (g.message == WM_LBUTTONDOWN) {
            EXPECT_EQ(GetXLParam(g.lparam), 21);
            EXPECT_EQ(GetYLParam(g.lparam), 33);
            EXPECT_TRUE(g.wparam & MK_LBUTTON);
        }
        if (g.message == WM_KEYDOWN) {
            EXPECT_EQ(g.wparam, uint64_t('C'));
        }
        if (g.message == WM_CHAR) {
            EXPECT_EQ(g.wparam, 3u);
        }
    }

    // Dropped files keep their names' bytes, UTF-8 or not.
    const char* const names[] = {"/p/caf\xE9.jpg", "/p/caf\xEF\xBF\xBD.jpg"};
    win->DragAcceptFiles(true);
    SDL_Event d;
    SDL_zero(d);
    d.type = SDL_DROPBEGIN;
    d.drop.windowID = SDL_GetWindowID(sdlWin);
    ASSERT_EQ(SDL_PushEvent(&d), 1);
    for (const char* name : names) {
        d.type = SDL_DROPFILE;
        d.drop.file = SDL_strdup(name);
        ASSERT_EQ(SDL_PushEvent(&d), 1);
    }
    d.type = SDL_DROPCOMPLETE;
    d.drop.file = nullptr;
    ASSERT_EQ(SDL_PushEvent(&d), 1);
    ASSERT_TRUE(PumpUntil(*win, [&] { return h.Saw(WM_DROPFILES); }));
    EXPECT_EQ(h.dropped, (std::vector<std::string>{names[0], names[1]}));

    // Without a window manager, maximising fills the work area.
    const Rect work = win->GetWorkArea();
    const Rect screen = win->GetScreenRect();
    EXPECT_GT(screen.Width(), 0);
    EXPECT_TRUE(screen.left <= work.left && screen.top <= work.top && screen.right >= work.right &&
                screen.bottom >= work.bottom);
    h.got.clear();
    win->ShowWindow(SW_MAXIMIZE);
    ASSERT_TRUE(PumpUntil(*win, [&] { return win->ClientSize().x == work.Width(); }));
    EXPECT_TRUE(win->IsMaximized());
    ASSERT_TRUE(PumpUntil(*win, [&] {
        for (const auto& g : h.got)
            if (g.message == WM_SIZE && g.wparam == SIZE_MAXIMIZED && GetXLParam(g.lparam) == work.Width())
                return true;
        return false;
    }));

    // Text goes through SDL's clipboard while the window lives: the window
    // fills every seam the desktop's window fills.
    for (const Seam& seam : RegisteredSeams()) {
        if (seam.filler == SeamFiller::kDesktopWindow) {
            EXPECT_TRUE(seam.filled()) << seam.name;
        }
    }
    ASSERT_TRUE(EmptyClipboard());
    const char16_t text[] = u"h\u00e9";
    ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, text, sizeof text));
    char* viaSdl = SDL_GetClipboardText();
    ASSERT_NE(viaSdl, nullptr);
    EXPECT_STREQ(viaSdl, "h\xc3\xa9");
    SDL_free(viaSdl);

    // Another program takes the desktop's clipboard: what the process kept (a
    // file list's drop effect here) is no longer the clipboard's content.
    const uint32_t effectFormat = RegisterClipboardFormat(u"Preferred DropEffect");
    const uint32_t move = 2;
    ASSERT_TRUE(SetClipboardData(effectFormat, &move, sizeof move));
    ASSERT_EQ(SDL_SetClipboardText("from another program"), 0);
    SDL_Event changed;
    SDL_zero(changed);
    changed.type = SDL_CLIPBOARDUPDATE;
    ASSERT_EQ(SDL_PushEvent(&changed), 1);
    EXPECT_TRUE(testwait::WaitUntil([&] { return !IsClipboardFormatAvailable(effectFormat); }, [&] { win->Sleep(5); }));
    ASSERT_TRUE(SetClipboardData(CF_TEXT, "ours", 5));  // the store's lock, then the desktop's
    win->Sleep(5);

    win->DestroyWindow();
    EXPECT_FALSE(win->IsWindow());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));  // back to the in-process store, which is empty
    for (const Seam& seam : RegisteredSeams()) {
        if (seam.filler == SeamFiller::kDesktopWindow) {
            EXPECT_FALSE(seam.filled()) << seam.name;
        }
    }
}

}  // namespace window_sdl_test
