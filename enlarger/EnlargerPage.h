// The enlarger page: one tab per opened picture. It owns the picture's
// document and a working copy of its pixels, the size and option frames in
// the left column, the button bar under them, the preview view and a
// progress indicator; runs previews on the algorithm thread and the final
// enlargement under the progress dialog.
//
// The frames reach the page through their owner pointer: they read
// CurrentSource(), LayerPixels(), ExchangeMode(), the view (m_view), call
// RequestPreview() (the one preview rule: start now when the thread is free,
// else restart once the owner's running preview has ended) and, after the
// crop dialog, ApplyCrop().
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "engine/AdvResize.h"
#include "enlarger/FilterPicView.h"
#include "imagecore/Document.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/PixelRecords.h"
#include "shell/ImagePage.h"
#include "ui/controls/Panel.h"
#include "ui/controls/Progress.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/TabPage.h"
#include "ui/controls/VerticalFrames.h"

class CImageSizePage;
class COptionPage;

// What a preview reads of the option frame (method 0..3, the "eNR" box, the
// grain slider's scaled value).
struct EnlargeOptions {
    uint16_t method = kAdvResizeGuided;
    int32_t noiseReduction = 0;
    int32_t grain = 0;
};

// Button bar items.
constexpr int32_t kEnlargerSave = 1;  // "eSave", or "eApply" in an exchange mode
constexpr int32_t kEnlargerCancel = 3;
constexpr int32_t kEnlargerPrint = 5;

// The base: a tab page with a document, frames, buttons, a progress indicator
// and a preview view, which follows the progress of its own runs.
class CFilterPage : public CSTabPage {
public:
    explicit CFilterPage(const char16_t* title = nullptr);
    ~CFilterPage() override;

    // Creates the page, then starts its first preview: a run's completion
    // reaches only a registered page, so none starts while it is being built.
    bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer) override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool OnCreate() override;
    // The tab frame's colour under the left column, and the thin progress bar.
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    // Cancels this page's own run and waits for it; never refuses.
    virtual bool CanClose();
    virtual void StartPreview() = 0;

    // The preview rule of every setting change.
    void RequestPreview();
    // Cancels the run only when it is this page's own.
    void CancelOwnRun();
    // A line above the buttons that stays until the next one (where the last
    // save went).
    void ShowNote(const std::u16string& text);

    Bitmap64* CurrentSource() const { return m_pCurrentSource; }
    Bitmap64* LayerPixels() const { return m_pLayerPixels; }
    int32_t ExchangeMode() const { return m_nExchangeMode; }

    // --- fields ---
    CZKDoc m_doc;
    CExifData m_exif;
    int32_t m_nExchangeMode = 0;
    OwnedBitmap64 m_workingSource;
    Bitmap64* m_pCurrentSource = nullptr;
    Bitmap64* m_pLayerPixels = nullptr;
    int32_t m_nPercent = 0;
    int32_t m_bRestartPending = 0;
    int32_t m_bRunning = 0;  // a preview of this page was handed over and has not ended
    // Runs handed over whose completion has not arrived yet. A completion
    // that arrives while a later run is pending is stale: the later run owns
    // the result bitmap by then.
    int32_t m_nRunsPending = 0;
    CSVerticalFrames m_frames;
    CPanelSprite m_buttons;
    Bitmap32List m_buttonImages;
    CSFilterPicView* m_pView = nullptr;
    CSProgress m_progress;
    CSStaticText m_note;

protected:
    // Hands a preview to the algorithm thread as this page's own run.
    int StartOwnRun(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params);
};

class CEnlargerPage : public CFilterPage, public IImagePage {
public:
    explicit CEnlargerPage(const char16_t* title = nullptr);
    ~CEnlargerPage() override;

    // --- the shell's view of the page ---
    CSTabPage* TabPage() override { return this; }
    CZKDoc* PageDocument() override { return &m_doc; }
    void SetPageMode(int32_t mode) override { m_nExchangeMode = mode; }
    void ReadPageExif(const char16_t* path) override;
    int32_t QueryClose() override { return CanClose() ? 1 : 0; }

    bool OnCreate() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void StartPreview() override;

    // Makes the guide image of the working source under the progress dialog.
    bool PrepareSource();
    bool CropGuideToPreview();
    // The size frame's texts rewritten from its stored sizes: what Save and
    // Print make.
    void ShowFinalSize();
    // Whether the final picture at the view's target size has sides the
    // enlargement can make; when not, the user is told "outofSize".
    bool FinalSizeAllowed();
    // The final enlargement into result; true when it ended with OK.
    bool MakeFinal(Bitmap64* result);
    void OnSave();
    void OnPrint();
    // rect in layer-pixel coordinates; the crop dialog's accepted rectangle.
    void ApplyCrop(const plat::Rect& rect);

    // --- fields ---
    // The two frames; the frames sprite owns them (owned children).
    CImageSizePage* m_pSizePage = nullptr;
    COptionPage* m_pOptionPage = nullptr;
    EnlargeOptions m_options;  // read from the option frame at every preview
    CEnlargePicView m_view;
    AdvResizeParams m_params;
    CAdvResize m_resize;
    OwnedBitmap32 m_guide;
    OwnedBitmap32 m_previewGuide;
};

// Makes every picture tab an enlarger page (OpenImagePage's factory); the
// program calls it once at start-up.
void RegisterEnlargerPage();
