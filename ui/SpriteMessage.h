// The sprite message: the record that carries a message from any thread to a
// sprite on the user-interface thread, and the message codes sprites exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WindowMessages.h"

class CSprite;

// Allocated by the poster (CSprite::PostSpriteMessage), queued on the target's
// render window and freed by the window after delivery. The target's registry
// id travels with the pointer: a message whose target was deleted, even when a
// new sprite now lives at the same address, is dropped unread.
struct SpriteMessage {
    void* data = nullptr;       // chosen by the sender, as a rule the sending sprite
    CSprite* target = nullptr;  // the sprite that receives it
    uint32_t code = 0;
    int32_t targetId = 0;       // the target's registry id when it was posted
    uint64_t wparam = 0;
    uint64_t lparam = 0;
};
static_assert(sizeof(SpriteMessage) == 40, "the sprite message is a 40-byte record");
static_assert(offsetof(SpriteMessage, code) == 16 && offsetof(SpriteMessage, wparam) == 24);

// Window messages of the render window.
constexpr uint32_t WM_SPRITE_MESSAGE = plat::WM_USER + 256;   // lparam: the SpriteMessage
constexpr uint32_t WM_RELEASE_SPRITES = plat::WM_USER + 257;  // owned sprites the render thread dropped
constexpr uint32_t WM_SPRITE_COMMAND = plat::WM_USER + 5111;  // wparam: the id of a control without an input parent
constexpr uint32_t WM_BUSY_PROGRESS = plat::WM_USER + 260;  // lparam: the percent of the busy work (ui/BusyWork.cpp)
constexpr uint32_t WM_BUSY_DONE = plat::WM_USER + 261;      // the busy work ended

// Sprite message codes.
constexpr uint32_t SM_COMMAND = 1;
constexpr uint32_t SM_TREE_TOGGLE = 2;
constexpr uint32_t SM_SELECTION_CHANGED = 3;
constexpr uint32_t SM_TREE_BACK = 4;
constexpr uint32_t SM_PROPERTY_COMMIT = 5;
constexpr uint32_t SM_SCROLL_ARROW = 6;  // 6 for the first arrow, 7 for the other
constexpr uint32_t SM_SCROLL_ARROW_2 = 7;
constexpr uint32_t SM_SCROLLED = 8;
constexpr uint32_t SM_MENU_ITEM = 11;
constexpr uint32_t SM_PAGE_SELECTED = 12;
constexpr uint32_t SM_EDIT_CHANGED = 13;
constexpr uint32_t SM_SLIDER_CHANGED = 14;
constexpr uint32_t SM_BREADCRUMB_PICK = 91;
constexpr uint32_t SM_BREADCRUMB_HOVER = 92;
constexpr uint32_t SM_LIST_SELECT = 93;
constexpr uint32_t SM_LIST_ACTIVATE = 94;
constexpr uint32_t SM_LIST_HOVER = 95;
constexpr uint32_t SM_PANEL_ITEM_CLICK = 96;
constexpr uint32_t SM_PANEL_ITEM_PRESS = 97;
constexpr uint32_t SM_VIEW_CHANGED = 98;
constexpr uint32_t SM_TREE_DBLCLK = 99;
constexpr uint32_t SM_CHECK_TOGGLED = 100;
constexpr uint32_t SM_DIALOG_TIMER = 101;
constexpr uint32_t SM_RANGE_CHANGED = 102;
constexpr uint32_t SM_PANEL_ITEM_DBLCLK = 103;
constexpr uint32_t SM_FOCUS_CHANGED = 300;
constexpr uint32_t SM_THUMBNAIL_READY = 2369;
constexpr uint32_t SM_MENU_CLOSED = 11001;
constexpr uint32_t SM_FOLDER_CHANGED = 11026;
constexpr uint32_t SM_ALGORITHM = 11101;  // the engine's MSG_ALGORITHM
constexpr uint32_t SM_REFRESH = 20000;
constexpr uint32_t SM_TOOLTIP_REQUEST = 20001;  // to the tooltip: show or hide what the window was last asked
