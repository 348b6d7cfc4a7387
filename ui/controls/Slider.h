// The horizontal value slider: a track with a draggable thumb, a minus button
// at the left, a plus button and a value button at the right. The value is an
// integer shown divided by a scale (raw 15 with scale 10 shows 1.5). The
// value button asks for a typed value (a number or a fraction). Every change
// the user makes is told to an input parent with SM_SLIDER_CHANGED (word
// parameter: the raw value, long parameter: the scale); a drag tells once, at
// its end.
//
// Owners set the range, scale, suffix and value after creation and call
// UpdateValueLabel; they keep the maximum above the minimum and the scale at
// least 1. A slider too narrow for a travel area (65 pixels or less) steps by
// 1 and neither jumps nor drags.
//
// Threads: user-interface thread; Draw on the render thread reads the atomics
// and the images under the draw lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/controls/Button.h"
#include "ui/controls/MoveOverSprite.h"

class CSliderSprite : public CMoveOverSprite {
public:
    enum : int32_t { kMinusId = 1, kPlusId = 2, kValueId = 10 };
    static constexpr int32_t kThumbHeight = 14;

    CSliderSprite();
    ~CSliderSprite() override;

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    void OnChar(uint32_t, uint32_t, uint32_t) override {}
    void OnKeyUp(int32_t, uint32_t) override {}
    bool CanFocus() override { return true; }
    void OnCaptureLost() override;
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void GetValue(char16_t* buffer, size_t size) override;
    void SetValue(const char16_t* text) override;

    // value = x * scale, rounded half away from zero and clamped. Reported:
    // SM_SLIDER_CHANGED even when the value stayed.
    void SetScaledValue(double x, bool report);
    double GetScaledValue() const { return double(m_nValue.load()) / m_nScale.load(); }
    void UpdateValueLabel();
    // Raw units per button, key or wheel step.
    int32_t Step() const;
    // The travel area of the thumb and where the thumb stands.
    plat::Rect TrackRect() const;
    plat::Rect ThumbRect() const;
    // Asks for a typed value through the message-box service.
    void AskValue();

    std::atomic<int32_t> m_nMax{100};
    std::atomic<int32_t> m_nMin{0};
    std::atomic<int32_t> m_nValue{0};
    std::atomic<int32_t> m_nScale{1};
    char16_t m_szSuffix[8] = {};
    CSButton m_plus;
    CSButton m_minus;
    CSButton m_valueButton;
    int32_t m_bDragging = 0;

private:
    int32_t ThumbWidth() const { return m_thumb.HasPixels() ? int32_t(m_thumb.width) : 0; }
    // The raw value a drag to x gives, unclamped.
    double DragValue(int32_t x) const;
    void EndDrag(int32_t x);
    void Report();
    void SetHandCursor(bool hand);
    // Hands a button event to the button under the point; false when there is none.
    bool ForwardToButton(void (CMessageSprite::*handler)(plat::Point, uint32_t), plat::Point point, uint32_t flags);

    int32_t m_nDragStartX = 0;
    double m_dDragStartValue = 0;
    OwnedBitmap32 m_track;  // the skin bar stretched to the width, rebuilt when it changes
    OwnedBitmap32 m_barSkin;
    OwnedBitmap32 m_thumb;
};
