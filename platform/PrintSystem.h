// The printers of the machine: the destinations the print system offers,
// each with its paper sizes (margins included) and resolution, and the
// submission of a finished PDF as a print job. The program uses the installed
// service (CUPS unless a test installs its own: there is no print daemon on a
// build machine).
//
// Measures are in hundredths of a millimetre, as the print system gives them.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct PrintMedia {
    std::string name;    // the print system's name of the size ("na_letter_8.5x11in")
    int32_t width = 0;   // the sheet
    int32_t length = 0;
    int32_t left = 0;    // margins the printer cannot print on
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    // The printable area; 0 when the margins leave nothing.
    int32_t PrintableWidth() const { return width - left - right > 0 ? width - left - right : 0; }
    int32_t PrintableLength() const { return length - top - bottom > 0 ? length - top - bottom : 0; }
};

struct PrintDestination {
    std::string name;  // what a job is submitted to
    std::string info;  // a description for people; may be empty
    std::vector<PrintMedia> media;
    size_t defaultMedia = 0;  // index into media
    int32_t dpiX = 300;
    int32_t dpiY = 300;
};

class IPrintSystem {
public:
    virtual ~IPrintSystem() = default;
    // Every destination with at least one paper size.
    virtual std::vector<PrintDestination> Destinations() = 0;
    // Queues the PDF file on the destination under the title; false (with a
    // reason) when the print system refuses it. The file may be deleted once
    // this returns.
    virtual bool SubmitPdf(const std::string& destination, const std::string& pdfPath, const std::string& title,
                           std::string& error) = 0;
};

// The installed service; the CUPS one unless another is installed.
IPrintSystem& PrintSystem();
// Installs a service (null: CUPS again); returns the previous one, null for CUPS.
IPrintSystem* SetPrintSystem(IPrintSystem* service);

// Opens the print library (platform/CupsLibrary.cpp): false when it is missing.
bool CupsLibraryPresent();

}  // namespace plat
