/*
 * Merges two or three photos, ranked by brightness, into one picture, with sliders for the
 * weights, the enhancement and the radius. AddSource collects the photos first; OnInitDialog then
 * sorts them from dark to bright, builds a document with a single layer from one of them and sets
 * up the sliders. After that a slider change arrives in OnSpriteMessage, BalanceWeights adjusts
 * the other weights, and StartRun turns the slider values into merge parameters. The dark, middle
 * and bright pointers lead into m_sources, so the list must stay unchanged from OnInitDialog until
 * Release.
 */
#include "enlarger/HDRDialog.h"

#include <algorithm>

#include "imagecore/ColourPipeline.h"
#include "imagecore/Layer.h"
#include "platform/Text.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Slider.h"

CHDRDialog::CHDRDialog() { InitHDRMergeParams(&m_params); }

CHDRDialog::~CHDRDialog() {
    // A merge of this dialog may still read the sources.
    if (OwnRunBusy(this))
        WaitForAlgorithmIdle(nullptr);
}

bool CHDRDialog::AddSource(const char16_t* path, const char16_t* name, uint8_t brightness,
                           const MergeSourceRecord& alignment) {
    HdrSource source;
    plat::StrCopy(source.path, HdrSource::kPathUnits, path ? path : u"");
    CopyStringEllipsis(source.name, HdrSource::kNameUnits, name);
    source.brightness = brightness;
    source.alignment = alignment;
    // The bitmap sits behind a pointer, so its address holds when the list grows or is sorted and
    // the elements move. A photo that fails to load or convert is never added.
    source.pixels = std::make_unique<OwnedBitmap64>();
    OwnedBitmap32 picture;
    if (!path || !picture.LoadFile(path) || !picture.HasPixels() ||
        !source.pixels->FromBitmap32(&picture, kColourModeSrgb))
        return false;
    m_sources.push_back(std::move(source));
    return true;
}

void CHDRDialog::Release(int32_t flag) {
    // The order matters: a running merge reads the photos, so it has to end before the list is
    // cleared. The pointers to photos and controls are set to null before their targets go, and a
    // later StartRun or BalanceWeights returns at once.
    if (OwnRunBusy(this))
        WaitForAlgorithmIdle(m_pWindow);
    m_pBright = m_pMiddle = m_pDark = nullptr;
    m_pShadow = m_pMiddleSlider = m_pHighlight = m_pEnhance = m_pRadius = nullptr;
    m_params.dark = m_params.middle = m_params.bright = m_params.base = nullptr;
    m_sources.clear();
    CFilterDialog::Release(flag);
}

// The layer gets its own copy of the pixels, so changes to the document leave the photo intact for
// the next merge. Until InsertOwned succeeds the layer belongs to this method, which deletes it on
// each failure.
bool CHDRDialog::BuildDocument(const HdrSource& source) {
    auto* layer = new (std::nothrow) CZKLayer;
    if (!layer || !source.pixels || !layer->pixels.CopyFrom(source.pixels.get())) {
        delete layer;
        return false;
    }
    layer->x = layer->y = 0;
    layer->addedLayer = 0;
    CopyStringEllipsis(layer->name, kLayerNameLength, source.name);
    m_document.ClearLayers();
    if (!InsertOwned(m_document.layers, 0, layer)) {
        delete layer;
        return false;
    }
    m_document.currentLayer = 0;
    plat::StrCopy(m_document.path, kDocPathLength, source.path);
    m_document.width = layer->pixels.width;
    m_document.height = layer->pixels.height;
    return true;
}

bool CHDRDialog::OnInitDialog() {
    const size_t n = m_sources.size();
    if (n < 2 || n > 3)
        return false;
    // Equal brightness keeps the order the photos were chosen in.
    std::stable_sort(m_sources.begin(), m_sources.end(),
                     [](const HdrSource& a, const HdrSource& b) { return a.brightness < b.brightness; });
    // Taken only after the sort, which moves the elements. With two photos m_pMiddle is null, and
    // StartRun tells the two cases apart by that.
    m_pDark = &m_sources.front();
    m_pMiddle = n == 3 ? &m_sources[1] : nullptr;
    m_pBright = &m_sources.back();
    if (!BuildDocument(n == 2 ? m_sources[0] : m_sources[1]))
        return false;
    if (!CFilterDialog::OnInitDialog())
        return false;

    m_pShadow = dynamic_cast<CSliderSprite*>(GetControl(kShadow));
    m_pHighlight = dynamic_cast<CSliderSprite*>(GetControl(kHighlight));
    m_pMiddleSlider = dynamic_cast<CSliderSprite*>(GetControl(kMiddle));
    m_pEnhance = dynamic_cast<CSliderSprite*>(GetControl(kEnhance));
    m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kRadius));
    if (!m_pShadow || !m_pHighlight || !m_pMiddleSlider || !m_pEnhance || !m_pRadius)
        return false;
    const bool three = n == 3;
    // The weights start with a sum of 100, which BalanceWeights then aims to keep: 20 + 50 + 30
    // for three photos, 30 + 70 + 0 for two.
    const struct {
        CSliderSprite* slider;
        int32_t maximum, value;
    } setup[] = {{m_pShadow, 100, three ? 20 : 30},
                 {m_pHighlight, 100, three ? 50 : 70},
                 {m_pMiddleSlider, 100, three ? 30 : 0},
                 {m_pEnhance, 100, 25},
                 {m_pRadius, 128, 10}};
    for (const auto& s : setup) {
        s.slider->m_nMin = 0;
        s.slider->m_nMax = s.maximum;
        s.slider->m_nScale = 1;
        s.slider->m_nValue = s.value;
        s.slider->UpdateValueLabel();
        s.slider->m_bDirty = 1;
    }
    m_pMiddleSlider->m_bEnabled = three ? 1 : 0;
    Rerun();
    return true;
}

// The moved slider keeps its value, and the other weights share the rest of 100 in their old
// proportion. From S = 20, M = 30, H = 50, a shadow moved to 40 gives M = 60 * 30 / 80 = 22 and H
// = 60 * 50 / 80 = 37; fractions are cut, so the sum is 99 here. If both others are 0 there is no
// proportion to keep, and they stay at 0.
void CHDRDialog::BalanceWeights(const CSliderSprite* moved) {
    if (!m_pShadow || !m_pMiddleSlider || !m_pHighlight)
        return;
    const auto value = [](const CSliderSprite* s) { return s->m_nValue.load() / s->m_nScale.load(); };
    const int32_t S = value(m_pShadow), M = value(m_pMiddleSlider), H = value(m_pHighlight);
    const bool middleOn = m_pMiddleSlider->m_bEnabled != 0;
    if (moved == m_pShadow) {
        if (!middleOn) {
            m_pHighlight->SetScaledValue(100 - S, false);
        } else if (M + H != 0) {
            m_pMiddleSlider->SetScaledValue((100 - S) * M / (M + H), false);
            m_pHighlight->SetScaledValue((100 - S) * H / (M + H), false);
        }
    } else if (moved == m_pHighlight) {
        if (!middleOn) {
            m_pShadow->SetScaledValue(100 - H, false);
        } else if (S + M != 0) {
            m_pMiddleSlider->SetScaledValue((100 - H) * M / (S + M), false);
            m_pShadow->SetScaledValue((100 - H) * S / (S + M), false);
        }
    } else if (moved == m_pMiddleSlider && H + S != 0) {
        // SetScaledValue clamps the highlight to its range.
        m_pHighlight->SetScaledValue((100 - M) * H / (H + S), false);
        m_pShadow->SetScaledValue((100 - M) * S / (H + S), false);
    }
}

int32_t CHDRDialog::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_SLIDER_CHANGED) {
        // Comes before Rerun, so that the merge sees the balanced weights. The enhancement and
        // radius sliders match no branch there and only cause the new run.
        BalanceWeights(static_cast<const CSliderSprite*>(message->data));
        Rerun();
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CHDRDialog::StartRun() {
    if (!m_pDark || !m_pBright || !m_pShadow || !m_pHighlight || !m_pMiddleSlider || !m_pEnhance || !m_pRadius ||
        !m_pCurrentImage)
        return;
    const auto value = [](const CSliderSprite* s) { return s->m_nValue.load() / s->m_nScale.load(); };
    const int32_t M = m_pMiddle ? value(m_pMiddleSlider) : 0, H = value(m_pHighlight), S = value(m_pShadow);
    const int32_t T = M + H + S;
    HDRMergeParams& p = m_params;
    p.sourceCount = int32_t(m_sources.size());
    p.dark = m_pDark->pixels.get();
    p.middle = m_pMiddle ? m_pMiddle->pixels.get() : nullptr;
    p.bright = m_sources.back().pixels.get();
    p.base = m_sources[1].pixels.get();
    p.enhancement = value(m_pEnhance);
    if (T == 0) {
        // Every weight at 0: the exposures count alike.
        const int32_t equal = m_pMiddle ? 85 : 128;
        p.highlightWeight = equal;
        p.middleWeight = m_pMiddle ? equal : 0;
        p.shadowWeight = equal;
    } else {
        // Shares in 256ths of the actual sum: 50, 30 and 20 become 128, 76 and 51. Dividing by T
        // instead of 100 allows for the sums that BalanceWeights leaves short.
        p.highlightWeight = H * 256 / T;
        p.middleWeight = M * 256 / T;
        p.shadowWeight = S * 256 / T;
    }
    p.darkAlign = m_pDark->alignment;
    if (m_pMiddle)
        p.middleAlign = m_pMiddle->alignment;
    p.brightAlign = m_pBright->alignment;
    p.radius = value(m_pRadius);
    StartOwnRun(m_pOperation, &m_beforeImage, m_pCurrentImage, &m_params, 0);
}
