// The paint tool family: the brush record and its dialog, and the base of the
// brush tools (repair, red-eye, free paint, camera). The base owns what makes
// a tool a brush: the brush with its stored settings, the option panel with
// the brush button, the grow and shrink keys, the canvas-sized stroke mask,
// the before-image of the painted layer, the geometry of a stroke (a dot at
// the press, then segments along the pointer) and the brush cursor. What a
// stroke does to the pixels is each subclass's: ApplyStroke after every
// segment, EndStroke when the stroke is over, AddLayerStep for the whole-layer
// step that follows stamped strokes.
//
// History convention of the family: EndStroke records one layer-rectangle
// step (RecordStrokeStep) holding the stroke rectangle, AddLayerStep one
// whole-layer step (RecordLayerStep). Every result a subclass writes is
// computed from the before-image, so a second pass over a pixel within one
// stroke never compounds; the stroke mask only rises during a stroke.
//
// User-interface thread only. The view's lock guards the brush cursor image;
// writes of a layer's pixels hold the layer's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "editor/ColorPicker.h"
#include "editor/Tool.h"
#include "imagecore/PixelRecords.h"
#include "platform/Text.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Panel.h"

class CSliderSprite;
class CUndoHistory;
class CZKDoc;
class CZKLayer;

constexpr size_t kPaintSettingsNameUnits = 32;
constexpr int32_t kBrushMaxSize = 512;        // the keys and the dialog stop here
constexpr int32_t kBrushStampedSide = 1024;   // tips this wide or wider are stamped
constexpr int32_t kBrushPreviewSide = 35;     // the option panel's preview
constexpr int32_t kBrushButtonItem = 30001;   // the option panel's brush button
constexpr int32_t kPaintCursorCross = 19;
constexpr int32_t kPaintCursorArrow = 24;

// The largest brush size for a canvas: max(min(w, h) / 8, max(w, h) / 20),
// at least 1.
int32_t BrushSizeLimit(uint32_t width, uint32_t height);

// The tip's tone curve: values below 128 are thinned ((128 - e * e / 128) *
// m / 128 with e = 128 - m), the others stay.
uint8_t BrushTone(uint8_t m);

// A brush: size (diameter in canvas pixels), softness (0 to 100, widens the
// tip and blurs its edge), opacity (percent), the rasterised tip (N x N
// coverage) and a square preview picture. Owned by value; the images go with it.
struct PaintBrush {
    int32_t size = 1;
    int32_t softness = 50;
    int32_t opacity = 100;
    OwnedBitmap32 preview;
    OwnedPlane8 tip;

    // The tip from size and softness; false (no tip) when it cannot be made.
    bool BuildTip();
    // The preview, side x side; builds the tip when there is none. Without a
    // tip the preview is 1 x 1. False when an image cannot be made.
    bool BuildPreview(int32_t side);
    // The brush dialog (size up to min(limit, 512)), placed at the anchor in
    // window coordinates (-1, -1: centred). OK takes the values and rebuilds
    // the tip (true); Cancel or a dialog that cannot be built changes nothing.
    bool RunDialog(int32_t limit, plat::Point anchor);
    // Frees tip and preview.
    void Release();
    // Side of the tip, 0 without one.
    int32_t TipSide() const { return tip.HasPixels() ? int32_t(tip.width) : 0; }
};

// The brush dialog (template 142): size, softness and opacity sliders over a
// live preview square. The shape change tool uses it through RunDialog.
class CBrushDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 142;
    enum : int32_t { kSizeId = 1060, kSoftId = 1061, kOpacityId = 1062, kSeparatorId = 1057 };

    CBrushDlg();
    ~CBrushDlg() override;

    bool Draw(uint32_t now) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;

    // The brush from the three sliders; tip and preview rebuilt.
    void TakeSliders();

    PaintBrush m_brush;            // a copy: OK hands its values back
    int32_t m_nMaxSize = 256;
    plat::Point m_anchor{-1, -1};  // window coordinates; -1: where the template puts it
    int32_t m_bSizeOnly = 0;       // softness and opacity disabled
    CSliderSprite* m_pSize = nullptr;
    CSliderSprite* m_pSoft = nullptr;
    CSliderSprite* m_pOpacity = nullptr;
    plat::Rect m_previewRect;      // dialog coordinates
};

class CPaintTool : public CTool {
public:
    explicit CPaintTool(const char16_t* settingsName);
    ~CPaintTool();

    // --- CTool slots ---
    void DrawOverlay(Bitmap32* overlay) override;
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t button, plat::Point point) override;
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    // "+", "=", "A", "a" grow the brush, "-", "Z", "z" shrink it (typed
    // characters only, key flag 0). Always 0.
    int32_t OnChar(int32_t code, int32_t keyFlag) override;
    void CancelOperation() override;
    // Refuses (0) without a current layer, on a hidden one (after the
    // "paintinvisible" box), or when the stroke mask cannot be made.
    int32_t Activate() override;
    void Deactivate() override;
    int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) override;
    void OnPanelMessage(SpriteMessage* message) override;

    // --- family slots ---
    // Bring the painted layer up to date with the stroke mask; after every segment.
    virtual void ApplyStroke() = 0;
    // The stroke is over (release, a move without the button, cancel): record
    // it or run the tool's operation. Capture and gesture are already released.
    virtual void EndStroke() = 0;
    // One undo step holding the whole painted layer (after stamped strokes).
    virtual void AddLayerStep() {}

    // --- the family's operations ---
    // Takes the before-image and clears the mask; false when no stroke begins
    // (the view drops the tool when the painted layer is gone).
    bool BeginStroke();
    // Lays the brush from p0 to p1 (canvas points) into the mask, then ApplyStroke.
    void PaintSegment(plat::Point p0, plat::Point p1);
    // direction +1 grows, -1 shrinks.
    void ResizeBrush(int32_t direction);
    void OpenBrushDialog();
    void BuildCursorImage(bool lockHeld);

    // --- for the subclasses ---
    CZKDoc* Document() const;
    // The history of the active document page; null without one.
    CUndoHistory* ActiveHistory() const;
    int32_t SizeLimit() const;
    // The segment rectangle widened by half the tip and clamped to the mask.
    plat::Rect SegmentArea() const;
    // A layer-rectangle step for the layer: the stroke rectangle moved into
    // the current layer's coordinates and clamped to it; extra value the tool
    // id. 1 recorded, 0 not.
    int RecordStrokeStep(int32_t layerIndex, const char16_t* text);
    // A whole-layer step for the activation layer. 1 recorded, 0 not.
    int RecordLayerStep(const char16_t* text);

    CPanelSprite m_panel;
    PaintBrush m_brush;
    char16_t m_szSettingsName[kPaintSettingsNameUnits] = {};  // names the stored brush values
    Bitmap64* m_pLayerPixels = nullptr;                        // the painted layer's pixels
    OwnedBitmap32 m_cursorImage;                               // under the view's lock
    double m_dCursorZoom = -1.0;
    plat::Point m_lastPointer{0, 0};  // canvas-area coordinates; (-1, -1) after CancelOperation
    uint32_t m_bStrokeActive = 0;
    uint32_t m_nCursor = kPaintCursorCross;
    OwnedBitmap64 m_before;
    OwnedPlane8 m_mask;               // canvas-sized
    plat::Rect m_segment{};           // canvas coordinates, right and bottom exclusive
    plat::Rect m_stroke{};            // union of the radial segments; empty for stamped strokes
    int32_t m_nActivationHistory = -1;
    int32_t m_nActivationLayer = -1;
    uint32_t m_bStamped = 0;          // set by the first stamped segment, never cleared
    plat::Rect m_stampArea{};         // what the last stamped segment wrote; empty after a radial one

private:
    void EndStrokeNow();
    void ShowBrushPreview();
};

// The free paint tool: paints one colour, or erases an added layer to
// transparency while Shift is held. Its colour is stored as R, G, B
// (16-bit working space) in the "FreePaintTool" section.
class CFreePaintTool : public CPaintTool {
public:
    static constexpr int32_t kColourItem = 30010;

    CFreePaintTool() : CPaintTool(u"FreePaintTool") {}

    int32_t OnModifierKeys() override;
    int32_t Activate() override;
    void Deactivate() override;
    int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) override;
    void OnPanelMessage(SpriteMessage* message) override;
    void ApplyStroke() override;
    void EndStroke() override;
    void AddLayerStep() override;

    // The 24 x 24 swatch of the colour into item 30010.
    void UpdateColorButton();

    WorkingColour m_colour{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
    uint32_t m_bErase = 0;
};

// Stand-ins until they are built: they refuse to become current.
class CPaintToolStandIn : public CPaintTool {
public:
    using CPaintTool::CPaintTool;
    int32_t Activate() override { return 0; }
    void ApplyStroke() override {}
    void EndStroke() override {}
};
class CRepairTool : public CPaintToolStandIn {
public:
    CRepairTool() : CPaintToolStandIn(u"Repair") {}
};
class CRedeyeTool : public CPaintToolStandIn {
public:
    CRedeyeTool() : CPaintToolStandIn(u"Redeye") {}
};
class CCameraTool : public CPaintToolStandIn {
public:
    CCameraTool() : CPaintToolStandIn(u"CameraTool") {}
};
