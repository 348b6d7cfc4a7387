/*
 * Runs an operation on the shared algorithm thread for a dialog and turns its messages into a
 * progress bar and a result. StartOwnRun binds the dialog as receiver and starts the run; progress
 * and completion come back through OnSpriteMessage, which calls OnRunDone at the end. The modal
 * progress dialog copies the picture into a backup, lets the operation read the backup and write
 * the picture, and closes with 1 for success or 2 otherwise. BlendThroughMask then brings the
 * backup back where the selection mask is below 255.
 */
#include "enlarger/AlgorithmDialog.h"

#include <algorithm>
#include <mutex>

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

void WaitForAlgorithmIdle(CRenderWindow* window) {
    plat::CWindow* wnd = window ? window->Wnd() : nullptr;
    if (!wnd) {
        theAlgorithmThread.WaitWhileBusy();
        return;
    }
    while (!theAlgorithmThread.WaitWhileBusy(5))
        wnd->Sleep(10);
}

bool OwnRunBusy(const CSprite* owner) {
    // The busy flag alone would also hold for another owner's run, which the callers must not
    // cancel.
    return theAlgorithmThread.m_bBusy.load() != 0 && theAlgorithmThread.m_pNotify.load() == owner;
}

// ------------------------------------------------------------- dialog base

int CAlgorithmDialog::StartOwnRun(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params,
                                  int32_t requestId) {
    // The receiver is set before the start, so that the run's first message already finds this
    // dialog.
    AlgorithmNotifySprite = this;
    return StartAlgorithm(op, source, target, params, requestId);
}

bool CAlgorithmDialog::BindDocument() {
    m_pDoc = GetDocument();
    if (m_bRecordHistory)
        m_pHistory = nullptr;  // only a document page has a history
    return true;
}

void CAlgorithmDialog::Rerun() {
    UpdateData(true);
    if (theAlgorithmThread.m_bBusy) {
        if (OwnRunBusy(this)) {
            // The thread stops at its own pace, so nothing is started here. The flag stays set
            // until the cancelled run reports its end; the progress dialog's OnRunDone then starts
            // again.
            m_bRestartPending = 1;
            theAlgorithmThread.m_bCancel = 1;
            return;
        }
        // Another owner's run: it is left to finish.
        WaitForAlgorithmIdle(m_pWindow);
    }
    StartRun();
}

int32_t CAlgorithmDialog::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == MSG_ALGORITHM) {
        // The word carries a signed percent: -5 draws as 0.
        const int32_t word = int32_t(message->wparam);
        // Words below 1000 are progress. From 1000 up they report a completion whose id is the
        // word less 1000: 1000 is request 0, 2003 reaches OnRunDone as 1003.
        if (word < 1000) {
            const int32_t p = std::clamp(word, 0, 100);
            if (p != m_nPercent) {
                m_nPercent = p;
                m_bProgressChanged = 1;
                m_bDirty = 1;
            }
        } else {
            OnRunDone(word - 1000, int32_t(message->lparam));
            if (m_nPercent != 0) {
                m_nPercent = 0;
                m_bProgressChanged = 1;
                m_bDirty = 1;
            }
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CAlgorithmDialog::DrawProgress() {
    const plat::Rect r = m_progressRect;
    Bitmap32& bb = m_backBuffer;
    // The bar is written straight into the rows of the back buffer, so a rectangle that is empty
    // or reaches outside the buffer is not drawn at all.
    if (r.left == r.right || !bb.HasPixels() || r.left < 0 || r.top < 0 || r.right <= r.left ||
        r.bottom <= r.top || uint32_t(r.right) > bb.width || uint32_t(r.bottom) > bb.height)
        return;
    const int32_t p = m_nPercent;
    auto setGrey = [](uint32_t& px, uint32_t g) { px = (px & 0xFF000000u) | g | (g << 8) | (g << 16); };
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w > h) {
        // With w = 280 and 50 percent, lit is 140. Column 139 has u = 63 and becomes grey 127;
        // column 140 is a multiple of 5 and gets half of 128, which makes the dark notches.
        // Columns past lit turn black.
        const int32_t lit = p * w / 100;
        for (int32_t k = 0; k < w; ++k) {
            const uint32_t u = uint32_t(k * 128 / w);
            uint32_t g = 0;
            if (k <= lit)
                g = k % 5 == 0 ? (u + 64) / 2 : u + 64;
            for (int32_t y = r.top; y < r.bottom; ++y)
                setGrey(bb.Row32(uint32_t(y))[r.left + k], g);
        }
    } else {
        const int32_t lit = p * h / 100;
        for (int32_t row = r.top; row < r.bottom; ++row) {
            // An upright bar fills from the bottom: o is 1 in the lowest row and h in the top one,
            // so at 0 percent no row is lit.
            const int32_t o = r.bottom - row;
            const uint32_t u = uint32_t(o * 128 / h + 64);
            uint32_t g = 0;
            if (o <= lit)
                g = o % 5 == 0 ? u / 2 : u;
            uint32_t* line = bb.Row32(uint32_t(row));
            for (int32_t x = r.left; x < r.right; ++x)
                setGrey(line[x], g);
        }
    }
    m_bProgressChanged = 0;
    plat::Rect dirty = r;
    MarkDirty(dirty, 1);
}

// --------------------------------------------------------- progress dialog

CProgDlg::CProgDlg(CAlgorithm* op, void* params, const char16_t* caption, Bitmap64* picture)
    : m_pOperation(op), m_pParams(params), m_caption(caption ? caption : u""), m_pSource(picture) {}

CProgDlg::~CProgDlg() = default;

bool CProgDlg::Draw(uint32_t now) {
    const bool drew = CDialogSprite::Draw(now);
    if (!m_backBuffer.HasPixels())
        return drew;
    // A redrawn frame covers the bar: it is drawn again then too.
    if (drew || m_bProgressChanged) {
        DrawProgress();
        return true;
    }
    return false;
}

bool CProgDlg::OnInitDialog() {
    BindDocument();
    {
        // The lock covers the layout and the caption and is gone before Rerun, which may wait for
        // another owner's run while the window has to go on presenting.
        CDrawLock lock(this);
        const int32_t cx = (m_rect.left + m_rect.right) / 2, cy = (m_rect.top + m_rect.bottom) / 2;
        SetRect(cx - kWidth / 2, cy - 40, kWidth, kHeight);
        if (!EnsureBackBuffer())
            return false;
        m_closeButton.SetRect(273, 7, 20, 20);
        m_closeButton.EnsureBackBuffer();
        for (int32_t id : {1, 2})
            if (CDialogControl* c = GetControl(id))
                c->SetVisible(false);
        m_progressRect = plat::Rect{10, 40, 290, 60};
        if (!m_caption.empty()) {
            CSkinImages& skin = UIResources().skinImages;
            std::lock_guard<plat::CRecursiveLock> skinLock(skin);
            if (!RenderTextUnlocked(skin, m_caption, &m_captionMask, nullptr, 0, 200, nullptr))
                return false;
        }
    }
    m_pPicture = m_pSource;
    if (!m_pPicture && m_pDoc)
        if (CZKLayer* layer = m_pDoc->CurrentLayer())
            m_pPicture = &layer->pixels;
    // The copy must be made before the run starts, because the operation writes into the picture
    // itself. If it fails, the dialog is given up.
    if (m_pPicture && !m_backup.CopyFrom(m_pPicture))
        return false;
    Rerun();
    return true;
}

void CProgDlg::StartRun() {
    if (!m_pOperation)
        return;
    // The source is the backup, so a restart works from the untouched pixels and not from
    // half-written output.
    if (!StartOwnRun(m_pOperation, m_pPicture ? &m_backup : nullptr, m_pPicture, m_pParams, 0))
        EndDialog(2);
}

void CProgDlg::Finish(int32_t code) {
    WaitForAlgorithmIdle(m_pWindow);
    // On a mismatch compare_exchange_strong writes the value it found into its first argument,
    // hence the local variable. A receiver that someone else has bound stays bound.
    CSprite* self = this;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
    EndDialog(code);
}

void CProgDlg::OnRunDone(int32_t, int32_t result) {
    // A cancelled run restarted by a setting change ends here first.
    if (m_bRestartPending) {
        // The result is not looked at here: even a run that got to its end before the cancel took
        // hold is started again with the new settings.
        m_bRestartPending = 0;
        StartRun();
        return;
    }
    if (result != 0) {
        if (m_pDoc) {
            if (m_pDoc->selection.HasPixels())
                BlendThroughMask(this, &m_pDoc->selection);
            m_pDoc->modified = 1;
        }
        Finish(UpdateData(true) ? 1 : 2);
        return;
    }
    if (m_pPicture && m_backup.HasPixels())
        m_pPicture->CopyFrom(&m_backup);
    Finish(2);
}

void CProgDlg::OnCancel() {
    // Finish waits until the cancelled run has stopped, because the thread may still be reading
    // m_backup, which is destroyed with the dialog.
    if (OwnRunBusy(this))
        theAlgorithmThread.m_bCancel = 1;
    Finish(2);
}

bool RunWithProgress(CAlgorithm* op, void* params, const char16_t* caption, Bitmap64* picture) {
    CProgDlg dialog(op, params, caption, picture);
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CProgDlg::kTemplate, rect))
        return false;
    // Work the user waits for: a close meanwhile is asked once the window is free.
    CLongWorkScope longWork(dialog.m_pWindow);
    return dialog.RunModal() == 1;
}

void BlendThroughMask(CProgDlg* dialog, const Plane8* mask) {
    if (!dialog || !mask || !dialog->m_pDoc || !dialog->m_pPicture)
        return;
    BlendThroughMask(*dialog->m_pDoc, *dialog->m_pPicture, dialog->m_backup, *mask);
}

void BlendThroughMask(const CZKDoc& doc, Bitmap64& p, const Bitmap64& o, const Plane8& maskPlane) {
    const Plane8* mask = &maskPlane;
    if (!mask->HasPixels())
        return;
    if (!p.HasPixels() || !o.HasPixels() || uint64_t(p.width) * p.height != uint64_t(o.width) * o.height)
        return;
    if (mask->width != doc.width || mask->height != doc.height)
        return;
    int32_t lx = 0, ly = 0;
    // The mask lies in document coordinates. For a layer at x = 10, picture column 0 is judged by
    // mask column 10. A picture that is no layer of the document is taken to lie at 0, 0.
    const int index = doc.FindLayerByPixels(&p);
    if (index >= 0) {
        lx = doc.layers[size_t(index)]->x;
        ly = doc.layers[size_t(index)]->y;
    }
    // The backup is read as a flat run of pixels: same count, maybe another shape.
    const uint16_t* backup = o.pixels;
    for (uint32_t r = 0; r < p.height; ++r) {
        const int64_t y = int64_t(ly) + r;
        // A layer may hang over the document's edge. The mask has no value there, so those pixels
        // keep the operation's output.
        if (y < 0 || y >= int64_t(doc.height))
            continue;
        const uint8_t* m = mask->pixels + size_t(y) * mask->width;
        uint16_t* row = p.Row(r);
        const uint16_t* back = backup + size_t(r) * p.width * 4;
        for (uint32_t j = 0; j < p.width; ++j) {
            const int64_t x = int64_t(lx) + j;
            if (x < 0 || x >= int64_t(doc.width))
                continue;
            const int32_t a = m[x];
            uint16_t* px = row + size_t(j) * 4;
            const uint16_t* ob = back + size_t(j) * 4;
            if (a == 255)
                continue;
            // Mask 0 restores the fourth channel too, while the partial case below leaves it as
            // the operation wrote it.
            if (a == 0) {
                std::copy(ob, ob + 4, px);
                continue;
            }
            // Output 1000, backup 2000 and mask 102 give 1000 + 1000 * 153 / 255 = 1600. The
            // difference is taken signed, since the backup may be the darker one.
            for (int c = 0; c < 3; ++c)
                px[c] = uint16_t(px[c] + (int32_t(ob[c]) - px[c]) * (255 - a) / 255);
        }
    }
}
