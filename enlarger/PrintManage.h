// The printer layer both print dialogs embed: the user picks a destination
// and its paper (a printer of the print system, or a PDF file named through
// the save-as dialog); the manager records the printable area and the
// resolution, opens the job, and places 8-bit pictures on its pages. Pages
// are drawn as PDF; a printer gets the finished document as one job.
//
// Device rectangles are in printer dots from the printable area's top-left
// corner. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/PdfPages.h"
#include "platform/PrintSystem.h"
#include "platform/Window.h"

// The four printer values the dialogs read: the printable area in tenths of a
// millimetre and the dots per inch across and down.
struct PrintDevMode {
    int16_t dmPaperWidth = 0;
    int16_t dmPaperLength = 0;
    int16_t dmPrintQuality = 0;
    int16_t dmYResolution = 0;
};

// Picks a destination and a paper size of it; false on Cancel. The program's
// chooser is the printer dialog (enlarger/PrintSetupDlg.h); tests install
// their own.
class IPrinterChooser {
public:
    virtual ~IPrinterChooser() = default;
    virtual bool Choose(const std::vector<plat::PrintDestination>& destinations, size_t& destination,
                        size_t& media) = 0;
};
// Installs a chooser (null: the printer dialog); returns the previous one.
IPrinterChooser* SetPrinterChooser(IPrinterChooser* chooser);

// The destination that writes a PDF file; its page is the printable area.
plat::PrintDestination PdfFileDestination();
// Whether a destination of the list is the PDF file one (it comes first).
inline bool IsPdfFileDestination(size_t index) { return index == 0; }
// The PDF file destination, then the print system's.
std::vector<plat::PrintDestination> PrintDestinations();

class CPrintManage {
public:
    CPrintManage() = default;
    virtual ~CPrintManage() = default;

    // Lets the user choose; the PDF file destination asks for the file's
    // name too. False on Cancel, with no destination held.
    bool SelectPrinter();
    // Takes a destination without asking (tests, and the chooser's result).
    bool UseDestination(const plat::PrintDestination& destination, size_t media, bool pdfFile,
                        const std::u16string& pdfPath);
    void GetPaperInches(double& width, double& height) const;
    static double TenthMmToInches(double value);

    // Without a destination: true, nothing happens.
    bool StartPrintDoc();
    bool StartPage();
    // The picture at its own pixels into the device rectangle of the page;
    // the picture is not changed.
    bool PrintPixelBuffer(const Bitmap32* picture, const plat::Rect& rect);
    bool EndPage();
    // Writes the PDF file, or hands the document to the printer. A failure
    // is told to the user, naming the file or printer and the reason where
    // there is one, and is false.
    bool EndDoc();
    // Forgets the destination and any open job.
    void DeleteDC();
    bool HasDC() const { return m_bHasDC; }

    PrintDevMode m_devMode;
    plat::PrintDestination m_destination;
    plat::PrintMedia m_media;
    bool m_bPdfFile = false;
    std::u16string m_pdfPath;

private:
    bool m_bHasDC = false;
    bool m_bJobOpen = false;
    plat::CPdfPages m_job;
};
