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

int32_t CSProgress::RingValue(double x, double y, int32_t r, uint32_t t) {
    const double R = r;
    const int64_t d = t / 100;
    const int64_t u = (t / 50) % 360;
    const double s = std::sqrt(x * x + y * y);
    // The centre has no direction: it gets the angle of the positive x axis.
    const double arc = (x == 0.0 && y == 0.0) ? 0.0 : std::atan(y / x);
    const int64_t a = int64_t((arc + kPi) * 180.0 / kPi);
    const bool gap = ((a - u + 360) % 180) < 11;
    if (s < 0.5 * R)
        return (s > 0.37 * R && s < 0.4 * R && !gap) ? 192 : 0;
    if (s < 0.75 * R) {
        const int64_t m = (d + a) % 180;
        return (m >= 11 && m <= 169) ? 96 : 0;
    }
    if (s <= 0.8 * R)
        return 0;
    return (s < R && !gap) ? 32 : 0;
}

bool CSProgress::Draw(uint32_t now) {
    if (!m_backBuffer.HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    const int32_t r = int32_t(std::min(back->width, back->height) / 2);
    const uint32_t colour = SkinColour(kSkinGrey255) & 0x00FFFFFFu;
    for (int32_t i = 0; i < 2 * r; ++i) {
        uint32_t* row = back->Row32(uint32_t(i));
        const double y = i - r;
        for (int32_t j = 0; j < 2 * r; ++j) {
            const double x = j - r;
            const int32_t sum = RingValue(x + 0.5, y + 0.5, r, now) + RingValue(x, y + 0.5, r, now) +
                                RingValue(x + 0.5, y, r, now) + RingValue(x, y, r, now);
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
