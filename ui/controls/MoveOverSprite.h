// The base of the controls that brighten while the mouse is over them: the
// sprite alpha moves a third of the way towards the hover or the idle opacity
// in every frame. The sprite holds the mouse capture while hovered so that it
// sees the mouse leave.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/MessageSprite.h"

class CMoveOverSprite : public CDialogControl {
public:
    CMoveOverSprite();

    // Forwards to the child under the point, then tracks hovering.
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    // One alpha step; true when the alpha changed.
    bool Draw(uint32_t now) override;

    int32_t m_nIdleAlpha = 192;
    int32_t m_nHoverAlpha = 255;
    std::atomic<int32_t> m_bHovered{0};  // UI thread writes, Draw reads
};
