// Short-lived top-level sprites of the window: the click wave, a white ring
// growing from the click point and fading in half a second, and the fade
// effect, a picture of an area that glows, blurs and fades out in about a
// dozen frames. The window creates them (CreateClickWave, StartFadeOut) and
// the frame that finds them finished drops and deletes them.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/Sprite.h"

class CClickWave : public CAnimationSprite {
public:
    static constexpr int32_t kDurationMs = 500;
    static constexpr int32_t kLayer = 205;
    static constexpr int32_t kRadius = 100;

    CClickWave();

    // The start and end ticks come from the window's clock, the one the frames are drawn with.
    bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer);
    bool Update(uint32_t now) override;
};

class CSFadeEffect : public CSprite {
public:
    static constexpr int32_t kMargin = 10;
    static constexpr int32_t kLayer = 170;
    static constexpr int32_t kAlphaStep = 24;
    static constexpr int32_t kMaxUpdates = 12;

    CSFadeEffect();
    ~CSFadeEffect() override;

    // The picture to fade, brightened a quarter of the way to white inside a
    // transparent margin; `opaque` makes its alpha 255.
    void SetImage(const Bitmap32* source, bool opaque);
    bool Update(uint32_t now) override;

    Bitmap32 m_image;
    int32_t m_nCounter = 0;

private:
    // The half-size picture and the blurred one of a step, kept from frame to
    // frame so that a step allocates nothing.
    OwnedBitmap32 m_half;
    OwnedBitmap32 m_work;
    // The blur of the first step, made with the picture (by the thread that
    // starts the fade) so that the first frame of the fade only brightens it.
    bool m_bFirstBlurReady = false;
};
