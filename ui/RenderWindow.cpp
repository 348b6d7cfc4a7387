/*
 * Runs the render window's life, its message dispatch and the state its threads share. Create
 * attaches the native window, whose creation message publishes this object and builds the shared
 * sprites; OnInitDialog then starts rendering, and OnDestroy withdraws the object before it stops
 * the threads. The frame lock guards the top-level sprites and is taken before the layer lock.
 * Sprite messages are listed in a queue, posted to the native window, and run by
 * DeliverSpriteMessage when they come back through WindowProc.
 */
#include "ui/RenderWindow.h"

#include <algorithm>
#include <new>

#include "engine/EngineHooks.h"
#include "imagecore/HistoryHooks.h"
#include "platform/MessageBox.h"
#include "ui/AlphaTables.h"
#include "ui/SpriteRegistry.h"
#include "ui/photos/ThumbnailLoader.h"
#include "ui/resources/UIResources.h"

// EnginePostHook passes the engine's code on unchanged, so both constants must have the same
// value.
static_assert(SM_ALGORITHM == MSG_ALGORITHM, "the engine's progress code is a sprite message code");

// The first pointer is set by the constructor, the second only once the native window is being
// created. Both are cleared in OnDestroy, or at the latest in the destructor.
std::atomic<CRenderWindow*> CurrentRenderWindow{nullptr};
std::atomic<CRenderWindow*> LiveRenderWindow{nullptr};

namespace {

// Guards LiveRenderWindow and the list of window objects that exist, so that a
// thread that posts to a window or registers an end event never meets one
// that is being destroyed.
std::mutex g_windowsLock;

// The list is allocated once and never deleted, so a window destroyed during static destruction
// can still take itself off it.
std::vector<CRenderWindow*>& LiveWindows() {
    static auto* windows = new std::vector<CRenderWindow*>;
    return *windows;
}

void EnginePostHook(CSprite* sprite, uint32_t code, uint64_t wparam, int64_t lparam, void* data) {
    CSprite::PostSpriteMessageTo(sprite, code, wparam, static_cast<uint64_t>(lparam), data);
}

// The frame locks taken by the history's replays on this thread, innermost
// last: an unlock releases the lock its lock took, even if the live window
// changed in between.
thread_local std::vector<plat::CRecursiveLock*> t_heldFrameLocks;

void HistoryFrameLock(bool lock) {
    if (lock) {
        CRenderWindow* window = LiveRenderWindow.load();
        plat::CRecursiveLock* frame = window ? &window->FrameLock() : nullptr;
        if (frame)
            frame->Lock();
        // A null is pushed too when there is no live window, so that the matching unlock pops its
        // own entry and not that of an outer lock.
        t_heldFrameLocks.push_back(frame);
        return;
    }
    if (t_heldFrameLocks.empty())
        return;
    plat::CRecursiveLock* frame = t_heldFrameLocks.back();
    t_heldFrameLocks.pop_back();
    if (frame)
        frame->Unlock();
}

void HistoryBusyIndicator(bool show) {
    CRenderWindow* window = LiveRenderWindow.load();
    if (!window)
        return;
    if (show) {
        // The empty rectangle makes ShowBusyIndicator choose a centred one.
        plat::Rect centred{};
        window->ShowBusyIndicator(centred);
    } else {
        window->HideBusyIndicator();
    }
}

}  // namespace

// The window owns the event and the caller only borrows it. The pointer stays valid while the list
// grows, because the list holds unique_ptrs and moves only those. The windows lock is held to the
// end, so OnDestroy cannot withdraw the window between the lookup and the registration. Null means
// no live window or no memory, and the caller then has nothing to signal.
plat::CEvent* CreateThreadEndEvent() {
    std::lock_guard<std::mutex> g(g_windowsLock);
    CRenderWindow* window = LiveRenderWindow.load();
    if (!window)
        return nullptr;
    std::unique_ptr<plat::CEvent> event(new (std::nothrow) plat::CEvent(false, false));
    if (!event)
        return nullptr;
    std::lock_guard<std::mutex> e(window->m_endEventLock);
    try {
        window->m_endEvents.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
        // When the list cannot grow, the event is still held by the local pointer and is freed on
        // return.
        return nullptr;
    }
    return window->m_endEvents.back().get();
}

void InstallSpriteEngineHooks() {
    InstallPostSpriteMessageHook(&EnginePostHook);
    InstallCreateThreadEndEventHook(&CreateThreadEndEvent);
    InstallFrameLockHook(&HistoryFrameLock);
    InstallBusyIndicatorHook(&HistoryBusyIndicator);
}

// The limits are inclusive: 96 gives 1.0, 144 gives 1.5 and 192 gives 2.0.
double ScaleFactorForDensity(int dpi) {
    if (dpi >= 180)
        return 2.0;
    if (dpi >= 140)
        return 1.5;
    return 1.0;
}

// The wanted direction is a preference. A downward menu turns up only if it does not fit below and
// there is more room above: in a window 600 high, a menu of 200 at y = 500 has 100 below and 500
// above, so it turns up. A menu of 400 at y = 250 has 350 below and only 250 above, so it stays
// down. An upward menu needs its full height above the point.
MenuPlacement PlaceMenu(plat::Point point, bool downward, bool rightward, int32_t menuWidth, int32_t menuHeight,
                        int32_t windowWidth, int32_t windowHeight) {
    MenuPlacement p;
    if (downward)
        p.upward = windowHeight - point.y < menuHeight && windowHeight - point.y < point.y;
    else
        p.upward = point.y >= menuHeight;
    // Sideways only the fit counts, not which side has more room. In a window 800 wide, a menu of
    // 100 at x = 750 has 50 to its right, so it opens leftward with its left edge at 650.
    if (rightward) {
        p.leftward = windowWidth - point.x < menuWidth;
    } else {
        p.leftward = point.x >= menuWidth;
    }
    p.left = p.leftward ? point.x - menuWidth : point.x;
    return p;
}

plat::Rect PlaceTooltip(int32_t x, int32_t y, int32_t tw, int32_t th, bool leftOfPoint, int32_t windowWidth,
                        int32_t windowHeight) {
    // The box is 8 units larger than the text each way. It is moved left of the point first and
    // then pushed back inside the right and bottom edges: text 92 wide makes a box of 100, which
    // at x = 780 in a window of 800 starts at 700.
    const int32_t w = tw + 8, h = th + 8;
    if (leftOfPoint)
        x -= w;
    if (x + w > windowWidth)
        x = windowWidth - w;
    if (y + h > windowHeight)
        y = windowHeight - h;
    return plat::Rect{x, y, x + w, y + h};
}

// ------------------------------------------------------------------ life

CRenderWindow::CRenderWindow() {
    // Every tile starts marked, so the first frame draws the whole window.
    m_tiles.assign(size_t(kTileCols) * kTileRows, 1);
    {
        std::lock_guard<std::mutex> g(g_windowsLock);
        LiveWindows().push_back(this);
    }
    CurrentRenderWindow = this;
}

// The native window goes first, while the members its messages use still exist. The render thread
// is joined next, before any sprite or pixel buffer it reads is released; the stop does nothing
// more if OnDestroy has already joined it.
CRenderWindow::~CRenderWindow() {
    if (m_pWnd && m_pWnd->IsWindow())
        m_pWnd->DestroyWindow();
    StopRenderThread();
    {
        std::lock_guard<std::mutex> g(g_windowsLock);
        std::erase(LiveWindows(), this);
        CRenderWindow* self = this;
        // The pointer is cleared only if it still names this window, since a later one may have
        // replaced it. A failed exchange writes the found value into self, which is why self is
        // set again before the second one.
        CurrentRenderWindow.compare_exchange_strong(self, nullptr);
        self = this;
        LiveRenderWindow.compare_exchange_strong(self, nullptr);
    }
    ReleaseDroppedSprites();
    std::vector<CSprite*> topLevel;
    {
        std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
        // The list is emptied under the lock, but the sprites are deleted after it is released and
        // can no longer be reached through the window's lists.
        topLevel.swap(m_topLevel);
        std::lock_guard<plat::CRecursiveLock> layers(m_layerLock);
        m_layerSorted.clear();
    }
    for (CSprite* sprite : topLevel) {
        // An entry may already be destroyed, so it is looked up before its fields are read.
        // Sprites without the owned flag, such as those held by the window's own pointers, are not
        // deleted here.
        if (IsSpriteAlive(sprite) && sprite->m_bOwned) {
            sprite->Release(1);
            delete sprite;
        }
    }
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        // Messages queued but not delivered belong to the window and are freed with it.
        for (SpriteMessage* record : m_pending)
            delete record;
        m_pending.clear();
    }
    // The sprites that outlive the window (its shared sprites among them) forget it.
    for (const void* object : GlobalSpriteRegistry().DetachContext(this))
        static_cast<CSprite*>(const_cast<void*>(object))->m_pWindow = nullptr;
    if (m_bTablesBuilt)
        FreeAlphaTables();
    ReleasePixels(&m_backBuffer);
    ReleasePixels(&m_upscale);
}

plat::WindowOptions CRenderWindow::DefaultWindowOptions() {
    plat::WindowOptions options;
    options.minWidth = kMinTrackWidth;
    options.minHeight = kMinTrackHeight;
    return options;
}

bool CRenderWindow::Create(plat::CWindow* window, const plat::WindowOptions& options) {
    if (!window || m_pWnd)
        return false;
    // The pointer is set before the native window is created, because OnCreate already uses it. It
    // also makes a second Create on the same object fail.
    m_pWnd = window;
    if (!window->Create(this, options)) {
        m_pWnd = nullptr;
        return false;
    }
    if (!OnInitDialog()) {
        // A window that cannot draw is not left open, nor its run signal raised.
        window->DestroyWindow();
        return false;
    }
    return true;
}

// Returns -1 without a window, 0 when the window was destroyed while a message was handled, and
// otherwise the wparam of the message that ended GetMessage.
int CRenderWindow::RunModalLoop() {
    if (!m_pWnd || !m_pWnd->IsWindow())
        return -1;
    plat::Message m;
    while (m_pWnd->GetMessage(m)) {
        if (!PreTranslateMessage(m))
            m_pWnd->DispatchMessage(m);
        // The modal run ends with its window, whose destruction posts no quit.
        if (!m_pWnd->IsWindow())
            return 0;
    }
    return static_cast<int>(static_cast<int64_t>(m.wparam));
}

bool CRenderWindow::PreTranslateMessage(const plat::Message&) { return false; }

void CRenderWindow::SetReady(bool ready) {
    {
        std::lock_guard<std::mutex> g(m_renderMutex);
        // The flag is atomic but is still written under the mutex: the render thread tests it
        // under that mutex before it sleeps. Without the lock the change could fall between its
        // test and its sleep, and the wake-up would be lost.
        m_bReady = ready ? 1 : 0;
    }
    m_renderCv.notify_all();
    // The window's surface is set up while the first frame is drawn.
    if (ready && m_pWnd && m_pWnd->IsUiThread() && !m_bSurfacePrepared) {
        // The surface is prepared once per window, however often readiness is switched off and on.
        m_bSurfacePrepared = true;
        m_pWnd->PrepareSurface();
    }
}

int64_t CRenderWindow::Default(uint32_t message, uint64_t wparam, int64_t lparam) {
    return m_pWnd ? m_pWnd->DefWindowProc(message, wparam, lparam) : 0;
}

// Mouse, wheel and drop messages go to their handler and then to the default procedure as well.
// Character and key messages reach the default only when the handler reports that it did not take
// them.
int64_t CRenderWindow::WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) {
    using namespace plat;
    switch (message) {
    case WM_CREATE:
        return OnCreate();
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_ACTIVATE:
        OnActivate(static_cast<uint32_t>(wparam));
        return 0;
    case WM_SIZE:
        // The size comes packed in one value, the width in the low word and the height in the high
        // word.
        OnSize(static_cast<uint32_t>(wparam), static_cast<int32_t>(LoWord(uint64_t(lparam))),
               static_cast<int32_t>(HiWord(uint64_t(lparam))));
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        OnMouseMessage(message, static_cast<uint32_t>(wparam), Point{GetXLParam(lparam), GetYLParam(lparam)});
        return Default(message, wparam, lparam);
    case WM_SETCURSOR:
        return OnSetCursor() ? 1 : Default(message, wparam, lparam);
    case WM_MOUSEWHEEL:
        OnMouseWheel(LoWord(wparam), GetWheelDelta(wparam), Point{GetXLParam(lparam), GetYLParam(lparam)});
        return Default(message, wparam, lparam);
    case WM_CHAR:
        if (OnChar(static_cast<uint32_t>(wparam), LoWord(uint64_t(lparam)), HiWord(uint64_t(lparam))))
            return 0;
        return Default(message, wparam, lparam);
    case WM_KEYDOWN:
        if (OnKeyDown(static_cast<int32_t>(wparam), LoWord(uint64_t(lparam)), HiWord(uint64_t(lparam))))
            return 0;
        return Default(message, wparam, lparam);
    case WM_KEYUP:
        if (OnKeyUp(static_cast<int32_t>(wparam), HiWord(uint64_t(lparam))))
            return 0;
        return Default(message, wparam, lparam);
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<const DropFiles*>(wparam));
        return Default(message, wparam, lparam);
    case WM_TIMER:
        // Timers with another id are left to the default procedure.
        if (wparam == kHoverTimer) {
            OnHoverTimer();
            return 0;
        }
        return Default(message, wparam, lparam);
    case WM_SPRITE_MESSAGE:
        return DeliverSpriteMessage(lparam);
    case WM_RELEASE_SPRITES:
        ReleaseDroppedSprites();
        return 0;
    default:
        return Default(message, wparam, lparam);
    }
}

int CRenderWindow::OnCreate() {
    {
        // The window is published before the loaders start and the sprites are made, because
        // CreateThreadEndEvent and the history hooks find it only through this pointer.
        std::lock_guard<std::mutex> g(g_windowsLock);
        LiveRenderWindow = this;
    }
    InstallSpriteEngineHooks();
    SetRenderWindowAlive(true);
    StartThumbnailLoaders();
    StartLog(*m_pWnd);
    const bool resources = InitResources(m_skinName, m_pWnd) != 0;
    if (resources)
        MakeDefaultSharedSprites();
    if (!resources || !CreateSharedSprites()) {
        plat::SystemMessageBox(u"Orbisca", LookupText(u"errinit"));
        {
            // The steps taken so far are undone: the window is withdrawn first, then the loaders
            // stop. The -1 reports that creation failed.
            std::lock_guard<std::mutex> g(g_windowsLock);
            CRenderWindow* self = this;
            LiveRenderWindow.compare_exchange_strong(self, nullptr);
        }
        StopThumbnailLoaders();
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(m_endEventLock);
        // Room for 32 events is set aside early. More still fit as the list grows, and a failure
        // to grow is answered with null in CreateThreadEndEvent.
        m_endEvents.reserve(32);
    }
    m_pWnd->DragAcceptFiles(true);
    return 0;
}

bool CRenderWindow::CreateSharedSprites() {
    struct Shared {
        CSprite* sprite;
        int32_t id;
        int32_t layer;
        plat::Rect rect;
    };
    // The rectangles are only starting sizes: Layout stretches the frame and the base layer over
    // the window, and the tooltip and busy indicator are placed when they are shown.
    const Shared shared[] = {
        {m_pFrame.get(), kFrameId, kFrameLayer, {0, 0, 100, 100}},
        {m_pBusy.get(), kBusyId, kBusyLayer, {0, 0, 64, 64}},
        {m_pTip.get(), kSharedId, kTooltipLayer, {0, 0, 64, 16}},
        {m_pFocusFrame.get(), kSharedId, kFocusFrameLayer, {0, 0, 100, 100}},
        {m_pBaseLayer.get(), kSharedId, kBaseLayerLayer, {0, 0, 100, 100}},
    };
    for (const Shared& s : shared) {
        // A shared sprite that was not made is left out, which is why the other methods test these
        // pointers before use.
        if (!s.sprite)
            continue;
        if (!s.sprite->Create(nullptr, this, s.id, s.rect, s.layer))
            return false;
        AddTopLevelSprite(s.sprite);
    }
    // Only the frame starts visible.
    if (m_pBusy)
        m_pBusy->Show(0);
    for (CSprite* hidden : {static_cast<CSprite*>(m_pTip.get()), static_cast<CSprite*>(m_pFocusFrame.get()),
                            static_cast<CSprite*>(m_pBaseLayer.get())})
        if (hidden)
            hidden->SetVisible(false);
    return true;
}

// The order matters: the window is withdrawn, the threads are stopped, the workers' end events are
// awaited, and only then are the tables freed.
void CRenderWindow::OnDestroy() {
    if (!m_modalStack.empty())
        PopModal(m_modalStack.front());
    {
        // Once the window is withdrawn no worker can register another end event here, so the list
        // copied below is complete.
        std::lock_guard<std::mutex> g(g_windowsLock);
        CRenderWindow* self = this;
        LiveRenderWindow.compare_exchange_strong(self, nullptr);
        self = this;
        CurrentRenderWindow.compare_exchange_strong(self, nullptr);
    }
    SetRenderWindowAlive(false);
    // The render thread is joined before the tables and sprites it uses go.
    StopRenderThread();
    StopThumbnailLoaders();
    std::vector<plat::CEvent*> events;
    {
        std::lock_guard<std::mutex> g(m_endEventLock);
        // The wait runs on plain pointers without the list's lock; the events stay owned by the
        // list meanwhile.
        for (const auto& e : m_endEvents)
            events.push_back(e.get());
    }
    // The wait is limited, so a worker that hangs delays closing but does not block it for good.
    const bool allEnded = events.empty() || plat::WaitForAll(events.data(), events.size(), kEndEventWaitMs);
    {
        std::lock_guard<std::mutex> g(m_endEventLock);
        for (auto& e : m_endEvents) {
            // A worker that has not ended may still set its event: that one stays allocated.
            if (!allEnded && !e->IsSet())
                (void)e.release();
        }
        m_endEvents.clear();
    }
    // Workers still running may still blend with the tables.
    if (allEnded && m_bTablesBuilt) {
        FreeAlphaTables();
        m_bTablesBuilt = false;
    }
    Default(plat::WM_DESTROY, 0, 0);
}

void CRenderWindow::OnActivate(uint32_t state) {
    Default(plat::WM_ACTIVATE, state, 0);
    m_bActive = state == plat::WA_INACTIVE ? 0 : 1;
    MarkAllDirty();
}

void CRenderWindow::OnSize(uint32_t type, int32_t cx, int32_t cy) {
    Default(plat::WM_SIZE, type, plat::MakeLParam(cx, cy));
    // A logical width of 0 means OnInitDialog has not set the scale yet, so there is nothing to
    // lay out. A minimised or empty window keeps its last layout.
    const int32_t lw = m_nLogicalW.load(), lh = m_nLogicalH.load();
    if (type == plat::SIZE_MINIMIZED || cx <= 0 || cy <= 0 || lw == 0)
        return;
    const int32_t cw = m_nClientW.load(), ch = m_nClientH.load();
    // The new size is scaled by the present ratio of logical to client size. At scale 2 the
    // starting sizes are 100 and 50, so a client width of 1600 gives 800. The product is taken in
    // 64 bits so that it cannot overflow.
    const int32_t w = cw > 0 ? int32_t(int64_t(cx) * lw / cw) : int32_t(cx / m_dScale);
    const int32_t h = ch > 0 ? int32_t(int64_t(cy) * lh / ch) : int32_t(cy / m_dScale);
    {
        // The frame lock keeps the render thread from composing a window that is only half laid
        // out.
        std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
        Layout(w, h);
    }
    MarkAllDirty();
}

void CRenderWindow::Layout(int32_t width, int32_t height) {
    if (m_pFrame)
        m_pFrame->SetRect(0, 0, width, height);
    if (m_pBaseLayer)
        m_pBaseLayer->SetRect(0, 0, width, height);
    UpdateFocusIndicator(false);
}

void CRenderWindow::PlaceHiddenEdit(plat::Point) {}

// ------------------------------------------------------------------ top-level list

void CRenderWindow::AddTopLevelSprite(CSprite* sprite) {
    if (!sprite)
        return;
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    // A sprite that had finished may still wait for deletion. Adding it again must take it off
    // that list, or ReleaseDroppedSprites would delete a sprite in use.
    std::erase(m_dropped, sprite);
    // A sprite is listed once; a second entry would have it updated and composed twice in each
    // frame.
    if (std::find(m_topLevel.begin(), m_topLevel.end(), sprite) == m_topLevel.end())
        m_topLevel.push_back(sprite);
    RebuildLayerList();
}

// Only the list entry goes: the sprite is neither deleted nor marked finished, and stays with its
// owner.
bool CRenderWindow::RemoveTopLevelSprite(CSprite* sprite) {
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    const bool found = std::erase(m_topLevel, sprite) != 0;
    if (found)
        RebuildLayerList();
    return found;
}

// Only addresses are compared, so the pointer may be that of a sprite already destroyed.
bool CRenderWindow::IsTopLevelSprite(const CSprite* sprite) {
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    return std::find(m_topLevel.begin(), m_topLevel.end(), sprite) != m_topLevel.end();
}

// The sprite leaves with the next completed frame: RenderFrame takes it off the list and, if it is
// owned, hands it to ReleaseDroppedSprites for deletion. The flag is written only if the sprite is
// still listed, so a stale pointer is not followed.
void CRenderWindow::MarkFinished(CSprite* sprite) {
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    if (std::find(m_topLevel.begin(), m_topLevel.end(), sprite) != m_topLevel.end())
        sprite->m_bFinished = 1;
}

// The caller gets a copy and can walk it without the lock, but the lock no longer protects the
// sprites it points to.
std::vector<CSprite*> CRenderWindow::TopLevelSprites() {
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    return m_topLevel;
}

// Removes the sprite from the window's lists, its input state and the focus frame's target. The
// pointer is only compared, so this also works for a sprite in the middle of its destruction.
void CRenderWindow::ForgetSprite(CSprite* sprite) {
    {
        std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
        std::erase(m_topLevel, sprite);
        std::erase(m_dropped, sprite);
        {
            // The layer lock is taken inside the frame lock, the same order as in
            // RebuildLayerList; the reverse order could deadlock with it.
            std::lock_guard<plat::CRecursiveLock> layers(m_layerLock);
            std::erase(m_layerSorted, sprite);
        }
        if (m_pFocusFrame && m_pFocusFrame->m_pTarget == sprite)
            m_pFocusFrame->m_pTarget = nullptr;
    }
    const auto same = [sprite](const CSprite* s) { return s == sprite; };
    // The native capture is given back only when this very removal emptied the stack. If other
    // sprites still hold the capture, it stays.
    if (std::erase_if(m_captureStack, same) && m_captureStack.empty() && m_pWnd)
        m_pWnd->ReleaseCapture();
    std::erase_if(m_modalStack, same);
    std::erase_if(m_accelerators, [sprite](const AcceleratorEntry& e) { return e.sprite == sprite; });
    if (m_pFocus == sprite)
        m_pFocus = nullptr;
}

void CRenderWindow::ReleaseDroppedSprites() {
    std::vector<CSprite*> dropped;
    {
        std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
        // The swap lets the deletions run without the frame lock. A sprite dropped meanwhile lands
        // in the new list and waits for the next call.
        dropped.swap(m_dropped);
    }
    for (CSprite* sprite : dropped) {
        sprite->Release(1);
        delete sprite;
    }
}

// ------------------------------------------------------------------ tooltip and busy indicator

void CRenderWindow::ShowTooltip(int32_t x, int32_t y, const char16_t* text, int32_t style, bool leftOfPoint,
                                const CSprite* owner) {
    if (!m_pTip)
        return;
    // The old tip goes first, so nothing stays on screen if the new text is refused. This also
    // clears the owner, so the new owner must be set after it.
    HideTooltip();
    if (!m_pTip->SetText(text))
        return;
    m_pTipOwner = owner;
    const plat::Point size = m_pTip->TextSize();
    const plat::Rect r = PlaceTooltip(x, y, size.x, size.y, leftOfPoint, m_nLogicalW.load(), m_nLogicalH.load());
    m_pTip->m_bOpaque = style;
    m_pTip->SetRect(r.left, r.top, r.Width(), r.Height());
    m_pTip->SetVisible(true);
}

void CRenderWindow::HideTooltip() {
    DropTooltipRequest();
    m_pTipOwner = nullptr;
    if (m_pTip && m_pTip->m_bVisible.load())
        m_pTip->SetVisible(false);
}

void CRenderWindow::HideCoveredTooltip() {
    // A tip without an owner has nothing that could be covered and stays.
    if (!m_pTip || !m_pTip->m_bVisible.load() || !m_pTipOwner)
        return;
    const CSprite* owner = m_pTipOwner;
    // The owner may have been destroyed since the tip was shown, so it is looked up before it is
    // used.
    bool seen = IsSpriteAlive(owner) && owner->IsEffectivelyVisible();
    if (seen) {
        // What the user sees at the owner's centre is the owner, one of its
        // children, or something that covers it (a sprite above, a modal popup).
        plat::Rect area{0, 0, owner->Width(), owner->Height()};
        owner->RectToWindow(area);
        const plat::Point centre{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
        const CSprite* top = HitTestTopLevel(centre);
        seen = false;
        plat::Point local = centre;
        // The walk goes down from the top-level sprite, moving the point into each sprite's
        // coordinates before asking for the child there. An owner at window position (100, 100),
        // sized 40 by 20, is probed at (120, 110); it counts as seen if it is met anywhere on the
        // way down.
        for (const CSprite* s = top; s && !seen;) {
            seen = s == owner;
            local.x -= s->m_rect.left;
            local.y -= s->m_rect.top;
            s = s->ChildFromPoint(local);
        }
        // A tip of a sprite above all input (the owner itself is no input sprite) stays.
        seen = seen || !owner->IsInput();
    }
    if (!seen)
        HideTooltip();
}

void CRenderWindow::ShowBusyIndicator(plat::Rect& rect) {
    // A rectangle without width asks for the default, which is written back to the caller: a
    // square with a side of about a fifth of the window's height. A logical window of 1000 by 600
    // gives a = 60 and the square from (440, 240) to (560, 360).
    if (rect.right == rect.left) {
        const int32_t w = m_nLogicalW.load(), h = m_nLogicalH.load(), a = h / 10;
        rect = plat::Rect{w / 2 - a, h / 2 - a, w / 2 + a, h / 2 + a};
    }
    if (m_pBusy) {
        // Above the box whose work it shows (a dialog's own save): the
        // dialogs' layers rise with each one open.
        const CPopupSprite* box = m_pWnd && m_pWnd->IsUiThread() ? TopModal() : nullptr;
        const int32_t layer = box ? std::max(kBusyLayer, box->m_nLayer + 1) : kBusyLayer;
        if (m_pBusy->m_nLayer != layer) {
            // ComposeTile sorts again by itself only when the number of sprites has changed. A new
            // layer value alone would go unnoticed, so the list is rebuilt here under the same
            // lock.
            std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
            m_pBusy->m_nLayer = layer;
            RebuildLayerList();
        }
        m_pBusy->SetRect(rect.left, rect.top, rect.Width(), rect.Height());
        if (!m_pBusy->m_bVisible.load())
            m_pBusy->Show(1);
    }
    // The wait cursor is begun on every call, even if the indicator already shows, so each call
    // needs its own HideBusyIndicator.
    if (m_pWnd)
        m_pWnd->BeginWaitCursor();
}

void CRenderWindow::HideBusyIndicator() {
    if (m_pBusy)
        m_pBusy->Show(0);
    if (m_pWnd)
        m_pWnd->EndWaitCursor();
}

// ------------------------------------------------------------------ sprite messages

bool CRenderWindow::QueueToLiveWindow(CRenderWindow* window, SpriteMessage* record) {
    // Takes over the record in every case: it is queued, or deleted when the window no longer
    // exists. The window is looked up by address before it is used, and the lock is held through
    // the queueing, so the destructor cannot get past its own removal from the list meanwhile.
    if (!record)
        return false;
    std::lock_guard<std::mutex> g(g_windowsLock);
    const auto& live = LiveWindows();
    if (!window || std::find(live.begin(), live.end(), window) == live.end()) {
        delete record;
        return false;
    }
    window->QueueSpriteMessage(record);
    return true;
}

void CRenderWindow::QueueSpriteMessage(SpriteMessage* record) {
    if (!record)
        return;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        try {
            // The record is listed before it is posted. The window's thread may receive it at
            // once, and DeliverSpriteMessage ignores a record it does not find in the list.
            m_pending.push_back(record);
        } catch (const std::bad_alloc&) {
            delete record;
            return;
        }
    }
    if (m_pWnd && m_pWnd->PostMessage(WM_SPRITE_MESSAGE, 0, reinterpret_cast<int64_t>(record)))
        return;
    // Never to be delivered: not kept either.
    std::lock_guard<std::mutex> g(m_queueLock);
    auto it = std::find(m_pending.begin(), m_pending.end(), record);
    // The record is deleted only if it is still listed; one that is gone from the list has been
    // taken by other code, which frees it.
    if (it != m_pending.end()) {
        m_pending.erase(it);
        delete record;
    }
}

int64_t CRenderWindow::DeliverSpriteMessage(int64_t lparam) {
    auto* record = reinterpret_cast<SpriteMessage*>(lparam);
    if (!record)
        return 0;
    {
        // Only records of this window's queue are trusted.
        std::lock_guard<std::mutex> g(m_queueLock);
        auto it = std::find(m_pending.begin(), m_pending.end(), record);
        if (it == m_pending.end())
            return 0;
        // Taking the record off the list makes this call its only owner. The lock ends here,
        // before the handler runs, so a handler can queue further messages or run a nested message
        // loop.
        m_pending.erase(it);
    }
    int64_t result = 0;
    // The id tells the target from a new sprite at a reused address.
    if (IsSpriteIdAlive(record->targetId) && IsSpriteAlive(record->target)) {
        // A live sprite that takes no messages is passed over, and the result stays 0.
        if (auto* target = dynamic_cast<CMessageSprite*>(record->target))
            result = target->OnSpriteMessage(record);
    }
    // The record ends here, so a handler must not keep a pointer to it.
    delete record;
    // What the message did (a page or a preview shown, a dialog opened) may cover a tip's owner.
    HideCoveredTooltip();
    return result;
}

// Counts the records not yet picked up; one whose handler is running has already left the list.
size_t CRenderWindow::PendingMessageCount() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_pending.size();
}
