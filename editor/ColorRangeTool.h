// The colour range tool: selects pixels of the current layer by colour and
// tone instead of by shape. Picking it runs the colour-range dialog: a hue
// range on a hue bar (or a preset), tone bands (highlights, midtones,
// shadows) and an edge weight make a mask that is previewed over the layer
// and on OK replaces, extends or reduces the document's selection. The tool
// itself never becomes current.
//
// The mask and the preview are plain functions of a document and the
// dialog's values, so they run without the dialog.
//
// User-interface thread only; the mask is computed in row bands.
#pragma once

#include <cstdint>

#include "editor/Tool.h"
#include "imagecore/PixelRecords.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Menu.h"
#include "ui/controls/RangeSelector.h"
#include "ui/photos/PicView.h"

class CZKDoc;
class CSEditView;

// What the mask is made of: the five check boxes and the hue bar.
struct ColorRangeValues {
    int32_t hueRange = 0;
    int32_t highlight = 0;
    int32_t midtone = 0;
    int32_t shadow = 0;
    int32_t edge = 0;
    int32_t offset = 0;  // hue offset on the handle axis, 0..65535
    int32_t handles[4] = {};  // p1 <= p2 <= p3 <= p4

    bool AnySet() const { return hueRange || highlight || midtone || shadow || edge; }
};

// Preview modes.
constexpr int32_t kColorPreviewMask = 1;
constexpr int32_t kColorPreviewTransparent = 2;

// A preset of the menu: its key, command id, caption key, handles, offset and
// whether it takes the midtones too.
struct ColorRangePreset {
    const char16_t* key;
    uint32_t id;
    const char16_t* captionKey;
    int32_t handles[4];
    int32_t offset;
    bool midtone;
};
extern const ColorRangePreset kColorRangePresets[7];

// The canvas-sized mask of the document's current layer for the values;
// pixels outside the layer are 0. False without a current layer or memory.
bool BuildColorRangeMask(const CZKDoc& doc, const ColorRangeValues& values, Plane8* mask);
// Weights a mask by the 3 x 3 Prewitt magnitude of the current layer's grey:
// the layer box's outer rows and columns become 0.
void ApplyEdgeWeight(const CZKDoc& doc, Plane8* mask);
// The mask multiplied by the document's selection, when the selection has the
// mask's size; otherwise the mask stays (the whole layer counts).
void LimitToSelection(const CZKDoc& doc, Plane8* mask);
// The preview: the current layer in 8 bits, grey by the mask (mode 1) or
// faded by it (mode 2), over a checkerboard. False when the mask is not
// canvas-sized, without a current layer or memory.
bool RenderColorRangePreview(const CZKDoc& doc, const Plane8& mask, int32_t mode, Bitmap32* out);

class CColorRangeTool : public CTool {
public:
    // Runs the dialog over the view's document; 0: the tool never becomes current.
    int32_t Activate() override;
};

class CSelColorDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 137;
    static constexpr int32_t kSelectorId = 9999, kPresetMenuId = 9998, kPreviewId = 9997;
    static constexpr int32_t kAll = 1034, kInside = 1035, kHue = 1036, kHighlight = 1037, kMidtone = 1038,
                             kShadow = 1039, kReplace = 1040, kAdd = 1041, kSubtract = 1042, kEdge = 1043,
                             kPreset = 1044, kMaskMode = 1046, kTransparentMode = 1047, kPreviewButton = 1048;
    static constexpr int32_t kTimerFrames = 20;

    explicit CSelColorDlg(CSEditView* view);
    ~CSelColorDlg() override;

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    // The check boxes, radios and the hue bar from the fields.
    void SyncControls();
    void ApplyPreset(uint32_t id);
    void Preview();
    // The values for the mask: the check boxes last read and the hue bar.
    ColorRangeValues Values() const;

    CSEditView* m_pView = nullptr;
    int32_t m_nSource = 1;   // 1 the whole layer, 0 inside the selection
    int32_t m_nCombine = 0;  // 0 replace, 1 add, 2 subtract
    int32_t m_nHue = 0, m_nHighlight = 0, m_nMidtone = 0, m_nShadow = 0, m_nEdge = 0;
    CRangeSelector m_selector;
    CSMenu m_presetMenu;
    OwnedBitmap32 m_previewImage;  // shown by the preview view; changed under its draw lock
    CSPicView m_preview;
    int32_t m_nPreviewMode = kColorPreviewTransparent;
    int32_t m_bPreviewDirty = 0;
    bool m_bPreviewShown = false;

private:
    void SetChecked(int32_t id, bool checked);
    bool IsChecked(int32_t id) const;
    // The range mask, limited to the selection for source 0; false on failure.
    bool MakeMask(Plane8* mask);
};
