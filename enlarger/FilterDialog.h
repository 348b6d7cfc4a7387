// The filter preview dialog: the base of the dialogs that run an operation on
// a picture and show it before and after. It covers the main window's tab
// area, keeps the subclass's controls in a column on the left, and shows a
// before and an after view on the right (alone, side by side, one above the
// other, or hidden), with a view bar between them: view modes, blend
// settings and, with a document that has a selection or saved areas, the
// mask the result is applied through.
//
// Apply makes the current result the new starting point; the state from
// before the first Apply is kept exactly (lossless) in a temporary file, so
// Cancel returns to the state before the dialog opened. OK keeps the result.
//
// The subclass fills its parameter block and starts its runs (StartRun,
// through Rerun) from the before image into the current image. Without a
// document it supplies the picture itself (UsePicture).
//
// User-interface thread, except Draw (render thread, under the sprite's lock).
#pragma once

#include <cstdint>

#include "enlarger/AlgorithmDialog.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"
#include "ui/photos/PicView.h"

class CFilterDialog : public CAlgorithmDialog {
public:
    // Ids of the bar, its items, the views and the mask menu.
    static constexpr int32_t kBarId = 10000;
    static constexpr int32_t kViewBefore = 10001;
    static constexpr int32_t kViewAfter = 10002;
    static constexpr int32_t kViewCompH = 10003;
    static constexpr int32_t kViewCompV = 10004;
    static constexpr int32_t kViewPreview = 10005;
    static constexpr int32_t kBlendItem = 10006;
    static constexpr int32_t kMaskItem = 10007;
    static constexpr int32_t kBeforeViewId = 10011;
    static constexpr int32_t kAfterViewId = 10012;
    static constexpr int32_t kMaskMenuId = 10013;
    static constexpr int32_t kApplyId = 1049;
    // Mask menu commands.
    static constexpr uint32_t kMaskAll = 100;
    static constexpr uint32_t kMaskSelection = 101;
    static constexpr uint32_t kMaskAreaFirst = 9001;
    static constexpr uint32_t kMaskAreaLast = 9098;
    static constexpr size_t kTempPathUnits = 512;

    CFilterDialog();
    ~CFilterDialog() override;

    bool Draw(uint32_t now) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override;
    void OnCommand(int32_t controlId) override;
    void OnRunDone(int32_t requestId, int32_t result) override;
    // Tells the user a run failed: "algorithmerror" here.
    virtual void ReportFailedRun(int32_t requestId);
    // After an Apply; empty here.
    virtual void OnApplied() {}
    // Control 1049: the result becomes the starting point.
    virtual void Apply();

    // Without a document: no current image, no mask. With one: its current
    // layer's pixels, a copy of them as the before image, its selection as
    // the mask. False when the copy cannot be made.
    bool BindImages(CZKDoc* doc);
    // The subclass's own picture (no document): it becomes the current image
    // and a copy of it the before image, and the views show them. False when
    // the copy cannot be made.
    bool UsePicture(Bitmap64* picture);
    void SetViewMode(int32_t mode);
    // Mixes the result back towards the before image where the mask is not full.
    void BlendResultThroughMask();
    // The blend dialog with this dialog's mode and opacity; a changed choice
    // is stored and the preview re-run.
    void ShowBlendDialog();
    // The result combined with the before image by the blend mode and opacity.
    void ApplyBlend();

    // --- fields ---
    int32_t m_nLeftWidth = 0;
    int32_t m_nLeftHeight = 0;
    CPanelSprite m_viewBar;
    CSPicView m_beforeView;
    CSPicView m_afterView;
    plat::Rect m_viewArea;
    Bitmap32List m_viewImages;
    int32_t m_nViewMode = -1;
    char16_t m_szTempFile[kTempPathUnits] = {};
    int32_t m_bTempWritten = 0;
    OwnedBitmap64 m_beforeImage;
    Bitmap64* m_pCurrentImage = nullptr;
    // What the after view shows: a copy of the current image taken when a run
    // has ended, since the running operation writes the current image while
    // the render thread draws.
    OwnedBitmap64 m_afterImage;
    const Plane8* m_pMask = nullptr;
    CSMenu m_maskMenu;
    int32_t m_nAreaIndex = -1;
    OwnedPlane8 m_areaPlane;
    int16_t m_nBlendMode = 0;
    uint16_t m_nOpacity = 100;

    // The after view shows the current image as it is now (after a change
    // made while no run is busy).
    void ShowCurrent();
    // A mask menu choice: none, the selection or a saved area; then a new run.
    void OnMaskCommand(uint32_t id);

protected:
    void ShowMaskMenu();
    void ShowView(CSPicView& view, const plat::Rect& rect);
    void HideView(CSPicView& view);
    // The current image becomes a copy of the picture, and is shown.
    bool RestoreCurrent(const Bitmap64* from);
    void DeleteTempFile();
    void DrawChrome();
};
