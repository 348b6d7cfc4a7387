/*
 * Draws two self-ending sprites, pixel by pixel, into their back buffers. An Update takes the
 * frame lock, if there is one, before the sprite's own lock, then works out one step and marks the
 * sprite dirty. The ring's size and opacity follow from the ticks stored by Create, so its length
 * does not depend on the frame rate. The fade counts calls instead: SetImage prepares the picture,
 * and from the second step on each result is the input of the next. At the end both report through
 * MarkFinished and leave their removal to the window.
 */
#include "ui/Effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imagecore/Resample.h"
#include "ui/RenderWindow.h"

// ------------------------------------------------------------------ click wave

CClickWave::CClickWave() {
    m_nFlags = 0x1;
    m_bOwned = 1;
}

bool CClickWave::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer) {
    // An explicit window wins over the parent's; with neither, the platform's tick count serves.
    // The ticks are in place before the base Create runs.
    const CRenderWindow* w = window ? window : parent ? parent->m_pWindow : nullptr;
    const uint32_t now = w && w->Wnd() ? w->Wnd()->Now() : plat::TickCount();
    m_nStartTick = int32_t(now);
    m_nEndTick = int32_t(now + kDurationMs);
    return CSprite::Create(parent, window, id, rect, layer);
}

bool CClickWave::Update(uint32_t now) {
    std::unique_lock<plat::CRecursiveLock> frame;
    if (plat::CRecursiveLock* lock = FrameLock())
        frame = std::unique_lock<plat::CRecursiveLock>(*lock);
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    if (!EnsureBackBuffer())
        return false;
    // Differences of the wrapping millisecond clock.
    const int32_t elapsed = int32_t(now - uint32_t(m_nStartTick));
    // Unsigned subtraction survives the wrap: a start at 0xFFFFFF00 ends at 0x000000F4, and the
    // span is still 500.
    const int32_t span = int32_t(uint32_t(m_nEndTick) - uint32_t(m_nStartTick));
    // An empty span counts as finished, and a tick from before the start counts as the start.
    const double t = std::clamp(span > 0 ? double(elapsed) / span : 1.0, 0.0, 1.0);
    int32_t m;
    if (elapsed < span) {
        // m falls from 255 towards 0: at 250 of 500 ms t is 0.5 and m is 127. Before the end t *
        // 256 stays below 256, so the byte cannot wrap.
        m = uint8_t(255 - int32_t(t * 256));
    } else {
        MarkAllDirty();
        if (m_pWindow)
            m_pWindow->MarkFinished(this);
        m = 0;
    }
    if (!m_backBuffer.HasPixels())
        return true;
    // The ring is 20 pixels wide: m = 255 gives radii 10 and -10, a full disc, m = 127 gives 55
    // and 35, and m = 0 ends near 99.6.
    const double R = (255 - m) * 90 / 256.0 + 10, r = R - 20;
    const double cx = m_backBuffer.width / 2.0, cy = m_backBuffer.height / 2.0;
    // Opacity starts at 63, is 31 at half time and 0 at the end, so the last picture is blank.
    const uint32_t ring = 0x00FFFFFFu | (uint32_t(m / 4) << 24);
    for (uint32_t y = 0; y < m_backBuffer.height; ++y) {
        uint32_t* row = m_backBuffer.Row32(y);
        const double dy = y - cy;
        for (uint32_t x = 0; x < m_backBuffer.width; ++x) {
            const double dx = x - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            row[x] = (d > r && d < R) ? ring : 0;
        }
    }
    MarkAllDirty();
    return true;
}

// ------------------------------------------------------------------ fade effect

CSFadeEffect::CSFadeEffect() {
    m_bOwned = 1;
    m_nAlpha = 255;
}

CSFadeEffect::~CSFadeEffect() { ReleasePixels(&m_image); }

void CSFadeEffect::SetImage(const Bitmap32* source, bool opaque) {
    if (!source || !source->HasPixels())
        return;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    // Cleared before the rebuild, so that a failed Create does not leave the former picture's blur
    // marked as ready.
    m_bFirstBlurReady = false;
    if (!m_image.Create(source->width + 2 * kMargin, source->height + 2 * kMargin))
        return;
    std::memset(m_image.pixels, 0, m_image.byteSize);
    for (uint32_t y = 0; y < source->height; ++y) {
        const uint32_t* from = source->Row32(y);
        uint32_t* to = m_image.Row32(y + kMargin) + kMargin;
        for (uint32_t x = 0; x < source->width; ++x) {
            const uint32_t p = from[x];
            uint32_t out = opaque ? 0xFF000000u : (p & 0xFF000000u);
            // Three quarters of the colour plus a quarter of 255: 0 becomes 63, 100 becomes 138
            // and 255 stays.
            for (int shift = 0; shift < 24; shift += 8)
                out |= ((3 * ((p >> shift) & 0xFF) + 255) / 4) << shift;
            to[x] = out;
        }
    }
    // The blur is of use only to the step at count 0; later steps overwrite m_work.
    m_bFirstBlurReady = m_nCounter == 0 && Bitmap32::GaussBlur(&m_image, &m_work, 1);
}

namespace {

// Every colour byte v becomes v * gain, or 255 from `limit` on; into `to`,
// which may be the picture itself.
void Brighten(const Bitmap32& image, uint32_t gain, uint32_t limit, Bitmap32& to) {
    uint32_t table[256];
    // The limit must keep v * gain within a byte, or packing would spill into the next colour: 85
    // * 3 is 255 and 63 * 4 is 252.
    for (uint32_t v = 0; v < 256; ++v)
        table[v] = v < limit ? v * gain : 255;
    ForEachRowBand(image.height, image.width, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const uint32_t* p = image.Row32(y);
            uint32_t* out = to.Row32(y);
            for (uint32_t x = 0; x < image.width; ++x) {
                const uint32_t v = p[x];
                out[x] = (v & 0xFF000000u) | table[v & 0xFF] | table[(v >> 8) & 0xFF] << 8 |
                         table[(v >> 16) & 0xFF] << 16;
            }
        }
    });
}

bool SameSize(const Bitmap32& a, const Bitmap32& b) {
    return a.HasPixels() && b.HasPixels() && a.width == b.width && a.height == b.height;
}

// Copies the picture into the back buffer when both have one size.
void CopyInto(Bitmap32& back, const Bitmap32& picture) {
    if (SameSize(back, picture))
        std::memcpy(back.pixels, picture.pixels, back.byteSize);
}

}  // namespace

bool CSFadeEffect::Update(uint32_t) {
    std::unique_lock<plat::CRecursiveLock> frame;
    if (plat::CRecursiveLock* lock = FrameLock())
        frame = std::unique_lock<plat::CRecursiveLock>(*lock);
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    // Failing here leaves alpha and counter alone, so the fade waits instead of skipping a step.
    if (!EnsureBackBuffer())
        return false;
    const int32_t alpha = m_nAlpha.load();
    if (alpha == 255) {
        m_nAlpha = 254;
    } else {
        // After 255 and 254 the alpha goes 230, 206 and so on to 14; the twelfth call finds -10
        // and ends the fade. The counter ends it even if the alpha is raised in between.
        const int32_t next = alpha - kAlphaStep;
        if (next < 0 || m_nCounter >= kMaxUpdates) {
            m_nAlpha = 0;
            MarkAllDirty();
            if (m_pWindow)
                m_pWindow->MarkFinished(this);
            return true;
        }
        m_nAlpha = next;
    }
    if (m_image.HasPixels()) {
        if (m_nCounter == 0) {
            // The first step leaves the picture as it is: brightened straight into the back buffer.
            if ((m_bFirstBlurReady || Bitmap32::GaussBlur(&m_image, &m_work, 1)) && SameSize(m_backBuffer, m_work))
                Brighten(m_work, 3, 86, m_backBuffer);
            m_bFirstBlurReady = false;
        } else {
            PixelRect whole;
            // The half size is at least one pixel each way. The blurred picture is enlarged back
            // into m_image, so blur and glow build up from step to step.
            if (m_image.ScaleTo(&m_half, std::max(m_image.width / 2, 1u), std::max(m_image.height / 2, 1u), 1,
                                &whole) &&
                Bitmap32::GaussBlur(&m_half, &m_work, 2)) {
                Brighten(m_work, 4, 64, m_work);
                if (Width() > 0 && Height() > 0 &&
                    Bitmap32::ScaleBilinear(&m_work, &m_image, uint32_t(Width()), uint32_t(Height())))
                    CopyInto(m_backBuffer, m_image);
            }
        }
        ++m_nCounter;
        MarkAllDirty();
    }
    return true;
}
