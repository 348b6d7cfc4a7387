// The page side of the batch print dialog: arranging the copies, the strip
// of pages in the preview, and printing the pages from the rendered copies.
#include <algorithm>
#include <cmath>

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "enlarger/KeyText.h"
#include "enlarger/PrintBatchDlg.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "ui/MessageBoxService.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Grey is the normal page colour in the preview; the page being printed is white with a marked
// bottom edge, so it stands out in the strip.
constexpr uint32_t kPageGrey = 0xFFE6E6E6;
constexpr uint32_t kPageWhite = 0xFFFFFFFF;
constexpr uint32_t kPrintingMark = 0xFFFF0000;

}  // namespace

// The lock covers the rebuild because the render thread walks the same list of copy pointers while
// drawing. The scroll position is left alone, so Draw then slides the strip back to the first page
// rather than jumping.
void CBatchPrintDlg::AutoArrange() {
    {
        CDrawLock lock(this);
        m_layout.Arrange(m_photos);
        m_nFirstPage = 0;
    }
    UpdateControls();
}

// --------------------------------------------------------------- printing

void CBatchPrintDlg::Print() {
    if (m_nState != kIdle || m_layout.m_nPages == 0)
        return;
    m_prepare.m_copies.clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const CopyListRow& row = m_rows[i];
        if (row.kind != 0 || size_t(row.photoIndex) >= m_photos.size())
            continue;
        PrintCopyItem item;
        item.photoPath = m_photos[size_t(row.photoIndex)]->path.c_str();
        // The row number goes into the prefix, so the temporary files of one run are told apart:
        // row 7 gives prt007.
        const std::u16string prefix = plat::Format(u"prt%03d", int32_t(i));
        if (!NewTempFileName(item.renderedPath, 1024, prefix.c_str())) {
            ShowMessageBox(KeyText(TextKey(u"unexpect")), MB_ICON_ERROR, MB_BUTTONS_OK);
            return;
        }
        // Inches become pixels at 300 per inch, cut to whole numbers, so 4 x 6 inches gives 1200 x
        // 1800. PrintCopy looks the rendered file up with the same product, so the two must be
        // changed together.
        item.cellWidth = int32_t(row.width * 300);
        item.cellHeight = int32_t(row.height * 300);
        item.cropMethod = m_nCropMethod;
        item.photoIndex = row.photoIndex;
        m_prepare.m_copies.push_back(item);
    }
    // An earlier run has to finish before this one starts. The state changes before the start so
    // that OnRunDone accepts the result, and goes back to idle if the start is refused.
    WaitForAlgorithmIdle(m_pWindow);
    m_prepare.m_nFailedCopy = -1;
    m_nState = kPreparing;
    UpdateControls();
    if (!StartOwnRun(&m_prepare, nullptr, nullptr, nullptr, 0)) {
        m_nState = kIdle;
        UpdateControls();
    }
}

// The run works on m_prepare, a member of this dialog, so it is cancelled and waited for before
// the dialog ends. Clearing the notify pointer and the state keeps a late result from starting to
// print.
void CBatchPrintDlg::OnCancel() {
    if (m_nState == kPreparing && OwnRunBusy(this)) {
        theAlgorithmThread.m_bCancel = 1;
        WaitForAlgorithmIdle(m_pWindow);
    }
    if (AlgorithmNotifySprite == this)
        AlgorithmNotifySprite = nullptr;
    m_nState = kIdle;
    EndDialog(2);
}

// Second half of Print: result 0 means the preparation failed and ends the dialog with 2, anything
// else prints the pages and ends it with 1. A result arriving in another state is ignored.
void CBatchPrintDlg::OnRunDone(int32_t, int32_t result) {
    if (m_nState != kPreparing)
        return;
    if (AlgorithmNotifySprite == this)
        AlgorithmNotifySprite = nullptr;
    if (result == 0) {
        // The failed index counts render jobs, not photos, so it is led back through the job's
        // photoIndex. Both steps are range checked, and the name stays empty when no job was
        // recorded as failed.
        const int32_t failed = m_prepare.m_nFailedCopy;
        std::u16string name;
        if (failed >= 0 && size_t(failed) < m_prepare.m_copies.size()) {
            const int32_t photo = m_prepare.m_copies[size_t(failed)].photoIndex;
            if (photo >= 0 && size_t(photo) < m_photos.size())
                name = m_photos[size_t(photo)]->name;
        }
        ShowMessageBox(plat::FormatChecked(LookupText(u"errwhenprintprepare"), u"Cannot prepare \"%s\" for printing.",
                                           name)
                           .c_str(),
                       MB_ICON_ERROR, MB_BUTTONS_OK);
        m_nState = kIdle;
        EndDialog(2);
        return;
    }
    m_nState = kPrinting;
    PrintPages();
    WaitForAlgorithmIdle(m_pWindow);
    UpdateData(true);
    EndDialog(1);
}

// Prints page by page and stops at the first copy that fails. The page under way, the document and
// the device context are still closed after a failure, and the message comes last.
void CBatchPrintDlg::PrintPages() {
    m_print.StartPrintDoc();
    bool failed = false;
    for (int32_t i = 0; i < m_layout.m_nPages && !failed; ++i) {
        {
            // The lock is held only while the page marker and scroll target change, not during the
            // slow printing, so the render thread can go on showing progress.
            CDrawLock lock(this);
            m_nPrintingPage = i;
            m_nFirstPage = FirstPageWhilePrinting(i, m_layout.m_nPages, m_nPagesPerView);
            m_bRedraw = 1;
        }
        m_print.StartPage();
        for (const ::PrintCopy* copy : m_layout.m_layout)
            if (copy->page == i && !PrintCopy(*copy)) {
                failed = true;
                break;
            }
        m_print.EndPage();
    }
    m_print.EndDoc();
    m_print.DeleteDC();
    {
        CDrawLock lock(this);
        m_nPrintingPage = -1;
    }
    if (failed)
        ShowMessageBox(KeyText(TextKey(u"unexpect")), MB_ICON_ERROR, MB_BUTTONS_OK);
}

// False means the copy could not be printed, and that ends the whole job in PrintPages: no photo,
// no rendered file, an unreadable file or a cell that does not hold the copy.
bool CBatchPrintDlg::PrintCopy(const ::PrintCopy& copy) {
    if (!copy.photo)
        return false;
    const char16_t* file =
        m_prepare.FindCachedPage(copy.photo->path.c_str(), int32_t(copy.width * 300), int32_t(copy.height * 300));
    OwnedBitmap32 picture;
    if (!file || !picture.ReadRawRgb(file))
        return false;
    const bool cellTall = copy.CellWidth() < copy.CellHeight(), cellWide = copy.CellWidth() > copy.CellHeight();
    const bool turn =
        (picture.width > picture.height && cellTall) || (picture.width < picture.height && cellWide);
    int32_t cw = 0, ch = 0;
    if (!CopyInCell(copy, cw, ch))
        return false;
    // Half the spare room goes on each side, which centres the copy. A 1524 wide copy in a 2000
    // wide cell gets a margin of 238 and spans 238 to 1762.
    const int32_t gx = (copy.CellWidth() - cw) / 2, gy = (copy.CellHeight() - ch) / 2;
    const PrintDevMode& dm = m_print.m_devMode;
    const int64_t u = int64_t(dm.dmPrintQuality * m_layout.m_fPaperWidth);
    const int64_t v = int64_t(dm.dmYResolution * m_layout.m_fPaperHeight);
    // The floor of 1 avoids a division by zero when the device mode carries no paper size. Below,
    // the product is formed before the division, as dividing first would lose the fraction of the
    // scale.
    const int64_t pw = std::max<int64_t>(dm.dmPaperWidth, 1), pl = std::max<int64_t>(dm.dmPaperLength, 1);
    plat::Rect rect;
    rect.left = int32_t((copy.cellLeft + gx) * u / pw);
    rect.right = int32_t((copy.cellRight - gx) * u / pw);
    rect.top = int32_t((copy.cellTop + gy) * v / pl);
    rect.bottom = int32_t((copy.cellBottom - gy) * v / pl);
    if (!turn)
        return m_print.PrintPixelBuffer(&picture, rect);
    OwnedBitmap32 turned;
    return TurnCounterClockwise(picture, &turned) && m_print.PrintPixelBuffer(&turned, rect);
}

// ---------------------------------------------------------------- drawing

bool CBatchPrintDlg::Draw(uint32_t now) {
    const bool drawn = CAlgorithmDialog::Draw(now);
    if (!m_backBuffer.HasPixels())
        return drawn;
    if (drawn || m_bProgressChanged)
        DrawProgress();
    // Each call halves the distance to the target page: from 0 to 2 the scroll goes 1, 1.5, 1.75
    // and so on. Within 0.05 it snaps to the exact page, which DrawPages needs for its equality
    // test, and every step requests another redraw.
    if (std::abs(m_fScroll - m_nFirstPage) > 0.01) {
        m_fScroll = (m_fScroll + m_nFirstPage) / 2;
        if (std::abs(m_fScroll - m_nFirstPage) < 0.05)
            m_fScroll = m_nFirstPage;
        m_bRedraw = 1;
    }
    // The exchange reads and clears the request in one step, so one made by the other thread
    // afterwards is kept for the next call.
    if (!drawn && !m_bRedraw.exchange(0))
        return drawn;
    DrawPages();
    plat::Rect dirty = m_previewRect;
    MarkDirty(dirty, 1);
    return true;
}

void CBatchPrintDlg::DrawPages() {
    Bitmap32* bb = &m_backBuffer;
    plat::Rect preview = m_previewRect;
    FillRectAlpha(bb, preview, 0xFF000000, 255);
    // Read once, so the dimming and the progress text agree within a frame even if the state
    // changes meanwhile.
    const int32_t state = m_nState;
    const int32_t strength = state == kPreparing ? 64 : 255;
    if (m_layout.m_nPages > 0) {
        const int32_t pw = int32_t(m_layout.m_nPaperWidth * m_fScale);
        const int32_t ph = int32_t(m_layout.m_nPaperLength * m_fScale);
        // The whole part of the scroll picks the first page and the fraction shifts it left. At
        // scroll 1.5 with pages 196 pixels wide and a gap of 4, page 1 starts 100 pixels left of
        // the preview.
        int32_t i = int32_t(m_fScroll);
        int32_t x = preview.left - int32_t((m_fScroll - i) * (pw + kPageGap));
        for (; i < m_nFirstPage + m_nPagesPerView + 2 && i < m_layout.m_nPages; ++i, x += pw + kPageGap) {
            if (x > preview.right)
                break;
            plat::Rect page{x, preview.top, x + pw, preview.top + ph};
            // At rest a page that would be cut off on the right is left out; during a scroll it is
            // drawn in part, so that it slides into view.
            if (m_fScroll == m_nFirstPage && page.right > preview.right)
                break;
            page.left = std::max(page.left, preview.left);
            page.right = std::min(page.right, preview.right);
            FillRectAlpha(bb, page, i == m_nPrintingPage ? kPageWhite : kPageGrey, uint32_t(strength));
            // Copies get the unclipped x, since their cells count from the page's real left edge;
            // DrawCopy clips them to the preview itself.
            for (const ::PrintCopy* copy : m_layout.m_layout)
                if (copy->page == i)
                    DrawCopy(*copy, x, preview.top, strength);
            if (i == m_nPrintingPage)
                FillRectAlpha(bb, plat::Rect{page.left, page.bottom - 5, page.right, page.bottom}, kPrintingMark, 255);
        }
    }
    if (state == kPreparing) {
        OwnedBitmap32 mask;
        const std::u16string text =
            plat::FormatChecked(LookupText(u"PreparingCopies"), u"Preparing copies... %d%%", int32_t(m_nPercent));
        if (RenderText(UIResources().skinImages, text, &mask, u"Tahoma", 20, 0, nullptr) && mask.HasPixels()) {
            const int32_t tx = (preview.left + preview.right - int32_t(mask.width)) / 2;
            const int32_t ty = (preview.top + preview.bottom - int32_t(mask.height)) / 2;
            DrawTextMask(bb, &mask, tx, ty, kPageGrey, &preview);
        }
    }
}

// Draws the thumbnail where the copy lies in its cell, using the same CopyInCell and centring as
// PrintCopy. A copy without a thumbnail, or one that shrinks to nothing at this scale, is skipped.
void CBatchPrintDlg::DrawCopy(const ::PrintCopy& copy, int32_t x, int32_t y, int32_t strength) {
    int32_t cw = 0, ch = 0;
    if (!copy.photo || !copy.photo->thumbnail.HasPixels() || !CopyInCell(copy, cw, ch))
        return;
    const int32_t gx = (copy.CellWidth() - cw) / 2, gy = (copy.CellHeight() - ch) / 2;
    const plat::Rect box{int32_t((copy.cellLeft + gx) * m_fScale) + x, int32_t((copy.cellTop + gy) * m_fScale) + y,
                         int32_t((copy.cellRight - gx) * m_fScale) + x,
                         int32_t((copy.cellBottom - gy) * m_fScale) + y};
    const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
    if (bw <= 0 || bh <= 0)
        return;
    const Bitmap32& thumb = copy.photo->thumbnail;
    const bool turn = (bw > bh && thumb.height > thumb.width) || (bw < bh && thumb.height < thumb.width);
    OwnedBitmap32 scaled, turned;
    const Bitmap32* shown = &scaled;
    // The thumbnail is scaled to the swapped size first, because the turn exchanges the sides. For
    // a 300 x 200 box a tall thumbnail becomes 200 x 300 and then 300 x 200.
    if (turn) {
        if (!thumb.ScaleTo(&scaled, uint32_t(bh), uint32_t(bw), 2, nullptr) || !TurnCounterClockwise(scaled, &turned))
            return;
        shown = &turned;
    } else if (!thumb.ScaleTo(&scaled, uint32_t(bw), uint32_t(bh), 2, nullptr)) {
        return;
    }
    plat::Rect clip = m_previewRect;
    // The blend strength is rescaled so that full strength 255 becomes 256, while the dimmed 64
    // stays 64.
    AlphaBlendOnto(&m_backBuffer, shown, box.left, box.top, false, &clip, strength * 256 / 255);
}

