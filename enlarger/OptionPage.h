// The option frame of an enlarger page: the enlargement method (a button
// with a menu of four), noise reduction before the enlargement, the grain
// added after it, and a warning line while a JPEG picture is enlarged
// without noise reduction. Every change asks the page for a new preview.
//
// User-interface thread only; Draw on the render thread reads the warning
// images, which are made once when the frame is created.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "enlarger/EnlargerFrameOwner.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Slider.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/TabPage.h"

class COptionPage : public CSTabPage {
public:
    enum : int32_t { kGrainSlider = 3, kNoiseBox = 4, kMethodButton = 8 };
    static constexpr int32_t kMethodCount = 4;
    static constexpr uint32_t kMethodCommand = 400;  // + method
    static constexpr int32_t kMethodMenuId = 200;
    static constexpr int32_t kGrainStart = 15;
    static constexpr uint32_t kWarningColour = 0xFFC07800u;
    static constexpr const char16_t* kMethodKeys[kMethodCount] = {u"algorithmv3", u"algorithmv2", u"algorithmv1",
                                                                  u"algorithmbicubic"};

    explicit COptionPage(const char16_t* title = nullptr);
    ~COptionPage() override;

    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    // The method button's caption and whether the warning shows.
    void Refresh();
    void ShowMethodMenu();

    // What a preview reads.
    int32_t Method() const { return m_nMethod; }
    int32_t NoiseReduction() const { return m_noiseBox.IsChecked() ? 1 : 0; }
    int32_t Grain() const { return int32_t(m_grainSlider.GetScaledValue()); }

    CEnlargerFrameOwner* m_pOwner = nullptr;
    std::unique_ptr<CEnlargerFrameOwner> m_ownerKeep;  // an owner this frame keeps alive, if any
    CSMenu m_methodMenu;
    CSButton m_methodButton;
    std::atomic<int32_t> m_bWarningShown{0};
    OwnedBitmap32 m_warningIcon;
    OwnedBitmap32 m_warningText;
    int32_t m_nWarningTop = 105;
    CSStaticText m_grainLabel;
    CSStaticText m_sourceLabel;
    CSStaticText m_afterLabel;
    CSStaticText m_beforeLabel;
    CSliderSprite m_grainSlider;
    CSCheckBox m_noiseBox;
    int32_t m_nMethod = 0;
};
