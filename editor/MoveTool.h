// The move tool: moves the selection outline alone, a whole added layer, or
// the selected pixels of the current layer, which it lifts into a "Temp"
// layer above it when it becomes current and merges back down when it is
// left. By mouse drag (left button) and by the arrow keys, one display pixel
// and at least one canvas pixel a press.
//
// What moves is decided when the tool becomes current:
//   the background layer without a selection: nothing (the tool refuses);
//   the background layer with a selection: the outline;
//   an added layer without a selection: the layer;
//   an added layer with a selection over some of its opaque pixels: those
//   pixels, lifted; over transparent pixels only: the outline.
// Leaving records "Move": the layer property list for a layer move, the
// merged layer after a lift, nothing for an outline move.
//
// User-interface thread only. The selection is rewritten under the render
// window's frame lock.
#pragma once

#include <cstdint>

#include "editor/Tool.h"
#include "imagecore/PixelRecords.h"

class CZKDoc;
class CZKLayer;

class CMoveTool : public CTool {
public:
    enum Kind : int32_t { kNothing = 0, kOutline = 1, kLayer = 2, kLifted = 3 };

    CMoveTool() = default;
    ~CMoveTool() = default;

    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t button, plat::Point point) override;
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    void CancelOperation() override;
    int32_t Activate() override;
    void Deactivate() override;
    // The arrows nudge; every key is taken.
    int32_t OnKeyDown(int32_t key) override;

    // Shifts the reference selection by the offset into the document's
    // selection; what is shifted past the edge is dropped.
    void MoveOutline(plat::Point offset);

    CZKDoc* m_pDoc = nullptr;
    int32_t m_nKind = kNothing;
    Plane8* m_pMask = nullptr;            // the document's selection (outline and lifted moves)
    CZKLayer* m_pMovedLayer = nullptr;    // the current layer, or the lifted "Temp" layer
    plat::Point m_boxOrigin{0, 0};        // canvas place of the lifted pixels' box
    plat::Point m_maskOffset{0, 0};       // of the selection from the reference
    plat::Point m_dragStart{0, 0};        // canvas
    OwnedPlane8 m_reference;              // the selection when the tool became current
    plat::Point m_savedOffset{0, 0};      // mask offset or layer position at the drag's start
    plat::Point m_savedLayerPos{0, 0};    // the lifted layer's position at the drag's start
    int32_t m_bDragging = 0;

private:
    int32_t DecideKind();
    // The selected opaque pixels of the moved layer into a "Temp" layer above
    // it; false (nothing changed) when there are none or memory runs out.
    bool LiftSelection();
    // The position a drag or nudge starts from.
    void SaveStart();
    // Moves what the tool moves by `delta` from the saved start.
    void MoveBy(plat::Point delta);
};
