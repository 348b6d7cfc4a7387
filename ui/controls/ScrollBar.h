// The scroll bar of the menu, tree and list controls: two 15-pixel arrow
// areas and a track from the skin's "scrollbar.png" with a light thumb. It is
// horizontal when wider than 20 pixels; one vertical skin image serves both
// (a horizontal bar turns it by a quarter turn). It tells an input parent
// about steps (SM_SCROLL_ARROW 6 and 7: one per press of an arrow, then
// every 200 ms while it is held) and new positions (SM_SCROLLED); the parent
// moves its content and, for the steps, the position. Owners keep the
// minimum at 0.
//
// Threads: the fields are set by the owner and the mouse on the user-interface
// thread; Draw reads them on the render thread (the ones input changes are atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/controls/MoveOverSprite.h"

class CSScrollBar : public CMoveOverSprite {
public:
    static constexpr int32_t kArrow = 15;
    static constexpr uint32_t kStepMs = 200;

    CSScrollBar();

    bool Draw(uint32_t now) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnCaptureLost() override { OnLButtonUp({}, 0); }
    bool OnSetCursor(plat::Point point) override;

    bool IsHorizontal() const { return Width() > 20; }
    int32_t Length() const { return IsHorizontal() ? Width() : Height(); }
    // 1 first arrow, 2 second arrow, -1 the track (the track side is recorded).
    int32_t HitTest(plat::Point point);
    // The range value under the point.
    int32_t ValueAt(plat::Point point) const;

    std::atomic<int32_t> m_nMin{0};
    std::atomic<int32_t> m_nMax{0};
    std::atomic<int32_t> m_nPage{0};
    std::atomic<int32_t> m_nPos{0};
    std::atomic<int32_t> m_nHoveredPart{-1};
    std::atomic<int32_t> m_nPressedPart{-1};
    std::atomic<int32_t> m_nThumbStart{0};
    std::atomic<int32_t> m_nThumbEnd{0};
    int32_t m_nTrackSide = -1;  // of the last hit test: 0 on the thumb, 1 before it, 2 after it
    int32_t m_bDragging = 0;
    int32_t m_nPressValue = 0;
    int32_t m_nStartPos = 0;

private:
    // Set by the press, timed by the render thread: when the held arrow last stepped.
    std::atomic<bool> m_bRepeatTimed{false};
    std::atomic<uint32_t> m_nLastStep{0};

    int32_t Along(plat::Point p) const { return IsHorizontal() ? p.x : p.y; }
    void Notify(uint32_t code);
    bool DrawTrack();
};
