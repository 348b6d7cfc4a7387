// The album's full-page photo viewer: it grows out of a thumbnail over the
// darkened page, zooms in steps with the wheel, pans a zoomed photo by
// dragging, steps through the folder's photos with a cross-fade (side zones,
// a horizontal swipe, the arrow keys) and closes with a fade (a click on the
// fitted photo or outside it, the right button, Esc).
//
// Threads. Input, opening, stepping and closing run on the user-interface
// thread; Draw runs on the render thread. What Draw reads (the photo, the
// frames, the view, the zoom, the state) is changed only under the draw lock
// (the window's frame lock, then the sprite's own). The growing animation
// waits on the user-interface thread through the window's sleep, which keeps
// presenting the frames the render thread draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

class CSAlbumPreview : public CMessageSprite {
public:
    enum Zone : int32_t {
        kZoneOutside = -1,
        kZonePrevious = 0,
        kZoneNext = 1,
        kZoneZoomed = 10,  // on a zoomed photo: drag to pan
        kZoneWhole = 11,   // on the photo shown whole: a click closes
        kZoneUnknown = 99,
    };
    enum State : int32_t { kShowing = 0, kGrowing = 1, kCrossFading = 2, kFadeDone = 98, kLoading = 99 };
    static constexpr int32_t kGrowSteps = 8;
    static constexpr uint32_t kStepMs = 30;
    static constexpr int32_t kCrossFadeSteps = 4;
    static constexpr int32_t kClickSlop = 5;     // a release closer than this acts on the zone
    static constexpr int32_t kSwipeTravel = 80;  // a release farther than this steps through the folder
    static constexpr uint32_t kShadeOpening = 0xA0000000;
    static constexpr uint32_t kShade = 0xC0000000;
    static constexpr uint32_t kBorderColour = 0xFFE6E6E6;
    static constexpr int32_t kNoticeMargin = 12;
    static constexpr uint32_t kNoticeBand = 0x2E2E2E;
    static constexpr uint32_t kNoticeText = 0xEBEBEB;
    static constexpr int32_t kPreviousCursor = 201;
    static constexpr int32_t kNextCursor = 202;

    // An input sprite: the wheel finds it by hit testing (clicks and keys
    // reach it through the capture and the focus it takes when it opens).
    CSAlbumPreview() { m_nFlags = SF_INPUT; }
    ~CSAlbumPreview() override;

    // --- the photos ---
    void ClearPaths();
    void AddPath(const std::u16string& path);
    // The entry with exactly this path becomes current (an unknown path keeps
    // the index); the current entry is loaded under the busy indicator. A
    // photo that cannot be loaded leaves the preview without a photo, with a
    // notice that says why.
    void SetCurrent(const std::u16string& path);
    // Loads the current entry; on success it replaces the photo (and the
    // notice: the damage of a photo read only in part, or none), on failure
    // the photo stays as it was and `failure` (may be null) gets the words
    // that say why. 0 for an index outside the list.
    int LoadCurrent(std::u16string* failure = nullptr);
    // The line shown over the shade: alone in the middle (a photo that cannot
    // be read) or at the foot of the photo (its damage); empty shows none.
    void SetNotice(const std::u16string& text, bool overPhoto);
    const std::u16string& Notice() const { return m_notice; }
    size_t PathCount() const { return m_paths.size(); }
    const std::u16string* CurrentPath() const;
    bool HasPhoto() const { return m_photo.HasPixels(); }

    // The photo fitted into the rectangle shrunk by 1 on every side, centred,
    // never enlarged; the shrunk rectangle without a photo.
    plat::Rect FitRect(plat::Rect rect) const;
    // Shows the preview on `client` and grows the photo from `start` to `end`.
    void OpenFrom(const plat::Rect& start, const plat::Rect& end, const plat::Rect& client);
    // Fades the photo out and hides the preview.
    void Close();
    // The weight (0 to 256) of the end rectangle at a step of the growth: a cubic ease-in.
    static int32_t GrowWeight(int32_t step);

    // --- view ---
    void FitZoom();
    void ZoomStep(bool in, plat::Point anchor);
    void SetViewOrigin(int32_t x, int32_t y);
    plat::Point ImagePointAt(plat::Point point) const;
    // Next (or previous) photo of the list, wrapping; nothing with one photo.
    void Navigate(bool next);
    // The zone of a point, as the mouse sees it while showing.
    int32_t ZoneAt(plat::Point point) const;

    // --- drawing ---
    // The view of the photo at the zoom, centred on the shade, framed.
    void DrawPhoto(Bitmap32* target);
    void DrawNotice(Bitmap32* target);
    void CrossfadeStep();

    // --- sprite ---
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool Draw(uint32_t now) override;
    bool HasContentIn(const plat::Rect&) override { return true; }
    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnRButtonDown(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    void OnCaptureLost() override;
    bool OnSetCursor(plat::Point point) override;
    bool CanFocus() override { return true; }
    bool ShowsFocusFrame() override { return false; }

    std::vector<std::u16string> m_paths;
    int32_t m_nCurrent = 0;
    OwnedBitmap32 m_photo;
    OwnedBitmap32 m_oldFrame, m_newFrame;
    int32_t m_nCrossFade = 0;
    plat::Rect m_view;        // photo pixels shown
    plat::Rect m_animRect;    // where the growing photo stands
    int32_t m_nAnimAlpha = 0;
    int32_t m_nPhotoW = 0, m_nPhotoH = 0;
    double m_dZoom = 1.0;     // screen pixels per photo pixel
    plat::Rect m_client;
    plat::Rect m_photoRect;   // the scaled view inside the client rectangle
    int32_t m_bDragging = 0;
    plat::Point m_anchor;     // photo pixel held by the drag
    int32_t m_nZone = kZoneUnknown;
    int32_t m_bPressed = 0;
    plat::Point m_press;
    std::atomic<int32_t> m_nState{kShowing};  // the render thread ends a cross-fade
    std::u16string m_notice;
    OwnedBitmap32 m_noticeMask;  // the notice's coverage, drawn by the render thread
    int32_t m_bNoticeOverPhoto = 0;
    // The sprite that had the keys when the preview opened, and its registry
    // id, by which closing knows it still lives.
    CMessageSprite* m_pFocusBefore = nullptr;
    int32_t m_nFocusBeforeId = 0;

private:
    bool ViewIsWhole() const;
    // The scaled size of the view at the zoom, at least 1 x 1.
    plat::Point ScaledViewSize() const;
    void PlacePhotoRect();
    // Draws the preview again at the next frame.
    void Redraw();
    void Capture();
    void EndPress();
};
