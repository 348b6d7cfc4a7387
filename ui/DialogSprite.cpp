/*
 * Builds a modal dialog from a template, runs it, draws its frame and moves values between its
 * controls and the caller's variables. CreateFromTemplate fills m_items and gives the items their
 * control sprites, BindValue then ties variables to items, and RunModal dispatches messages until
 * m_nEndCode is non-zero. Enter and command 1 lead to OnOK, which saves the bound values first;
 * Esc and command 2 lead to OnCancel. RunModal ends with Release, which empties m_items and the
 * bindings, so a dialog has to be created and bound again before another run.
 */
#include "ui/DialogSprite.h"

#include <memory>
#include <mutex>

#include "platform/Text.h"
#include "ui/AlphaTables.h"
#include "ui/AnimationSetting.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/RadioButton.h"
#include "ui/controls/Slider.h"
#include "ui/controls/StaticText.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// User-interface thread only.
int32_t g_dialogLayer = 160;

// RunModal sets the fade times and Draw reads the progress through this one function, so both use
// the same clock: the host window's, or the system tick count without a window.
uint32_t Now(const CRenderWindow* window) {
    return window && window->Wnd() ? window->Wnd()->Now() : plat::TickCount();
}

}  // namespace

int32_t DialogLayerCounter() { return g_dialogLayer; }

CDialogSprite::CDialogSprite() {
    m_nFlags = 0x2B;
    m_nAlpha = 0;
    m_nAnimState = 0;
    m_bEnabled = 1;
}

// Release(1) marks the controls still listed in m_items; after a finished RunModal that list is
// already empty.
CDialogSprite::~CDialogSprite() {
    Detach();
    Release(1);
    FreeImages();
}

// These are the pictures Draw reads, hence the lock around their release.
void CDialogSprite::FreeImages() {
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    ReleasePixels(&m_icon);
    ReleasePixels(&m_frameImage);
    ReleasePixels(&m_captionMask);
}

// Gives false so that callers can return it directly; in CreateFromTemplate it becomes 0.
bool CDialogSprite::Fail(std::u16string message) {
    m_error = std::move(message);
    WriteLog(plat::ToUtf8(m_error));
    return false;
}

// ------------------------------------------------------------------ building

plat::Rect CDialogSprite::PlaceCentred(int32_t width, int32_t height) {
    plat::CWindow* wnd = m_pWindow->Wnd();
    const plat::Rect host = wnd->GetWindowRect();
    // The skin's screen rectangle has precedence; the window is asked for its screen when the skin
    // has none.
    plat::Rect screen = UIResources().skinImages.screenRect;
    if (RectIsEmpty(screen))
        screen = wnd->GetScreenRect();
    plat::Rect area = RectIntersect(host, screen);
    // From screen to window coordinates: for a host whose left edge is at 100, a visible part from
    // 100 to 900 becomes 0 to 800.
    area = plat::Rect{area.left - host.left, area.top - host.top, area.right - host.left, area.bottom - host.top};
    const double scale = m_pWindow->ScaleFactor();
    // The dialog's size is in logical units and the area in pixels, hence the division: at scale 2
    // an area 800 wide has room for 400.
    if (width > area.Width() / scale || height > area.Height() / scale) {
        // Too small a view of the window: it goes to the screen's origin.
        wnd->MoveWindow(screen.left, screen.top, host.Width(), host.Height());
        plat::Point logical = m_pWindow->LogicalSize();
        if (logical.x <= 0 || logical.y <= 0)
            logical = m_pWindow->ClientToLogical(wnd->ClientSize());
        area = plat::Rect{0, 0, logical.x, logical.y};
    }
    // At scale 1, a dialog 400 wide in an area from 0 to 1000 gets left = (1000 - 400) * 0.5 =
    // 300.
    const int32_t left = int32_t((area.Width() / scale - width) * 0.5 + area.left);
    const int32_t top = int32_t((area.Height() / scale - height) * 0.5 + area.top);
    return plat::Rect{left, top, left + width, top + height};
}

// Returns 1 with the dialog built but hidden, or 0 with the reason in m_error. CurrentRenderWindow
// has to be set before. A rect whose left and right are equal asks for centring and receives the
// place that was chosen.
int CDialogSprite::CreateFromTemplate(int32_t templateId, plat::Rect& rect) {
    m_error.clear();
    CRenderWindow* window = CurrentRenderWindow.load();
    if (!window || !window->Wnd())
        return Fail(u"a dialog needs the host window");
    DialogTemplate dialogTemplate;
    std::u16string error;
    if (!LoadDialogTemplate(templateId, dialogTemplate, &error))
        return Fail(error);
    // Owns the template's windows until this function returns; m_pHidden only borrows the pointer.
    auto hidden = std::make_unique<CHiddenDialog>();
    if (!DialogUnitsFromTemplate(*hidden, dialogTemplate))
        return Fail(DialogTemplatePath(templateId) + u": out of memory");
    m_pHidden = hidden.get();
    m_items.clear();
    for (const DialogChildWindow& child : hidden->children)
        m_items.push_back(HarvestDialogChild(child));
    m_nTemplateWidth = hidden->clientWidth;
    // The template gives the client area alone, so the title height is added to it.
    m_nTemplateHeight = hidden->clientHeight + kTitleHeight;
    plat::StrCopy(m_szCaption, kDialogTextUnits, hidden->text);

    m_pWindow = window;
    plat::Rect placed = rect;
    if (rect.right == rect.left) {
        placed = PlaceCentred(m_nTemplateWidth, m_nTemplateHeight);
        rect = placed;
    }
    // Clears the borrowed pointers while the hidden dialog still exists. Both the early failure
    // below and the normal path need this, or they would dangle after the return.
    auto dropHidden = [&] {
        for (DialogItemInfo& item : m_items)
            item.window = nullptr;
        m_pHidden = nullptr;
    };
    m_nAlpha = 0;
    m_nAnimState = 0;
    m_bDragging = 0;
    // Made at the current layer: the first dialog gets 160, and one created while it runs gets
    // 161, because RunModal raises the counter.
    if (!Create(nullptr, window, templateId, placed, g_dialogLayer)) {
        dropHidden();
        return Fail(DialogTemplatePath(templateId) + u": the dialog sprite cannot be made");
    }
    // A dialog reopened before the render thread let its last run go is still listed.
    if (!window->IsTopLevelSprite(this))
        window->AddTopLevelSprite(this);
    // Marks left by an earlier run are taken back, or the reopened dialog would count as closing
    // or finished from the start.
    m_bClosing = 0;
    m_bFinished = 0;

    bool ok = true;
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        // The template's caption serves as a key to the string table; without an entry it is shown
        // as written.
        if (const char16_t* text = LookupText(m_szCaption))
            CopyStringEllipsis(m_szCaption, kDialogTextUnits, text);
        CSkinImages& skin = UIResources().skinImages;
        {
            std::lock_guard<plat::CRecursiveLock> skinLock(skin);
            // Rendered once into a mask, which Draw then only has to blend in the skin's colour.
            ok = RenderTextUnlocked(skin, m_szCaption, &m_captionMask, nullptr, 0, Width() - 40, nullptr) != 0;
        }
        if (!ok)
            Fail(u"the caption of dialog " + plat::FromUtf8(std::to_string(templateId)) + u" cannot be rendered");
        // A picture already in m_icon is kept, and a failure to load the default is ignored
        // because Draw works without an icon. The frame picture below is required.
        if (ok && !m_icon.HasPixels())
            LoadBasicPicture(&m_icon, u"defwndicon.png");
        if (ok && !LoadBasicPicture(&m_frameImage, u"dialogframe.png")) {
            ok = false;
            Fail(u"dialogframe.png cannot be loaded");
        }
    }
    // The flag is handed from step to step: after a failure the remaining steps are skipped, but
    // the clean-up at the end still runs.
    if (ok && !BuildDialogControls())
        ok = false;
    if (ok) {
        const int32_t w = Width();
        // Id 2 is the one OnCommand sends to OnCancel. The button is a member and not an entry of
        // m_items, so DropControls does not delete it.
        if (m_closeButton.Create(this, nullptr, 2, plat::Rect{w - 32, 1, w - 1, 32}, 2, nullptr, u"close.png", 0)) {
            AddChild(&m_closeButton);
        } else {
            ok = false;
            Fail(u"the close button cannot be made (close.png)");
        }
    }
    dropHidden();
    if (!ok) {
        // Deletes the controls made so far, then takes the dialog out, so a failed call leaves
        // nothing half built.
        DropControls();
        Detach();
        return 0;
    }
    if (CDialogControl* first = GetControl(1))
        window->SetFocusSprite(first, false);
    MarkAllDirty();
    SetVisible(false);
    return 1;
}

// Makes the controls in template order and stops at the first failure. Those already made stay in
// m_items, where CreateFromTemplate drops them.
bool CDialogSprite::BuildDialogControls() {
    for (size_t i = 0; i < m_items.size(); ++i) {
        DialogItemInfo& item = m_items[i];
        if (const char16_t* text = LookupText(item.text))
            CopyStringEllipsis(item.text, kDialogTextUnits, text);
        std::unique_ptr<CDialogControl> made;
        bool ok = false;
        switch (item.kind) {
        case DialogItemInfo::kStatic: {
            // A static gets its sprite id from its position, 1003 at index 3, and not from the
            // template. GetControl still goes by the template's id, since it compares
            // item.controlId.
            auto s = std::make_unique<CSStaticText>();
            ok = s->Create(this, m_pWindow, int32_t(1000 + i), item.rect, 2, item.text) != 0;
            made = std::move(s);
            break;
        }
        case DialogItemInfo::kButton:
            if (item.subtype == 'C' || item.subtype == 'R') {
                // A radio button is held through a CSCheckBox pointer, so one Create call serves
                // both kinds.
                std::unique_ptr<CSCheckBox> box(item.subtype == 'C' ? new CSCheckBox : new CSRatioButton);
                ok = box->Create(this, m_pWindow, item.controlId, item.rect, 2, item.text) != 0;
                made = std::move(box);
            } else {
                auto b = std::make_unique<CSButton>();
                ok = b->Create(this, m_pWindow, item.controlId, item.rect, 2, item.text, nullptr, 0) != 0;
                made = std::move(b);
            }
            break;
        case DialogItemInfo::kEdit: {
            auto e = std::make_unique<CEditSprite>();
            ok = e->Create(this, m_pWindow, item.controlId, item.rect, 2, item.text);
            made = std::move(e);
            break;
        }
        case DialogItemInfo::kListBox: {
            auto l = std::make_unique<CFlatSimpleList>();
            ok = l->Create(this, m_pWindow, item.controlId, item.rect, 2);
            if (ok)
                l->SetRect(item.rect.left, item.rect.top, item.rect.Width(), item.rect.Height());
            made = std::move(l);
            break;
        }
        case DialogItemInfo::kTrackbar: {
            auto s = std::make_unique<CSliderSprite>();
            ok = s->Create(this, m_pWindow, item.controlId, item.rect, 2);
            made = std::move(s);
            break;
        }
        // Leaves the pointer empty, which is how the message below tells an unknown class from a
        // control whose Create failed.
        default:
            break;
        }
        if (!ok) {
            const std::u16string what = made ? u"cannot be made" : u"has a class no dialog can show";
            return Fail(u"control " + plat::FromUtf8(std::to_string(item.controlId)) + u" (position " +
                        plat::FromUtf8(std::to_string(i)) + u") of dialog " + plat::FromUtf8(std::to_string(m_nId)) +
                        u" " + what);
        }
        // From here the item holds the control by a raw pointer, and DropControls or Release has
        // to deal with it. A control whose Create failed never gets this far and is deleted by its
        // unique_ptr.
        item.sprite = made.release();
        AddChild(item.sprite);
    }
    return true;
}

// Each control leaves the child list before it is deleted, so the dialog does not hold a pointer
// to a dead child. The bindings refer to items by index and have to go together with them.
void CDialogSprite::DropControls() {
    for (DialogItemInfo& item : m_items) {
        if (!item.sprite)
            continue;
        RemoveChild(item.sprite);
        delete item.sprite;
        item.sprite = nullptr;
    }
    m_items.clear();
    m_bindings.clear();
}

// Gives the first item with that id; null when there is none or its sprite has not been made.
CDialogControl* CDialogSprite::GetControl(int32_t controlId) const {
    for (const DialogItemInfo& item : m_items)
        if (item.controlId == controlId)
            return item.sprite;
    return nullptr;
}

// Has to follow CreateFromTemplate, as the id is looked up in m_items; an unknown id is ignored
// without a message. The variable is kept by address and must outlive the binding. The maximum
// comes before the minimum in the arguments.
void CDialogSprite::BindValue(int32_t controlId, void* variable, int32_t type, int32_t maximum, int32_t minimum) {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].controlId == controlId) {
            m_bindings.push_back(DialogValueBinding{i, variable, type, maximum, minimum});
            return;
        }
    }
}

// ------------------------------------------------------------------ running

int32_t CDialogSprite::RunModal() {
    // The end code is the result. It is 0 when the loop stopped because the window was gone or no
    // further message came.
    CRenderWindow* window = m_pWindow;
    plat::CWindow* wnd = window ? window->Wnd() : nullptr;
    if (!wnd)
        return m_nEndCode;
    bool pushed = false;
    // When this refuses, the dialog is not run but still goes through the whole clean-up, where
    // the two flags tell which steps have to be undone.
    if (OnInitDialog()) {
        window->PushModal(this);
        pushed = true;
        ++g_dialogLayer;
        m_bLayerRaised = true;
        // Esc reaches the dialog whatever control has the focus.
        window->AddAccelerator(this, 27);
        OnShow();
        {
            std::lock_guard<plat::CRecursiveLock> own(m_lock);
            // The fade starts from the alpha 0 set at creation and lasts kFadeMs. Without
            // animation the dialog is opaque at once, and state 0 keeps Draw from changing the
            // alpha.
            if (GetAnimationSetting()) {
                m_nAnimState = 1;
                m_nStartTick = int32_t(Now(window));
                m_nEndTick = m_nStartTick + int32_t(kFadeMs);
            } else {
                m_nAnimState = 0;
                m_nAlpha = 255;
            }
            m_bDirty = 1;
        }
        // Cleared after OnInitDialog and OnShow, so a code left by an earlier run does not end the
        // loop before its first message.
        m_nEndCode = 0;
        // The program has one window, so the key messages are the host
        // window's already. The end code is tested before a message is taken:
        // a message taken is always dispatched, none is lost at the end.
        plat::Message message;
        while (m_nEndCode == 0 && wnd->IsWindow() && wnd->GetMessage(message))
            wnd->DispatchMessage(message);
        if (m_bFadeOutOnClose && GetAnimationSetting())
            window->StartFadeOut(m_rect, nullptr);
    }
    // Presents meanwhile, so the fade-out goes on.
    wnd->Sleep(kClosePauseMs);
    MarkAllDirty();
    SetVisible(false);
    {
        // Frame lock first, then m_lock, as in CDialogBaseLayer::SetImage; two threads taking them
        // in opposite orders could block each other for good.
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        if (pushed)
            window->PopModal(this);
        window->RemoveAccelerators(this);
        // Lowers the counter once for the one raise above, so the next dialog gets the same layer
        // again.
        if (m_bLayerRaised) {
            --g_dialogLayer;
            m_bLayerRaised = false;
        }
        if (m_nRegistryId) {
            UnregisterSprite(m_nRegistryId);
            m_nRegistryId = 0;
        }
        // Empties m_items, so GetControl finds nothing after RunModal; results have to be read
        // from the bound variables.
        Release(0);
    }
    return m_nEndCode;
}

// The controls are marked and not deleted, and the marks are set before the base class's Release
// runs. The list is cleared last, so the dialog keeps no pointers to them.
void CDialogSprite::Release(int32_t flag) {
    for (DialogItemInfo& item : m_items) {
        if (item.sprite) {
            item.sprite->m_bOwned = 1;
            item.sprite->m_bFinished = 1;
        }
    }
    m_bindings.clear();
    CPopupSprite::Release(flag);
    m_items.clear();
}

// ------------------------------------------------------------------ drawing

bool CDialogSprite::Draw(uint32_t) {
    if (m_nAnimState != 0) {
        const int64_t span = int64_t(m_nEndTick) - m_nStartTick;
        // Progress on a scale of 255, with the product in 64 bits: for a fade from tick 1000 to
        // 1200, tick 1100 gives 100 * 255 / 200 = 127. An empty span counts as finished.
        const int64_t t = span > 0 ? (int64_t(int32_t(Now(m_pWindow))) - m_nStartTick) * 255 / span : 255;
        // A reading before the start also counts as finished, so a clock that jumps back cannot
        // hold the dialog half faded.
        if (t > 254 || t < 0) {
            // With an end code set the finished fade leaves the dialog invisible; otherwise it
            // becomes opaque and the animation stops.
            if (m_nEndCode != 0) {
                m_nAlpha = 0;
            } else {
                m_nAnimState = 0;
                m_nAlpha = 255;
                m_bDirty = 1;
            }
        } else {
            // State 1 fades in; another non-zero state runs the same progress backwards.
            m_nAlpha = int32_t(m_nAnimState == 1 ? t : 255 - t);
            m_bDirty = 1;
        }
    }
    // Stands before the dirty test, so frames are counted and the timer message is posted even
    // when nothing needs drawing. A period of 30 posts whenever the counter reaches a multiple of
    // 30.
    if (m_nFramePeriod != 0) {
        ++m_nFrameCounter;
        if (m_nFrameCounter % m_nFramePeriod == 0)
            PostSpriteMessage(SM_DIALOG_TIMER, uint64_t(m_nFramePeriod), 0);
    }
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    // Painted from back to front: frame, icon, caption. The title band and the alpha cap come last
    // because they work on the composed pixels.
    StretchNineSlice(&m_backBuffer, &m_frameImage, 0, 0);
    int32_t captionX = 10;
    if (m_icon.HasPixels()) {
        // An icon 16 high is placed at (25 - 16) / 2 + 5 = 9, and one 16 wide moves the caption
        // from 10 to 26.
        AlphaBlendOnto(&m_backBuffer, &m_icon, 7, (25 - int32_t(m_icon.height)) / 2 + 5, true, nullptr, 256);
        captionX = int32_t(m_icon.width) + 10;
    }
    DrawTextMask(&m_backBuffer, &m_captionMask, captionX, 9, SkinColour(0), nullptr);
    // The title band: dark pixels are lightened most.
    if (const AlphaTables* tables = BlendTables()) {
        const uint32_t band = SkinColour(kSkinGrey255);
        // Brightness with weights 6, 3 and 1 for green, red and blue; a white band colour gives
        // 255.
        const uint32_t grey =
            (6 * ((band >> 8) & 0xFF) + 3 * ((band >> 16) & 0xFF) + (band & 0xFF)) / 10;
        const uint32_t rows = m_backBuffer.height < 32 ? m_backBuffer.height : 32;
        for (uint32_t y = 0; y < rows; ++y) {
            uint32_t* row = m_backBuffer.Row32(y);
            for (uint32_t x = 0; x < m_backBuffer.width; ++x) {
                const uint32_t p = row[x], a = p >> 24, g = (p >> 8) & 0xFF;
                if (a == 0)
                    continue;
                // The weight falls as the pixel's green rises or its alpha drops: opaque black
                // gives 254 * 120 >> 8 = 119, an opaque pixel with green 128 gives 59, and white
                // gives 0 and is left alone.
                const uint32_t w = ((((255 - g) * a) >> 8) * 120) >> 8;
                if (w == 0)
                    continue;
                // For one weight, t1 is looked up with the band's grey and t2 with the pixel's
                // channel. The sums are not clamped, so the two tables together must stay within
                // 255, or a carry would spill into the next channel.
                const uint32_t b2 = tables->t1[w][grey] + tables->t2[w][p & 0xFF];
                const uint32_t g2 = tables->t1[w][grey] + tables->t2[w][g];
                const uint32_t r2 = tables->t1[w][grey] + tables->t2[w][(p >> 16) & 0xFF];
                row[x] = (a << 24) | (r2 << 16) | (g2 << 8) | b2;
            }
        }
    }
    // Applies to dialogs below kAlphaCapPixels and to those marked always translucent. Alphas
    // under the cap stay as they are, and the colour bits are not scaled.
    if (int64_t(m_backBuffer.width) * m_backBuffer.height < kAlphaCapPixels || m_bAlwaysTranslucent) {
        const size_t n = size_t(m_backBuffer.width) * m_backBuffer.height;
        uint32_t* p = m_backBuffer.Row32(0);
        for (size_t i = 0; i < n; ++i)
            if ((p[i] >> 24) > uint32_t(kAlphaCap))
                p[i] = (p[i] & 0x00FFFFFFu) | (uint32_t(kAlphaCap) << 24);
    }
    MarkAllDirty();
    return true;
}

// ------------------------------------------------------------------ input

void CDialogSprite::OnMouseMove(plat::Point point, uint32_t flags) {
    if (m_bDragging) {
        plat::Point at = point;
        PointToWindow(at);
        const plat::Point logical = m_pWindow ? m_pWindow->LogicalSize() : plat::Point{};
        // While the pointer is outside the window's logical area the dialog stays where it was, so
        // its band cannot be dragged out of reach.
        if (at.x >= 0 && at.y >= 0 && at.x < logical.x && at.y < logical.y) {
            MarkAllDirty();
            // Keeps the grabbed point under the pointer: grabbed at (50, 10) with the pointer now
            // at (400, 300), the corner goes to (350, 290).
            SetRect(at.x - m_grab.x, at.y - m_grab.y, Width(), Height());
        }
        return;
    }
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local))
        child->OnMouseMove(local, flags);
    else if (m_pWindow && m_pWindow->Wnd())
        m_pWindow->Wnd()->SetCursor(nullptr);
}

void CDialogSprite::OnLButtonDown(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    // Only its own band: a press outside the box (it takes every press while
    // it is modal), on the window's close button say, moves nothing.
    const bool inBand = point.x >= 0 && point.x < Width() && point.y >= 0 && point.y < kDragBand;
    // A child under the pointer comes first, so the close button can be clicked although it lies
    // in the band. The mouse is captured so that moves keep arriving when the pointer runs ahead
    // of the dialog.
    if (!ForwardTarget(local) && inBand && !m_bDragging && m_pWindow) {
        m_pWindow->SetMouseCapture(this);
        m_bDragging = 1;
        m_grab = point;
        return;
    }
    CPopupSprite::OnLButtonDown(point, flags);
}

// The release that ends a drag stops here, because the base class was not given the press that
// began it.
void CDialogSprite::OnLButtonUp(plat::Point point, uint32_t flags) {
    if (m_bDragging) {
        m_bDragging = 0;
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        return;
    }
    CPopupSprite::OnLButtonUp(point, flags);
}

// Enter acts as OK and Esc as Cancel.
void CDialogSprite::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    if (key == 13)
        OnOK();
    else if (key == 27)
        OnCancel();
}

// Reports the cursor as handled, whatever the base class answered.
bool CDialogSprite::OnSetCursor(plat::Point point) {
    CPopupSprite::OnSetCursor(point);
    return true;
}

// A command is acted on here and still goes on to the base class afterwards.
int32_t CDialogSprite::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_COMMAND)
        OnCommand(int32_t(message->wparam));
    return CPopupSprite::OnSpriteMessage(message);
}

void CDialogSprite::OnCommand(int32_t controlId) {
    if (controlId == 1)
        OnOK();
    else if (controlId == 2)
        OnCancel();
}

// A refused value leaves the end code at 0 and the dialog open. Otherwise the 1 ends RunModal's
// loop before it takes another message.
void CDialogSprite::OnOK() {
    if (UpdateData(true))
        m_nEndCode = 1;
}

// Repeats the focus choice of CreateFromTemplate, now that the dialog is modal.
void CDialogSprite::OnShow() {
    if (CDialogControl* first = GetControl(1); first && m_pWindow)
        m_pWindow->SetFocusSprite(first, false);
}

// ------------------------------------------------------------------ values

int CDialogSprite::UpdateData(bool save) {
    // With save set, values go from the controls to the variables, otherwise the other way.
    // Bindings are handled in the order they were added, and the first refusal returns 0; the
    // variables before it have been written by then.
    for (const DialogValueBinding& b : m_bindings) {
        CDialogControl* control = b.item < m_items.size() ? m_items[b.item].sprite : nullptr;
        if (!control || !b.variable)
            return 0;
        if (!save) {
            // A ranged integer is shown like a plain one: the bounds matter only when saving.
            switch (b.type) {
            case kBindInt:
            case kBindIntRange:
                control->SetValue(plat::Format(u"%d", *static_cast<int32_t*>(b.variable)).c_str());
                break;
            case kBindString:
                control->SetValue(static_cast<std::u16string*>(b.variable)->c_str());
                break;
            case kBindUnsigned:
                control->SetValue(plat::Format(u"%u", *static_cast<uint32_t*>(b.variable)).c_str());
                break;
            default:
                break;
            }
            continue;
        }
        std::u16string text(4096, u'\0');
        control->GetValue(text.data(), text.size());
        // Cuts the buffer to the text's real length, or a bound string would carry the remaining
        // zeros along.
        text.resize(plat::StrLen(text.c_str()));
        // Held in 64 bits so that the unsigned case can tell -1 from a large number.
        const int64_t value = plat::ToInt64(text.c_str());
        switch (b.type) {
        case kBindInt:
            *static_cast<int32_t*>(b.variable) = plat::ToInt(text.c_str());
            break;
        case kBindString:
            *static_cast<std::u16string*>(b.variable) = text;
            break;
        case kBindUnsigned:
            // -1 is refused with a message, while 4294967296 is stored as the largest uint32_t,
            // 4294967295.
            if (value < 0) {
                const char16_t* message = LookupText(u"dlgUpdateUINT");
                ShowMessageBox(message ? message : u"The value must not be negative.", MB_ICON_ERROR, MB_BUTTONS_OK);
                return 0;
            }
            *static_cast<uint32_t*>(b.variable) = value > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(value);
            break;
        case kBindIntRange: {
            const int32_t v = plat::ToInt(text.c_str());
            // Both bounds are allowed: with a range of 1 to 10, 10 is stored and 11 brings up the
            // message.
            if (v < b.minimum || v > b.maximum) {
                // The table's text is a format only when it takes three integers.
                std::u16string message = FormatText(u"dlgUpdateRange",
                                                    u"Please enter a value from %d to %d. %d is out of range.",
                                                    b.minimum, b.maximum, v);
                if (message.size() > 127)
                    message.resize(127);
                ShowMessageBox(message.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
                return 0;
            }
            *static_cast<int32_t*>(b.variable) = v;
            break;
        }
        default:
            break;
        }
    }
    return 1;
}
