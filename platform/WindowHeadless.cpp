/*
 * Stands in for a desktop window with plain memory: the screen is a pixel array, the clock a
 * counter, and size, focus and visibility are fields. Input and activity are fed in through the
 * Inject methods, which update the fake pointer or modifier state, hand the event to the shared
 * input code and, in synchronous mode on the UI thread, dispatch the resulting messages before
 * returning. Time moves through AdvanceTime, Sleep and idle waits with a timeout. Separate locks
 * guard the window rectangle, the wake flag and reads of the presented pixels.
 */
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/MessageBox.h"
#include "platform/Window.h"

namespace plat {

CHeadlessWindow::CHeadlessWindow(const HeadlessOptions& options) : options_(options), clock_(options.startTime) {
    // Nobody could answer a desktop message box in a headless run.
    SetMessageBoxesRecorded(true);
}

CHeadlessWindow::~CHeadlessWindow() = default;

// A negative position centres the window in the work area: with an area from 0 to 1024 and a width
// of 400, x becomes 0 + (1024 - 400) / 2 = 312.
bool CHeadlessWindow::NativeCreate(const WindowOptions& options) {
    minW_ = std::max(options.minWidth, 0);
    minH_ = std::max(options.minHeight, 0);
    const int32_t w = std::max(options.width, minW_), h = std::max(options.height, minH_);
    const Rect& wa = options_.workArea;
    const int32_t x = options.x >= 0 ? options.x : wa.left + (wa.Width() - w) / 2;
    const int32_t y = options.y >= 0 ? options.y : wa.top + (wa.Height() - h) / 2;
    {
        std::lock_guard<std::mutex> g(rectLock_);
        rect_ = Rect{x, y, x + w, y + h};
        // Gives SW_RESTORE a valid place even before the first maximise.
        restoreRect_ = rect_;
    }
    title_ = options.title;
    maximized_ = minimized_ = visible_ = active_ = false;
    ResizeScreen(w, h);
    front_.assign(size_t(w) * size_t(h), 0xFF000000u);
    frontW_ = w;
    frontH_ = h;
    return true;
}

Rect CHeadlessWindow::GetWindowRect() const {
    std::lock_guard<std::mutex> g(rectLock_);
    return rect_;
}

void CHeadlessWindow::AdvanceTime(uint32_t ms) {
    // The clock moves before the wake, so a thread leaving Idle already sees the new time.
    clock_.fetch_add(ms);
    Wake();
}

// The flag is set under the lock and stays set until a waiter clears it, so a wake that comes
// before the wait is not lost.
void CHeadlessWindow::Wake() {
    {
        std::lock_guard<std::mutex> g(wakeLock_);
        woken_ = true;
    }
    wakeSignal_.notify_all();
}

// A hook that returns true ends the call with no time passing. Otherwise a finite timeout is
// skipped over on the clock if auto-advance is on, and only the remaining cases really block.
void CHeadlessWindow::Idle(uint32_t timeoutMs) {
    if (idleHook_ && idleHook_())
        return;
    if (timeoutMs != kInfinite && autoAdvance_.load()) {
        clock_.fetch_add(timeoutMs);  // nothing else to do until the timer: let the time pass
        return;
    }
    // The fake clock does not move by itself: wait for a post, a blit or a tick from another thread.
    std::unique_lock<std::mutex> g(wakeLock_);
    wakeSignal_.wait(g, [this] { return woken_; });
    woken_ = false;
}

// The fake clock jumps by the full time while the real wait is at most 1 ms: Sleep(500) adds 500
// and returns almost at once.
void CHeadlessWindow::Sleep(uint32_t ms) {
    Present();
    clock_.fetch_add(ms);
    // Give the threads being waited for a moment of real time.
    std::unique_lock<std::mutex> g(wakeLock_);
    wakeSignal_.wait_for(g, std::chrono::milliseconds(std::min<uint32_t>(ms, 1)), [this] { return woken_; });
    woken_ = false;
    // Released first, so that a Wake from another thread is not held up by the drawing.
    g.unlock();
    Present();
}

void CHeadlessWindow::PresentRect(const uint32_t* screen, int32_t width, int32_t height, const Rect& r) {
    // After a size change the old pixels have the wrong row length, so the whole screen is copied
    // and not just the rectangle.
    if (width != frontW_ || height != frontH_) {
        front_.assign(size_t(width) * size_t(height), 0xFF000000u);
        frontW_ = width;
        frontH_ = height;
        for (int32_t row = 0; row < height; ++row)
            std::memcpy(&front_[size_t(row) * size_t(width)], screen + size_t(row) * size_t(width), size_t(width) * 4);
        return;
    }
    // Right and bottom are exclusive. With a width of 100, row 2 of a rectangle starting at left 5
    // begins at index 205 in both buffers.
    for (int32_t row = r.top; row < r.bottom; ++row)
        std::memcpy(&front_[size_t(row) * size_t(width) + size_t(r.left)], screen + size_t(row) * size_t(width) + size_t(r.left),
                    size_t(r.Width()) * 4);
}

bool CHeadlessWindow::ReadScreenPixel(int32_t x, int32_t y, uint32_t& pixel) {
    Present();
    std::lock_guard<std::mutex> g(screenLock_);
    if (x < 0 || y < 0 || x >= frontW_ || y >= frontH_)
        return false;
    pixel = front_[size_t(y) * size_t(frontW_) + size_t(x)];
    return true;
}

std::vector<uint32_t> CHeadlessWindow::ReadScreen() {
    Present();
    std::lock_guard<std::mutex> g(screenLock_);
    return front_;
}

// The union of both rectangles, so the work area lies within the screen whatever the options say.
Rect CHeadlessWindow::GetScreenRect() const {
    const Rect& s = options_.screen;
    const Rect& w = options_.workArea;
    return Rect{std::min(s.left, w.left), std::min(s.top, w.top), std::max(s.right, w.right),
                std::max(s.bottom, w.bottom)};
}

// The window has no frame, so client and window origins coincide: a pointer at (5, 7) in a window
// at (100, 50) is at (105, 57).
Point CHeadlessWindow::GetCursorPos() const {
    const Rect r = GetWindowRect();
    return Point{r.left + cursorX_.load(), r.top + cursorY_.load()};
}

void CHeadlessWindow::SetSize(int32_t w, int32_t h, uint32_t kind) {
    // The buffer gets its new size before the message, so a WM_SIZE handler can already draw into
    // it.
    ResizeScreen(w, h);
    SendMessage(WM_SIZE, kind, MakeLParam(w, h));
}

bool CHeadlessWindow::MoveWindow(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!IsWindow())
        return false;
    w = std::max(w, minW_);
    h = std::max(h, minH_);
    Rect old;
    {
        std::lock_guard<std::mutex> g(rectLock_);
        old = rect_;
        rect_ = Rect{x, y, x + w, y + h};
        // While maximised, the rectangle to restore must stay the earlier one.
        if (!maximized_)
            restoreRect_ = rect_;
    }
    // Sent after rectLock_ is released: the handler may call GetWindowRect, which takes the same
    // non-recursive lock. A pure move sends no WM_SIZE.
    if (old.Width() != w || old.Height() != h)
        SetSize(w, h, maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED);
    return true;
}

void CHeadlessWindow::ShowWindow(int command) {
    if (!IsWindow())
        return;
    switch (command) {
    case SW_HIDE:
        visible_ = false;
        InjectActivate(false);
        return;
    case SW_SHOWMINIMIZED:
        visible_ = true;
        // The rectangle and maximized_ stay as they are, and minimising twice sends the messages
        // once.
        if (!minimized_) {
            minimized_ = true;
            SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
            SendMessage(WM_PAINT);  // the minimised face
        }
        return;
    case SW_MAXIMIZE: {
        visible_ = true;
        minimized_ = false;
        // Only the step into the maximised state saves the rectangle; a repeat would overwrite it
        // with the maximised one.
        if (!maximized_) {
            std::lock_guard<std::mutex> g(rectLock_);
            restoreRect_ = rect_;
        }
        maximized_ = true;
        const Rect wa = options_.workArea;
        {
            std::lock_guard<std::mutex> g(rectLock_);
            rect_ = Rect{wa.left, wa.top, wa.left + std::max(wa.Width(), minW_), wa.top + std::max(wa.Height(), minH_)};
        }
        const Rect r = GetWindowRect();
        SetSize(r.Width(), r.Height(), SIZE_MAXIMIZED);
        break;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL: {
        visible_ = true;
        minimized_ = false;
        maximized_ = false;
        Rect r;
        {
            std::lock_guard<std::mutex> g(rectLock_);
            rect_ = restoreRect_;
            r = rect_;
        }
        SetSize(r.Width(), r.Height(), SIZE_RESTORED);
        break;
    }
    default:  // SW_SHOW
        visible_ = true;
        break;
    }
    // Hiding and minimising have returned above, so they never activate the window.
    if (!active_)
        InjectActivate(true);  // a shown window takes the focus, as with a window manager
}

void CHeadlessWindow::InjectActivate(bool active) {
    if (active_ == active || !IsWindow())
        return;
    active_ = active;
    SendMessage(WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
}

void CHeadlessWindow::InjectResize(int32_t width, int32_t height) {
    if (!IsWindow())
        return;
    const Rect r = GetWindowRect();
    MoveWindow(r.left, r.top, width, height);
}

void CHeadlessWindow::InjectClose() { SendMessage(WM_CLOSE, 0, 0); }

int CHeadlessWindow::DispatchPending() {
    int n = 0;
    Message m;
    while (PeekMessage(m, true)) {
        // WM_QUIT ends the loop without being dispatched or counted.
        if (m.message == WM_QUIT)
            break;
        DispatchMessage(m);
        ++n;
    }
    return n;
}

void CHeadlessWindow::AfterInjection() {
    // On any other thread the messages stay queued for the UI thread.
    if (synchronous_.load() && IsUiThread())
        DispatchPending();
}

// The modifier state follows injected Shift, Ctrl and Alt keys.
void CHeadlessWindow::InjectKey(int vk, bool down, bool repeat) {
    uint32_t bit = 0;
    if (vk == VK_SHIFT) bit = kStateShift;
    else if (vk == VK_CONTROL) bit = kStateCtrl;
    else if (vk == VK_MENU) bit = kStateAlt;
    // Changed before InputKey, so pressing Shift is reported with Shift on and releasing it with
    // Shift off.
    if (bit) {
        if (down)
            mods_.fetch_or(bit);
        else
            mods_.fetch_and(~bit);
    }
    InputKey(vk, down, repeat, Mods());
    AfterInjection();
}

int16_t CHeadlessWindow::GetAsyncKeyState(int vk) const {
    uint32_t bit = 0;
    if (vk == VK_SHIFT) bit = kStateShift;
    else if (vk == VK_CONTROL) bit = kStateCtrl;
    else if (vk == VK_MENU) bit = kStateAlt;
    else return GetKeyState(vk);
    return (Mods() & bit) ? static_cast<int16_t>(0x8000) : 0;
}

void CHeadlessWindow::InjectKeyPress(int vk) {
    // Synchronous mode is off for the press, so press and release are both queued before the
    // second call dispatches them.
    const bool sync = synchronous_.exchange(false);
    InjectKey(vk, true);
    synchronous_ = sync;
    InjectKey(vk, false);
}

void CHeadlessWindow::InjectText(std::u16string_view text) {
    InputText(text, Mods());
    AfterInjection();
}

void CHeadlessWindow::InjectMouseMove(int32_t x, int32_t y) {
    cursorX_ = x;
    cursorY_ = y;
    InputMouseMove(x, y, Mods());
    AfterInjection();
}

void CHeadlessWindow::InjectButton(int button, bool down, int32_t x, int32_t y) {
    cursorX_ = x;
    cursorY_ = y;
    InputButton(button, down, x, y, Mods());
    AfterInjection();
}

void CHeadlessWindow::InjectClick(int32_t x, int32_t y, int button) {
    // As in InjectKeyPress, the press waits in the queue until the release has joined it.
    const bool sync = synchronous_.exchange(false);
    InjectButton(button, true, x, y);
    synchronous_ = sync;
    InjectButton(button, false, x, y);
}

void CHeadlessWindow::InjectWheel(int notches, int32_t x, int32_t y) {
    cursorX_ = x;
    cursorY_ = y;
    // Two notches give a delta of 240, and -1 gives -120.
    InputWheel(notches * WHEEL_DELTA, x, y, Mods());
    AfterInjection();
}

void CHeadlessWindow::InjectDrop(std::vector<std::u16string> files, int32_t x, int32_t y) {
    cursorX_ = x;
    cursorY_ = y;
    InputDrop(std::move(files), Point{x, y}, Mods());
    AfterInjection();
}

}  // namespace plat
