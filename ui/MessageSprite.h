// Sprites that take input: mouse, keyboard, cursor, focus, capture, drag and
// drop and sprite messages. The defaults pass mouse events on to the child
// under the point. Every operation runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/Sprite.h"
#include "ui/SpriteMessage.h"

namespace plat {
struct DropFiles;
}

// Mouse events that arrive through the window's capture stack carry this bit in their flags.
constexpr uint32_t kCapturedEvent = 0x40000000;

class CMessageSprite : public CAnimationSprite {
public:
    // Points are in this sprite's coordinates. To forward is to call the same
    // operation on ChildFromPoint(point) with the point in the child's coordinates.
    virtual void OnMouseWheel(plat::Point point, int32_t delta);
    virtual void OnMouseMove(plat::Point point, uint32_t flags);
    // Button events forward unless they arrived through the capture stack.
    virtual void OnLButtonDown(plat::Point point, uint32_t flags);
    virtual void OnLButtonUp(plat::Point point, uint32_t flags);
    virtual void OnRButtonDown(plat::Point point, uint32_t flags);
    virtual void OnRButtonUp(plat::Point point, uint32_t flags);
    // The second press of a double-click. The window passes it on only where
    // the first press went, while nothing opened or closed since; else the
    // press and its release are nothing. Forwarded as the others are; a
    // sprite that does not tell double-clicks apart takes it as a press of its
    // own, so that quick clicks on a button or a step arrow all count.
    virtual void OnLButtonDblClk(plat::Point point, uint32_t flags);
    // A click the window did not take during long work (busy work, or outside
    // the box that shows the work), where the user sees this sprite under any
    // box: a left press and its release on the same control. What the user
    // clicks meanwhile is not taken: only a sprite that answers a click then,
    // as the window frame's close button does (it asks for the close once the
    // window is free), overrides it.
    virtual void OnBusyClick(plat::Point /*point*/) {}
    virtual void OnChar(uint32_t character, uint32_t repeat, uint32_t flags);
    virtual void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags);
    virtual void OnKeyUp(int32_t key, uint32_t flags);
    // A child asks whether the parent takes over an action; 0: it does not.
    virtual int32_t OnChildQuery(uint32_t code, uint64_t wparam, uint64_t lparam);
    // Whether a click or Tab may give the sprite the keyboard focus.
    virtual bool CanFocus();
    // Whether the keys may go to it now: shown, enabled and able to take them
    // (the Tab order and a closed popup's return of the focus ask this).
    bool TakesFocus();
    virtual bool ShowsFocusFrame();
    virtual void OnCaptureLost();
    // The child under the point decides; without one the arrow is set (true).
    virtual bool OnSetCursor(plat::Point point);
    // SM_REFRESH marks the sprite and passes the message on to every input
    // child (1); other codes give 0.
    virtual int32_t OnSpriteMessage(SpriteMessage* message);
    virtual int32_t OnDragOver(plat::Point point);
    // The drag that went over this sprite left it or ended: its feedback goes.
    virtual void OnDragLeave() {}
    virtual int32_t OnDropFiles(plat::Point point, const plat::DropFiles* drop);

    // Hands the state to the child at the active child index (-1: every input
    // child) and keeps it. Returns true.
    bool SetActive(int32_t state);

    int32_t m_bActive = 0;
    int32_t m_nActiveChild = -1;
    int32_t m_bEnabled = 1;  // the hit test skips a disabled top-level sprite

protected:
    // The child under the point and the point moved into it; null when none.
    CMessageSprite* ForwardTarget(plat::Point& point) const;
    using ButtonHandler = void (CMessageSprite::*)(plat::Point, uint32_t);
    // Passes a button event on to the child under the point, unless it came
    // through the capture stack; false when it was not passed on.
    bool ForwardButton(ButtonHandler handler, plat::Point point, uint32_t flags);
};

// The base of every control a dialog can read and set.
class CDialogControl : public CMessageSprite {
public:
    // Writes the control's value as text into a buffer of `size` units.
    virtual void GetValue(char16_t* buffer, size_t size);
    virtual void SetValue(const char16_t* text);
};

// The base of the sprites the window pushes on its modal stack.
class CPopupSprite : public CMessageSprite {
public:
    // Called when the window pushes the popup: hides the tooltip and shows the popup.
    virtual void OnPopup();

    // Set by a dialog that wants the window behind it dimmed (with SF_DIMMING).
    int32_t m_bDimRequest = 0;
};
