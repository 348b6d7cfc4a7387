/*
 * Runs the backend-independent half of a window: one message queue, its timers and a 32-bit screen
 * buffer. Input functions and posts append under queueLock_ and then call Wake; the UI thread's
 * loop pumps native events, presents the dirty rectangle, takes a message and hands it to the
 * handler's WindowProc, idling until the next timer when there is nothing to take. Drawing works
 * on the buffer under screenLock_ and merges what changed into one dirty rectangle, which Present
 * passes to the backend. Where both locks are needed, queueLock_ is taken first. Until Create has
 * set alive_, posts, timers and dispatch do nothing.
 */
#include "platform/Window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/Cursor.h"
#include "platform/Settings.h"

namespace plat {

namespace {

// A runaway poster must not eat all memory; the desktop system caps its queues too.
constexpr size_t kMaxQueued = 1000000;
// Floor for timer periods. With a period of 0 a timer would be due again at every look at an empty
// queue, and GetMessage would not get to idle.
constexpr uint32_t kMinTimerMs = 10;
constexpr int64_t HTCLIENT = 1;

}  // namespace

CWindow::~CWindow() = default;

// The handler is kept as a bare pointer, so it must outlive the window. Old messages, timers and
// the quit flag are cleared before NativeCreate, so whatever the backend queues while creating is
// kept.
bool CWindow::Create(CWindowHandler* handler, const WindowOptions& options) {
    if (alive_.load() || !handler)
        return false;
    handler_ = handler;
    uiThread_ = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> g(queueLock_);
        queue_.clear();
        timers_.clear();
        quit_ = false;
    }
    if (!NativeCreate(options))
        return false;
    // Set before WM_CREATE goes out, because PostMessage, SendMessage and SetTimer refuse while it
    // is false and the handler may want them there.
    alive_ = true;
    if (handler_->WindowProc(WM_CREATE, 0, 0) == -1) {
        alive_ = false;
        NativeDestroy();
        return false;
    }
    return true;
}

// WM_DESTROY is sent while the window still counts as alive, so the handler can still use it.
// Messages left in the queue are not cleared: loops still take them, but DispatchMessage then
// drops them.
void CWindow::DestroyWindow() {
    if (!alive_.load())
        return;
    handler_->WindowProc(WM_DESTROY, 0, 0);
    alive_ = false;
    if (capture_.exchange(false))
        NativeCapture(false);
    {
        std::lock_guard<std::mutex> g(queueLock_);
        timers_.clear();
    }
    NativeDestroy();
    Wake();
}

// False means the window is not alive or the queue is full. The message carries no input state, so
// taking it leaves GetKeyState as it was.
bool CWindow::PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) {
    if (!alive_.load())
        return false;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (queue_.size() >= kMaxQueued)
            return false;
        Message m;
        m.message = message;
        m.wparam = wparam;
        m.lparam = lparam;
        // The clock is read with queueLock_ held, here and in the input functions, so a backend's
        // Now64 must not call anything that takes that lock.
        m.time = Now();
        queue_.push_back(std::move(m));
    }
    Wake();
    return true;
}

int64_t CWindow::SendMessage(uint32_t message, uint64_t wparam, int64_t lparam) {
    if (!alive_.load() || !handler_)
        return 0;
    return handler_->WindowProc(message, wparam, lparam);
}

// The first exit code wins; later calls change nothing. Quit is a flag rather than a queued
// message, so it waits behind everything queued. There is no check of alive_, so it also works
// after the window is destroyed.
void CWindow::PostQuitMessage(int exitCode) {
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (!quit_) {
            quit_ = true;
            quitCode_ = exitCode;
        }
    }
    Wake();
}

// The caller holds queueLock_, which is not recursive, so this must not lock it. A message that
// finds the queue full is dropped without a report.
void CWindow::QueueMessage(Message msg) {
    if (queue_.size() < kMaxQueued)
        queue_.push_back(std::move(msg));
}

// Looks in a fixed order: queued messages, then quit, then due timers. A busy queue therefore
// delays timers, and once quit is set no timer is delivered.
bool CWindow::TakeMessage(Message& msg, bool remove) {
    if (IsUiThread()) {
        // Pumping comes before the lock below, since native events enter through the input
        // functions, which take queueLock_ themselves.
        PumpNative();
        Present();
    }
    std::lock_guard<std::mutex> g(queueLock_);
    if (!queue_.empty()) {
        if (remove) {
            msg = std::move(queue_.front());
            queue_.pop_front();
            // Key state changes only when a message is really removed, so a handler sees the keys
            // as they were at its message and a mere peek alters nothing.
            if (msg.hasInputState)
                keyState_ = msg.inputState;
        } else {
            msg = queue_.front();
        }
        return true;
    }
    // quit_ stays set after WM_QUIT is handed out, so nested loops end one after the other, each
    // on its own look.
    if (quit_) {
        msg = Message{};
        msg.message = WM_QUIT;
        msg.wparam = static_cast<uint64_t>(static_cast<int64_t>(quitCode_));
        msg.time = Now();
        return true;
    }
    if (!alive_.load() || timers_.empty())
        return false;
    const uint64_t now = Now64();
    auto next = timers_.end();
    // Picks the due timer that has waited longest. The comparison is strict and the map is ordered
    // by id, so of two timers due at the same moment the lower id goes first.
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= now && (next == timers_.end() || it->second.due < next->second.due))
            next = it;
    if (next == timers_.end())
        return false;
    msg = Message{};
    msg.message = WM_TIMER;
    msg.wparam = next->first;
    msg.time = static_cast<uint32_t>(now);
    // The next due time counts from now, not from the old due time, so missed periods are not made
    // up: period 100, due at 1000 and taken at 1350 gives one message and the next at 1450. A peek
    // leaves the timer due.
    if (remove)
        next->second.due = now + next->second.period;
    return true;
}

bool CWindow::GetMessage(Message& msg) {
    for (;;) {
        if (TakeMessage(msg, true))
            return msg.message != WM_QUIT;
        // Idle may end early, on a wake that brought no message, so the loop looks again and works
        // out a fresh timeout each time.
        Idle(TimeToNextTimer());
    }
}

bool CWindow::PeekMessage(Message& msg, bool remove) {
    return TakeMessage(msg, remove);
}

// Putting back A, B before a waiting C gives A, B, C. Each message is moved whole, so a drop keeps
// its owner and its wparam pointer stays valid.
void CWindow::PutBack(std::vector<Message> messages) {
    if (messages.empty())
        return;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // They were in the queue already: no bound turns them away now.
        queue_.insert(queue_.begin(), std::make_move_iterator(messages.begin()),
                      std::make_move_iterator(messages.end()));
    }
    Wake();
}

int64_t CWindow::DispatchMessage(const Message& msg) {
    if (msg.message == WM_QUIT || !alive_.load() || !handler_)
        return 0;
    // The lock ends with this block, because the handler called below may use SetTimer, KillTimer
    // or PostMessage, which take queueLock_ again.
    if (msg.message == WM_TIMER) {
        // A timer killed after its message was taken does not fire.
        std::unique_lock<std::mutex> g(queueLock_);
        if (!timers_.count(static_cast<uint32_t>(msg.wparam)))
            return 0;
    }
    // The caller's msg holds the shared pointer to dropped files during the call, which keeps the
    // wparam of WM_DROPFILES pointing at live data.
    return handler_->WindowProc(msg.message, msg.wparam, msg.lparam);
}

int64_t CWindow::DefWindowProc(uint32_t message, uint64_t wparam, int64_t lparam) {
    switch (message) {
    case WM_SETICON: {
        // Any kind other than ICON_BIG lands in the small slot. The slot is taken by reference, so
        // the old pointer must be read before the new one is stored; an lparam of 0 clears the
        // slot.
        const CIcon*& slot = icons_[wparam == ICON_BIG ? 1 : 0];
        const CIcon* previous = slot;
        slot = reinterpret_cast<const CIcon*>(lparam);
        // The desktop shows one picture: the big one when there is one.
        ApplyIcon(icons_[1] ? icons_[1] : icons_[0]);
        return reinterpret_cast<int64_t>(previous);
    }
    case WM_QUERYDRAGICON:
        return reinterpret_cast<int64_t>(icons_[1] ? icons_[1] : icons_[0]);
    // Nothing is painted here: the buffer is only marked, and the UI thread's next look at its
    // queue presents it.
    case WM_PAINT:
        MarkAllDirty();
        return 0;
    case WM_ICONERASEBKGND:
        FillScreen(kIconBackground);
        return 1;
    // A handler that wants to keep the window open must deal with WM_CLOSE itself instead of
    // passing it here.
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_SETCURSOR:
        SetCursor(nullptr);
        return 0;
    case WM_KEYDOWN:
        if (wparam == static_cast<uint64_t>(VK_F1))
            SendMessage(WM_HELP, 0, 0);
        return 0;
    default:
        return 0;
    }
}

int CWindow::RunMessageLoop() {
    Message m;
    while (GetMessage(m))
        DispatchMessage(m);
    // m still holds the WM_QUIT that ended the loop. Its wparam was sign-extended from int, so an
    // exit code of -1 comes back as -1.
    return static_cast<int>(static_cast<int64_t>(m.wparam));
}

// --- Timers ---

bool CWindow::SetTimer(uint32_t id, uint32_t ms) {
    if (!alive_.load())
        return false;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // Finds the timer or creates it. Setting an existing id also restarts its countdown from
        // now.
        Timer& t = timers_[id];
        t.period = std::max(ms, kMinTimerMs);
        t.due = Now64() + t.period;
    }
    // Ends an Idle whose timeout was worked out without this timer; a loop waiting with kInfinite
    // would otherwise sleep past it.
    Wake();
    return true;
}

// Returns false when the id was not set. No wake is needed: a loop that wakes for the old due time
// finds nothing and waits again.
bool CWindow::KillTimer(uint32_t id) {
    std::lock_guard<std::mutex> g(queueLock_);
    return timers_.erase(id) != 0;
}

uint32_t CWindow::TimeToNextTimer() const {
    std::lock_guard<std::mutex> g(queueLock_);
    if (timers_.empty())
        return kInfinite;
    const uint64_t now = Now64();
    uint64_t best = UINT64_MAX;
    for (const auto& [id, t] : timers_)
        best = std::min(best, t.due);
    // An overdue timer must be caught before the unsigned subtraction below, which would wrap to a
    // huge wait.
    if (best <= now)
        return 0;
    // Capped one below kInfinite, so a long finite wait is not taken for an endless one:
    // 0xFFFFFFFF ms left gives 0xFFFFFFFE, and the loop then works out the rest.
    return static_cast<uint32_t>(std::min<uint64_t>(best - now, kInfinite - 1));
}

// --- Screen ---

void CWindow::Blit(int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* pixels, size_t stridePixels) {
    if (!pixels || w <= 0 || h <= 0)
        return;
    {
        std::lock_guard<std::mutex> g(screenLock_);
        // Clips in 64 bits, so x + w cannot overflow. With x = -10, w = 50 and a screen 1024 wide,
        // x0 is 0 and x1 is 40, and each source row is read from its pixel 10 on.
        const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(x) + w, screenW_);
        const int64_t y1 = std::min<int64_t>(int64_t(y) + h, screenH_);
        if (x0 >= x1 || y0 >= y1)
            return;
        for (int64_t row = y0; row < y1; ++row) {
            const uint32_t* src = pixels + size_t(row - y) * stridePixels + size_t(x0 - x);
            std::memcpy(&screen_[size_t(row) * size_t(screenW_) + size_t(x0)], src, size_t(x1 - x0) * 4);
        }
        MarkDirtyLocked(Rect{int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)});
    }
    // Without the wake an idle UI thread would not present the new pixels until something else
    // woke it. A blit clipped away entirely returns earlier and wakes nobody.
    Wake();
}

void MoveRows(uint32_t* pixels, size_t stride, const Rect& rect, int32_t dy) {
    const size_t span = size_t(rect.right - rect.left) * 4;
    const auto row = [&](int32_t y) { return pixels + size_t(y) * stride + size_t(rect.left); };
    // The direction keeps source rows intact until they are copied. For rows 0 to 4 and dy = 2 the
    // copies are 4 from 2, 3 from 1, 2 from 0; for dy = -2 they are 0 from 2, 1 from 3, 2 from 4.
    // dy must not be 0, or memcpy would get the same row twice.
    if (dy > 0) {
        for (int32_t y = rect.bottom - 1; y >= rect.top + dy; --y)
            std::memcpy(row(y), row(y - dy), span);
    } else {
        for (int32_t y = rect.top; y < rect.bottom + dy; ++y)
            std::memcpy(row(y), row(y - dy), span);
    }
}

void CWindow::MoveScreen(Rect rect, int32_t dy) {
    {
        std::lock_guard<std::mutex> g(screenLock_);
        const Rect moved{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, screenW_),
                         std::min(rect.bottom, screenH_)};
        // A move by the full height or more leaves no row to copy. The 64-bit abs also covers the
        // lowest int32_t, whose positive value does not fit in 32 bits.
        if (moved.left >= moved.right || moved.top >= moved.bottom || dy == 0 ||
            std::abs(int64_t(dy)) >= moved.bottom - moved.top)
            return;
        MoveRows(screen_.data(), size_t(screenW_), moved, dy);
        MarkDirtyLocked(moved);
    }
    Wake();
}

// Keeps a single bounding box: (0,0,10,10) and (100,100,110,110) become (0,0,110,110), so
// untouched pixels may be shown again. Callers pass non-empty rectangles inside the screen.
// Setting drawn_ is what lets Present show anything at all.
void CWindow::MarkDirtyLocked(const Rect& r) {
    drawn_ = true;
    if (!dirtyAny_) {
        dirty_ = r;
        dirtyAny_ = true;
    } else {
        dirty_.left = std::min(dirty_.left, r.left);
        dirty_.top = std::min(dirty_.top, r.top);
        dirty_.right = std::max(dirty_.right, r.right);
        dirty_.bottom = std::max(dirty_.bottom, r.bottom);
    }
}

void CWindow::FillScreen(uint32_t bgra) {
    std::lock_guard<std::mutex> g(screenLock_);
    std::fill(screen_.begin(), screen_.end(), bgra);
    if (screenW_ > 0 && screenH_ > 0)
        MarkDirtyLocked(Rect{0, 0, screenW_, screenH_});
}

void CWindow::DrawIcon(int32_t x, int32_t y, const CIcon& icon, int32_t size) {
    // IsEmpty also checks that the pixel count matches width x height, which keeps the source
    // indexing below in range.
    if (icon.IsEmpty() || size <= 0)
        return;
    std::lock_guard<std::mutex> g(screenLock_);
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x) + size, screenW_));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y) + size, screenH_));
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int32_t row = y0; row < y1; ++row) {
        // Maps a target row to its nearest source row by rounding down. A 32-pixel icon drawn at
        // 48 takes row 47 from 47 * 32 / 48 = 31, its last row. Columns work the same way.
        const uint32_t* src = &icon.pixels[size_t(int64_t(row - y) * icon.height / size) * size_t(icon.width)];
        uint32_t* dst = &screen_[size_t(row) * size_t(screenW_)];
        for (int32_t col = x0; col < x1; ++col) {
            const uint32_t s = src[int64_t(col - x) * icon.width / size], d = dst[col];
            const uint32_t a = s >> 24;
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                // Blends one colour channel, with 127 added to round to nearest. Source 200 at
                // alpha 128 over 100 gives (25600 + 12700 + 127) / 255 = 150. Alpha 255 gives the
                // source exactly and alpha 0 the old pixel; the result is stored opaque.
                const uint32_t c = (((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (255 - a) + 127) / 255;
                out |= c << shift;
            }
            dst[col] = out;
        }
    }
    MarkDirtyLocked(Rect{x0, y0, x1, y1});
}

Point CWindow::ClientSize() const {
    // One lock covers both numbers, so the pair belongs to the same size even during a resize.
    std::lock_guard<std::mutex> g(screenLock_);
    return Point{screenW_, screenH_};
}

// Keeps the overlapping top-left part and makes new area opaque black. Buffer and size change
// under one lock, so a Blit on another thread sees them agree.
void CWindow::ResizeScreen(int32_t width, int32_t height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::lock_guard<std::mutex> g(screenLock_);
    if (width == screenW_ && height == screenH_)
        return;
    std::vector<uint32_t> next(size_t(width) * size_t(height), 0xFF000000u);
    const int32_t cw = std::min(width, screenW_), ch = std::min(height, screenH_);
    for (int32_t row = 0; row < ch; ++row)
        std::memcpy(&next[size_t(row) * size_t(width)], &screen_[size_t(row) * size_t(screenW_)], size_t(cw) * 4);
    screen_.swap(next);
    screenW_ = width;
    screenH_ = height;
    // Replaces the old dirty rectangle, which could reach past a smaller buffer. drawn_ is left
    // alone, so resizing by itself does not bring on the first show.
    dirty_ = Rect{0, 0, width, height};
    dirtyAny_ = width > 0 && height > 0;
}

void CWindow::MarkAllDirty() {
    std::lock_guard<std::mutex> g(screenLock_);
    dirty_ = Rect{0, 0, screenW_, screenH_};
    dirtyAny_ = screenW_ > 0 && screenH_ > 0;
}

void CWindow::Present() {
    if (!alive_.load())
        return;
    std::lock_guard<std::mutex> g(screenLock_);
    // Until something is drawn the screen is black, as the window already is:
    // showing it would only hold the start up by the first show, the slow one
    // that sets up the window's surface.
    if (!dirtyAny_ || !drawn_)
        return;
    // The backend runs with screenLock_ held, so PresentRect must not call Blit, ClientSize or
    // anything else that takes it.
    PresentRect(screen_.data(), screenW_, screenH_, dirty_);
    dirtyAny_ = false;
    presentCount_.fetch_add(1);
}

// --- Geometry ---

Point CWindow::ScreenToClient(Point screen) const {
    const Rect r = GetWindowRect();
    return Point{screen.x - r.left, screen.y - r.top};
}

Point CWindow::ClientToScreen(Point client) const {
    const Rect r = GetWindowRect();
    return Point{client.x + r.left, client.y + r.top};
}

int CWindow::DisplayDensity() const {
    // The accepted range runs from half to ten times the default of 96.
    auto valid = [](int64_t dpi) { return dpi >= 48 && dpi <= 960; };
    if (const char* env = std::getenv("ORBISCA_DPI")) {
        char* end = nullptr;
        const long v = std::strtol(env, &end, 10);
        // The whole text must be a number in range: "120" is taken, while "120dpi", an empty value
        // or "30" falls through to the stored setting.
        if (end != env && *end == '\0' && valid(v))
            return static_cast<int>(v);
    }
    uint32_t stored = 0;
    if (UserSettings().ReadDword(u"Program", u"DisplayDensity", stored) && valid(stored))
        return static_cast<int>(stored);
    return 96;
}

// --- Input state, capture, cursor ---

int16_t CWindow::GetKeyState(int vk) const {
    const uint32_t s = keyState_.load();
    uint32_t bit = 0;
    switch (vk) {
    case VK_SHIFT: bit = kStateShift; break;
    case VK_CONTROL: bit = kStateCtrl; break;
    case VK_MENU: bit = kStateAlt; break;
    case VK_LBUTTON: bit = kStateLButton; break;
    case VK_RBUTTON: bit = kStateRButton; break;
    case VK_MBUTTON: bit = kStateMButton; break;
    default: return 0;
    }
    // 0x8000 as int16_t is -32768, hence the negative value for a held key. Keys not listed above
    // give 0.
    return (s & bit) ? static_cast<int16_t>(0x8000) : 0;
}

// Capture is a flag, not a count: the backend hears only of real changes, and one ReleaseCapture
// ends it however often it was set.
void CWindow::SetCapture() {
    if (!capture_.exchange(true))
        NativeCapture(true);
}

void CWindow::ReleaseCapture() {
    if (capture_.exchange(false))
        NativeCapture(false);
}

const CCursor* CWindow::EffectiveCursor() const {
    if (waitCount_ > 0)
        return CCursor::System(IDC_WAIT);
    return cursor_ ? cursor_ : CCursor::System(IDC_ARROW);
}

// The cursor is remembered even while the wait cursor covers it, and comes back when the wait
// count reaches 0. The backend is called only when the shown pointer differs from the last one
// applied.
void CWindow::SetCursor(const CCursor* cursor) {
    cursor_ = cursor;
    const CCursor* shown = EffectiveCursor();
    if (shown != applied_) {
        applied_ = shown;
        ApplyCursor(shown);
    }
}

void CWindow::BeginWaitCursor() {
    ++waitCount_;
    // Sets the same cursor again, so that SetCursor works out the shown one with the new count.
    SetCursor(cursor_);
}

void CWindow::EndWaitCursor() {
    // An unmatched end leaves the count at 0. After two begins and one end the count is 1 and the
    // wait cursor stays.
    if (waitCount_ > 0)
        --waitCount_;
    SetCursor(cursor_);
}

// --- Input translation ---

uint32_t CWindow::MouseFlags(uint32_t state) const {
    // Alt has no flag here; it reaches the handler through the input state and GetKeyState.
    uint32_t f = 0;
    if (state & kStateLButton) f |= MK_LBUTTON;
    if (state & kStateRButton) f |= MK_RBUTTON;
    if (state & kStateMButton) f |= MK_MBUTTON;
    if (state & kStateShift) f |= MK_SHIFT;
    if (state & kStateCtrl) f |= MK_CONTROL;
    return f;
}

bool CWindow::Outside(int32_t x, int32_t y) const {
    // Taken while the mouse input functions hold queueLock_. Code that holds screenLock_,
    // PresentRect included, must therefore not post, queue input or touch timers, or the two locks
    // could block each other.
    std::lock_guard<std::mutex> g(screenLock_);
    return x < 0 || y < 0 || x >= screenW_ || y >= screenH_;
}

// Reads buttons_, so the caller holds queueLock_. InputButton updates buttons_ first, so a press
// carries its own button and a release no longer does.
Message CWindow::NewInput(uint32_t mods) const {
    Message m;
    m.time = Now();
    m.hasInputState = true;
    m.inputState = CurrentInputState(mods);
    return m;
}

void CWindow::QueueMouse(Message m, uint32_t message, int32_t x, int32_t y, bool cursorQuery) {
    // The cursor question goes ahead of the mouse message, so the cursor is settled before the
    // message is handled. Callers skip it under capture.
    if (cursorQuery) {
        m.message = WM_SETCURSOR;
        m.lparam = MakeLParam(HTCLIENT, static_cast<int32_t>(message));
        QueueMessage(m);
    }
    m.message = message;
    m.wparam = MouseFlags(m.inputState);
    m.lparam = MakeLParam(x, y);
    QueueMessage(std::move(m));
}

void CWindow::InputMouseMove(int32_t x, int32_t y, uint32_t mods) {
    {
        std::lock_guard<std::mutex> g(queueLock_);
        const bool captured = capture_.load();
        if (!captured && Outside(x, y))
            return;
        QueueMouse(NewInput(mods), WM_MOUSEMOVE, x, y, !captured);
    }
    Wake();
}

void CWindow::InputButton(int button, bool down, int32_t x, int32_t y, uint32_t mods) {
    static constexpr uint32_t kBits[3] = {kStateLButton, kStateRButton, kStateMButton};
    if (button < 0 || button > 2)
        return;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // The button state is updated before the test for the client area, so a release outside
        // the window still clears its bit.
        if (down)
            buttons_ |= kBits[button];
        else
            buttons_ &= ~kBits[button];
        const bool captured = capture_.load();
        if (button == 2 || (!captured && Outside(x, y)))
            return;  // the middle button only counts in the state
        uint32_t message;
        if (button == 0) {
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            if (down) {
                const uint64_t t = Now64();
                // After a press at (10,10) at time 1000, one at (12,9) at 1400 is a double-click.
                // At time 1501, or at x = 13, it is not, and becomes the first press of a new
                // pair.
                if (haveLastPress_ && t - lastPressTime_ <= kDoubleClickTimeMs &&
                    std::abs(x - lastPress_.x) <= kDoubleClickDistance &&
                    std::abs(y - lastPress_.y) <= kDoubleClickDistance) {
                    message = WM_LBUTTONDBLCLK;
                    haveLastPress_ = false;  // a third press starts over
                } else {
                    haveLastPress_ = true;
                    lastPressTime_ = t;
                    lastPress_ = Point{x, y};
                }
            }
        } else {
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            if (down)
                haveLastPress_ = false;  // another button breaks a double-click
        }
        QueueMouse(NewInput(mods), message, x, y, down && !captured);
    }
    Wake();
}

void CWindow::InputWheel(int32_t delta, int32_t x, int32_t y, uint32_t mods) {
    if (delta == 0)
        return;
    // Worked out before queueLock_ is taken, so the backend's GetWindowRect does not run under it
    // here.
    const Point screen = ClientToScreen(Point{x, y});
    {
        std::lock_guard<std::mutex> g(queueLock_);
        Message m = NewInput(mods);
        m.message = WM_MOUSEWHEEL;
        // The delta must fit 16 bits. The cast to uint16_t keeps a negative one from spreading
        // into higher bits: -120 becomes 0xFF88.
        const int32_t d = std::clamp(delta, -32768, 32767);
        m.wparam = MakeWParam(MouseFlags(m.inputState), static_cast<uint32_t>(static_cast<uint16_t>(d)));
        m.lparam = MakeLParam(screen.x, screen.y);
        QueueMessage(std::move(m));
    }
    Wake();
}

void CWindow::InputKey(int vk, bool down, bool repeat, uint32_t mods) {
    if (vk <= 0 || vk > 0xFE)
        return;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        Message m = NewInput(mods);
        m.message = down ? WM_KEYDOWN : WM_KEYUP;
        m.wparam = static_cast<uint64_t>(vk);
        // Repeat count 1; bit 30 the previous state, bit 31 the transition.
        m.lparam = 1 | ((!down || repeat) ? (int64_t(1) << 30) : 0) | (!down ? (int64_t(1) << 31) : 0);
        QueueMessage(m);
        if (down) {
            const bool ctrl = (mods & kStateCtrl) != 0, alt = (mods & kStateAlt) != 0;
            int ch = 0;
            // With Alt held no WM_CHAR is made. Plain letters make none either, since they arrive
            // through InputText; Ctrl+C gives 'C' - 'A' + 1 = 3.
            if (!alt) {
                switch (vk) {
                case VK_BACK: ch = ctrl ? 0x7F : 0x08; break;
                case VK_TAB: ch = ctrl ? 0 : 0x09; break;
                case VK_RETURN: ch = ctrl ? 0x0A : 0x0D; break;
                case VK_ESCAPE: ch = 0x1B; break;
                default:
                    if (ctrl && vk >= 'A' && vk <= 'Z')
                        ch = vk - 'A' + 1;
                }
            }
            // Ctrl+Tab leaves ch at 0 and sends no character. Otherwise m is reused, so the
            // WM_CHAR has the key's lparam, time and state, and the lock lets no other message
            // between the two.
            if (ch) {
                m.message = WM_CHAR;
                m.wparam = static_cast<uint64_t>(ch);
                QueueMessage(std::move(m));
            }
        }
    }
    Wake();
}

void CWindow::InputText(std::u16string_view text, uint32_t mods) {
    if (text.empty())
        return;
    {
        // Held for the whole text, so the two units of a surrogate pair stay next to each other in
        // the queue.
        std::lock_guard<std::mutex> g(queueLock_);
        for (char16_t unit : text) {
            Message m = NewInput(mods);
            m.message = WM_CHAR;
            m.wparam = unit;
            m.lparam = 1;
            QueueMessage(std::move(m));
        }
    }
    Wake();
}

void CWindow::InputDrop(std::vector<std::u16string> files, Point client, uint32_t mods) {
    if (files.empty() || !acceptFiles_)
        return;
    auto drop = std::make_shared<DropFiles>();
    drop->point = client;
    drop->files = std::move(files);
    {
        std::lock_guard<std::mutex> g(queueLock_);
        Message m = NewInput(mods);
        m.message = WM_DROPFILES;
        // The raw pointer must be read before the next line moves drop away and leaves it null.
        // The message then owns the files, which are freed with its last copy.
        m.wparam = reinterpret_cast<uint64_t>(drop.get());
        m.drop = std::move(drop);
        QueueMessage(std::move(m));
    }
    Wake();
}

}  // namespace plat
