/*
 * Gives input sprites their default behaviour. A mouse, cursor or drag event that a sprite does
 * not override goes down the tree one level per call: the child under the point gets it in its own
 * coordinates and repeats the step, until an override takes it or no child lies there. Keyboard
 * defaults do nothing. A refresh goes down as posted messages instead of nested calls, while the
 * active state is handed on directly.
 */
#include "ui/MessageSprite.h"

#include "platform/Window.h"
#include "ui/RenderWindow.h"

// The point is changed in place only when a child is found, so a caller that gets null still holds
// its own coordinates. With a child rectangle starting at (40, 10), the point (50, 30) becomes
// (10, 20).
CMessageSprite* CMessageSprite::ForwardTarget(plat::Point& point) const {
    CMessageSprite* child = ChildFromPoint(point);
    if (child) {
        point.x -= child->m_rect.left;
        point.y -= child->m_rect.top;
    }
    return child;
}

void CMessageSprite::OnMouseWheel(plat::Point point, int32_t delta) {
    if (CMessageSprite* child = ForwardTarget(point))
        child->OnMouseWheel(point, delta);
}

void CMessageSprite::OnMouseMove(plat::Point point, uint32_t flags) {
    if (CMessageSprite* child = ForwardTarget(point))
        child->OnMouseMove(point, flags);
}

// The handler points to a virtual member, so the call through it runs the child's override.
bool CMessageSprite::ForwardButton(ButtonHandler handler, plat::Point point, uint32_t flags) {
    if (flags & kCapturedEvent)
        return false;
    CMessageSprite* child = ForwardTarget(point);
    if (!child)
        return false;
    (child->*handler)(point, flags);
    return true;
}

void CMessageSprite::OnLButtonDown(plat::Point point, uint32_t flags) {
    ForwardButton(&CMessageSprite::OnLButtonDown, point, flags);
}

void CMessageSprite::OnLButtonUp(plat::Point point, uint32_t flags) {
    ForwardButton(&CMessageSprite::OnLButtonUp, point, flags);
}

void CMessageSprite::OnRButtonDown(plat::Point point, uint32_t flags) {
    ForwardButton(&CMessageSprite::OnRButtonDown, point, flags);
}

void CMessageSprite::OnRButtonUp(plat::Point point, uint32_t flags) {
    ForwardButton(&CMessageSprite::OnRButtonUp, point, flags);
}

void CMessageSprite::OnLButtonDblClk(plat::Point point, uint32_t flags) {
    // The helper got the point by value, so it is still in this sprite's coordinates here. The
    // call below is virtual: a subclass's own press handler runs.
    if (!ForwardButton(&CMessageSprite::OnLButtonDblClk, point, flags))
        OnLButtonDown(point, flags);
}

void CMessageSprite::OnChar(uint32_t, uint32_t, uint32_t) {}

void CMessageSprite::OnKeyDown(int32_t, uint32_t, uint32_t) {}

void CMessageSprite::OnKeyUp(int32_t, uint32_t) {}

int32_t CMessageSprite::OnChildQuery(uint32_t, uint64_t, uint64_t) { return 0; }

bool CMessageSprite::CanFocus() { return false; }

bool CMessageSprite::TakesFocus() { return IsEffectivelyVisible() && m_bEnabled && CanFocus(); }

bool CMessageSprite::ShowsFocusFrame() { return CanFocus(); }

void CMessageSprite::OnCaptureLost() {}

bool CMessageSprite::OnSetCursor(plat::Point point) {
    if (CMessageSprite* child = ForwardTarget(point))
        return child->OnSetCursor(point);
    if (m_pWindow && m_pWindow->Wnd())
        m_pWindow->Wnd()->SetCursor(nullptr);
    return true;
}

int32_t CMessageSprite::OnSpriteMessage(SpriteMessage* message) {
    if (!message || message->code != SM_REFRESH)
        return 0;
    m_bDirty = 1;
    // Each level is reached in a later pass of the message pump.
    for (CSprite* child : m_children)
        if (child->IsInput())
            PostSpriteMessageTo(child, SM_REFRESH, 0, 0, nullptr);
    return 1;
}

int32_t CMessageSprite::OnDragOver(plat::Point point) {
    if (CMessageSprite* child = ForwardTarget(point))
        return child->OnDragOver(point);
    return 0;
}

int32_t CMessageSprite::OnDropFiles(plat::Point point, const plat::DropFiles* drop) {
    if (CMessageSprite* child = ForwardTarget(point))
        return child->OnDropFiles(point, drop);
    return 0;
}

bool CMessageSprite::SetActive(int32_t state) {
    // Only the low byte counts, for the comparison as well as for what is kept: 0x101 is the same
    // state as 1.
    state &= 0xFF;
    if (m_bActive == state)
        return true;
    // The index is checked against the present number of children: one outside the list reaches no
    // child, yet this sprite still takes the state.
    const int32_t count = static_cast<int32_t>(m_children.size());
    if (m_nActiveChild == -1) {
        for (int32_t i = 0; i < count; ++i) {
            if (!m_children[i]->IsInput())
                continue;
            if (auto* child = dynamic_cast<CMessageSprite*>(m_children[i])) {
                child->SetActive(state);
                m_nActiveChild = i;
            }
        }
    } else if (m_nActiveChild >= 0 && m_nActiveChild < count) {
        if (auto* child = dynamic_cast<CMessageSprite*>(m_children[m_nActiveChild]))
            child->SetActive(state);
    }
    m_bActive = state;
    m_bDirty = 1;
    return true;
}

// The base control has no value and reads as an empty string. A size of 0 leaves no room even for
// the terminator, so nothing is written.
void CDialogControl::GetValue(char16_t* buffer, size_t size) {
    if (buffer && size > 0)
        buffer[0] = 0;
}

void CDialogControl::SetValue(const char16_t*) {}

void CPopupSprite::OnPopup() {
    if (m_pWindow)
        m_pWindow->HideTooltip();
    if (!m_bVisible.load())
        SetVisible(true);
}
