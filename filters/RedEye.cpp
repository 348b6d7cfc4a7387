/*
 * Turns the red of marked eyes down towards the larger of green and blue. Run takes the mask from
 * the parameter block, FindBounds reduces it to a checked box, and BuildEyeMap fills a weight map
 * of just that box. The map is then blurred and drives ApplyCorrection, which works on a fresh
 * copy of the source. Each step depends on the one before: the box members give the map its size
 * and later translate map positions back to picture positions.
 */
#include "filters/RedEye.h"

#include <algorithm>
#include <memory>
#include <new>

#include "filters/GaussBlur.h"
#include "imagecore/ColourPipeline.h"

namespace {

constexpr size_t kRedEyeLevels = 65536;

// Weight 0 .. 255 of a hue by its distance from red on the hue circle.
uint8_t HueWeight(int32_t k) {
    const int32_t d = std::min(k, 65536 - k);
    if (d < 8000)
        return 255;
    if (d < 12000)
        return uint8_t(255 - (d - 8000) * 255 / 4000);
    return 0;
}

// Rises linearly from 0 at 12000 to 255 at 22000, so pale colours such as skin highlights get
// little or no weight; 17000 gives 127.
uint8_t SaturationWeight(int32_t k) {
    if (k < 12000)
        return 0;
    return uint8_t(std::clamp((k - 12000) * 0.0001, 0.0, 1.0) * 255);
}

// Mid tones only: black pupils and bright highlights are left alone.
uint8_t LightnessWeight(int32_t k) {
    if (k < 1000)
        return 0;
    if (k < 3000)
        return uint8_t(255 * (k - 1000) / 3000);
    if (k < 20000)
        return 255;
    // Fades from full weight at 20000 to none at 35000; 27500 gives 127. The lower bound of 0
    // keeps brighter values from turning negative before the cast.
    return uint8_t(std::max(0.0, (35000 - k) * 6.666666666666667e-05) * 255);
}

}  // namespace

int32_t CRedEye::Run() {
    // The block holds the address of a plane pointer, and the plane is read in place, so the mask
    // must stay alive and unchanged until BuildEyeMap has finished.
    const Plane8* const* block = static_cast<const Plane8* const*>(m_pParams);
    m_pMask = block ? *block : nullptr;
    if (!FindBounds() || !BuildEyeMap())
        return 0;
    SetProgress(20);
    OwnedPlane8 soft;
    CGaussBlur blur;
    // The copy back below trusts the map's size, so a result of any other size fails the run.
    // Blurring can give weight to unmarked pixels inside the box, but nothing outside the box is
    // changed.
    if (!blur.BlurPlane(&m_eyeMap, &soft, 1.0) || soft.width != m_eyeMap.width || soft.height != m_eyeMap.height)
        return 0;
    std::copy(soft.pixels, soft.pixels + size_t(soft.width) * soft.height, m_eyeMap.pixels);
    SetProgress(60);
    return ApplyCorrection();
}

int CRedEye::FindBounds() {
    const Plane8* mask = m_pMask;
    const Bitmap64* source = m_pSource;
    if (!mask || !mask->pixels || !source || !source->pixels)
        return 0;
    // A mask of another size would be read outside the picture.
    if (mask->width != source->width || mask->height != source->height)
        return 0;
    const int32_t w = int32_t(mask->width), h = int32_t(mask->height);
    // The box starts inside out, so an empty mask leaves right - left negative and falls to the
    // minimum-size check.
    int32_t left = w, top = h, right = 0, bottom = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = mask->Row(uint32_t(y));
        for (int32_t x = 0; x < w; ++x)
            if (row[x]) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    }
    // In a picture 100 pixels wide the mark may span 4 to 50 columns. The members are set only
    // after these checks pass.
    if (right - left > w / 2 || bottom - top > h / 2 || right - left < 4 || bottom - top < 4)
        return 0;
    m_nLeft = left;
    m_nTop = top;
    m_nRight = right;
    m_nBottom = bottom;
    return 1;
}

int CRedEye::BuildEyeMap() {
    const uint32_t bw = uint32_t(m_nRight - m_nLeft), bh = uint32_t(m_nBottom - m_nTop);
    if (!m_eyeMap.Create(bw, bh))
        return 0;
    // One allocation holds the three tables back to back, each with an entry for every 16-bit
    // value, so any channel value is a valid index.
    std::unique_ptr<uint8_t[]> tables(new (std::nothrow) uint8_t[3 * kRedEyeLevels]);
    if (!tables)
        return 0;
    uint8_t* hueW = tables.get();
    uint8_t* satW = hueW + kRedEyeLevels;
    uint8_t* lightW = satW + kRedEyeLevels;
    for (int32_t k = 0; k < int32_t(kRedEyeLevels); ++k) {
        hueW[k] = HueWeight(k);
        satW[k] = SaturationWeight(k);
        lightW[k] = LightnessWeight(k);
    }
    for (uint32_t y = 0; y < bh; ++y) {
        const uint16_t* src = m_pSource->Row(uint32_t(m_nTop) + y) + size_t(m_nLeft) * 4;
        const uint8_t* mask = m_pMask->Row(uint32_t(m_nTop) + y) + m_nLeft;
        uint8_t* eye = m_eyeMap.Row(y);
        for (uint32_t x = 0; x < bw; ++x) {
            eye[x] = 0;
            if (!mask[x])
                continue;
            uint16_t hsl[4] = {src[x * 4], src[x * 4 + 1], src[x * 4 + 2], src[x * 4 + 3]};
            RgbToHsl64(hsl, 1);
            // Four factors of up to 255 multiply to about 4.2e9, beyond int32_t, hence double. The
            // constant below is 1 / 255^3, which brings the product back to 0 .. 255: full hue and
            // mask weights with 128 and 127 give 63. A zero in any factor clears the pixel.
            const double product = double(hueW[hsl[2]]) * mask[x] * satW[hsl[1]] * lightW[hsl[0]];
            eye[x] = uint8_t(product * 6.030862941101084e-08);
        }
    }
    return 1;
}

int CRedEye::ApplyCorrection() {
    Bitmap64* target = m_pTarget;
    // A failed copy is a failed run: there is no picture to show.
    if (!target || !target->CopyFrom(m_pSource))
        return 0;
    for (int32_t y = m_nTop; y < m_nBottom; ++y) {
        uint16_t* row = target->Row(uint32_t(y));
        const uint8_t* eye = m_eyeMap.Row(uint32_t(y - m_nTop));
        for (int32_t x = m_nLeft; x < m_nRight; ++x) {
            // The map starts at the box's corner, so picture coordinates are shifted by m_nLeft
            // and m_nTop.
            const int32_t e = eye[x - m_nLeft];
            if (!e)
                continue;
            uint16_t* p = row + size_t(x) * 4;
            // Doubling makes the correction complete from a weight of 128 on, making up for
            // partial weights and the softening.
            const int32_t w = std::min(255, e * 2);
            const int32_t grey = std::max(p[1], p[0]);
            // With e = 60 the blend weight is 120, so red 50000 over a grey of 20000 becomes
            // 35882. Green, blue and alpha keep their values.
            p[2] = uint16_t((w * grey + (255 - w) * p[2]) / 255);
        }
    }
    return 1;
}
