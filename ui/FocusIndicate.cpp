/*
 * Keeps a keyboard badge over the focus target: SetRect restarts it at full strength, and Draw
 * dims it step by step and hides the sprite once the target is gone or invisible.
 */
#include "ui/FocusIndicate.h"

#include <algorithm>
#include <cstring>

#include "ui/SpriteRegistry.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

CSFocusIndicate::~CSFocusIndicate() { ReleasePixels(&m_badge); }

void CSFocusIndicate::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    m_nAlpha = 255;
    MarkAllDirty();
    CFocusFrameSprite::SetRect(x, y, width, height);
    m_bDirty = 1;
}

bool CSFocusIndicate::OnCreate() { return LoadBasicPicture(&m_badge, u"kbd.png") != 0; }

bool CSFocusIndicate::Draw(uint32_t) {
    // From 255 the alpha falls by 12 a call to 39, then stops at 32 on the 19th; a start at or
    // below 32 stays.
    if (m_nAlpha.load() > kFaintAlpha) {
        m_bDirty = 1;
        m_nAlpha = std::max(m_nAlpha.load() - kFadeStep, kFaintAlpha);
    }
    CSprite* target = m_pTarget;
    // The registry is asked before the target is read, as the stored pointer can outlive its
    // sprite.
    const bool gone = !target || !IsSpriteAlive(target) ||
                      (target->m_pParent && IsSpriteAlive(target->m_pParent) &&
                       !target->m_pParent->IsEffectivelyVisible()) ||
                      !target->m_bVisible.load();
    if (gone) {
        m_nAlpha = 0;
        if (m_bVisible.load())
            SetVisible(false);
        return false;
    }
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    std::memset(m_backBuffer.pixels, 0, m_backBuffer.byteSize);
    if (m_backBuffer.width > 40 && m_backBuffer.height > 40)
        AlphaBlendOnto(&m_backBuffer, &m_badge, 1, 1, true, nullptr, 256);
    MarkAllDirty();
    return true;
}
