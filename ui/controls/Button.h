// The push button: a face cut from "btn.png", coloured between a grey and
// the accent by a hover level that moves one step per frame, an optional
// picture beside or above the caption, a caption cut with ".." when it does
// not fit (the full text becomes the tooltip), Enter activation, toggle mode
// and a drop-down mark. A click tells an input parent with SM_COMMAND, else
// posts WM_SPRITE_COMMAND to the window.
#pragma once

#include <atomic>
#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

class CSButton : public CDialogControl {
public:
    static constexpr size_t kCaptionUnits = 64;
    static constexpr size_t kTipUnits = 128;
    static constexpr int32_t kPressedLevel = 14;
    static constexpr int32_t kHoverLevels = 6;

    CSButton();
    ~CSButton() override;

    // The window defaults to the parent's. 1, or 0 when the caption, the
    // picture or the face cannot be made.
    int Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer,
               const char16_t* caption, const char16_t* imageName, int32_t imageAboveText);
    void SetCaption(const char16_t* text);
    void SetImage(const char16_t* fileName);
    int ReleaseFace();
    void Click();

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    bool CanFocus() override { return true; }
    void OnCaptureLost() override { m_bHovered = 0; }
    bool OnSetCursor(plat::Point point) override;
    void GetValue(char16_t* buffer, size_t size) override;
    void SetValue(const char16_t*) override {}

    const char16_t* Caption() const { return m_szCaption; }
    const char16_t* TipText() const { return m_szTip; }
    int32_t Level() const { return m_nLevel.load(); }

    // Under the sprite's lock: what Draw reads.
    Bitmap32 m_image;
    Bitmap32 m_captionMask;
    Bitmap32 m_face;
    char16_t m_szCaption[kCaptionUnits] = {};
    char16_t m_szTip[kTipUnits] = {};
    int32_t m_bImageAboveText = 0;
    uint32_t m_nHighlight = 0;
    int32_t m_nFontHeight = 0;  // 0: the rasteriser's 14
    std::atomic<int32_t> m_bHovered{0};
    std::atomic<int32_t> m_nLevel{0};
    std::atomic<int32_t> m_bPressed{0};
    int32_t m_bToggleMode = 0;
    std::atomic<int32_t> m_bDown{0};
    int32_t m_bDropMark = 0;
    int32_t m_bCutCaption = 1;

private:
    bool Inside(plat::Point p) const { return p.x >= 0 && p.y >= 0 && p.x < Width() && p.y < Height(); }
    bool MakeFace(int32_t width, int32_t height);
    // Renders the caption into a new mask; 0 when rendering failed.
    int RenderCaption(const char16_t* text, int32_t widthLimit, Bitmap32* mask, int32_t* cut);
};
