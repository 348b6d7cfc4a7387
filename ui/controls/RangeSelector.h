// The hue range selector: a horizontal hue bar with four handles on its lower
// edge (an outer pair 0 and 3 and an inner pair 1 and 2, in 16-bit hue units,
// always in order) and an offset knob on its upper edge that shifts the hues
// of the bar. A handle, the knob or the whole range between the outer handles
// can be dragged; the end of every drag is told to an input parent with
// SM_RANGE_CHANGED (word parameter: the selector's id).
//
// Threads: the mouse changes the positions on the user-interface thread under
// the draw lock (frame lock, then the selector's own lock); Draw reads them
// and places the handle rectangles on the render thread under the same locks.
#pragma once

#include <cstdint>

#include "ui/MessageSprite.h"

class CRangeSelector : public CMessageSprite {
public:
    enum Part : int32_t { kNone = -1, kKnob = 4, kWholeRange = 5 };
    static constexpr int32_t kInset = 8;
    static constexpr int32_t kHandle = 12;

    CRangeSelector();

    virtual void ResetRange();
    // The 8-bit B, G, R, A colour of the hue (value - offset) at full saturation
    // and half lightness; faint while the selector is disabled.
    virtual uint32_t ColourAt(int32_t value);

    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnChar(uint32_t, uint32_t, uint32_t) override {}
    void OnKeyDown(int32_t, uint32_t, uint32_t) override {}
    void OnKeyUp(int32_t, uint32_t) override {}
    int32_t OnChildQuery(uint32_t, uint64_t, uint64_t) override { return 0; }
    bool CanFocus() override { return false; }
    void OnCaptureLost() override;
    bool OnSetCursor(plat::Point point) override;

    // The part under the point: handles 2, 1, 0, 3, the knob, then the range.
    int32_t PartAt(plat::Point point) const;
    // Moves the dragged part to the pointer's x; true when anything changed.
    bool UpdateDrag(int32_t x);

    int32_t m_nScaleStart = 0;
    int32_t m_nScaleEnd = 65535;
    int32_t m_nOffset = 0;
    int32_t m_nHandles[4] = {};
    plat::Rect m_barRect;
    plat::Rect m_handleRects[4];
    plat::Rect m_knobRect;
    int32_t m_nDragged = kNone;
    int32_t m_nHovered = kNone;
    plat::Point m_dragStart;
    int32_t m_nDragStartEdge = 0;  // left edge of handle 0's rectangle at the press

private:
    int32_t BarWidth() const { return m_barRect.right - m_barRect.left; }
    // The bar, handle and knob rectangles for the current size and positions.
    void PlaceParts();
    void SetCursorFor(int32_t part);
};
