// What the render window asks of its shared sprites and of the popup menu,
// beyond the sprite bases. The window frame, busy indicator, tooltip, focus
// frame, base layer and menu derive from these; the window holds them through
// these bases and works without any of them until they are installed.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

// The keyboard focus frame (a plain sprite, layer 170).
class CFocusFrameSprite : public CSprite {
public:
    // The sprite that has the keyboard focus, or null. Written by the window
    // under its frame lock, read by Draw on the render thread.
    CSprite* m_pTarget = nullptr;
};

// The tooltip balloon (layer 171).
class CTooltipSprite : public CMessageSprite {
public:
    // 0 when the text cannot be rendered.
    virtual int SetText(const char16_t* text) = 0;
    // Width and height of the rendered text.
    virtual plat::Point TextSize() const = 0;

    int32_t m_bOpaque = 0;  // the style flag of CRenderWindow::ShowTooltip
};

// The busy indicator (layer 161).
class CBusyIndicatorSprite : public CDialogControl {
public:
    // 1 shows; 0 drops the picture, resets the state and hides.
    virtual void Show(int32_t flag) = 0;
    // How far the work has come, in percent, shown while visible.
    virtual void SetPercent(uint32_t) {}
};

// The base layer that can dim the window behind a modal dialog (layer 159).
class CBaseLayerSprite : public CMessageSprite {
public:
    // Takes a darkened grey copy of the image (the window's back buffer).
    virtual void SetImage(const Bitmap32* image) = 0;
};

// The popup menu, as CRenderWindow::PopupMenuAt places it.
class CPopupMenuSprite : public CPopupSprite {
public:
    // Fills m_nMenuWidth and m_nContentHeight; false when the menu cannot be shown.
    virtual bool Measure() = 0;

    int32_t m_nMenuWidth = 0;
    int32_t m_nContentHeight = 0;
    uint8_t m_bOpensUpward = 0;
    uint8_t m_bOpensLeftward = 0;
    int32_t m_nAnchorY = 0;  // window coordinates
    CMessageSprite* m_pReceiver = nullptr;
};
