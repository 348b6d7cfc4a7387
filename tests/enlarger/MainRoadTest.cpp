// The main road through the whole program: a photo with EXIF opens in an
// enlarger tab, is enlarged 2x, and is saved through the save dialog's JPEG
// tile and the JPEG save dialog (and, in a variant, its other-format tile);
// an independent reader finds the file at the new size, with the metadata.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "MainRoadFixture.h"
#include "enlarger/JpgSaveDlg.h"
#include "imagecore/support/TestPng.h"
#include "imagecore/support/TestTiff.h"
#include "platform/Clipboard.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;

using mainroad::MainRoad;
using mainroad::RelistCounter;

TEST_F(MainRoad, APhotoEnlargedTwiceIsSavedAsJpegWithItsMetadata) {
    const std::u16string out = Home("photos/beach-2x.jpg");
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    const auto openJpegDialog = [&] {
        steps.push_back(CUiDriver::Act([this] { ClickTile(CSaveDlg::kJpegTile); }));
        steps.push_back(CUiDriver::WaitFor([this] {
            CJpgSaveDlg* jpeg = driver->TopModal<CJpgSaveDlg>();
            return jpeg && jpeg->m_bRunFinished;
        }));
    };
    // Cancel brings the save dialog back.
    openJpegDialog();
    steps.push_back(CUiDriver::Act([this] { driver->Click(driver->TopModal<CJpgSaveDlg>()->GetControl(2)); }));
    steps.push_back(CUiDriver::WaitFor([this] {
        CSaveDlg* save = driver->TopModal<CSaveDlg>();
        return !driver->TopModal<CJpgSaveDlg>() && save && save->m_bVisible.load();
    }));
    openJpegDialog();
    steps.push_back(CUiDriver::Act([this, &out] {
        CJpgSaveDlg* jpeg = driver->TopModal<CJpgSaveDlg>();
        EXPECT_EQ(jpeg->m_before.width, 240u);
        files.saveAnswers = {out};
        driver->Click(jpeg->GetControl(1));
    }));
    // Both dialogs closed, the file written.
    steps.push_back(CUiDriver::WaitFor([this, &out] {
        return window->ModalStack().empty() && plat::FileExists(out) && !theAlgorithmThread.m_bBusy.load();
    }));
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));

    ASSERT_EQ(files.saveRequests.size(), 1u);
    EXPECT_EQ(files.saveRequests[0].initialName, Home("photos/beach"));
    EXPECT_EQ(RelistCounter::relists, 1) << "the album relists once, after the JPEG dialog, not after its cancel";
    EXPECT_EQ(Identify(plat::ToUtf8(out), "%m %w %h %[EXIF:Make]"), "JPEG 240 160 OrbiscaCam");
    // The print size goes with the pixels: the size page's 300 dpi.
    const ToolResult jfif = RunTool({"exiftool", "-s3", "-JFIF:XResolution", "-JFIF:YResolution",
                                     "-JFIF:ResolutionUnit", plat::ToUtf8(out)});
    EXPECT_EQ(jfif.output, "300\n300\ninches\n");
}

// The file type chosen in the save-as dialog gives a name without an
// extension its own; each file carries the size page's dpi, and the page says
// where the last one went.
TEST_F(MainRoad, TheChosenFileTypeGivesTheExtension) {
    const struct {
        size_t type;
        const char* name;
        const char* file;
        const char* identify;  // format, size and, where the format keeps one, dots per inch
    } cases[] = {{0, "a", "a.png", "PNG 240 160 300"},  {1, "b", "b.bmp", "BMP3 240 160 300"},
                 {2, "c", "c.tif", "TIFF 240 160 300"}, {3, "d", "d.gif", "GIF 240 160"},
                 {4, "e", "e.tga", "TGA 240 160"},     {5, "f", "f.pcx", "PCX 240 160 300"},
                 {2, "g.png", "g.png", "PNG 240 160 300"}};  // a typed extension wins
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog(300);
    bool first = true;
    for (const auto& c : cases) {
        const std::u16string out = Home(std::string("photos/") + c.file);
        if (!first) {
            steps.push_back(ClickSave());
            steps.push_back(CUiDriver::WaitFor([this] { return driver->TopModal<CSaveDlg>() != nullptr; }));
        }
        first = false;
        steps.push_back(CUiDriver::Act([this, c] {
            files.saveAnswers = {Home(std::string("photos/") + c.name)};
            files.saveTypeAnswers = {c.type};
            ClickTile(CSaveDlg::kOtherTile);
        }));
        steps.push_back(
            CUiDriver::WaitFor([this, out] { return window->ModalStack().empty() && plat::FileExists(out); }));
        steps.push_back(CUiDriver::Act([this, c] {
            EXPECT_EQ(Note(), std::string("Saved as ") + c.file + "\nin " + plat::ToUtf8(Home("photos")));
        }));
    }
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));
    for (const auto& c : cases) {
        const std::string path = plat::ToUtf8(Home(std::string("photos/") + c.file));
        // The first frame and the page size.
        const std::string format =
            std::string(c.identify).ends_with(" 300") ? "%m %W %H %[fx:round(resolution.x)]" : "%m %W %H";
        EXPECT_EQ(RunTool({"identify", "-units", "PixelsPerInch", "-format", format, path + "[0]"}).output,
                  c.identify)
            << c.file;
    }
    const ToolResult tiff = RunTool({"tiffinfo", plat::ToUtf8(Home("photos/c.tif"))});
    EXPECT_NE(tiff.output.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << tiff.output;
}

// A file that cannot be written says why, and the save dialog stays for
// another try.
TEST_F(MainRoad, AFailedSaveSaysWhy) {
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    steps.push_back(CUiDriver::Act([this] {
        files.saveAnswers = {Home("no such folder/beach")};
        ClickTile(CSaveDlg::kOtherTile);
    }));
    steps.push_back(CUiDriver::WaitFor([this] { return !boxes.boxes.empty(); }));
    steps.push_back(CUiDriver::Act([this] {
        EXPECT_EQ(plat::ToUtf8(boxes.boxes[0].text), "The file could not be saved: No such file or directory");
        ASSERT_NE(driver->TopModal<CSaveDlg>(), nullptr);
        files.saveAnswers = {Home("photos/beach.txt")};
        ClickTile(CSaveDlg::kOtherTile);
    }));
    steps.push_back(CUiDriver::WaitFor([this] { return boxes.boxes.size() == 2; }));
    steps.push_back(CUiDriver::Act([this] {
        EXPECT_NE(plat::ToUtf8(boxes.boxes[1].text).find("\"txt\""), std::string::npos);
        CSaveDlg* save = driver->TopModal<CSaveDlg>();
        ASSERT_NE(save, nullptr);
        driver->Click(save->GetControl(2));
    }));
    steps.push_back(CUiDriver::WaitFor([this] { return window->ModalStack().empty(); }));
    steps.push_back(CUiDriver::Act([this] { EXPECT_EQ(Note(), ""); }));
    steps.push_back(Close());
    Run({}, std::move(steps));
    EXPECT_FALSE(plat::FileExists(Home("photos/beach.txt")));
}

// A photo cut short opens with what it holds, and the user is told of its
// damage before enlarging the grey where the rest should be; one cut before
// anything can be shown is refused with the reason.
TEST_F(MainRoad, ADamagedPhotoOpensWithAWordAboutItsDamage) {
    const std::vector<uint8_t> jpeg = testexif::PlainJpeg(120, 80, 3);
    testtiff::Page page;
    page.width = 120;
    page.height = 80;
    page.rows.assign(size_t(120) * 80, 0x80);
    page.rowsPerStrip = 8;
    const std::string written = plat::ToUtf8(Home("photos/written.tif"));
    ASSERT_TRUE(testtiff::Write(written, {page}));
    const std::vector<uint8_t> tiff = testtiff::DirectoryFirst(written);
    std::vector<uint8_t> libtiffLayout;
    ASSERT_TRUE(plat::ReadWholeFile(Home("photos/written.tif"), libtiffLayout));
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        const char* message;  // the start of it
    } cases[] = {
        {"cut.jpg", jpeg, "cut.jpg is damaged: Premature end of JPEG file"},
        {"cut.tif", tiff, "cut.tif is damaged: Premature end of TIFF file"},
        // libtiff writes the directory after the pixels: cut, the file has none
        {"nodir.tif", libtiffLayout, "nodir.tif cannot be read: Error encountered while opening TIFF file"},
    };
    std::vector<CUiDriver::Step> steps = {Started()};
    size_t told = 0;  // one message for each file
    for (const auto& c : cases) {
        const std::u16string cut = Home(std::string("photos/") + c.name);
        ASSERT_TRUE(plat::WriteFileAtomic(cut, c.bytes.data(), c.bytes.size() * 2 / 3));
        steps.push_back(Dispatched([this, cut] { OpenImagePage(cut.c_str(), kOpenFromFile, nullptr); }));
        steps.push_back(CUiDriver::WaitFor([this, n = ++told] {
            return boxes.boxes.size() == n && !theAlgorithmThread.m_bBusy.load();
        }));
    }
    steps.push_back(CUiDriver::Act([&] {
        ASSERT_EQ(boxes.boxes.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(plat::ToUtf8(boxes.boxes[i].text).rfind(cases[i].message, 0), 0u)
                << plat::ToUtf8(boxes.boxes[i].text);
        CSTabFrame* tabs = window->TabFrame();
        ASSERT_EQ(tabs->PageCount(), 3) << "the album and the two damaged photos";
        for (int32_t i = 1; i < 3; ++i)
            EXPECT_EQ(dynamic_cast<CEnlargerPage*>(tabs->Page(i))->m_doc.width, 120u);
    }));
    steps.push_back(Close());
    Run({}, std::move(steps));
}

// A factor that makes the final picture too large is refused at Save with the
// same words as at the preview: no enlargement runs and nothing is written.
TEST_F(MainRoad, SaveOfATooLargeEnlargementSaysSoAndWritesNothing) {
    const std::vector<uint8_t> wide = testexif::PlainJpeg(2000, 50, 3);
    const std::u16string panorama = Home("photos/wide.jpg");
    ASSERT_TRUE(plat::WriteFileAtomic(panorama, wide.data(), wide.size()));
    Run({}, {Started(), Dispatched([&] { OpenImagePage(panorama.c_str(), kOpenFromFile, nullptr); }),
             CUiDriver::WaitFor([this] { return Settled(); }),
             CUiDriver::Act([this] { Page()->m_view.SetTargetSize(24000, 600); }),  // 12x
             CUiDriver::WaitFor([this] { return !boxes.boxes.empty(); }),
             ClickSave(),
             CUiDriver::WaitFor([this] { return boxes.boxes.size() >= 2 || driver->TopModal<CSaveDlg>(); }),
             CUiDriver::Act([&] {
                 EXPECT_EQ(driver->TopModal<CSaveDlg>(), nullptr) << "no save dialog";
                 ASSERT_EQ(boxes.boxes.size(), 2u);
                 for (const auto& box : boxes.boxes) {
                     EXPECT_EQ(box.text, LookupText(u"outofSize"));
                     EXPECT_EQ(box.icon, MB_ICON_ERROR);
                 }
                 EXPECT_EQ(Page()->m_workingSource.width, 2000u) << "the picture is kept";
             }),
             Close()});
    EXPECT_EQ(files.saveRequests.size(), 0u);
}

TEST_F(MainRoad, TheOtherFormatTileSavesByTheTypedExtension) {
    const std::u16string out = Home("photos/beach-2x.png");
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    steps.push_back(CUiDriver::Act([this, &out] {
        files.saveAnswers = {out};
        ClickTile(CSaveDlg::kOtherTile);
    }));
    steps.push_back(CUiDriver::WaitFor([this, &out] { return window->ModalStack().empty() && plat::FileExists(out); }));
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));
    EXPECT_EQ(Identify(plat::ToUtf8(out), "%m %w %h"), "PNG 240 160");
    EXPECT_EQ(RelistCounter::relists, 1);
}

// Pictures at the edges of what a user opens (one pixel, a strip one pixel
// wide, grey with alpha) are each enlarged 2x and saved as PNG, and another
// reader finds them at the new size.
TEST_F(MainRoad, OddPicturesEnlargeAndSave) {
    const struct {
        const char* name;
        uint32_t width, height;
        int colourType;
    } cases[] = {{"dot", 1, 1, PNG_COLOR_TYPE_RGB},
                 {"strip", 1, 400, PNG_COLOR_TYPE_RGB},
                 {"greyalpha", 30, 20, PNG_COLOR_TYPE_GRAY_ALPHA}};
    std::vector<CUiDriver::Step> steps = {Started()};
    for (const auto& c : cases) {
        testpng::Fixture f;
        f.width = c.width;
        f.height = c.height;
        f.colourType = c.colourType;
        f.rows.resize(testpng::RowBytes(f) * f.height);
        for (size_t i = 0; i < f.rows.size(); ++i)
            f.rows[i] = uint8_t(i * 37 + 128);
        const std::vector<uint8_t> png = testpng::Write(f);
        const std::u16string in = Home(std::string("photos/") + c.name + ".png");
        const std::u16string out = Home(std::string("photos/") + c.name + "-2x.png");
        ASSERT_TRUE(plat::WriteFileAtomic(in, png.data(), png.size()));
        const int32_t w = int32_t(2 * c.width), h = int32_t(2 * c.height);
        steps.push_back(Dispatched([in] { OpenImagePage(in.c_str(), kOpenFromFile, nullptr); }));
        steps.push_back(CUiDriver::WaitFor([this] { return Settled(); }));
        steps.push_back(CUiDriver::Act([this, w, h] {
            Page()->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
            Page()->m_view.SetTargetSize(w, h);
        }));
        steps.push_back(CUiDriver::WaitFor([this] { return Settled(); }));
        SaveInOtherFormat(steps, out);
        steps.push_back(Dispatched([this] { ClosePage(Page()); }));
        steps.push_back(CUiDriver::WaitFor([this] { return window->TabFrame()->PageCount() == 1; }));
    }
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));
    for (const auto& c : cases)
        EXPECT_EQ(Identify(plat::ToUtf8(Home(std::string("photos/") + c.name + "-2x.png")), "%m %w %h"),
                  "PNG " + std::to_string(2 * c.width) + " " + std::to_string(2 * c.height))
            << c.name;
}

// The saved picture has the size the size page shows, for a factor and for a
// typed side alike: a portrait picture whose sides do not divide evenly, so
// that the side the page derives is cut by its division.
TEST_F(MainRoad, TheSavedPictureHasTheSizeThePageShows) {
    testpng::Fixture f;
    f.width = 301;
    f.height = 401;
    f.rows.assign(testpng::RowBytes(f) * f.height, 0x80);
    const std::vector<uint8_t> png = testpng::Write(f);
    const std::u16string in = Home("photos/portrait.png");
    ASSERT_TRUE(plat::WriteFileAtomic(in, png.data(), png.size()));
    const struct {
        const char* out;
        int32_t zoomItem;      // or 0
        const char16_t* height;  // typed when no factor is clicked
    } cases[] = {{"f15.png", 5, nullptr}, {"f25.png", 7, nullptr}, {"typed.png", 0, u"700"}};
    std::vector<std::string> shown;
    std::vector<CUiDriver::Step> steps = {Started(),
                                          Dispatched([this, in] { OpenImagePage(in.c_str(), kOpenFromFile, nullptr); }),
                                          CUiDriver::WaitFor([this] { return Settled(); }),
                                          CUiDriver::Act([this] {
                                              Page()->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
                                          })};
    for (const auto& c : cases) {
        steps.push_back(CUiDriver::Act([this, c] {
            CImageSizePage* size = Page()->m_pSizePage;
            if (c.zoomItem)
                ClickPoint(&size->m_zoomBar, size->m_zoomBar.FindItem(c.zoomItem)->rect);
            else
                driver->TypeOver(&size->m_heightEdit, c.height);
        }));
        steps.push_back(CUiDriver::WaitFor([this] { return Settled(); }));
        steps.push_back(CUiDriver::Act([this, &shown] {
            CImageSizePage* size = Page()->m_pSizePage;
            shown.push_back(plat::ToUtf8(size->m_widthEdit.GetText()) + " " +
                            plat::ToUtf8(size->m_heightEdit.GetText()));
        }));
        SaveInOtherFormat(steps, Home(std::string("photos/") + c.out));
    }
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));
    ASSERT_EQ(shown.size(), std::size(cases));
    const char* expected[] = {"451 601", "752 1002", "525 700"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(shown[i], expected[i]) << cases[i].out;
        EXPECT_EQ(Identify(plat::ToUtf8(Home(std::string("photos/") + cases[i].out)), "%w %h"), shown[i])
            << cases[i].out;
    }
}

// Whatever is typed into the size fields, with the keys alone, the fields
// show the size that is made once the typing is done (Tab, Enter, or Save
// pressed with the caret still in a field): a refused value is not left
// standing beside a picture of another size.
TEST_F(MainRoad, TheSizeFieldsShowWhatIsMadeOnceTheTypingIsDone) {
    const struct {
        bool height;
        const char16_t* typed;  // typed over the field's text; null pastes `pasted`
        const char* pasted;
        int commit;             // the key that ends the typing; 0: Save is pressed
        const char* shown;      // width and height after it
    } cases[] = {
        {false, u"", nullptr, plat::VK_TAB, "120 80"},
        {false, u"0", nullptr, plat::VK_RETURN, "120 80"},
        {false, u"5", nullptr, plat::VK_TAB, "120 80"},
        {true, u"20000", nullptr, plat::VK_TAB, "120 80"},
        {false, u"abc", nullptr, plat::VK_TAB, "120 80"},  // refused keys: the field is empty
        {false, nullptr, "-1,500 px\r\n", plat::VK_TAB, "1500 1000"},
        {false, u"99999999", nullptr, plat::VK_RETURN, "1500 1000"},
        {true, u"200", nullptr, plat::VK_RETURN, "300 200"},
        {false, u"0", nullptr, 0, "300 200"},
    };
    std::vector<CUiDriver::Step> steps = {Started(),
                                          Dispatched([this] { OpenImagePage(photo.c_str(), kOpenFromFile, nullptr); }),
                                          CUiDriver::WaitFor([this] { return Settled(); }),
                                          CUiDriver::Act([this] {
                                              Page()->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
                                          })};
    const auto shown = [this] {
        CImageSizePage* size = Page()->m_pSizePage;
        return plat::ToUtf8(size->m_widthEdit.GetText()) + " " + plat::ToUtf8(size->m_heightEdit.GetText());
    };
    const std::u16string out = Home("photos/typed.png");
    for (const auto& c : cases) {
        steps.push_back(CUiDriver::Act([this, c] {
            CImageSizePage* size = Page()->m_pSizePage;
            CEditSprite* edit = c.height ? &size->m_heightEdit : &size->m_widthEdit;
            if (c.typed) {
                driver->TypeOver(edit, c.typed);
            } else {
                plat::EmptyClipboard();
                plat::SetClipboardData(plat::CF_TEXT, c.pasted, std::strlen(c.pasted) + 1);
                driver->TypeOver(edit, u"");
                driver->Chord(plat::VK_CONTROL, 'V');
            }
            if (c.commit)
                driver->Key(c.commit);
        }));
        steps.push_back(CUiDriver::WaitFor([this] { return Settled(); }));
        if (c.commit == 0) {
            SaveInOtherFormat(steps, out);
        }
        steps.push_back(CUiDriver::Act([this, c, shown] {
            const std::string typed = c.typed ? plat::ToUtf8(c.typed) : c.pasted;
            EXPECT_EQ(shown(), c.shown) << typed;
            const CSFilterPicView& view = Page()->m_view;
            EXPECT_EQ(std::to_string(view.m_nTargetWidth) + " " + std::to_string(view.m_nTargetHeight), c.shown)
                << typed;
        }));
    }
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));
    EXPECT_EQ(Identify(plat::ToUtf8(out), "%w %h"), "300 200");
}

// A picture with transparency, enlarged by a method that keeps it, keeps it
// in every format that holds it; the others are written opaque.
TEST_F(MainRoad, TransparencyIsSavedWhereTheFormatHoldsIt) {
    testpng::Fixture f;
    f.width = 40;
    f.height = 30;
    f.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    f.rows.resize(testpng::RowBytes(f) * f.height);
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            uint8_t* p = &f.rows[(size_t(y) * f.width + x) * 4];
            // Clear on the left, half see-through in the middle, opaque on the right.
            const uint8_t alpha = x < 10 ? 0 : x < 20 ? 128 : 255;
            p[0] = 200, p[1] = 100, p[2] = 50, p[3] = alpha;
        }
    const std::vector<uint8_t> png = testpng::Write(f);
    const std::u16string in = Home("photos/logo.png");
    ASSERT_TRUE(plat::WriteFileAtomic(in, png.data(), png.size()));
    const struct {
        const char* file;
        const char* expected;  // the channels, then the alpha of the clear, half and opaque parts
    } cases[] = {{"logo.png", "srgba 0 0.5 1"},  {"logo.tif", "srgba 0 0.5 1"}, {"logo.gif", "srgba 0 1 1"},
                 {"logo.tga", "srgb 1 1 1"},     {"logo.bmp", "srgb 1 1 1"},    {"logo.pcx", "srgb 1 1 1"}};
    std::vector<CUiDriver::Step> steps = {Started(),
                                          Dispatched([this, in] { OpenImagePage(in.c_str(), kOpenFromFile, nullptr); }),
                                          CUiDriver::WaitFor([this] { return Settled(); }), CUiDriver::Act([this] {
                                              Page()->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
                                              Page()->m_view.SetTargetSize(80, 60);
                                          }),
                                          CUiDriver::WaitFor([this] { return Settled(); })};
    for (const auto& c : cases) {
        const std::u16string out = Home(std::string("photos/out/") + c.file);
        SaveInOtherFormat(steps, out);
    }
    steps.push_back(NoMessages());
    steps.push_back(Close());
    std::filesystem::create_directories(plat::ToUtf8(Home("photos/out")));
    Run({}, std::move(steps));
    for (const auto& c : cases)
        EXPECT_EQ(Identify(plat::ToUtf8(Home(std::string("photos/out/") + c.file)),
                           "%[channels] %[fx:round(p{4,30}.a*10)/10] %[fx:round(p{30,30}.a*10)/10] "
                           "%[fx:round(p{70,30}.a*10)/10]"),
                  c.expected)
            << c.file;
}

// Deep folders make long paths (Linux takes 4096 bytes): the type still
// comes from the name's extension. The JPEG record's path field (1024
// units, kept in stored presets) refuses a longer path with the reason.
TEST_F(MainRoad, APathOfDeepFoldersSavesByItsExtension) {
    std::string deep = "photos";
    for (char c : std::string("abcdefghijkl"))
        deep += "/" + std::string(200, c);  // 2400 characters and more
    ASSERT_TRUE(std::filesystem::create_directories(plat::ToUtf8(Home(deep))));
    const std::string middle = deep.substr(0, 7 + 3 * 201);  // 600 and more
    const std::u16string png = Home(middle + "/wide.png"), jpg = Home(middle + "/wide.jpg");
    const std::u16string tif = Home(deep + "/deep.tif"), deepJpg = Home(deep + "/deep.jpg");
    ASSERT_GT(png.size(), 510u);
    ASSERT_GT(tif.size(), 2046u);
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    for (const std::u16string& out : {png, tif}) {
        steps.push_back(CUiDriver::Act([this, out] {
            files.saveAnswers = {out};
            ClickTile(CSaveDlg::kOtherTile);
        }));
        steps.push_back(CUiDriver::WaitFor([this, out] {
            return (window->ModalStack().empty() && plat::FileExists(out)) || !boxes.boxes.empty();
        }));
        steps.push_back(NoMessages());
        steps.push_back(ClickSave());
        steps.push_back(CUiDriver::WaitFor([this] { return driver->TopModal<CSaveDlg>() != nullptr; }));
    }
    steps.push_back(CUiDriver::Act([this] { ClickTile(CSaveDlg::kJpegTile); }));
    steps.push_back(CUiDriver::WaitFor([this] {
        CJpgSaveDlg* jpeg = driver->TopModal<CJpgSaveDlg>();
        return jpeg && jpeg->m_bRunFinished;
    }));
    for (const std::u16string& out : {deepJpg, jpg}) {
        steps.push_back(CUiDriver::Act([this, out] {
            files.saveAnswers = {out};
            driver->Click(driver->TopModal<CJpgSaveDlg>()->GetControl(1));
        }));
        steps.push_back(CUiDriver::WaitFor([this, out] {
            return (window->ModalStack().empty() && plat::FileExists(out) && !theAlgorithmThread.m_bBusy.load()) ||
                   !boxes.boxes.empty();
        }));
        if (out == deepJpg) {
            steps.push_back(CUiDriver::Act([this, out] {
                ASSERT_EQ(boxes.boxes.size(), 1u);
                EXPECT_EQ(plat::ToUtf8(boxes.boxes[0].text),
                          "The file could not be saved: a JPEG file's path may be at most 1023 characters long, "
                          "and this one has " + std::to_string(out.size()) + "; save it in a folder with a shorter path");
                EXPECT_NE(driver->TopModal<CJpgSaveDlg>(), nullptr) << "the dialog stays for another try";
                boxes.boxes.clear();
                driver->Frames(40, 20);  // the next click is not a double-click
            }));
        }
    }
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));
    EXPECT_FALSE(plat::FileExists(deepJpg));
    EXPECT_EQ(Identify(plat::ToUtf8(png), "%m %w %h"), "PNG 240 160");
    EXPECT_EQ(Identify(plat::ToUtf8(tif), "%m %w %h"), "TIFF 240 160");
    EXPECT_EQ(Identify(plat::ToUtf8(jpg), "%m %w %h"), "JPEG 240 160");
}

// The wheel over the JPEG dialog's preview steps its zoom in and out.
TEST_F(MainRoad, TheWheelZoomsTheJpegDialogsPreview) {
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    double before = 0;
    const auto view = [this]() -> CSPicView* {
        CJpgSaveDlg* jpeg = driver->TopModal<CJpgSaveDlg>();
        if (!jpeg)
            return nullptr;
        return jpeg->m_afterView.m_bVisible.load() ? &jpeg->m_afterView : &jpeg->m_beforeView;
    };
    const auto turn = [this, view](int notches) {
        CSPicView* v = view();
        ASSERT_NE(v, nullptr);
        const plat::Rect r = v->m_pictureRect;
        driver->Wheel(driver->ClientPoint(v, plat::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}), notches);
    };
    steps.push_back(CUiDriver::Act([this] { ClickTile(CSaveDlg::kJpegTile); }));
    steps.push_back(CUiDriver::WaitFor([this] {
        CJpgSaveDlg* jpeg = driver->TopModal<CJpgSaveDlg>();
        return jpeg && jpeg->m_bRunFinished;
    }));
    steps.push_back(CUiDriver::Act([&] {
        before = view()->Zoom();
        turn(1);
    }));
    steps.push_back(CUiDriver::WaitFor([&] { return view()->Zoom() > before; }));
    steps.push_back(CUiDriver::Act([&] { turn(-1); }));
    steps.push_back(CUiDriver::WaitFor([&] { return view()->Zoom() == before; }));
    steps.push_back(CUiDriver::Act([this] { driver->Click(driver->TopModal<CJpgSaveDlg>()->GetControl(2)); }));
    steps.push_back(CUiDriver::WaitFor([this] {
        CSaveDlg* save = driver->TopModal<CSaveDlg>();
        return !driver->TopModal<CJpgSaveDlg>() && save && save->m_bVisible.load();
    }));
    steps.push_back(CUiDriver::Act([this] { driver->Click(driver->TopModal<CSaveDlg>()->GetControl(2)); }));
    steps.push_back(CUiDriver::WaitFor([this] { return window->ModalStack().empty(); }));
    steps.push_back(Close());
    Run({}, std::move(steps));
}

}  // namespace
