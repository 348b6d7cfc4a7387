// The preview view of an enlarger page: the part of the source (the area)
// that fills the view at the target scale, one pixel of the final picture per
// view pixel. Until a preview result arrives, and while the user drags, the
// source is sampled directly; a navigator box in the top-right corner shows
// the area in the whole picture and takes jumps. Every change of the area
// requests a new preview from the owner.
//
// Threads: members change on the user-interface thread under CDrawLock (the
// frame lock, then the sprite's own), which the render thread holds in Draw.
// The preview source and result belong to the algorithm thread while the
// owner's preview run is busy.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/photos/PicView.h"

class CEnlargerPage;

// Built on the picture view, whose source size, navigator, picture rectangle
// and press point it shares; its zoom tool bar, wheel and keys are not used.
class CSFilterPicView : public CSPicView {
public:
    static constexpr int32_t kNavigatorSide = 150;

    CSFilterPicView();
    ~CSFilterPicView() override;

    // --- virtual operations ---
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool OnCreate() override;  // false without an owner
    bool Draw(uint32_t now) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnCaptureLost() override;
    bool OnSetCursor(plat::Point point) override;
    void OnMouseWheel(plat::Point, int32_t) override {}
    void OnKeyDown(int32_t, uint32_t, uint32_t) override {}
    virtual void BlitDisplay();
    virtual void RequestPreview() = 0;
    // The preview result becomes the display.
    virtual void ShowResult();

    // Recomputes the area around its centre (the source's centre when empty)
    // and the navigator; drops the display.
    void ComputeArea();
    // The area cut out of the source into the preview source; false when the
    // area is empty or the record cannot be made.
    bool CutPreviewSource();
    // A new source with its size; target size = source size, empty area.
    // Does not compute the area.
    void SetSource(Bitmap64* source, int32_t width, int32_t height);
    // The size page's change: target size, new area, then a preview request.
    void SetTargetSize(int32_t width, int32_t height);
    bool HasDisplay() const { return m_display.HasPixels(); }
    int32_t SourceW() const { return int32_t(m_nSourceWidth); }
    int32_t SourceH() const { return int32_t(m_nSourceHeight); }

    // --- fields ---
    OwnedBitmap32 m_display;  // the last preview result in 8 bits
    int32_t m_nTargetWidth = 0;
    int32_t m_nTargetHeight = 0;
    int32_t m_nViewWidth = 0;  // drawable size: width - 3, height - 3
    int32_t m_nViewHeight = 0;
    // The base's m_navigator is empty when the area is the whole source;
    // m_pictureRect is where the sampled picture lands.
    plat::Rect m_content;  // (1, 1)-(width - 2, height - 2)
    plat::Rect m_areaAtPress;
    int32_t m_bPanning = 0;
    Bitmap64* m_pSource = nullptr;  // the page's current source, not owned
    plat::Rect m_area;              // source pixels; empty until laid out
    CEnlargerPage* m_pOwner = nullptr;
    OwnedBitmap64 m_previewSource;
    OwnedBitmap64 m_previewResult;

protected:
    void DrawDirect();
    void DrawAreaNavigator();
    bool AreaIsWhole() const;
};

class CEnlargePicView : public CSFilterPicView {
public:
    // Starts the owner's preview when the thread is free, else marks a restart.
    void RequestPreview() override;
};
