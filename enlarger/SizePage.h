// The size frame of an enlarger page: the output size as width and height in
// pixels, inches or centimetres, a resolution that only converts between
// them, twelve zoom factors, and the button that opens the crop dialog. A
// typed side or a factor sets one side and derives the other from the
// source's aspect; every change of the target size goes to the preview view.
// Every press in the frame and Enter in an edit rewrite all texts from the
// stored values; the keys leaving an edit rewrite that edit's text.
//
// User-interface thread only; Draw on the render thread reads nothing the
// user-interface thread changes.
#pragma once

#include <cstdint>
#include <memory>

#include "enlarger/EnlargerFrameOwner.h"
#include "ui/controls/Button.h"
#include "ui/controls/Edit.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/TabPage.h"

// An edit of the size frame. When the keys leave it (Tab, a click elsewhere)
// the frame rewrites its text from the size it keeps, so a refused or
// half-typed value does not stay beside the size that will be made.
class CSizeEdit : public CEditSprite {
public:
    int32_t OnSpriteMessage(SpriteMessage* message) override;
};

class CImageSizePage : public CSTabPage {
public:
    enum : int32_t { kWidthEdit = 2, kHeightEdit = 3, kResolutionEdit = 4, kZoomBar = 5, kUnitButton = 6,
                     kCropButton = 10 };
    enum : int32_t { kPixels = 0, kInches = 1, kCentimetres = 2 };
    static constexpr uint32_t kUnitCommand = 100;  // + unit
    static constexpr int32_t kUnitMenuId = 100;
    static constexpr int32_t kZoomCount = 12;
    static constexpr double kZoomFactors[kZoomCount] = {0.25, 0.33333333, 0.5, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8};
    // Typed sides and factors land within these.
    static constexpr int32_t kTypedMin = 10, kTypedMax = 19999;
    static constexpr int32_t kFactorMin = 10, kFactorMax = 20000;
    static constexpr int32_t kResolutionMin = 50, kResolutionMax = 6399;

    explicit CImageSizePage(const char16_t* title = nullptr);
    ~CImageSizePage() override;

    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    // The keys left an edit: its text shows its stored value again.
    void OnEditLeft(const CEditSprite* edit);
    // Enter in an edit ends the typing: the texts show the stored sizes again.
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    // Writes the stored state into every control; no preview.
    void Refresh();
    // which: 0 width, 1 height, 2 resolution.
    void FormatValue(int32_t which);
    void ApplyTargetToView();
    // After a crop: source and target become the new source's size.
    void ResetSizes(int32_t width, int32_t height);

    void OnTypedSide(bool width);
    void OnTypedResolution();
    void OnZoom(int32_t item);
    void ShowUnitMenu();
    void OnCrop();

    CEnlargerFrameOwner* m_pOwner = nullptr;
    std::unique_ptr<CEnlargerFrameOwner> m_ownerKeep;  // an owner this frame keeps alive, if any
    CSStaticText m_widthLabel;
    CSStaticText m_heightLabel;
    CSStaticText m_resolutionLabel;
    CSizeEdit m_widthEdit;
    CSizeEdit m_heightEdit;
    CSizeEdit m_resolutionEdit;
    CSButton m_unitButton;
    CSButton m_cropButton;
    CPanelSprite m_zoomBar;
    int32_t m_nUnit = kPixels;
    CSMenu m_unitMenu;
    int32_t m_nSourceWidth = 0;
    int32_t m_nSourceHeight = 0;
    int32_t m_nTargetWidth = 0;
    int32_t m_nTargetHeight = 0;
    int32_t m_nResolution = 300;

private:
    // A typed length in the current unit as pixels; false when it lies outside 10..19999.
    bool TypedPixels(CEditSprite& edit, int32_t& pixels);
};

// The other side of a target side from the source's aspect, integer
// arithmetic; never below 1, so a thin picture keeps a visible side.
int32_t DerivedSide(int32_t side, int32_t sourceOther, int32_t sourceSide);
