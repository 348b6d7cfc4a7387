/*
 * Lays out a before/after preview over the tab area and turns each finished run into what the
 * views show. A run reads the before image and writes the current image, which is the layer's own
 * pixels or the subclass's picture. The completion message blends and masks that result in place,
 * then copies it for the after view. Since the unblended result is gone by then, a new mask choice
 * needs a new run. Apply, Cancel and OK wait for the algorithm thread before they use or give up
 * the current image.
 */
#include "enlarger/FilterDialog.h"

#include <algorithm>
#include <mutex>

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/PixelStreams.h"
#include "imagecore/RecordFile.h"
#include "imagecore/SavedArea.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "shell/AppData.h"
#include "shell/PageOpen.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// One row of the view bar: top is the offset inside the bar in pixels, cell the index into the
// picture strip, and key the string-table name of its text.
struct BarItem {
    int32_t id;
    const char16_t* key;
    uint8_t kind;
    int32_t top;
    int32_t cell;
};
// The first five ids must stay consecutive and in view mode order, because SetViewMode checks
// kViewBefore + mode. Cells need not follow the rows: viewCompH takes cell 3 and viewCompV cell 2.
// The mask row's cell must equal kMaskCell, which OnMaskCommand uses when it changes the picture.
constexpr BarItem kBarItems[] = {
    {CFilterDialog::kViewBefore, u"viewBefore", PanelItem::kToggle, 0, 0},
    {CFilterDialog::kViewAfter, u"viewAfter", PanelItem::kToggle, 20, 1},
    {CFilterDialog::kViewCompH, u"viewCompH", PanelItem::kToggle, 40, 3},
    {CFilterDialog::kViewCompV, u"viewCompV", PanelItem::kToggle, 60, 2},
    {CFilterDialog::kViewPreview, u"viewPreview", PanelItem::kToggle, 80, 4},
    {CFilterDialog::kBlendItem, u"viewBlendMode", PanelItem::kButton, 120, 5},
    {CFilterDialog::kMaskItem, u"viewMask", PanelItem::kButton, 140, 6},
};
constexpr int32_t kCellWidth = 16;
constexpr int32_t kMaskCell = 6;
constexpr int32_t kNoMaskCell = 7;

// The tab frame of the main window in window coordinates; the host window's
// client area when there is none.
plat::Rect TabFrameRect(CRenderWindow* window) {
    // A tab frame in another window is passed over, since its coordinates would mean nothing in
    // this one.
    if (CSTabFrame* tabs = MainPageHost().tabs; tabs && tabs->m_pWindow == window) {
        plat::Rect r{0, 0, tabs->Width(), tabs->Height()};
        tabs->RectToWindow(r);
        return r;
    }
    if (window && window->Wnd()) {
        const plat::Point c = window->Wnd()->ClientSize();
        return plat::Rect{0, 0, c.x, c.y};
    }
    return plat::Rect{0, 0, 800, 600};
}

bool HasDocumentMask(const CZKDoc* doc) { return doc && doc->selection.HasPixels(); }

}  // namespace

CFilterDialog::CFilterDialog() { m_bRecordHistory = 1; }

CFilterDialog::~CFilterDialog() {
    // Out of the window's reach before the members go.
    if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(&m_maskMenu);
}

// The current image is the layer's own bitmap, not a copy, so runs change the document directly
// and Cancel has to write the old pixels back. A null document still succeeds and leaves m_pDoc as
// it was; the picture can then come from UsePicture.
bool CFilterDialog::BindImages(CZKDoc* doc) {
    m_pMask = nullptr;
    m_pCurrentImage = nullptr;
    if (!doc)
        return true;
    m_pDoc = doc;
    if (CZKLayer* layer = doc->CurrentLayer()) {
        m_pCurrentImage = &layer->pixels;
        if (!m_beforeImage.CopyFrom(m_pCurrentImage))
            return false;
    }
    if (HasDocumentMask(doc))
        m_pMask = &doc->selection;
    return true;
}

// The copy is made first, so a failure leaves the current image pointer unchanged. Only the
// pointer is stored: the caller keeps ownership, and the picture must stay alive while the dialog
// uses it.
bool CFilterDialog::UsePicture(Bitmap64* picture) {
    if (picture && picture->HasPixels() && !m_beforeImage.CopyFrom(picture))
        return false;
    m_pCurrentImage = picture;
    m_beforeView.SetImage16(&m_beforeImage, LookupText(u"viewBefore"));
    ShowCurrent();
    m_afterView.SetImage16(&m_afterImage, LookupText(u"viewAfter"));
    return true;
}

bool CFilterDialog::OnInitDialog() {
    BindDocument();
    // Taken before the dialog is widened to the tab area: the initial size is that of the
    // subclass's control column, and everything to the right is placed from this width.
    m_nLeftWidth = Width();
    m_nLeftHeight = Height();
    if (!BindImages(GetDocument()))
        return false;

    const plat::Rect frame = TabFrameRect(m_pWindow);
    const int32_t W = frame.right - frame.left, H = frame.bottom - frame.top;
    {
        // The render thread draws from the back buffer, so the resize and the new buffer happen
        // under the lock.
        CDrawLock lock(this);
        SetRect(frame.left, frame.top, W, H);
        if (!EnsureBackBuffer())
            return false;
        m_closeButton.SetRect(W - 27, 7, 20, 20);
        m_closeButton.EnsureBackBuffer();
    }
    if (CDialogControl* c = GetControl(1))
        c->SetRect(5, H - 40, 60, 25);
    if (CDialogControl* c = GetControl(2))
        c->SetRect(70, H - 40, 90, 25);
    if (CDialogControl* c = GetControl(kApplyId)) {
        char16_t caption[kDialogTextUnits] = {};
        c->GetValue(caption, kDialogTextUnits);
        const int32_t length = int32_t(std::char_traits<char16_t>::length(caption));
        // Captions under 6 units get 70 pixels, longer ones 14 per unit: 5 units give 70, 8 units
        // give 112.
        c->SetRect(165, H - 40, length < 6 ? 70 : std::max(70, 14 * length), 25);
    }

    const int32_t L = m_nLeftWidth;
    if (!m_viewBar.Create(this, m_pWindow, kBarId, plat::Rect{L + 10, 50, L + 30, 220}, 2))
        return false;
    AddChild(&m_viewBar);
    const CSkinPaths& paths = UIResources().skinPaths;
    m_viewImages.Clear();
    // The highest cell used is kNoMaskCell (7), so the strip must hold at least 8 cells; checking
    // here keeps the later At calls in range.
    if (!m_viewImages.LoadStrip(plat::JoinPath(paths.basicFolder, u"viewmode.png").c_str(), kCellWidth) ||
        m_viewImages.Count() <= size_t(kNoMaskCell))
        return false;
    // Without a selection or saved areas there is nothing to choose, so the mask button is left
    // out.
    const bool maskChoice = m_pDoc && (HasDocumentMask(m_pDoc) || !m_pDoc->areas.empty());
    for (const BarItem& item : kBarItems) {
        if (item.id == kMaskItem && !maskChoice)
            continue;
        const int32_t cell = item.id == kMaskItem && !m_pMask ? kNoMaskCell : item.cell;
        if (!m_viewBar.AddItem(item.id, plat::Rect{0, item.top, 20, item.top + 20}, item.kind, u"",
                               LookupText(item.key), m_viewImages.At(size_t(cell))))
            return false;
    }

    // SetViewMode later rebuilds the full dialog width from this rectangle, so its margins (35 on
    // the left, 5 on the right) are tied to the 40 added there.
    m_viewArea = plat::Rect{L + 35, 30, W - 5, H - 5};
    m_progressRect = plat::Rect{L + 5, 250, L + 20, H - 50};
    if (!m_beforeView.Create(this, m_pWindow, kBeforeViewId, m_viewArea, 2))
        return false;
    AddChild(&m_beforeView);
    m_beforeView.SetVisible(false);
    m_beforeView.SetImage16(&m_beforeImage, LookupText(u"viewBefore"));
    if (!m_afterView.Create(this, m_pWindow, kAfterViewId, m_viewArea, 2))
        return false;
    AddChild(&m_afterView);
    ShowCurrent();
    m_afterView.SetImage16(&m_afterImage, LookupText(u"viewAfter"));

    if (!m_maskMenu.Create(nullptr, m_pWindow, kMaskMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;

    // Needs the bar and both views in place. The mode starts at -1, so this first call is not
    // dropped as a repeat.
    SetViewMode(1);
    NewTempFileName(m_szTempFile, kTempPathUnits, u"filter");
    // There is no result to apply until a run completes; the SM_ALGORITHM case enables the button.
    if (CDialogControl* apply = GetControl(kApplyId))
        apply->m_bEnabled = 0;
    return true;
}

void CFilterDialog::ShowView(CSPicView& view, const plat::Rect& r) {
    view.SetRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    view.SetVisible(true);
    view.m_bDirty = 1;
}

// Marks the view's whole area dirty as it is hidden, and gives up its back buffers while it is not
// shown.
void CFilterDialog::HideView(CSPicView& view) {
    view.SetVisible(false);
    plat::Rect r{0, 0, view.Width(), view.Height()};
    view.MarkDirty(r, 1);
    view.ReleaseBackBuffers();
}

// Modes 0 to 4 are before, after, side by side, one above the other, and both hidden. Any other
// value, or the present mode, changes nothing.
void CFilterDialog::SetViewMode(int32_t mode) {
    if (mode < 0 || mode > 4 || mode == m_nViewMode)
        return;
    for (const BarItem& item : kBarItems)
        m_viewBar.SetItemChecked(item.id, 0);
    m_viewBar.SetItemChecked(kViewBefore + mode, 1);
    const plat::Rect a = m_viewArea;
    const int32_t aw = a.right - a.left, ah = a.bottom - a.top;
    if (m_nViewMode == 4) {
        CDrawLock lock(this);
        // Mode 4 had shrunk the dialog; the full width comes back from the untouched view area.
        // With a column of 250 and a tab area of 1200, the view area runs from 285 to 1195, so 250
        // + 910 + 40 = 1200.
        SetRect(m_rect.left, m_rect.top, m_nLeftWidth + aw + 40, Height());
        EnsureBackBuffer();
    }
    m_nViewMode = mode;
    switch (mode) {
    case 0:
        ShowView(m_beforeView, a);
        HideView(m_afterView);
        break;
    case 1:
        ShowView(m_afterView, a);
        HideView(m_beforeView);
        break;
    case 2:
        ShowView(m_beforeView, plat::Rect{a.left, a.top, a.left + aw / 2, a.bottom});
        ShowView(m_afterView, plat::Rect{a.left + aw / 2, a.top, a.right, a.bottom});
        break;
    case 3:
        ShowView(m_beforeView, plat::Rect{a.left, a.top, a.right, a.top + ah / 2});
        ShowView(m_afterView, plat::Rect{a.left, a.top + ah / 2, a.right, a.bottom});
        break;
    default: {
        HideView(m_beforeView);
        HideView(m_afterView);
        CDrawLock lock(this);
        // Keeps the left column and the 35 pixels that hold the bar and progress strip, and
        // uncovers the rest of the tab area.
        SetRect(m_rect.left, m_rect.top, m_nLeftWidth + 35, Height());
        EnsureBackBuffer();
        if (m_pDoc)
            m_pDoc->modified = 1;
    }
    }
    m_bDirty = 1;
}

void CFilterDialog::OnCommand(int32_t controlId) {
    if (controlId == kApplyId)
        Apply();
    else
        CAlgorithmDialog::OnCommand(controlId);
}

void CFilterDialog::OnMaskCommand(uint32_t id) {
    if (id == kMaskAll || id == kMaskSelection) {
        // The mask pointer moves away from m_areaPlane before that plane is released. Choosing the
        // selection when the document has none means no mask.
        m_pMask = id == kMaskSelection && HasDocumentMask(m_pDoc) ? &m_pDoc->selection : nullptr;
        m_areaPlane.Release();
        m_nAreaIndex = -1;
    } else if (id >= kMaskAreaFirst && id <= kMaskAreaLast) {
        // Menu ids map to area indexes by offset: 9003 is area 2. An index past the present areas
        // is ignored without a new run.
        const size_t i = id - kMaskAreaFirst;
        if (!m_pDoc || i >= m_pDoc->areas.size())
            return;
        // The area is expanded into a plane of the document's size, owned by the dialog.
        if (m_areaPlane.CopyAreaMask(m_pDoc->width, m_pDoc->height, m_pDoc->areas[i])) {
            m_pMask = &m_areaPlane;
            m_nAreaIndex = int32_t(i);
        }
    } else {
        return;
    }
    m_viewBar.SetItemImage(kMaskItem, m_viewImages.At(size_t(m_pMask ? kMaskCell : kNoMaskCell)));
    // The previous mask is already mixed into the current image, so the new one can only be
    // applied to a fresh result.
    Rerun();
}

void CFilterDialog::ShowMaskMenu() {
    if (!m_pDoc || !m_pWindow)
        return;
    const bool selection = m_pMask && m_pMask == &m_pDoc->selection;
    // The menu is rebuilt at each opening, so its items and check marks follow the document's
    // areas and the mask in use.
    m_maskMenu.Release(0);
    m_maskMenu.AddItem(u"A", kMaskAll, LookupText(u"menuMaskSelAll"), nullptr, nullptr, nullptr);
    m_maskMenu.CheckItem(kMaskAll, !m_pMask);
    if (HasDocumentMask(m_pDoc)) {
        m_maskMenu.AddItem(u"C", kMaskSelection, LookupText(u"menuMaskSelCur"), nullptr, nullptr, nullptr);
        m_maskMenu.CheckItem(kMaskSelection, selection);
    }
    if (!m_pDoc->areas.empty()) {
        m_maskMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        // The id range has room for 98 areas (9001 to 9098); with 120 areas, the last 22 are not
        // offered.
        const size_t count = std::min<size_t>(m_pDoc->areas.size(), kMaskAreaLast - kMaskAreaFirst + 1);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t id = kMaskAreaFirst + uint32_t(i);
            m_maskMenu.AddItem(nullptr, id, m_pDoc->areas[i]->name, nullptr, nullptr, nullptr);
            m_maskMenu.CheckItem(id, m_nAreaIndex == int32_t(i));
        }
    }
    // The right edge of the bar at the top of the mask item, so the menu opens beside its button.
    plat::Point at{20, 140};
    m_viewBar.PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_maskMenu, at, true, true, this);
}

// Handles the dialog's own part first, then passes the message to the base class in every case.
int32_t CFilterDialog::OnSpriteMessage(SpriteMessage* message) {
    if (!message)
        return CAlgorithmDialog::OnSpriteMessage(message);
    switch (message->code) {
    case SM_MENU_ITEM:
        if (message->data == &m_maskMenu || message->target == this)
            OnMaskCommand(uint32_t(message->wparam));
        break;
    case SM_PANEL_ITEM_CLICK:
        if (message->data == &m_viewBar) {
            const int32_t id = int32_t(message->wparam);
            if (id == kBlendItem)
                ShowBlendDialog();
            else if (id == kMaskItem)
                ShowMaskMenu();
            else if (id >= kViewBefore && id <= kViewBefore + 8)
                SetViewMode(id - kViewBefore);
        }
        break;
    case SM_VIEW_CHANGED:
        // Zoom changes in either view are copied to the other, so both show the same part of the
        // picture.
        if (message->wparam == CSPicView::kNoticeChanging) {
            if (message->data == &m_beforeView)
                m_afterView.CopyZoomFrom(&m_beforeView);
            else if (message->data == &m_afterView)
                m_beforeView.CopyZoomFrom(&m_afterView);
        }
        break;
    case SM_ALGORITHM:
        // Blend and mask combine the result with the before image, so both must have the same
        // size.
        if (message->wparam == 1000 && m_pCurrentImage && m_pCurrentImage->width == m_beforeImage.width &&
            m_pCurrentImage->height == m_beforeImage.height && m_pCurrentImage->HasPixels()) {
            // Normal settings (mode 0, opacity 100) leave the result as it is. The blend comes
            // before the mask, so the mask limits the blended result too.
            if (m_nBlendMode != 0 || m_nOpacity < 100)
                ApplyBlend();
            if (m_pMask)
                BlendResultThroughMask();
            ShowCurrent();
            if (m_nViewMode == 4 && m_pDoc)
                m_pDoc->modified = 1;
            if (CDialogControl* apply = GetControl(kApplyId)) {
                apply->m_bEnabled = 1;
                apply->m_bDirty = 1;
            }
        }
        break;
    default:
        break;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CFilterDialog::BlendResultThroughMask() {
    if (!m_pDoc || !m_pMask || !m_pMask->HasPixels() || !m_pCurrentImage)
        return;
    // The progress dialog's rule, with the before image as the backup.
    BlendThroughMask(*m_pDoc, *m_pCurrentImage, m_beforeImage, *m_pMask);
}

void CFilterDialog::ReportFailedRun(int32_t) {
    ShowMessageBox(LookupText(u"algorithmerror"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

void CFilterDialog::OnRunDone(int32_t requestId, int32_t result) {
    if (result == 0)
        ReportFailedRun(requestId);
    // The flag is cleared before the run starts, so a change made during the new run can ask for
    // another. The notify sprite is set first, so that run reports to this dialog.
    if (m_bRestartPending) {
        m_bRestartPending = 0;
        AlgorithmNotifySprite = this;
        StartRun();
    }
    m_bDirty = 1;
}

// Copies into the existing bitmap and does not replace the pointer, because the bitmap belongs to
// the layer or the subclass. Returns false when there is nothing to copy or the copy fails.
bool CFilterDialog::RestoreCurrent(const Bitmap64* from) {
    if (!m_pCurrentImage || !from || !from->HasPixels())
        return false;
    const bool done = m_pCurrentImage->CopyFrom(from) != 0;
    ShowCurrent();
    return done;
}

void CFilterDialog::ShowCurrent() {
    // The render thread draws from m_afterImage, so the copy is replaced under the view's lock.
    CDrawLock lock(&m_afterView);
    if (m_pCurrentImage && m_pCurrentImage->HasPixels())
        m_afterImage.CopyFrom(m_pCurrentImage);
    else
        ReleasePixels(&m_afterImage);
    m_afterView.m_bDirty = 1;
}

// Clearing the flag makes a second call harmless.
void CFilterDialog::DeleteTempFile() {
    if (m_bTempWritten)
        plat::RemoveFile(m_szTempFile);
    m_bTempWritten = 0;
}

void CFilterDialog::Apply() {
    WaitForAlgorithmIdle(m_pWindow);
    if (!m_pCurrentImage || !m_pCurrentImage->HasPixels())
        return;
    // Only the first Apply writes the file. Starting from A, applying B stores A and makes B the
    // before image; applying C later replaces only the before image, so Cancel still finds A.
    if (!m_bTempWritten) {
        plat::CFile file;
        if (!m_szTempFile[0] || !file.Open(m_szTempFile, plat::CFile::modeCreate | plat::CFile::modeWrite)) {
            ShowMessageBox(LookupText(u"errorApply"), MB_ICON_ERROR, MB_BUTTONS_OK);
            return;
        }
        CRecordDiskFile record(file);
        if (!WritePixels64Lossless(&m_beforeImage, &record))
            ShowMessageBox(LookupText(u"errorApply"), MB_ICON_ERROR, MB_BUTTONS_OK);
        file.Close();
        m_bTempWritten = 1;
    }
    {
        // The before view may be drawing this image. Later runs start from it, so applied results
        // build on one another.
        CDrawLock lock(&m_beforeView);
        if (!m_beforeImage.CopyFrom(m_pCurrentImage)) {
            ShowMessageBox(LookupText(u"errorApply"), MB_ICON_ERROR, MB_BUTTONS_OK);
            return;
        }
        m_beforeView.m_bDirty = 1;
    }
    OnApplied();
    if (CDialogControl* apply = GetControl(kApplyId)) {
        apply->m_bEnabled = 0;
        apply->m_bDirty = 1;
    }
}

void CFilterDialog::OnCancel() {
    // Only this dialog's own run is cancelled; another owner's run is left to finish. The wait
    // comes before the restore, because a run still writing would overwrite the restored pixels.
    if (OwnRunBusy(this))
        theAlgorithmThread.m_bCancel = 1;
    WaitForAlgorithmIdle(m_pWindow);
    bool restored = false;
    if (m_bTempWritten) {
        plat::CFile file;
        if (file.Open(m_szTempFile, plat::CFile::modeRead)) {
            CRecordDiskFile record(file);
            // Read into a separate bitmap, so a failed read leaves the current image untouched.
            OwnedBitmap64 saved;
            if (ReadPixels64Lossless(&record, &saved) && saved.HasPixels())
                restored = RestoreCurrent(&saved);
            file.Close();
        }
        DeleteTempFile();
    }
    // Without an Apply the before image still holds the opening state. It is also the fallback
    // when the file cannot be read, and then gives the last applied state.
    if (!restored)
        RestoreCurrent(&m_beforeImage);
    if (m_pDoc)
        m_pDoc->modified = 1;
    CSprite* self = this;
    // Cleared only if it still names this dialog, so another sprite's registration survives.
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
    EndDialog(2);
}

// The result already sits in the current image, so nothing is copied; OK only lets a busy run
// finish. The dialog stays open when UpdateData refuses the controls' values.
void CFilterDialog::OnOK() {
    WaitForAlgorithmIdle(m_pWindow);
    if (m_pDoc)
        m_pDoc->modified = 1;
    DeleteTempFile();
    CSprite* self = this;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
    if (UpdateData(true))
        EndDialog(1);
}

void CFilterDialog::DrawChrome() {
    Bitmap32* bb = &m_backBuffer;
    const int32_t L = m_nLeftWidth, H = Height();
    // Column L + 30 must exist and the lower line needs rows 250 to H - 10, hence the height of
    // 260. The narrow width of view mode 4 (L + 35) still passes.
    if (!bb->HasPixels() || L + 31 > Width() || H < 260)
        return;
    DrawGradientLine(bb, plat::Point{L, 220}, plat::Point{L, 40}, 0xFF808080u, 0xFF000000u, false, 1.0);
    // A diagonal from (L, 220) to (L + 29, 249) joins the two vertical lines.
    for (int32_t k = 0; k < 30; ++k)
        bb->Row32(uint32_t(220 + k))[L + k] = 0xFF808080u;
    DrawGradientLine(bb, plat::Point{L + 30, 250}, plat::Point{L + 30, H - 10}, 0xFF808080u, 0xFF000000u, false,
                     1.0);
}

// A repaint by the dialog sprite covers the lines and the progress strip, so both are drawn again
// on top. Otherwise only changed progress is painted, and the return value says whether the back
// buffer changed.
bool CFilterDialog::Draw(uint32_t now) {
    const bool drew = CDialogSprite::Draw(now);
    if (!m_backBuffer.HasPixels())
        return drew;
    if (drew) {
        DrawChrome();
        DrawProgress();
        return true;
    }
    if (m_bProgressChanged) {
        DrawProgress();
        return true;
    }
    return false;
}
