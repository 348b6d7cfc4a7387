// The window frame: the bottom sprite of the window with the border, the
// title picture and the minimise, maximise/restore and close buttons. The
// window has no system caption: dragging the title band moves it and
// dragging the edges resizes it.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"
#include "ui/controls/Button.h"

class CFrame : public CMessageSprite {
public:
    static constexpr int32_t kCloseId = 4;
    static constexpr int32_t kMaximiseId = 3;
    static constexpr int32_t kMinimiseId = 2;
    static constexpr int32_t kTitleBand = 32;
    static constexpr int32_t kEdge = 8;
    static constexpr int32_t kZoneTitle = 3;
    static constexpr int32_t kZoneInside = 5;

    CFrame();
    ~CFrame() override;

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool OnCreate() override;
    bool HasContentIn(const plat::Rect& rect) override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnLButtonDblClk(plat::Point point, uint32_t flags) override;
    // A click on the close button during long work asks for the close once the window is free.
    void OnBusyClick(plat::Point point) override;
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    // The drag zone of a point of a frame of w x h: row x 4 + column.
    static int32_t ZoneAt(plat::Point point, int32_t w, int32_t h);
    // The window rectangle after a drag step in a zone (screen coordinates).
    static plat::Rect DragRect(int32_t zone, plat::Rect window, plat::Point cursor, plat::Point grab);
    // The system cursor of a zone; 0 for the title band and the inside.
    static int ZoneCursor(int32_t zone);

    Bitmap32 m_title;
    Bitmap32 m_second;
    CSButton m_close;
    CSButton m_maximise;
    CSButton m_minimise;
    int32_t m_nDragZone = kZoneInside;
    int32_t m_bDragging = 0;
    int32_t m_bMaximised = 1;
    plat::Point m_grab;

private:
    void ToggleMaximise();
};
