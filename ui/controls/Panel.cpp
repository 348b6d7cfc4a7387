/*
 * Keeps a list of rectangular items, paints them into the sprite's back buffer and turns mouse
 * input into messages posted to the parent. The mouse handlers store the hovered and pressed items
 * as indexes into m_items; Draw reads both, steps each item's hover value and repaints when
 * something changed. Methods that alter the list or an item prepare captions and pictures first,
 * then take the draw lock for the change itself and set the dirty flag. A click needs a press and
 * a release with the same item hovered.
 */
#include "ui/controls/Panel.h"

#include <algorithm>
#include <mutex>

#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr int32_t kGap = 10;
constexpr int32_t kWrappedTextHeight = 12;
constexpr uint8_t kHoverFull = 128;
constexpr uint8_t kHoverStep = 32;

// Weights green 6, red 3 and blue 1 in tenths, so the sum never exceeds 255: pure red, 0xFF0000,
// gives 765 / 10 = 76.
uint8_t GreyOf(uint32_t colour) {
    const uint32_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
    return uint8_t((6 * g + 3 * r + b) / 10);
}

uint8_t SkinGreyOf(int slot) { return GreyOf(SkinColour(slot)); }

}  // namespace

// Needs rect to be set, because the width limit comes from it: an item 100 wide leaves 90 for the
// text. The single-line attempt reports through cut whether text was lost, and just then the
// caption is rendered again, wrapped.
bool PanelItem::RenderCaption() {
    const int32_t limit = std::max(rect.right - rect.left - kGap, 1);
    CSkinImages& skin = UIResources().skinImages;
    // The lock is held over both render calls, as the first one is the variant that does no
    // locking of its own.
    std::lock_guard<plat::CRecursiveLock> g(skin);
    int32_t cut = 0;
    if (!RenderTextUnlocked(skin, caption, &captionImage, nullptr, 0, limit, &cut))
        return false;
    if (!cut)
        return true;
    return RenderTextMultiline(skin, &captionImage, caption, limit, kWrappedTextHeight) != 0;
}

bool DrawTextCentered(Bitmap32* target, const char16_t* text, const plat::Rect& rect, uint32_t colour) {
    OwnedBitmap32 mask;
    if (!target || !text ||
        !RenderText(UIResources().skinImages, text, &mask, nullptr, kDefaultTextHeight,
                    std::max(rect.right - rect.left, 1), nullptr))
        return false;
    // A mask 60 wide in a rectangle 100 wide starts 20 from its left edge; the height is centred
    // the same way.
    const int32_t x = rect.left + (rect.right - rect.left - int32_t(mask.width)) / 2;
    const int32_t y = rect.top + (rect.bottom - rect.top - int32_t(mask.height)) / 2;
    DrawTextMask(target, &mask, x, y, colour, nullptr);
    return true;
}

CPanelSprite::CPanelSprite() {
    m_nFlags = SF_INPUT;
    m_nBaseGrey = SkinGreyOf(kSkinText);
}

CPanelSprite::~CPanelSprite() = default;

void CPanelSprite::ResetToolPanelItems() {
    {
        CDrawLock lock(this);
        for (auto& item : m_items)
            item->checked = 0;
    }
    m_bDirty = 1;
}

void CPanelSprite::TakeSkinGrey() { m_nBaseGrey = SkinGreyOf(kSkinText); }

int CPanelSprite::AddItem(int32_t id, const plat::Rect& rect, uint8_t kind, const char16_t* caption,
                          const char16_t* tip, const Bitmap32* image) {
    // The item is completed before the lock is taken, so a failed caption or picture leaves the
    // list as it was and drawing is not held up by text rendering. Ids are not checked for
    // duplicates; FindItem returns the first match.
    auto item = std::make_unique<PanelItem>();
    item->id = id;
    item->rect = rect;
    item->kind = kind;
    CopyStringEllipsis(item->caption, PanelItem::kCaptionUnits, caption);
    if (item->caption[0] && !item->RenderCaption())
        return 0;
    if (tip)
        CopyStringEllipsis(item->tip, PanelItem::kTipUnits, tip);
    if (image && image->HasPixels() && !item->picture.CopyFrom(image))
        return 0;
    CDrawLock lock(this);
    m_items.push_back(std::move(item));
    m_bDirty = 1;
    return 1;
}

int CPanelSprite::AddImageTile(int32_t id, const plat::Rect& rect, const Bitmap32* image, const char16_t* tip) {
    OwnedBitmap32 picture;
    // The picture is 2 smaller than the item each way, so an 80 by 60 tile gets 78 by 58. Centred
    // by DrawItem, it leaves a one-pixel rim where the item's tint shows.
    const int32_t w = rect.right - rect.left - 2, h = rect.bottom - rect.top - 2;
    const Bitmap32* background = UIResources().skinImages.icons.At(kIconPanel);
    if (w <= 0 || h <= 0 || !background || !picture.Create(uint32_t(w), uint32_t(h)))
        return 0;
    StretchNineSlice(&picture, background, 0, 0);
    if (image && image->HasPixels())
        AlphaBlendOnto(&picture, image, (w - int32_t(image->width)) / 2, (h - int32_t(image->height)) / 2, true,
                       nullptr, 256);
    return AddItem(id, rect, PanelItem::kButton, nullptr, tip, &picture);
}

PanelItem* CPanelSprite::FindItem(int32_t id) {
    for (auto& item : m_items)
        if (item->id == id)
            return item.get();
    return nullptr;
}

template <typename Change>
void CPanelSprite::ChangeItem(int32_t id, Change change) {
    // Lookup and change share one lock, so the item cannot be drawn half changed. An unknown id
    // does nothing and causes no redraw.
    CDrawLock lock(this);
    if (PanelItem* item = FindItem(id)) {
        change(*item);
        m_bDirty = 1;
    }
}

void CPanelSprite::SetItemImage(int32_t id, const Bitmap32* image) {
    // Copied before the lock is taken. A failed copy keeps the old picture, whereas a null or
    // empty image goes on with an empty copy.
    OwnedBitmap32 copy;
    if (image && image->HasPixels() && !copy.CopyFrom(image))
        return;
    ChangeItem(id, [&](PanelItem& item) { TakePixels<Bitmap32>(&item.picture, &copy); });
}

void CPanelSprite::SetItemChecked(int32_t id, uint8_t value) {
    ChangeItem(id, [&](PanelItem& item) { item.checked = value; });
}

void CPanelSprite::SetItemEnabled(int32_t id, uint8_t value) {
    ChangeItem(id, [&](PanelItem& item) { item.enabled = value; });
}

// A hidden item is skipped by drawing and hit testing but keeps its place in m_items, so stored
// indexes still name the same items.
void CPanelSprite::SetItemShown(int32_t id, uint8_t value) {
    ChangeItem(id, [&](PanelItem& item) { item.shown = value; });
}

void CPanelSprite::Release(int32_t flag) {
    {
        CDrawLock lock(this);
        m_items.clear();
    }
    CMessageSprite::Release(flag);
}

// ------------------------------------------------------------------ drawing

bool CPanelSprite::Draw(uint32_t) {
    const int32_t hovered = m_nHovered.load(), pressed = m_nPressed.load();
    bool changed = false;
    for (int32_t i = 0; i < int32_t(m_items.size()); ++i) {
        PanelItem& item = *m_items[size_t(i)];
        if (i == hovered) {
            // Four steps of 32 reach 128. Later frames leave here, so the tip is requested just in
            // the frame that completes the rise, and not at all if the item is pressed then.
            if (item.hover >= kHoverFull)
                continue;
            item.hover = uint8_t(item.hover + kHoverStep);
            changed = true;
            if (item.hover >= kHoverFull && item.tip[0] && i != pressed && m_pWindow) {
                plat::Point corner{item.rect.right, item.rect.bottom};
                PointToWindow(corner);
                // The tooltip belongs to the user-interface thread.
                m_pWindow->RequestTooltip(corner.x, corner.y, item.tip, 0, false, this);
            }
        } else if (item.hover) {
            // The comparison keeps the unsigned value from wrapping below zero.
            item.hover = item.hover <= kHoverStep ? 0 : uint8_t(item.hover - kHoverStep);
            changed = true;
        }
    }
    if (changed)
        m_bDirty = 1;
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    const uint32_t h = back->height, w = back->width;
    if (m_bBackground) {
        const uint32_t fill = SkinGrey(SkinGreyOf(kSkinText)), line = SkinGrey(SkinGreyOf(kSkinGrey64));
        for (uint32_t y = 0; y < h; ++y)
            std::fill(back->Row32(y), back->Row32(y) + w, y + 1 == h ? line : fill);
    } else {
        // One fill covers the whole image, which relies on its rows lying end to end in memory.
        std::fill(back->Row32(0), back->Row32(0) + size_t(w) * h, 0u);
    }
    for (int32_t i = 0; i < int32_t(m_items.size()); ++i)
        DrawItem(i);
    MarkAllDirty();
    return true;
}

void CPanelSprite::DrawItem(int32_t index) {
    if (!NamesItem(index) || !m_items[size_t(index)]->shown)
        return;
    const PanelItem& item = *m_items[size_t(index)];
    Bitmap32* back = &m_backBuffer;
    // The order decides: a checked item shows 192 even when disabled or pressed, a disabled one
    // ignores the mouse, and a press gives the full accent. Hovering alone reaches 128, half the
    // accent.
    const int32_t weight = item.checked               ? 192
                           : !item.enabled            ? 0
                           : index == m_nPressed.load() ? 256
                                                      : item.hover;
    const plat::Rect& r = item.rect;
    if (item.kind != PanelItem::kLabel) {
        const plat::Rect area = RectIntersect(r, plat::Rect{0, 0, int32_t(back->width), int32_t(back->height)});
        const uint32_t accent = SkinColour(kSkinAccent);
        uint32_t tint = 0xFF000000u;
        // Mixes each colour channel separately: accent 200 over base grey 40 at weight 128 gives
        // (25600 + 5120) / 256 = 120.
        for (int shift = 0; shift < 24; shift += 8)
            tint |= ((uint32_t(weight) * ((accent >> shift) & 0xFF) + uint32_t(256 - weight) * m_nBaseGrey) / 256)
                    << shift;
        // An item laid out beyond a panel narrower than its layout (before the
        // first layout of a scaled window) has nothing to fill.
        for (int32_t y = area.top; y < area.bottom && area.left < area.right; ++y)
            std::fill(back->Row32(uint32_t(y)) + area.left, back->Row32(uint32_t(y)) + area.right, tint);
    }
    const int32_t iw = r.right - r.left, ih = r.bottom - r.top;
    const Bitmap32* caption = &item.captionImage;
    const Bitmap32* picture = &item.picture;
    const int32_t cw = int32_t(caption->width), ch = int32_t(caption->height);
    const int32_t pw = int32_t(picture->width), ph = int32_t(picture->height);
    const bool hasCaption = caption->HasPixels() && cw <= iw && ch <= ih;
    bool hasPicture = picture->HasPixels() && pw <= iw && ph <= ih;
    bool sideBySide = false, stacked = false;
    // With both parts present, the picture gives way if neither arrangement fits, and the caption
    // stands alone. In a 100 by 40 item, a 32 by 32 picture and a 50 by 14 caption need 92 across
    // and go side by side; a caption 60 wide needs 102, stacking needs 56 down, and the picture is
    // dropped.
    if (hasCaption && hasPicture) {
        const bool side = cw + pw + kGap < iw, stack = ch + ph + kGap < ih;
        sideBySide = m_nLayout != 2 && side;
        stacked = !sideBySide && m_nLayout != 1 && stack;
        hasPicture = sideBySide || stacked;
    }
    int32_t px = 0, py = 0;
    if (hasPicture) {
        if (sideBySide) {
            px = r.left + (iw - pw - cw - kGap) / 2;
            py = r.top + (ih - ph) / 2;
        } else if (stacked) {
            px = r.left + (iw - pw) / 2;
            py = r.top + (ih - ph - ch - kGap) / 2;
        } else {
            px = r.left + (iw - pw) / 2;
            py = r.top + (ih - ph) / 2;
        }
        // An enabled picture goes from 220 at rest through 232 when hovered to 245 when pressed; a
        // disabled one stays at 64 even if checked.
        AlphaBlendOnto(back, picture, px, py, true, nullptr, item.enabled ? weight / 10 + 220 : 64);
    }
    if (hasCaption) {
        int32_t x, y;
        if (sideBySide) {
            x = px + pw + kGap;
            y = r.top + (ih - ch) / 2;
        } else if (stacked) {
            x = r.left + (iw - cw) / 2;
            y = py + ph + kGap;
        } else {
            x = r.left + (iw - cw) / 2;
            y = r.top + (ih - ch) / 2;
        }
        DrawTextMask(back, caption, x, y, SkinGrey(SkinGreyOf(item.enabled ? kSkinGrey235 : kSkinGrey64)), nullptr);
    }
}

// ------------------------------------------------------------------ input

void CPanelSprite::Notify(uint32_t code, uint64_t wparam, uint64_t lparam) {
    if (m_pParent)
        PostSpriteMessageTo(m_pParent, code, wparam, lparam, this);
}

void CPanelSprite::OnMouseMove(plat::Point point, uint32_t) {
    if (!RectContains(plat::Rect{0, 0, Width(), Height()}, point)) {
        if (m_pWindow) {
            m_pWindow->ReleaseMouseCapture(this);
            m_pWindow->RequestHideTooltip();
        }
        m_nHovered = kOutside;
        m_bDirty = 1;
        return;
    }
    // kNoItem is an ordinary number, 1000, which NamesItem rejects only while the panel holds no
    // more than 1000 items.
    int32_t hit = kNoItem;
    // The search runs on after a match, so where items overlap the last one wins, which is also
    // the one drawn on top.
    for (int32_t i = 0; i < int32_t(m_items.size()); ++i)
        if (m_items[size_t(i)]->shown && RectContains(m_items[size_t(i)]->rect, point))
            hit = i;
    if (hit != m_nHovered.exchange(hit) && m_pWindow)
        m_pWindow->RequestHideTooltip();
    if (hit == kNoItem) {
        if (m_pWindow)
            m_pWindow->RequestHideTooltip();
        // Sliding onto a gap between items ends the press, so coming back to the item and
        // releasing there makes no click.
        if (m_nPressed.load() != kNoItem)
            m_nPressed = -1;
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
    } else {
        if (m_pWindow)
            m_pWindow->SetMouseCapture(this);
        const PanelItem& item = *m_items[size_t(hit)];
        if (item.enabled && item.kind != PanelItem::kLabel) {
            if (m_pWindow && m_pWindow->Wnd())
                m_pWindow->Wnd()->SetCursor(UIResources().cursor ? UIResources().cursor.get()
                                                                 : plat::CCursor::System(plat::IDC_HAND));
            // Returning here keeps the base class from choosing another cursor over the hand.
            return;
        }
    }
    CMessageSprite::OnSetCursor(point);
}

void CPanelSprite::OnLButtonDown(plat::Point point, uint32_t flags) {
    // Brings the hovered index up to date first, so the press goes to the item at this point even
    // if no move came before it.
    OnMouseMove(point, flags);
    const int32_t hovered = m_nHovered.load();
    if (!NamesItem(hovered))
        return;
    m_nPressed = hovered;
    // Outlives the release, which clears m_nPressed, so that a double-click can still name its
    // item.
    m_nClicked = hovered;
    PanelItem* item = m_items[size_t(hovered)].get();
    // The message carries the item's address. Growth of the vector does not move the item, but
    // Release destroys it, so the address is valid only until then. Disabled items report presses
    // too.
    Notify(SM_PANEL_ITEM_PRESS, uint64_t(uint32_t(item->id)), uint64_t(reinterpret_cast<uintptr_t>(item)));
    m_bDirty = 1;
}

void CPanelSprite::OnLButtonUp(plat::Point point, uint32_t) {
    const int32_t pressed = m_nPressed.load();
    // The stored hover index decides, not the release point, which serves only for the offset sent
    // along.
    if (pressed == m_nHovered.load() && NamesItem(pressed) && m_pParent && m_pParent->IsInput()) {
        const PanelItem& item = *m_items[size_t(pressed)];
        if (item.enabled && item.shown) {
            // Packs the position inside the item, x in the low 16 bits and y above them: (12, 5)
            // becomes 5 * 65536 + 12 = 327692.
            const uint64_t where = uint64_t(uint32_t(point.x - item.rect.left)) +
                                   65536u * uint64_t(uint32_t(point.y - item.rect.top));
            Notify(SM_PANEL_ITEM_CLICK, uint64_t(uint32_t(item.id)), where);
            if (m_pWindow)
                m_pWindow->CreateClickWave();
        }
    }
    // The press ends with the release: an item that opened a dialog must not
    // keep the pressed face behind it and after it.
    m_nHovered = kOutside;
    m_nPressed = -1;
    m_bDirty = 1;
}

void CPanelSprite::OnCaptureLost() {
    if (m_nPressed.load() != -1) {
        const int32_t hovered = m_nHovered.load();
        m_nPressed = hovered;
        // Sends the press code with a zero last parameter where OnLButtonDown sends the item's
        // address, so a receiver must test it before use.
        if (NamesItem(hovered))
            Notify(SM_PANEL_ITEM_PRESS, uint64_t(uint32_t(m_items[size_t(hovered)]->id)), 0);
    }
    m_nHovered = kOutside;
    m_nPressed = -1;
    m_bDirty = 1;
}

void CPanelSprite::OnLButtonDblClk(plat::Point point, uint32_t flags) {
    // The second press of a double-click presses too: its release clicks again.
    OnMouseMove(point, flags);
    const int32_t hovered = m_nHovered.load();
    if (NamesItem(hovered)) {
        m_nPressed = hovered;
        m_bDirty = 1;
    }
    // Names the item of the last single press, which need not be the one now under the mouse.
    if (NamesItem(m_nClicked))
        Notify(SM_PANEL_ITEM_DBLCLK, uint64_t(uint32_t(m_items[size_t(m_nClicked)]->id)), 0);
}
