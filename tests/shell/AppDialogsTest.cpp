// The about box, the settings, picture demo and update dialogs on the headless
// window with the fake clock, and the installer download against a loopback
// fake web server.
// The fake server answers on a std::thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/AboutBox.h"
#include "shell/PictureDemo.h"
#include "shell/ServerThread.h"
#include "shell/SettingsDialog.h"
#include "shell/UpdateDialog.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/CheckBox.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

using testnet::CLoopbackServer;

// Drives dialogs that block in their own modal loop. RunModal posts ticks to a sprite, and idle
// ticks run the test's steps one after another; a step clicks, presses a key or reads pixels until
// one of them closes the dialog and control returns to the test. The settings file lies in a
// temporary folder for the length of a test, so its absence proves that nothing was written. The
// download tests need no window: DownloadFile talks to a CLoopbackServer on another thread, and
// the target file is compared afterwards.
class AppDialogs : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        // The path is switched before the base set-up, so that nothing done there can reach the
        // real user settings.
        userPath = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(folder.Path() + "/user.conf"));
        ControlsFixture::SetUp();
        // Changes the setting in memory without creating the settings file; tests below rely on
        // that file being absent.
        SetAnimationSetting(0);
        ticker.Create(nullptr, window.get(), 0x7E57, plat::Rect{}, 0);
    }
    void TearDown() override {
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
        // Put back last, after the window is gone, so that settings touched during teardown still
        // go to the temporary file.
        plat::UserSettings().SetPath(userPath);
    }

    // Runs `modal`, which blocks in a modal loop, while the steps run one per
    // tick on the fake clock (a step advances it itself). Spare ticks after
    // the last step end in `giveUp`, so that no test hangs.
    void RunModal(const std::function<void()>& modal, std::vector<std::function<void()>> steps,
                  const std::function<void()>& giveUp) {
        // A new number for each run tells its ticks from any left in the queue by an earlier one.
        const uint64_t generation = ++ticker.generation;
        size_t next = 0;
        // Counts idle ticks after the last step. `giveUp` is called when it reaches zero and not
        // again on the ticks that follow, so that one call has to close the dialog.
        int spare = 20;
        // Captures the locals and parameters by reference, which holds only because modal() blocks
        // inside this function.
        ticker.onTick = [&, generation] {
            // A step waits until the queue is empty, so the input sent by the step before it has
            // been handled completely.
            if (window->PendingMessageCount() == 0) {
                // Draws before the step, so that steps which read a back buffer see the current
                // state.
                window->RenderFrame(wnd->Now());
                if (next < steps.size())
                    steps[next++]();
                else if (--spare == 0)
                    giveUp();
            }
            // Posts the next tick even when no step ran; without it the chain would end and the
            // modal loop would wait forever.
            ticker.PostSpriteMessage(uitest::CDriverTicker::kTick, generation, 0);
        };
        wnd->SetSynchronous(false);
        // The first tick must be in the queue before modal() is entered, as nothing after that
        // call runs until the dialog closes.
        ticker.PostSpriteMessage(uitest::CDriverTicker::kTick, generation, 0);
        modal();
        // Ends the chain and drops the references to locals before they go out of scope.
        ticker.onTick = nullptr;
        wnd->SetSynchronous(true);
    }
    template <typename T>
    T* Top() {
        // Gives null when no modal is open or when the top one has another type, so steps can
        // assert on it.
        return dynamic_cast<T*>(window->TopModal());
    }

    TempFolder folder{"dialogs"};
    std::u16string userPath;
    uitest::CDriverTicker ticker;
};

TEST_F(AppDialogs, AboutBoxIgnoresAnEarlyClickAndClosesOnALaterOne) {
    bool gaveUp = false;
    // Stays -1 if no text pixel is found, which then fails the lower bound of 515.
    int32_t textRight = -1;
    RunModal([&] { ShowAboutBox(window.get()); },
             {[&] {
                  ASSERT_NE(Top<CAboutSprite>(), nullptr);
                  EXPECT_GE(Top<CAboutSprite>()->Width(), 530);
                  EXPECT_GE(Top<CAboutSprite>()->Height(), 300);
                  // The first click comes at 150 on the fake clock and must be ignored. The second
                  // step adds 100, and the click at 250 closes the box.
                  wnd->AdvanceTime(150);
                  driver->Click(Top<CAboutSprite>());
              },
              [&] {
                  ASSERT_NE(Top<CAboutSprite>(), nullptr);  // still open
                  // The text's right edge sits at x 529 in grey 200.
                  CAboutSprite* box = Top<CAboutSprite>();
                  // The back buffer is read under the sprite's own lock.
                  std::lock_guard<plat::CRecursiveLock> own(box->m_lock);
                  // Scans 16 rows from the top of the text and keeps the rightmost column whose
                  // low byte exceeds 150. Text of grey 200 passes, darker background does not.
                  for (uint32_t y = CAboutSprite::kTextTop; y < CAboutSprite::kTextTop + 16; ++y)
                      for (int32_t x = 0; x < box->Width(); ++x)
                          if ((box->m_backBuffer.Row32(y)[x] & 0xFF) > 150)
                              textRight = std::max(textRight, x);
                  wnd->AdvanceTime(100);
                  driver->Click(box);
              }},
             [&] {
                 gaveUp = true;
                 Top<CAboutSprite>()->ForceClose();
             });
    EXPECT_FALSE(gaveUp);
    EXPECT_TRUE(window->ModalStack().empty());
    EXPECT_GE(textRight, 515);
    EXPECT_LE(textRight, 529);
}

TEST_F(AppDialogs, AboutBoxClosesOnAKeyOrTheStartUpTimer) {
    // The key needs the same wait as a click, while the timer's path closes the box without any
    // time passing.
    for (bool byTimer : {false, true}) {
        bool gaveUp = false;
        RunModal([&] { ShowAboutBox(window.get()); },
                 {[&] {
                      if (byTimer) {
                          EXPECT_TRUE(CloseStartupPopup(*window));
                      } else {
                          wnd->AdvanceTime(250);
                          driver->Key(27);
                      }
                  }},
                 [&] {
                     gaveUp = true;
                     Top<CAboutSprite>()->ForceClose();
                 });
        EXPECT_FALSE(gaveUp) << byTimer;
    }
    EXPECT_FALSE(CloseStartupPopup(*window));  // nothing modal

    // Without its picture the box does not open.
    CSkinPaths& paths = UIResources().skinPaths;
    // Saved by value, since `paths` refers to the shared resources. Both folders are pointed at
    // one without the picture, so neither lookup finds it, and both are restored before the checks
    // so that later tests have their pictures.
    const CSkinPaths saved = paths;
    paths.skinFolder = paths.basicFolder = plat::FromUtf8(folder.Path());
    // Called outside RunModal on purpose: it has to return by itself, because no step could close
    // a box here.
    ShowAboutBox(window.get());
    paths = saved;
    EXPECT_TRUE(window->ModalStack().empty());
    EXPECT_EQ(driver->Find(CAboutSprite::kId), nullptr);
}

TEST_F(AppDialogs, SettingsCancelWritesNothingAndOkWritesAllThree) {
    const std::u16string file = plat::UserSettings().Path();
    RunModal([] { ShowSettingsDialog(); },
             {[&] {
                  ASSERT_NE(Top<CSettingsDlg>(), nullptr);
                  // Control 1219 is the animation switch, 2 cancels and 1 confirms. The switch is
                  // flipped first, so cancelling has a change to discard.
                  driver->Click(Top<CSettingsDlg>()->GetControl(1219));
              },
              [&] { driver->Click(Top<CSettingsDlg>()->GetControl(2)); }},
             [&] { Top<CSettingsDlg>()->EndDialog(-1); });
    EXPECT_FALSE(plat::FileExists(file));
    EXPECT_EQ(GetAnimationSetting(), 0);

    // Comes after the check for a missing file, because it creates that file. The stored 0 belongs
    // to a hidden switch and must survive confirming.
    plat::UserSettings().WriteDword(u"Editor", u"AutoWizard", 0);
    RunModal([] { ShowSettingsDialog(); },
             {[&] {
                  CSettingsDlg* d = Top<CSettingsDlg>();
                  ASSERT_NE(d, nullptr);
                  // Only the animation switch shows.
                  EXPECT_TRUE(d->GetControl(1219)->m_bVisible.load());
                  EXPECT_FALSE(d->GetControl(1220)->m_bVisible.load());
                  EXPECT_FALSE(d->GetControl(1221)->m_bVisible.load());
                  driver->Click(d->GetControl(1219));
              },
              [&] { driver->Click(Top<CSettingsDlg>()->GetControl(1)); }},
             [&] { Top<CSettingsDlg>()->EndDialog(-1); });
    // The click turned the 0 of the set-up into 1, and confirming applies it in memory as well as
    // in the file.
    EXPECT_EQ(GetAnimationSetting(), 1);
    // The fallback 7 is a value the dialog does not write, so reading it back would reveal a
    // missing entry. AutoWizard keeps its 0, and FilmForRAW, absent before, is written as 1.
    EXPECT_EQ(plat::UserSettings().GetDword(u"Program", u"Animation", 7), 1u);
    EXPECT_EQ(plat::UserSettings().GetDword(u"Editor", u"AutoWizard", 7), 0u);
    EXPECT_EQ(plat::UserSettings().GetDword(u"Editor", u"FilmForRAW", 7), 1u);
}

TEST_F(AppDialogs, PictureDemoFitsThePicture) {
    Bitmap32 picture;
    ASSERT_TRUE(picture.Create(300, 200));
    // Equal bytes make the colour 0x808080 whatever the channel order. The checks mask off the top
    // byte.
    std::memset(picture.pixels, 0x80, picture.byteSize);
    const std::u16string path = plat::FromUtf8(folder.Path() + "/picture.png");
    ASSERT_TRUE(picture.SaveFile(path.c_str(), false));
    ReleasePixels(&picture);

    // Neither result tested here is -1: confirming gives 1 and a missing picture gives 0.
    int32_t code = -1;
    RunModal([&] { code = ShowPictureDemo(path.c_str(), u"A caption"); },
             {[&] {
                  CPicDemoDlg* d = Top<CPicDemoDlg>();
                  ASSERT_NE(d, nullptr);
                  // Width is 300 + 2 * 10 = 320, height is 40 above + 200 + 40 below = 280. The
                  // button is centred, (320 - 100) / 2 = 110, and starts 30 above the bottom edge.
                  EXPECT_EQ(d->Width(), 320);
                  EXPECT_EQ(d->Height(), 280);
                  const plat::Rect ok = d->GetControl(1)->m_rect;
                  EXPECT_EQ(ok.left, 110);
                  EXPECT_EQ(ok.top, 250);
                  EXPECT_EQ(ok.right - ok.left, 100);
                  EXPECT_EQ(ok.bottom - ok.top, 20);
                  EXPECT_TRUE(d->m_captionMask.HasPixels());
                  EXPECT_EQ(d->m_closeButton.m_rect.right, 319);
              },
              [&] {
                  // The picture is drawn at (10, 40).
                  CPicDemoDlg* d = Top<CPicDemoDlg>();
                  std::lock_guard<plat::CRecursiveLock> own(d->m_lock);
                  // These are the picture's first and last pixels: columns 10 to 309 and rows 40
                  // to 239. A scaled or shifted picture would miss one of them.
                  EXPECT_EQ(d->m_backBuffer.Row32(40)[10] & 0xFFFFFF, 0x808080u);
                  EXPECT_EQ(d->m_backBuffer.Row32(239)[309] & 0xFFFFFF, 0x808080u);
              },
              [&] { driver->Click(Top<CPicDemoDlg>()->GetControl(1)); }},
             [&] { Top<CPicDemoDlg>()->EndDialog(-1); });
    EXPECT_EQ(code, 1);
    const std::u16string missing = plat::FromUtf8(folder.Path() + "/missing.png");
    // Must return without entering a modal loop, as no steps run here.
    EXPECT_EQ(ShowPictureDemo(missing.c_str(), nullptr), 0);
    EXPECT_TRUE(window->ModalStack().empty());
}

TEST_F(AppDialogs, UpdateDialogEndsAtOnce) {
    // Called without RunModal, so the test would hang if a dialog stayed open.
    ShowUpdateDialog(1);
    CServerThread server;
    EXPECT_EQ(OnServerReply(server, SERVER_REPLY_UPDATE_DIALOG), 0);
    EXPECT_TRUE(window->ModalStack().empty());
    EXPECT_FALSE(plat::FileExists(plat::UserSettings().Path()));
    // Nothing fills the download address: the download fails without a file.
    char16_t installer[512] = {};
    EXPECT_FALSE(DownloadInstaller(server, installer, nullptr));
    EXPECT_FALSE(plat::FileExists(InstallerPath()));
}

// ------------------------------------------------------------------ download

std::string Body(size_t n) {
    std::string b(n, 0);
    // The letters repeat every 26 bytes, so a lost or shifted piece changes the text even if the
    // size is right.
    for (size_t i = 0; i < n; ++i)
        b[i] = char('a' + i % 26);
    return b;
}

TEST(InstallerDownload, OnlyAWholeBodyWithStatus200Counts) {
    const std::string body = Body(10000);
    // A body without a length ends when the connection closes. The truncated case announces 20000
    // bytes but sends 10000. The chunked case is refused although its chunk size, hexadecimal
    // 2710, is exactly the 10000 bytes sent.
    const struct {
        const char* what;
        std::string response;
        bool ok;
    } cases[] = {
        {"200 with a length", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body, true},
        {"200 without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, true},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 10000\r\n\r\n" + body, false},
        {"truncated", "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body, false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2710\r\n" + body, false},
        {"no HTTP", "hello\r\n\r\n" + body, false},
    };
    TempFolder folder("download");
    const std::u16string target = plat::FromUtf8(folder.Path() + "/installer");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier file is in place, so a failed download can be shown to leave it untouched.
        ASSERT_TRUE(plat::WriteFileAtomic(target, "old", 3));
        std::string request;
        // Runs on the server's thread. It collects the request up to the blank line that ends the
        // head, stores it and then answers.
        CLoopbackServer server([&](int fd) {
            std::vector<uint8_t> got;
            while (server.WaitReadable(fd, 60000)) {
                const std::vector<uint8_t> more = server.Read(fd, 1);
                if (more.empty())
                    break;
                got.insert(got.end(), more.begin(), more.end());
                if (got.size() >= 4 && std::string(got.end() - 4, got.end()) == "\r\n\r\n")
                    break;
            }
            request.assign(got.begin(), got.end());
            CLoopbackServer::Send(fd, c.response.data(), c.response.size());
        });
        std::vector<int32_t> percents;
        const std::u16string address =
            u"http://127.0.0.1:" + plat::FromUtf8(std::to_string(server.Port())) + u"/files/setup";
        EXPECT_EQ(DownloadFile(address, target, [&](int32_t p) { percents.push_back(p); }, 2000), c.ok);
        // Waits for the handler to finish before `request`, which the other thread wrote, is read
        // here.
        ASSERT_TRUE(server.WaitHandled(1));
        EXPECT_EQ(request.rfind("GET /files/setup HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << request;
        std::vector<uint8_t> written;
        ASSERT_TRUE(plat::ReadWholeFile(target, written));
        EXPECT_EQ(std::string(written.begin(), written.end()), c.ok ? body : "old");
        // Percentages are checked where the total is known: they may repeat but not fall, and must
        // end at 100.
        if (std::string(c.what) == "200 with a length") {
            ASSERT_FALSE(percents.empty());
            EXPECT_EQ(percents.back(), 100);
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        }
    }
    // No TLS, and nothing but http.
    for (const char16_t* address : {u"https://127.0.0.1/x", u"ftp://127.0.0.1/x", u"http://:80/x", u"http://h:0/"})
        EXPECT_FALSE(DownloadFile(address, target, nullptr, 500)) << plat::ToUtf8(address);
}

TEST(InstallerDownload, HeadParsing) {
    // The header name matches in any case, and the space after the colon and the reason phrase may
    // be absent. A missing length is reported as -1. Negative lengths, two differing lengths, a
    // number beyond 64 bits, a four-digit status and another protocol are refused.
    const struct {
        const char* head;
        bool ok;
        int32_t status;
        int64_t length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 42", true, 200, 42},
        {"HTTP/1.0 200\r\ncontent-length:7", true, 200, 7},
        {"HTTP/1.1 301 Moved\r\nLocation: x", true, 301, -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1", false, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", false, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999", false, 0, 0},
        {"HTTP/1.1 2000 OK", false, 0, 0},
        {"SMTP 200 OK", false, 0, 0},
    };
    for (const auto& c : cases) {
        HttpHead head;
        EXPECT_EQ(ParseHttpHead(c.head, head), c.ok) << c.head;
        // After a refusal the fields are not compared; the zeros in those rows are fillers.
        if (c.ok) {
            EXPECT_EQ(head.status, c.status) << c.head;
            EXPECT_EQ(head.length, c.length) << c.head;
        }
    }
}

// Writes the seed corpus of the response-head harness when
// ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_shell --gtest_filter='FuzzSeeds.*'
TEST(FuzzSeeds, HttpHead) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    // An ordinary test run leaves the variable unset and skips, so no files are written by
    // accident.
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string dir = std::string(root) + "/HttpHead";
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so each file is flushed and closed at the end of its statement.
    // An existing seed of that name is replaced.
    auto write = [&](const char* name, const std::string& text) { std::ofstream(dir + "/" + name) << text; };
    write("ok", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nServer: x\r\n\r\nbody");
    write("chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    write("redirect", "HTTP/1.0 302 Found\r\nLocation: http://a/b\r\n\r\n");
    write("two-lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\n");
}

}  // namespace
