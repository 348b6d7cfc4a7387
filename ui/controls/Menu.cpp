/*
 * Runs a pop-up menu drawn into its own back buffer, from adding items to reporting the chosen
 * command. Measure turns captions and icons into bitmaps and sizes, OnPopup places the rows and
 * starts the opening state, and Draw lets Animate paint the frames until the state is idle. An
 * animated choice or cancel only sets a closing state; when the fade ends, Animate posts
 * SM_MENU_CLOSED and OnSpriteMessage turns it into Deliver or Close, which empty the menu. Parent
 * and open sub-menu pass input and closing to each other, so a menu becomes invisible before it
 * tells the other to close.
 */
#include "ui/controls/Menu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Cursor.h"
#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// The grey a skin colour stands for in the menu.
uint32_t GreyOf(int slot) {
    // The weights 6, 3 and 1 for green, red and blue add up to 10, so white stays 255 and pure
    // green gives 153. The alpha byte is masked off because the callers OR in their own.
    const uint32_t c = SkinColour(slot);
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return SkinGrey((6 * g + 3 * r + b) / 10) & 0x00FFFFFFu;
}

// The window's frame lock, which the render thread holds for a whole frame:
// what Draw reads changes only under it. Menus call each other (a sub-menu
// forwards to its parent and back), so they take no lock of their own here.
std::unique_lock<plat::CRecursiveLock> HoldFrame(const CSprite* sprite) {
    // A sprite without a frame lock gets an empty guard that locks nothing. The lock is recursive,
    // so a method that holds it may call others that take it again.
    plat::CRecursiveLock* frame = sprite->FrameLock();
    return frame ? std::unique_lock<plat::CRecursiveLock>(*frame) : std::unique_lock<plat::CRecursiveLock>();
}

void SetCursorTo(CRenderWindow* window, bool hand) {
    if (!window || !window->Wnd())
        return;
    const plat::CCursor* cursor = nullptr;
    if (hand)
        cursor = UIResources().cursor ? UIResources().cursor.get() : plat::CCursor::System(plat::IDC_HAND);
    window->Wnd()->SetCursor(cursor);
}

}  // namespace

// iconSource is a borrowed bitmap and is left alone; icon holds the menu's own copy or the picture
// loaded by name.
MenuItem::~MenuItem() {
    ReleasePixels(&icon);
    ReleasePixels(&captionImage);
    ReleasePixels(&shortcutImage);
}

CSMenu::CSMenu() { m_nFlags = SF_INPUT | SF_DIALOG; }

CSMenu::~CSMenu() {
    // The menu leaves the modal stack and the sprite tree before its items go, so that neither
    // input nor a frame meets a half-destroyed menu. The scroll bar is a member, so it is unlinked
    // from the children here.
    if (m_pWindow) {
        const auto& stack = m_pWindow->ModalStack();
        if (std::find(stack.begin(), stack.end(), this) != stack.end())
            m_pWindow->PopModal(this);
    }
    Detach();
    RemoveChild(&m_scrollBar);
    auto g = HoldFrame(this);
    m_items.clear();
}

bool CSMenu::OnCreate() {
    m_bVisible = 0;
    // This rectangle is only a start value; OnPopup sets the real one when the area is known.
    if (!m_scrollBar.Create(this, nullptr, 1, plat::Rect{0, 0, 17, 100}, 2))
        return false;
    m_scrollBar.m_bVisible = 0;
    AddChild(&m_scrollBar);
    return true;
}

// ------------------------------------------------------------------ items

bool CSMenu::AddItem(const char16_t* key, uint32_t commandId, const char16_t* caption, const char16_t* iconName,
                     const char16_t* shortcut, CSMenu* subMenu) {
    auto g = HoldFrame(this);
    auto item = std::make_unique<MenuItem>();
    // No key and no command id make a separator, whatever the caption says. This comes before the
    // duplicate test, so a menu can hold many separators.
    if ((!key || !*key) && commandId == 0) {
        item->separator = 1;
        item->rowHeight = kSeparatorHeight;
        m_items.push_back(std::move(item));
        return true;
    }
    // A match of either the key or the id refuses the item: a new key with id 5 fails when another
    // item already has id 5.
    if (FindItem(key, commandId) >= 0)
        return false;
    plat::StrCopy(item->key, 32, key ? key : u"");
    plat::StrCopy(item->caption, 64, caption ? caption : u"");
    plat::StrCopy(item->iconName, 32, iconName ? iconName : u"");
    plat::StrCopy(item->shortcut, 10, shortcut ? shortcut : u"");
    item->commandId = commandId;
    if (subMenu) {
        // The item does not own the sub-menu, so deleting the item leaves it alive. A menu has a
        // single parent link; adding it to a second menu points the link there.
        item->subMenu = subMenu;
        subMenu->m_pParentMenu = this;
    }
    m_items.push_back(std::move(item));
    return true;
}

bool CSMenu::AddItemWithImage(const char16_t* key, uint32_t commandId, const char16_t* caption,
                              const Bitmap32* image) {
    if (!AddItem(key, commandId, caption, nullptr, nullptr, nullptr))
        return false;
    auto g = HoldFrame(this);
    // AddItem appends, so the last item is the new one. The image is borrowed and copied by each
    // Measure, so it must live until the menu has been measured.
    m_items.back()->iconSource = image;
    return true;
}

int32_t CSMenu::FindItem(const char16_t* key, uint32_t commandId) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        const MenuItem& item = *m_items[i];
        if (item.separator)
            continue;
        // An empty key and a zero id match nothing, so callers can search by one of them and pass
        // null or 0 for the other. The first match wins.
        if ((key && *key && plat::StrCompare(item.key, key) == 0) || (commandId != 0 && item.commandId == commandId))
            return int32_t(i);
    }
    return -1;
}

void CSMenu::EnableItem(uint32_t commandId, int32_t enabled) {
    auto g = HoldFrame(this);
    const int32_t i = FindItem(nullptr, commandId);
    if (commandId != 0 && i >= 0) {
        // Only the low byte is kept: 1 enables, while 256 becomes 0 and disables.
        m_items[size_t(i)]->enabled = enabled & 0xFF;
        m_bDirty = 1;
    }
}

void CSMenu::CheckItem(uint32_t commandId, int32_t checked) {
    auto g = HoldFrame(this);
    const int32_t i = FindItem(nullptr, commandId);
    if (commandId != 0 && i >= 0) {
        m_items[size_t(i)]->checked = checked & 0xFF;
        m_bDirty = 1;
    }
}

// Empties this menu and the sub-menus of its items, passing the flag down. With flag 0 the menu
// object itself stays, but its items are gone and must be added again before it is next opened.
void CSMenu::Release(int32_t flag) {
    {
        auto g = HoldFrame(this);
        for (auto& item : m_items)
            if (item->subMenu && item->subMenu != this)
                item->subMenu->Release(flag);
        m_items.clear();
        m_nState = kIdle;
        m_nChosen = -1;
    }
    if (flag)
        CPopupMenuSprite::Release(flag);
}

// Accepts any index, including the -1 that stands for no item, so callers need no range check of
// their own.
bool CSMenu::Selectable(int32_t index) const {
    if (index < 0 || size_t(index) >= m_items.size())
        return false;
    const MenuItem& item = *m_items[size_t(index)];
    return item.enabled && !item.separator;
}

// ------------------------------------------------------------------ measuring and opening

bool CSMenu::Measure() {
    auto g = HoldFrame(this);
    // The 2 is for the one-pixel border above and below the rows.
    m_nContentHeight = 2;
    m_nIconColumn = 20;
    m_nMenuWidth = 0;
    CSkinImages& skin = UIResources().skinImages;
    for (auto& p : m_items) {
        MenuItem& item = *p;
        {
            // RenderTextUnlocked takes no lock itself, so the skin's lock is held around both
            // calls.
            std::lock_guard<plat::CRecursiveLock> skinLock(skin);
            if (item.caption[0] && !item.captionImage.HasPixels() &&
                !RenderTextUnlocked(skin, item.caption, &item.captionImage, nullptr, 0, 0, nullptr))
                return false;
            if (item.shortcut[0] && !item.shortcutImage.HasPixels() &&
                !RenderTextUnlocked(skin, item.shortcut, &item.shortcutImage, nullptr, 0, 0, nullptr))
                return false;
        }
        if (item.iconName[0] && !item.icon.HasPixels() && !LoadSkinPicture(&item.icon, item.iconName))
            return false;
        if (item.iconSource) {
            // The caller's image replaces a picture loaded by name, and it is copied afresh each
            // time, so changes to it show at the next opening.
            ReleasePixels(&item.icon);
            if (!item.iconSource->HasPixels() || !item.icon.CopyFrom(item.iconSource))
                return false;
        }
        if (item.subMenu) {
            // An item that opens a sub-menu shows the arrow in the place of its shortcut text.
            ReleasePixels(&item.shortcutImage);
            const Bitmap32* arrow = skin.icons.At(kIconMenu);
            if (!arrow || !item.shortcutImage.CopyFrom(arrow))
                return false;
        }
        // A caption 100 wide with a shortcut 30 wide needs 100 + 13 + 30 + 50 = 193, and 198 with
        // the last 5. The icon column is added once after the loop, because a later item can still
        // widen it.
        int32_t textWidth = item.captionImage.HasPixels() ? int32_t(item.captionImage.width) + 13 : 5;
        if (item.shortcutImage.HasPixels())
            textWidth += int32_t(item.shortcutImage.width) + 50;
        // An icon 24 wide raises the column from 20 to 32; a later one 30 wide then fits and
        // changes nothing.
        if (item.icon.HasPixels() && int32_t(item.icon.width) > m_nIconColumn)
            m_nIconColumn = int32_t(item.icon.width) + 8;
        m_nMenuWidth = std::max(m_nMenuWidth, textWidth + 5);
        m_nContentHeight += item.rowHeight;
    }
    m_nMenuWidth += m_nIconColumn;
    return true;
}

// Sets up the opening state from the anchor and the direction, which must be set beforehand, and
// from the sizes Measure left. The area is fixed first, since the rows, the scroll bar and the
// opening positions all derive from it.
void CSMenu::OnPopup() {
    auto g = HoldFrame(this);
    m_nAlpha = 64;
    m_nTargetTop = m_nCurrentTop = kNoHighlight;
    m_nTargetHeight = m_nCurrentHeight = kRowHeight;
    m_nHighlighted = -1;
    m_nState = kOpening;
    m_bEnabled = 1;
    m_bDirty = 1;
    m_bClosing = 0;
    m_area.left = 0;
    m_area.right = Width();
    if (m_bOpensUpward) {
        m_area.bottom = m_nAnchorY;
        m_area.top = m_nAnchorY - m_nContentHeight;
        m_nScroll = 0;
        // The top stays 20 below the edge, and the list starts scrolled to its end, next to the
        // anchor. With anchor 300 and content 500 the top would be -200; it becomes 20, 280 remain
        // visible and the scroll is 220.
        if (m_area.top <= 19) {
            m_area.top = 20;
            m_nScroll = m_nContentHeight - m_nAnchorY + 20;
        }
    } else {
        m_area.top = m_nAnchorY;
        m_area.bottom = std::min(Height() - 20, m_nAnchorY + m_nContentHeight + 2);
        m_nScroll = 0;
    }
    LayoutItems();
    // Rows start spread out from the anchor and Animate draws them in. With factor 4 a row 44
    // below the anchor starts 176 below it; rows above the anchor start further up. Menus of 11 or
    // more items use 2.
    const int32_t f = m_items.size() < 11 ? 4 : 2;
    for (auto& item : m_items)
        item->drawnTop = m_nAnchorY + f * (item->top - m_nAnchorY);
    m_scrollBar.SetRect(m_area.right - 18, m_area.top + 1, 17, m_area.bottom - m_area.top - 2);
    UpdateScrollBar();
    SetVisible(true);
}

// Turns the scroll position into row tops. Drawing and hit tests both read these tops, so any
// change of m_nScroll or m_area must be followed by this call, directly or through
// UpdateScrollBar.
void CSMenu::LayoutItems() {
    int32_t y = m_area.top + 1 - m_nScroll;
    for (auto& item : m_items) {
        item->top = y;
        y += item->rowHeight;
    }
}

void CSMenu::UpdateScrollBar() {
    m_scrollBar.m_nMin = 0;
    m_scrollBar.m_nMax = m_nContentHeight;
    m_scrollBar.m_nPage = m_area.bottom - m_area.top;
    m_scrollBar.m_nPos = m_nScroll;
    m_scrollBar.m_bDirty = 1;
    // The bar appears only when the area is shorter than the content.
    m_scrollBar.SetVisible(m_area.bottom - m_area.top < m_nContentHeight);
    LayoutItems();
}

void CSMenu::ScrollBy(int32_t delta) {
    // A list that fits never scrolls: the end is never above the start.
    const int32_t end = std::max(0, m_nContentHeight - (m_area.bottom - m_area.top));
    // With content 500 and an area 280 high the end is 220, so 200 plus a step of 40 stops at 220.
    m_nScroll = std::clamp(m_nScroll + delta, 0, end);
    UpdateScrollBar();
    m_bDirty = 1;
}

// ------------------------------------------------------------------ drawing

void CSMenu::ClearBackBuffer() {
    if (m_backBuffer.HasPixels())
        std::memset(m_backBuffer.pixels, 0, size_t(m_backBuffer.byteSize));
}

// Paints one frame of opening or closing. True means the frame is finished; false lets Draw go on
// with the resting menu, also in the call that ends an animation.
bool CSMenu::Animate() {
    const int32_t state = m_nState.load();
    if (state == kIdle)
        return false;
    const bool closing = state == kClosingChosen || state == kClosingCancelled;
    const uint64_t closeParam = state == kClosingChosen ? 1 : 0;
    // An animation ends on the frame after its last alpha was set, so the final step is still
    // shown. With animations switched off it ends at the first frame, and a closing menu still
    // posts its message.
    if (!GetAnimationSetting() || (state == kOpening && m_nAlpha.load() == 255) || (closing && m_nAlpha.load() == 0)) {
        if (closing) {
            m_nAlpha = 0;
            // Posting leaves the release of the items to the message handler, outside this drawing
            // pass. The parameter is 1 for a choice and 0 for a cancel.
            PostSpriteMessage(SM_MENU_CLOSED, closeParam, 0, this);
        } else {
            m_nAlpha = 255;
        }
        m_nState = kIdle;
        m_bDirty = 1;
        MarkAllDirty();
        return false;
    }
    ClearBackBuffer();
    const int32_t H = int32_t(m_backBuffer.height);
    for (size_t i = 0; i < m_items.size(); ++i) {
        MenuItem& item = *m_items[i];
        // Each frame covers two thirds of the distance: 90 away becomes 30, then 10, then 3, where
        // it stops. The remaining pixels vanish when Draw takes over with the exact top.
        if (std::abs(item.drawnTop - item.top) > 3)
            item.drawnTop = (item.drawnTop + 2 * item.top) / 3;
        if (item.drawnTop + item.rowHeight > 0 && item.drawnTop < H) {
            const bool faded = state == kClosingChosen && int32_t(i) != m_nChosen;
            DrawItem(item, item.drawnTop, true, faded ? 64 : 255, false);
        }
    }
    int32_t alpha = m_nAlpha.load();
    // A single item skips the fade and reaches its final alpha in one frame.
    if (m_items.size() == 1) {
        alpha = state == kOpening ? 255 : 0;
    } else if (state == kOpening) {
        // From 64 the alpha goes 159, 207, 231, and then 243 is raised to 255. Without that cut
        // the halving with integer division would stick at 254 and the opening would never end.
        alpha = (alpha + 255) / 2;
        if (alpha > 239)
            alpha = 255;
    } else {
        // From 255 the alpha goes 191, 127, 63 and then 0, since -1 is below 15.
        alpha -= 64;
        if (alpha < 15)
            alpha = 0;
    }
    m_nAlpha = alpha;
    MarkAllDirty();
    return true;
}

bool CSMenu::Draw(uint32_t) {
    if (!m_backBuffer.HasPixels())
        return false;
    // Animation frames come before the visibility and dirty tests, so a running animation is
    // painted regardless of them.
    if (Animate())
        return true;
    if (!m_bVisible.load())
        return false;
    if (m_pParent && IsSpriteAlive(m_pParent) && !m_pParent->IsEffectivelyVisible())
        return false;
    // The highlight glides: from 0 to 90 it passes 60, 80 and 86, and then 88 is within 3 and
    // snaps to 90. The snap is needed because the integer steps could stop short of the target.
    if (m_nCurrentTop != m_nTargetTop || m_nCurrentHeight != m_nTargetHeight) {
        auto step = [](int32_t& current, int32_t target) {
            current = (current + 2 * target) / 3;
            if (std::abs(current - target) <= 3)
                current = target;
        };
        step(m_nCurrentTop, m_nTargetTop);
        step(m_nCurrentHeight, m_nTargetHeight);
        const int32_t h = m_nHighlighted.load();
        // This is reached only while the bar moves, so the tip is asked for once, on the frame
        // where it arrives. With less than 200 free to the right of the menu the tip goes to the
        // left.
        if (m_nCurrentTop == m_nTargetTop && m_nCurrentHeight == m_nTargetHeight && m_nTargetTop >= 0 && h >= 0 &&
            size_t(h) < m_items.size() && m_items[size_t(h)]->tip[0] && m_pWindow) {
            // The tooltip belongs to the user-interface thread: ask it.
            const bool left = m_pWindow->LogicalSize().x - m_rect.right < 200;
            m_pWindow->RequestTooltip(left ? m_rect.left : m_rect.right, m_nCurrentTop, m_items[size_t(h)]->tip, 0,
                                      left);
        }
        m_bDirty = 1;
    }
    if (!m_bDirty.load())
        return false;
    DrawBackground();
    for (auto& item : m_items)
        DrawItem(*item, item->top, false, 255, true);
    // The highlight goes last, because it mixes the accent into the pixels already drawn, text
    // included.
    DrawHighlight();
    MarkAllDirty();
    return true;
}

void CSMenu::DrawBackground() {
    Bitmap32& back = m_backBuffer;
    const int32_t W = int32_t(back.width), H = int32_t(back.height);
    const uint32_t column = GreyOf(kSkinGrey192), body = GreyOf(kSkinGrey235);
    for (int32_t y = 0; y < H; ++y) {
        uint32_t* row = back.Row32(uint32_t(y));
        const bool inside = y >= m_area.top && y < m_area.bottom;
        for (int32_t x = 0; x < W; ++x) {
            // The back buffer can be larger than the list, so everything outside the area is set
            // to fully transparent.
            if (!inside || x < m_area.left || x >= m_area.right) {
                row[x] = 0;
                continue;
            }
            const bool edge = y == m_area.top || y == m_area.bottom - 1 || x == m_area.left || x == m_area.right - 1;
            row[x] = (x < m_nIconColumn ? column : body) | (edge ? 0xFF000000u : 0xF0000000u);
        }
    }
}

void CSMenu::DrawHighlight() {
    Bitmap32& back = m_backBuffer;
    const int32_t W = int32_t(back.width), H = int32_t(back.height);
    const uint32_t accent = SkinColour(kSkinAccent);
    const int32_t y0 = std::max(m_nCurrentTop, 0), y1 = std::min(m_nCurrentTop + m_nCurrentHeight, H);
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t* row = back.Row32(uint32_t(y));
        for (int32_t x = 1; x < W - 1; ++x) {
            // The alpha is kept and each colour channel is averaged with the accent: 235 and 55
            // give 145. The outermost columns are left out, which keeps the border.
            uint32_t p = row[x] & 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8)
                p |= ((((row[x] >> shift) & 0xFF) + ((accent >> shift) & 0xFF)) / 2) << shift;
            row[x] = p;
        }
    }
}

// The top is a parameter because Animate passes the moving position and Draw the resting one. With
// a background the row paints its own strip and may lie outside the area, as rows do while they
// fly in.
void CSMenu::DrawItem(const MenuItem& item, int32_t top, bool withBackground, int32_t itemAlpha, bool clipped) {
    Bitmap32* back = &m_backBuffer;
    const int32_t W = int32_t(back->width), H = int32_t(back->height);
    const int32_t rh = item.rowHeight;
    if (!withBackground && (top + rh <= m_area.top || top >= m_area.bottom))
        return;
    const plat::Rect clip = clipped ? plat::Rect{m_area.left + 1, m_area.top + 1, m_area.right - 1, m_area.bottom - 1}
                                    : plat::Rect{0, 0, W, H};
    // Rows can begin above the buffer or end below it, so the loops over pixels run only over the
    // part inside.
    const int32_t y0 = std::max(top, 0), y1 = std::min(top + rh, H);
    if (withBackground) {
        const uint32_t a = uint32_t(itemAlpha * 15 / 16) << 24;
        const uint32_t column = GreyOf(kSkinGrey192) | a, body = GreyOf(kSkinGrey235) | a;
        for (int32_t y = y0; y < y1; ++y) {
            uint32_t* row = back->Row32(uint32_t(y));
            for (int32_t x = 0; x < W; ++x)
                row[x] = x < m_nIconColumn ? column : body;
        }
    }
    if (item.separator) {
        const int32_t y = top + rh / 2;
        if (y >= clip.top && y < clip.bottom && y >= 0 && y < H) {
            uint32_t* row = back->Row32(uint32_t(y));
            for (int32_t x = 0; x < W; ++x)
                row[x] = GreyOf(kSkinGrey140) | 0xF0000000u;
        }
    } else {
        const uint32_t colour = SkinColour(item.enabled ? kSkinText : kSkinGrey140);
        plat::Rect c = clip;
        const Bitmap32* mark = UIResources().skinImages.icons.At(kIconMenu + 1);
        // The check mark takes the place of the icon. In a column of 20 a mark 14 wide starts at
        // (20 - 14 - 2) / 2 + 2 = 4.
        if (item.checked && mark) {
            const int32_t x = (m_nIconColumn - int32_t(mark->width) - 2) / 2 + 2;
            DrawTextMask(back, mark, x, top + (rh - int32_t(mark->height)) / 2, colour, &c);
        } else if (item.icon.HasPixels()) {
            const int32_t x = (m_nIconColumn - int32_t(item.icon.width) - 2) / 2 + 2;
            AlphaBlendOnto(back, &item.icon, x, top + (rh - int32_t(item.icon.height)) / 2, true, &c,
                           item.enabled ? 256 : 64);
        }
        if (item.captionImage.HasPixels())
            DrawTextMask(back, &item.captionImage, m_nIconColumn + 8,
                         top + (rh - int32_t(item.captionImage.height)) / 2, colour, &c);
        if (item.shortcutImage.HasPixels())
            DrawTextMask(back, &item.shortcutImage, W - int32_t(item.shortcutImage.width) - 4,
                         top + (rh - int32_t(item.shortcutImage.height)) / 2, colour, &c);
    }
    // This runs after the text and icon are blended, so they fade with the row. At itemAlpha 64 a
    // pixel alpha of 200 becomes 50.
    if (withBackground && itemAlpha < 255) {
        for (int32_t y = y0; y < y1; ++y) {
            uint32_t* row = back->Row32(uint32_t(y));
            for (int32_t x = 0; x < W; ++x)
                row[x] = (row[x] & 0x00FFFFFFu) | ((((row[x] >> 24) * uint32_t(itemAlpha)) / 255) << 24);
        }
    }
}

// ------------------------------------------------------------------ highlight, choice, closing

void CSMenu::SetHighlight(int32_t index) {
    auto g = HoldFrame(this);
    // Mouse moves within one row end here, so they neither restart the tooltip nor open the
    // sub-menu again.
    if (index == m_nHighlighted.load())
        return;
    if (m_pWindow)
        m_pWindow->RequestHideTooltip();
    m_nHighlighted = index;
    m_bDirty = 1;
    // An index outside the items counts as no highlight. An open sub-menu stays open here; closing
    // it is left to Close, Hide and Deliver.
    if (index < 0 || size_t(index) >= m_items.size()) {
        m_nHighlighted = -1;
        m_nTargetTop = kNoHighlight;
        m_nTargetHeight = 0;
        return;
    }
    const MenuItem& item = *m_items[size_t(index)];
    if (item.subMenu && item.subMenu != this) {
        if (m_pOpenSub)
            m_pOpenSub->Hide();
        m_pOpenSub = item.subMenu;
        m_nOpenSubIndex = index;
        // The sub-menu opens beside the row, in window coordinates, and gets the same receiver, so
        // its choices reach the same sprite.
        if (m_pWindow)
            m_pWindow->PopupMenuAt(m_pOpenSub, plat::Point{m_rect.left + m_nMenuWidth + 1, m_rect.top + item.top},
                                   true, true, m_pReceiver);
    } else if (m_pOpenSub && std::abs(m_nOpenSubIndex - index) > 1) {
        // A neighbouring row keeps the sub-menu open, which leaves some play on the way to it:
        // opened from row 4, it survives row 5 and is hidden at row 6.
        m_pOpenSub->Hide();
        m_pOpenSub = nullptr;
        m_nOpenSubIndex = -1;
    }
    if (item.separator || !item.enabled) {
        // On a separator or disabled item the bar shrinks to nothing at the middle of the row.
        m_nTargetTop = item.top + item.rowHeight / 2;
        m_nTargetHeight = 0;
    } else {
        m_nTargetTop = item.top;
        m_nTargetHeight = item.rowHeight;
    }
}

void CSMenu::Activate(int32_t index) {
    if (!Selectable(index))
        return;
    // An item with a sub-menu is never chosen itself; highlighting it opens the sub-menu.
    if (m_items[size_t(index)]->subMenu) {
        SetHighlight(index);
        return;
    }
    Choose(index, true);
    if (m_pWindow)
        m_pWindow->CreateClickWave();
}

void CSMenu::Choose(int32_t index, bool animate) {
    auto g = HoldFrame(this);
    m_nChosen = index;
    if (animate) {
        m_nState = kClosingChosen;
        m_scrollBar.SetVisible(false);
        // The rows spread away from the chosen one while they fade: with row 2 chosen, row 4 aims
        // 16 lower and row 0 aims 16 higher. Animate moves them there.
        for (size_t i = 0; i < m_items.size(); ++i)
            m_items[i]->top += (int32_t(i) - index) * 8;
        m_bDirty = 1;
        return;
    }
    Deliver();
}

// Ends the menu with its choice. The command must be posted before Release, which deletes the
// items and resets m_nChosen to -1.
void CSMenu::Deliver() {
    auto g = HoldFrame(this);
    if (m_pReceiver && m_nChosen >= 0 && size_t(m_nChosen) < m_items.size()) {
        // The item goes with the menu before the receiver reads the message:
        // only the command id travels.
        CSprite::PostSpriteMessageTo(m_pReceiver, SM_MENU_ITEM, m_items[size_t(m_nChosen)]->commandId, 0, this);
    }
    m_bEnabled = 0;
    SetVisible(false);
    if (m_pWindow)
        m_pWindow->PopModal(this);
    Release(0);
    SetHighlight(-1);
    // The menu is invisible by now, so when the parent closes its open sub-menu in turn, that call
    // returns at once. The closing runs up to the topmost menu.
    if (m_pParentMenu)
        m_pParentMenu->Close(false);
    if (m_pOpenSub) {
        m_pOpenSub->Close(false);
        m_pOpenSub = nullptr;
        m_nOpenSubIndex = -1;
    }
    ClearBackBuffer();
}

void CSMenu::Close(bool animate) {
    {
        auto g = HoldFrame(this);
        // This test ends the mutual calls of parent and sub-menu: each one hides itself first and
        // then closes the other, which finds it invisible.
        if (!m_bVisible.load())
            return;
        if (animate) {
            // The rest of the work waits for the fade, after which the posted message calls
            // Close(false).
            m_nState = kClosingCancelled;
            m_scrollBar.SetVisible(false);
            m_bDirty = 1;
        } else {
            m_bEnabled = 0;
            m_bDirty = 1;
            SetVisible(false);
            if (m_pWindow)
                m_pWindow->PopModal(this);
            Release(0);
            SetHighlight(-1);
            if (m_pOpenSub) {
                m_pOpenSub->Close(false);
                m_pOpenSub = nullptr;
                m_nOpenSubIndex = -1;
            }
            if (m_pParentMenu)
                m_pParentMenu->Close(false);
            ClearBackBuffer();
        }
    }
    if (m_pWindow)
        m_pWindow->RequestHideTooltip();
}

// Unlike Close, this keeps the items and leaves the parent open, so a sub-menu can be shown again
// when its row is highlighted once more.
void CSMenu::Hide() {
    auto g = HoldFrame(this);
    SetVisible(false);
    if (m_pWindow)
        m_pWindow->PopModal(this);
    SetHighlight(-1);
    if (m_pOpenSub) {
        m_pOpenSub->Hide();
        m_pOpenSub = nullptr;
        m_nOpenSubIndex = -1;
    }
}

// ------------------------------------------------------------------ mouse

bool CSMenu::OnItems(plat::Point p) const {
    return p.x >= m_area.left && p.x < m_area.right && p.y >= m_area.top && p.y <= m_area.bottom;
}

int32_t CSMenu::ItemFromPoint(plat::Point point) const {
    // Scrolled rows can have tops outside the area, so the area is tested before the rows.
    if (!OnItems(point))
        return -1;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (point.y >= m_items[i]->top && point.y < m_items[i]->top + m_items[i]->rowHeight)
            return int32_t(i);
    return -1;
}

plat::Point CSMenu::ToParent(plat::Point p) const {
    // Points are relative to the menu that gets them. With this menu at 300 and the parent at 100,
    // x = 10 becomes 210. The callers make sure that there is a parent.
    return plat::Point{p.x + m_rect.left - m_pParentMenu->m_rect.left, p.y + m_rect.top - m_pParentMenu->m_rect.top};
}

plat::Point CSMenu::ToSubMenu(plat::Point p) const {
    // The callers test m_pOpenSub before they convert a point.
    return plat::Point{p.x + m_rect.left - m_pOpenSub->m_rect.left, p.y + m_rect.top - m_pOpenSub->m_rect.top};
}

bool CSMenu::OverScrollBar(plat::Point point) const {
    return m_scrollBar.m_bVisible.load() && RectContains(m_scrollBar.m_rect, point);
}

plat::Point CSMenu::ToScrollBar(plat::Point point) const {
    return plat::Point{point.x - m_scrollBar.m_rect.left, point.y - m_scrollBar.m_rect.top};
}

void CSMenu::OnMouseMove(plat::Point point, uint32_t flags) {
    auto g = HoldFrame(this);
    // While the menu animates, the rows are moving, so the mouse must not pick one.
    if (m_nState.load() != kIdle)
        return;
    // The bar lies over the rows, so it is asked first.
    if (OverScrollBar(point)) {
        m_scrollBar.OnMouseMove(ToScrollBar(point), flags);
        return;
    }
    if (!OnItems(point)) {
        // A point goes up when it is off this menu, and down only to a sub-menu it lies on, so the
        // two cannot pass it back and forth forever.
        if (m_pParentMenu)
            m_pParentMenu->OnMouseMove(ToParent(point), flags);
        else if (m_pOpenSub && m_pOpenSub->OnItems(ToSubMenu(point)))
            m_pOpenSub->OnMouseMove(ToSubMenu(point), flags);
        else
            SetCursorTo(m_pWindow, false);
        return;
    }
    const int32_t index = ItemFromPoint(point);
    if (index >= 0)
        SetHighlight(index);
    SetCursorTo(m_pWindow, Selectable(index));
}

void CSMenu::OnLButtonDown(plat::Point point, uint32_t flags) {
    {
        auto g = HoldFrame(this);
        if (OverScrollBar(point)) {
            m_scrollBar.OnLButtonDown(ToScrollBar(point), flags);
            return;
        }
        // The open sub-menu comes before the rows of this menu, so it wins where the two overlap.
        if (m_pOpenSub && m_pOpenSub->OnItems(ToSubMenu(point))) {
            m_pOpenSub->OnLButtonDown(ToSubMenu(point), flags);
            return;
        }
        if (OnItems(point)) {
            Activate(ItemFromPoint(point));
            return;
        }
        if (m_pParentMenu) {
            m_pParentMenu->OnLButtonDown(ToParent(point), flags);
            return;
        }
    }
    // Reached when the click missed this menu and its open sub-menu and there is no parent to ask.
    // It closes the menu and then acts on what lies below.
    CloseAndReplay(point, flags, plat::WM_LBUTTONDOWN, kReplayLeftMs);
}

void CSMenu::OnRButtonDown(plat::Point point, uint32_t flags) {
    {
        auto g = HoldFrame(this);
        // A right click on the menu does nothing; elsewhere it closes the whole chain, since Close
        // passes on to the parent.
        if (m_nState.load() != kIdle || OnItems(point))
            return;
    }
    CloseAndReplay(point, flags, plat::WM_RBUTTONDOWN, kReplayRightMs);
}

void CSMenu::CloseAndReplay(plat::Point point, uint32_t flags, uint32_t message, uint32_t waitMs) {
    // The menu must leave the modal stack before the messages are posted, or the repeated click
    // would come back to it.
    Close(false);
    CRenderWindow* window = m_pWindow;
    if (!window || !window->Wnd())
        return;
    plat::CWindow* wnd = window->Wnd();
    // The window keeps presenting while it waits; no lock is held.
    wnd->Sleep(waitMs);
    const plat::Point logical = window->LogicalSize(), client = window->ClientSize();
    const int32_t lx = point.x + m_rect.left, ly = point.y + m_rect.top;
    // The point goes from logical to client units: 400 in a logical width of 1000 becomes 600 in a
    // client width of 1500. The product is 64-bit so that it cannot overflow, and a zero size
    // leaves the value unscaled.
    const int32_t cx = logical.x > 0 ? int32_t(int64_t(lx) * client.x / logical.x) : lx;
    const int32_t cy = logical.y > 0 ? int32_t(int64_t(ly) * client.y / logical.y) : ly;
    const uint64_t keys = flags & ~kCapturedEvent;
    const int64_t where = plat::MakeLParam(cx, cy);
    // The move goes first, so the window knows the pointer's place before the button message
    // arrives.
    wnd->PostMessage(plat::WM_MOUSEMOVE, keys, where);
    wnd->PostMessage(message, keys, where);
    std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
    window->MarkAllDirty();
}

void CSMenu::OnMouseWheel(plat::Point, int32_t delta) {
    auto g = HoldFrame(this);
    // A positive delta scrolls towards the start of the list.
    ScrollBy(delta <= 0 ? kWheelStep : -kWheelStep);
}

void CSMenu::OnCaptureLost() {
    // An animating menu is left alone; a closing one finishes through its own message.
    if (m_nState.load() == kIdle)
        Close(false);
}

// ------------------------------------------------------------------ keyboard

void CSMenu::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    auto g = HoldFrame(this);
    const int32_t count = int32_t(m_items.size());
    const int32_t h = m_nHighlighted.load();
    auto clear = [&] {
        if (h != -1)
            SetHighlight(-1);
    };
    switch (key) {
    case plat::VK_RETURN:
        Activate(h);
        return;
    case plat::VK_ESCAPE:
        Close(true);
        return;
    case plat::VK_DOWN:
    case plat::VK_HOME: {
        // Past the last item the search starts again at 0, and with no highlight (-1) it also
        // starts at 0. If no selectable item follows, the highlight is cleared, and the next press
        // begins at the top.
        int32_t i = key == plat::VK_HOME || h + 1 >= count ? 0 : h + 1;
        while (i < count && !Selectable(i))
            ++i;
        SetHighlight(i < count ? i : -1);
        return;
    }
    case plat::VK_UP:
    case plat::VK_END: {
        // From the first item or from no highlight the search starts at the last one. An empty
        // menu gives -1 and skips the loop.
        int32_t i = key == plat::VK_END || h <= 0 ? count - 1 : h - 1;
        while (i >= 0 && !Selectable(i))
            --i;
        if (i >= 0)
            SetHighlight(i);
        else
            clear();
        return;
    }
    default:
        ActivateMnemonic(key);
    }
}

void CSMenu::ActivateMnemonic(int32_t key) {
    // Larger values would be cut by the cast: 0x10041 would pass for the letter A.
    if (key <= 0 || key > 0xFFFF)
        return;
    const char16_t wanted = plat::ToUpperChar(char16_t(key));
    // The first character of an item's key is its mnemonic. The search starts in this menu and
    // climbs to the parents, so the innermost match wins.
    for (CSMenu* menu = this; menu; menu = menu->m_pParentMenu) {
        for (size_t i = 0; i < menu->m_items.size(); ++i) {
            if (menu->Selectable(int32_t(i)) && menu->m_items[i]->key[0] &&
                plat::ToUpperChar(menu->m_items[i]->key[0]) == wanted) {
                menu->Activate(int32_t(i));
                return;
            }
        }
    }
}

// ------------------------------------------------------------------ messages

int32_t CSMenu::OnSpriteMessage(SpriteMessage* message) {
    {
        auto g = HoldFrame(this);
        const int32_t end = m_nContentHeight - (m_area.bottom - m_area.top);
        switch (message->code) {
        case SM_SCROLL_ARROW:
            if (m_nScroll > 0)
                ScrollBy(-kArrowStep);
            break;
        case SM_SCROLL_ARROW_2:
            if (m_nScroll < end - 2)
                ScrollBy(kArrowStep);
            break;
        case SM_SCROLLED:
            // The bar has already moved itself, so its position is taken over, and UpdateScrollBar
            // then lays the rows out to match.
            m_nScroll = m_scrollBar.m_nPos.load();
            UpdateScrollBar();
            m_bDirty = 1;
            break;
        case SM_MENU_CLOSED:
            // 1 comes from the fade after a choice, anything else ends the menu without a command.
            if (message->wparam == 1)
                Deliver();
            else
                Close(false);
            break;
        default:
            break;
        }
    }
    // No case returns early, so the base class also sees the messages handled above.
    return CPopupMenuSprite::OnSpriteMessage(message);
}
