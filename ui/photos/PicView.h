// The picture view: one picture (an 8-bit Bitmap32 or a 16-bit working-space
// Bitmap64) scaled by a zoom factor, with a zoom tool bar, a zoom label that
// opens a menu of fixed factors, wheel and key zoom, panning by dragging and
// by the arrow keys, and a navigator while less than half the picture shows.
// Before every change of zoom or position the parent (an input sprite) gets
// SM_VIEW_CHANGED with word parameter 0 and the view as data, so an owner can
// keep two views in step (CopyZoomFrom).
//
// Ownership and threads: the view never owns or frees its source. The owner
// keeps it alive and changes a shown source (its pixels or its size) only
// while it holds CDrawLock on the view (ui/controls/DrawLock.h), which is what
// the render thread holds while it draws; a new size is noticed by the next
// render. Input runs on the user-interface thread, Draw and RenderView on
// the render thread.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "platform/Cursor.h"
#include "ui/MessageSprite.h"
#include "ui/controls/Menu.h"
#include "ui/controls/ToolBar.h"

class CSPicView : public CMessageSprite {
public:
    static constexpr size_t kTitleUnits = 64;
    static constexpr int32_t kMenuId = 100;
    static constexpr int32_t kMenuLayer = 201;
    static constexpr int32_t kBandHeight = 35;
    static constexpr int32_t kNavigatorSize = 150;
    static constexpr int32_t kNavigatorMinArea = 300;
    static constexpr int32_t kDragSlop = 4;
    // Word parameters of SM_VIEW_CHANGED.
    static constexpr uint64_t kNoticeChanging = 0;
    static constexpr uint64_t kNoticeClick = 1;
    static constexpr uint64_t kNoticeDragEnded = 10;

    CSPicView();
    ~CSPicView() override;

    // --- virtual operations ---
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    plat::Rect GetFocusRect() override;
    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    bool CanFocus() override { return true; }
    bool ShowsFocusFrame() override { return false; }
    void OnCaptureLost() override;
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    // Scales the visible part of the source into the back buffer.
    virtual void RenderView();

    // --- sources (user-interface thread) ---
    // A picture with pixels becomes the source and the view is fitted; null or
    // empty clears the 8-bit source only. The title is cut to 64 units with "..".
    void SetImage(const Bitmap32* picture, const char16_t* title);
    void SetImage16(const Bitmap64* picture, const char16_t* title);

    // --- zoom and position ---
    void CopyZoomFrom(const CSPicView* other);
    void SetVisibleOrigin(plat::Point origin);
    void FitView();
    void SetZoom(double factor);
    void StepZoom(bool in, plat::Point anchor);
    void RealSize();
    // A view point to a source pixel; (0, 0) outside the picture rectangle.
    plat::Point PointToSource(plat::Point point) const;
    void NavigatorJump(plat::Point point);
    void NotifyViewChange();

    bool HasSource() const { return m_pImage != nullptr || m_pImage16 != nullptr; }
    double Zoom() const { return m_dZoom; }

    // --- fields, in the design's order ---
    const Bitmap32* m_pImage = nullptr;  // 8-bit source, not owned
    char16_t m_szTitle[kTitleUnits] = {};
    const Bitmap64* m_pImage16 = nullptr;  // 16-bit source, not owned
    plat::Rect m_viewArea;     // view coordinates: where the picture is drawn
    plat::Rect m_pictureRect;  // view coordinates: where it was last drawn
    plat::Rect m_visible;      // source pixels shown
    plat::Rect m_navigator;    // view coordinates; empty without a navigator
    plat::Rect m_labelRect;    // view coordinates
    uint32_t m_nSourceWidth = 0;
    uint32_t m_nSourceHeight = 0;
    double m_dZoom = 1.0;
    int32_t m_bRenderPending = 0;
    int32_t m_bZoomLocked = 0;  // wheel and keys do not zoom; only a zoom of 1 can be set
    CSMenu m_zoomMenu;
    Bitmap32 m_labelImage;
    Bitmap32 m_titleImage;
    plat::Point m_pressPoint;
    const plat::CCursor* m_pCustomCursor = nullptr;  // over the picture instead of the hand
    int32_t m_bReportClicks = 0;
    CSToolBar m_toolBar;
    int32_t m_bDragging = 0;
    plat::Point m_dragAnchor;  // source pixels
    int32_t m_bLabelPending = 0;

protected:
    void MakeZoomLabel();
    void DrawTitle();
    void DrawNavigator();
    void OpenZoomMenu();
    void EndDrag();
    void Notify(uint64_t word, uint64_t lparam);
    plat::Point CentreSource() const;
    bool WholeSourceVisible() const;
    // The source's current size; false without a source.
    bool SourceSize(uint32_t& width, uint32_t& height) const;
    void SetSource(const Bitmap32* picture, const Bitmap64* picture16, const char16_t* title);
};
