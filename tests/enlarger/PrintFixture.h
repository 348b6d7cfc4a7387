// Shared pieces of the print tests: a print system with one printer and no
// daemon, a scripted printer choice, and readers of the PDF we write that use
// poppler's tools (pdfinfo, pdfimages, pdftoppm).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "enlarger/PrintManage.h"
#include "platform/File.h"
#include "platform/PrintSystem.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "support/RunTool.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "EnlargerFixture.h"

namespace printtest {

// US Letter less a quarter inch all round: 8 x 10.5 inches, 2032 x 2667 tenths.
inline plat::PrintMedia Letter() {
    plat::PrintMedia m;
    m.name = "na_letter_8.5x11in";
    m.width = 21590;
    m.length = 27940;
    m.left = m.top = m.right = m.bottom = 635;
    return m;
}

inline plat::PrintDestination OfficePrinter() {
    plat::PrintDestination d;
    d.name = "office";
    d.info = "Office laser";
    plat::PrintMedia a4 = Letter();
    a4.name = "iso_a4_210x297mm";
    a4.width = 21000;
    a4.length = 29700;
    d.media = {a4, Letter()};
    d.defaultMedia = 1;
    d.dpiX = d.dpiY = 300;
    return d;
}

// The print system of the tests: its printers, and every job it was given.
class CFakePrintSystem : public plat::IPrintSystem {
public:
    struct Job {
        std::string destination, title;
        std::vector<uint8_t> bytes;
        std::string path;
    };
    CFakePrintSystem() { previous_ = plat::SetPrintSystem(this); }
    ~CFakePrintSystem() override { plat::SetPrintSystem(previous_); }

    std::vector<plat::PrintDestination> Destinations() override { return printers; }
    bool SubmitPdf(const std::string& destination, const std::string& pdfPath, const std::string& title,
                   std::string& error) override {
        Job job{destination, title, {}, pdfPath};
        plat::ReadWholeFile(plat::FromUtf8(pdfPath), job.bytes);
        jobs.push_back(job);
        if (refuse)
            error = "refused";
        return !refuse;
    }

    std::vector<plat::PrintDestination> printers{OfficePrinter()};
    std::vector<Job> jobs;
    bool refuse = false;

private:
    plat::IPrintSystem* previous_ = nullptr;
};

// Answers the printer choice: a destination (0 the PDF file) and its paper, or Cancel.
class CScriptedChooser : public IPrinterChooser {
public:
    CScriptedChooser() { previous_ = SetPrinterChooser(this); }
    ~CScriptedChooser() override { SetPrinterChooser(previous_); }
    bool Choose(const std::vector<plat::PrintDestination>& destinations, size_t& d, size_t& m) override {
        offered = destinations.size();
        ++calls;
        d = destination;
        m = media;
        return !cancel;
    }
    size_t destination = 0;
    size_t media = 0;
    bool cancel = false;
    size_t offered = 0;
    int calls = 0;

private:
    IPrinterChooser* previous_ = nullptr;
};

struct PdfInfo {
    int pages = 0;
    double widthPt = 0;
    double heightPt = 0;
};

inline PdfInfo ReadPdfInfo(const std::string& path) {
    PdfInfo info;
    const ToolResult r = RunTool({"pdfinfo", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Pages:", 0) == 0)
            info.pages = std::atoi(line.c_str() + 6);
        else if (line.rfind("Page size:", 0) == 0)
            std::sscanf(line.c_str() + 10, " %lf x %lf", &info.widthPt, &info.heightPt);
    }
    return info;
}

struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
};

// The pictures of the file as pdfimages lists them, in page order.
inline std::vector<PdfImage> ReadPdfImages(const std::string& path) {
    std::vector<PdfImage> images;
    const ToolResult r = RunTool({"pdfimages", "-list", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);  // the heading and its rule
    while (std::getline(lines, line)) {
        PdfImage image;
        int number = 0;
        char type[32] = {};
        if (std::sscanf(line.c_str(), " %d %d %31s %d %d", &image.page, &number, type, &image.width,
                        &image.height) == 5 &&
            std::string(type) == "image")
            images.push_back(image);
    }
    return images;
}

// One page rasterised by pdftoppm: R, G, B rows.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

inline Raster RasterisePage(const std::string& pdf, int page, int dpi, const std::string& prefix) {
    Raster raster;
    const std::string p = std::to_string(page);
    const ToolResult r = RunTool({"pdftoppm", "-r", std::to_string(dpi), "-f", p, "-l", p, "-singlefile", pdf, prefix});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(prefix + ".ppm", std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> raster.width >> raster.height >> maxValue;
    in.get();
    EXPECT_EQ(magic, "P6");
    raster.rgb.resize(size_t(raster.width) * size_t(raster.height) * 3);
    in.read(reinterpret_cast<char*>(raster.rgb.data()), std::streamsize(raster.rgb.size()));
    return raster;
}

// The box (right and bottom exclusive) of the pixels that are not near white.
inline plat::Rect InkBox(const Raster& r) {
    plat::Rect box{r.width, r.height, 0, 0};
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const uint8_t* p = r.At(x, y);
            if (p[0] > 240 && p[1] > 240 && p[2] > 240)
                continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    return box;
}

// A window, the algorithm thread, the fake printers, scripted choices, file
// dialogs and message boxes, and a data folder of the test's own.
class PrintFixture : public enlargertest::EnlargerFixture {
protected:
    void SetUp() override {
        EnlargerFixture::SetUp();
    }
    void TearDown() override {
        EnlargerFixture::TearDown();
    }
    // The PDF file destination, writing `name` in the test's folder.
    std::string ChoosePdfFile(const std::string& name) {
        chooser.destination = 0;
        chooser.media = 0;
        files.saveAnswers = {plat::FromUtf8(folder.Path() + "/" + name)};
        return folder.Path() + "/" + name;
    }

    TempFolder folder;
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", folder.Path() + "/data"};
    CFakePrintSystem printers;
    CScriptedChooser chooser;
    CScriptedFileDialogs files;
};

}  // namespace printtest
