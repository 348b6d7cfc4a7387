/*
 * Draws the window's border and title, and turns mouse input on them into moving, resizing,
 * minimising, maximising and closing the window. OnSetCursor works out which zone the pointer is
 * in and stores it in m_nDragZone; a press then captures the mouse, each move passes that zone to
 * DragRect, and the release ends the drag. The press and the double click rely on the stored zone
 * and do not compute it again, so OnSetCursor has to run before them. The three buttons are member
 * sprites that get the mouse first and report back through OnSpriteMessage.
 */
#include "ui/WindowFrame.h"

#include <cstring>
#include <mutex>

#include "platform/Cursor.h"
#include "platform/WindowMessages.h"
#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

CFrame::CFrame() {
    m_nFlags = 0x3;
    m_bEnabled = 1;
}

CFrame::~CFrame() {
    // The buttons are members: out of the tree before they go.
    {
        // FrameLock may return null, and then the list is cleared without a lock. Otherwise the
        // lock is held to the end of this block, so that no other holder of it sees the list
        // change.
        std::unique_lock<plat::CRecursiveLock> frame;
        if (plat::CRecursiveLock* lock = FrameLock())
            frame = std::unique_lock<plat::CRecursiveLock>(*lock);
        // Members are destroyed after this body and the base class after them, so a list that
        // still named the buttons would leave the base with dangling pointers.
        m_children.clear();
    }
    ReleasePixels(&m_title);
    ReleasePixels(&m_second);
}

void CFrame::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CMessageSprite::SetRect(x, y, width, height);
    // The buttons sit side by side from the right edge, each 25 wide. At a width of 1000 they
    // start at 975, 950 and 925.
    m_close.SetRect(width - 25, 0, 25, 25);
    m_maximise.SetRect(width - 50, 0, 25, 25);
    m_minimise.SetRect(width - 75, 0, 25, 25);
}

bool CFrame::OnCreate() {
    if (!LoadSkinPicture(&m_title, u"title.png"))
        return false;
    // All three buttons start on this same rectangle; SetRect gives them their real places.
    const plat::Rect placeholder{100, 10, 121, 25};
    const struct {
        CSButton* button;
        int32_t id;
        const char16_t* picture;
    } buttons[] = {{&m_close, kCloseId, u"close.png"},
                   {&m_maximise, kMaximiseId, u"restore.png"},
                   {&m_minimise, kMinimiseId, u"minimal.png"}};
    for (const auto& b : buttons) {
        // The id given here comes back as wparam in OnSpriteMessage. A button joins the children
        // only once it has been created.
        if (!b.button->Create(this, m_pWindow, b.id, placeholder, 2, nullptr, b.picture, 0))
            return false;
        AddChild(b.button);
    }
    return true;
}

bool CFrame::HasContentIn(const plat::Rect& rect) {
    if (!m_backBuffer.HasPixels())
        return false;
    const int32_t w = Width(), h = Height();
    // True when the rectangle reaches into an edge band or the top 64 rows. One that lies wholly
    // in the middle gets false, as the frame has nothing to show there.
    return rect.left < kEdge || rect.right > w - kEdge || rect.top < 64 || rect.bottom > h - kEdge;
}

bool CFrame::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    StretchNineSlice(&m_backBuffer, &UIResources().skinImages.frame, 0, 0);
    // The title is blended over the border, so it has to come second.
    AlphaBlendOnto(&m_backBuffer, &m_title, -1, -1, false, nullptr, 256);
    MarkAllDirty();
    return true;
}

void CFrame::Release(int32_t flag) {
    ReleasePixels(&m_title);
    ReleasePixels(&m_second);
    // The buttons are members, never deleted by the release.
    m_close.m_bOwned = m_maximise.m_bOwned = m_minimise.m_bOwned = 0;
    CMessageSprite::Release(flag);
}

int32_t CFrame::ZoneAt(plat::Point p, int32_t w, int32_t h) {
    const int32_t column = p.x <= kEdge - 1 ? 0 : p.x > w - kEdge ? 2 : 1;
    const int32_t row = p.y <= kEdge - 1 ? 0 : p.y > h - kEdge ? 2 : 1;
    // The codes are 0, 1, 2 for the top row, 4, 5, 6 for the middle and 8, 9, 10 for the bottom.
    // The right edge at mid-height gives 1 * 4 + 2 = 6, and DragRect takes the two parts back out
    // with a mask and a shift.
    return row * 4 + column;
}

plat::Rect CFrame::DragRect(int32_t zone, plat::Rect r, plat::Point c, plat::Point grab) {
    if (zone == kZoneTitle) {
        const int32_t w = r.Width(), h = r.Height();
        // The size is kept and the grabbed point stays under the cursor: with the cursor at (500,
        // 300) and a grab at (100, 10) the window's corner goes to (400, 290).
        return plat::Rect{c.x - grab.x, c.y - grab.y, c.x - grab.x + w, c.y - grab.y + h};
    }
    const int32_t column = zone & 3, row = zone >> 2;
    if (zone == kZoneInside)
        return r;
    // An edge follows the cursor only while the window stays higher than 610 and wider than 980;
    // past that it keeps its place. With the bottom at 900, a cursor at y 200 moves the top there,
    // but one at y 300 would leave 600 and is ignored. A corner tests its two edges separately.
    if (row == 0 && r.bottom - c.y > 610)
        r.top = c.y;
    if (row == 2 && c.y - r.top > 610)
        r.bottom = c.y;
    if (column == 0 && r.right - c.x > 980)
        r.left = c.x;
    if (column == 2 && c.x - r.left > 980)
        r.right = c.x;
    return r;
}

int CFrame::ZoneCursor(int32_t zone) {
    switch (zone) {
    case 0:
    case 10:
        return plat::IDC_SIZENWSE;
    case 2:
    case 8:
        return plat::IDC_SIZENESW;
    case 1:
    case 9:
        return plat::IDC_SIZENS;
    case 4:
    case 6:
        return plat::IDC_SIZEWE;
    default:
        // Zero tells OnSetCursor that the zone has no cursor of its own.
        return 0;
    }
}

void CFrame::OnMouseMove(plat::Point point, uint32_t flags) {
    if (!m_bDragging) {
        CMessageSprite::OnMouseMove(point, flags);
        return;
    }
    plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    if (!wnd)
        return;
    // The grab point is logical; the window rectangle and cursor are device pixels.
    const double scale = m_pWindow->ScaleFactor();
    const plat::Point grab{int32_t(m_grab.x * scale), int32_t(m_grab.y * scale)};
    // The window moves under the pointer during a drag, so the rectangle and cursor are read
    // afresh and point is not used.
    const plat::Rect r = DragRect(m_nDragZone, wnd->GetWindowRect(), wnd->GetCursorPos(), grab);
    wnd->MoveWindow(r.left, r.top, r.Width(), r.Height());
}

void CFrame::OnLButtonDown(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    // A button under the pointer takes the press, and no drag starts.
    if (CMessageSprite* child = ForwardTarget(local)) {
        child->OnLButtonDown(local, flags);
        return;
    }
    if (m_pWindow)
        m_pWindow->SetMouseCapture(this);
    m_bDragging = 1;
    // The grab point is in the frame's own coordinates, hence point and not the copy handed to
    // ForwardTarget.
    m_grab = point;
}

void CFrame::OnLButtonUp(plat::Point point, uint32_t flags) {
    // The release that ends a drag is used up here, even over a button.
    if (m_bDragging) {
        m_bDragging = 0;
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        return;
    }
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local))
        child->OnLButtonUp(local, flags);
}

void CFrame::OnLButtonDblClk(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local)) {
        child->OnLButtonUp(local, flags);
        return;
    }
    if (m_nDragZone == kZoneTitle)
        ToggleMaximise();
}

void CFrame::OnBusyClick(plat::Point point) {
    // Answered as the window manager's close is: kept until the window is free.
    plat::Point local = point;
    // While the window is busy only the close button answers; a click elsewhere on the frame is
    // ignored.
    if (m_pWindow && ForwardTarget(local) == &m_close)
        m_pWindow->DeferClose();
}

bool CFrame::OnSetCursor(plat::Point point) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local))
        return child->OnSetCursor(local);
    int32_t zone = ZoneAt(point, Width(), Height());
    // The title is looked for only inside the edges, so the topmost strip still resizes the
    // window.
    if (zone == kZoneInside && point.y < kTitleBand)
        zone = kZoneTitle;
    if (m_bMaximised) {
        if (zone == kZoneTitle)
            m_nDragZone = kZoneTitle;
        return false;
    }
    // The zone is stored before the early return below, because the title has no resize cursor and
    // yet must be known to the press that follows.
    m_nDragZone = zone;
    const int cursor = ZoneCursor(zone);
    if (!cursor)
        return false;
    if (m_pWindow && m_pWindow->Wnd())
        m_pWindow->Wnd()->SetCursor(plat::CCursor::System(cursor));
    return true;
}

void CFrame::ToggleMaximise() {
    plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    // The flag, not the window, is asked for the present state; OnSetCursor reads it too and
    // offers no resize cursors while it is set.
    if (m_bMaximised) {
        if (wnd)
            wnd->ShowWindow(plat::SW_RESTORE);
        m_maximise.SetImage(u"maximal.png");
        m_bMaximised = 0;
    } else {
        if (wnd)
            wnd->ShowWindow(plat::SW_MAXIMIZE);
        m_maximise.SetImage(u"restore.png");
        m_bMaximised = 1;
    }
}

int32_t CFrame::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_COMMAND) {
        plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
        switch (message->wparam) {
        case kMinimiseId:
            if (wnd)
                wnd->ShowWindow(plat::SW_SHOWMINIMIZED);
            break;
        case kMaximiseId:
            ToggleMaximise();
            break;
        case kCloseId:
            if (wnd)
                wnd->SendMessage(plat::WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
    }
    // Commands handled above go on to the base class as well, like all other messages.
    return CMessageSprite::OnSpriteMessage(message);
}
