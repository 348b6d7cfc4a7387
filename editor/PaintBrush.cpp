// The brush record: its tip, its preview and the dialog run that changes it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "editor/PaintTools.h"
#include "filters/GaussBlur.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

// The larger of an eighth of the short side and a twentieth of the long side, so a long strip
// still gets a useful brush: 4000 by 3000 gives 375, while 4000 by 1000 gives 200 instead of 125.
int32_t BrushSizeLimit(uint32_t width, uint32_t height) {
    const uint32_t shortSide = std::min(width, height), longSide = std::max(width, height);
    // Tiny canvases would give 0: a brush is at least one pixel.
    return std::max<int32_t>(1, int32_t(std::max(shortSide / 8, longSide / 20)));
}

// Upper half unchanged, lower half pulled down: 64 becomes (128 - 32) * 64 / 128 = 48 and 1
// becomes 0. At 127 the result is still 127, so the two halves join without a step.
uint8_t BrushTone(uint8_t m) {
    if (m >= 128)
        return m;
    const int32_t e = 128 - m;
    return uint8_t((128 - e * e / 128) * m / 128);
}

bool PaintBrush::BuildTip() {
    const int32_t S = std::max(1, size), F = std::clamp(softness, 0, 100);
    // Softness widens the square to leave room for the blurred rim. Size 6 at softness 40 gives D
    // = 9 and a tip 10 pixels wide, and the blur below gets 6 * 40 / 400 = 0.6.
    const double D = (F / 80.0 + 1.0) * S;
    const uint32_t N = uint32_t(D + 1.0);
    const double c = D / 2.0, r = S / 2.0;
    OwnedPlane8 disc;
    if (!disc.Create(N, N)) {
        tip.Release();
        return false;
    }
    for (uint32_t i = 0; i < N; ++i) {
        uint8_t* row = disc.Row(i);
        for (uint32_t j = 0; j < N; ++j) {
            // Distance from the centre. Coverage falls from 255 to 0 over the one pixel around the
            // radius, which smooths the edge even at softness 0.
            const double t = std::sqrt((i - c) * (i - c) + (j - c) * (j - c));
            if (t > r + 0.5)
                row[j] = 0;
            else if (t > r - 0.5)
                row[j] = uint8_t(255 - int32_t((t - r + 0.5) * 255));
            else
                row[j] = 255;
        }
    }
    if (F != 0) {
        OwnedPlane8 blurred;
        CGaussBlur blur;
        if (!blurred.Create(N, N) || !blur.BlurPlane(&disc, &blurred, double(S) * F / 400.0)) {
            // A failed build leaves no tip rather than an outdated one; BuildPreview and the
            // painting code test HasPixels.
            tip.Release();
            return false;
        }
        TakePixels<Plane8>(&disc, &blurred);
    }
    // The tone curve thins the faint rim of the tip.
    for (uint32_t i = 0; i < N; ++i) {
        uint8_t* row = disc.Row(i);
        for (uint32_t j = 0; j < N; ++j)
            row[j] = BrushTone(row[j]);
    }
    TakePixels<Plane8>(&tip, &disc);
    return true;
}

namespace paintbrush {

// The tip as light grey with its coverage (and the opacity) as alpha.
void DrawTipPixels(const PaintBrush& brush, Bitmap32* target, uint32_t left, uint32_t top) {
    const uint32_t N = brush.tip.width;
    // The added 10 keeps a tip of opacity 0 faintly visible, at 10/110 of its strength; opacity
    // 100 gives 110/110. The square root lifts weak coverage, so 64 shows as 127.
    const int32_t weight = std::clamp(brush.opacity, 0, 100) + 10;
    for (uint32_t i = 0; i < N; ++i) {
        const uint8_t* src = brush.tip.Row(i);
        uint32_t* dst = target->Row32(top + i) + left;
        for (uint32_t j = 0; j < N; ++j) {
            const uint32_t a = uint32_t(int32_t(std::sqrt(src[j] / 255.0) * 255.0) * weight / 110);
            dst[j] = (a << 24) | 0xF0F0F0u;
        }
    }
}

}  // namespace paintbrush

// An existing tip is drawn as it stands, so BuildTip must run first after a change of size or
// softness. Opacity is read at drawing time. Without a tip the preview is one transparent pixel.
bool PaintBrush::BuildPreview(int32_t side) {
    if (!tip.HasPixels())
        BuildTip();
    if (!tip.HasPixels() || side < 1) {
        if (!preview.Create(1, 1))
            return false;
        preview.Row32(0)[0] = 0;
        return true;
    }
    const uint32_t s = uint32_t(side), N = tip.width;
    if (N <= s) {
        if (!preview.Create(s, s))
            return false;
        std::memset(preview.pixels, 0, preview.byteSize);
        paintbrush::DrawTipPixels(*this, &preview, (s - N) / 2, (s - N) / 2);
        return true;
    }
    OwnedBitmap32 whole, scaled;
    if (!whole.Create(N, N))
        return false;
    paintbrush::DrawTipPixels(*this, &whole, 0, 0);
    if (!whole.ScaleTo(&scaled, s, s, 2, nullptr))
        return false;
    // A scaled preview says which size it shows.
    CSkinImages& skin = UIResources().skinImages;
    OwnedBitmap32 label;
    {
        std::lock_guard<CSkinImages> skinLock(skin);
        const std::string digits = std::to_string(size);
        const std::u16string text(digits.begin(), digits.end());
        if (RenderTextUnlocked(skin, text, &label, nullptr, 10, 0, nullptr) && label.HasPixels())
            DrawTextMask(&scaled, &label, 0, 0, SkinColour(kSkinGrey192), nullptr);
    }
    TakePixels<Bitmap32>(&preview, &scaled);
    return true;
}

bool PaintBrush::RunDialog(int32_t limit, plat::Point anchor) {
    CBrushDlg dialog;
    dialog.m_brush.size = size;
    dialog.m_brush.softness = softness;
    dialog.m_brush.opacity = opacity;
    // The range is kept at 1 or more even for a limit of 0.
    dialog.m_nMaxSize = std::min(std::max(limit, 1), kBrushMaxSize);
    dialog.m_anchor = anchor;
    dialog.m_bSizeOnly = 0;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CBrushDlg::kTemplateId, rect))
        return false;
    const int32_t code = dialog.RunModal();
    dialog.Detach();
    // The dialog's copy of the tip and preview goes with it.
    if (code != 1)
        return false;
    size = dialog.m_brush.size;
    softness = dialog.m_brush.softness;
    opacity = dialog.m_brush.opacity;
    // Only the tip is rebuilt here; the caller refreshes the preview. A failed build still returns
    // true, with the tip empty.
    BuildTip();
    return true;
}

void PaintBrush::Release() {
    ReleasePixels(&preview);
    tip.Release();
}
