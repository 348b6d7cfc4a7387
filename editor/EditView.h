// The edit view: the sprite of a document page that shows the page's layered
// document at a zoom factor over a checkerboard, lets it scroll, and hosts
// the current tool (editor/Tool.h, which states the contract with the tools).
// It keeps the selection's outline at the current zoom, a thumbnail of the
// rendered canvas, the zoom read-out in its status panel, a badge at the
// selection and two scroll bars, and attaches the current tool's option panel.
//
// Coordinates, per axis, with A the area rectangle's origin, I the image
// rectangle's, S the visible rectangle's and z the zoom:
//   view = point + A;  canvas = trunc((view - I) / z + 0.5) + S;
//   view of canvas c = trunc((c - S) * z + 0.5) + I, the overlay's that minus A.
//
// Threads: everything runs on the user-interface thread except Draw of the
// view and of its sprites, which the render thread calls. The view's own lock
// guards the display image, the outline, the overlay image and the thumbnail:
// the render thread only copies them. Lock order: document, then layer; the
// view's lock after the document's is released.
#pragma once

#include <cstdint>
#include <memory>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"
#include "ui/controls/Panel.h"
#include "ui/controls/ScrollBar.h"

class CTool;
class CZKDoc;
class CZKLayer;
class CSEditView;
class CDocumentPage;
class CSavedAreaPanel;

namespace plat {
class CCursor;
}

// The canvas area: where the canvas is shown (area rectangle), where the
// display image lies in it (image rectangle), which part of the canvas is
// shown (visible rectangle), the canvas size of the previous render and the
// canvas thumbnail, which it shows in its corner while the canvas scrolls.
class CCanvasArea : public CSprite {
public:
    bool Draw(uint32_t now) override;
    bool HasContentIn(const plat::Rect& rect) override;

    plat::Rect m_area;      // view coordinates
    plat::Rect m_image;     // view coordinates
    plat::Rect m_visible;   // canvas coordinates
    int32_t m_nLastWidth = 0;
    int32_t m_nLastHeight = 0;
    OwnedBitmap32 m_thumbnail;  // under the view's lock
    plat::Rect m_shown;         // the visible part in thumbnail pixels, under the view's lock
    bool m_bScrolls = false;    // the canvas does not fit; under the view's lock
    CSEditView* m_pView = nullptr;
};

// Shows the overlay image the current tool drew; the tool draws it on the
// user-interface thread, this sprite only copies it.
class CToolOverlay : public CSprite {
public:
    bool Draw(uint32_t now) override;

    CTool* m_pTool = nullptr;  // under this sprite's lock
    int32_t m_nState = 0;      // reset when the tool changes
    CSEditView* m_pView = nullptr;
};

// The badge at the selection's top-left corner: the selection's size.
class CSelectionBadge : public CSprite {
public:
    static constexpr int32_t kWidth = 80;
    static constexpr int32_t kHeight = 20;
    bool Draw(uint32_t now) override;

    int32_t m_nSelWidth = 0;  // under this sprite's lock
    int32_t m_nSelHeight = 0;
};

class CSEditView : public CMessageSprite {
public:
    static constexpr int32_t kZoomItem = 31;
    static constexpr int32_t kStatusHeight = 24;
    static constexpr int32_t kBarSize = 17;
    static constexpr int32_t kToolBand = 40;  // the option panel's band above the canvas area
    static constexpr int32_t kMaxRender = 4000;
    static constexpr int32_t kAutoScrollStep = 64;
    static constexpr int32_t kStatusId = 1, kHorizontalId = 2, kVerticalId = 3, kBadgeId = 4, kAreaId = 5,
                             kOverlayId = 6;
    static constexpr uint32_t kViewUpdate = 0x7E11;  // a coalesced render and overlay request
    static constexpr uint32_t kChecker0 = 0xF0F0, kChecker1 = 0xA0A0;

    CSEditView();
    ~CSEditView() override;

    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;

    // --- input: the tool contract ---
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnRButtonDown(plat::Point point, uint32_t flags) override;
    void OnRButtonUp(plat::Point point, uint32_t flags) override;
    void OnLButtonDblClk(plat::Point point, uint32_t flags) override;
    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(int32_t key, uint32_t flags) override;
    void OnChar(uint32_t character, uint32_t repeat, uint32_t flags) override;
    bool CanFocus() override { return m_pTool != nullptr; }
    bool ShowsFocusFrame() override { return false; }
    void OnCaptureLost() override;
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    // --- the view's operations ---
    // The first layer's pixel size into the canvas size; false without one.
    bool GetCanvasSize();
    void ScrollTo(plat::Point p);
    // The largest zoom up to 1 that shows the whole canvas; nothing without an
    // area or a canvas.
    void ZoomToFit();
    // Sets the zoom (above 0) keeping the canvas point under the view point.
    void ZoomAround(double zoom, plat::Point viewPoint);
    void RenderCanvas();
    void CompositeLayerAtZoom(Bitmap64* buffer, const CZKLayer* layer);
    void BuildSelectionOutline();
    void MakeCanvasThumbnail();
    void UpdateScrollBars();
    void SetCurrentTool(CTool* tool);
    void AutoScroll(plat::Point viewPoint);
    void SaveLastArea();
    // Stores the selection as "Last area" and keeps it; nothing without one.
    void StoreLastArea();
    // 1 when the badge shows.
    int32_t UpdateSelectionBadge();
    bool IsOverScrollBar(plat::Point viewPoint);
    void SetToolCursor(int32_t n);
    // The page's save dialog; see editor/PageCommands.h.
    void RunSaveDialog();

    // The tools' coordinate formulas (points relative to the area rectangle).
    plat::Point ViewToCanvas(plat::Point areaPoint) const;
    plat::Point CanvasToOverlay(plat::Point canvas) const;

    // --- what the tools call ---
    // The tool's marks changed: DrawOverlay runs before the next frame.
    void InvalidateOverlay();
    // The tool changed the document: modified, and rendered before the next frame.
    void DocumentChanged();
    // Carries out the requests of the two above now (the posted message's work).
    void FlushUpdates();
    // Runs a call of the current tool; a capture the tool releases inside it
    // is its own doing, not a loss.
    template <typename Call>
    void CallTool(Call call);
    bool HoldsCapture() const;

    // The area rectangle and the sprites' places from the view's size.
    void Layout(int32_t width, int32_t height);
    // Tests place the area rectangle themselves.
    void SetAreaRect(const plat::Rect& area);

    CZKDoc* m_pDoc = nullptr;
    CDocumentPage* m_pPage = nullptr;
    CSavedAreaPanel* m_pSavedAreas = nullptr;
    int32_t m_bHasTool = 0;
    CPanelSprite* m_pAttachedPanel = nullptr;
    OwnedPlane8 m_outline;  // the image rectangle's size; 1 on the selection's border
    int32_t m_nSelectionMax = 0;
    uint32_t m_nCanvasWidth = 0;
    uint32_t m_nCanvasHeight = 0;
    double m_dZoom = 1.0;  // display pixels per canvas pixel, always above 0
    CPanelSprite m_status;
    CSelectionBadge m_badge;
    OwnedBitmap32 m_display;  // the rendered visible canvas, the image rectangle's size
    OwnedBitmap64 m_renderBuffer;  // the working-space buffer of the last render
    OwnedBitmap32 m_spareDisplay;  // the display image before the last, filled by the next render
    OwnedBitmap32 m_overlayImage;  // the area's size, drawn by the tool
    CToolOverlay m_overlay;
    CCanvasArea m_area;
    CSScrollBar m_hScroll;
    CSScrollBar m_vScroll;
    CTool* m_pTool = nullptr;
    const plat::CCursor* m_pCursor = nullptr;  // the tool's; null: the arrow

private:
    bool ToTool() const;
    bool OverCanvas(plat::Point point) const;
    plat::Point AreaPoint(plat::Point viewPoint) const {
        return plat::Point{viewPoint.x - m_area.m_area.left, viewPoint.y - m_area.m_area.top};
    }
    void PostUpdate();
    void DrawOverlayNow();
    void CheckModifiers();
    void ShowSprite(CSprite& sprite, bool show);

    plat::Point m_lastToolPoint{0, 0};
    int32_t m_nInToolCall = 0;
    int32_t m_nModifiers = -1;
    bool m_bRenderDue = false;
    bool m_bOverlayDue = false;
    bool m_bUpdatePosted = false;
};

template <typename Call>
void CSEditView::CallTool(Call call) {
    if (!m_pTool)
        return;
    ++m_nInToolCall;
    call(m_pTool);
    --m_nInToolCall;
}

// The smallest rectangle holding every nonzero value of a mask (right and
// bottom exclusive); left = width and top = height for an all-zero mask.
plat::Rect SelectionBounds(const Plane8& mask);

// The zoom steps of the wheel; the next one up or down from a zoom.
double NextZoomStep(double zoom, bool up);
