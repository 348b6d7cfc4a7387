// The crop dialog: the whole picture fitted into the frame control, darkened
// outside the crop rectangle, with eight handles and a move of the whole
// rectangle, optionally held to the width-to-height ratio of the shared
// ratio controls (CLockRatioDlg). OK leaves the accepted rectangle in
// m_crop, in picture pixels (right and bottom exclusive).
//
// Threads: built, run and dragged on the user-interface thread; Draw runs on
// the render thread and reads the display image and handle points, which
// change under the sprite's own lock.
#pragma once

#include <cstdint>

#include "enlarger/LockRatioDlg.h"
#include "imagecore/PixelRecords.h"

class CCropDlg : public CLockRatioDlg {
public:
    static constexpr int32_t kTemplateId = 211;
    static constexpr int32_t kFrameControl = 1227;
    static constexpr int32_t kFrameInset = 10;
    static constexpr int32_t kMinSide = 5;      // picture pixels a handle keeps from the opposite edge
    static constexpr int32_t kHandleReach = 5;  // dialog pixels around a handle that grab it
    enum : int32_t { kNoDrag = -1, kMove = 8 };

    CCropDlg();
    ~CCropDlg() override;

    bool OnInitDialog() override;
    bool Draw(uint32_t now) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnCaptureLost() override;
    bool OnSetCursor(plat::Point point) override;

    // 0..7 a handle, 8 the move (inside the picture while the crop is not the
    // whole picture), -1 nothing. Dialog coordinates.
    int32_t HitTest(plat::Point point) const;
    // The crop rectangle a drag in `mode` to the picture point gives, from the
    // rectangle at the press: the handle's rule, the ratio rule and the fit
    // into the picture.
    plat::Rect DragResult(int32_t mode, plat::Point picturePoint) const;
    // A dialog point inside the picture rectangle as a picture pixel.
    plat::Point ToPicture(plat::Point point) const;
    // Sets the crop rectangle and redraws the picture and handles for it.
    void SetCrop(const plat::Rect& crop);

    const Bitmap64* m_pPicture = nullptr;  // the layer pixels; not owned
    plat::Rect m_crop;                     // picture pixels
    OwnedBitmap32 m_base;                  // the picture scaled into the frame
    OwnedBitmap32 m_display;               // the base with the outside darkened
    plat::Rect m_pictureRect;              // where the base lies, dialog coordinates
    plat::Point m_handles[8];
    int32_t m_nDragMode = kNoDrag;
    plat::Point m_press;       // picture pixels
    plat::Rect m_cropAtPress;

private:
    bool PreparePicture();
    // Under the sprite's lock: the display image and the handle points.
    void RebuildDisplay();
    int32_t PictureWidth() const { return int32_t(m_pPicture->width); }
    int32_t PictureHeight() const { return int32_t(m_pPicture->height); }
};
