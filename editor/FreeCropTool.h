// The free crop tool: a rectangle drawn over a one-layer document whose four
// corners then move each on its own onto a slanted object; applying
// straightens that quadrilateral into an upright picture of its mean sides
// (the perspective crop). The selection and the saved areas go (after a
// question). One "Free crop" undo step. Its panel shows a demonstration
// picture. User-interface thread only.
#pragma once

#include <cstdint>

#include "editor/Tool.h"
#include "imagecore/DocumentGeometry.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Panel.h"

class CZKDoc;

class CFreeCropTool : public CTool {
public:
    enum Part : int32_t { kPartNone = -1, kPartApply = 9, kPartNew = 10 };
    enum Corner : int32_t { kTL = 0, kTR = 1, kBL = 2, kBR = 3 };
    static constexpr int32_t kDemoItem = 30001;
    static constexpr int32_t kMinGap = 10;  // between the left and right corners, the top and bottom ones

    CFreeCropTool();
    ~CFreeCropTool();

    void DrawOverlay(Bitmap32* overlay) override;
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t button, plat::Point point) override;
    int32_t OnLButtonDblClk(int32_t button, plat::Point point) override;
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    void CancelOperation() override;
    int32_t Activate() override;
    void Deactivate() override;
    int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) override;
    void OnPanelMessage(SpriteMessage* message) override;
    int32_t OnKeyDown(int32_t key) override;

    void HitTest(plat::Point p);
    void DragTo(plat::Point p);
    // The quadrilateral from a rectangle (sides sorted, clamped to the canvas);
    // nothing without a width and a height.
    void SetFromRect(plat::Rect r);
    // The left corners 10 pixels left of the right ones, the top ones 10 above
    // the bottom ones, every corner within 1..size - 1 of the canvas.
    void ConstrainCorners();
    // Straightens the quadrilateral; 1 done (one undo step), 0 nothing changed.
    int32_t Apply();

    CPanelSprite m_panel;
    Bitmap32List m_images;
    int32_t m_nHitPart = kPartNone;
    uint32_t m_bDragging = 0;
    plat::Rect m_applyRect;  // overlay coordinates
    uint32_t m_bShown = 0;
    plat::Rect m_newRect{-1, -1, -1, -1};
    plat::Point m_press;
    plat::Point m_corners[4];
    PerspectiveTransform m_perspective;

private:
    CZKDoc* Doc() const;
    void Redraw();
    void DropTool();
    void Hide();
};
