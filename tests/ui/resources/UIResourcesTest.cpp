// The resource manager: start-up from a program folder, the skin images the
// build makes, the log switched by Shift and "logpath", the skin
// configuration, the hand cursor, and a window that refuses to open without
// its string table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "imagecore/PictureFiles.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Path.h"
#include "support/TempFolder.h"
#include "ui/RenderWindow.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ResourceFixtures.h"

namespace ui_resources_test {

namespace {

// Binary mode keeps the CR LF pairs that the log checks count. A file that can't be opened gives
// an empty string, the same as an empty file, so a test that needs to know whether the log is
// there asks Exists instead.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

// Checks the images in the build folder itself, not a test's copy of them. An image that doesn't
// load ends the test at once, since its size would mean nothing; a wrong size is only recorded, so
// one run reports all the wrong sizes up to that point.
TEST(UIResources, EveryGeneratedImageLoadsAtItsSize) {
    struct Image {
        const char* folder;
        const char* name;
        // Products are strips of equal cells: 11 * 20 for "digi" is eleven digits of 20 pixels, 6
        // * 12 for "indicator" six icons of 12. Init cuts strips by such widths, so a strip that
        // is a pixel off would shift its cells.
        uint32_t width;   // 0: any
        uint32_t height;  // 0: any
        // An upper bound where the exact height is free: "digi" may be at most 27 high and
        // "slider" at most 14. 0 sets no bound.
        uint32_t maxHeight;
    } images[] = {
        {"basic", "frame", 0, 0, 0},         {"basic", "btn", 0, 0, 0},
        {"basic", "roundframe", 0, 0, 0},    {"basic", "tabtitlebk", 0, 24, 0},
        {"basic", "digi", 11 * 20, 0, 27},   {"basic", "smalldigi", 11 * 5, 0, 0},
        {"basic", "scrollbar", 17, 0, 0},    {"basic", "checkbox", 4 * 20, 0, 0},
        {"basic", "expand", 2 * 16, 0, 0},   {"basic", "ratio", 4 * 20, 0, 0},
        {"basic", "indicator", 6 * 12, 0, 0}, {"basic", "menuicon", 3 * 16, 0, 0},
        {"basic", "mpanel", 40, 0, 0},       {"basic", "kbd", 0, 0, 0},
        {"basic", "tip", 0, 0, 0},           {"basic", "tippoint", 0, 0, 0},
        {"basic", "dialogframe", 0, 0, 0},   {"basic", "defwndicon", 0, 0, 0},
        {"basic", "propedit", 0, 0, 0},      {"basic", "sliderbar", 0, 20, 0},
        {"basic", "slider", 0, 0, 14},       {"basic", "add", 12, 0, 0},
        {"basic", "sub", 12, 0, 0},          {"skin", "title", 0, 0, 0},
        {"skin", "close", 0, 0, 0},          {"skin", "restore", 0, 0, 0},
        {"skin", "maximal", 0, 0, 0},        {"skin", "minimal", 0, 0, 0},
        {"skin", "left", 0, 0, 0},           {"skin", "right", 0, 0, 0},
        {"skin", "folderthumb", 200, 200, 0}, {"skin", "unknownthumb", 0, 0, 0},
        {"skin", "imgtype", 8 * 20, 0, 0},   {"skin", "exif", 0, 0, 0},
        {"skin", "picviewtool", 5 * 28, 0, 0}, {"skin", "menucopy", 0, 0, 0},
        {"skin", "menucut", 0, 0, 0},        {"skin", "menupaste", 0, 0, 0},
        {"skin", "menuundo", 0, 0, 0},       {"skin", "menuredo", 0, 0, 0},
        {"skin", "projectfile", 0, 0, 0},
    };
    for (const Image& i : images) {
        const std::string path = std::string(ORBISCA_BINARY_DIR) + "/" + i.folder + "/" + i.name + ".png";
        OwnedBitmap32 image;
        ASSERT_TRUE(image.LoadFile(plat::FromUtf8(path).c_str())) << path;
        if (i.width) {
            EXPECT_EQ(image.width, i.width) << path;
        }
        if (i.height) {
            EXPECT_EQ(image.height, i.height) << path;
        }
        if (i.maxHeight) {
            EXPECT_LE(image.height, i.maxHeight) << path;
        }
    }
    // The button shape and the digits are white on black: red is coverage.
    OwnedBitmap32 btn;
    ASSERT_TRUE(btn.LoadFile((plat::FromUtf8(ORBISCA_BINARY_DIR) + u"/basic/btn.png").c_str()));
    const uint32_t middle = restest::At(btn, btn.width / 2, btn.height / 2);
    EXPECT_EQ(middle, 0xFFFFFFFFu);
    // Multiplying the low byte by 0x010101 repeats it in all three colour bytes, 0x40 giving
    // 0x404040, so equality means the corner is a pure grey. Alpha is masked out and may be
    // anything.
    EXPECT_EQ(restest::At(btn, 0, 0) & 0xFFFFFF, (restest::At(btn, 0, 0) & 0xFF) * 0x010101u);
    // The round frame's tab fill sits at (5, 5).
    OwnedBitmap32 round;
    ASSERT_TRUE(round.LoadFile((plat::FromUtf8(ORBISCA_BINARY_DIR) + u"/basic/roundframe.png").c_str()));
    // The top byte is alpha: the fill must be fully opaque here.
    EXPECT_EQ(restest::At(round, 5, 5) >> 24, 255u);
}

// One complete program folder must start; then each of three folders with a single thing wrong (no
// table, a malformed table, a missing image) must make Init return 0. Each start uses its own
// CUIResources, so nothing loaded earlier can hide a failure.
TEST(UIResources, InitLoadsFoldersColoursStringsImagesAndCursor) {
    TempFolder root;
    const std::vector<std::u16string> lines = {u"\"hello\"=\"Hello\""};
    ASSERT_TRUE(restest::MakeProgramFolder(root.Path(), &lines));
    CUIResources r;
    // The empty skin name selects the plain "basic" and "skin" folders.
    ASSERT_EQ(r.Init(u"", plat::FromUtf8(root.Path()), nullptr), 1);
    EXPECT_EQ(r.skinPaths.basicFolder, plat::FromUtf8(root.Path() + "/basic"));
    EXPECT_EQ(r.skinPaths.skinFolder, plat::FromUtf8(root.Path() + "/skin"));
    // In the order of the colour indices: six greys, then the accent. The table must have
    // kSkinColourCount entries, because the loop below indexes it by that count.
    const uint32_t defaults[] = {SkinGrey(235), SkinGrey(192), SkinGrey(140), SkinGrey(64),
                                 SkinGrey(255), SkinGrey(0),   SkinPixel(120, 200, 250)};
    for (int i = 0; i < kSkinColourCount; ++i)
        EXPECT_EQ(r.skinPaths.colours[i], defaults[i]) << i;
    EXPECT_EQ(plat::ToUtf8(r.stringTable.LookupText(u"hello")), "Hello");
    // The lines handed to MakeProgramFolder hold only "hello", yet this key must resolve too.
    EXPECT_EQ(plat::ToUtf8(r.stringTable.LookupText(u"errmem")), "Not enough memory.");
    EXPECT_EQ(r.skinImages.digits.Count(), 11u);
    EXPECT_EQ(r.skinImages.smallDigits.Count(), 11u);
    // The sum follows the strips in order: checkbox 4, expand 2, ratio 4, indicator 6, menuicon 3
    // and the single mpanel. A strip with another number of cells changes this total and moves the
    // icons after it.
    ASSERT_EQ(r.skinImages.icons.Count(), 20u);  // 4 + 2 + 4 + 6 + 3 + 1
    EXPECT_EQ(r.skinImages.icons.At(kIconPanel)->width, 40u);
    EXPECT_EQ(r.skinImages.icons.At(kIconIndicator)->width, 12u);
    EXPECT_EQ(r.skinImages.surface.size(), size_t(1024) * 256);
    // The tab title image takes the accent's colour and keeps its shape.
    const Bitmap32& tab = r.skinImages.tabTitle;
    ASSERT_TRUE(tab.HasPixels());
    // The bottom row must be exactly the opaque accent, while row 8 of the same column must stay
    // partly transparent. Together they show that recolouring replaces the colour but leaves the
    // image's alpha in place.
    EXPECT_EQ(restest::At(tab, tab.width / 2, tab.height - 1), SkinPixel(120, 200, 250));
    EXPECT_LT(restest::At(tab, tab.width / 2, 8) >> 24, 255u);
    ASSERT_TRUE(r.cursor);

    // Without the string table the start fails; so does a broken one.
    TempFolder bare, broken;
    // A null list of lines leaves the string table out of the folder.
    ASSERT_TRUE(restest::MakeProgramFolder(bare.Path(), nullptr));
    const std::vector<std::u16string> bad = {u"\"broken\"=\"\""};
    ASSERT_TRUE(restest::MakeProgramFolder(broken.Path(), &bad));
    CUIResources none, malformed;
    EXPECT_EQ(none.Init(u"", plat::FromUtf8(bare.Path()), nullptr), 0);
    plat::SetMessageBoxesRecorded(true);
    // Taking the boxes empties the record, so the count after Init covers this start alone.
    plat::TakeRecordedMessageBoxes();
    EXPECT_EQ(malformed.Init(u"", plat::FromUtf8(broken.Path()), nullptr), 0);
    EXPECT_EQ(plat::TakeRecordedMessageBoxes().size(), 1u);
    // After a failed load the key still gives a text, so the failure can be reported without a
    // table.
    EXPECT_EQ(plat::ToUtf8(malformed.stringTable.LookupText(u"errinit")), "Error init string");
    // A missing image fails it too.
    std::filesystem::remove(root.Path() + "/basic/mpanel.png");
    CUIResources noImage;
    EXPECT_EQ(noImage.Init(u"", plat::FromUtf8(root.Path()), nullptr), 0);
}

// The log is written only with both Shift and "logpath". Shift alone still shows the box and
// removes the old log, but leaves no new file; without Shift the old log stays as it was, whatever
// the table says.
TEST(UIResources, ShiftAndLogpathDecideTheLog) {
    const std::string documents = plat::ToUtf8(plat::DocumentsFolder());
    // The log goes to the user's documents folder, not the temporary one, and that folder may not
    // exist yet on a build machine.
    std::filesystem::create_directories(documents);
    const std::string log = documents + "/kivarozk.log";
    TempFolder root;
    const std::string victim = root / "victim.txt";
    struct Case {
        bool shift;
        bool logpath;
        bool boxShown;
        int lines;  // -1: no log file at all
    } cases[] = {
        {false, true, false, -1},
        {true, false, true, -1},
        {true, true, true, 2},
        {false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " logpath " << c.logpath);
        std::vector<std::u16string> lines = {u"\"hello\"=\"Hello\""};
        if (c.logpath)
            lines.push_back(u"\"logpath\"=\"" + plat::FromUtf8(victim) + u"\"");
        // Rewritten for each case, because the presence of "logpath" in the string table is what
        // varies.
        ASSERT_TRUE(restest::MakeProgramFolder(root.Path(), &lines));
        ASSERT_TRUE(restest::WriteBytes(victim, {'k', 'e', 'e', 'p'}));
        // Known old content tells the three outcomes apart: left alone, removed, or replaced by
        // new lines.
        ASSERT_TRUE(restest::WriteBytes(log, {'o', 'l', 'd'}));
        const bool oldLogStays = !c.shift;

        plat::SetMessageBoxesRecorded(true);
        plat::TakeRecordedMessageBoxes();
        CUIResources r;
        // Must come before Init: the two lines expected in the log are written while Init loads
        // the resources.
        r.StartLog(c.shift);
        ASSERT_EQ(r.Init(u"", plat::FromUtf8(root.Path()), nullptr), 1);
        const auto boxes = plat::TakeRecordedMessageBoxes();
        EXPECT_EQ(boxes.size(), c.boxShown ? 1u : 0u);
        if (c.boxShown) {
            // The box names the file in the documents folder even when "logpath" names another:
            // the key's value switches the log on but doesn't choose its place.
            EXPECT_EQ(boxes[0], plat::Format(u"Log system started.\r\nFile:'%s'", plat::FromUtf8(log)));
        }
        // The file that "logpath" names is never touched.
        EXPECT_EQ(ReadText(victim), "keep");
        if (oldLogStays) {
            EXPECT_EQ(ReadText(log), "old");
        } else if (c.lines < 0) {
            EXPECT_FALSE(Exists(log));
        } else {
            const std::string text = ReadText(log);
            // "%08d %s\r\n": at least eight digits, a space, the text.
            auto isLogLine = [](const std::string& line, const std::string& what) {
                const size_t space = line.find(' ');
                return space != std::string::npos && space >= 8 &&
                       line.find_first_not_of("0123456789") == space && line.substr(space + 1) == what;
            };
            const size_t first = text.find("\r\n");
            // Without this stop, first + 2 would wrap round to 1 and the checks below would
            // compare nonsense.
            ASSERT_NE(first, std::string::npos) << text;
            EXPECT_TRUE(isLogLine(text.substr(0, first), "Image resource loaded.")) << text;
            // The length leaves out the first line, its CR LF and the final CR LF. A third line
            // would leave a CR LF inside this piece and fail the comparison, so this also proves
            // there are exactly two lines.
            EXPECT_TRUE(isLogLine(text.substr(first + 2, text.size() - first - 4), "Resource loaded.")) << text;
            EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
            // A long line is cut to 2047 bytes with its CR LF.
            r.WriteLog(std::string(3000, 'x'));
            // Read while r is still alive, so a line must have reached the file by the time
            // WriteLog returns. The 2047 bytes include the number: with eight digits, 9 bytes of
            // prefix, 2036 of text and 2 of CR LF.
            const std::string more = ReadText(log);
            EXPECT_EQ(more.size() - text.size(), 2047u);
            EXPECT_EQ(more.substr(more.size() - 2), "\r\n");
        }
        // Leaves nothing behind in the documents folder.
        std::filesystem::remove(log);
    }
}

// A configuration is nine numbers: six greys, then red, green and blue of the accent. Repeated or
// leading commas are skipped, so they add no numbers, and a trailing comma after eight doesn't
// make a ninth. 266 keeps its low byte, 266 - 256 = 10.
TEST(UIResources, SkinConfiguration) {
    struct Case {
        const char16_t* text;
        int result;
        uint32_t grey0;
        uint32_t text5;
        // In the first case the accent equals the default, 120,200,250, and the preset 1,2,3
        // stays: a configuration that repeats the default accent doesn't replace one already set.
        uint32_t accent;
    } cases[] = {
        {u"235,192,140,64,255,0,120,200,250", 1, SkinGrey(235), SkinGrey(0), SkinPixel(1, 2, 3)},
        {u"10,20,30,40,50,1,255,0,0", 1, SkinGrey(10), SkinGrey(1), SkinPixel(255, 0, 0)},
        {u",,,10,,20,30,40,50,1,0,255,0", 1, SkinGrey(10), SkinGrey(1), SkinPixel(0, 255, 0)},
        {u"266,20,30,40,50,1,255,0,0", 1, SkinGrey(10), SkinGrey(1), SkinPixel(255, 0, 0)},  // low byte
        {u"10,20,30,40,50,1,255,0", 0, SkinGrey(99), SkinGrey(99), SkinPixel(1, 2, 3)},      // eight numbers
        {u"10,20,30,40,50,1,255,0,12345", 0, SkinGrey(99), SkinGrey(99), SkinPixel(1, 2, 3)},  // five digits
        {u"10,20,30,40,50,1,255,0,", 0, SkinGrey(99), SkinGrey(99), SkinPixel(1, 2, 3)},
        {u"", 0, SkinGrey(99), SkinGrey(99), SkinPixel(1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.text));
        // Preset to values that no case supplies, so a rejected text can be seen to leave the
        // colours untouched even when its first numbers were good.
        uint32_t colours[kSkinColourCount];
        for (uint32_t& v : colours)
            v = SkinGrey(99);
        colours[kSkinAccent] = SkinPixel(1, 2, 3);
        const std::vector<uint8_t> bytes = restest::Utf16Bytes(c.text);
        // The size is in bytes, two for each UTF-16 unit.
        EXPECT_EQ(ParseSkinConfig(bytes.data(), bytes.size(), colours), c.result);
        EXPECT_EQ(colours[0], c.grey0);
        EXPECT_EQ(colours[kSkinText], c.text5);
        EXPECT_EQ(colours[kSkinAccent], c.accent);
    }

    // A named skin with its configuration moves both folders; without one the defaults stay.
    TempFolder root;
    // Only this folder is made. The skin folder is still expected to become "skin.dark", so it is
    // the configuration in "basic.dark" that decides for both.
    std::filesystem::create_directories(root / "basic.dark");
    ASSERT_TRUE(restest::WriteBytes(root / "basic.dark/config.txt", restest::Utf16Bytes(u"10,20,30,40,50,1,255,0,0")));
    CUIResources r;
    // Set by hand because Init isn't called here; SetSkinFolders builds both paths on it.
    r.programFolder = plat::FromUtf8(root.Path());
    r.SetSkinFolders(u"dark");
    EXPECT_EQ(r.skinPaths.basicFolder, plat::FromUtf8(root / "basic.dark"));
    EXPECT_EQ(r.skinPaths.skinFolder, plat::FromUtf8(root / "skin.dark"));
    EXPECT_EQ(r.skinPaths.colours[kSkinAccent], SkinPixel(255, 0, 0));
    r.SetSkinFolders(u"missing");
    EXPECT_EQ(r.skinPaths.basicFolder, plat::FromUtf8(root / "basic"));
    // The greys return to their defaults when the skin isn't found, unlike the accent.
    EXPECT_EQ(r.skinPaths.colours[0], SkinGrey(235));
    EXPECT_EQ(r.skinPaths.colours[kSkinAccent], SkinPixel(255, 0, 0));  // the accent keeps a value once set
}

TEST(UIResources, HandCursorFollowsTheBitTable) {
    CUIResources r;
    // Needs no Init: the cursor comes from a table in the program, not from a file.
    ASSERT_EQ(r.CreateAppCursor(), 1);
    const plat::CCursor& c = *r.cursor;
    EXPECT_EQ(c.Width(), 32);
    EXPECT_EQ(c.Height(), 32);
    EXPECT_EQ(c.HotX(), 15);
    EXPECT_EQ(c.HotY(), 15);
    // Row 13 of the table, spelled out, and every row against the table.
    const char* row13 = "........####ooooooo#oo#.........";
    // The loop below compares the cursor with the table, so a changed table would pass it; this
    // row, written out separately, catches a change to the table itself.
    EXPECT_STREQ(kHandCursorRows[13], row13);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const char p = kHandCursorRows[y][x];
            const plat::CCursor::Pixel want =
                p == '#' ? plat::CCursor::Black : p == 'o' ? plat::CCursor::White : plat::CCursor::Transparent;
            // Stops at the first wrong pixel instead of reporting up to 1024 of them.
            ASSERT_EQ(c.PixelAt(x, y), want) << x << "," << y;
        }
    for (int y : {0, 6, 24, 31})
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(c.PixelAt(x, y), plat::CCursor::Transparent);
    r.DestroyAppCursor();
    EXPECT_FALSE(r.cursor);
}

// Runs against the resources as built, through the window's own start-up, where the other tests
// write a small folder of their own.
TEST(UIResources, HeadlessWindowLoadsTheBuildFoldersResources) {
    plat::CHeadlessWindow wnd;
    CRenderWindow window;
    window.SetRenderThreadEnabled(false);
    ASSERT_TRUE(window.Create(&wnd, CRenderWindow::DefaultWindowOptions()));
    // The instance shared by the whole process, which Create has filled, not a local one.
    const CUIResources& r = UIResources();
    EXPECT_TRUE(r.initialised);
    EXPECT_EQ(r.programFolder, plat::ProgramFolder());
    EXPECT_TRUE(r.skinImages.frame.HasPixels());
    // The shipped table: format keys take their callers' arguments; the log stays off.
    ASSERT_NE(LookupText(u"dlgUpdateRange"), nullptr);
    // Compares only the conversions, so the wording may change freely; a lost or altered %d would
    // make the caller's arguments mismatch the text.
    EXPECT_TRUE(plat::SameFormatConversions(LookupText(u"dlgUpdateRange"), u"%d %d %d"));
    ASSERT_NE(LookupText(u"sliderInputTip"), nullptr);
    EXPECT_TRUE(plat::SameFormatConversions(LookupText(u"sliderInputTip"), u"%g %g"));
    EXPECT_EQ(plat::ToUtf8(LookupText(u"ColorSpaceEnum")), "sRGB^1|Uncalibrated^65535");
    EXPECT_EQ(HasText(u"logpath"), 0);
    // The table's own text takes the place of "Error init string", which is used when no table
    // loads.
    EXPECT_EQ(plat::ToUtf8(LookupText(u"errinit")), "Can not init application.");
    EXPECT_EQ(r.skinImages.screenRect.Width(), wnd.GetScreenRect().Width());
}

// Runs in a child process, because both the environment variable and the shared resources last as
// long as the process and would leak into other tests. Suites whose names end in DeathTest are run
// by googletest before the others.
TEST(UIResourcesDeathTest, WindowWithoutItsStringTableRefusesWithErrinit) {
    // This style starts the test program afresh for the child, which runs this test again from its
    // top, instead of forking with whatever threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder bare;
    ASSERT_TRUE(restest::MakeProgramFolder(bare.Path(), nullptr));
    // The child exits with 0 only if Create failed, the window is gone, and exactly one box
    // appeared with the built-in text. The empty pattern accepts any error output, so the exit
    // code alone decides.
    EXPECT_EXIT(
        {
            setenv("ORBISCA_PROGRAM_DIR", bare.Path().c_str(), 1);
            plat::CHeadlessWindow wnd;
            CRenderWindow window;
            window.SetRenderThreadEnabled(false);
            const bool created = window.Create(&wnd, CRenderWindow::DefaultWindowOptions());
            const auto boxes = plat::TakeRecordedMessageBoxes();
            const bool refused = !created && !wnd.IsWindow() && boxes.size() == 1 && boxes[0] == u"Error init string";
            std::exit(refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace ui_resources_test
