// The render window: the program's one top-level window and the host of the
// sprite tree. It runs on the platform window (platform/Window.h), so it works
// on SDL in the program and on the headless backend in tests. A render thread
// composes the top-level sprites into the window's back buffer, 64 x 64 tile
// by tile, and shows the changed tiles; the window routes mouse input through
// its capture stack, modal stack and a hit test in reverse layer order,
// keyboard input through accelerators to the focus sprite (ui/InputRouting.cpp),
// and carries sprite messages posted by any thread to their targets on the
// user-interface thread.
//
// Locks: the frame lock before a sprite's own lock or the layer-list lock; the
// queue lock and the end-event lock are taken alone. The frame lock is held by
// the render thread for a whole frame and by user-interface code while it
// changes the top-level list, the tile maps, geometry or back buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "ui/MessageSprite.h"
#include "ui/SpriteMessage.h"
#include "ui/WindowSprites.h"

class CRenderWindow;

// Set by the constructor, cleared when the window is destroyed.
extern std::atomic<CRenderWindow*> CurrentRenderWindow;
// Set at WM_CREATE, cleared when the window is destroyed: the run signal of
// every worker thread, which ends its loop when it becomes null.
extern std::atomic<CRenderWindow*> LiveRenderWindow;

// A new auto-reset event in the end-event list of LiveRenderWindow, which the
// window waits for (at most 5000 ms) when it is destroyed. A worker calls it
// when it starts and sets the event as its last action. Any thread; null when
// no window is live or the event cannot be made. The window owns the event.
plat::CEvent* CreateThreadEndEvent();

// Installs this framework into the hooks of the layers below: the engine's
// (sprite messages, thread end events) and the undo history's (the live
// window's frame lock held while a step is replayed, its busy indicator shown
// while one is written). The render window does it when it is created.
void InstallSpriteEngineHooks();

// The scale factor for a display density in dots per inch: 1, 1.5 or 2.
double ScaleFactorForDensity(int dpi);

// Where a popup menu opens beside a point (logical window coordinates).
struct MenuPlacement {
    int32_t left = 0;
    bool upward = false;
    bool leftward = false;
};
MenuPlacement PlaceMenu(plat::Point point, bool downward, bool rightward, int32_t menuWidth,
                        int32_t menuHeight, int32_t windowWidth, int32_t windowHeight);

// Where the tooltip of a text of tw x th pixels goes for the point (x, y).
plat::Rect PlaceTooltip(int32_t x, int32_t y, int32_t tw, int32_t th, bool leftOfPoint, int32_t windowWidth,
                        int32_t windowHeight);

struct AcceleratorEntry {
    CMessageSprite* sprite = nullptr;
    int32_t key = 0;  // virtual-key code
    int32_t shift = 0;
    int32_t ctrl = 0;
    int32_t alt = 0;
};

class CRenderWindow : public plat::CWindowHandler {
public:
    static constexpr int32_t kTileCols = 200;  // tile map: 200 x 200 tiles of 64 x 64 pixels
    static constexpr int32_t kTileRows = 200;
    static constexpr int32_t kTileSize = 64;
    static constexpr uint8_t kTileCompose = 1;  // tile map bytes
    static constexpr uint8_t kTileShow = 2;
    static constexpr uint32_t kHoverTimer = 99;
    static constexpr uint32_t kHoverPeriodMs = 1000;
    static constexpr uint32_t kFrameMs = 30;       // a frame starts at most this often
    static constexpr int32_t kRefreshFrames = 333;  // every 333rd frame composes the whole window
    static constexpr uint32_t kKeyRepeatMs = 100;   // an auto-repeat of the same key sooner than this is dropped
    static constexpr uint32_t kEndEventWaitMs = 5000;
    static constexpr int32_t kMinTrackWidth = 980;
    static constexpr int32_t kMinTrackHeight = 610;

    // Ids and layers of the shared sprites.
    static constexpr int32_t kFrameId = 0xFFFFFF;
    static constexpr int32_t kBusyId = 0xFFFFFE;
    static constexpr int32_t kSharedId = 0xFFFFFD;
    static constexpr int32_t kFrameLayer = 0;
    static constexpr int32_t kBaseLayerLayer = 159;
    static constexpr int32_t kBusyLayer = 161;
    static constexpr int32_t kFocusFrameLayer = 170;
    static constexpr int32_t kTooltipLayer = 171;

    CRenderWindow();
    virtual ~CRenderWindow();
    CRenderWindow(const CRenderWindow&) = delete;
    CRenderWindow& operator=(const CRenderWindow&) = delete;

    // The options of the program's window: the minimum tracking size.
    static plat::WindowOptions DefaultWindowOptions();

    // --- life (user-interface thread) ---
    // Creates the platform window (WM_CREATE: OnCreate), then initialises it as
    // a dialog (OnInitDialog). False, with the window destroyed, when either fails.
    bool Create(plat::CWindow* window, const plat::WindowOptions& options);
    // The modal message loop, until the window is destroyed (0) or a quit
    // message arrives (its code).
    int RunModalLoop();
    // Before a message is dispatched by RunModalLoop; true takes it.
    virtual bool PreTranslateMessage(const plat::Message& message);
    plat::CWindow* Wnd() const { return m_pWnd; }
    // Off before Create: OnInitDialog starts no render thread, and frames are
    // rendered by calling RenderFrame (tests).
    void SetRenderThreadEnabled(bool enabled) { m_bRenderThreadEnabled = enabled; }
    // The render thread draws nothing until the window is ready.
    void SetReady(bool ready);
    bool IsReady() const { return m_bReady.load() != 0; }

    int64_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) override;
    // Default processing of the platform window.
    int64_t Default(uint32_t message, uint64_t wparam, int64_t lparam);

    // --- message handlers ---
    virtual int OnCreate();
    virtual bool OnInitDialog();
    virtual void OnDestroy();
    virtual void OnActivate(uint32_t state);
    virtual void OnSize(uint32_t type, int32_t cx, int32_t cy);
    virtual void OnMouseMessage(uint32_t message, uint32_t flags, plat::Point client);
    // True when a sprite set the cursor.
    virtual bool OnSetCursor();
    virtual void OnMouseWheel(uint32_t flags, int32_t delta, plat::Point screen);
    // The key handlers return true when the key was taken (a dropped repeat, an
    // accelerator) and no default processing follows; OnChar when the focus
    // sprite had it.
    virtual bool OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags);
    virtual bool OnKeyUp(int32_t key, uint32_t flags);
    virtual bool OnChar(uint32_t character, uint32_t repeat, uint32_t flags);
    virtual void OnDropFiles(const plat::DropFiles* drop);
    virtual void OnHoverTimer();
    // The client area changed size (logical pixels): the frame and the base
    // layer get the whole area, then the focus frame follows its sprite.
    virtual void Layout(int32_t width, int32_t height);
    // Where the keyboard focus is, for the hidden text-input control.
    virtual void PlaceHiddenEdit(plat::Point point);

    // --- top-level sprites ---
    // Appends a created sprite to the top-level list; under the frame lock.
    void AddTopLevelSprite(CSprite* sprite);
    // Takes a sprite out of the top-level list now (not deleted).
    bool RemoveTopLevelSprite(CSprite* sprite);
    bool IsTopLevelSprite(const CSprite* sprite);
    // Sets the finished flag of a sprite of the top-level list.
    void MarkFinished(CSprite* sprite);

    // --- effects (user-interface thread) ---
    // A click wave centred on the cursor.
    void CreateClickWave();
    // Fades out an area: the image when it has the rectangle's size, else a
    // copy of the window there (clamped to the window).
    void StartFadeOut(plat::Rect rect, const Bitmap32* image);
    // Clamps the rectangle in place to the composed window and copies that
    // area; false when nothing is left. Under the frame lock.
    bool CopyWindowArea(plat::Rect& rect, Bitmap32* image);
    std::vector<CSprite*> TopLevelSprites();
    // Called by a sprite's destructor: the window keeps no pointer to it.
    void ForgetSprite(CSprite* sprite);

    // --- rendering (render thread, or the caller's thread for tests) ---
    // One frame with the frame time now.
    void RenderFrame(uint32_t now);
    // Marks the window tiles under a rectangle of window coordinates.
    void MarkTiles(const plat::Rect& rect);
    // Marks every tile; under the frame lock.
    void MarkAllDirty();
    // A sprite whose pixels cover a window rectangle moved them by dy rows
    // there: the composed window moves along and is shown again, and only what
    // the move cannot give is marked for composition (the rows it uncovered,
    // what other sprites put over the rectangle, marks not yet composed).
    // Under the frame lock.
    void MoveComposed(const CSprite* sprite, plat::Rect rect, int32_t dy);
    void RebuildLayerList();
    void ComposeTile(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void BlitTiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    plat::CRecursiveLock& FrameLock() { return m_frameLock; }
    double ScaleFactor() const { return m_dScale; }
    // Sizes measured by the last frame.
    plat::Point ClientSize() const { return {m_nClientW.load(), m_nClientH.load()}; }
    plat::Point LogicalSize() const { return {m_nLogicalW.load(), m_nLogicalH.load()}; }
    // Device pixels of the client area to logical pixels.
    plat::Point ClientToLogical(plat::Point client) const;
    // Under the frame lock: the composed window and its tile map.
    const Bitmap32& BackBuffer() const { return m_backBuffer; }
    Bitmap32& BackBufferForTest() { return m_backBuffer; }
    uint8_t TileByte(int32_t column, int32_t row) const { return m_tiles[size_t(row) * kTileCols + size_t(column)]; }
    // Tiles composed by the last frame that composed any.
    int32_t LastComposedTiles() const { return m_nLastComposedTiles; }

    // --- mouse ---
    CMessageSprite* HitTestTopLevel(plat::Point point);
    void SetMouseCapture(CMessageSprite* sprite);
    void ReleaseMouseCapture(CMessageSprite* sprite);
    const std::vector<CMessageSprite*>& CaptureStack() const { return m_captureStack; }
    // Drag and drop: the sprite under the point answers. The innermost sprite
    // a drag went over is told when the drag leaves it or ends, so that its
    // feedback goes.
    int32_t DragOverAt(plat::Point screen);
    int32_t DragOverPoint(plat::Point logical);
    // A drag of the program's own, from a sprite: it holds the mouse capture
    // until EndDrag, wherever the pointer goes (the hover check leaves it).
    void StartDrag(CMessageSprite* source);
    // The drag ended (dropped or given up); also after a drop from outside.
    void EndDrag();
    int32_t DropFilesAt(plat::Point logical, const plat::DropFiles* drop);

    // --- modal popups ---
    // A popup takes the focus; when it goes, the sprite that had the focus
    // before it gets it back, if that sprite still lives, is shown, enabled
    // and (under another popup) inside the new top popup; else that popup or
    // nothing has it.
    void PushModal(CPopupSprite* popup);
    void PopModal(CPopupSprite* popup);
    CPopupSprite* TopModal() const { return m_modalStack.empty() ? nullptr : m_modalStack.back(); }
    const std::vector<CPopupSprite*>& ModalStack() const { return m_modalStack; }
    void PopupMenuAt(CPopupMenuSprite* menu, plat::Point point, bool downward, bool rightward,
                     CMessageSprite* receiver);

    // --- keyboard ---
    // Returns the previous focus sprite.
    CMessageSprite* SetFocusSprite(CMessageSprite* sprite, bool byKeyboard);
    CMessageSprite* FocusSprite() const { return m_pFocus; }
    void UpdateFocusIndicator(bool byKeyboard);
    void MoveFocus(bool backward);
    bool MatchAccelerator(int32_t key, bool down);
    void AddAccelerator(CMessageSprite* sprite, int32_t key);
    void RemoveAccelerators(CSprite* sprite);
    const std::vector<AcceleratorEntry>& Accelerators() const { return m_accelerators; }

    // --- tooltip and busy indicator ---
    // The owner is the sprite the tip speaks for (or none): the tip goes when
    // the owner is hidden, freed or covered by another sprite or a modal popup.
    void ShowTooltip(int32_t x, int32_t y, const char16_t* text, int32_t style, bool leftOfPoint,
                     const CSprite* owner = nullptr);
    void HideTooltip();
    // Hides a tip whose owner is no longer what the user sees at its place.
    void HideCoveredTooltip();
    // Any thread: on the user-interface thread the tooltip is shown or hidden
    // at once; from another thread the request goes to the user-interface
    // thread, and a later request or show or hide there supersedes it.
    void RequestTooltip(int32_t x, int32_t y, const char16_t* text, int32_t style, bool leftOfPoint,
                        const CSprite* owner = nullptr);
    void RequestHideTooltip();
    // User-interface thread: carries out the request still pending, if any.
    void ApplyTooltipRequest();
    // An empty rectangle becomes the centred square (written back). The
    // indicator shows above every dialog open.
    void ShowBusyIndicator(plat::Rect& rect);
    void HideBusyIndicator();

    // --- busy work (ui/BusyWork.cpp; user-interface thread) ---
    // Runs work that may take long (a save, a load) on a thread of its own
    // and waits for it, while the window shows the busy indicator with how
    // far the work has come (CxProgressScope, imagecore/codecs/CxFile.h) and
    // goes on drawing. Meanwhile the window only draws: what the user clicks
    // or types is dropped (nothing is acted on later that the window could
    // not answer when it came), but for a click a sprite answers then (see
    // long work below); a close is kept until the window is free; and every
    // other message, input queued before the work began included, waits for
    // the end, in order and whole (its time and the keys held). The work runs
    // under a stop flag (CxStopScope) that a quit sets; it must touch nothing
    // the user-interface thread uses meanwhile and shows no interface.
    // Without a window to keep drawn (or off the user-interface thread) the
    // work runs right here. The work's result.
    bool RunBusyWork(const std::function<bool()>& work);
    bool IsBusy() const { return m_nBusyWork > 0; }
    // Tests: called on the work's thread at its start (0) and with each
    // higher percent, after the window was told, so that a test can hold the
    // work there. Null: none. Returns the previous hook.
    using BusyWorkHook = std::function<void(int32_t percent)>;
    static BusyWorkHook SetBusyWorkHookForTest(BusyWorkHook hook);

    // --- long work and the close (ui/BusyWork.cpp; user-interface thread) ---
    // Long work is what the user waits for while the window cannot answer a
    // close: busy work, or a box that shows a run's progress (CLongWorkScope).
    // Meanwhile a close, by the window manager or by a click on the frame's
    // close button (dimmed under a box, or not), is kept until the window is
    // free: no long work and no popup open. A click is a left press and its
    // release on the same control, offered to the top-level sprite the user
    // sees there (CMessageSprite::OnBusyClick), whatever box covers it, when
    // the window does not take it: during busy work, or outside the box that
    // shows the work; dragged off the control, it is nothing.
    // WM_CLOSE's word parameter when a kept close comes back.
    static constexpr uint64_t kDeferredClose = 1;
    // Keeps a close for when the window is free.
    void DeferClose();
    // A close that came now (its WM_CLOSE word parameter) must not be asked
    // yet: true during long work (kept), or while a popup is open (a close
    // that came back is kept on until the popups have gone, any other is not
    // taken).
    bool HoldClose(uint64_t wparam);

    // --- sprite messages ---
    // Any thread: queues the record (the window owns it from here) and posts
    // WM_SPRITE_MESSAGE. A record that cannot be posted is freed.
    void QueueSpriteMessage(SpriteMessage* record);
    // User-interface thread: delivers a record of this window's queue and frees it.
    int64_t DeliverSpriteMessage(int64_t lparam);
    size_t PendingMessageCount();
    // Hands a record to a window that is still alive, else frees it; any thread.
    static bool QueueToLiveWindow(CRenderWindow* window, SpriteMessage* record);

    // --- shared sprites; null until their modules install them ---
    std::unique_ptr<CMessageSprite> m_pFrame;
    std::unique_ptr<CBusyIndicatorSprite> m_pBusy;
    std::unique_ptr<CTooltipSprite> m_pTip;
    std::unique_ptr<CFocusFrameSprite> m_pFocusFrame;
    std::unique_ptr<CBaseLayerSprite> m_pBaseLayer;

    // Off before Create: OnCreate makes no shared sprite but those installed.
    void SetDefaultSharedSprites(bool on) { m_bDefaultSharedSprites = on; }

    std::u16string m_skinName;  // handed to the resource manager; empty: the default skin

protected:
    void RenderThreadProc();
    void StopRenderThread();
    // Creates the shared sprites that are installed and adds them to the top-level list.
    bool CreateSharedSprites();
    // The frame, busy indicator, tooltip, focus frame and base layer not installed.
    void MakeDefaultSharedSprites();
    void ReleaseDroppedSprites();
    bool IsInsideTopModal(const CSprite* sprite) const;
    bool FocusReachable() const;
    // The innermost input sprite under a point of the window, below a top-level one.
    CMessageSprite* DeepestAt(CMessageSprite* top, plat::Point point) const;
    // Whether a second press on the control completes the last press: it
    // took that press, and no popup opened or closed since.
    bool PairsWithPress(const CMessageSprite* control) const;
    void DeliverMouse(CMessageSprite* sprite, uint32_t message, plat::Point point, uint32_t flags);
    plat::Point ScreenToLogical(plat::Point screen) const;

private:
    friend plat::CEvent* CreateThreadEndEvent();

    struct TooltipRequest {
        bool show = false;
        int32_t x = 0;
        int32_t y = 0;
        std::u16string text;
        int32_t style = 0;
        bool leftOfPoint = false;
        const CSprite* owner = nullptr;
    };
    void PostTooltipRequest(TooltipRequest request);
    void DropTooltipRequest();
    const CSprite* m_pTipOwner = nullptr;  // of the tip shown; user-interface thread
    std::mutex m_tipRequestLock;
    TooltipRequest m_tipRequest;  // the latest, under the request lock
    bool m_bTipRequestPending = false;
    bool m_bDefaultSharedSprites = true;

    plat::CWindow* m_pWnd = nullptr;
    plat::CRecursiveLock m_frameLock;
    plat::CRecursiveLock m_layerLock;
    std::mutex m_queueLock;
    std::vector<CPopupSprite*> m_modalStack;  // bottom first
    // The focus each open popup took over, with its registry id (the sprite
    // may be gone by the time the popup closes).
    struct FocusBefore {
        CPopupSprite* popup;
        CMessageSprite* sprite;
        int32_t id;
    };
    std::vector<FocusBefore> m_focusBefore;
    std::deque<SpriteMessage*> m_pending;     // under the queue lock
    double m_dScale = 1.0;
    std::atomic<int32_t> m_nClientW{0};
    std::atomic<int32_t> m_nClientH{0};
    std::atomic<int32_t> m_nLogicalW{0};
    std::atomic<int32_t> m_nLogicalH{0};
    Bitmap32 m_upscale;  // the scaled tile at factors above 1
    std::atomic<int32_t> m_bReady{0};
    bool m_bSurfacePrepared = false;  // UI thread
    std::vector<AcceleratorEntry> m_accelerators;
    std::mutex m_endEventLock;
    std::vector<std::unique_ptr<plat::CEvent>> m_endEvents;
    Bitmap32 m_backBuffer;  // the logical size; the frames compose into it
    plat::CThread m_renderThread;
    std::vector<uint8_t> m_tiles;  // 200 x 200; 1 = compose and show, 2 = show (moved whole)
    bool m_bTilesMarked = true;    // some tile byte was set since the last composition
    std::vector<CSprite*> m_topLevel;     // in the order added
    std::vector<CSprite*> m_layerSorted;  // by ascending layer, under the layer-list lock
    std::vector<CSprite*> m_dropped;      // owned sprites the render thread dropped, for the UI thread
    int32_t m_bActive = 0;
    CMessageSprite* m_pFocus = nullptr;
    std::vector<CMessageSprite*> m_captureStack;
    CMessageSprite* m_pDragSource = nullptr;  // the sprite a drag of ours started from
    CMessageSprite* m_pDragOver = nullptr;    // the innermost sprite the drag is over

    int32_t m_nFrameCounter = 0;
    int32_t m_nLastComposedTiles = 0;
    bool m_bRenderThreadEnabled = true;
    bool m_bTablesBuilt = false;
    bool m_bReleasingCapture = false;
    int32_t m_nLastKey = -1;
    uint32_t m_nLastKeyTime = 0;

    // The last left press: the control under it (with its registry id, which
    // tells a new sprite at a reused address) and the popup changes until then.
    struct PressRecord {
        const CMessageSprite* control = nullptr;
        int32_t id = 0;
        uint64_t popupChanges = 0;
    };
    PressRecord m_press;
    uint64_t m_nPopupChanges = 0;  // pushes and pops of the modal stack
    bool m_bDropRelease = false;   // the release of a second press that was nothing

    int32_t m_nBusyWork = 0;  // RunBusyWork calls under way
    int32_t m_nLongWork = 0;  // long work under way, busy work included
    friend class CLongWorkScope;
    void BeginLongWork() { ++m_nLongWork; }
    // Posts a close kept meanwhile when the window is free.
    void EndLongWork();
    bool m_bCloseDeferred = false;
    // The control under a left press the window did not take during long
    // work, waiting for its release (which may come after the work).
    PressRecord m_busyPress;
    // The top-level input sprite the user sees at a point (logical), under
    // any box: the base layer's dimmed picture is seen through.
    CMessageSprite* SeenAt(plat::Point point);
    // The top-level input sprite at a point in layer order, but `skip`.
    CMessageSprite* TopInputAt(plat::Point point, const CSprite* skip);
    // A left press or release (client pixels) made during long work that the
    // window does not take: outside the box that shows the work, or any
    // release of a press kept so. True when taken here.
    bool TakeLongWorkClick(uint32_t message, plat::Point client);
    // A left press or release the window does not take (client pixels):
    // the press's control is kept; a release on it is its sprite's click.
    void BusyPress(plat::Point client);
    void BusyRelease(plat::Point client);
    // Posts the kept close when the window is free.
    void PostDeferredClose();

    // Render thread start, pacing and stop.
    std::mutex m_renderMutex;
    std::condition_variable m_renderCv;
    bool m_bStopRender = false;
};

// CRenderWindow::RunBusyWork on the window, or right here without one.
bool RunBusyWork(CRenderWindow* window, const std::function<bool()>& work);

// Long work under a box that shows it (the progress box), for its life: a
// close meanwhile is kept as during busy work. Without a window, nothing.
class CLongWorkScope {
public:
    explicit CLongWorkScope(CRenderWindow* window);
    ~CLongWorkScope();
    CLongWorkScope(const CLongWorkScope&) = delete;
    CLongWorkScope& operator=(const CLongWorkScope&) = delete;

private:
    CRenderWindow* window_;
};
