// The JPEG save dialog on the headless window with the algorithm thread:
// previews and the after image's swap under the frame lock, the drop-downs
// and the preset name, the preset menu's ids, saving and deleting presets,
// the file-size search, and saves read back by an independent reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "EnlargerFixture.h"
#include "enlarger/JpgSaveDlg.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/File.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "shell/RegistrySettings.h"
#include "support/FileBytes.h"
#include "support/RunTool.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Slider.h"
#include "ui/resources/StringTable.h"

namespace enlargertest {
namespace {

std::u16string JpgDlgText(const char16_t* key) {
    const char16_t* t = LookupText(key);
    return t ? t : key;
}

std::string Identify(const std::string& path) {
    const ToolResult r = RunTool({"identify", "-format", "%m %w %h", path});
    return r.exitCode == 0 ? r.output : "failed: " + r.output;
}

// True while the thread of this process is blocked (state S in its stat line).
bool Sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t name = line.rfind(')');  // the thread's name may hold anything
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

class JpgSaveDialog : public EnlargerFixture {
protected:
    void SetUp() override {
        EnlargerFixture::SetUp();
        // A busy picture, so that quality moves the file size.
        ASSERT_TRUE(picture.Create(64, 48));
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                uint16_t* p = picture.Row(y) + 4 * x;
                p[0] = uint16_t(((x * 7 + y * 13) % 17) * 3800);
                p[1] = uint16_t(y * 1200);
                p[2] = uint16_t(((x ^ y) & 8) ? 60000 : 9000);
                p[3] = 0xFFFF;
            }
        savedSettings = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(folder.Path() + "/settings.conf"));
        InitExifData(&exif);
    }
    void TearDown() override {
        dialog.reset();
        EnlargerFixture::TearDown();
        plat::UserSettings().SetPath(savedSettings);
    }
    CJpgSaveDlg& Open() {
        dialog = std::make_unique<CJpgSaveDlg>();
        dialog->m_pPicture = &picture;
        dialog->m_pExif = &exif;
        dialog->m_pDocumentPath = documentPath.c_str();
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CJpgSaveDlg::kTemplateId, rect), 1) << plat::ToUtf8(dialog->LastError());
        EXPECT_TRUE(dialog->OnInitDialog());
        Settle();
        return *dialog;
    }
    // Until the runs have ended and their completions are handled.
    void Settle() {
        for (int i = 0; i < 500; ++i) {
            theAlgorithmThread.WaitWhileBusy();
            Frame();
            if (!theAlgorithmThread.m_bBusy.load() && window->PendingMessageCount() == 0)
                return;
        }
        ADD_FAILURE() << "the runs did not settle";
    }
    int32_t Send(uint32_t code, uint64_t word, void* data = nullptr) {
        SpriteMessage m{};
        m.code = code;
        m.wparam = word;
        m.data = data;
        m.target = dialog.get();
        return dialog->OnSpriteMessage(&m);
    }
    // The quality slider moved to the value, as a drag ends.
    void Slide(int32_t quality) {
        dialog->m_pQuality->SetScaledValue(quality, false);
        Send(SM_SLIDER_CHANGED, uint64_t(quality), dialog->m_pQuality);
    }
    void Menu(uint32_t id) {
        Send(SM_MENU_ITEM, id, &dialog->m_menu);
        Settle();
    }
    void WritePresets(size_t count) {
        JpegPresets presets;
        ASSERT_TRUE(presets.ResolvePath());
        presets.m_records.resize(count);
        for (size_t i = 0; i < count; ++i) {
            plat::FormatTo(presets.m_records[i].name, 32, u"P%d", int(i));
            presets.m_records[i].options.quality = int32_t(10 + i % 80);
            presets.m_records[i].options.metadataMode = 1;
            presets.m_records[i].options.sizePolicy = 1;
            presets.m_records[i].options.sizeMode = 1;
            presets.m_records[i].options.sizeValue = 32;
            presets.m_records[i].options.targetKB = 7;
        }
        ASSERT_TRUE(presets.Save());
    }
    std::vector<JpegPreset> StoredPresets() {
        std::vector<uint8_t> bytes;
        const std::string path = folder.Path() + "/data/jpgsave.set";
        std::vector<JpegPreset> out;
        if (plat::ReadWholeFile(plat::FromUtf8(path), bytes)) {
            EXPECT_TRUE(ParseJpegPresetFile(bytes.data(), bytes.size(), out));
        }
        return out;
    }
    bool Enabled(int32_t id) { return dialog->GetControl(id)->m_bEnabled != 0; }
    std::u16string Out(const std::string& name) const { return plat::FromUtf8(folder.Path() + "/" + name); }

    TempFolder folder;
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", folder.Path() + "/data"};
    std::u16string savedSettings;
    OwnedBitmap64 picture;
    CExifData exif;
    std::u16string documentPath = u"/photos/trip/beach.jpg";
    CScriptedFileDialogs files;
    std::unique_ptr<CJpgSaveDlg> dialog;
};

TEST_F(JpgSaveDialog, OpensWithAPreviewOfTheCompressedPicture) {
    CJpgSaveDlg& d = Open();
    EXPECT_EQ(d.m_pQuality->m_nValue.load(), 90);
    EXPECT_EQ(d.m_nRawSize, 64u * 48u * 3u);
    EXPECT_EQ(d.m_nChroma, uint32_t(CJpegOptimize::HasFineDetail(&d.m_before) ? 1 : 0));
    EXPECT_EQ(std::u16string(d.m_szPresetName), JpgDlgText(u"jpgpresetdefault"));
    EXPECT_FALSE(Enabled(CJpgSaveDlg::kDeletePreset));
    EXPECT_FALSE(Enabled(CJpgSaveDlg::kTargetEdit));  // policy 0
    ASSERT_TRUE(d.m_bRunFinished);
    EXPECT_GT(d.m_nLastFileSize, 0);
    EXPECT_EQ(d.m_nLastQuality, 90);
    ASSERT_EQ(d.m_after.width, 64u);
    EXPECT_FALSE(d.m_beforeImage.HasPixels());  // the base's 16-bit copy is dropped
    // The after view shows the decoded JPEG: close to the before image, not equal.
    size_t differ = 0;
    for (uint32_t i = 0; i < d.m_after.pixelCount; ++i)
        differ += d.m_after.Row32(0)[i] != d.m_before.Row32(0)[i];
    EXPECT_GT(differ, 0u);

    // A lower quality gives a smaller file and keeps the preset name.
    const int32_t before = d.m_nLastFileSize;
    Slide(20);
    Settle();
    EXPECT_LT(d.m_nLastFileSize, before);
    EXPECT_EQ(d.m_nLastQuality, 20);
    EXPECT_EQ(std::u16string(d.m_szPresetName), JpgDlgText(u"jpgpresetdefault"));
    d.SetVisible(true);
    Frame(2000);  // the info area draws
    EXPECT_TRUE(d.m_fileText.HasPixels());
    EXPECT_FALSE(d.m_sizeText.HasPixels());  // the size did not change
    d.Detach();
}

TEST_F(JpgSaveDialog, TheAfterImageIsReplacedOnlyUnderTheFrameLock) {
    CJpgSaveDlg& d = Open();
    d.m_pQuality->SetScaledValue(5, false);
    d.StartRun();
    theAlgorithmThread.WaitWhileBusy();
    ASSERT_TRUE(d.m_decoded.HasPixels());
    const uint8_t* shown = d.m_after.pixels;

    // The render thread composes a frame: the finished run waits for it. The
    // swap has nothing else to block on, so a sleeping thread that has not
    // finished is one waiting for the lock; one that ignored it finishes.
    std::atomic<bool> done{false};
    std::atomic<pid_t> swapper{0};
    window->FrameLock().Lock();
    std::thread ui([&] {
        swapper = pid_t(syscall(SYS_gettid));
        d.OnRunDone(d.m_nPreviewRequest, 1);
        done = true;
    });
    EXPECT_TRUE(testwait::WaitUntil([&] { return done.load() || (swapper.load() && Sleeping(swapper.load())); }));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(d.m_after.pixels, shown);
    window->FrameLock().Unlock();
    ui.join();
    EXPECT_NE(d.m_after.pixels, shown);
    EXPECT_FALSE(d.m_decoded.HasPixels());
    EXPECT_EQ(d.m_nLastQuality, 5);
    Settle();
}

}  // namespace

// Completions of the dialog's previews caught on the algorithm thread instead
// of being posted, so the test hands them to the dialog in the order it
// chooses; a held run keeps the thread busy until the test lets it go.
namespace jpgsavecompletions {

struct Completion {
    int32_t request = 0;
    int32_t result = 0;
    int32_t quality = 0;  // what the run encoded with
    int32_t size = 0;
};

std::mutex g_lock;
std::vector<Completion> g_caught;
CJpgSaveDlg* g_dialog = nullptr;
std::atomic<bool> g_hold{false};
plat::CEvent g_caughtOne(false, false);
plat::CEvent g_letGo(false, false);

void Catch(CSprite*, uint32_t code, uint64_t wparam, int64_t lparam, void*) {
    if (code != MSG_ALGORITHM || wparam < 1000)
        return;  // progress is of no interest here
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_caught.push_back({int32_t(wparam) - 1000, int32_t(lparam), g_dialog->m_options.quality,
                            g_dialog->m_encoder.m_nEncodedSize});
    }
    g_caughtOne.Set();
    if (g_hold)
        g_letGo.Wait(120000);
}

class Catcher {
public:
    explicit Catcher(CJpgSaveDlg& dialog) {
        g_dialog = &dialog;
        g_caught.clear();
        InstallPostSpriteMessageHook(&Catch);
    }
    ~Catcher() {
        g_letGo.Set();
        theAlgorithmThread.WaitWhileBusy();
        InstallSpriteEngineHooks();
        g_hold = false;
        g_letGo.Reset();
        g_caughtOne.Reset();
    }
    std::vector<Completion> Take() {
        std::lock_guard<std::mutex> g(g_lock);
        return std::exchange(g_caught, {});
    }
};

void Deliver(CJpgSaveDlg& d, const Completion& c) {
    SpriteMessage m{};
    m.code = MSG_ALGORITHM;
    m.wparam = uint64_t(c.request) + 1000;
    m.lparam = c.result;
    m.target = &d;
    d.OnSpriteMessage(&m);
}

}  // namespace jpgsavecompletions

namespace {

// After any steps of the quality slider, the figures shown are those of the
// slider's value: the newest preview's, whatever order the completions come
// in, and also when its completion arrives before the thread let go of it.
TEST_F(JpgSaveDialog, ThePreviewShowsTheSlidersQualityWhateverOrderTheRunsEndIn) {
    using namespace jpgsavecompletions;
    CJpgSaveDlg& d = Open();
    Catcher catcher(d);
    struct Case {
        std::vector<int32_t> qualities;
        std::vector<size_t> order;  // of the completions handed to the dialog
    };
    const Case cases[] = {
        {{81, 80, 79}, {0, 1, 2}},
        {{80, 81, 80}, {2, 0, 1}},
        {{79, 80, 81}, {1, 2, 0}},
        {{82, 81}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "qualities ending at " << c.qualities.back());
        for (int32_t q : c.qualities) {
            Slide(q);
            theAlgorithmThread.WaitWhileBusy();
        }
        const std::vector<Completion> caught = catcher.Take();
        ASSERT_EQ(caught.size(), c.qualities.size());
        for (size_t i : c.order)
            Deliver(d, caught[i]);
        EXPECT_EQ(d.m_nLastQuality, c.qualities.back());
        EXPECT_EQ(d.m_nLastQuality, d.m_pQuality->m_nValue.load());
        EXPECT_EQ(d.m_nLastFileSize, caught.back().size);
        EXPECT_EQ(caught.back().quality, c.qualities.back());
    }

    // The newest completion handled while its run still holds the thread.
    g_caughtOne.Reset();
    g_hold = true;
    Slide(80);
    ASSERT_TRUE(g_caughtOne.Wait(120000));
    const std::vector<Completion> held = catcher.Take();
    ASSERT_EQ(held.size(), 1u);
    Deliver(d, held[0]);
    g_letGo.Set();
    theAlgorithmThread.WaitWhileBusy();
    EXPECT_EQ(d.m_nLastQuality, 80);
    EXPECT_EQ(d.m_nLastFileSize, held[0].size);
}

TEST_F(JpgSaveDialog, DropDownsRenameThePresetAndSetTheirValues) {
    WritePresets(2);
    CJpgSaveDlg& d = Open();
    Menu(CJpgSaveDlg::kPresetMenuFirst + 1);
    EXPECT_EQ(std::u16string(d.m_szPresetName), u"P1");
    EXPECT_EQ(std::u16string(d.m_pPresetButton->Caption()), u"P1");
    EXPECT_TRUE(Enabled(CJpgSaveDlg::kDeletePreset));
    EXPECT_EQ(d.m_pQuality->m_nValue.load(), 11);
    EXPECT_EQ(d.m_nExifMode, 1);
    EXPECT_EQ(d.m_nPolicy, 1);
    EXPECT_EQ(d.m_nSizeMode, 1);
    EXPECT_EQ(d.m_nSizeValue, 32u);
    EXPECT_EQ(d.m_nTargetKB, 7u);
    EXPECT_TRUE(Enabled(CJpgSaveDlg::kTargetEdit));
    EXPECT_EQ(d.m_after.width, 32u);  // the preview ran with the preset's size

    const struct {
        uint32_t id;
        int32_t CJpgSaveDlg::*field;
        int32_t value;
    } cases[] = {{202, &CJpgSaveDlg::m_nSizeMode, 2}, {300, &CJpgSaveDlg::m_nPolicy, 0},
                 {500, &CJpgSaveDlg::m_nExifMode, 0}};
    for (const auto& c : cases) {
        Menu(CJpgSaveDlg::kPresetMenuFirst + 1);
        Menu(c.id);
        EXPECT_EQ(d.*c.field, c.value) << c.id;
        EXPECT_EQ(std::u16string(d.m_szPresetName), JpgDlgText(u"jpgpresetdefault")) << c.id;
        EXPECT_EQ(std::u16string(d.m_pPresetButton->Caption()), JpgDlgText(u"jpgpresetdefault")) << c.id;
        EXPECT_FALSE(Enabled(CJpgSaveDlg::kDeletePreset)) << c.id;
    }
    Menu(300);
    EXPECT_FALSE(Enabled(CJpgSaveDlg::kTargetEdit));  // policy 0 again
    EXPECT_EQ(std::u16string(d.m_pExifButton->Caption()), JpgDlgText(u"exifnone"));

    // A typed number renames once the dialog itself takes the focus.
    Menu(CJpgSaveDlg::kPresetMenuFirst);
    Send(SM_EDIT_CHANGED, 3, d.GetControl(CJpgSaveDlg::kSizeEdit));
    EXPECT_EQ(std::u16string(d.m_szPresetName), u"P0");
    Send(SM_FOCUS_CHANGED, 1, &d);
    Settle();
    EXPECT_EQ(std::u16string(d.m_szPresetName), JpgDlgText(u"jpgpresetdefault"));
}

TEST_F(JpgSaveDialog, PresetIdsStayBelowTheExifGroup) {
    WritePresets(120);
    CJpgSaveDlg& d = Open();
    Send(SM_COMMAND, CJpgSaveDlg::kPresetButton);
    ASSERT_EQ(d.m_menu.ItemCount(), CJpgSaveDlg::kMaxMenuPresets);
    EXPECT_EQ(d.m_menu.Item(d.m_menu.ItemCount() - 1)->commandId, 499u);
    d.m_pWindow->RemoveTopLevelSprite(&d.m_menu);
    // 500 is "no metadata", never the 101st preset.
    Menu(500);
    EXPECT_EQ(d.m_nExifMode, 0);
    EXPECT_EQ(std::u16string(d.m_szPresetName), JpgDlgText(u"jpgpresetdefault"));
    EXPECT_EQ(d.m_pQuality->m_nValue.load(), 90);
}

TEST_F(JpgSaveDialog, PresetsAreSavedWithoutAddressesReplacedByNameAndDeleted) {
    CJpgSaveDlg& d = Open();
    boxes.typed = {u"Mine"};
    d.SavePreset();
    std::vector<JpegPreset> stored = StoredPresets();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::u16string(stored[0].name), u"Mine");
    EXPECT_EQ(stored[0].options.quality, 90);
    EXPECT_EQ(stored[0].options.source, nullptr);
    EXPECT_EQ(stored[0].options.work, nullptr);
    EXPECT_EQ(stored[0].options.extra, nullptr);
    EXPECT_EQ(stored[0].options.outputFlags, 0);

    // The same options again: named, and no name asked for.
    d.SavePreset();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find(u"Mine"), std::u16string::npos);
    EXPECT_EQ(boxes.questions.size(), 1u);

    // The same name replaces in place.
    Slide(40);
    Settle();
    boxes.typed = {u"Mine"};
    d.SavePreset();
    stored = StoredPresets();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].options.quality, 40);

    // Deleting needs the current name to be a preset's.
    d.DeletePreset();
    EXPECT_EQ(StoredPresets().size(), 1u);
    Menu(CJpgSaveDlg::kPresetMenuFirst);
    d.DeletePreset();
    EXPECT_TRUE(StoredPresets().empty());
    EXPECT_FALSE(Enabled(CJpgSaveDlg::kDeletePreset));
    EXPECT_EQ(std::u16string(d.m_szPresetName), JpgDlgText(u"jpgpresetdefault"));
}

TEST_F(JpgSaveDialog, AdjustingToAFileSizeSetsTheQualityItFinds) {
    CJpgSaveDlg& d = Open();
    const struct {
        const char16_t* typed;
        int32_t quality;
    } cases[] = {{u"0", 90}, {u"9999", 99}};
    for (const auto& c : cases) {
        boxes.typed = {c.typed};
        d.AdjustToFileSize();
        Settle();
        EXPECT_EQ(d.m_pQuality->m_nValue.load(), c.quality) << plat::ToUtf8(c.typed);
    }
    // 1 KB: the quality found gives a file of at most 1 KB.
    boxes.typed = {u"1"};
    d.AdjustToFileSize();
    Settle();
    EXPECT_LT(d.m_pQuality->m_nValue.load(), 90);
    EXPECT_GE(d.m_pQuality->m_nValue.load(), 1);
    EXPECT_LE(d.m_nLastFileSize, 1024);
    ASSERT_FALSE(boxes.questions.empty());
    EXPECT_EQ(boxes.questions[0].caption, JpgDlgText(u"inputsize"));
    EXPECT_EQ(d.m_nPolicy, 0);  // the policy control is not changed
}

TEST_F(JpgSaveDialog, SaveCopyStaysOpenAndOkClosesWithOne) {
    CJpgSaveDlg& d = Open();
    d.SaveFile(false);  // Save As cancelled: nothing runs
    ASSERT_EQ(files.saveRequests.size(), 1u);
    EXPECT_EQ(files.saveRequests[0].initialName, u"/photos/trip/beach");
    EXPECT_EQ(files.saveRequests[0].defaultExt, u"jpg");
    EXPECT_TRUE(files.saveRequests[0].askOverwrite);
    EXPECT_TRUE(Enabled(1));

    files.saveAnswers = {Out("copy.jpg")};
    Send(SM_COMMAND, CJpgSaveDlg::kSaveCopy);
    Settle();
    EXPECT_EQ(d.m_nEndCode.load(), 0);
    EXPECT_TRUE(Enabled(1));
    EXPECT_EQ(Identify(folder.Path() + "/copy.jpg"), "JPEG 64 48");
    char16_t stored[1024] = {};
    RegReadString(kRegLastPath, kRegSaveJpg, u"", stored, 1024, 1);
    EXPECT_EQ(std::u16string(stored), Out(""));

    // A new size and a size policy name the file after the result.
    Menu(201);
    d.m_nSizeValue = 32;
    d.UpdateData(false);
    Menu(301);
    files.saveAnswers = {Out("small.jpg")};
    Send(SM_COMMAND, 1);
    Settle();
    ASSERT_EQ(files.saveRequests.size(), 3u);
    const std::u16string name = files.saveRequests[2].initialName;
    EXPECT_EQ(name.rfind(Out("beach-32x24-"), 0), 0u) << plat::ToUtf8(name);
    EXPECT_EQ(name.back(), u'K');
    EXPECT_EQ(d.m_nEndCode.load(), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Identify(folder.Path() + "/small.jpg"), "JPEG 32 24");
}

// A save that cannot write its file says why, not that the run failed, and
// a read-only file (replace it, the user said) is left as it is; the dialog
// stays.
TEST_F(JpgSaveDialog, ASaveThatCannotWriteSaysWhy) {
    CJpgSaveDlg& d = Open();
    const std::string readOnly = folder.Path() + "/card.jpg";
    ASSERT_TRUE(WriteBytes(readOnly, testexif::PlainJpeg(40, 24, 5)));
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    const std::vector<uint8_t> original = ReadBytes(readOnly);
    const struct {
        const char* name;
        const char* told;
    } cases[] = {
        {"gone/copy.jpg", "The file could not be saved: No such file or directory"},
        {"copy.png", "The file could not be saved: A JPEG file's name ends in .jpg or .jpeg"},
        {"card.jpg", "\"card.jpg\" was left as it is: it is read-only."},
    };
    for (const auto& c : cases) {
        boxes.boxes.clear();
        boxes.answers = {MB_RESULT_YES};  // replace it, where it exists
        files.saveAnswers = {Out(c.name)};
        Send(SM_COMMAND, 1);
        Settle();
        ASSERT_FALSE(boxes.boxes.empty()) << c.name;
        EXPECT_EQ(plat::ToUtf8(boxes.boxes.back().text), c.told);
        EXPECT_EQ(d.m_nEndCode.load(), 0);
        EXPECT_TRUE(Enabled(1));
    }
    EXPECT_FALSE(plat::FileExists(Out("copy.png")));
    EXPECT_EQ(ReadBytes(readOnly), original);
}

// A file the user chose to replace, on a disk with room for the new picture
// but not for a second copy, which adding the metadata needs: it stays byte
// for byte with nothing beside it, and the user reads that the disk is full.
// With room, it is replaced once, with the photo's EXIF in it.
TEST_F(JpgSaveDialog, AReplacedFileIsWrittenOnceWithTheMetadataOrLeftAsItWas) {
    SmallDisk disk(folder.Path() + "/disk");
    if (!disk.Mount(64))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const std::string photo = folder.Path() + "/photo.jpg";
    ASSERT_TRUE(WriteBytes(photo, testexif::PlainJpeg(40, 24, 5)));
    ASSERT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-Make=DialogMaker", photo}).exitCode, 0);
    ASSERT_TRUE(ReadExif(&exif, plat::FromUtf8(photo).c_str()));
    const std::vector<uint8_t> old = testexif::PlainJpeg(40, 24, 6);
    const std::string target = disk.File("old.jpg");
    const auto save = [&](uint64_t kib) {
        boxes.boxes.clear();
        boxes.answers = {MB_RESULT_YES};  // replace it
        EXPECT_TRUE(disk.Mount(kib));
        EXPECT_TRUE(WriteBytes(target, old));
        CJpgSaveDlg& d = Open();
        files.saveAnswers = {plat::FromUtf8(target)};
        Send(SM_COMMAND, CJpgSaveDlg::kSaveCopy);
        Settle();
        return d.m_savedPath;
    };
    EXPECT_EQ(save(1024), plat::FromUtf8(target));
    EXPECT_EQ(boxes.boxes.size(), 1u) << "the question alone";
    EXPECT_EQ(RunTool({"exiftool", "-s3", "-Make", target}).output, "DialogMaker\n");
    EXPECT_EQ(Identify(target), "JPEG 64 48");
    const uint64_t result = std::filesystem::file_size(target);

    // The staging folder's record takes a page of its own.
    EXPECT_EQ(save(SmallDisk::KiB(old.size()) + SmallDisk::KiB(result) + 4), u"");
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"old.jpg"}) << "nothing left beside it";
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(plat::ToUtf8(boxes.boxes[1].text), "The file could not be saved: " + std::string(std::strerror(ENOSPC)));
    ReleaseExifData(&exif);
}

}  // namespace
}  // namespace enlargertest

namespace enlargertest {
namespace {

// A picture of the dialog after a preview with a new size, for a person to
// look at; written only when ORBISCA_WRITE_SHOTS names a folder.
TEST_F(JpgSaveDialog, Shot) {
    if (ShotsFolder().empty())
        GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
    CJpgSaveDlg& d = Open();
    Menu(203);
    d.m_nSizeValue = 40;
    d.UpdateData(false);
    d.Rerun();
    Settle();
    d.m_nAlpha = 255;
    d.SetVisible(true);
    d.SetViewMode(2);
    SaveShot(d.m_rect, "jpeg-save-dialog.png");
    d.Detach();
}

}  // namespace
}  // namespace enlargertest

namespace enlargertest {
namespace {

// A change made while a save runs must not stop the save: the file is
// written, no metadata error is shown, and the preview follows.
TEST_F(JpgSaveDialog, AChangeDuringASaveLetsTheSaveFinish) {
    ASSERT_TRUE(picture.Create(1600, 1200));
    for (uint32_t y = 0; y < 1200; ++y)
        for (uint32_t x = 0; x < 1600; ++x) {
            uint16_t* p = picture.Row(y) + 4 * x;
            p[0] = uint16_t(((x * 7 + y * 13) % 17) * 3800);
            p[1] = uint16_t(y * 50);
            p[2] = uint16_t(((x ^ y) & 8) ? 60000 : 9000);
            p[3] = 0xFFFF;
        }
    CJpgSaveDlg& d = Open();
    // Smoothing first: the save spends its time where a stop is heard.
    d.m_pSmoothing->SetScaledValue(100, false);
    files.saveAnswers = {Out("during.jpg")};
    ASSERT_TRUE(d.SaveFile(false));
    Slide(30);
    Settle();
    EXPECT_EQ(Identify(folder.Path() + "/during.jpg"), "JPEG 1600 1200");
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(d.m_nLastQuality, 30);
    EXPECT_TRUE(Enabled(1));
}

}  // namespace
}  // namespace enlargertest

namespace enlargertest {
namespace {

// A save's completion handled while the thread still counts the save as busy:
// OK, Cancel, Adjust and "Save copy" come back, or the dialog is stuck.
TEST_F(JpgSaveDialog, TheButtonsComeBackWhenTheSaveEndsBeforeTheThreadLetsGo) {
    using namespace jpgsavecompletions;
    CJpgSaveDlg& d = Open();
    Catcher catcher(d);
    g_hold = true;
    files.saveAnswers = {Out("held.jpg")};
    ASSERT_TRUE(d.SaveFile(false));
    EXPECT_FALSE(Enabled(1));
    ASSERT_TRUE(g_caughtOne.Wait(120000));
    const std::vector<Completion> held = catcher.Take();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].request, CJpgSaveDlg::kSaveCopyRequest);
    ASSERT_TRUE(theAlgorithmThread.m_bBusy.load());
    Deliver(d, held[0]);
    for (int32_t id : {int32_t(1), int32_t(2), int32_t(CJpgSaveDlg::kAdjust), int32_t(CJpgSaveDlg::kSaveCopy)})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(d.m_savedPath, Out("held.jpg"));
    g_letGo.Set();
    theAlgorithmThread.WaitWhileBusy();
    EXPECT_EQ(Identify(folder.Path() + "/held.jpg"), "JPEG 64 48");
    EXPECT_TRUE(boxes.boxes.empty());
}

// A cancelled preview whose completion is still queued when a save starts:
// its restart waits for the save instead of rewriting the save's options, the
// save writes its file, the buttons stay off until it ends, and the preview
// that follows shows the slider's quality.
TEST_F(JpgSaveDialog, AQueuedPreviewCompletionDoesNotRestartDuringASave) {
    using namespace jpgsavecompletions;
    CJpgSaveDlg& d = Open();
    Catcher catcher(d);
    // A second step while the first preview holds the thread: a restart is pending.
    g_hold = true;
    Slide(80);
    ASSERT_TRUE(g_caughtOne.Wait(120000));
    Slide(70);
    ASSERT_TRUE(d.m_bRestartPending);
    g_hold = false;
    g_letGo.Set();
    theAlgorithmThread.WaitWhileBusy();
    const std::vector<Completion> queued = catcher.Take();
    ASSERT_EQ(queued.size(), 1u);

    files.saveAnswers = {Out("queued.jpg")};
    ASSERT_TRUE(d.SaveFile(false));
    const std::u16string savePath = d.m_options.path;
    const int32_t saveFlags = d.m_options.outputFlags;
    const int32_t newestPreview = d.m_nPreviewRequest;
    Deliver(d, queued[0]);
    EXPECT_EQ(std::u16string(d.m_options.path), savePath);
    EXPECT_EQ(d.m_options.outputFlags, saveFlags);
    EXPECT_EQ(d.m_nPreviewRequest, newestPreview);
    EXPECT_TRUE(d.m_bRestartPending);
    EXPECT_FALSE(Enabled(1));

    theAlgorithmThread.WaitWhileBusy();
    std::vector<Completion> caught = catcher.Take();
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(caught[0].request, CJpgSaveDlg::kSaveCopyRequest);
    Deliver(d, caught[0]);  // the preview follows here
    EXPECT_TRUE(Enabled(1));
    EXPECT_EQ(d.m_savedPath, Out("queued.jpg"));
    theAlgorithmThread.WaitWhileBusy();
    caught = catcher.Take();
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(caught[0].request, d.m_nPreviewRequest);
    Deliver(d, caught[0]);
    EXPECT_EQ(d.m_nLastQuality, 70);
    EXPECT_EQ(Identify(folder.Path() + "/queued.jpg"), "JPEG 64 48");
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace enlargertest
