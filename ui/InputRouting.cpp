// The render window's input routing: mouse hit testing and capture, hover,
// dropped files, the stack of modal popups, keyboard focus and accelerators.
// The host window itself is in ui/RenderWindow.cpp.
#include "ui/RenderWindow.h"

#include <algorithm>
#include <utility>

#include "ui/SpriteRegistry.h"

namespace {

// A negative state has the high bit set, which means the key is down; without a window no key
// counts as held.
bool KeyHeld(const plat::CWindow* wnd, int vk) { return wnd && wnd->GetKeyState(vk) < 0; }

}  // namespace

// ------------------------------------------------------------------ mouse

plat::Point CRenderWindow::ClientToLogical(plat::Point client) const {
    // Scales by logical over client size: with a client 800 wide and a logical width of 1600, x =
    // 100 becomes 200. The product is formed in 64 bits, and a client side of zero gives 0 instead
    // of a division by zero.
    const int64_t cw = m_nClientW.load(), ch = m_nClientH.load();
    return plat::Point{cw > 0 ? int32_t(client.x * int64_t(m_nLogicalW.load()) / cw) : 0,
                       ch > 0 ? int32_t(client.y * int64_t(m_nLogicalH.load()) / ch) : 0};
}

plat::Point CRenderWindow::ScreenToLogical(plat::Point screen) const {
    return m_pWnd ? ClientToLogical(m_pWnd->ScreenToClient(screen)) : plat::Point{};
}

CMessageSprite* CRenderWindow::HitTestTopLevel(plat::Point point) {
    std::lock_guard<plat::CRecursiveLock> layers(m_layerLock);
    // An enabled top popup gets the input wherever the point lies, even outside its rectangle. If
    // it is disabled, the ordinary search by layer decides.
    if (!m_modalStack.empty() && m_modalStack.back()->m_bEnabled)
        return m_modalStack.back();
    return TopInputAt(point, nullptr);
}

// Unlike HitTestTopLevel this gives the modal stack no precedence, and it looks past the base
// layer to what lies under it.
CMessageSprite* CRenderWindow::SeenAt(plat::Point point) { return TopInputAt(point, m_pBaseLayer.get()); }

// Walks the sorted layers from the back, so the last entry wins where sprites overlap. A disabled
// sprite does not block: the search goes on to the one below. The alive test has to come before
// any member of the sprite is read.
CMessageSprite* CRenderWindow::TopInputAt(plat::Point point, const CSprite* skip) {
    std::lock_guard<plat::CRecursiveLock> layers(m_layerLock);
    for (auto it = m_layerSorted.rbegin(); it != m_layerSorted.rend(); ++it) {
        CSprite* s = *it;
        if (s == skip || !IsSpriteAlive(s) || !s->IsInput() || s->m_bClosing.load() ||
            !RectContains(s->m_rect, point) || !s->IsEffectivelyVisible())
            continue;
        auto* input = dynamic_cast<CMessageSprite*>(s);
        if (input && input->m_bEnabled)
            return input;
    }
    return nullptr;
}

void CRenderWindow::DeliverMouse(CMessageSprite* sprite, uint32_t message, plat::Point point, uint32_t flags) {
    switch (message) {
    case plat::WM_MOUSEMOVE: sprite->OnMouseMove(point, flags); break;
    case plat::WM_LBUTTONDOWN: sprite->OnLButtonDown(point, flags); break;
    case plat::WM_LBUTTONUP: sprite->OnLButtonUp(point, flags); break;
    case plat::WM_LBUTTONDBLCLK: sprite->OnLButtonDblClk(point, flags); break;
    case plat::WM_RBUTTONDOWN: sprite->OnRButtonDown(point, flags); break;
    case plat::WM_RBUTTONUP: sprite->OnRButtonUp(point, flags); break;
    default: break;
    }
}

// Child rectangles are relative to their parent, so the point is shifted at each level: 130,90 in
// a top sprite at 100,50 is 30,40, and in its child at 20,30 it is 10,10. The top sprite must not
// be null; it is the result itself if no child is hit.
CMessageSprite* CRenderWindow::DeepestAt(CMessageSprite* top, plat::Point point) const {
    CMessageSprite* deepest = top;
    plat::Point local{point.x - top->m_rect.left, point.y - top->m_rect.top};
    while (CMessageSprite* child = deepest->ChildFromPoint(local)) {
        local.x -= child->m_rect.left;
        local.y -= child->m_rect.top;
        deepest = child;
    }
    return deepest;
}

// Pointer and registry id must both match, so another sprite at the same address with its own id
// does not pass for the first. An opened or closed popup changes m_nPopupChanges and so breaks the
// pair too.
bool CRenderWindow::PairsWithPress(const CMessageSprite* control) const {
    return control && m_press.id != 0 && control == m_press.control && control->m_nRegistryId == m_press.id &&
           IsSpriteIdAlive(m_press.id) && m_press.popupChanges == m_nPopupChanges;
}

void CRenderWindow::OnMouseMessage(uint32_t message, uint32_t flags, plat::Point client) {
    if (TakeLongWorkClick(message, client))
        return;
    const plat::Point point = ClientToLogical(client);
    CMessageSprite* hit = nullptr;
    int32_t hitId = 0;
    if (message == plat::WM_LBUTTONDOWN || message == plat::WM_LBUTTONDBLCLK) {
        // The press is hit-tested ahead of the delivery because the press record needs its
        // control; the uncaptured branch below uses the same hit again. While the window is
        // inactive the record holds no control.
        hit = m_bActive ? HitTestTopLevel(point) : nullptr;
        hitId = hit ? hit->m_nRegistryId : 0;
        CMessageSprite* control = hit ? DeepestAt(hit, point) : nullptr;
        const bool second = message == plat::WM_LBUTTONDBLCLK;
        // The second press of a double-click belongs to the control that took
        // the first, as the user saw it then: where anything opened or closed
        // since, or another control is under the pointer now, the press and
        // its release are nothing (a question that opened under the pointer
        // is never answered unseen).
        m_bDropRelease = second && !PairsWithPress(control);
        // A double-click uses the record up, so the next one needs a new single press first.
        m_press = second ? PressRecord{} : PressRecord{control, control ? control->m_nRegistryId : 0, m_nPopupChanges};
        if (m_bDropRelease)
            return;
    } else if (message == plat::WM_LBUTTONUP && std::exchange(m_bDropRelease, false)) {
        return;
    }
    if (!m_bActive)
        return;
    if (!m_captureStack.empty()) {
        const size_t count = m_captureStack.size();
        // Every captured sprite gets the message in its own coordinates, wherever the pointer is;
        // kCapturedEvent tells it so. A position can thus be negative or beyond its size.
        for (size_t i = 0; i < m_captureStack.size(); ++i) {
            CMessageSprite* s = m_captureStack[i];
            plat::Point local = point;
            if (s->m_pParent)
                s->m_pParent->PointFromWindow(local);
            local.x -= s->m_rect.left;
            local.y -= s->m_rect.top;
            DeliverMouse(s, message, local, flags | kCapturedEvent);
            // A handler may capture or release while it runs. A changed size means the index may
            // no longer fit the stack, so the rest of the round is given up.
            if (m_captureStack.size() != count)
                break;
        }
    } else {
        CMessageSprite* s = hit ? hit : HitTestTopLevel(point);
        if (s && (message != plat::WM_MOUSEMOVE || IsSpriteAlive(s)))
            DeliverMouse(s, message, plat::Point{point.x - s->m_rect.left, point.y - s->m_rect.top}, flags);
    }
    // Focus follows the press to the deepest sprite under it, if the hit sprite outlived the delivery.
    if (message == plat::WM_LBUTTONDOWN && hit && IsSpriteIdAlive(hitId)) {
        CMessageSprite* deepest = DeepestAt(hit, point);
        if (deepest->CanFocus() && deepest->IsEffectivelyVisible())
            SetFocusSprite(deepest, false);
    }
}

bool CRenderWindow::OnSetCursor() {
    if (!m_bActive || !m_pWnd)
        return false;
    const plat::Point point = ScreenToLogical(m_pWnd->GetCursorPos());
    // Without a capture the sprite hit at top level decides; with one, the captured sprites are
    // asked in the order they captured, and the first to return true ends the search.
    if (m_captureStack.empty()) {
        CMessageSprite* s = HitTestTopLevel(point);
        return s && s->OnSetCursor(plat::Point{point.x - s->m_rect.left, point.y - s->m_rect.top});
    }
    for (size_t i = 0; i < m_captureStack.size(); ++i) {
        CMessageSprite* s = m_captureStack[i];
        plat::Point local = point;
        s->PointFromWindow(local);
        if (s->OnSetCursor(local))
            return true;
    }
    return false;
}

void CRenderWindow::OnMouseWheel(uint32_t, int32_t delta, plat::Point screen) {
    if (!m_bActive)
        return;
    // The wheel position comes in screen coordinates, and captures play no part: the sprite under
    // the pointer or the top popup gets it. The cast restores the sign of a 16-bit delta, so 65416
    // becomes -120.
    const plat::Point point = ScreenToLogical(screen);
    if (CMessageSprite* s = HitTestTopLevel(point))
        s->OnMouseWheel(plat::Point{point.x - s->m_rect.left, point.y - s->m_rect.top},
                        static_cast<int16_t>(delta));
}

void CRenderWindow::SetMouseCapture(CMessageSprite* sprite) {
    // A sprite is on the stack at most once, so one release is enough however often it asked for
    // the capture.
    if (!sprite || std::find(m_captureStack.begin(), m_captureStack.end(), sprite) != m_captureStack.end())
        return;
    m_captureStack.push_back(sprite);
    if (m_pWnd)
        m_pWnd->SetCapture();
}

void CRenderWindow::ReleaseMouseCapture(CMessageSprite* sprite) {
    // Both the host's ReleaseCapture and OnCaptureLost may lead back here. The flag turns such a
    // nested call away, which also keeps it from erasing entries while the iterator is in use.
    if (m_bReleasingCapture)
        return;
    auto it = std::find(m_captureStack.begin(), m_captureStack.end(), sprite);
    if (it == m_captureStack.end())
        return;
    m_bReleasingCapture = true;
    // All captured sprites share the host window's single capture, so it is given up only with the
    // last of them.
    if (m_captureStack.size() == 1 && m_pWnd)
        m_pWnd->ReleaseCapture();
    // Erased before the notice, so that OnCaptureLost finds a stack without the sprite.
    m_captureStack.erase(it);
    sprite->OnCaptureLost();
    m_bReleasingCapture = false;
}

void CRenderWindow::OnHoverTimer() {
    if (!m_pWnd)
        return;
    const plat::Point cursor = ScreenToLogical(m_pWnd->GetCursorPos());
    // The index moves on only past entries that stay; after an erase it already names the next
    // one.
    for (size_t i = 0; i < m_captureStack.size();) {
        CMessageSprite* s = m_captureStack[i];
        if (!IsSpriteAlive(s)) {
            // A dead sprite is taken off directly: it can no longer be told through OnCaptureLost.
            m_captureStack.erase(m_captureStack.begin() + ptrdiff_t(i));
            if (m_captureStack.empty())
                m_pWnd->ReleaseCapture();
            continue;
        }
        // The source of a drag keeps the capture however far the pointer goes.
        if (s == m_pDragSource) {
            ++i;
            continue;
        }
        plat::Rect area{0, 0, s->Width(), s->Height()};
        s->RectToWindow(area);
        // The capture holds within 32 units around the sprite: one of 100 by 40 at 200,100 keeps
        // it in the area from 168,68 to 332,172. A hidden sprite loses it at once.
        area = plat::Rect{area.left - 32, area.top - 32, area.right + 32, area.bottom + 32};
        if (s->m_bVisible.load() && RectContains(area, cursor)) {
            ++i;
            continue;
        }
        ReleaseMouseCapture(s);
        // ReleaseMouseCapture does nothing during another release. Without this step the loop
        // would then meet the same entry for ever.
        if (i < m_captureStack.size() && m_captureStack[i] == s)
            ++i;  // still held (a release in progress elsewhere)
    }
    if (m_pTip && m_pTip->m_bVisible.load()) {
        const plat::Rect& r = m_pTip->m_rect;
        // The tip goes once its centre is farther from the pointer than its width plus 100
        // sideways or 200 up or down; a tip 80 wide has a reach of 180.
        const int64_t cx = (int64_t(r.left) + r.right) / 2, cy = (int64_t(r.top) + r.bottom) / 2;
        const int64_t reach = int64_t(r.right - r.left) + 100;
        if (cx < cursor.x - reach || cx > cursor.x + reach || cy < cursor.y - 200 || cy > cursor.y + 200)
            HideTooltip();
    }
    HideCoveredTooltip();
}

int32_t CRenderWindow::DragOverAt(plat::Point screen) { return DragOverPoint(ScreenToLogical(screen)); }

// Two things happen here: the innermost sprite is found so that the one left behind can be told,
// while the drag itself goes to the top sprite in that sprite's coordinates. The result is the top
// sprite's answer, or 0 where there is none.
int32_t CRenderWindow::DragOverPoint(plat::Point point) {
    CMessageSprite* s = HitTestTopLevel(point);
    if (s && !IsSpriteAlive(s))
        s = nullptr;
    const plat::Point local = s ? plat::Point{point.x - s->m_rect.left, point.y - s->m_rect.top} : point;
    // The innermost sprite under the point, as the forwarding reaches it.
    CMessageSprite* inner = s;
    for (plat::Point p = local; inner;) {
        CMessageSprite* child = inner->ChildFromPoint(p);
        if (!child)
            break;
        p = plat::Point{p.x - child->m_rect.left, p.y - child->m_rect.top};
        inner = child;
    }
    if (inner != m_pDragOver) {
        // The new target is stored before the old one is told, so a call from within OnDragLeave
        // does not send the notice twice.
        CMessageSprite* left = std::exchange(m_pDragOver, inner);
        if (left && IsSpriteAlive(left))
            left->OnDragLeave();
    }
    return s ? s->OnDragOver(local) : 0;
}

void CRenderWindow::StartDrag(CMessageSprite* source) {
    // Ending the former drag first lets its target get OnDragLeave. The source is then set before
    // the capture, as OnHoverTimer spares a captured sprite only if it is the drag source.
    EndDrag();
    m_pDragSource = source;
    SetMouseCapture(source);
}

// The capture is not released here; with the source cleared, OnHoverTimer treats it like any
// other.
void CRenderWindow::EndDrag() {
    m_pDragSource = nullptr;
    CMessageSprite* left = std::exchange(m_pDragOver, nullptr);
    if (left && IsSpriteAlive(left))
        left->OnDragLeave();
}

void CRenderWindow::OnDropFiles(const plat::DropFiles* drop) {
    // The drop carries its own position; the platform window frees it after this message.
    if (drop)
        DropFilesAt(ClientToLogical(drop->point), drop);
    // Runs after the delivery and also for a null drop, so the sprite last dragged over is told
    // that the drag has left.
    EndDrag();
}

int32_t CRenderWindow::DropFilesAt(plat::Point point, const plat::DropFiles* drop) {
    CMessageSprite* s = HitTestTopLevel(point);
    if (!s || !IsSpriteAlive(s))
        return 0;
    return s->OnDropFiles(plat::Point{point.x - s->m_rect.left, point.y - s->m_rect.top}, drop);
}

// ------------------------------------------------------------------ modal popups

void CRenderWindow::PushModal(CPopupSprite* popup) {
    if (!popup)
        return;
    // Only a popup that asks for dimming shows the base layer, and only if it is hidden: a second
    // popup above the first keeps the picture already there. The picture is set before this popup
    // joins the layers, under the frame lock that guards the back buffer.
    if ((popup->m_nFlags & SF_DIMMING) && popup->m_bDimRequest && m_pBaseLayer && !m_pBaseLayer->m_bVisible.load()) {
        {
            std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
            m_pBaseLayer->SetImage(&m_backBuffer);
        }
        m_pBaseLayer->SetVisible(true);
    }
    {
        std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
        // A popup still closing stays in the list; one whose deletion is pending lives on.
        std::erase(m_dropped, popup);
        if (std::find(m_topLevel.begin(), m_topLevel.end(), popup) != m_topLevel.end())
            popup->m_bClosing = 0;
        else
            AddTopLevelSprite(popup);
    }
    m_modalStack.push_back(popup);
    // Makes PairsWithPress fail for a press made before the popup, so the second half of a
    // double-click cannot land in it.
    ++m_nPopupChanges;
    // A popup has at most one record of the focus to return to. The id is kept beside the pointer
    // because that sprite may die while the popup is open.
    std::erase_if(m_focusBefore, [popup](const FocusBefore& f) { return f.popup == popup; });
    if (m_pFocus && m_pFocus != popup)
        m_focusBefore.push_back({popup, m_pFocus, m_pFocus->m_nRegistryId});
    popup->OnPopup();
    SetFocusSprite(popup, false);
    // A popup takes the mouse: a drag under way ends with its capture.
    m_captureStack.clear();
    EndDrag();
    if (m_pWnd)
        m_pWnd->ReleaseCapture();
    HideCoveredTooltip();
}

void CRenderWindow::PopModal(CPopupSprite* popup) {
    // The popup leaves the stack before the focus is chosen, since IsInsideTopModal must judge by
    // the popup that is on top afterwards. It need not have been the top one itself.
    if (std::erase(m_modalStack, popup) > 0)
        ++m_nPopupChanges;
    CMessageSprite* back = nullptr;
    for (auto it = m_focusBefore.begin(); it != m_focusBefore.end(); ++it) {
        if (it->popup != popup)
            continue;
        // The focus goes back only to a sprite that still lives, still takes focus and is not shut
        // out by another popup. The id is tested before the pointer is used.
        if (it->id != 0 && IsSpriteIdAlive(it->id) && it->sprite->TakesFocus() &&
            (m_modalStack.empty() || IsInsideTopModal(it->sprite)))
            back = it->sprite;
        m_focusBefore.erase(it);
        break;
    }
    // With nothing to go back to, the focus goes to the popup now on top.
    SetFocusSprite(back ? back : TopModal(), false);
    m_captureStack.clear();
    if (m_pWnd)
        m_pWnd->ReleaseCapture();
    // From here TopInputAt passes the popup over, though it stays listed until the deferred close.
    if (popup)
        popup->m_bClosing = 1;
    // The base layer serves all open popups, so it is hidden only after the last.
    if (m_modalStack.empty() && m_pBaseLayer && m_pBaseLayer->m_bVisible.load())
        m_pBaseLayer->SetVisible(false);
    PostDeferredClose();
}

void CRenderWindow::PopupMenuAt(CPopupMenuSprite* menu, plat::Point point, bool downward, bool rightward,
                                CMessageSprite* receiver) {
    if (!menu)
        return;
    HideTooltip();
    menu->m_pReceiver = receiver;
    // Placement needs the menu's width and content height, so measuring comes first; if it fails,
    // no menu opens.
    if (!menu->Measure())
        return;
    const int32_t w = m_nLogicalW.load(), h = m_nLogicalH.load();
    const MenuPlacement p = PlaceMenu(point, downward, rightward, menu->m_nMenuWidth, menu->m_nContentHeight, w, h);
    menu->m_nAnchorY = point.y;
    menu->m_bOpensUpward = p.upward ? 1 : 0;
    menu->m_bOpensLeftward = p.leftward ? 1 : 0;
    // The sprite spans the whole window height from 0; the anchor and the two direction flags
    // record where the menu opens within it.
    menu->SetRect(p.left, 0, menu->m_nMenuWidth, h);
    PushModal(menu);
}

// Also false when no popup is open, which is why callers test for an empty stack separately.
bool CRenderWindow::IsInsideTopModal(const CSprite* sprite) const {
    const CPopupSprite* top = TopModal();
    return sprite && top && sprite->IsWithin(top);
}

// ------------------------------------------------------------------ keyboard

CMessageSprite* CRenderWindow::SetFocusSprite(CMessageSprite* sprite, bool byKeyboard) {
    // On entry m_pFocus must be null or a live sprite, as the old one is locked and sent a message
    // without a registry check. Setting the same sprite again sends nothing and leaves the
    // indicator as it is, even if byKeyboard differs.
    CMessageSprite* previous = m_pFocus;
    if (sprite == previous)
        return previous;
    m_pFocus = sprite;
    if (previous) {
        {
            // Each sprite's lock is held only for its dirty flag and released before the message
            // is posted. The message carries 0 for the loser and 1 for the winner, and both name
            // the new focus sprite.
            std::lock_guard<plat::CRecursiveLock> own(previous->m_lock);
            previous->m_bDirty = 1;
        }
        CSprite::PostSpriteMessageTo(previous, SM_FOCUS_CHANGED, 0, 0, sprite);
    }
    if (sprite) {
        {
            std::lock_guard<plat::CRecursiveLock> own(sprite->m_lock);
            sprite->m_bDirty = 1;
        }
        CSprite::PostSpriteMessageTo(sprite, SM_FOCUS_CHANGED, 1, 0, sprite);
    }
    UpdateFocusIndicator(byKeyboard);
    return previous;
}

void CRenderWindow::UpdateFocusIndicator(bool byKeyboard) {
    plat::Rect r{};
    if (m_pFocus) {
        r = m_pFocus->GetFocusRect();
        // A focus rectangle without width stands for the whole sprite, which then has to be
        // converted to window coordinates.
        if (r.right == r.left) {
            r = plat::Rect{0, 0, m_pFocus->Width(), m_pFocus->Height()};
            m_pFocus->RectToWindow(r);
        }
    }
    // Must come before the alpha is chosen below, since CSFocusIndicate::SetRect resets it to 255.
    if (m_pFocusFrame)
        m_pFocusFrame->SetRect(r.left, r.top, r.Width(), r.Height());
    plat::Point edit{r.left, r.bottom};
    // The hidden edit sits at the lower left of the focus, but moves up near the window's bottom:
    // with a height of 600, a bottom of 500 stays 500 and 580 becomes 540.
    if (r.bottom >= m_nLogicalH.load() - 30)
        edit.y = r.bottom - 40;
    PlaceHiddenEdit(edit);
    if (!m_pFocusFrame)
        return;
    if (m_pFocus && m_pFocus->ShowsFocusFrame()) {
        // 255 lets the badge fade from full strength, 32 is already the faint end of that fade,
        // and 0 keeps it unseen for a dialog.
        m_pFocusFrame->m_nAlpha = byKeyboard ? 255 : ((m_pFocus->m_nFlags & SF_DIALOG) ? 0 : 32);
        m_pFocusFrame->SetVisible(true);
    } else {
        m_pFocusFrame->SetVisible(false);
    }
    // CSFocusIndicate::Draw reads the target, so it is changed under the frame lock.
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    m_pFocusFrame->m_pTarget = m_pFocus;
}

void CRenderWindow::MoveFocus(bool backward) {
    std::vector<CMessageSprite*> list;
    // An open popup confines Tab to its own sprites. Otherwise the list runs through the top-level
    // sprites, each one ahead of its children.
    if (!m_modalStack.empty()) {
        m_modalStack.back()->CollectFocusable(list);
    } else {
        for (CSprite* s : TopLevelSprites()) {
            if (s->IsInput()) {
                auto* input = dynamic_cast<CMessageSprite*>(s);
                if (input && input->TakesFocus())
                    list.push_back(input);
            }
            s->CollectFocusable(list);
        }
    }
    const size_t n = list.size();
    if (n == 0)
        return;
    auto it = std::find(list.begin(), list.end(), m_pFocus);
    size_t next;
    // If the focus is not in the list, Tab starts at the first entry and Shift+Tab at the last.
    // Otherwise it wraps: of three entries, forward from index 2 goes to 0 and backward from 0 to
    // 2.
    if (it == list.end()) {
        next = backward ? n - 1 : 0;
    } else {
        const size_t i = size_t(it - list.begin());
        next = backward ? (i == 0 ? n - 1 : i - 1) : (i + 1 == n ? 0 : i + 1);
    }
    SetFocusSprite(list[next], true);
}

bool CRenderWindow::FocusReachable() const {
    return m_pFocus && m_pFocus->IsEffectivelyVisible() && (m_modalStack.empty() || IsInsideTopModal(m_pFocus));
}

bool CRenderWindow::OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) {
    const uint32_t now = m_pWnd ? m_pWnd->Now() : plat::TickCount();
    // Only a held key's auto-repeat is thinned out; a press of its own always counts,
    // however fast it follows the last one.
    if ((flags & plat::KF_REPEAT) && key == m_nLastKey && now - m_nLastKeyTime < kKeyRepeatMs)
        return true;
    m_nLastKey = key;
    m_nLastKeyTime = now;
    // Tab is taken before the accelerators, so an accelerator on Tab gets no key-down.
    if (key == plat::VK_TAB) {
        MoveFocus(KeyHeld(m_pWnd, plat::VK_SHIFT));
        return false;
    }
    // An accelerator uses the key up; the focused sprite then does not see it.
    if (MatchAccelerator(key, true))
        return true;
    if (FocusReachable())
        m_pFocus->OnKeyDown(key, repeat, flags);
    HideCoveredTooltip();
    return false;
}

bool CRenderWindow::OnKeyUp(int32_t key, uint32_t flags) {
    if (MatchAccelerator(key, false))
        return true;
    if (FocusReachable())
        m_pFocus->OnKeyUp(key, flags);
    return false;
}

bool CRenderWindow::OnChar(uint32_t character, uint32_t repeat, uint32_t flags) {
    if (!m_pFocus || !m_pFocus->IsEffectivelyVisible())
        return false;
    // A character is reported as handled even if a popup keeps it from the focused sprite.
    if (m_modalStack.empty() || IsInsideTopModal(m_pFocus))
        m_pFocus->OnChar(character, repeat, flags);
    return true;
}

bool CRenderWindow::MatchAccelerator(int32_t key, bool down) {
    // Held keys become 0 or 1 to compare with the entry. The match is exact: an entry without
    // Shift does not fire while Shift is down.
    const int32_t shift = KeyHeld(m_pWnd, plat::VK_SHIFT), alt = KeyHeld(m_pWnd, plat::VK_MENU),
                  ctrl = KeyHeld(m_pWnd, plat::VK_CONTROL);
    bool delivered = false;
    // A handler may change the list: walk a copy and skip entries removed meanwhile.
    const std::vector<AcceleratorEntry> entries = m_accelerators;
    for (const AcceleratorEntry& e : entries) {
        if (e.key != key || e.shift != shift || e.ctrl != ctrl || e.alt != alt)
            continue;
        // The current list is searched by pointer value before e.sprite is used, because an
        // earlier handler may have removed the entry and its sprite.
        const bool present = std::any_of(m_accelerators.begin(), m_accelerators.end(), [&e](const AcceleratorEntry& a) {
            return a.sprite == e.sprite && a.key == e.key;
        });
        if (!present || !e.sprite->IsEffectivelyVisible() || !e.sprite->CanFocus())
            continue;
        if (!m_modalStack.empty() && !IsInsideTopModal(e.sprite))
            continue;
        if (down)
            e.sprite->OnKeyDown(key, 1, 0);
        else
            e.sprite->OnKeyUp(key, 0);
        // The loop goes on after a hit, so each matching entry that passes the tests gets the key.
        delivered = true;
    }
    return delivered;
}

void CRenderWindow::AddAccelerator(CMessageSprite* sprite, int32_t key) {
    if (!sprite)
        return;
    // Entries added here want no modifier held. A repeated one is refused, as it would deliver the
    // key twice.
    const AcceleratorEntry entry{sprite, key, 0, 0, 0};
    for (const AcceleratorEntry& e : m_accelerators)
        if (e.sprite == sprite && e.key == key && e.shift == 0 && e.ctrl == 0 && e.alt == 0)
            return;
    m_accelerators.push_back(entry);
}

void CRenderWindow::RemoveAccelerators(CSprite* sprite) {
    if (!sprite || !sprite->IsInput())
        return;
    // Drops the sprite's entries for every key; MatchAccelerator relies on this to recognise
    // entries it must no longer use.
    std::erase_if(m_accelerators, [sprite](const AcceleratorEntry& e) { return e.sprite == sprite; });
}
