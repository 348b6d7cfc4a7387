// The whole program in the test process: start and close, the close question,
// keys and the manual, start-up failures that still save, the exchange modes,
// and a running operation at close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/Algorithm.h"
#include "imagecore/support/TestDocuments.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "shell/AppData.h"
#include "shell/CrashStatus.h"
#include "shell/support/AppFixture.h"
#include "shell/support/CrashFiles.h"
#include "shell/support/ExchangeFiles.h"
#include "support/FileBytes.h"
#include "support/Namesakes.h"
#include "support/RunTool.h"
#include "ui/UiTestSupport.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

using uitest::CUiDriver;

// Adds nothing to the shared fixture; it gives the suite its name and a base for the fixtures
// further down.
class AppTest : public shelltest::AppFixture {};

TEST_F(AppTest, StartsAndClosesOnYesWritingConfig) {
    // The answers are used up in order: No meets the first Close, so the step between the two can
    // look at a program that still runs, and Yes meets the second.
    boxes.answers = {MB_RESULT_NO, MB_RESULT_YES};
    const int code = Run({}, {Started(), Close(), CUiDriver::Act([this] {
                                  EXPECT_TRUE(wnd->IsWindow());  // No keeps the program
                                  EXPECT_EQ(wnd->Title(), u"Kivaro Orbisca");
                                  ASSERT_NE(driver->FindCaption(u"Help"), nullptr);
                              }),
                              Close()});
    EXPECT_EQ(code, kExitDone);
    // An assert, because the lines below index into the vector and must not run on a shorter one.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, u"Close the program?");
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_QUESTION);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNO);
    EXPECT_TRUE(plat::FileExists(ConfigPath()));
    // This list is separate from boxes: the start-failure tests read their messages from it. Empty
    // here means that the start reported no trouble.
    EXPECT_TRUE(plat::TakeRecordedMessageBoxes().empty());
}

// The rest of the start runs as soon as the loop runs: the window is drawn
// before the start-up timer's first tick, which then starts nothing twice;
// the timer still ticks to its tenth tick.
TEST_F(AppTest, TheWindowIsDrawnBeforeTheStartupTimerFirstTicks) {
    boxes.answers = {MB_RESULT_YES};
    // Both time checks below count from the headless platform's default start time, so the run has
    // to begin its clock there.
    const uint64_t start = plat::HeadlessOptions{}.startTime;
    // Set inside the first step and read after the run. It starts false, so a step that never came
    // to the pixel fails the test as well.
    bool drawn = false;
    const int code = Run({}, {CUiDriver::Act([&] {
                                  EXPECT_TRUE(window->IsReady());
                                  EXPECT_LT(wnd->Now64(), start + CDunmereDlg::kStartupPeriodMs);
                                  uint32_t pixel = 0;
                                  // A failed read and a zero pixel both count as not drawn.
                                  drawn = wnd->ReadScreenPixel(10, 10, pixel) && pixel != 0;
                              }),
                              [&] {
                                  // Waits one period beyond the last tick. With ten ticks the
                                  // clock must pass start + 11 periods, so the next step judges
                                  // the state after the timer has finished its work.
                                  return wnd->Now64() >
                                         start + (CDunmereDlg::kStartupTicks + 1) * CDunmereDlg::kStartupPeriodMs;
                              },
                              CUiDriver::Act([&] {
                                  EXPECT_TRUE(wnd->IsWindow());
                                  // Together with the empty message list this shows that the later
                                  // ticks neither undid the start nor ran a part of it again with
                                  // an error.
                                  EXPECT_TRUE(window->StartedWell());
                                  EXPECT_TRUE(plat::TakeRecordedMessageBoxes().empty());
                              }),
                              Close()});
    EXPECT_EQ(code, kExitDone);
    EXPECT_TRUE(drawn);
}

TEST_F(AppTest, EnterDoesNothingWhileF1AndTheHelpButtonOpenTheManual) {
    boxes.answers = {MB_RESULT_YES};
    // Enter is pressed in a step of its own and judged in the next one, before F1 is sent. A close
    // question or a closed window caused by Enter can then not be confused with the effect of the
    // later keys.
    const int code = Run({}, {Started(), CUiDriver::Act([this] { driver->Key(plat::VK_RETURN); }),
                              CUiDriver::Act([this] {
                                  EXPECT_TRUE(wnd->IsWindow());
                                  EXPECT_TRUE(boxes.boxes.empty());
                                  driver->Key(plat::VK_F1);
                              }),
                              CUiDriver::Act([this] { driver->Click(driver->FindCaption(u"Help")); }),
                              CUiDriver::WaitFor([this] { return opened.size() == 2; }), Close()});
    EXPECT_EQ(code, kExitDone);
    ASSERT_EQ(opened.size(), 2u);
    // F1 and the button must lead to the same file. The name is appended without a separator, so
    // programFolder has to end in one.
    for (const std::u16string& path : opened)
        EXPECT_EQ(path, AppData().programFolder + std::u16string(u"Orbisca.pdf"));
}

// The guide is built beside the program as a PDF that names the methods as
// the program's menus do.
TEST_F(AppTest, TheManualIsAPdfThatNamesTheMethodsAsTheProgramDoes) {
    // Filled while the program runs, since the texts are looked up in a step, and compared with
    // the guide after the run has ended.
    std::vector<std::string> names;
    boxes.answers = {MB_RESULT_YES};
    Run({}, {Started(), CUiDriver::Act([&] {
                 for (const char16_t* key : {u"algorithmv3", u"algorithmv2", u"algorithmv1", u"algorithmbicubic"}) {
                     const char16_t* name = LookupText(key);
                     // A missing text is kept as an empty name and not skipped, so the list keeps
                     // its four places and the check after the run reports the gap.
                     names.push_back(name ? plat::ToUtf8(name) : std::string());
                 }
             }),
             Close()});
    const std::string pdf = plat::ToUtf8(std::u16string(AppData().programFolder) + u"Orbisca.pdf");
    // The "-" makes pdftotext write to standard output, which is where the text is taken from. The
    // tool must be installed on the machine that runs the tests.
    const ToolResult text = RunTool({"pdftotext", pdf, "-"});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    // Lines of the guide may break between words and after a hyphen.
    std::string flat;
    // Folds the text to one line: a newline counts as a space, and a space is dropped at the
    // start, after another space or after a hyphen. So "one-\ntwo  three" becomes "one-two three",
    // and a name broken across lines can be found in one piece.
    for (char c : text.output) {
        const char d = c == '\n' ? ' ' : c;
        if (d == ' ' && (flat.empty() || flat.back() == ' ' || flat.back() == '-'))
            continue;
        flat += d;
    }
    ASSERT_EQ(names.size(), 4u);
    for (const std::string& name : names) {
        // Must come before the search: find gives position 0 for an empty string, so a missing
        // text would pass as named in the guide.
        ASSERT_FALSE(name.empty());
        EXPECT_NE(flat.find(name), std::string::npos) << name;
    }
}

TEST_F(AppTest, AMissingManualIsToldToTheUser) {
    // A program folder like the real one, without the guide.
    const std::filesystem::path real = plat::ToNativePath(plat::ProgramFolder());
    // The copy holds links to the real entries, so the program finds all its other files there and
    // the guide is the one thing that is gone. Deleting the real guide instead would spoil the
    // other tests.
    const std::filesystem::path copy = std::filesystem::path(root) / "program";
    std::filesystem::create_directories(copy);
    for (const auto& entry : std::filesystem::directory_iterator(real))
        if (entry.path().filename() != "Orbisca.pdf")
            std::filesystem::create_symlink(entry.path(), copy / entry.path().filename());
    // Has to come before Run, so that the program takes the copy as its folder from the start.
    Redirect("ORBISCA_PROGRAM_DIR", copy.string());
    // OK answers the message about the guide and Yes the close question. The WaitFor step keeps
    // the two in this order by holding Close back until the first box has been shown.
    boxes.answers = {MB_RESULT_OK, MB_RESULT_YES};
    const int code = Run({}, {Started(), CUiDriver::Act([this] { driver->Key(plat::VK_F1); }),
                              CUiDriver::WaitFor([this] { return !boxes.boxes.empty(); }), Close()});
    EXPECT_EQ(code, kExitDone);
    // The missing file must be noticed before anything is handed over to be opened.
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[0].text.find(u"guide"), std::u16string::npos) << plat::ToUtf8(boxes.boxes[0].text);
    EXPECT_NE(boxes.boxes[0].text.find(u"Orbisca.pdf"), std::u16string::npos);
}

TEST_F(AppTest, ACloseDuringAMessageBoxIsIgnored) {
    // One answer for two Close steps: the first is expected to ask nothing and so to use none up.
    boxes.answers = {MB_RESULT_YES};
    // Declared outside the steps because the popup is made in one step and destroyed in a later
    // one. The window gets the bare pointer; the test keeps the ownership.
    std::unique_ptr<uitest::CFillSprite> popup;
    const int code = Run({}, {Started(), CUiDriver::Act([&] {
                                  popup = std::make_unique<uitest::CFillSprite>();
                                  ASSERT_TRUE(popup->Create(nullptr, window, 7, plat::Rect{100, 100, 300, 200}, 50));
                                  window->AddTopLevelSprite(popup.get());
                                  // From here until PopModal the window has a modal sprite, which
                                  // stands in for an open message box.
                                  window->PushModal(popup.get());
                              }),
                              Close(), CUiDriver::Act([&] {
                                  EXPECT_TRUE(boxes.boxes.empty());
                                  EXPECT_TRUE(wnd->IsWindow());
                                  // The order matters: the popup leaves the modal state and the
                                  // window's list before reset destroys it, or the window would be
                                  // left with a dangling pointer.
                                  window->PopModal(popup.get());
                                  window->RemoveTopLevelSprite(popup.get());
                                  popup.reset();
                              }),
                              Close()});
    EXPECT_EQ(code, kExitDone);
    // One question in all. A first close that was put off until the popup had gone, and not
    // dropped, would have asked a second time.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(AppTest, AltGrAndAKeyGiveOneCharacter) {
    boxes.answers = {MB_RESULT_YES};
    std::unique_ptr<uitest::CFillSprite> field;
    const int code = Run(
        {}, {Started(), CUiDriver::Act([&] {
                 field = std::make_unique<uitest::CFillSprite>(uitest::Bgra(0, 0, 0, 255), true);
                 ASSERT_TRUE(field->Create(nullptr, window, 8, plat::Rect{100, 100, 300, 200}, 50));
                 window->AddTopLevelSprite(field.get());
                 // The field needs the focus to receive the typed characters, which it records as
                 // "char" events for the next step to read.
                 window->SetFocusSprite(field.get(), true);
                 // AltGr as Ctrl then Alt, its key and the desktop's character.
                 driver->KeyDown(plat::VK_CONTROL);
                 driver->KeyDown(plat::VK_MENU);
                 driver->KeyDown('Q');
                 // The character comes while Ctrl, Alt and Q are all still down, so a filter that
                 // swallows text typed with Ctrl held would lose it here.
                 driver->Type(u"@");
                 driver->KeyUp('Q');
                 driver->KeyUp(plat::VK_MENU);
                 driver->KeyUp(plat::VK_CONTROL);
                 driver->Type(u"a");  // plain typing after it: once
                 // A Ctrl pressed and released alone swallows nothing.
                 driver->KeyDown(plat::VK_CONTROL);
                 driver->KeyUp(plat::VK_CONTROL);
                 // If the lone Ctrl press above left some state behind that eats the next
                 // character, this one would be missing from the result.
                 driver->Type(u"b");
             }),
             CUiDriver::Act([&] {
                 // The characters are joined in the order of arrival, so one comparison catches
                 // every kind of slip: a doubled one gives "@@ab", a swallowed one "ab".
                 std::u16string typed;
                 for (const uitest::Event& e : field->Of("char"))
                     typed += char16_t(e.wparam);
                 EXPECT_EQ(typed, u"@ab");
                 // The focus is taken away and the sprite removed before reset, since the window
                 // holds a plain pointer to the field in both places.
                 window->SetFocusSprite(nullptr, false);
                 window->RemoveTopLevelSprite(field.get());
                 field.reset();
             }),
             Close()});
    EXPECT_EQ(code, kExitDone);
}

// A start that fails after the window exists still saves config.dat and
// deletes the run's temporary files.
class StartFailureTest : public AppTest {
protected:
    // Says how much room there is, and makes the probe's listed file, so that
    // its deletion shows.
    static uint64_t Probe(const std::u16string& folder) {
        // Relies on the start having listed a temporary name before it asks for the free space;
        // back() on an empty list would be undefined.
        const std::u16string name = AppData().tempNames.back().name;
        probed = plat::JoinPath(folder, name);
        plat::WriteFileAtomic(probed, "x", 1);
        return freeBytes;
    }
    // Skin folders that lack one picture. The resource manager took its
    // folders once for the process, so they are pointed there directly.
    void SkinWithout(const std::string& missing) {
        namespace fs = std::filesystem;
        // A reference, so that the loop below changes the paths the resource manager itself uses.
        // The copy in savedPaths is what TearDown puts back, so call this once a test: a second
        // call would save the redirected paths.
        CSkinPaths& paths = UIResources().skinPaths;
        savedPaths = paths;
        for (std::u16string* folder : {&paths.skinFolder, &paths.basicFolder}) {
            const fs::path source = plat::ToUtf8(*folder), target = root + "/" + source.filename().string();
            fs::create_directories(target);
            // Everything but the missing picture is linked, so the start gets as far as that
            // picture and fails there and not earlier.
            for (const auto& entry : fs::directory_iterator(source))
                if (entry.path().filename() != missing)
                    fs::create_symlink(entry.path(), target / entry.path().filename());
            *folder = plat::FromUtf8(target.string());
        }
    }
    void TearDown() override {
        // An empty basicFolder means that SkinWithout was not called and there is nothing to
        // restore. Otherwise the paths must go back, because the resource manager outlives this
        // test and later ones would look in the reduced folders.
        if (!savedPaths.basicFolder.empty())
            UIResources().skinPaths = savedPaths;
        AppTest::TearDown();
    }
    CSkinPaths savedPaths;
    // Static, like probed, because Probe is handed over as a plain function pointer and has no
    // fixture object to reach.
    static inline uint64_t freeBytes = 0;
    static inline std::u16string probed;
};

TEST_F(StartFailureTest, ShowTheirTextsAndStillSave) {
    // The two cases sit on either side of the limit. One byte less than kMinFreeTempBytes fails
    // for lack of space; exactly that amount passes the space check, and the start goes on until
    // it misses menuicon.png.
    struct Case {
        uint64_t freeBytes;
        const char* missing;
        std::u16string text;
    } cases[] = {
        {CDunmereDlg::kMinFreeTempBytes - 1, nullptr, u"Not enough disk space to store temp files"},
        {CDunmereDlg::kMinFreeTempBytes, "menuicon.png", u"MenuImage init failed"},
    };
    for (const Case& c : cases) {
        freeBytes = c.freeBytes;
        // Set before Run, as the free space is asked for during the start.
        CDunmereDlg::SetFreeSpaceProbe(&Probe);
        if (c.missing)
            SkinWithout(c.missing);
        // No steps are given: a failed start has to end the run by itself.
        EXPECT_EQ(Run({}), kExitStartFailed);
        const std::vector<std::u16string> shown = plat::TakeRecordedMessageBoxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.text);
        EXPECT_TRUE(plat::FileExists(ConfigPath()));
        EXPECT_FALSE(probed.empty());
        // The probe wrote this file under a name the program had listed as temporary, so its
        // absence shows that the clean-up ran although the start had failed.
        EXPECT_FALSE(plat::FileExists(probed));
        // Removed so that the next round cannot find this round's file and pass without having
        // saved its own.
        plat::RemoveFile(ConfigPath());
        theAlgorithmThread.Shutdown();
    }
}

// A temporary folder the program refuses stops the start with its reason,
// not with a word about disk space.
TEST_F(StartFailureTest, ARefusedTempFolderIsNamedWithItsReason) {
    const std::string open = root + "/open tmp", file = root + "/file tmp";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    // The mode given to mkdir is cut down by the umask, for example to 0700 under 077, and the
    // folder would then not be open to others. chmod sets exactly 0755.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // An ordinary file stands where the folder should be, for the second case.
    ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(file), "x", 1));
    const struct {
        std::string folder;
        std::u16string told;
    } cases[] = {
        {open, u"is open to other users; it must be yours alone (mode 0700)"},
        {file, u"is not a folder: it is a file or a link"},
    };
    for (const auto& c : cases) {
        Redirect("ORBISCA_TEMP_DIR", c.folder);
        EXPECT_EQ(Run({}), kExitStartFailed) << c.folder;
        const std::vector<std::u16string> shown = plat::TakeRecordedMessageBoxes();
        ASSERT_EQ(shown.size(), 1u) << c.folder;
        // The message has to name the folder as well as the reason, so the user knows which one to
        // put right.
        EXPECT_NE(shown[0].find(plat::FromUtf8(c.folder)), std::u16string::npos) << plat::ToUtf8(shown[0]);
        EXPECT_NE(shown[0].find(c.told), std::u16string::npos) << plat::ToUtf8(shown[0]);
        theAlgorithmThread.Shutdown();
    }
    struct stat st;
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    // The mask leaves the nine permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // told, never changed behind the user's back
}

TEST_F(AppTest, AnExchangeFileOpensAsATabAndClosingEndsAtOnceWithoutSaving) {
    std::filesystem::create_directories(root + "/host dir");
    const std::u16string exchange = Home("host dir/picture.tmp");
    const std::vector<uint8_t> bytes = shelltest::ExchangeBytes(4, 3, 4);
    ASSERT_TRUE(plat::WriteFileAtomic(exchange, bytes.data(), bytes.size()));
    // A crash file with no pages is enough to bring up the question in a normal start. It lies
    // ready here so that the single box counted at the end proves that the exchange mode did not
    // ask.
    const std::vector<uint8_t> crash = shelltest::CrashBytes(0, {});
    ASSERT_TRUE(plat::WriteFileAtomic(CrashStatusPath(), crash.data(), crash.size()));
    boxes.answers = {MB_RESULT_YES};
    const int code = Run({u"i0", exchange}, {Started(), CUiDriver::WaitFor([this] {
                                                 return window->TabFrame()->PageCount() == 1;
                                             }),
                                             CUiDriver::Act([&] {
                                                 auto* page = dynamic_cast<shelltest::CFakeImagePage*>(
                                                     window->TabFrame()->Page(0));
                                                 ASSERT_NE(page, nullptr);
                                                 EXPECT_EQ(std::u16string(page->Title()), u"picture.tmp");
                                                 // "i0" on the command line arrives as page mode 1; a
                                                 // normal start gives 0, as PhotoArgument checks.
                                                 EXPECT_EQ(page->mode, 1);
                                                 EXPECT_EQ(page->doc.width, 4u);
                                                 EXPECT_EQ(window->AlbumPage(), nullptr);
                                                 // The exchange file is gone as soon as its page is
                                                 // open, not first at close.
                                                 EXPECT_FALSE(plat::FileExists(exchange));
                                                 plat::RemoveFile(ConfigPath());  // written at start when missing
                                             }),
                                             Close()});
    EXPECT_EQ(code, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);  // the close question; no crash question
    EXPECT_TRUE(plat::FileExists(CrashStatusPath()));
    // The step above removed the file written at the start, so one found here could only come from
    // the close.
    EXPECT_FALSE(plat::FileExists(ConfigPath()));
}

// A photo, a FIFO or a path too long named as the exchange file opens
// nothing and is left as it is; the message says why, and once it is
// answered the program ends as a cancelled exchange does, so the host gets
// control back. Nothing waits on the FIFO.
TEST_F(AppTest, AnExchangePathThatIsNoExchangeFileIsLeftAsItIsAndEndsTheRun) {
    const std::string photo = root + "/holiday.jpg";
    const ToolResult made = RunTool({"convert", "-size", "8x6", "xc:orange", photo});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Kept from before the runs, to compare the photo byte for byte afterwards.
    std::vector<uint8_t> photoBytes;
    ASSERT_TRUE(plat::ReadWholeFile(plat::FromUtf8(photo), photoBytes));
    const std::string fifo = root + "/host.tmp";
    // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
    // run instead of ending it with a message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::u16string path;
        const char16_t* told;
    } cases[] = {
        {plat::FromUtf8(photo), u"left as it is"},
        {plat::FromUtf8(fifo), u"left as it is"},
        {u"/" + std::u16string(600, u'p'), u"longer than 511 characters"},
    };
    for (const auto& c : cases) {
        const std::string name = plat::ToUtf8(c.path).substr(0, 40);
        // The box record lasts over the whole test, so it is emptied for each round and the count
        // below covers one run.
        boxes.boxes.clear();
        boxes.answers = {MB_RESULT_OK};
        // No step closes it: the run ends by itself or the driver gives up.
        const int code = Run({u"i0", c.path});
        // Starts at -1, so that the check for 0 can pass only if ProcessEnded has filled it in.
        int32_t ended = -1;
        EXPECT_TRUE(ProcessEnded(&ended)) << name;
        EXPECT_EQ(ended, 0) << name;
        EXPECT_EQ(code, 0) << name;
        ASSERT_EQ(boxes.boxes.size(), 1u) << name << ": the reason only, no close question";
        EXPECT_NE(boxes.boxes[0].text.find(c.told), std::u16string::npos) << name;
        // The path of 601 characters is left out of this check; for it the text about the length
        // is enough. The two short ones must be named in full.
        if (c.path.size() < 512) {
            EXPECT_NE(boxes.boxes[0].text.find(c.path), std::u16string::npos) << name;
        }
    }
    std::vector<uint8_t> after;
    EXPECT_TRUE(plat::ReadWholeFile(plat::FromUtf8(photo), after));
    EXPECT_EQ(after, photoBytes);
    // This is the name an exported result would get beside the photo, so nothing may have been
    // written there.
    EXPECT_FALSE(plat::FileExists(plat::FromUtf8(photo) + u".24bit.psd"));
    struct stat st;
    // Looks at the type through stat, which does not open the FIFO and so cannot block.
    EXPECT_TRUE(::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// A photo as the only argument starts normally and opens it in a tab; an
// argument that names no file still opens nothing.
class PhotoArgument : public AppTest {
protected:
    // Runs the program on `arg`; the tab it opened, if any, is checked to be
    // the 6 x 4 photo with that title.
    void RunOn(const std::u16string& arg, bool opens, const std::u16string& title = u"photo one.png") {
        boxes.answers = {MB_RESULT_YES};
        // When no tab is expected the condition holds at once; when one is expected, the wait
        // gives the photo time to open.
        const int code = Run({arg}, {Started(), CUiDriver::WaitFor([&] {
                                         return !opens || window->TabFrame()->PageCount() > 0;
                                     }),
                                     CUiDriver::Act([&] {
                                         EXPECT_EQ(MainCommandLine().pageMode, 0);
                                         // Exactly one tab, so a photo opened twice fails too. The
                                         // assert also keeps Page(0) below from being asked for
                                         // without a page.
                                         ASSERT_EQ(window->TabFrame()->PageCount(), opens ? 1 : 0);
                                         if (!opens)
                                             return;
                                         auto* page =
                                             dynamic_cast<shelltest::CFakeImagePage*>(window->TabFrame()->Page(0));
                                         ASSERT_NE(page, nullptr);
                                         EXPECT_EQ(std::u16string(page->Title()), title);
                                         EXPECT_EQ(page->mode, 0);
                                         EXPECT_EQ(page->doc.width, 6u);
                                         plat::RemoveFile(ConfigPath());
                                     }),
                                     Close()});
        EXPECT_EQ(code, 0);
    }
};

TEST_F(PhotoArgument, AnExistingPhotoOpensInATab) {
    const std::string photo = root + "/photo one.png";
    // The 6 x 4 size matters: RunOn recognises the photo by its width of 6.
    const ToolResult made = RunTool({"convert", "-size", "6x4", "xc:red", photo});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    RunOn(plat::FromUtf8(photo), true);
}

TEST_F(PhotoArgument, APathToNoFileOpensNothing) { RunOn(Home("no such photo.png"), false); }

// A name in Latin-1 opens that photo, not its namesake holding U+FFFD.
TEST_F(PhotoArgument, ANameThatIsNotUtf8OpensThatPhoto) {
    ASSERT_EQ(RunTool({"convert", "-size", "6x4", "xc:red", root + "/" + namesakes::kLatin1 + ".png"}).exitCode, 0);
    // The namesake is 3 x 2, so a mix-up of the two names shows as a width of 3 where RunOn
    // expects 6.
    ASSERT_EQ(RunTool({"convert", "-size", "3x2", "xc:red", root + "/" + namesakes::kReplaced + ".png"}).exitCode, 0);
    // Laid out as main receives it: the program's name first and a null pointer last. The
    // conversion leaves the program's name out, which is why at(0) below is the photo.
    const char* argv[] = {"orbisca", nullptr, nullptr};
    // Must live on while argv is used, since argv[1] points into its buffer.
    const std::string path = root + "/" + namesakes::kLatin1 + ".png";
    argv[1] = path.c_str();
    RunOn(plat::ArgumentsFromNative(2, argv).at(0), true, namesakes::Wide(namesakes::kLatin1 + ".png"));
}

// "i0" with a name that is not UTF-8 reads and deletes that exchange file;
// its namesake holding U+FFFD stays byte for byte.
TEST_F(AppTest, AnExchangeNameThatIsNotUtf8IsReadAndDeletedItself) {
    // The pictures differ in width, 4 against 5, so the page itself tells which of the two files
    // was read.
    const std::vector<uint8_t> ours = shelltest::ExchangeBytes(4, 3, 4), other = shelltest::ExchangeBytes(5, 2, 3);
    // The byte FF cannot occur in valid UTF-8. The next file has EF BF BD in its place, the UTF-8
    // form of U+FFFD, which is what a lossy conversion would turn the name into.
    ASSERT_TRUE(WriteBytes(root + "/y\xFF.tmp", ours));
    ASSERT_TRUE(WriteBytes(root + "/y\xEF\xBF\xBD.tmp", other));
    const std::string path = root + "/y\xFF.tmp";
    const char* argv[] = {"orbisca", "i0", path.c_str(), nullptr};
    boxes.answers = {MB_RESULT_YES};
    const int code = Run(plat::ArgumentsFromNative(3, argv),
                         {Started(), CUiDriver::WaitFor([this] { return window->TabFrame()->PageCount() == 1; }),
                          CUiDriver::Act([&] {
                              auto* page = dynamic_cast<shelltest::CFakeImagePage*>(window->TabFrame()->Page(0));
                              ASSERT_NE(page, nullptr);
                              EXPECT_EQ(page->doc.width, 4u);
                              EXPECT_EQ(std::u16string(page->Title()), namesakes::Wide("y\xFF.tmp"));
                              plat::RemoveFile(ConfigPath());
                          }),
                          Close()});
    EXPECT_EQ(code, 0);
    // Checked with the native bytes, so the answer is about this very file and not about its
    // namesake.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ReadBytes(root + "/y\xEF\xBF\xBD.tmp"), other);
}

TEST_F(AppTest, TheExchangeResultEndsTheProgramWithoutSaving) {
    const std::u16string exchange = Home("result.tmp");
    OwnedBitmap64 picture;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 6, 4));
    // There is no Close step: a successful export has to end the program by itself, and without
    // the close question.
    const int code = Run({u"i1", exchange}, {Started(), CUiDriver::Act([&] {
                                                 plat::RemoveFile(ConfigPath());  // written at start when missing
                                                 EXPECT_TRUE(ExportPsd24(&picture));
                                             })});
    EXPECT_EQ(code, 0);
    // The result is written under the exchange path with this ending added to the full name.
    EXPECT_TRUE(plat::FileExists(exchange + u".24bit.psd"));
    EXPECT_FALSE(plat::FileExists(ConfigPath()));
    EXPECT_TRUE(boxes.boxes.empty());
}

// The refused path is not kept, so Apply in a mode that loads nothing at
// the start gives the reason instead, and the program stays for another try.
TEST_F(AppTest, AnExchangePathTooLongOpensNothingAndApplySaysWhy) {
    const std::u16string exchange = u"/" + std::u16string(600, u'p');
    OwnedBitmap64 picture;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 2, 2));
    // OK answers the reason given by Apply, Yes the close question. The second box shows that the
    // program was still there after the failed export.
    boxes.answers = {MB_RESULT_OK, MB_RESULT_YES};
    const int code = Run({u"i1", exchange}, {Started(), CUiDriver::Act([&] {
                                                 // The long path has opened no page, and no box is
                                                 // expected before Apply: the reason must come first
                                                 // in the list below.
                                                 EXPECT_EQ(window->TabFrame()->PageCount(), 0);
                                                 EXPECT_FALSE(ExportPsd24(&picture));
                                             }),
                                             Close()});
    EXPECT_EQ(code, 0);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[0].text.find(u"longer than 511 characters"), std::u16string::npos);
}

// An operation that runs until it is cancelled.
class CEndlessOperation : public CAlgorithm {
public:
    // Gives the test an operation whose end depends on the cancel request alone. Without that
    // request the loop would go on for good, so a close that waits has to cancel first.
    int32_t Run() override {
        running = true;
        while (!theAlgorithmThread.IsCancelRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Cleared after the loop, so a false flag following a true one means that the operation
        // has really come to its end.
        running = false;
        return 0;
    }
    // Atomic because the operation sets it on its own thread while the test's step polls it.
    std::atomic<bool> running{false};
};

// Notes whether an operation still ran when the page went.
class CWatchingPage : public shelltest::CFakeImagePage {
public:
    using CFakeImagePage::CFakeImagePage;
    // The busy flag is read at the moment of destruction, which is the point in time the test is
    // about; after the run it would say nothing about the order.
    ~CWatchingPage() override { busyWhenGone = theAlgorithmThread.m_bBusy.load() != 0; }
    static IImagePage* Make(const char16_t* title) { return new CWatchingPage(title); }
    // Starts true, so the test also fails if no page of this class was ever destroyed.
    static inline bool busyWhenGone = true;
};

TEST_F(AppTest, ClosingWaitsForARunningOperationBeforeThePagesGo) {
    RegisterImagePageFactory(&CWatchingPage::Make);
    // The operation and the document are declared outside the steps, so both outlive the run that
    // uses them.
    CEndlessOperation op;
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeDocument(&doc, 1));
    boxes.answers = {MB_RESULT_YES};
    const int code = Run({}, {Started(), CUiDriver::Act([&] {
                                  OpenImagePage(u"/p/a.png", kOpenFromMemory, &doc);
                                  ASSERT_EQ(StartAlgorithm(&op, nullptr, nullptr, nullptr, 1), 1);
                                  // Holds the close back until the operation is inside its loop.
                                  // Otherwise the close might come first and there would be
                                  // nothing to wait for.
                                  while (!op.running)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  // Posted and not sent, so the step returns before the close is
                                  // handled by the message loop.
                                  wnd->PostMessage(plat::WM_CLOSE);
                              })});
    EXPECT_EQ(code, kExitDone);
    EXPECT_FALSE(op.running);
    EXPECT_FALSE(CWatchingPage::busyWhenGone);
}

}  // namespace
