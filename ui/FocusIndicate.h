// The focus frame: a small keyboard badge in the top-left corner of the
// sprite that has the keyboard focus, bright when the focus came from the
// keyboard and fading to faint. The window places it and sets its target.
#pragma once

#include "imagecore/PixelRecords.h"
#include "ui/WindowSprites.h"

class CSFocusIndicate : public CFocusFrameSprite {
public:
    static constexpr int32_t kFaintAlpha = 32;
    static constexpr int32_t kFadeStep = 12;

    ~CSFocusIndicate() override;

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool OnCreate() override;
    bool Draw(uint32_t now) override;

    Bitmap32 m_badge;  // kbd.png
};
