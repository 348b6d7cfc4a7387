// The render window's busy work and long work: a save or load on a thread of
// its own while the window goes on drawing, shows how far the work has come,
// drops what the user clicks or types; during it, or under a box that shows a
// run's progress, a close (the window manager's, or a click on the window's
// own close button) is kept for when the window is free. The contract is in
// ui/RenderWindow.h.
#include "ui/RenderWindow.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "imagecore/codecs/CxFile.h"
#include "platform/Thread.h"
#include "ui/SpriteMessage.h"
#include "ui/SpriteRegistry.h"

namespace {

std::mutex g_hookLock;
CRenderWindow::BusyWorkHook g_hook;  // under the lock

bool IsInput(uint32_t message) {
    switch (message) {
    case plat::WM_MOUSEMOVE:
    case plat::WM_LBUTTONDOWN:
    case plat::WM_LBUTTONUP:
    case plat::WM_LBUTTONDBLCLK:
    case plat::WM_RBUTTONDOWN:
    case plat::WM_RBUTTONUP:
    case plat::WM_MOUSEWHEEL:
    case plat::WM_SETCURSOR:
    case plat::WM_KEYDOWN:
    case plat::WM_KEYUP:
    case plat::WM_CHAR:
    case plat::WM_DROPFILES:
        return true;
    default:
        return false;
    }
}

// Turns the work's reports into percents: each higher one goes to the window
// and then to a test's hook; a report that would go back is dropped.
class CBusyProgress : public CxProgress {
public:
    CBusyProgress(plat::CWindow* wnd, CRenderWindow::BusyWorkHook hook) : wnd_(wnd), hook_(std::move(hook)) {}

    void Start() {
        if (hook_)
            hook_(0);
    }
    void Report(uint64_t done, uint64_t total) override {
        if (total == 0)
            return;
        const int32_t percent = int32_t(std::min(done, total) * 100 / total);
        if (percent <= shown_)
            return;
        shown_ = percent;
        wnd_->PostMessage(WM_BUSY_PROGRESS, 0, percent);
        if (hook_)
            hook_(percent);
    }

private:
    plat::CWindow* wnd_;
    CRenderWindow::BusyWorkHook hook_;
    int32_t shown_ = 0;  // the work's thread only
};

}  // namespace

bool RunBusyWork(CRenderWindow* window, const std::function<bool()>& work) {
    return window ? window->RunBusyWork(work) : work();
}

CRenderWindow::BusyWorkHook CRenderWindow::SetBusyWorkHookForTest(BusyWorkHook hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    return std::exchange(g_hook, std::move(hook));
}

bool CRenderWindow::RunBusyWork(const std::function<bool()>& work) {
    if (!m_pWnd || !m_pWnd->IsWindow() || !m_pWnd->IsUiThread())
        return work();
    BusyWorkHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_hook;
    }
    plat::CWindow* wnd = m_pWnd;
    CBusyProgress progress(wnd, std::move(hook));
    std::atomic<bool> stop{false};
    bool result = false;
    // An indicator shown already (by the caller) stays as it is, and stays after.
    const bool indicatorShown = m_pBusy && m_pBusy->m_bVisible.load();
    plat::Rect centred{};
    if (!indicatorShown)
        ShowBusyIndicator(centred);
    plat::CThread thread;
    if (!thread.Start([&] {
            CxStopScope stopScope(&stop);
            CxProgressScope progressScope(&progress);
            progress.Start();
            result = work();
            wnd->PostMessage(WM_BUSY_DONE);
        })) {
        result = work();
        if (!indicatorShown)
            HideBusyIndicator();
        return result;
    }
    ++m_nBusyWork;
    BeginLongWork();
    // Nothing hovers while input is dropped; without the timer a wait lasts
    // until the work posts.
    wnd->KillTimer(kHoverTimer);
    std::vector<plat::Message> held;
    bool done = false;
    // Input queued before the work began came while the window answered: it waits with the rest.
    const uint32_t started = wnd->Now();
    const auto take = [&](const plat::Message& m) {
        switch (m.message) {
        case WM_BUSY_DONE: done = true; return;
        case WM_BUSY_PROGRESS:
            if (m_pBusy)
                m_pBusy->SetPercent(uint32_t(m.lparam));
            return;
        case plat::WM_CLOSE: DeferClose(); return;
        case plat::WM_PAINT:
        case plat::WM_ICONERASEBKGND: wnd->DispatchMessage(m); return;
        case plat::WM_TIMER:
            // A timer waits as one message, however often it came due.
            if (std::any_of(held.begin(), held.end(), [&m](const plat::Message& h) {
                    return h.message == plat::WM_TIMER && h.wparam == m.wparam;
                }))
                return;
            break;
        default:
            if (IsInput(m.message) && int32_t(m.time - started) > 0) {
                const plat::Point client{plat::GetXLParam(m.lparam), plat::GetYLParam(m.lparam)};
                if (m.message == plat::WM_LBUTTONDOWN || m.message == plat::WM_LBUTTONDBLCLK)
                    BusyPress(client);
                else if (m.message == plat::WM_LBUTTONUP)
                    BusyRelease(client);
                return;
            }
            break;
        }
        held.push_back(m);
    };
    while (!done) {
        plat::Message m;
        if (!wnd->GetMessage(m)) {
            stop = true;  // the program ends: the work stops within a row or strip
            break;
        }
        take(m);
    }
    thread.Join();
    // What came meanwhile was made while the indicator showed, too.
    for (plat::Message m; wnd->PeekMessage(m) && m.message != plat::WM_QUIT;)
        take(m);
    --m_nBusyWork;
    if (!indicatorShown)
        HideBusyIndicator();
    wnd->SetTimer(kHoverTimer, kHoverPeriodMs);
    // Ahead of what comes now, each as it came: its time and the keys held then.
    wnd->PutBack(std::move(held));
    EndLongWork();
    return result;
}

bool CRenderWindow::TakeLongWorkClick(uint32_t message, plat::Point client) {
    if (message == plat::WM_LBUTTONUP) {
        if (m_busyPress.id == 0)
            return false;
        BusyRelease(client);
        return true;
    }
    if (message != plat::WM_LBUTTONDOWN && message != plat::WM_LBUTTONDBLCLK)
        return false;
    m_busyPress = PressRecord{};
    // The box that shows the work takes what is made on it (its cancel).
    const CPopupSprite* box = TopModal();
    if (m_nLongWork == 0 || !m_bActive || !box || SeenAt(ClientToLogical(client)) == box)
        return false;
    BusyPress(client);
    return true;
}

void CRenderWindow::BusyPress(plat::Point client) {
    // Pairs with no press after the work: a double-click begun meanwhile is nothing.
    m_press = PressRecord{};
    m_busyPress = PressRecord{};
    if (!m_bActive)
        return;
    const plat::Point point = ClientToLogical(client);
    if (CMessageSprite* top = SeenAt(point)) {
        const CMessageSprite* control = DeepestAt(top, point);
        m_busyPress = PressRecord{control, control->m_nRegistryId, m_nPopupChanges};
    }
}

void CRenderWindow::BusyRelease(plat::Point client) {
    const PressRecord press = std::exchange(m_busyPress, PressRecord{});
    if (press.id == 0 || !IsSpriteIdAlive(press.id) || !m_bActive)
        return;
    const plat::Point point = ClientToLogical(client);
    CMessageSprite* top = SeenAt(point);
    // Dragged off the control it was pressed on: nothing.
    if (!top || DeepestAt(top, point) != press.control)
        return;
    top->OnBusyClick(plat::Point{point.x - top->m_rect.left, point.y - top->m_rect.top});
    // The work may have ended since the press.
    PostDeferredClose();
}

void CRenderWindow::DeferClose() { m_bCloseDeferred = true; }

bool CRenderWindow::HoldClose(uint64_t wparam) {
    if (m_nLongWork > 0 || (wparam == kDeferredClose && !m_modalStack.empty())) {
        DeferClose();
        return true;
    }
    return !m_modalStack.empty();
}

void CRenderWindow::EndLongWork() {
    --m_nLongWork;
    PostDeferredClose();
}

void CRenderWindow::PostDeferredClose() {
    if (!m_bCloseDeferred || m_nLongWork > 0 || !m_modalStack.empty() || !m_pWnd)
        return;
    m_bCloseDeferred = false;
    m_pWnd->PostMessage(plat::WM_CLOSE, kDeferredClose);
}

CLongWorkScope::CLongWorkScope(CRenderWindow* window) : window_(window) {
    if (window_)
        window_->BeginLongWork();
}

CLongWorkScope::~CLongWorkScope() {
    if (window_)
        window_->EndLongWork();
}
