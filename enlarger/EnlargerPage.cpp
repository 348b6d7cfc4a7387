/*
 * Runs a page that enlarges a picture: it holds a working copy of the layer, previews part of it
 * on the shared algorithm thread and makes the full result for saving, printing or exchange. A
 * preview request either starts a run or cancels the page's own and leaves a restart mark, which
 * the completion message picks up. Previews run in the background and report by message, while the
 * guide and the final picture go through RunWithProgress. Code that replaces pixels or parameters
 * first waits until the algorithm thread is idle.
 */
#include "enlarger/EnlargerPage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "engine/EnlargeHelp.h"
#include "enlarger/AlgorithmDialog.h"
#include "enlarger/EnlargerFrames.h"
#include "enlarger/PrintSingleDlg.h"
#include "enlarger/SaveDialog.h"
#include "enlarger/SizePage.h"
#include "imagecore/Layer.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/ExchangeFile.h"
#include "shell/MainWindow.h"
#include "shell/PageOpen.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr uint32_t kPanelClick = 96;  // a button bar item was clicked
constexpr int32_t kColumn = 250;      // the left column's width
constexpr int32_t kBarHeight = 64;
constexpr int32_t kNoteMargin = 8;   // the note's space above the buttons
constexpr int32_t kNoteHeight = 48;

// A key without a text is shown itself, so callers never get null.
const char16_t* Text(const char16_t* key) {
    const char16_t* t = LookupText(key);
    return t ? t : key;
}

// The program folder as the prefix of the model files.
std::u16string ModelFolder() {
    std::u16string folder = plat::ProgramFolder();
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    return folder;
}

}  // namespace

// --------------------------------------------------------------- filter page

CFilterPage::CFilterPage(const char16_t* title) : CSTabPage(title) { m_nFlags |= kPageFilter; }

CFilterPage::~CFilterPage() = default;

bool CFilterPage::OnCreate() {
    const int32_t W = Width(), H = Height();
    // The page works on a copy, because a crop replaces the working source while the layer must
    // stay whole for the next crop.
    if (m_doc.layers.empty() || !m_workingSource.CopyFrom(&m_doc.layers[0]->pixels))
        return false;
    m_pCurrentSource = &m_workingSource;
    m_pLayerPixels = &m_doc.layers[0]->pixels;

    if (!m_frames.Create(this, m_pWindow, 1, plat::Rect{0, 0, kColumn, H - kBarHeight}, 2))
        return false;
    AddChild(&m_frames);
    if (!m_buttons.Create(this, m_pWindow, 99, plat::Rect{0, H - kBarHeight, kColumn, H}, 2))
        return false;
    AddChild(&m_buttons);

    const CSkinPaths& paths = UIResources().skinPaths;
    m_buttonImages.Clear();
    // The skin's own button images come first, the basic folder's serve when they cannot be
    // loaded.
    if (!m_buttonImages.LoadStrip(plat::JoinPath(paths.skinFolder, u"enlargebutton.png").c_str(), 30) &&
        !m_buttonImages.LoadStrip(plat::JoinPath(paths.basicFolder, u"enlargebutton.png").c_str(), 30))
        return false;
    // The images are used up to index 3, so a shorter strip is refused.
    if (m_buttonImages.Count() < 4)
        return false;
    // In exchange mode one button fills the bar. It carries the save id as well, so OnSave serves
    // both cases and tells them apart by m_nExchangeMode.
    if (m_nExchangeMode == 0) {
        m_buttons.m_nLayout = 2;
        if (!m_buttons.AddItem(kEnlargerSave, plat::Rect{0, 0, 83, kBarHeight}, 1, Text(u"eSave"), nullptr,
                               m_buttonImages.At(0)) ||
            !m_buttons.AddItem(kEnlargerPrint, plat::Rect{83, 0, 167, kBarHeight}, 1, Text(u"ePrint"), nullptr,
                               m_buttonImages.At(3)) ||
            !m_buttons.AddItem(kEnlargerCancel, plat::Rect{167, 0, kColumn, kBarHeight}, 1, Text(u"Cancel"),
                               nullptr, m_buttonImages.At(1)))
            return false;
    } else if (!m_buttons.AddItem(kEnlargerSave, plat::Rect{0, 0, kColumn, kBarHeight}, 1, Text(u"eApply"), nullptr,
                                  m_buttonImages.At(0))) {
        return false;
    }

    // The derived class sets the view pointer in its constructor; a page without a view cannot be
    // created.
    if (!m_pView)
        return false;
    m_pView->SetSource(m_pCurrentSource, int32_t(m_pCurrentSource->width), int32_t(m_pCurrentSource->height));
    if (!m_pView->Create(this, m_pWindow, 1, plat::Rect{kColumn, 0, W, H}, 2))
        return false;
    AddChild(m_pView);

    if (!m_progress.Create(this, m_pWindow, 998, plat::Rect{40, H - 250, 210, H - 80}, 3))
        return false;
    AddChild(&m_progress);
    // Stays hidden until StartPreview shows it.
    m_progress.Show(0);
    return true;
}

bool CFilterPage::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect,
                         int32_t layer) {
    if (!CSTabPage::Create(parent, window, id, rect, layer))
        return false;
    // The first preview is asked for here because requests made while the page is still being
    // built are dropped.
    RequestPreview();
    return true;
}

void CFilterPage::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSTabPage::SetRect(x, y, width, height);
    EnsureBackBuffer();
    m_frames.SetRect(0, 0, kColumn, height - kBarHeight);
    m_buttons.SetRect(0, height - kBarHeight, kColumn, kBarHeight);
    // A resize may come before the view has its window. The ten rows left below it hold the
    // progress bar that Draw paints.
    if (m_pView && m_pView->m_pWindow)
        m_pView->SetRect(kColumn, 0, width - kColumn, height - 10);
    m_progress.SetRect(5, height - 150, 128, 128);
    if (m_note.m_pParent)
        m_note.SetRect(kNoteMargin, height - kBarHeight - kNoteHeight, kColumn - 2 * kNoteMargin, kNoteHeight);
}

// The note sprite is created at its first text and reused afterwards; if it cannot be created, the
// text is dropped without an error.
void CFilterPage::ShowNote(const std::u16string& text) {
    if (!m_note.m_pParent) {
        const int32_t H = Height();
        if (!m_note.Create(this, m_pWindow, 997,
                           plat::Rect{kNoteMargin, H - kBarHeight - kNoteHeight, kColumn - kNoteMargin, H - kBarHeight},
                           3, text.c_str()))
            return;
        AddChild(&m_note);
    } else {
        m_note.SetText(text.c_str());
    }
    m_note.MarkAllDirty();
}

bool CFilterPage::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32& bb = m_backBuffer;
    const int32_t W = int32_t(bb.width), H = int32_t(bb.height);
    // The main tab frame composes only the tiles at its border and leaves its
    // middle to the page, and the column's bands and round corners are
    // translucent: the column stands on the frame's colour, or else they show
    // the cleared tile in the middle. Only this draws there, so the corner
    // pixel tells whether the buffer is new or the colour changed. The view
    // covers the rest.
    const uint32_t ground = BackgroundColour();
    const int32_t column = std::min(kColumn, W);
    const bool paint = bb.Row32(0)[0] != ground;
    if (paint) {
        for (int32_t y = 0; y < H; ++y)
            std::fill_n(bb.Row32(uint32_t(y)), column, ground);
        plat::Rect area{0, 0, column, H};
        MarkDirty(area, 1);
    }
    if (W < 260 || H < 8)
        return paint;
    // Column where the filled part ends: at a width of 1260 and 50 percent, 50 * 1000 / 100 + 255
    // = 755. At 0 percent it is 255, so nothing is filled.
    const int32_t end = m_nPercent * (W - 260) / 100 + 255;
    for (int32_t y = H - 8; y <= H - 3; ++y) {
        uint8_t* row = reinterpret_cast<uint8_t*>(bb.Row32(uint32_t(y)));
        for (int32_t x = 255; x <= W - 2; ++x) {
            uint8_t* px = row + size_t(x) * 4;
            // An untouched pixel counts as opaque, or the bar would not show on it.
            if (px[3] == 0)
                px[3] = 255;
            const int32_t a = px[3];
            const bool fill = x < end;
            for (int c = 0; c < 3; ++c) {
                const int32_t v = px[c];
                // The channel is first taken to black by its alpha, then lifted toward 200 in the
                // filled part. An opaque pixel thus ends at exactly 0 or 200, whatever an earlier
                // drawing left there.
                px[c] = uint8_t(v - v * a / 255);
                if (fill)
                    px[c] = uint8_t(px[c] + (200 - px[c]) * a / 255);
            }
        }
    }
    plat::Rect dirty{255, H - 8, std::max(end, 255), H - 2};
    MarkDirty(dirty, 1);
    return true;
}

void CFilterPage::Release(int32_t flag) {
    // m_pLayerPixels and m_pCurrentSource point into the document and the working source, so
    // neither may be read after this.
    m_doc.Clear();
    ReleasePixels(&m_workingSource);
    CSTabPage::Release(flag);
}

void CFilterPage::RequestPreview() {
    if (!m_nRegistryId)
        return;  // still being built: Create starts the first preview
    // With the thread free the preview starts at once, and no mark is needed.
    if (!theAlgorithmThread.m_bBusy) {
        StartPreview();
        return;
    }
    // The mark is set before the cancel, so the completion handler sees it, drops the outdated
    // result and starts the new preview.
    m_bRestartPending = 1;
    if (OwnRunBusy(this)) {
        theAlgorithmThread.m_bCancel = 1;
        return;
    }
    // Another owner's run: the new preview starts once the thread is free.
    WaitForAlgorithmIdle(m_pWindow);
    // The waiting is over and the preview starts directly, so a mark left standing would start a
    // second one at the next completion.
    m_bRestartPending = 0;
    StartPreview();
}

void CFilterPage::CancelOwnRun() {
    if (OwnRunBusy(this))
        theAlgorithmThread.m_bCancel = 1;
}

// The page's own run still uses its bitmaps and parameters, so closing cancels it and waits, in
// steps of 10, until it has ended. Runs of other owners are not touched.
bool CFilterPage::CanClose() {
    CancelOwnRun();
    plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    while (OwnRunBusy(this)) {
        if (wnd)
            wnd->Sleep(10);
        else
            theAlgorithmThread.WaitWhileBusy(10);
    }
    return true;
}

// The notify target is set after the wait, when no earlier run needs it, and before the start, so
// the run's first message already finds this page. A failed start returns 0 and leaves the run
// count alone.
int CFilterPage::StartOwnRun(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params) {
    WaitForAlgorithmIdle(m_pWindow);
    AlgorithmNotifySprite = this;
    if (!StartAlgorithm(op, source, target, params, 0))
        return 0;
    m_bRunning = 1;
    ++m_nRunsPending;
    return 1;
}

int32_t CFilterPage::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == kPanelClick && message->wparam == uint64_t(kEnlargerCancel)) {
        ClosePage(this);
        return 1;  // the page may be gone
    }
    if (message && message->code == MSG_ALGORITHM) {
        // Values below 1000 are a percentage; larger ones report the end of a run, with lparam 1
        // for success.
        const int32_t word = int32_t(message->wparam);
        if (word < 1000) {
            const int32_t p = std::clamp(word, 0, 100);
            // Progress only rises within a run: after 40, a late 35 is ignored, while 0 resets the
            // bar.
            if (p == 0 || p > m_nPercent) {
                m_nPercent = p;
                m_progress.SetPercent(uint32_t(p));
                m_bDirty = 1;
            }
        } else if (m_nRunsPending > 1) {
            // The run this completion belongs to was followed by another,
            // already writing the result: only the last one is shown.
            --m_nRunsPending;
        } else {
            m_nRunsPending = 0;
            m_bRunning = 0;
            m_progress.Show(0);
            if (message->lparam == 1) {
                // With a restart pending this result belongs to old settings, so it is not shown.
                if (!m_bRestartPending && m_pView)
                    m_pView->ShowResult();
            } else {
                ShowMessageBox(Text(u"unexpect"), MB_ICON_ERROR, MB_BUTTONS_OK);
            }
            m_nPercent = 0;
            m_progress.SetPercent(0);
            m_bDirty = 1;
            if (m_bRestartPending) {
                // Cleared before the start, so the completion of the new run does not start yet
                // another.
                m_bRestartPending = 0;
                StartPreview();
            }
        }
    }
    return CSTabPage::OnSpriteMessage(message);
}

// ------------------------------------------------------------- enlarger page

CEnlargerPage::CEnlargerPage(const char16_t* title) : CFilterPage(title) {
    // Set here because the base class's OnCreate already needs the view.
    m_pView = &m_view;
    m_view.m_pOwner = this;
}

CEnlargerPage::~CEnlargerPage() {
    // The photo's metadata owns its strings and tag items.
    ReleaseExifData(&m_exif);
}

void CEnlargerPage::ReadPageExif(const char16_t* path) { ReadExif(&m_exif, path); }

namespace {

// Returns null when there is no memory, instead of throwing.
IImagePage* MakeEnlargerPage(const char16_t* title) { return new (std::nothrow) CEnlargerPage(title); }

}  // namespace

void RegisterEnlargerPage() { RegisterImagePageFactory(&MakeEnlargerPage); }

// The base class comes first, since it creates the column that takes the frames and the working
// source that PrepareSource reads. If the guide cannot be prepared, the page is not created.
bool CEnlargerPage::OnCreate() {
    if (!CFilterPage::OnCreate())
        return false;
    if (!CreateEnlargerFrames(*this))
        return false;
    return PrepareSource();
}

int32_t CEnlargerPage::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == kPanelClick) {
        if (message->wparam == uint64_t(kEnlargerSave))
            OnSave();
        else if (message->wparam == uint64_t(kEnlargerPrint))
            OnPrint();
    }
    // Save and Print also go on to the base class, which handles Cancel and the run messages.
    return CFilterPage::OnSpriteMessage(message);
}

// Makes the guide for the whole working source. Previews later cut their part out of it, and
// MakeFinal uses it whole, so it has to be made again whenever the source changes.
bool CEnlargerPage::PrepareSource() {
    CEnlargeHelp op;
    EnlargeHelpParams params;
    params.output = &m_guide;
    const std::u16string folder = ModelFolder();
    EnlargeModelPath(params.modelPath, 260, folder.c_str(), folder.size() + 1, u"preprocess.nnm");
    Bitmap64* picture = m_workingSource.HasPixels() ? &m_workingSource : m_pLayerPixels;
    return RunWithProgress(&op, &params, Text(u"preparesrc"), picture);
}

namespace {

// A side of the source scaled as the view's target scales that side: each
// side by its own ratio, in integers. The size page derives one side of the
// target from the other by a truncating division, so one factor for both
// would make a side a pixel shorter than the size the page shows; and the
// working source's own sides give the page's numbers exactly.
int64_t ScaledWidth(const CSFilterPicView& view, int64_t width) {
    // Multiplied before dividing: with a source 3000 wide and a target of 4500, a preview part 400
    // wide becomes 600, and 3000 itself gives exactly 4500. A source without a width leaves the
    // value as it is.
    return view.SourceW() > 0 ? width * view.m_nTargetWidth / view.SourceW() : width;
}
int64_t ScaledHeight(const CSFilterPicView& view, int64_t height) {
    return view.SourceH() > 0 ? height * view.m_nTargetHeight / view.SourceH() : height;
}

}  // namespace

bool CEnlargerPage::CropGuideToPreview() {
    // A guide of another picture (an earlier crop, a failed preparation) is never cut.
    const Bitmap64* source = m_pCurrentSource;
    if (!m_guide.HasPixels() || !source || m_guide.width != source->width || m_guide.height != source->height)
        return false;
    // Guide and source have equal sides here, so the view's area in source pixels is valid for the
    // guide too. The checks below keep the row copies inside it.
    const plat::Rect a = m_view.m_area;
    if (a.left < 0 || a.top < 0 || a.right <= a.left || a.bottom <= a.top || uint32_t(a.right) > m_guide.width ||
        uint32_t(a.bottom) > m_guide.height)
        return false;
    if (!m_previewGuide.Create(uint32_t(a.right - a.left), uint32_t(a.bottom - a.top)))
        return false;
    for (int32_t y = a.top; y < a.bottom; ++y)
        std::memcpy(m_previewGuide.Row32(uint32_t(y - a.top)), m_guide.Row32(uint32_t(y)) + a.left,
                    size_t(a.right - a.left) * 4);
    return true;
}

void CEnlargerPage::StartPreview() {
    // The preview source and result belong to the algorithm thread while a run is busy.
    WaitForAlgorithmIdle(m_pWindow);
    // Without a cut there is nothing to enlarge, and the page stays as it is.
    if (!m_view.CutPreviewSource())
        return;
    // Tests the full picture's target and not the preview's, so no preview appears for a size that
    // could not be made.
    if (!FinalSizeAllowed())
        return;
    const EnlargeOptions options = OptionFrameSettings(*this);
    m_params.width = uint16_t(ScaledWidth(m_view, m_view.m_previewSource.width));
    m_params.height = uint16_t(ScaledHeight(m_view, m_view.m_previewSource.height));
    m_params.mode = options.method;
    m_params.noiseReduction = options.noiseReduction;
    m_params.grain = options.grain;
    // Cleared first, so a guide from an earlier preview is not used when the method has changed or
    // the cut fails.
    m_params.preparedGuide = nullptr;
    const std::u16string folder = ModelFolder();
    plat::StrCopy(m_params.modelFolder, 260, folder.c_str());
    if (m_params.mode == kAdvResizeGuided && CropGuideToPreview())
        m_params.preparedGuide = &m_previewGuide;
    m_progress.Show(1);
    // The run goes on after this function returns, so the operation, the parameters and both
    // bitmaps are members and not locals.
    if (StartOwnRun(&m_resize, &m_view.m_previewSource, &m_view.m_previewResult, &m_params)) {
        m_nPercent = 0;
        m_progress.SetPercent(0);
    }
}

namespace {

// The final picture's sides: the working source's scaled to the view's target.
void FinalSides(const Bitmap64& source, const CSFilterPicView& view, int64_t& w, int64_t& h) {
    w = ScaledWidth(view, source.width);
    h = ScaledHeight(view, source.height);
}

}  // namespace

// Both sides must stay below kAdvResizeSideLimit; a side equal to it is already refused. The
// progress sprite is hidden first because StartPreview may have been called while it was showing.
bool CEnlargerPage::FinalSizeAllowed() {
    int64_t w = 0, h = 0;
    FinalSides(m_workingSource, m_view, w, h);
    if (std::max(w, h) < kAdvResizeSideLimit)
        return true;
    m_progress.Show(0);
    ShowMessageBox(Text(u"outofSize"), MB_ICON_ERROR, MB_BUTTONS_OK);
    return false;
}

// Makes the full-size picture in result, which starts as a copy of the working source and is
// enlarged in place. Method, noise reduction, grain and model folder are those the last
// StartPreview put into m_params; the sides and, for the guided method, the guide are set anew.
bool CEnlargerPage::MakeFinal(Bitmap64* result) {
    // Dropped before the wait, so the end of a cancelled preview does not start another one while
    // the final picture is due.
    m_bRestartPending = 0;
    WaitForAlgorithmIdle(m_pWindow);
    m_progress.Show(0);
    int64_t w = 0, h = 0;
    FinalSides(m_workingSource, m_view, w, h);
    // Sides the block cannot hold are refused before anything runs.
    if (w < 1 || h < 1 || std::max(w, h) >= kAdvResizeSideLimit)
        return false;
    if (!result || !result->CopyFrom(&m_workingSource))
        return false;
    m_params.width = uint16_t(w);
    m_params.height = uint16_t(h);
    // The last preview may have left its cut guide here, which does not match the whole picture.
    // The full guide is taken if its sides equal the source's, otherwise none.
    if (m_params.mode == kAdvResizeGuided)
        m_params.preparedGuide = m_guide.width == m_workingSource.width && m_guide.height == m_workingSource.height &&
                                         m_guide.HasPixels()
                                     ? &m_guide
                                     : nullptr;
    return RunWithProgress(&m_resize, &m_params, Text(u"eMakeFinal"), result);
}

void CEnlargerPage::ShowFinalSize() {
    // Save may be pressed with a refused value still in a size field.
    if (m_pSizePage)
        m_pSizePage->Refresh();
}

// The result goes one of two ways: in exchange mode straight to the export, otherwise to the save
// dialog. Cancelling the dialog discards the finished picture, and the next save computes it
// again.
void CEnlargerPage::OnSave() {
    ShowFinalSize();
    // Too large a factor gets the preview's words, not those of a failure.
    if (!FinalSizeAllowed())
        return;
    OwnedBitmap64 result;
    if (!MakeFinal(&result)) {
        ShowMessageBox(Text(u"unexpect"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
    } else if (m_nExchangeMode != 0) {
        ExportPsd24(&result);
    } else {
        CSaveDlg dialog;
        dialog.m_pDocumentPath = m_doc.path;
        dialog.m_pExif = &m_exif;
        dialog.m_pPicture = &result;
        // The resolution entered in the size frame goes to the dialog; without the frame the
        // dialog keeps its own value.
        if (m_pSizePage)
            dialog.m_nDpi = m_pSizePage->m_nResolution;
        plat::Rect rect{};
        if (!dialog.CreateFromTemplate(CSaveDlg::kTemplateId, rect) || dialog.RunModal() != 1)
            return;
        if (!dialog.m_savedPath.empty())
            ShowNote(FormatText(u"SavedTo", u"Saved as %s\nin %s",
                                std::u16string(plat::PathFileName(dialog.m_savedPath)),
                                std::u16string(plat::PathDirectory(dialog.m_savedPath))));
        // A file was written: the album relists its folder, which may hold it.
        if (auto* main = dynamic_cast<CDunmereDlg*>(m_pWindow); main && main->AlbumPage())
            CSprite::PostSpriteMessageTo(main->AlbumPage(), SM_FOLDER_CHANGED, 0, 0);
    }
}

void CEnlargerPage::OnPrint() {
    ShowFinalSize();
    if (!FinalSizeAllowed())
        return;
    OwnedBitmap64 result;
    if (!MakeFinal(&result)) {
        ShowMessageBox(Text(u"unexpect"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return;
    }
    CSinglePrintDlg dialog;
    // The dialog gets a converted 32-bit copy in addition to the full result.
    if (!result.HasPixels() || !result.ToBitmap32(&dialog.m_picture))
        return;
    // Only a pointer is handed over; result is declared before the dialog and so outlives it.
    dialog.m_pSource = &result;
    plat::Rect rect{};
    if (dialog.CreateFromTemplate(CSinglePrintDlg::kTemplateId, rect))
        dialog.RunModal();
}

// The rectangle counts in layer pixels, so a second crop is cut from the whole layer again and not
// from the first crop. An empty rectangle or failed memory leaves the page unchanged.
void CEnlargerPage::ApplyCrop(const plat::Rect& rect) {
    WaitForAlgorithmIdle(m_pWindow);
    const Bitmap64* layer = m_pLayerPixels;
    if (!layer || !layer->HasPixels())
        return;
    plat::Rect r = rect;
    // Cut to the layer before copying: on a layer 4000 wide, a right edge of 4100 becomes 4000.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min<int32_t>(r.right, int32_t(layer->width));
    r.bottom = std::min<int32_t>(r.bottom, int32_t(layer->height));
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // Built aside: the render thread samples the working source until the swap.
    OwnedBitmap64 crop;
    if (!crop.Create(uint32_t(r.right - r.left), uint32_t(r.bottom - r.top)))
        return;
    // Row counts four values per pixel, hence left * 4, while the copied length is in bytes.
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::memcpy(crop.Row(uint32_t(y - r.top)), layer->Row(uint32_t(y)) + size_t(r.left) * 4,
                    size_t(r.right - r.left) * Bitmap64::kBytesPerPixel);
    {
        // Pixels, source pointer and the view's source size change under one lock, so drawing does
        // not see new pixels with old sides.
        CDrawLock lock(&m_view);
        TakePixels<Bitmap64>(&m_workingSource, &crop);
        m_pCurrentSource = &m_workingSource;
        m_view.SetSource(&m_workingSource, r.right - r.left, r.bottom - r.top);
    }
    // The target sizes are reset first, then the view finds its area in the new source, and last
    // the guide is made for it.
    ResetSizeFrameAfterCrop(*this, r.right - r.left, r.bottom - r.top);
    m_view.ComputeArea();
    PrepareSource();
}
