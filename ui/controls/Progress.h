// The round busy indicator: three rings with gaps turning at different
// speeds, drawn anew every frame while visible, with an optional two-digit
// percentage from the skin's digit strip in the middle.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/WindowSprites.h"

class CSProgress : public CBusyIndicatorSprite {
public:
    CSProgress();
    ~CSProgress() override;

    // Ignored while hidden or for the value last accepted; 100 and above
    // (negative values too, taken unsigned) show no digits.
    void SetPercent(uint32_t value) override;
    void Show(int32_t flag) override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;

    // The ring pattern's value at (x, y) from the centre, for radius r at frame time t.
    static int32_t RingValue(double x, double y, int32_t r, uint32_t t);

    // What of the pattern does not move: the angle in degrees and the ring of a sample.
    enum : uint8_t { kNoRing, kInnerRing, kMiddleRing, kOuterRing };
    struct RingSample {
        int16_t angle = 0;
        uint8_t ring = kNoRing;
    };
    static RingSample SampleAt(double x, double y, int32_t r);
    static int32_t ValueOf(RingSample sample, uint32_t t);

    int32_t LastValue() const { return m_nLastValue; }
    // Copies the digit picture (under the lock); false when there is none.
    bool DigitImage(Bitmap32* copy);

    int32_t m_bHasDigits = 0;
    Bitmap32 m_spare;
    Bitmap32 m_digits;  // under the sprite's lock
    int32_t m_nLastValue = -1;

private:
    std::vector<RingSample> m_samples;  // four per pixel, for m_nSampledRadius; render thread
    int32_t m_nSampledRadius = -1;
};
