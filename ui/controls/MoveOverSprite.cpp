/*
 * Mouse moves set a hover flag and take or give back the window's capture, while Draw reads that
 * flag and eases the alpha towards the matching level.
 */
#include "ui/controls/MoveOverSprite.h"

#include "ui/RenderWindow.h"

CMoveOverSprite::CMoveOverSprite() {
    m_nFlags = 3;
    m_bEnabled = 1;
    m_nAlpha = 0;
}

void CMoveOverSprite::OnMouseMove(plat::Point point, uint32_t flags) {
    CMessageSprite::OnMouseMove(point, flags);
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    if (inside) {
        if (!m_bHovered) {
            m_bHovered = 1;
            if (m_pWindow)
                m_pWindow->SetMouseCapture(this);
        }
    } else {
        m_bHovered = 0;
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
    }
}

bool CMoveOverSprite::Draw(uint32_t) {
    const int32_t before = m_nAlpha.load();
    int32_t alpha = before == 0 ? m_nIdleAlpha : before;
    const int32_t target = m_bHovered ? m_nHoverAlpha : m_nIdleAlpha;
    // Integer division shapes the steps: from 192 towards 255 the alpha goes 213, 227, 236 and
    // settles at 253, where nothing changes and Draw returns false.
    if ((m_bHovered && alpha < target) || (!m_bHovered && alpha > target))
        alpha = (target + 2 * alpha) / 3;
    m_nAlpha = alpha;
    if (alpha == before)
        return false;
    MarkAllDirty();
    m_bDirty = 1;
    return true;
}
