// Two edits in a render window on SDL's dummy video driver: non-ASCII text
// typed into one is copied through SDL's clipboard and pasted into the other
// unchanged.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clipboard.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/RenderWindow.h"
#include "ui/UiTestSupport.h"
#include "ui/controls/Edit.h"
#include "tests/support/WaitUntil.h"

namespace {

// Dispatches messages until `done`.
bool PumpUntil(plat::CWindow& wnd, const std::function<bool()>& done) {
    // The condition is tested before each message is taken, so messages behind the one that
    // fulfils it stay queued for the next step of the test.
    return testwait::WaitUntil(done, [&] {
        plat::Message m;
        while (!done() && wnd.PeekMessage(m))
            wnd.DispatchMessage(m);
        // Reached with the condition unmet only when the queue has run dry, so the short sleep
        // replaces a busy loop.
        if (!done())
            wnd.Sleep(1);
    });
}

// A failed ASSERT returns from this helper alone, and the calling test goes on.
void PushKey(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, bool down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void PushCtrlLetter(char letter) {
    // The letter must be an upper-case A to Z. For 'C' the offset is 2, which gives the keycode
    // 'c' (SDL's letter keycodes are the lower-case characters) and the scancode two after
    // SDL_SCANCODE_A.
    const SDL_Keycode sym = SDL_Keycode('a' + (letter - 'A'));
    const SDL_Scancode code = SDL_Scancode(SDL_SCANCODE_A + (letter - 'A'));
    PushKey(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL, true);
    PushKey(sym, code, KMOD_LCTRL, true);
    PushKey(sym, code, KMOD_LCTRL, false);
    // Ctrl is no longer held once it is released, so this event carries no modifier.
    PushKey(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_NONE, false);
}

void PushText(const std::string& utf8) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    // Strictly less keeps one byte of the zeroed array as the terminator, since the copy below
    // adds none.
    ASSERT_LT(utf8.size(), sizeof e.text.text);
    std::copy(utf8.begin(), utf8.end(), e.text.text);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

TEST(EditOnSdl, NonAsciiTextIsCopiedAndPastedUnchanged) {
    // The last argument 0 keeps a driver that the environment already names. The variable has to
    // be set before the SDL window is created.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // Text left from earlier would fulfil the wait for CF_UNICODETEXT below before the copy has
    // happened.
    plat::EmptyClipboard();
    auto wnd = plat::CreateSdlWindow();
    auto window = std::make_unique<CRenderWindow>();
    window->SetRenderThreadEnabled(false);
    plat::WindowOptions options;
    options.title = u"orbisca-edit";
    options.width = 400;
    options.height = 200;
    ASSERT_TRUE(window->Create(wnd.get(), options));
    window->SetReady(true);
    wnd->ShowWindow(plat::SW_SHOW);
    window->RenderFrame(1000);

    auto page = std::make_unique<uitest::CFillSprite>();
    ASSERT_TRUE(page->Create(nullptr, window.get(), 1, plat::Rect{0, 0, 400, 200}, 1));
    window->AddTopLevelSprite(page.get());
    CEditSprite first, second;
    ASSERT_TRUE(first.Create(page.get(), nullptr, 2, plat::Rect{10, 10, 300, 34}, 2, nullptr));
    ASSERT_TRUE(second.Create(page.get(), nullptr, 3, plat::Rect{10, 50, 300, 74}, 2, nullptr));
    page->AddChild(&first);
    page->AddChild(&second);
    window->RenderFrame(1030);

    const std::u16string text = u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600";
    // Typed text and key presses go to the focused sprite, so the focus is set before events are
    // pushed.
    window->SetFocusSprite(&first, false);
    PushText(plat::ToUtf8(text));
    // Lengths are in UTF-16 units: the text has 11, because the last character is a surrogate
    // pair. Each step is awaited before the next, as the copy needs the finished selection and the
    // selection needs the finished text.
    ASSERT_TRUE(PumpUntil(*wnd, [&] { return first.Count() == text.size(); }));
    PushCtrlLetter('A');
    ASSERT_TRUE(PumpUntil(*wnd, [&] { return first.SelectionEnd() == int32_t(text.size()); }));
    PushCtrlLetter('C');
    ASSERT_TRUE(PumpUntil(*wnd, [&] { return plat::IsClipboardFormatAvailable(plat::CF_UNICODETEXT); }));
    window->SetFocusSprite(&second, false);
    PushCtrlLetter('V');
    ASSERT_TRUE(PumpUntil(*wnd, [&] { return second.Count() == text.size(); }));
    EXPECT_EQ(second.GetText(), text);
    EXPECT_EQ(first.GetText(), text);
    // The desktop's clipboard holds the text as UTF-8.
    char* desktop = SDL_GetClipboardText();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(std::string(desktop), plat::ToUtf8(text));
    // SDL hands over a copy that the caller must free with SDL_free.
    SDL_free(desktop);

    // Both edits are locals declared after the page, so they are destroyed before it. They leave
    // its children first, so that the page keeps no pointers to them.
    page->RemoveChild(&first);
    page->RemoveChild(&second);
    page->Detach();
    window->Wnd()->DestroyWindow();
    plat::EmptyClipboard();
}

}  // namespace
