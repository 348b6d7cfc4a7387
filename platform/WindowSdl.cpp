// The SDL backend of the window. Every SDL video call runs on the UI thread;
// other threads only push a wake event (SDL_PushEvent is thread-safe).
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "platform/Clipboard.h"
#include "platform/Cursor.h"
#include "platform/Font.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/X11Clipboard.h"

namespace plat {

namespace {

// --- Desktop text clipboard ---

std::mutex g_clipLock;
// Guarded by g_clipLock. Translate compares it with the desktop's text to tell this process's own
// change from another program's.
std::string g_clipLastSet;  // what this process last gave the desktop
// The desktop's pictures while the window runs on X11, and SDL's X connection.
CX11ClipboardReader* g_clipReader = nullptr;
// Set together with g_clipReader in NativeCreate and cleared with it in NativeDestroy, both under
// g_clipLock.
void* g_clipDisplay = nullptr;

// SDL hands over an allocated string that must be freed with SDL_free. Empty text counts as no
// text and returns false.
bool SdlGetClipboardText(std::string& out) {
    char* t = SDL_GetClipboardText();
    if (!t)
        return false;
    out = t;
    SDL_free(t);
    return !out.empty();
}

bool SdlSetClipboardText(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(g_clipLock);
        // Recorded before SDL is asked, so the clipboard update that may follow finds equal text
        // and is not taken for a loss.
        g_clipLastSet = text;
    }
    unsigned long ownerBefore = 0;
    {
        std::lock_guard<std::mutex> g(g_clipLock);
        // The owner has to be read before SDL takes the clipboard over; afterwards it would be the
        // new one.
        if (g_clipReader)
            ownerBefore = g_clipReader->CurrentOwner();
    }
    // SDL is called without g_clipLock held, and 0 means success.
    const bool set = SDL_SetClipboardText(text.c_str()) == 0;
    // SDL's clipboard window owns CLIPBOARD now: the picture reader must not ask it.
    std::lock_guard<std::mutex> g(g_clipLock);
    // Looked up again because the lock was released in between and NativeDestroy may have cleared
    // the pointer.
    if (set && g_clipReader)
        g_clipReader->NoteProgramOwner(g_clipDisplay, ownerBefore);
    return set;
}

bool SdlHasClipboardText() { return SDL_HasClipboardText() == SDL_TRUE; }

// SetClipboardTextHooks receives the address of this table, so it has static lifetime and outlasts
// every window.
const ClipboardTextHooks kClipboardHooks{SdlGetClipboardText, SdlSetClipboardText, SdlHasClipboardText};

// --- Keys ---

int VirtualKey(const SDL_Keysym& ks) {
    // The symbol is tried first and the physical position last. A result of 0 means the key has no
    // code here, and Translate then drops it.
    const SDL_Keycode k = ks.sym;
    // SDL's letter symbols are lower-case ASCII while the virtual keys are upper-case: 'c' (0x63)
    // becomes 'C' (0x43).
    if (k >= 'a' && k <= 'z')
        return int(k - 'a' + 'A');
    if (k >= '0' && k <= '9')
        return int(k);
    switch (k) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_LGUI: return VK_LWIN;
    case SDLK_RGUI: return VK_RWIN;
    case SDLK_APPLICATION: return VK_APPS;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    case SDLK_PRINTSCREEN: return VK_SNAPSHOT;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    // SDL numbers the keypad 1 to 9 and then 0, so zero does not fit the range formula below.
    case SDLK_KP_0: return VK_NUMPAD0;
    default: break;
    }
    // Keypad 3 gives 0x60 + 1 + 2 = 0x63.
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
        return VK_NUMPAD0 + 1 + int(k - SDLK_KP_1);
    // F5 gives 0x70 + 4 = 0x74.
    if (k >= SDLK_F1 && k <= SDLK_F12)
        return VK_F1 + int(k - SDLK_F1);
    // Keys whose symbol depends on the layout: by their position, so that the
    // virtual-key codes name the same physical keys on every layout.
    const SDL_Scancode sc = ks.scancode;
    // On a Cyrillic layout the letter keys have symbols outside a to z, yet the key in the
    // position of C still gives 'C', so shortcuts keep working.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 'A' + int(sc - SDL_SCANCODE_A);
    // On a French layout the unshifted 1 key has the symbol '&' and ends up here as '1'. Zero
    // follows 9 in the scancodes and is handled in the switch.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return '1' + int(sc - SDL_SCANCODE_1);
    switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_NONUSBACKSLASH: return VK_OEM_102;
    default: return 0;
    }
}

// Identifiers without a counterpart in the list fall back to the arrow.
SDL_SystemCursor SystemCursorOf(int id) {
    switch (id) {
    case IDC_IBEAM: return SDL_SYSTEM_CURSOR_IBEAM;
    case IDC_WAIT: return SDL_SYSTEM_CURSOR_WAIT;
    case IDC_CROSS: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case IDC_SIZENWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case IDC_SIZENESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case IDC_SIZEWE: return SDL_SYSTEM_CURSOR_SIZEWE;
    case IDC_SIZENS: return SDL_SYSTEM_CURSOR_SIZENS;
    case IDC_SIZEALL: return SDL_SYSTEM_CURSOR_SIZEALL;
    case IDC_NO: return SDL_SYSTEM_CURSOR_NO;
    case IDC_HAND: return SDL_SYSTEM_CURSOR_HAND;
    case IDC_APPSTARTING: return SDL_SYSTEM_CURSOR_WAITARROW;
    default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// Turns SDL events into the window's messages and input calls, and copies the screen buffer to the
// SDL window surface. A null window_ means not created or already destroyed, and most methods then
// do nothing or return an empty result. Size changes are requests: SDL answers with an event, and
// only that event resizes the screen buffer and queues WM_SIZE. Apart from Wake, which takes
// wakeLock_, the methods touch the window state without a lock and so depend on the UI thread.
class CSdlWindow final : public CWindow {
public:
    // The cleanup has to happen here: by the time the base destructor runs, this class's override
    // of NativeDestroy can no longer be reached.
    ~CSdlWindow() override {
        if (window_)
            NativeDestroy();
    }

    uint64_t Now64() const override { return TickCount64(); }

    // Keeps native events flowing and the picture fresh while waiting, but dispatches no window
    // messages itself. With no events, Sleep(2500) waits in steps of 1000, 1000 and 500 ms.
    void Sleep(uint32_t ms) override {
        if (!window_) {
            SleepMs(ms);
            return;
        }
        const uint64_t deadline = Now64() + ms;
        for (;;) {
            PumpNative();
            Present();
            const uint64_t now = Now64();
            // Tested after the pump and the present, so even Sleep(0) does both once.
            if (now >= deadline)
                return;
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, int(std::min<uint64_t>(deadline - now, 1000))))
                Translate(e);
        }
    }

    // Reads back what was really put on the window surface, not the screen buffer. It fails
    // outside the surface or when a pixel is not 4 bytes.
    bool ReadScreenPixel(int32_t x, int32_t y, uint32_t& pixel) override {
        Present();
        SDL_Surface* s = window_ ? SDL_GetWindowSurface(window_) : nullptr;
        if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h || s->format->BytesPerPixel != 4)
            return false;
        Uint32 raw = 0;
        SDL_LockSurface(s);
        // The pitch is the row length in bytes and may exceed width * 4, so the row offset must
        // use it.
        std::memcpy(&raw, static_cast<const uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch) + size_t(x) * 4, 4);
        SDL_UnlockSurface(s);
        Uint8 r, g, b, a;
        SDL_GetRGBA(raw, s->format, &r, &g, &b, &a);
        // Repacks the surface's own channel order as ARGB: red 0x12, green 0x34, blue 0x56 and
        // alpha 0xFF give 0xFF123456.
        pixel = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        return true;
    }

    Rect GetWindowRect() const override {
        if (!window_)
            return Rect{};
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &w, &h);
        return Rect{x, y, x + w, y + h};
    }

    // Returns before the new size has taken effect in the screen buffer; the SIZE_CHANGED event
    // does that. Empty sizes are refused.
    bool MoveWindow(int32_t x, int32_t y, int32_t w, int32_t h) override {
        if (!window_ || w <= 0 || h <= 0)
            return false;
        SDL_SetWindowPosition(window_, x, y);
        SDL_SetWindowSize(window_, w, h);
        return true;
    }

    // Hiding and minimising return early, since raising the window afterwards would work against
    // them.
    void ShowWindow(int command) override {
        if (!window_)
            return;
        switch (command) {
        case SW_HIDE:
            SDL_HideWindow(window_);
            return;
        case SW_SHOWMINIMIZED:
            SDL_ShowWindow(window_);
            SDL_MinimizeWindow(window_);
            return;
        case SW_MAXIMIZE:
            SDL_ShowWindow(window_);
            Maximize();
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            SDL_ShowWindow(window_);
            Restore();
            break;
        default:
            SDL_ShowWindow(window_);
            break;
        }
        SDL_RaiseWindow(window_);
        // Posted at most once per creation: activated_ stays set until NativeCreate clears it, and
        // a real focus event sets it too.
        if (noWindowManager_ && !activated_) {
            // Nobody else will give the window the focus.
            activated_ = true;
            PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
        }
    }

    bool IsMaximized() const override { return maximized_; }
    bool IsMinimized() const override { return minimized_; }

    Rect GetWorkArea() const override {
        SDL_Rect b{0, 0, 0, 0};
        // SDL returns a negative index on failure, and display 0 is used then.
        const int display = window_ ? std::max(SDL_GetWindowDisplayIndex(window_), 0) : 0;
        // Usable bounds leave out panels and taskbars. If the driver cannot tell, the full display
        // has to do.
        if (SDL_GetDisplayUsableBounds(display, &b) != 0)
            SDL_GetDisplayBounds(display, &b);
        return Rect{b.x, b.y, b.x + b.w, b.y + b.h};
    }

    // The box around all displays: two of 1920 x 1080 side by side give 0, 0, 3840, 1080. Without
    // a usable display the result is empty.
    Rect GetScreenRect() const override {
        Rect all{};
        bool any = false;
        for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
            SDL_Rect b{0, 0, 0, 0};
            if (SDL_GetDisplayBounds(i, &b) != 0 || b.w <= 0 || b.h <= 0)
                continue;
            const Rect r{b.x, b.y, b.x + b.w, b.y + b.h};
            // The first display is taken whole. A union with the empty starting rectangle would
            // wrongly pull in the point (0, 0).
            if (!any) {
                all = r;
                any = true;
            } else {
                all = Rect{std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
                           std::max(all.bottom, r.bottom)};
            }
        }
        return all;
    }

    void SetTitle(const std::u16string& title) override {
        if (window_)
            SDL_SetWindowTitle(window_, ToUtf8(title).c_str());
    }

    int16_t GetAsyncKeyState(int vk) const override {
        // Each mask covers the left and the right key. Shift, Ctrl and Alt are read from SDL's
        // current state, other keys from GetKeyState.
        Uint16 bit = 0;
        if (vk == VK_SHIFT) bit = KMOD_SHIFT;
        else if (vk == VK_CONTROL) bit = KMOD_CTRL;
        else if (vk == VK_MENU) bit = KMOD_ALT;
        else return GetKeyState(vk);
        return (SDL_GetModState() & bit) ? static_cast<int16_t>(0x8000) : 0;
    }

    void SetImePosition(Point client) override {
        SDL_Rect r{client.x, client.y, 1, 1};
        SDL_SetTextInputRect(&r);
    }

    Point GetCursorPos() const override {
        // Over the window the pointer is where the window's own motion events
        // put it: the window's idea of its screen place (which lags behind or
        // misses the window manager's, and without one is only the place asked
        // for) then cancels out in ScreenToClient.
        if (noWindowManager_ || SDL_GetMouseFocus() == window_)
            return ClientToScreen(lastMouse_);
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        return Point{x, y};
    }

protected:
    // Brings up SDL video, the hidden window, the screen buffer and the clipboard, in that order.
    // On failure the video subsystem is shut down again and window_ stays null.
    bool NativeCreate(const WindowOptions& options) override {
        // The hints come before the initialisation because SDL reads some of them only while
        // starting up.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");  // capture only when the window asks for it
        // Fontconfig reads its configuration meanwhile: the window's first
        // text needs it.
        const std::jthread fonts(WarmFonts);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return false;
        // SDL returns Uint32(-1) when no event number is left. No window is made then, and the
        // failure path below handles both cases.
        const Uint32 wake = SDL_RegisterEvents(1);
        // SDL needs a positive size, so the 1 catches options that leave width and minimum at
        // zero.
        const int w = std::max({options.width, options.minWidth, 1});
        const int h = std::max({options.height, options.minHeight, 1});
        const int x = options.x >= 0 ? options.x : int(SDL_WINDOWPOS_CENTERED);
        const int y = options.y >= 0 ? options.y : int(SDL_WINDOWPOS_CENTERED);
        SDL_Window* win = wake == Uint32(-1) ? nullptr
                                              : SDL_CreateWindow(ToUtf8(options.title).c_str(), x, y, w, h,
                                                                 SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS |
                                                                     SDL_WINDOW_RESIZABLE);
        if (!win) {
            // Balances the successful SDL_InitSubSystem above.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
        if (options.minWidth > 0 && options.minHeight > 0)
            SDL_SetWindowMinimumSize(win, options.minWidth, options.minHeight);
        // The members are filled only once nothing can fail any more.
        window_ = win;
        windowId_ = SDL_GetWindowID(win);
        wakeEvent_ = wake;
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string name = driver ? driver : "";
        // These drivers have nobody to maximise or focus a window, so Maximize and ShowWindow do
        // it themselves.
        noWindowManager_ = name == "dummy" || name == "offscreen" || name == "KMSDRM" || name == "kmsdrm";
        // On X the screen buffer goes to the window through the plain
        // shared-memory surface. Left to itself SDL would first bring up an
        // OpenGL renderer for a texture framebuffer, a software one on many
        // machines, which takes longer than the rest of the start-up. The
        // choice is made at the first surface; SDL_FRAMEBUFFER_ACCELERATION in
        // the environment still decides where it is set.
        if (name == "x11")
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Clears what an earlier creation of the same object may have left behind.
        maximized_ = minimized_ = emulatedMax_ = activated_ = false;
        maxDeadline_ = 0;
        wheelAccum_ = 0;
        int cw = 0, ch = 0;
        // The window may not have got the size asked for, so the screen buffer follows the real
        // one.
        SDL_GetWindowSize(win, &cw, &ch);
        ResizeScreen(cw, ch);
        SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
        // Without text input switched on, SDL sends no SDL_TEXTINPUT and Translate would have no
        // characters to pass on.
        SDL_StartTextInput();
        SetClipboardTextHooks(&kClipboardHooks);
        clipReader_ = MakeSdlWindowClipboardReader(win);
        {
            std::lock_guard<std::mutex> g(g_clipLock);
            g_clipReader = clipReader_.get();
            g_clipDisplay = SdlWindowX11Display(win);
        }
        SetClipboardPictureSource(clipReader_.get());
        {
            // Opens the gate for Wake last, when wakeEvent_ is set; the lock makes that value
            // visible to the other threads.
            std::lock_guard<std::mutex> g(wakeLock_);
            sdlUp_ = true;
        }
        // Returning joins the fonts thread, so WarmFonts has finished before the caller goes on.
        return true;
    }

    // Takes things down in dependency order: first whatever lets other code reach the clipboard or
    // SDL, then the cursors, the window and the video subsystem. A second call returns at once.
    void NativeDestroy() override {
        if (!window_)
            return;
        SetClipboardTextHooks(nullptr);
        SetClipboardPictureSource(nullptr);
        {
            std::lock_guard<std::mutex> g(g_clipLock);
            g_clipReader = nullptr;
            g_clipDisplay = nullptr;
        }
        // Freed only after the picture source and g_clipReader have both let go of it.
        clipReader_.reset();
        {
            // Waits for a Wake that is just pushing its event; later ones see false and leave SDL
            // alone.
            std::lock_guard<std::mutex> g(wakeLock_);
            sdlUp_ = false;
        }
        // Makes the default cursor current, so none of those freed below is still in use.
        SDL_SetCursor(SDL_GetDefaultCursor());
        for (auto& [serial, c] : cursors_)
            if (c)
                SDL_FreeCursor(c);
        cursors_.clear();
        SDL_StopTextInput();
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void PumpNative() override {
        if (!window_)
            return;
        SDL_Event e;
        // window_ is tested again before each poll, so the loop ends if the window goes away while
        // an event is handled.
        while (window_ && SDL_PollEvent(&e))
            Translate(e);
        // Zero means no maximise is waiting. After the deadline the SDL flag shows whether the
        // window manager acted, and if not the window is sized by hand.
        if (maxDeadline_ && Now64() >= maxDeadline_) {
            maxDeadline_ = 0;
            if (window_ && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED))
                EmulateMaximize();  // the window manager did not do it
        }
    }

    // Waits for one event and translates it; any others stay for PumpNative. It can return well
    // before timeoutMs, so callers must check their own timers again.
    void Idle(uint32_t timeoutMs) override {
        if (!window_) {
            SleepMs(std::min<uint32_t>(timeoutMs, 10));
            return;
        }
        // Wake up now and then for the deferred maximise check.
        const uint32_t wait = std::min<uint32_t>(timeoutMs, maxDeadline_ ? 50 : 1000);
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, int(wait)))
            Translate(e);
    }

    // Can be called from any thread. Pending wakes are merged: ten calls before the UI thread
    // reads the event push just one.
    void Wake() override {
        std::lock_guard<std::mutex> g(wakeLock_);
        // The order matters: with SDL down, the exchange is skipped and wakePending_ is not left
        // set with no event to clear it.
        if (!sdlUp_ || wakePending_.exchange(true))
            return;
        SDL_Event e;
        SDL_zero(e);
        e.type = wakeEvent_;
        // The push failed, so the flag is taken back and the next Wake tries again.
        if (SDL_PushEvent(&e) != 1)
            wakePending_ = false;
    }

    // Fetches the surface for the first time and shows it black, so the window does not start with
    // undefined content.
    void PrepareSurface() override {
        SDL_Surface* target = window_ ? SDL_GetWindowSurface(window_) : nullptr;
        if (!target)
            return;
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        SDL_UpdateWindowSurface(window_);
    }

    void PresentRect(const uint32_t* screen, int32_t width, int32_t height, const Rect& r) override {
        SDL_Surface* target = SDL_GetWindowSurface(window_);
        if (!target || target->w != width || target->h != height)
            return;  // a size change is on its way; its event resizes the screen buffer
        // Wraps the screen buffer without copying it. The const_cast is only for SDL's signature,
        // as the blit just reads the source.
        SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(screen), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!src)
            return;
        // The pixels must replace the target; with blending, their alpha would mix in the old
        // picture.
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        SDL_Rect from{r.left, r.top, r.Width(), r.Height()};
        // A separate copy, because SDL_BlitSurface writes the clipped rectangle back into its
        // destination argument while the update below needs the original.
        SDL_Rect to = from;
        SDL_BlitSurface(src, &from, target, &to);
        SDL_FreeSurface(src);
        SDL_UpdateWindowSurfaceRects(window_, &from, 1);
    }

    void NativeCapture(bool capture) override {
        if (window_)
            SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);  // unsupported drivers: the flag alone
    }

    // Native cursors are made on first use and kept by serial number until NativeDestroy frees
    // them.
    void ApplyCursor(const CCursor* cursor) override {
        if (!window_ || !cursor)
            return;
        // The reference points into the map, so assigning to it fills the cache. If creation fails
        // the entry stays null, the default cursor is shown and the next call tries again.
        SDL_Cursor*& native = cursors_[cursor->Serial()];
        if (!native) {
            if (cursor->IsSystem()) {
                native = SDL_CreateSystemCursor(SystemCursorOf(cursor->SystemId()));
            } else {
                std::vector<uint8_t> data, mask;
                // SDL copies both bit arrays, so they may go out of scope after the creation.
                cursor->ToDataAndMask(data, mask);
                native = SDL_CreateCursor(data.data(), mask.data(), cursor->Width(), cursor->Height(),
                                          cursor->HotX(), cursor->HotY());
            }
        }
        SDL_SetCursor(native ? native : SDL_GetDefaultCursor());
    }

    void ApplyIcon(const CIcon* icon) override {
        if (!window_ || !icon || icon->IsEmpty())
            return;
        // SDL copies the pixels into the window's icon property.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint32_t*>(icon->pixels.data()), icon->width, icon->height, 32, icon->width * 4,
            SDL_PIXELFORMAT_BGRA32);
        if (!surface)
            return;
        SDL_SetWindowIcon(window_, surface);
        // Frees only the wrapper; the pixels still belong to the icon.
        SDL_FreeSurface(surface);
    }

private:
    static uint32_t ModsOf(Uint16 mod) {
        uint32_t m = 0;
        if (mod & KMOD_SHIFT) m |= kStateShift;
        if (mod & KMOD_CTRL) m |= kStateCtrl;
        if (mod & KMOD_ALT) m |= kStateAlt;
        return m;
    }

    void Maximize() {
        // Kept from the last normal state, so maximising again does not replace it with the
        // maximised place.
        if (!maximized_)
            restoreRect_ = GetWindowRect();
        if (noWindowManager_) {
            EmulateMaximize();
        } else {
            SDL_MaximizeWindow(window_);
            // The window manager gets 300 ms to react. A MAXIMIZED event clears the deadline;
            // otherwise PumpNative emulates the maximise.
            maxDeadline_ = Now64() + 300;
        }
    }

    // Fills the work area by position and size alone. SDL does not know this window as maximised,
    // so emulatedMax_ tells Restore to put it back by hand.
    void EmulateMaximize() {
        const Rect wa = GetWorkArea();
        // Without a usable work area the state is left untouched.
        if (wa.Width() <= 0 || wa.Height() <= 0)
            return;
        maximized_ = true;
        emulatedMax_ = true;
        SDL_SetWindowPosition(window_, wa.left, wa.top);
        SDL_SetWindowSize(window_, wa.Width(), wa.Height());  // its size event brings WM_SIZE
    }

    void Restore() {
        // Drops a maximise still waiting for its deadline, or PumpNative would maximise the window
        // just restored.
        maxDeadline_ = 0;
        // Only undoes the minimising: a window that was maximised before comes back maximised, and
        // the flags follow with the RESTORED event.
        if (minimized_) {
            SDL_RestoreWindow(window_);
            return;
        }
        if (emulatedMax_) {
            emulatedMax_ = false;
            maximized_ = false;
            if (restoreRect_.Width() > 0 && restoreRect_.Height() > 0) {
                SDL_SetWindowPosition(window_, restoreRect_.left, restoreRect_.top);
                SDL_SetWindowSize(window_, restoreRect_.Width(), restoreRect_.Height());
            }
            return;
        }
        SDL_RestoreWindow(window_);
    }

    // WM_SIZE with the current client size; the size itself arrives by event too.
    void QueueSize() {
        // For 800 x 600 the packed value is (600 << 16) | 800 = 0x02580320.
        const Point size = ClientSize();
        // Minimised is tested first, because maximized_ can still be set underneath it; the size
        // is then sent as 0.
        PostMessage(WM_SIZE, minimized_ ? SIZE_MINIMIZED : maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED,
                    minimized_ ? 0 : MakeLParam(size.x, size.y));
    }

    void Translate(const SDL_Event& e) {
        // The number is assigned at run time, so it cannot be a case label. The event's job was to
        // end the wait; clearing the flag lets the next Wake push again.
        if (e.type == wakeEvent_) {
            wakePending_ = false;
            return;
        }
        switch (e.type) {
        case SDL_QUIT:
            PostMessage(WM_CLOSE);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID == windowId_)
                TranslateWindowEvent(e.window);
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.windowID != windowId_)
                break;
            // Stored before the input call, so GetCursorPos already agrees with this event while
            // it is handled.
            lastMouse_ = Point{e.motion.x, e.motion.y};
            InputMouseMove(e.motion.x, e.motion.y, ModsOf(SDL_GetModState()));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.windowID != windowId_)
                break;
            // Buttons are numbered 0 left, 1 right and 2 middle; extra ones go on as -1.
            const int button = e.button.button == SDL_BUTTON_LEFT    ? 0
                               : e.button.button == SDL_BUTTON_RIGHT ? 1
                               : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                      : -1;
            lastMouse_ = Point{e.button.x, e.button.y};
            InputButton(button, e.type == SDL_MOUSEBUTTONDOWN, e.button.x, e.button.y, ModsOf(SDL_GetModState()));
            break;
        }
        case SDL_MOUSEWHEEL: {
            if (e.wheel.windowID != windowId_)
                break;
            // With flipped scrolling SDL reports the opposite sign, which is turned back here.
            const float dir = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            wheelAccum_ += double(e.wheel.preciseY) * dir * WHEEL_DELTA;
            // Fine scrolling adds up: steps of 0.004 notch are worth about 0.48 each, so the first
            // two give 0 and the third gives 1 with about 0.44 left. The cast cuts toward zero, so
            // both directions behave alike.
            const int32_t delta = int32_t(wheelAccum_);  // whole units; the rest waits for more
            wheelAccum_ -= delta;
            lastMouse_ = Point{e.wheel.mouseX, e.wheel.mouseY};
            InputWheel(delta, e.wheel.mouseX, e.wheel.mouseY, ModsOf(SDL_GetModState()));
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // Window 0 means SDL knew no focused window for the key; such keys are accepted.
            if (e.key.windowID != windowId_ && e.key.windowID != 0)
                break;
            const int vk = VirtualKey(e.key.keysym);
            if (vk)
                InputKey(vk, e.type == SDL_KEYDOWN, e.key.repeat != 0, ModsOf(e.key.keysym.mod));
            break;
        }
        case SDL_TEXTINPUT: {
            const Uint16 mod = SDL_GetModState();
            // Only the left Alt blocks text. The right one is AltGr on many layouts and is needed
            // to type characters.
            if (mod & KMOD_LALT)
                break;  // Alt+key is a menu key, not text
            InputText(FromUtf8(e.text.text), ModsOf(mod));
            break;
        }
        case SDL_DROPBEGIN:
            // A drop comes as BEGIN, one FILE event per file and COMPLETE; the names gather in
            // dropping_ until then.
            dropping_.clear();
            break;
        case SDL_DROPFILE:
            if (e.drop.file) {
                // The limit bounds the memory a huge drop can take. SDL's string is freed whether
                // or not the name is kept.
                if (dropping_.size() < 100000)
                    dropping_.push_back(FromNativePath(e.drop.file));
                SDL_free(e.drop.file);
            }
            break;
        case SDL_DROPTEXT:
            // Dropped text is not used, but its string still belongs to the receiver of the event.
            if (e.drop.file)
                SDL_free(e.drop.file);
            break;
        case SDL_DROPCOMPLETE: {
            std::vector<std::u16string> files;
            // The swap leaves dropping_ empty for the next drop.
            files.swap(dropping_);
            InputDrop(std::move(files), ScreenToClient(GetCursorPos()), ModsOf(SDL_GetModState()));
            break;
        }
        case SDL_CLIPBOARDUPDATE: {
            std::string now;
            SdlGetClipboardText(now);
            bool lost;
            {
                std::lock_guard<std::mutex> g(g_clipLock);
                // Text equal to what this process last set is its own change echoed back;
                // different text means another program has taken the clipboard.
                lost = now != g_clipLastSet;
            }
            // Not under g_clipLock: the store calls the hooks, which take it, under its own lock.
            if (lost)
                ClipboardOwnershipLost();
            break;
        }
        default:
            break;
        }
    }

    void TranslateWindowEvent(const SDL_WindowEvent& w) {
        switch (w.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The buffer changes at once while WM_SIZE is queued, so the handler finds the buffer
            // already resized.
            ResizeScreen(w.data1, w.data2);
            if (!minimized_)
                QueueSize();
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            maxDeadline_ = 0;
            maximized_ = true;
            minimized_ = false;
            QueueSize();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            minimized_ = true;
            QueueSize();
            PostMessage(WM_PAINT);  // the minimised face: the icon
            break;
        case SDL_WINDOWEVENT_RESTORED:
            // Coming back from minimised keeps maximized_, and an emulated maximise is ended only
            // by Restore.
            if (minimized_)
                minimized_ = false;
            else if (!emulatedMax_)
                maximized_ = false;
            QueueSize();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Keeps ShowWindow from posting a second activation of its own.
            activated_ = true;
            PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            PostMessage(WM_ACTIVATE, WA_INACTIVE, 0);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            MarkAllDirty();  // the whole screen buffer is kept, so it is simply shown again
            if (minimized_)
                PostMessage(WM_PAINT);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            PostMessage(WM_CLOSE);
            break;
        default:
            break;
        }
    }

    SDL_Window* window_ = nullptr;
    Uint32 windowId_ = 0;
    Uint32 wakeEvent_ = 0;
    // Guards sdlUp_ and keeps SDL alive while Wake pushes its event.
    std::mutex wakeLock_;
    bool sdlUp_ = false;
    std::atomic<bool> wakePending_{false};

    bool noWindowManager_ = false;
    bool maximized_ = false;
    bool minimized_ = false;
    bool emulatedMax_ = false;
    bool activated_ = false;
    // On the Now64 clock, in milliseconds; 0 when no maximise is pending.
    uint64_t maxDeadline_ = 0;
    Rect restoreRect_;

    Point lastMouse_;
    // The part of a wheel unit not yet delivered, between -1 and 1 after each event.
    double wheelAccum_ = 0;
    std::vector<std::u16string> dropping_;
    std::map<uint64_t, SDL_Cursor*> cursors_;
    std::unique_ptr<CX11ClipboardReader> clipReader_;
};

}  // namespace

// The class is local to this source, so callers get it through the base type. Construction makes
// no SDL call; that starts with NativeCreate.
std::unique_ptr<CWindow> CreateSdlWindow() { return std::make_unique<CSdlWindow>(); }

}  // namespace plat
