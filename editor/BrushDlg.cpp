// The brush dialog: three sliders and the preview square above the separator.
#include <mutex>

#include "editor/PaintTools.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Slider.h"
#include "ui/resources/Primitives.h"

CBrushDlg::CBrushDlg() = default;

CBrushDlg::~CBrushDlg() = default;

// All four controls are looked up before anything is changed, so a template that lacks one, or has
// another kind of control under a slider's id, fails with the brush and the sliders untouched.
bool CBrushDlg::OnInitDialog() {
    m_pSize = dynamic_cast<CSliderSprite*>(GetControl(kSizeId));
    m_pSoft = dynamic_cast<CSliderSprite*>(GetControl(kSoftId));
    m_pOpacity = dynamic_cast<CSliderSprite*>(GetControl(kOpacityId));
    CDialogControl* separator = GetControl(kSeparatorId);
    if (!m_pSize || !m_pSoft || !m_pOpacity || !separator)
        return false;
    // Scale 1 makes the raw slider value the brush's own unit, which TakeSliders relies on when it
    // divides by the scale. The minimum must not exceed the maximum, or std::clamp is undefined;
    // the std::max(1, m_nMaxSize) below keeps that true for a size limit of 0.
    const auto setRange = [](CSliderSprite* slider, int32_t minimum, int32_t maximum, int32_t value) {
        slider->m_nMin = minimum;
        slider->m_nMax = maximum;
        slider->m_nScale = 1;
        slider->m_nValue = std::clamp(value, minimum, maximum);
        slider->UpdateValueLabel();
        slider->m_bDirty = 1;
    };
    setRange(m_pSize, 1, std::max(1, m_nMaxSize), m_brush.size);
    // The softness slider keeps its own range; the change is told as a move would be.
    m_pSoft->SetScaledValue(m_brush.softness, true);
    setRange(m_pOpacity, 1, 100, m_brush.opacity);
    m_pSoft->m_bEnabled = m_bSizeOnly ? 0 : 1;
    m_pOpacity->m_bEnabled = m_bSizeOnly ? 0 : 1;
    // An anchor x of -1 leaves the dialog where it is; only x is tested.
    if (m_anchor.x != -1)
        SetRect(m_anchor.x, m_anchor.y, Width(), Height());
    // The preview square: centred in the band between the title and the separator.
    plat::Rect r{10, 40, Width() - 10, separator->m_rect.top - 10};
    // The longer side is trimmed to the shorter one, the odd pixel going to the right or bottom.
    // At 200 x 161, d is 39: left moves by 19 and right by 20, which leaves 161 x 161.
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w > h) {
        const int32_t d = w - h;
        r.left += d / 2;
        r.right -= d - d / 2;
    } else if (h > w) {
        const int32_t d = h - w;
        r.top += d / 2;
        r.bottom -= d - d / 2;
    }
    {
        // Draw reads the square and the preview under this same lock, so both change together.
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        m_previewRect = r;
        m_brush.BuildTip();
        m_brush.BuildPreview(r.right - r.left);
    }
    return true;
}

// Reads all three sliders again whichever one moved, and rebuilds the tip and the preview from
// them. A change told before OnInitDialog has found the sliders is ignored.
void CBrushDlg::TakeSliders() {
    if (!m_pSize || !m_pSoft || !m_pOpacity)
        return;
    // The division drops the fraction, so a value of 250 at scale 100 gives 2; a scale of 0 counts
    // as 1.
    const auto value = [](const CSliderSprite* s) { return s->m_nValue.load() / std::max(1, s->m_nScale.load()); };
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        m_brush.size = value(m_pSize);
        m_brush.softness = value(m_pSoft);
        m_brush.opacity = value(m_pOpacity);
        m_brush.BuildTip();
        m_brush.BuildPreview(m_previewRect.right - m_previewRect.left);
    }
    m_bDirty = 1;
}

int32_t CBrushDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_SLIDER_CHANGED)
        TakeSliders();
    // A slider change still goes on to the base class, whose result is the answer for every
    // message.
    return CDialogSprite::OnSpriteMessage(message);
}

bool CBrushDlg::Draw(uint32_t now) {
    if (!CDialogSprite::Draw(now) || !m_backBuffer.HasPixels())
        return false;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    // The base class has already drawn the dialog, so a missing preview still counts as a drawing.
    if (!m_brush.preview.HasPixels())
        return true;
    const plat::Rect r = m_previewRect;
    // The square is clipped to the back buffer, since Row32 and the row index must stay inside it.
    // The black ground comes first because the preview is blended over it.
    for (int32_t y = std::max(0, r.top); y < std::min(r.bottom, int32_t(m_backBuffer.height)); ++y) {
        uint32_t* row = m_backBuffer.Row32(uint32_t(y));
        for (int32_t x = std::max(0, r.left); x < std::min(r.right, int32_t(m_backBuffer.width)); ++x)
            row[x] = 0xFF000000u;
    }
    AlphaBlendOnto(&m_backBuffer, &m_brush.preview, r.left, r.top, false, nullptr, 256);
    return true;
}
