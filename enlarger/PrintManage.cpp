/*
 * Carries a print from the choice of printer to the finished job. A chooser returns two indices
 * into the destination list; UseDestination checks that pair and stores it with the printable size
 * and resolution, and the page calls then draw into a PDF held in memory. EndDoc writes those
 * bytes to the user's file or submits them to the printer through a temporary file. Two flags
 * enforce the order: a job opens after a destination is held, and pictures are drawn while the job
 * is open.
 */
#include "enlarger/PrintManage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "enlarger/KeyText.h"
#include "enlarger/PrintSetupDlg.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"

namespace {

// The single-precision 2.54 widened: the printers' inches are exactly these.
constexpr double kCmPerInch = double(2.54f);
// Media measures are in hundredths of a millimetre, 2540 to the inch, and PDF points are 72 to the
// inch. A Letter width of 21590 becomes 612 points.
constexpr double kPointsPerHundredthMm = 72.0 / 2540.0;

// Null stands for the built-in dialog. The pointer is not owned here, so an installed chooser must
// outlive its use.
IPrinterChooser* g_chooser = nullptr;

class CDialogChooser : public IPrinterChooser {
public:
    bool Choose(const std::vector<plat::PrintDestination>& destinations, size_t& destination,
                size_t& media) override {
        return RunPrinterDialog(destinations, destination, media);
    }
};

plat::PrintMedia Paper(const char* name, int32_t width, int32_t length) {
    // A quarter inch all round: what most printers leave, so the file prints as it shows.
    constexpr int32_t kMargin = 635;
    plat::PrintMedia m;
    m.name = name;
    m.width = width;
    m.length = length;
    m.left = m.top = m.right = m.bottom = kMargin;
    return m;
}

}  // namespace

IPrinterChooser* SetPrinterChooser(IPrinterChooser* chooser) {
    IPrinterChooser* previous = g_chooser;
    g_chooser = chooser;
    return previous;
}

plat::PrintDestination PdfFileDestination() {
    plat::PrintDestination d;
    d.media = {Paper("na_letter_8.5x11in", 21590, 27940), Paper("iso_a4_210x297mm", 21000, 29700),
               Paper("na_legal_8.5x14in", 21590, 35560), Paper("iso_a3_297x420mm", 29700, 42000)};
    // At 300 dots per inch one device dot is 72 / 300 = 0.24 point on the page.
    d.dpiX = d.dpiY = 300;
    return d;
}

std::vector<plat::PrintDestination> PrintDestinations() {
    // The PDF entry has to go in first, because IsPdfFileDestination recognises it by index 0
    // alone.
    std::vector<plat::PrintDestination> all{PdfFileDestination()};
    for (plat::PrintDestination& d : plat::PrintSystem().Destinations())
        all.push_back(std::move(d));
    return all;
}

bool CPrintManage::SelectPrinter() {
    // The old destination goes before the user is asked, so each early return below leaves HasDC
    // false.
    DeleteDC();
    const std::vector<plat::PrintDestination> all = PrintDestinations();
    size_t destination = 0, media = 0;
    CDialogChooser dialog;
    IPrinterChooser& chooser = g_chooser ? *g_chooser : dialog;
    // An installed chooser may return whatever it likes, so both indices are checked against the
    // list before they are used.
    if (!chooser.Choose(all, destination, media) || destination >= all.size() ||
        media >= all[destination].media.size())
        return false;
    std::u16string path;
    const bool pdfFile = IsPdfFileDestination(destination);
    if (pdfFile) {
        SaveAsRequest request;
        request.initialName = plat::JoinPath(plat::DocumentsFolder(), KeyText(TextKey(u"dunmereprtfile")));
        request.defaultExt = u"pdf";
        request.filter = KeyText(TextKey(u"pdffilter"));
        request.askOverwrite = true;
        if (!ShowSaveAs(request, path))
            return false;
    }
    return UseDestination(all[destination], media, pdfFile, path);
}

bool CPrintManage::UseDestination(const plat::PrintDestination& destination, size_t media, bool pdfFile,
                                  const std::u16string& pdfPath) {
    DeleteDC();
    if (media >= destination.media.size())
        return false;
    const plat::PrintMedia& m = destination.media[media];
    // Hundredths become tenths of a millimetre by integer division, so 20320 gives 2032. The
    // results must fit the 16-bit fields, which caps a side at 32767 tenths, a little under 3.3
    // metres. Every check comes before the first assignment, so a refusal never leaves a
    // half-changed record.
    const int32_t w = m.PrintableWidth() / 10, h = m.PrintableLength() / 10;
    if (w <= 0 || h <= 0 || w > INT16_MAX || h > INT16_MAX || destination.dpiX <= 0 || destination.dpiY <= 0 ||
        destination.dpiX > INT16_MAX || destination.dpiY > INT16_MAX)
        return false;
    m_destination = destination;
    m_media = m;
    m_bPdfFile = pdfFile;
    m_pdfPath = pdfPath;
    m_devMode.dmPaperWidth = int16_t(w);
    m_devMode.dmPaperLength = int16_t(h);
    m_devMode.dmPrintQuality = int16_t(destination.dpiX);
    m_devMode.dmYResolution = int16_t(destination.dpiY);
    m_bHasDC = true;
    return true;
}

void CPrintManage::GetPaperInches(double& width, double& height) const {
    width = TenthMmToInches(m_devMode.dmPaperWidth);
    height = TenthMmToInches(m_devMode.dmPaperLength);
}

// Dividing by 100 turns tenths of a millimetre into centimetres: 2032 gives 20.32 cm, which is 8
// inches.
double CPrintManage::TenthMmToInches(double value) { return value / 100 / kCmPerInch; }

bool CPrintManage::StartPrintDoc() {
    // The job flag stays false on this path, so the drawing calls and EndDoc that follow return
    // false without touching m_job.
    if (!m_bHasDC)
        return true;
    // The page is the whole sheet, for a file as for a printer; the margins
    // lie inside it.
    m_bJobOpen = m_job.Begin(m_media.width * kPointsPerHundredthMm, m_media.length * kPointsPerHundredthMm);
    return m_bJobOpen;
}

// Starts nothing itself; it reports whether StartPrintDoc opened a job.
bool CPrintManage::StartPage() { return m_bJobOpen; }

bool CPrintManage::PrintPixelBuffer(const Bitmap32* picture, const plat::Rect& rect) {
    if (!m_bJobOpen || !picture || !picture->HasPixels() || rect.right <= rect.left || rect.bottom <= rect.top)
        return false;
    // Dots are counted from the printable corner and the page is the whole sheet, so the margins
    // are added here. With a margin of 635 (18 points) at 300 dpi, a left edge at dot 100 lands at
    // 18 + 100 * 0.24 = 42 points.
    const double left = m_media.left * kPointsPerHundredthMm;
    const double top = m_media.top * kPointsPerHundredthMm;
    const double sx = 72.0 / m_devMode.dmPrintQuality, sy = 72.0 / m_devMode.dmYResolution;
    return m_job.DrawPicture(picture->pixels, picture->width, picture->height, size_t(picture->width) * 4,
                             left + rect.left * sx, top + rect.top * sy, (rect.right - rect.left) * sx,
                             (rect.bottom - rect.top) * sy);
}

bool CPrintManage::EndPage() { return m_bJobOpen && m_job.EndPage(); }

bool CPrintManage::EndDoc() {
    if (!m_bJobOpen)
        return false;
    // Cleared before the work starts, so that neither a second EndDoc nor DeleteDC finishes the
    // same job twice, whatever fails below.
    m_bJobOpen = false;
    std::vector<uint8_t> bytes;
    bool ok = m_job.Finish(bytes);
    // What the user is told on failure: which file or printer, and why.
    std::u16string told;
    if (ok && m_bPdfFile) {
        // Clearing errno keeps an older error out of the message. If the failed write sets none,
        // EIO stands in.
        errno = 0;
        ok = plat::WriteFileAtomic(m_pdfPath, bytes.data(), bytes.size());
        if (!ok)
            told = FormatText(u"ErrorSaveWhy", u"The file could not be saved: %s",
                              m_pdfPath + u": " + plat::ErrorText(errno ? errno : EIO));
    } else if (ok) {
        const std::u16string file = plat::MakeUniqueName(plat::TempFolder(), u"prtjob", u".pdf");
        std::string error;
        // Each step runs if the one before it succeeded. The error text is filled by the
        // submission alone, so a failed temporary file gets the general message below.
        ok = !file.empty() && plat::WriteFileAtomic(file, bytes.data(), bytes.size()) &&
             plat::PrintSystem().SubmitPdf(m_destination.name, plat::ToNativePath(file),
                                           plat::ToUtf8(KeyText(TextKey(u"dunmereprtfile"))), error);
        if (!ok && !error.empty())
            told = FormatText(u"printjobrefused", u"The printer %s did not take the job: %s",
                              plat::FromUtf8(m_destination.name), plat::FromUtf8(error));
        // The temporary file goes whether or not the printer took the job, so SubmitPdf must be
        // done with it when it returns.
        if (!file.empty())
            plat::RemoveFile(file);
    }
    if (!ok)
        ShowMessageBox(told.empty() ? KeyText(TextKey(u"unexpect")) : told.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
    return ok;
}

void CPrintManage::DeleteDC() {
    // Finishing into a buffer that is thrown away closes the open job without writing or sending
    // it. The recorded paper and resolution keep their last values; the two flags are what mark
    // them as no longer held.
    if (m_bJobOpen) {
        std::vector<uint8_t> dropped;
        m_job.Finish(dropped);
    }
    m_bJobOpen = false;
    m_bHasDC = false;
}
