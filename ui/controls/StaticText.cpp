/*
 * Renders a text into a mask when it is created or changed, and copies that mask into the back
 * buffer at a dirty draw. SetText replaces both under the sprite's lock and raises m_bDirty so
 * that Draw shows them. Draw decides from the size alone whether the control is a separator line.
 */
#include "ui/controls/StaticText.h"

#include <cstring>
#include <mutex>

#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

CSStaticText::CSStaticText() {
    m_nFlags = 3;
    m_bEnabled = 1;
}

CSStaticText::~CSStaticText() { ReleasePixels(&m_textMask); }

int CSStaticText::Create(CSprite* parent, CRenderWindow*, int32_t id, const plat::Rect& rect, int32_t,
                         const char16_t* text) {
    m_text = text ? text : u"";
    m_bHasText = text != nullptr;
    m_nFontHeight = 0;
    // Wrapped to the rectangle's width, as the sprite is created only afterwards; a failed
    // rendering leaves it uncreated.
    if (!RenderTextMultiline(UIResources().skinImages, &m_textMask, m_text, rect.right - rect.left, 0))
        return 0;
    return CSprite::Create(parent, nullptr, id, rect, 2) ? 1 : 0;
}

int CSStaticText::SetText(const char16_t* text) {
    const std::u16string next = text ? text : u"";
    OwnedBitmap32 mask;
    // Rendered into a local mask first, so the lock is held only for the exchange.
    const int ok = RenderTextMultiline(UIResources().skinImages, &mask, next, Width(), m_nFontHeight);
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    m_text = next;
    m_bHasText = text != nullptr;
    if (!ok)
        return 0;
    TakePixels<Bitmap32>(&m_textMask, &mask);
    m_bDirty = 1;
    return 1;
}

void CSStaticText::GetValue(char16_t* buffer, size_t size) {
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    CopyStringEllipsis(buffer, size, m_bHasText ? m_text.c_str() : u"");
}

bool CSStaticText::Draw(uint32_t) {
    if (!m_bDirty.load())
        return true;
    if (!m_backBuffer.HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    std::memset(back->pixels, 0, back->byteSize);
    const int32_t w = Width(), h = Height();
    CSkinImages& skin = UIResources().skinImages;
    plat::Point& pen = skin.Pen();
    // The height is tested first, so a control small both ways gets the horizontal line.
    if (h < 5) {
        pen = {0, 0};
        DrawLineAA(skin, back, {w, 0}, kSeparatorColour, 10, false, 255);
        if (h > 1) {
            pen = {0, 1};
            DrawLineAA(skin, back, {w, 1}, kSeparatorColour, 10, false, 255);
        }
    } else if (w < 5) {
        pen = {0, 0};
        DrawLineAA(skin, back, {0, h}, kSeparatorColour, 10, false, 255);
        if (w > 1) {
            pen = {1, 0};
            DrawLineAA(skin, back, {1, h}, kSeparatorColour, 10, false, 255);
        }
    } else if (m_textMask.HasPixels() && !m_text.empty()) {
        // A 16-pixel mask in a 40-pixel control starts at y 12. A mask taller than the control
        // wraps the unsigned difference to a huge y, which the next test skips.
        const int64_t y = int64_t((uint32_t(h) - m_textMask.height) >> 1);
        if (y < h)
            DrawTextMask(back, &m_textMask, 0, int32_t(y), SkinColour(kSkinGrey140), nullptr);
    }
    MarkAllDirty();
    return true;
}
