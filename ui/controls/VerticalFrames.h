// Collapsible frames stacked vertically, each under a 20-pixel title band that
// a click opens or closes. When the open frames do not fit, the ones of low
// priority are closed so that the rest fit. The enlarger page holds its size
// and option pages in one.
//
// Threads: AddFrame and the mouse run on the user-interface thread; Draw on
// the render thread. The frame list and band state change under the window's
// frame lock and the control's own lock, which the render thread holds while
// it draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ui/MessageSprite.h"

class CSTabPage;

struct FrameSlot {
    CSTabPage* frame = nullptr;  // its title image is shown in the band
    bool open = false;
    int32_t height = 0;          // when open
    int32_t bandY = 0;           // top of the title band, set by the layout
    int32_t priority = 0;        // larger values stay open longer
};

class CSVerticalFrames : public CMessageSprite {
public:
    static constexpr int32_t kBand = 20;
    static constexpr int32_t kMargin = 8;
    static constexpr int32_t kNoBand = 1000;  // inside, over no band

    CSVerticalFrames();

    // Creates the page as a hidden, closed frame and lays out again; its index,
    // or -1 when it cannot be created. A page already held returns its index.
    int32_t AddFrame(CSTabPage* frame, int32_t priority, int32_t height);
    // what >= 0 opens that frame, -1 lays out from the priorities, -2 only places.
    void Layout(int32_t what);

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool Draw(uint32_t now) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;

    std::vector<FrameSlot> m_frames;
    std::atomic<int32_t> m_nHoveredBand{-1};  // -1 outside the control
    std::atomic<int32_t> m_nPressedBand{-1};

private:
    void DrawBand(int32_t index);
    int32_t BandAt(plat::Point point) const;
};
