/*
 * Turns a list of items into owned child buttons and lays them out in one line. AddItem only
 * records an item; Create loads the icon strip and makes the buttons; SetRect then gives them
 * their places. Clicks come back from the buttons as SM_COMMAND, and OnSpriteMessage passes them
 * to the parent with the bar's id added.
 */
#include "ui/controls/ToolBar.h"

#include "platform/Path.h"
#include "ui/controls/Button.h"
#include "ui/resources/UIResources.h"

namespace {

bool LoadStripFrom(Bitmap32List& list, const std::u16string& folder) {
    return list.LoadStrip(plat::JoinPath(folder, u"picviewtool.png").c_str(), CSToolBar::kFrameWidth) != 0 &&
           list.Count() > 0;
}

}  // namespace

CSToolBar::CSToolBar() {
    m_nFlags = SF_INPUT;
    m_items.reserve(kMaxItems);
}

void CSToolBar::AddItem(int32_t iconIndex, const char16_t* tooltip, int32_t gapBefore) {
    if (m_items.size() >= kMaxItems)
        return;
    ToolBarItem item;
    item.iconIndex = iconIndex;
    CopyStringEllipsis(item.tooltip, ToolBarItem::kTipUnits, tooltip);
    item.gapBefore = gapBefore;
    m_items.push_back(item);
}

bool CSToolBar::Create(CSprite* parent, const plat::Rect& rect) {
    if (!CSprite::Create(parent, nullptr, kBarId, rect, 2))
        return false;
    const CSkinPaths& paths = UIResources().skinPaths;
    if (!LoadStripFrom(m_icons, paths.skinFolder) && !LoadStripFrom(m_icons, paths.basicFolder))
        return false;
    for (ToolBarItem& item : m_items) {
        // An item that already has its button is passed over, so a repeated Create makes only
        // those that are still absent.
        if (item.button)
            continue;
        auto* button = new (std::nothrow) CSButton;
        if (!button)
            return false;
        button->m_bOwned = 1;
        if (!button->Create(this, nullptr, item.iconIndex + 1, plat::Rect{0, 0, 20, 20}, 1,
                            item.caption[0] ? item.caption : nullptr, nullptr, 0)) {
            // The button is not in the child list yet, so it is deleted here; from AddChild on the
            // list owns it.
            delete button;
            return false;
        }
        if (const Bitmap32* frame = m_icons.At(size_t(item.iconIndex)))
            button->m_image.CopyFrom(frame);
        button->m_bDirty = 1;
        button->m_bToggleMode = item.toggle ? 1 : 0;
        CopyStringEllipsis(button->m_szTip, CSButton::kTipUnits, item.tooltip);
        item.button = button;
        AddChild(button);
    }
    return true;
}

uint32_t CSToolBar::GetPreferredLength() const {
    uint32_t length = 0;
    for (const ToolBarItem& item : m_items)
        length += item.gapBefore ? 40 : 30;
    return length;
}

void CSToolBar::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CMessageSprite::SetRect(x, y, width, height);
    // A square bar counts as a column. A bar of 200 x 28 with two items and a gap before the
    // second puts them at 0 and 38, and m_nLength becomes 66.
    const bool across = width > height;
    const int32_t side = across ? height : width;
    int32_t at = 0;
    for (ToolBarItem& item : m_items) {
        if (item.gapBefore)
            at += kGap;
        if (item.button) {
            if (across)
                item.button->SetRect(at, 0, side, side);
            else
                item.button->SetRect(0, at, side, side);
        }
        at += side;
    }
    m_nLength = uint32_t(at);
}

void CSToolBar::Release(int32_t flag) {
    // The buttons belong to the child list, so the pointers are dropped before the base class
    // releases the children.
    for (ToolBarItem& item : m_items)
        item.button = nullptr;
    m_items.clear();
    m_icons.Clear();
    CMessageSprite::Release(flag);
}

int32_t CSToolBar::OnSpriteMessage(SpriteMessage* message) {
    // Button 3 of bar 1 arrives at the parent as 3 + 65536 = 65539.
    if (message && message->code == SM_COMMAND && m_pParent && m_pParent->IsInput())
        PostSpriteMessageTo(m_pParent, SM_COMMAND, message->wparam + uint64_t(uint32_t(m_nId)) * 65536u, 0, this);
    return CMessageSprite::OnSpriteMessage(message);
}
