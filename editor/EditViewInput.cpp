// The edit view's side of the tool contract (editor/Tool.h): the requests
// the tools make of the view, and the mouse, key, capture, cursor and
// message routing to the current tool.
#include "editor/EditView.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "editor/Tool.h"
#include "imagecore/Document.h"
#include "platform/WindowMessages.h"
#include "ui/RenderWindow.h"

// --------------------------------------------------- requests of the tools

void CSEditView::PostUpdate() {
    // Requests made before the posted message is handled share that one message. Without a window
    // nothing is posted, and the due flags stay set.
    if (m_bUpdatePosted || !m_pWindow)
        return;
    m_bUpdatePosted = true;
    PostSpriteMessage(kViewUpdate, 0, 0);
}

void CSEditView::InvalidateOverlay() {
    m_bOverlayDue = true;
    PostUpdate();
}

void CSEditView::DocumentChanged() {
    if (m_pDoc)
        m_pDoc->modified = 1;
    m_bRenderDue = true;
    PostUpdate();
}

// Each flag is cleared before its work, so a request raised during that work is not lost. The
// canvas goes first, and an overlay request raised while it renders is met in the same pass.
void CSEditView::FlushUpdates() {
    if (m_bRenderDue) {
        m_bRenderDue = false;
        RenderCanvas();
    }
    if (m_bOverlayDue) {
        m_bOverlayDue = false;
        DrawOverlayNow();
    }
}

void CSEditView::DrawOverlayNow() {
    const plat::Rect A = m_area.m_area;
    const uint32_t w = uint32_t(std::max(1, A.right - A.left)), h = uint32_t(std::max(1, A.bottom - A.top));
    {
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        if (m_overlayImage.width != w || m_overlayImage.height != h || !m_overlayImage.HasPixels()) {
            // The new image is created apart from the old one, so a failed Create returns with the
            // old overlay intact and without marking it dirty.
            OwnedBitmap32 fresh;
            if (!fresh.Create(w, h))
                return;
            TakePixels<Bitmap32>(&m_overlayImage, &fresh);
        }
        std::memset(m_overlayImage.pixels, 0, m_overlayImage.byteSize);
        if (m_pTool)
            m_pTool->DrawOverlay(&m_overlayImage);
    }
    m_overlay.m_bDirty = 1;
}

// ----------------------------------------------------------------- input

bool CSEditView::OverCanvas(plat::Point point) const {
    return RectContains(m_area.m_area, point) && !ChildFromPoint(point);
}

bool CSEditView::HoldsCapture() const {
    if (!m_pWindow)
        return false;
    const auto& stack = m_pWindow->CaptureStack();
    return std::find(stack.begin(), stack.end(), this) != stack.end();
}

void CSEditView::OnMouseMove(plat::Point point, uint32_t flags) {
    // A captured event reaches the tool even outside the canvas, so a drag can go on beyond its
    // edge or over a child sprite.
    if (m_pTool && ((flags & kCapturedEvent) || OverCanvas(point))) {
        CheckModifiers();  // a modifier held back by the window's AltGr rule shows with the mouse
        const plat::Point a = AreaPoint(point), previous = m_lastToolPoint;
        m_lastToolPoint = a;
        const int32_t button = (flags & plat::MK_LBUTTON) ? 1 : 0;
        CallTool([&](CTool* t) { t->OnMouseMove(button, previous, a); });
        return;
    }
    CMessageSprite::OnMouseMove(point, flags);
}

// Builds the button handlers: the tool gets the event if it is captured or over the canvas,
// otherwise the base class does. The stored point becomes the previous point of the next move.
#define EDITVIEW_BUTTON(Handler, ToolCall, Flag)                                       \
    void CSEditView::Handler(plat::Point point, uint32_t flags) {                      \
        if (m_pTool && ((flags & kCapturedEvent) || OverCanvas(point))) {              \
            const plat::Point a = AreaPoint(point);                                    \
            m_lastToolPoint = a;                                                       \
            CallTool([&](CTool* t) { t->ToolCall(Flag, a); });                         \
            return;                                                                    \
        }                                                                              \
        CMessageSprite::Handler(point, flags);                                         \
    }
// Both buttons share the tool's left-button methods; the flag tells them apart, 1 for left and 0
// for right. A tool that ignores the right button must test it.
EDITVIEW_BUTTON(OnLButtonDown, OnLButtonDown, 1)
EDITVIEW_BUTTON(OnLButtonUp, OnLButtonUp, 1)
EDITVIEW_BUTTON(OnRButtonDown, OnLButtonDown, 0)
EDITVIEW_BUTTON(OnRButtonUp, OnLButtonUp, 0)
EDITVIEW_BUTTON(OnLButtonDblClk, OnLButtonDblClk, 1)
#undef EDITVIEW_BUTTON

void CSEditView::OnMouseWheel(plat::Point point, int32_t delta) {
    // The sign of delta picks the direction and its size is ignored, so 120 and 360 both go one
    // zoom step.
    if (RectContains(m_area.m_area, point) && !ChildFromPoint(point) && delta != 0) {
        ZoomAround(NextZoomStep(m_dZoom, delta > 0), point);
        return;
    }
    CMessageSprite::OnMouseWheel(point, delta);
}

// Packs the keys held down into bits, Shift 1, Control 2 and Alt 4, so Shift with Alt gives 5. The
// tool is told when the value differs from the last one.
void CSEditView::CheckModifiers() {
    if (!m_pWindow || !m_pWindow->Wnd())
        return;
    const plat::CWindow& w = *m_pWindow->Wnd();
    const int32_t state = (w.GetKeyState(plat::VK_SHIFT) < 0 ? 1 : 0) | (w.GetKeyState(plat::VK_CONTROL) < 0 ? 2 : 0) |
                          (w.GetKeyState(plat::VK_MENU) < 0 ? 4 : 0);
    // A negative m_nModifiers counts as no earlier state, so the reading that replaces it is
    // stored without telling the tool.
    const bool changed = m_nModifiers >= 0 && state != m_nModifiers;
    m_nModifiers = state;
    if (changed)
        CallTool([](CTool* t) { t->OnModifierKeys(); });
}

void CSEditView::OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) {
    if (!m_pTool) {
        CMessageSprite::OnKeyDown(key, repeat, flags);
        return;
    }
    if (key == plat::VK_SHIFT || key == plat::VK_CONTROL || key == plat::VK_MENU) {
        CheckModifiers();
        return;
    }
    // The tool sees the key code first. If it returns 0, the same code is offered again through
    // OnChar with 1 as the second argument, where typed characters carry 0.
    int32_t taken = 0;
    CallTool([&](CTool* t) { taken = t->OnKeyDown(key); });
    if (!taken)
        CallTool([&](CTool* t) { t->OnChar(key, 1); });
}

void CSEditView::OnKeyUp(int32_t key, uint32_t flags) {
    if (m_pTool && (key == plat::VK_SHIFT || key == plat::VK_CONTROL || key == plat::VK_MENU)) {
        CheckModifiers();
        return;
    }
    CMessageSprite::OnKeyUp(key, flags);
}

void CSEditView::OnChar(uint32_t character, uint32_t repeat, uint32_t flags) {
    if (!m_pTool) {
        CMessageSprite::OnChar(character, repeat, flags);
        return;
    }
    // Characters beyond the basic plane reach the tool as their two UTF-16 units.
    if (character > 0xFFFF && character <= 0x10FFFF) {
        // For U+1F600, v is 0xF600: the high ten bits give 0xD83D and the low ten bits 0xDE00,
        // sent in that order.
        const uint32_t v = character - 0x10000;
        CallTool([&](CTool* t) { t->OnChar(int32_t(0xD800 + (v >> 10)), 0); });
        CallTool([&](CTool* t) { t->OnChar(int32_t(0xDC00 + (v & 0x3FF)), 0); });
        return;
    }
    CallTool([&](CTool* t) { t->OnChar(int32_t(character & 0xFFFF), 0); });
}

void CSEditView::OnCaptureLost() {
    // Taken away (another sprite, a modal box) in the middle of a gesture; a
    // release the tool makes itself happens inside one of its own calls.
    if (m_pTool && m_pTool->m_bGesture == 1 && m_nInToolCall == 0)
        m_pTool->CancelOperation();
}

bool CSEditView::OnSetCursor(plat::Point point) {
    // While the view holds the capture, the tool's cursor stays even outside the canvas.
    if (m_pTool && (OverCanvas(point) || HoldsCapture())) {
        if (m_pWindow && m_pWindow->Wnd())
            m_pWindow->Wnd()->SetCursor(m_pCursor);
        return true;
    }
    return CMessageSprite::OnSetCursor(point);
}

int32_t CSEditView::OnSpriteMessage(SpriteMessage* message) {
    if (!message)
        return 0;
    switch (message->code) {
    case kViewUpdate:
        // Cleared before the flush, so that a request made during it posts a new message instead
        // of counting on this one.
        m_bUpdatePosted = false;
        FlushUpdates();
        return 1;
    case SM_PANEL_ITEM_CLICK:
        // The sender's address tells the attached panel's clicks from those of other panels, which
        // go on to the base class.
        if (m_pTool && m_pAttachedPanel && message->data == m_pAttachedPanel) {
            CallTool([&](CTool* t) { t->OnPanelMessage(message); });
            return 1;
        }
        break;
    case SM_ALGORITHM:
        CallTool([&](CTool* t) { t->OnPanelMessage(message); });
        return 1;
    case SM_MENU_ITEM:  // a choice in a popup menu of the current tool
        if (m_pTool) {
            CallTool([&](CTool* t) { t->OnPanelMessage(message); });
            return 1;
        }
        break;
    case SM_SCROLLED:
    case SM_SCROLL_ARROW:
    case SM_SCROLL_ARROW_2: {
        // Both bars share these messages, so the sender's address picks the axis; other senders go
        // to the base class.
        const bool horizontal = message->data == &m_hScroll;
        if (!horizontal && message->data != &m_vScroll)
            break;
        CSScrollBar& bar = horizontal ? m_hScroll : m_vScroll;
        const plat::Rect vis = m_area.m_visible;
        int32_t pos = horizontal ? vis.left : vis.top;
        // Dividing by the zoom keeps an arrow step about equally long on screen: at zoom 2 it
        // covers half as many canvas pixels, but at least one.
        const int32_t step = std::max(1, int32_t(kAutoScrollStep / m_dZoom));
        if (message->code == SM_SCROLLED)
            pos = bar.m_nPos.load();
        else
            pos += message->code == SM_SCROLL_ARROW ? -step : step;
        ScrollTo(horizontal ? plat::Point{pos, vis.top} : plat::Point{vis.left, pos});
        return 1;
    }
    default: break;
    }
    return CMessageSprite::OnSpriteMessage(message);
}

