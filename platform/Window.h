// The program's one top-level window: a message queue with the desktop
// system's message numbers (platform/WindowMessages.h), timers, mouse capture,
// cursors, key state, dropped files, and a 32-bit B,G,R,A screen buffer.
//
// Two backends share this interface: the SDL window of the program
// (CreateSdlWindow) and CHeadlessWindow for tests (an in-memory screen,
// injected input, a fake clock and synchronous delivery).
//
// Threads. The thread that calls Create is the window's user-interface (UI)
// thread: it runs the message loop (GetMessage/PeekMessage, DispatchMessage,
// possibly nested inside a handler), and only it calls the operations marked
// "UI thread". PostMessage, SetTimer, KillTimer, Blit, ClientSize, IsWindow,
// GetKeyState and Now are safe from any thread. Posted messages and timers are
// delivered on the UI thread in posting order, also inside nested loops.
//
// Presenting. Another thread (the render thread) writes pixels with Blit; the
// window shows them when the UI thread next looks at its queue or sleeps in
// CWindow::Sleep, so native video calls stay on the UI thread. A UI-thread wait
// therefore goes through CWindow::Sleep, which keeps presenting.
//
// Input. A second left press within the double-click time and distance becomes
// WM_LBUTTONDBLCLK; Ctrl+letter (1..26), Backspace (8, Ctrl: 127), Tab (9),
// Enter (13, Ctrl: 10) and Esc (27) arrive as WM_CHAR after their WM_KEYDOWN;
// text input arrives as one WM_CHAR per UTF-16 unit; the wheel gives +-120 per
// notch with the pointer's screen position. Mouse messages outside the client
// area reach the window only while it has the capture. GetKeyState reflects
// the state as of the last input message taken from the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WindowMessages.h"

namespace plat {

class CCursor;

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// Moves the rows top .. bottom - 1 of the columns left .. right - 1 of a
// picture of 32-bit pixels down by dy rows (up when dy is negative), within
// those rows: every row is read before it is written. The rectangle lies
// inside the picture and |dy| is less than its height.
void MoveRows(uint32_t* pixels, size_t stride, const Rect& rect, int32_t dy);

// The files of one drop. WM_DROPFILES carries a pointer to it in wparam, valid
// while the message is handled; the window frees it.
struct DropFiles {
    Point point;                        // client coordinates of the drop
    std::vector<std::u16string> files;  // full paths
};

// A window icon: width x height B,G,R,A pixels with straight alpha, rows
// top-down. Whoever sets it (WM_SETICON) keeps it alive while it is set.
struct CIcon {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    bool IsEmpty() const { return width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height); }
};

struct Message {
    uint32_t message = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
    uint32_t time = 0;  // window clock (Now) when the message was queued

    // Input state carried by input messages (applied to GetKeyState when taken).
    uint32_t inputState = 0;
    bool hasInputState = false;
    std::shared_ptr<DropFiles> drop;  // owns the files of WM_DROPFILES
};

// Receives the window's messages on the UI thread. Call CWindow::DefWindowProc
// for the default processing of a message.
class CWindowHandler {
public:
    virtual int64_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) = 0;

protected:
    ~CWindowHandler() = default;
};

struct WindowOptions {
    std::u16string title;
    int32_t x = -1;  // screen position; -1 centres the window on its display
    int32_t y = -1;
    int32_t width = 1024;  // size when restored
    int32_t height = 700;
    int32_t minWidth = 0;  // minimum tracking size
    int32_t minHeight = 0;
};

class CWindow {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr uint32_t kDoubleClickTimeMs = 500;
    static constexpr int kDoubleClickDistance = 2;  // pixels either way from the first press

    virtual ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // --- Life (UI thread) ---
    // Creates the window hidden and sends WM_CREATE; a result of -1 from the
    // handler destroys it again and Create returns false.
    bool Create(CWindowHandler* handler, const WindowOptions& options);
    // Sends WM_DESTROY, then the window stops being a window: posts fail and
    // IsWindow is false. The owner usually posts quit from its WM_DESTROY.
    void DestroyWindow();
    bool IsWindow() const { return alive_.load(); }  // any thread
    bool IsUiThread() const { return std::this_thread::get_id() == uiThread_; }
    // Sets the window's surface up on the display and shows it black: the
    // first show is slow. Called while the first frame is being drawn, so
    // that the frame is shown at once. Nothing to do without a display.
    virtual void PrepareSurface() {}

    // --- Messages ---
    bool PostMessage(uint32_t message, uint64_t wparam = 0, int64_t lparam = 0);  // any thread
    int64_t SendMessage(uint32_t message, uint64_t wparam = 0, int64_t lparam = 0);  // UI thread: direct call
    // The queue then ends with WM_QUIT (wparam = code) once it is empty; every
    // loop, outer ones too, sees it.
    void PostQuitMessage(int exitCode);  // any thread
    // Waits for the next message, presenting meanwhile. False for WM_QUIT.
    bool GetMessage(Message& msg);
    // The next message if there is one (WM_QUIT included), without waiting.
    bool PeekMessage(Message& msg, bool remove = true);
    // UI thread: puts messages taken from the queue back at its front, in
    // their order and whole: the time they came, the key state they carry
    // and their dropped files. For a loop that holds messages for later.
    void PutBack(std::vector<Message> messages);
    int64_t DispatchMessage(const Message& msg);
    // Default processing: WM_CLOSE destroys the window, WM_SETCURSOR sets the
    // arrow, WM_KEYDOWN of F1 sends WM_HELP, WM_SETICON keeps the icon and
    // gives it to the desktop, WM_QUERYDRAGICON answers the big icon, WM_PAINT
    // shows the screen buffer again, WM_ICONERASEBKGND fills it with
    // kIconBackground; everything else gives 0.
    int64_t DefWindowProc(uint32_t message, uint64_t wparam, int64_t lparam);
    // GetMessage and DispatchMessage until WM_QUIT; returns its exit code.
    int RunMessageLoop();

    // --- Time and timers (any thread) ---
    // Window clock in milliseconds (the monotonic tick for SDL, the fake clock headless).
    uint32_t Now() const { return static_cast<uint32_t>(Now64()); }
    virtual uint64_t Now64() const = 0;
    // WM_TIMER (wparam = id) every `ms` (at least 10); setting an id again replaces
    // it. A timer has at most one WM_TIMER pending and yields to queued messages.
    bool SetTimer(uint32_t id, uint32_t ms);
    bool KillTimer(uint32_t id);
    // UI thread: waits `ms` without dispatching, presenting and taking native
    // input into the queue meanwhile.
    virtual void Sleep(uint32_t ms) = 0;

    // --- Screen buffer ---
    // Any thread: copies w x h pixels (stride in pixels) to the client position
    // (x, y), clipped, and wakes the UI thread to show them.
    void Blit(int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* pixels, size_t stridePixels);
    // Any thread: moves the pixels of the client rectangle down by dy rows
    // (up when negative) within it, as Blit would have put them there; the
    // rows the move uncovers keep what they showed.
    void MoveScreen(Rect rect, int32_t dy);
    // Client area in device pixels; any thread.
    Point ClientSize() const;
    // A presented pixel (B,G,R,A in a 32-bit value); UI thread. False outside.
    virtual bool ReadScreenPixel(int32_t x, int32_t y, uint32_t& pixel) = 0;
    uint64_t PresentCount() const { return presentCount_.load(); }

    // --- Geometry and state (UI thread) ---
    virtual Rect GetWindowRect() const = 0;  // screen coordinates; the client area fills it
    virtual bool MoveWindow(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    virtual void ShowWindow(int command) = 0;  // SW_*
    virtual bool IsMaximized() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual Rect GetWorkArea() const = 0;  // the display without panels
    // Every display together: the union of their bounds, in screen coordinates.
    virtual Rect GetScreenRect() const = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    // Where composed text input (input methods) is edited, in client coordinates.
    virtual void SetImePosition(Point client) = 0;
    virtual Point GetCursorPos() const = 0;  // screen coordinates
    Point ScreenToClient(Point screen) const;
    Point ClientToScreen(Point client) const;
    // Dots per inch of the display: ORBISCA_DPI, else the setting
    // Program/DisplayDensity of the user settings, else 96.
    int DisplayDensity() const;

    // --- Input state ---
    // Shift, Ctrl, Alt and the mouse buttons: the high bit (negative value)
    // while down. Any thread.
    int16_t GetKeyState(int vk) const;
    // Shift, Ctrl and Alt as the keyboard holds them now, before any input
    // message was taken (start-up checks). Any thread.
    virtual int16_t GetAsyncKeyState(int vk) const { return GetKeyState(vk); }
    // UI thread. Mouse messages outside the client area arrive only under capture.
    void SetCapture();
    void ReleaseCapture();
    bool HasCapture() const { return capture_.load(); }
    void DragAcceptFiles(bool accept) { acceptFiles_ = accept; }  // off at creation

    // --- Icon and minimised painting (UI thread) ---
    static constexpr uint32_t kIconBackground = 0xFF303030u;  // B,G,R,A
    // The icon set by WM_SETICON for the kind (ICON_SMALL, ICON_BIG); null when none.
    const CIcon* GetIcon(uint64_t kind) const { return icons_[kind == ICON_BIG ? 1 : 0]; }
    // Fills the whole screen buffer with one colour, to be shown.
    void FillScreen(uint32_t bgra);
    // Draws the icon scaled to size x size (nearest pixel) at the client
    // position over the screen buffer, blended by its alpha, to be shown.
    void DrawIcon(int32_t x, int32_t y, const CIcon& icon, int32_t size);

    // --- Cursor (UI thread) ---
    // The cursor shown over the client area; null shows the arrow. The caller
    // keeps the cursor alive while it is set.
    void SetCursor(const CCursor* cursor);
    const CCursor* GetCursor() const { return cursor_; }
    // While the count is above 0 the wait cursor overrides every other one.
    void BeginWaitCursor();
    void EndWaitCursor();
    int WaitCursorCount() const { return waitCount_; }
    // What is shown now: the wait cursor, the set cursor or the arrow.
    const CCursor* EffectiveCursor() const;

protected:
    // Modifier and button bits of the input state.
    enum : uint32_t {
        kStateShift = 1, kStateCtrl = 2, kStateAlt = 4,
        kStateLButton = 8, kStateRButton = 16, kStateMButton = 32,
        kStateModifiers = kStateShift | kStateCtrl | kStateAlt,
    };

    CWindow() = default;

    // Backend hooks.
    virtual bool NativeCreate(const WindowOptions& options) = 0;  // hidden window
    virtual void NativeDestroy() = 0;
    virtual void PumpNative() {}               // UI thread: native events into the queue, no waiting
    virtual void Idle(uint32_t timeoutMs) = 0;  // UI thread: wait for a wake, native input or the timeout
    virtual void Wake() = 0;                    // any thread: end an Idle early
    // UI thread, screen lock held: show the rectangle of the screen buffer.
    virtual void PresentRect(const uint32_t* screen, int32_t width, int32_t height, const Rect& r) = 0;
    virtual void NativeCapture(bool /*capture*/) {}
    virtual void ApplyCursor(const CCursor* /*cursor*/) {}
    // The icon the desktop shows for the window (taskbar, switcher); null: none.
    virtual void ApplyIcon(const CIcon* /*icon*/) {}

    // Input from the backend (UI thread, or the injecting thread headless).
    // Positions are client coordinates; `mods` are kStateShift/Ctrl/Alt.
    void InputMouseMove(int32_t x, int32_t y, uint32_t mods);
    void InputButton(int button, bool down, int32_t x, int32_t y, uint32_t mods);  // 0 left, 1 right, 2 middle
    void InputWheel(int32_t delta, int32_t x, int32_t y, uint32_t mods);           // delta in 1/120 notches
    void InputKey(int vk, bool down, bool repeat, uint32_t mods);
    void InputText(std::u16string_view text, uint32_t mods);
    void InputDrop(std::vector<std::u16string> files, Point client, uint32_t mods);
    void QueueMessage(Message msg);  // under the queue lock

    // The screen buffer follows the client size; UI thread.
    void ResizeScreen(int32_t width, int32_t height);
    // Shows what Blit changed; UI thread.
    void Present();
    void MarkAllDirty();
    void MarkDirtyLocked(const Rect& r);  // under screenLock_
    // Milliseconds until the next timer is due; kInfinite without timers.
    uint32_t TimeToNextTimer() const;
    uint32_t ButtonState() const { return buttons_; }
    CWindowHandler* Handler() const { return handler_; }

    mutable std::mutex screenLock_;
    std::vector<uint32_t> screen_;  // client size, row-major
    int32_t screenW_ = 0;
    int32_t screenH_ = 0;

private:
    struct Timer {
        uint32_t period = 0;
        uint64_t due = 0;
    };

    bool TakeMessage(Message& msg, bool remove);
    uint32_t CurrentInputState(uint32_t mods) const { return (mods & kStateModifiers) | buttons_; }
    uint32_t MouseFlags(uint32_t state) const;
    Message NewInput(uint32_t mods) const;  // under the queue lock
    void QueueMouse(Message m, uint32_t message, int32_t x, int32_t y, bool cursorQuery);
    bool Outside(int32_t x, int32_t y) const;

    CWindowHandler* handler_ = nullptr;
    std::thread::id uiThread_;
    std::atomic<bool> alive_{false};

    mutable std::mutex queueLock_;
    std::deque<Message> queue_;
    std::map<uint32_t, Timer> timers_;
    bool quit_ = false;
    int quitCode_ = 0;

    std::atomic<uint32_t> keyState_{0};  // as of the last input message taken
    uint32_t buttons_ = 0;               // button bits as input arrives
    std::atomic<bool> capture_{false};
    std::atomic<bool> acceptFiles_{false};

    // Double-click tracking of the left button.
    bool haveLastPress_ = false;
    uint64_t lastPressTime_ = 0;
    Point lastPress_;

    Rect dirty_;
    bool dirtyAny_ = false;
    bool drawn_ = false;  // anything drawn into the screen yet
    std::atomic<uint64_t> presentCount_{0};

    const CIcon* icons_[2] = {};  // small, big
    const CCursor* cursor_ = nullptr;
    int waitCount_ = 0;
    const CCursor* applied_ = nullptr;
};

// The program's window on the SDL library (SDL_VIDEODRIVER picks the video
// driver). Borderless, with the options' minimum size; maximising is emulated
// where no window manager does it.
std::unique_ptr<CWindow> CreateSdlWindow();

struct HeadlessOptions {
    Rect workArea{0, 0, 1920, 1040};
    Rect screen{0, 0, 1920, 1080};  // every display; the work area counts as part of it
    uint64_t startTime = 1000;  // fake clock at creation
};

// The test window. Its screen is memory, its clock moves only when told (or,
// with auto-advance, when GetMessage would otherwise wait for a timer), and
// with synchronous delivery every injection on the UI thread dispatches all
// queued messages before it returns. State changes (show, move, resize,
// activation) are sent to the handler at once, as the desktop system does.
class CHeadlessWindow : public CWindow {
public:
    explicit CHeadlessWindow(const HeadlessOptions& options = {});
    ~CHeadlessWindow() override;

    uint64_t Now64() const override { return clock_.load(); }
    void AdvanceTime(uint32_t ms);  // any thread
    // With auto-advance (default on) an idle GetMessage moves the clock to the
    // next timer instead of waiting.
    void SetAutoAdvance(bool on) { autoAdvance_ = on; }
    // Synchronous delivery (default on): see above. Off: injections only queue.
    void SetSynchronous(bool on) { synchronous_ = on; }
    // Dispatches every queued message and due timer; returns how many. UI thread.
    int DispatchPending();
    // Called on the UI thread whenever a message loop finds nothing to take
    // and would wait (a test driver acts there); true when it did something,
    // so the loop looks again at once. Null ends it.
    void SetIdleHook(std::function<bool()> hook) { idleHook_ = std::move(hook); }

    // Injected input, in client coordinates. Any thread (dispatching only on the UI thread).
    void InjectMouseMove(int32_t x, int32_t y);
    void InjectButton(int button, bool down, int32_t x, int32_t y);  // 0 left, 1 right, 2 middle
    void InjectClick(int32_t x, int32_t y, int button = 0);
    void InjectWheel(int notches, int32_t x, int32_t y);  // positive: away from the user
    void InjectKey(int vk, bool down, bool repeat = false);
    void InjectKeyPress(int vk);  // down and up
    void InjectText(std::u16string_view text);
    void InjectDrop(std::vector<std::u16string> files, int32_t x, int32_t y);
    // UI thread: sent at once.
    void InjectActivate(bool active);
    void InjectResize(int32_t width, int32_t height);
    void InjectClose();

    bool ReadScreenPixel(int32_t x, int32_t y, uint32_t& pixel) override;
    // The whole screen as presented, row-major.
    std::vector<uint32_t> ReadScreen();
    void Sleep(uint32_t ms) override;
    Rect GetWindowRect() const override;
    bool MoveWindow(int32_t x, int32_t y, int32_t w, int32_t h) override;
    void ShowWindow(int command) override;
    bool IsMaximized() const override { return maximized_; }
    bool IsMinimized() const override { return minimized_; }
    bool IsVisible() const { return visible_; }
    bool IsActive() const { return active_; }
    Rect GetWorkArea() const override { return options_.workArea; }
    Rect GetScreenRect() const override;
    void SetTitle(const std::u16string& title) override { title_ = title; }
    const std::u16string& Title() const { return title_; }
    void SetImePosition(Point client) override { ime_ = client; }
    Point ImePosition() const { return ime_; }
    Point GetCursorPos() const override;
    int16_t GetAsyncKeyState(int vk) const override;
    // The native cursor last applied (what the user would see).
    const CCursor* ShownCursor() const { return shownCursor_; }
    // The icon last given to the desktop.
    const CIcon* ShownIcon() const { return shownIcon_; }

protected:
    bool NativeCreate(const WindowOptions& options) override;
    void NativeDestroy() override {}
    void Idle(uint32_t timeoutMs) override;
    void Wake() override;
    void PresentRect(const uint32_t* screen, int32_t width, int32_t height, const Rect& r) override;
    void ApplyCursor(const CCursor* cursor) override { shownCursor_ = cursor; }
    void ApplyIcon(const CIcon* icon) override { shownIcon_ = icon; }

private:
    void AfterInjection();
    uint32_t Mods() const { return mods_.load(); }
    void SetSize(int32_t w, int32_t h, uint32_t kind);

    HeadlessOptions options_;
    std::atomic<uint64_t> clock_;
    std::atomic<bool> autoAdvance_{true};
    std::function<bool()> idleHook_;  // UI thread
    std::atomic<bool> synchronous_{true};
    std::atomic<uint32_t> mods_{0};
    std::atomic<int32_t> cursorX_{0};
    std::atomic<int32_t> cursorY_{0};

    std::mutex wakeLock_;
    std::condition_variable wakeSignal_;
    bool woken_ = false;

    std::vector<uint32_t> front_;  // what was presented
    int32_t frontW_ = 0;
    int32_t frontH_ = 0;

    mutable std::mutex rectLock_;  // injecting threads read the rectangle
    Rect rect_;
    Rect restoreRect_;
    int32_t minW_ = 0;
    int32_t minH_ = 0;
    bool maximized_ = false;
    bool minimized_ = false;
    bool visible_ = false;
    bool active_ = false;
    std::u16string title_;
    Point ime_;
    const CCursor* shownCursor_ = nullptr;
    const CIcon* shownIcon_ = nullptr;
};

}  // namespace plat
