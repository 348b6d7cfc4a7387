// The crop tool and the transform tool built on its frame.
//
// The crop tool shows a frame over the canvas with eight handles: it can be
// drawn, reshaped, moved, turned about its centre (one-layer documents) and
// held to a width-to-height ratio (the lock item of its panel, or Shift). It
// shades the canvas outside, draws thirds lines and golden-section marks, and
// applies with its apply button, a double click or Yes when left: a frame at
// angle 0 crops every layer, a turned one straightens the current layer
// through the perspective crop. One "Crop" undo step.
//
// The transform tool puts the same frame around an added layer and renders
// the layer into it live (a coarse preview), in three modes: keep ratio, keep
// shape and free corners. Applying renders it at full quality under the
// progress dialog: one "Transform" undo step.
//
// Frame corners are canvas points. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "editor/Tool.h"
#include "filters/ShapeTransform.h"
#include "imagecore/DocumentGeometry.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Panel.h"

class CZKDoc;
class CZKLayer;
class CSEditView;

// Crops the view's document with `crop` under the busy indicator. When `crop`
// fails the document is put back as it was; when it succeeds the document is
// marked modified, one document undo step named by the text key `historyKey`
// is recorded and the view fits the new canvas. 1 done, 0 nothing changed.
int32_t ApplyDocumentCrop(CSEditView* view, CZKDoc* doc, const char16_t* historyKey,
                          const std::function<int(CZKDoc*)>& crop);
// The perspective crop of the quadrilateral with canvas corners `canvas`
// (top left, top right, bottom left, bottom right), in the current layer's pixels.
int PerspectiveCropCanvas(PerspectiveTransform* transform, CZKDoc* doc, const plat::Point* canvas);

// The frame's geometry, kept apart from the tool so that a drag step can try
// a candidate without touching the frame.
struct CropFrame {
    plat::Point corners[4];    // top-left, top-right, bottom-left, bottom-right; turned
    plat::Point midpoints[4];  // top, right, bottom, left: truncated means of their corners
    double freeCorners[4][2] = {};  // free corners mode: the corners turned back
    plat::Point centre;
    double unturned[4] = {};  // left, top, right, bottom turned back about the centre
    double angle = 0;         // radians
};

// Crossing-number test of a canvas point against the quadrilateral of the
// corners top-left, top-right, bottom-left, bottom-right: edges with equal end
// rows are skipped, an edge counts where its lower row <= p.y < its upper row
// and its truncated x there is not beyond p.x.
bool PointInQuad(const plat::Point corners[4], plat::Point p);

class CCropTool : public CTool {
public:
    enum Part : int32_t {
        kPartNone = -1,
        kPartTopLeft = 0,
        kPartTopRight = 1,
        kPartBottomLeft = 2,
        kPartBottomRight = 3,
        kPartTop = 4,
        kPartRight = 5,
        kPartBottom = 6,
        kPartLeft = 7,
        kPartMove = 8,
        kPartApply = 9,
        kPartRotate = 10,
        kPartNew = 100,
    };
    enum Corner : int32_t { kTL = 0, kTR = 1, kBL = 2, kBR = 3 };
    static constexpr int32_t kLockItem = 30001;
    static constexpr int32_t kLockItemWidth = 130;
    static constexpr int32_t kApplyImage = 2;
    static constexpr int32_t kApplySide = 24;
    // Free corners' signed distance from the opposite diagonal, as a share of it.
    static constexpr double kFreeCornerMargin = 0.1;

    CCropTool();
    ~CCropTool();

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
    // Crops the document to the frame; 1 done (one undo step), 0 nothing changed.
    virtual int32_t Apply();
    // After every release, cancel, pointer step and nudge.
    virtual void OnFrameChanged() {}

    // --- the frame machinery (the transform tool's too) ---
    // Sets the frame from anchor a (it stays) and point b, both turned back
    // about the centre, with the ratio rules; or, with useStored, turns the
    // stored unturned frame by `angle`. False (nothing stored) when a corner
    // would leave the canvas with the clamp on, except for a new frame, whose
    // corners are clamped.
    bool SetFrame(plat::Point a, plat::Point b, bool useStored, double angle, int32_t edgeFlag);
    // x or y above 9999: the corners as they are, checked to stay convex with
    // every corner a tenth of the opposite diagonal clear of it. Otherwise the
    // free corners turned by the angle y.
    bool SetFreeCorners(double x, double y);
    bool PointInFrame(plat::Point p) const;
    // The part under a canvas point, and its cursor.
    void HitTest(plat::Point p);
    // The current drag as if the pointer were at p; false leaves the frame.
    bool DragTo(plat::Point p);
    // Moves the frame by (dx, dy) steps of max(1, 1 / zoom) canvas pixels.
    void Nudge(int32_t dx, int32_t dy);
    // One pointer step of a drag from `start` (clamped like the pointer)
    // towards b: the accepted point nearest b by city-block distance, ties to
    // the smaller y, then the smaller x; false when none is accepted. The
    // frame is not changed.
    bool FindDragPoint(plat::Point start, plat::Point b, plat::Point* found);
    // Whether the drag would be accepted at p; the frame is not changed.
    bool TryDragTo(plat::Point p);

    // What the overlay draws: the apply button's place, and whether the
    // golden-section marks show (frame edges over 100 overlay pixels).
    bool IsLargeFrame() const;
    plat::Point ApplyButtonPlace(int32_t overlayWidth) const;

    CPanelSprite m_panel;
    Bitmap32List m_images;
    int32_t m_bClampToCanvas = 1;
    int32_t m_bRotateAnywhere = 0;
    int32_t m_bShadeOutside = 1;
    int32_t m_bGuides = 1;
    int32_t m_bFrameShown = 0;
    CropFrame m_frame;
    plat::Point m_press;
    plat::Point m_pressCorners[4];
    double m_dPressAngle = 0;
    double m_dRatio = 1;
    uint32_t m_nRatioWidth = 0;
    uint32_t m_nRatioHeight = 0;
    int32_t m_bRatioLock = 0;
    int32_t m_bShiftLock = 0;
    int32_t m_bFreeCorners = 0;
    int32_t m_nHitPart = kPartNone;
    int32_t m_bDragging = 0;
    plat::Rect m_applyRect;  // overlay coordinates
    int32_t m_nLastPart = kPartNone;
    plat::Point m_lastPoint;
    PerspectiveTransform m_perspective;

protected:
    // The frame computations on a frame of the caller's.
    bool ComputeFrame(CropFrame& f, plat::Point a, plat::Point b, bool useStored, double angle,
                      int32_t edgeFlag) const;
    bool ComputeFreeCorners(CropFrame& f, double x, double y) const;
    bool ComputeDrag(CropFrame& f, plat::Point p) const;
    void StoreFrame(const CropFrame& f);
    CZKDoc* Doc() const;
    int32_t CanvasWidth() const;
    int32_t CanvasHeight() const;
    double Zoom() const;
    bool ShiftDown() const;
    void Redraw();
    // Drops the tool through its page (the apply button, a double click, Esc).
    void DropTool();
    // Mouse capture of the view.
    void Capture(bool take);
    plat::Point ToCanvas(plat::Point areaPoint) const;
};

class CTransTool : public CCropTool {
public:
    static constexpr int32_t kKeepRatioItem = 30011;
    static constexpr int32_t kKeepShapeItem = 30012;
    static constexpr int32_t kFreeItem = 30013;

    CTransTool();
    ~CTransTool();

    int32_t Activate() override;
    void Deactivate() override;
    int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) override;
    void OnPanelMessage(SpriteMessage* message) override;
    int32_t Apply() override;
    void OnFrameChanged() override;

    // Renders the saved pixels onto the frame: the preview at the view's
    // sample step into the layer, or (final) at full quality under the
    // progress dialog. False when the frame is empty or the render fails.
    bool RenderTransform(bool final);
    // The preview's sample step at a zoom: max(2, trunc(1 / zoom)).
    static int32_t PreviewStep(double zoom);
    // Puts the saved position and pixels back into the layer.
    void RestoreLayer();

    CZKDoc* m_pDoc = nullptr;
    CZKLayer* m_pLayer = nullptr;
    OwnedBitmap64 m_saved;
    plat::Point m_savedPosition;
    plat::Point m_initial[2];  // top-left, bottom-right of the frame at Activate; zero: nothing pending
    ShapeTransformParams m_params;
    OwnedBitmap64 m_previewTarget;
    bool m_bPreviewed = false;  // a preview replaced the layer's pixels since Activate

private:
    void ShowModeChecks();
    bool FrameIsInitial() const;
};
