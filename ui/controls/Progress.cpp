/*
 * Draws a turning ring pattern into the sprite's back buffer and lays a small percentage picture
 * over its middle. The work is split by what changes: SampleAt gives the angle and ring of a
 * point, which Draw computes once per radius and keeps, while ValueOf turns such a sample into an
 * opacity for the frame time. SetPercent builds the digit picture ahead of drawing, and Draw only
 * blends it in.
 */
#include "ui/controls/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "imagecore/Resample.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {
constexpr double kPi = 3.14159265359;
}

CSProgress::CSProgress() {
    m_nFlags = 3;
    m_bEnabled = 1;
}

CSProgress::~CSProgress() {
    ReleasePixels(&m_digits);
    ReleasePixels(&m_spare);
}

void CSProgress::Release(int32_t flag) {
    ReleasePixels(&m_spare);
    CBusyIndicatorSprite::Release(flag);
}

// The arc tangent of y / x folds opposite points together, so angles run only from about 90 to 270
// degrees and a gap in ValueOf appears twice, on opposite sides of the ring. With x = 0 the
// quotient is infinite and still gives a quarter turn. For r = 50 the rings lie between 18.5 and
// 20, from 25 to below 37.5, and above 40 to below 50.
CSProgress::RingSample CSProgress::SampleAt(double x, double y, int32_t r) {
    const double R = r;
    const double s = std::sqrt(x * x + y * y);
    // The centre has no direction: it gets the angle of the positive x axis.
    const double arc = (x == 0.0 && y == 0.0) ? 0.0 : std::atan(y / x);
    RingSample sample;
    sample.angle = int16_t((arc + kPi) * 180.0 / kPi);
    if (s < 0.5 * R)
        sample.ring = (s > 0.37 * R && s < 0.4 * R) ? kInnerRing : kNoRing;
    else if (s < 0.75 * R)
        sample.ring = kMiddleRing;
    else if (s <= 0.8 * R)
        sample.ring = kNoRing;
    else
        sample.ring = s < R ? kOuterRing : kNoRing;
    return sample;
}

int32_t CSProgress::ValueOf(RingSample sample, uint32_t t) {
    const int64_t a = sample.angle;
    switch (sample.ring) {
    case kInnerRing:
    case kOuterRing: {
        // The pattern advances one degree per 50 units of t: at t = 5000, u is 100 and the gap
        // covers angles 100 to 110. Adding 360 keeps the remainder from going negative, since u
        // can exceed the angle.
        const int64_t u = (t / 50) % 360;
        const bool gap = ((a - u + 360) % 180) < 11;
        return gap ? 0 : sample.ring == kInnerRing ? 192 : 32;
    }
    case kMiddleRing: {
        // Time is added here, not subtracted, so this ring turns the other way at half the speed,
        // with a gap of 21 degrees (170 to 179 and 0 to 10).
        const int64_t m = (int64_t(t / 100) + a) % 180;
        return (m >= 11 && m <= 169) ? 96 : 0;
    }
    default:
        return 0;
    }
}

int32_t CSProgress::RingValue(double x, double y, int32_t r, uint32_t t) { return ValueOf(SampleAt(x, y, r), t); }

bool CSProgress::Draw(uint32_t now) {
    if (!m_backBuffer.HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    const int32_t r = int32_t(std::min(back->width, back->height) / 2);
    // Distances and angles depend only on the size: worked out once for it.
    if (r != m_nSampledRadius) {
        m_samples.resize(size_t(2 * r) * size_t(2 * r) * 4);
        size_t k = 0;
        for (int32_t i = 0; i < 2 * r; ++i) {
            for (int32_t j = 0; j < 2 * r; ++j) {
                const double x = j - r, y = i - r;
                m_samples[k++] = SampleAt(x + 0.5, y + 0.5, r);
                m_samples[k++] = SampleAt(x, y + 0.5, r);
                m_samples[k++] = SampleAt(x + 0.5, y, r);
                m_samples[k++] = SampleAt(x, y, r);
            }
        }
        m_nSampledRadius = r;
    }
    const uint32_t colour = SkinColour(kSkinGrey255) & 0x00FFFFFFu;
    const RingSample* sample = m_samples.data();
    for (int32_t i = 0; i < 2 * r; ++i) {
        uint32_t* row = back->Row32(uint32_t(i));
        for (int32_t j = 0; j < 2 * r; ++j, sample += 4) {
            const int32_t sum = ValueOf(sample[0], now) + ValueOf(sample[1], now) + ValueOf(sample[2], now) +
                                ValueOf(sample[3], now);
            // Averaging the four samples smooths the ring edges; the result is at most 192, so it
            // fits the alpha byte.
            row[j] = colour | (uint32_t(sum >> 2) << 24);
        }
    }
    if (m_digits.HasPixels())
        AlphaBlendOnto(back, &m_digits, (2 * r - int32_t(m_digits.width)) / 2, (2 * r - int32_t(m_digits.height)) / 2,
                       true, nullptr, 256);
    MarkAllDirty();
    return true;
}

void CSProgress::SetPercent(uint32_t value) {
    if (int32_t(value) == m_nLastValue || !m_bVisible.load())
        return;
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        ReleasePixels(&m_digits);
        m_nLastValue = int32_t(value);
    }
    m_bHasDigits = value <= 99 ? 1 : 0;
    if (m_bHasDigits) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", int(value));
        // The picture is drawn in a local bitmap first, so the lock is held only while the result
        // goes into m_digits.
        OwnedBitmap32 work;
        if (work.Create(42, 27)) {
            std::memset(work.pixels, 0, work.byteSize);
            const Bitmap32List& strip = UIResources().skinImages.digits;
            int32_t k = 0;
            for (const char* c = text; *c; ++c) {
                const int frame = (*c >= '0' && *c <= '9') ? *c - '0' : *c == '+' ? 10 : -1;
                if (frame < 0)
                    continue;
                DrawTextMask(&work, strip.At(size_t(frame)), 20 * k, 0, SkinColour(kSkinGrey192), nullptr);
                ++k;
            }
            std::lock_guard<plat::CRecursiveLock> own(m_lock);
            // A 100 pixel sprite gives f = 32 and a 32 by 16 picture. Above 53 the 42 by 27
            // picture is used unscaled, and f = 1 would make a height of 0.
            const int32_t f = 16 * std::min(Width(), Height()) / 50;
            if (f > 53) {
                m_digits.CopyFrom(&work);
            } else if (f > 1) {
                PixelRect whole;
                work.ScaleTo(&m_digits, uint32_t(f), uint32_t(f / 2), 2, &whole);
            }
        }
    }
    m_bDirty = 1;
}

bool CSProgress::DigitImage(Bitmap32* copy) {
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    return m_digits.HasPixels() && copy->CopyFrom(&m_digits);
}

void CSProgress::Show(int32_t flag) {
    if (!flag) {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        ReleasePixels(&m_digits);
        m_bHasDigits = 0;
    }
    if ((m_bVisible.load() != 0) == (flag != 0))
        return;
    if (flag) {
        m_bVisible = 1;
        m_bDirty = 1;
    } else {
        SetVisible(false);
    }
}
