// The shape change tool: a soft round brush that pushes the picture along
// with the pointer, as if it were drawn on a rubber sheet. A grid of
// displacement offsets lies over the canvas; every pointer step adds to the
// offsets under the brush, weighted by its tip, and the mesh warp re-renders
// the picture from its state before the stroke on the algorithm thread
// (request id 1, receiver the edit view, which hands the completion back).
// Leaving the tool records one undo step when anything was warped.
//
// Threads: everything runs on the user-interface thread except the warp. The
// warp reads the before-stroke image and writes the tool's own canvas image,
// never a layer; the completion stores the changed cells into the layer under
// the layer's lock, before a pending run starts. Whatever frees or replaces
// those images (a press, swap, reset, the brush dialog, Deactivate) first
// waits for the tool's own running warp and takes its completion, so the
// completion message of a run already taken does nothing. The brush cursor
// image is guarded by the view's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "editor/PaintTools.h"
#include "editor/Tool.h"
#include "filters/MeshTransform.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Panel.h"

class CZKDoc;
class CZKLayer;

class CShapeChangeTool : public CTool {
public:
    static constexpr int32_t kBrushItem = 30001, kSwapItem = 30002, kResetItem = 30003;
    static constexpr int32_t kWarpRequest = 1;
    static constexpr int32_t kCrossCursor = 19;
    static constexpr int32_t kArrowCursor = -1;  // any number outside 0 to 20
    static constexpr int32_t kButtonCell = 24;
    static constexpr int32_t kPreviewSide = 30;

    CShapeChangeTool();
    ~CShapeChangeTool();

    void DrawOverlay(Bitmap32* overlay) override;
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t button, plat::Point point) override;
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    void CancelOperation() override;
    int32_t Activate() override;
    void Deactivate() override;
    int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) override;
    void OnPanelMessage(SpriteMessage* message) override;

    // The layer (which must be one of the document's) expanded to the canvas
    // size: transparent black with the layer's pixels at its position, cut to
    // the canvas. False when the layer is not the document's or the copy
    // cannot be made.
    static bool ExpandLayerToCanvas(const CZKDoc* doc, const CZKLayer* layer, Bitmap64* copy);
    // Stores a canvas-sized image into the layer: the layer's rectangle grows
    // to hold every pixel of the image that is not fully transparent, never
    // shrinks, and takes the image's pixels inside the canvas; pixels of the
    // layer beyond the canvas edge stay. `changed` (canvas rectangles, may be
    // null: anything may have changed) names the only places where the image
    // differs from what the layer holds, so only those are copied. Under the
    // layer's lock; false, with the layer as it was, when memory runs out.
    static bool StoreCanvasImageInLayer(CZKLayer* layer, const Bitmap64* canvas,
                                        const std::vector<plat::Rect>* changed = nullptr);

    void BuildBrushCursor(bool callerHoldsLock);
    // A grid of zero offsets for the brush size over the canvas; false (and
    // the tool dropped when it is current) when it cannot be allocated.
    bool ResetMesh();
    // One pointer step from a to b (canvas-area points): the mesh pushed at
    // every display pixel of the way, then a warp.
    void PushAlongSegment(plat::Point a, plat::Point b);
    // Adds the brush-weighted push (dx, dy), in canvas pixels, to the grid
    // points around the canvas point s; the border points stay.
    void PushMesh(plat::Point s, double dx, double dy);
    // Hands a warp of the current offsets to the algorithm thread, or marks
    // one pending while the thread is busy.
    void StartWarp();
    void SwapLastStroke();
    void RunBrushDialog();
    // Waits for the tool's own running warp and takes its completion; with
    // `pending`, the runs still asked for as well, so the images hold every push.
    void FinishWarps(bool pending);

    // The offset of grid point (j, i).
    const MeshNode& Node(int32_t j, int32_t i) const { return m_nodes[size_t(i) * size_t(m_nColumns) + size_t(j)]; }
    bool WarpRunning() const;

    CPanelSprite m_panel;
    PaintBrush m_brush;
    Bitmap32List m_buttons;  // cell 0 swap, cell 1 reset
    std::unique_ptr<MeshNode[]> m_nodes;
    int32_t m_nColumns = 0;
    int32_t m_nRows = 0;
    int32_t m_nSpacing = 0;
    // The image the warps write: the current added layer expanded to the
    // canvas, or a copy of the first layer's pixels.
    OwnedBitmap64 m_canvas;
    CZKLayer* m_pLayer = nullptr;  // the layer m_canvas is stored into
    bool m_bExpanded = false;      // m_canvas is an added layer expanded to the canvas
    OwnedBitmap64 m_before;        // the canvas image when the stroke began
    uint32_t m_bStroke = 0;
    plat::Point m_last{-1, -1};
    OwnedBitmap32 m_cursor;  // under the view's lock
    double m_dCursorZoom = -1.0;
    CMeshTransform m_mesh;
    uint32_t m_bRunPending = 0;
    int32_t m_bWarped = 0;
    uint32_t m_bRunOut = 0;  // a warp was handed over and its completion not yet taken

private:
    // Per grid cell: displaced in the last warp started; changed since the last store.
    static constexpr uint8_t kCellDisplaced = 1, kCellChanged = 2;

    void TakeWarp();
    void OnWarpDone();
    // Stores the cells changed since the last store into the layer.
    void StoreWarp();
    // The canvas image from the document as Activate takes it; false without one.
    bool TakeTarget();
    void ResetToLastStep();
    CZKDoc* Doc() const;
    uint32_t CanvasWidth() const { return m_canvas.width; }
    uint32_t CanvasHeight() const { return m_canvas.height; }

    std::vector<uint8_t> m_cells;  // (columns - 1) x (rows - 1), row by row
};
