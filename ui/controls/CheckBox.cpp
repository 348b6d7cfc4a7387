/*
 * Draws a check box from a state icon and a label mask, and flips its state on a click or key.
 * Both input handlers go through the virtual Activate, then mark the sprite dirty and tell the
 * parent; SetValue changes the state without a message. Create renders the label, and Draw reuses
 * that mask.
 */
#include "ui/controls/CheckBox.h"

#include <cstring>
#include <mutex>

#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

CSCheckBox::CSCheckBox() {
    m_nFlags = 3;
    m_bEnabled = 1;
}

CSCheckBox::~CSCheckBox() { ReleasePixels(&m_textMask); }

int CSCheckBox::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer,
                       const char16_t* text) {
    if (!CSprite::Create(parent, window, id, rect, layer))
        return 0;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    m_text = text ? text : u"";
    // The mask is drawn from x 28, so a label that fills the limit of Width() - 35 ends 7 pixels
    // before the right edge.
    return RenderTextMultiline(UIResources().skinImages, &m_textMask, m_text, Width() - kLabelIndent, 0);
}

int32_t CSCheckBox::FirstIcon() const { return kIconCheckBox; }

bool CSCheckBox::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    std::memset(back->pixels, 0, back->byteSize);
    // The icons follow one another as enabled off, enabled on, disabled off, disabled on: a
    // disabled, checked box takes FirstIcon() + 3.
    const int32_t icon = FirstIcon() + (m_bEnabled ? 0 : 2) + (IsChecked() ? 1 : 0);
    if (const Bitmap32* picture = UIResources().skinImages.icons.At(size_t(icon)))
        AlphaBlendOnto(back, picture, 2, 2, true, nullptr, 256);
    DrawTextMask(back, &m_textMask, 28, 4, SkinColour(m_bEnabled ? kSkinGrey235 : kSkinGrey64), nullptr);
    MarkAllDirty();
    return true;
}

// An override that returns false stops both the redraw and the message to the parent.
bool CSCheckBox::Activate(bool) {
    m_nChecked = IsChecked() ? 0 : 1;
    return true;
}

void CSCheckBox::OnLButtonDown(plat::Point, uint32_t) {
    // Disabled only changes the look elsewhere; here it also keeps the state.
    if (!m_bEnabled || !Activate(false))
        return;
    m_bDirty = 1;
    if (m_pParent && m_pParent->IsInput())
        CSprite::PostSpriteMessageTo(m_pParent, SM_CHECK_TOGGLED, uint64_t(uint32_t(m_nId)), IsChecked() ? 1 : 0,
                                     this);
}

void CSCheckBox::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    if ((key != 32 && key != 10) || !m_bEnabled || !Activate(true))
        return;
    m_bDirty = 1;
    if (m_pParent && m_pParent->IsInput())
        m_pParent->PostSpriteMessage(SM_CHECK_TOGGLED, uint64_t(uint32_t(m_nId)), IsChecked() ? 1 : 0, this);
}

void CSCheckBox::GetValue(char16_t* buffer, size_t size) {
    CopyStringEllipsis(buffer, size, IsChecked() ? u"1" : u"0");
}

void CSCheckBox::SetValue(const char16_t* text) {
    // Any nonzero number checks the box, and GetValue then gives "1" for it; null unchecks.
    m_nChecked = text ? plat::ToInt(text) : 0;
    m_bDirty = 1;
}
