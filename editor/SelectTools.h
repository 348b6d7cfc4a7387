// The selection tools: polygon (clicked vertices), freehand (a dragged
// path), rectangle and ellipse. A finished shape becomes a canvas-sized 8-bit
// mask that replaces (mode 0), adds to (1) or subtracts from (2) the
// document's selection; before a new selection replaces it the old one is
// stored as the saved area "Last area". Selection changes record no history
// step.
//
// The modifier keys choose the mode between shapes (Shift adds, Ctrl
// subtracts, both keep the mode); during a shape they change nothing, and
// Shift then constrains the polygon's segments (mode 0) or squares the
// rectangle and ellipse (only while there is no selection).
//
// User-interface thread only; the selection is replaced without the
// document's lock, as the render runs on this thread too.
#pragma once

#include <cstdint>
#include <vector>

#include "editor/Tool.h"
#include "imagecore/PixelRecords.h"

// Combines a shape's mask into a selection: 0 replaces it with a copy; 1 adds
// (m + (255 - m) * o / 255) and 2 subtracts (m - m * o / 255) where the shape
// is not 0. Adding or subtracting onto no selection, or one of another size,
// makes the copy. False (the selection unchanged) when memory runs out.
bool CombineSelection(Plane8* selection, const Plane8& shape, int32_t mode);

class CSelectTool : public CTool {
public:
    CSelectTool() = default;
    ~CSelectTool() = default;

    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    int32_t OnModifierKeys() override;
    void CancelOperation() override { FinishSelection(); }
    uint32_t GetToolClass() override { return kToolClassSelect; }
    int32_t Activate() override;

    // Rasterises the shape into `mask` at the canvas size; 0 when there is none.
    virtual int32_t BuildMask(Plane8* /*mask*/) { return 0; }
    // Takes the mode only between shapes.
    virtual void SetMode(int32_t mode);
    // The cursor of the mode from the tool's set.
    virtual void UpdateCursor();

    // Builds the mask and combines it by the mode; in any case the shape ends
    // and the capture goes.
    void FinishSelection();

    int32_t m_nMode = 0;  // 0 new, 1 add, 2 subtract
    plat::Point m_current{0, 0};  // canvas: the free end of the rubber band
    int32_t m_bInProgress = 0;
    std::vector<plat::Point> m_points;  // canvas, in drawing order

protected:
    // The first cursor of the tool's set (SetToolCursor numbers): 0 for the
    // polygon's, 13 for the others'.
    virtual int32_t FirstCursor() const { return 0; }
    bool KeyIsDown(int vk) const;
    plat::Point ToCanvas(plat::Point areaPoint) const;
    // A press that starts a shape: in mode 0 the selection goes to "Last
    // area"; then in progress, with the mouse captured.
    void BeginShape();
    void ReleaseCapture();
    // The release that ends a dragged shape: the shape, the gesture and the capture.
    void EndDrag();
    void Redraw();
    // The path through the points and on to the current point.
    void DrawPath(Bitmap32* overlay);
    // FillPolygonPoints of the point list at the canvas size, which empties it on success.
    int32_t FillPoints(Plane8* mask);
};

class CPolygonSelTool : public CSelectTool {
public:
    void DrawOverlay(Bitmap32* overlay) override { DrawPath(overlay); }
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t /*button*/, plat::Point /*point*/) override { return 1; }
    int32_t OnLButtonDblClk(int32_t button, plat::Point point) override;
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    void ClearPoints() override;
    int32_t BuildMask(Plane8* mask) override { return FillPoints(mask); }

    static constexpr int32_t kCloseCursor = 3;

protected:
    // Within 2 pixels of the first point's place on the overlay.
    bool NearFirstPoint(plat::Point areaPoint) const;
    // Shift in mode 0: horizontal, vertical or 45-degree from the last point.
    plat::Point Constrained(plat::Point canvas) const;
};

class CFreeSelTool : public CPolygonSelTool {
public:
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t button, plat::Point point) override;
    int32_t OnLButtonDblClk(int32_t /*button*/, plat::Point /*point*/) override { return 1; }
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;

protected:
    int32_t FirstCursor() const override { return 13; }
};

class CRectSelTool : public CPolygonSelTool {
public:
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t button, plat::Point point) override;
    int32_t OnLButtonDblClk(int32_t /*button*/, plat::Point /*point*/) override { return 1; }
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    // Reshapes from the anchor to the canvas point.
    virtual void SetShape(plat::Point p);

    plat::Point m_anchor{0, 0};

protected:
    int32_t FirstCursor() const override { return 13; }
    // Shift without a selection: a square from the anchor toward the point.
    plat::Point Squared(plat::Point p) const;
};

class CRoundSelTool : public CRectSelTool {
public:
    void SetShape(plat::Point p) override;
    int32_t BuildMask(Plane8* mask) override;

    // The ellipse's bounds in canvas coordinates; it reaches right and bottom.
    int32_t m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
};

// The closed polygon through the points (closed here when open) at w x h,
// its rows filled on several threads; 0 for fewer than three points, or when
// the fill fails or memory runs out.
int32_t FillPolygonPoints(const std::vector<plat::Point>& points, uint32_t w, uint32_t h, Plane8* mask);
// The ellipse inside (left, top)-(right, bottom), both included, with its
// edge pixels in ninths (3 x 3 samples); 0 when the bounds are empty or
// memory runs out. The mask is made at w x h.
int32_t FillEllipseMask(Plane8* mask, uint32_t w, uint32_t h, int32_t left, int32_t top, int32_t right,
                        int32_t bottom);
