// The save dialog on the headless window with scripted file dialogs and
// message boxes: the tiles and the preset list, a preset save read back by
// an independent reader, a cancelled save-as that asks again, other formats
// (an unlisted extension, the question before replacing, a failed write that
// keeps the old file), the initial names and the JPEG dialog's round trip.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "enlarger/SaveDialog.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/PictureFiles.h"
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
#include "ui/AnimationSetting.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

// Runs ImageMagick's identify, so the format and size come from a reader that shares no code with
// the writer under test. On a nonzero exit code the text begins with "failed: ", which equals none
// of the expected strings, and the tool's own output then shows in the test's message.
std::string Identify(const std::string& path) {
    const ToolResult r = RunTool({"identify", "-format", "%m %w %h", path});
    return r.exitCode == 0 ? r.output : "failed: " + r.output;
}

// Lets the JPEG dialog's result be chosen by the test.
class CTestSaveDlg : public CSaveDlg {
public:
    // 2 stands for a cancelled JPEG dialog and leaves the save dialog open; a test sets 1 to play
    // a finished save, which ends the save dialog with code 1.
    int32_t jpegResult = 2;
    int jpegRuns = 0;
    bool hiddenDuringRun = false;

protected:
    // Takes the place of the real modal run. The path is filled in whatever the result, so it is
    // the result alone that tells a save from a cancel. Visibility is sampled here because the
    // save dialog is hidden only while this call lasts.
    int32_t RunJpegSaveDialog(std::u16string& savedPath) override {
        savedPath = u"/chosen/by/the/jpeg/dialog.jpg";
        ++jpegRuns;
        hiddenDuringRun = !m_bVisible.load();
        return jpegResult;
    }
};

// Owns all that the dialogs point to: the picture, the EXIF data, the document path and the
// scripted answers. A dialog from Open lives in the test's body and is destroyed before TearDown
// releases these.
class SaveDialog : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        ASSERT_TRUE(picture.Create(64, 48));
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // Four 16-bit samples per pixel, the last one opaque alpha. The largest values are
                // 63 * 900 = 56700 and 47 * 1200 = 56400, so neither gradient wraps past 65535.
                uint16_t* p = picture.Row(y) + 4 * x;
                p[0] = uint16_t(x * 900);
                p[1] = uint16_t(y * 1200);
                p[2] = 20000;
                p[3] = 0xFFFF;
            }
        // A store of its own: the test programs run side by side.
        savedSettings = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(folder.Path() + "/settings.conf"));
        InitExifData(&exif);
    }
    // The settings path is put back last, so that whatever the base fixture does while closing
    // still goes to this test's own store.
    void TearDown() override {
        ReleaseExifData(&exif);
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
        plat::UserSettings().SetPath(savedSettings);
    }
    // Builds a dialog without running it modally; the tests then send it messages or call its
    // methods directly. The document, EXIF and picture pointers are set before OnInitDialog, and
    // m_pDocumentPath points into documentPath's own buffer, so it must be set again after that
    // string is assigned.
    std::unique_ptr<CTestSaveDlg> Open() {
        auto d = std::make_unique<CTestSaveDlg>();
        plat::Rect rect{};
        EXPECT_EQ(d->CreateFromTemplate(CSaveDlg::kTemplateId, rect), 1) << plat::ToUtf8(d->LastError());
        d->m_pDocumentPath = documentPath.c_str();
        d->m_pExif = &exif;
        d->m_pPicture = &picture;
        EXPECT_TRUE(d->OnInitDialog());
        return d;
    }
    // Stores a single preset named "Web", which becomes row 0 of the list in a dialog opened
    // afterwards. Call it before Open. A failed ASSERT in here leaves only this helper; the
    // calling test is marked failed but goes on.
    void WritePresets(int32_t quality, uint8_t metadataMode = 0) {
        JpegPresets presets;
        ASSERT_TRUE(presets.ResolvePath());
        presets.m_records.resize(1);
        plat::StrCopy(presets.m_records[0].name, 32, u"Web");
        presets.m_records[0].options.quality = quality;
        presets.m_records[0].options.metadataMode = metadataMode;
        ASSERT_TRUE(presets.Save());
    }
    // Sends the message the preset list sends when a row is chosen, with the list as its sender,
    // so no click or layout is involved. The save runs inside the call, and its result can be
    // checked right after.
    static void Select(CSaveDlg& d, int64_t row) {
        SpriteMessage m;
        m.data = d.m_pPresetList;
        m.code = SM_SELECTION_CHANGED;
        m.wparam = uint64_t(row);
        d.OnSpriteMessage(&m);
    }
    static void Tile(CSaveDlg& d, int32_t id) {
        SpriteMessage m;
        m.data = &d.m_panel;
        m.code = SM_PANEL_ITEM_CLICK;
        // Going through uint32_t keeps a negative id from being sign-extended into the upper half
        // of the 64-bit parameter.
        m.wparam = uint64_t(uint32_t(id));
        d.OnSpriteMessage(&m);
    }
    // An empty name gives the folder with its trailing slash, which is the form the last save
    // folder is stored in.
    std::u16string Out(const std::string& name) const { return plat::FromUtf8(folder.Path() + "/" + name); }

    // The order of these members matters: dataDir is built from folder and dataEnv from dataDir,
    // and destruction in reverse order ends the environment override before the folder goes.
    TempFolder folder;
    std::string dataDir = folder.Path() + "/data";
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", dataDir};
    std::u16string savedSettings;
    OwnedBitmap64 picture;
    CExifData exif;
    std::u16string documentPath = u"/photos/trip/beach.jpg";
    uitest::CScriptedMessageBoxes boxes;
    CScriptedFileDialogs files;
};

TEST_F(SaveDialog, WithoutPresetsOnlyTheTwoTilesSave) {
    auto d = Open();
    EXPECT_EQ(d->m_panel.ItemCount(), 2u);
    ASSERT_NE(d->m_panel.FindItem(CSaveDlg::kJpegTile), nullptr);
    ASSERT_NE(d->m_panel.FindItem(CSaveDlg::kOtherTile), nullptr);
    EXPECT_EQ(d->m_pPresetList->RowCount(), 0);
    EXPECT_LT(d->m_panel.m_rect.right, d->m_pPresetList->m_rect.left);
    Select(*d, 0);  // no such row: nothing happens
    EXPECT_TRUE(files.saveRequests.empty());
}

TEST_F(SaveDialog, APresetSavesAJpegAfterTheSaveAsAndAsksAgainAfterACancel) {
    WritePresets(80);
    auto d = Open();
    ASSERT_EQ(d->m_pPresetList->RowCount(), 1);

    Select(*d, 0);  // the script is empty: Cancel
    ASSERT_EQ(files.saveRequests.size(), 1u);
    EXPECT_EQ(files.saveRequests[0].initialName, u"/photos/trip/beach");
    EXPECT_EQ(files.saveRequests[0].defaultExt, u"jpg");
    EXPECT_TRUE(files.saveRequests[0].askOverwrite);
    EXPECT_EQ(d->m_nEndCode.load(), 0);
    EXPECT_EQ(d->m_pPresetList->m_nSelected, -1);

    // The answer has no extension, yet the file is looked for as web.jpg: the default extension
    // has to be added on the way.
    files.saveAnswers = {Out("web")};
    Select(*d, 0);
    ASSERT_EQ(files.saveRequests.size(), 2u);  // asked again
    EXPECT_EQ(d->m_nEndCode.load(), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Identify(folder.Path() + "/web.jpg"), "JPEG 64 48");
    char16_t stored[1024] = {};
    RegReadString(kRegLastPath, kRegSaveJpg, u"", stored, 1024, 1);
    EXPECT_EQ(std::u16string(stored), Out(""));

    // The stored folder leads the next name.
    auto again = Open();
    // The folder now comes from the stored path and only the bare name "beach" from the document,
    // whose own folder is /photos/trip.
    EXPECT_EQ(again->InitialSaveName(kRegSaveJpg), Out("beach"));
}

TEST_F(SaveDialog, APresetWithMetadataWritesItAfterTheEncode) {
    // Each mode needs a dialog of its own, opened after the presets are rewritten, and a file name
    // of its own, so that no question about replacing turns up. The mode is printed as int because
    // a uint8_t would be streamed as a character.
    for (uint8_t mode : {uint8_t(1), uint8_t(2)}) {
        WritePresets(70, mode);
        auto d = Open();
        const std::string name = "meta" + std::to_string(mode);
        files.saveAnswers = {Out(name)};
        Select(*d, 0);
        EXPECT_EQ(d->m_nEndCode.load(), 1) << int(mode);
        EXPECT_TRUE(boxes.boxes.empty()) << int(mode);
        EXPECT_EQ(Identify(folder.Path() + "/" + name + ".jpg"), "JPEG 64 48") << int(mode);
    }
}

// A JPEG the system refuses is said with the system's reason, as the other
// formats' are, and the dialog stays for another try.
TEST_F(SaveDialog, APresetSaveTheSystemRefusesSaysWhy) {
    WritePresets(80);
    auto d = Open();
    // The folder "gone" is never made, so creating the file fails with ENOENT, whose system text
    // ends the expected message.
    files.saveAnswers = {Out("gone/web")};
    Select(*d, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(plat::ToUtf8(boxes.boxes[0].text), "The file could not be saved: No such file or directory");
    EXPECT_EQ(d->m_nEndCode.load(), 0);
    EXPECT_EQ(d->m_pPresetList->m_nSelected, -1);
}

TEST_F(SaveDialog, InitialNamesFromTheStoredFolderOrTheDocument) {
    documentPath.clear();
    auto d = Open();
    EXPECT_EQ(d->InitialSaveName(kRegSaveOthers), u"");
    RegWriteString(kRegLastPath, kRegSaveOthers, u"/out/");
    EXPECT_EQ(d->InitialSaveName(kRegSaveOthers), u"/out/");
    // The dot in the folder's name checks that the extension is cut from the last path component
    // only: "a.b" stays whole while "raw.cr2" becomes "raw". The assignment may move the string's
    // buffer, hence the new pointer on the next line.
    documentPath = u"/photos/a.b/raw.cr2";
    d->m_pDocumentPath = documentPath.c_str();
    EXPECT_EQ(d->InitialSaveName(kRegSaveOthers), u"/out/raw");
    // Each kind of save remembers its own folder. Nothing was stored under the JPEG key, so the
    // document's folder is used there.
    EXPECT_EQ(d->InitialSaveName(kRegSaveJpg), u"/photos/a.b/raw");
}

TEST_F(SaveDialog, OtherFormatsGoByTheExtensionAndAskBeforeReplacing) {
    auto d = Open();
    files.saveAnswers = {Out("note.txt")};
    Tile(*d, CSaveDlg::kOtherTile);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(plat::ToUtf8(boxes.boxes[0].text),
              "Pictures cannot be saved as \"txt\" files. Choose PNG, BMP, TIFF, GIF, TGA, PCX or JPEG.");
    EXPECT_FALSE(plat::FileExists(Out("note.txt")));
    EXPECT_EQ(d->m_nEndCode.load(), 0);  // the dialog stays

    const std::u16string existing = Out("old.bmp");
    ASSERT_TRUE(plat::WriteFileAtomic(existing, "old", 3));
    // Only one answer is scripted. After the No the dialog asks for a name again, finds the script
    // empty and takes that as Cancel; the size of 3 bytes below shows that "old" was not replaced.
    files.saveAnswers = {existing};
    boxes.answers = {MB_RESULT_NO};
    Tile(*d, CSaveDlg::kOtherTile);  // No, then Cancel
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].buttons, MB_BUTTONS_YESNO);
    EXPECT_EQ(plat::GetFileSize(existing), 3);

    files.saveAnswers = {existing};
    boxes.answers = {MB_RESULT_YES};
    Tile(*d, CSaveDlg::kOtherTile);
    EXPECT_EQ(d->m_nEndCode.load(), 1);
    EXPECT_EQ(Identify(folder.Path() + "/old.bmp"), "BMP3 64 48");
}

TEST_F(SaveDialog, AFailedWriteKeepsTheOldFile) {
    auto d = Open();
    const std::u16string existing = Out("keep.bmp");
    ASSERT_TRUE(plat::WriteFileAtomic(existing, "old", 3));
    files.saveAnswers = {existing};
    boxes.answers = {MB_RESULT_YES};
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with EFBIG instead, and the save can report it.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again. A 64 by 48 picture takes
    // 9216 bytes at three bytes a pixel, well past 1000, so the write fails partway.
    small.rlim_cur = 1000;  // as on a full disk, even for root
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Tile(*d, CSaveDlg::kOtherTile);
    // The limit is lifted before the signal's old handling returns; in the other order a write in
    // between could end the test program. Both are process-wide, so they cover just the one save.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // The writer's reason follows the sentence.
    const std::string told = plat::ToUtf8(boxes.boxes.back().text);
    EXPECT_EQ(told.rfind("The file could not be saved: ", 0), 0u) << told;
    EXPECT_GT(told.size(), std::string("The file could not be saved: ").size()) << told;
    EXPECT_EQ(d->m_nEndCode.load(), 0);
    EXPECT_EQ(plat::GetFileSize(existing), 3);
}

// The save over the document, on a disk with room for the new picture but
// not for a second copy: the photo stays byte for byte with nothing beside
// it, and the user reads that the disk is full. With room, the photo is
// replaced once, with its EXIF in it.
TEST_F(SaveDialog, TheSaveInTheDocumentsFormatWritesPictureAndMetadataInOneStep) {
    SmallDisk disk(folder.Path() + "/disk");
    // A first small mount only finds out whether mounting is allowed here; the save lambda mounts
    // the disk again at the size each case needs.
    if (!disk.Mount(64))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    ASSERT_TRUE(picture.Create(600, 400));
    uint32_t noise = 1;
    for (uint32_t y = 0; y < 400; ++y)
        for (uint32_t x = 0; x < 600 * 4; ++x) {
            // Noise hardly compresses, so the files are large enough for the disk sizes below to
            // matter. The unsigned product wraps by design, and the upper 16 bits are taken
            // because the low bits of such a generator repeat after short periods. Here x counts
            // samples, not pixels, so every fourth one is alpha.
            noise = noise * 1664525u + 1013904223u;
            picture.Row(y)[x] = x % 4 == 3 ? 0xFFFF : uint16_t(noise >> 16);
        }
    for (const auto& [type, name] : {std::pair{IMAGE_FILE_JPEG, std::string("photo.jpg")},
                                     std::pair{IMAGE_FILE_TIFF, std::string("photo.tif")}}) {
        SCOPED_TRACE(name);
        const std::string made = folder.Path() + "/" + name;
        ASSERT_NE(SavePicture64(&picture, plat::FromUtf8(made).c_str(), false), 0);
        // The tag marks the metadata: finding "DiskMaker" in the saved file proves that the EXIF
        // data went in with the new picture. The original bytes are read after this step, as it
        // changes the file.
        ASSERT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-Make=DiskMaker", made}).exitCode, 0);
        const std::vector<uint8_t> original = ReadBytes(made);
        // On the second round exif still holds the JPEG's data, which must be released before the
        // TIFF's is read into it.
        ReleaseExifData(&exif);
        ASSERT_TRUE(ReadExif(&exif, plat::FromUtf8(made).c_str()));
        const std::string photo = disk.File(name);
        documentPath = plat::FromUtf8(photo);
        // Puts the untouched original on a disk of the given size and saves over it. The dialog is
        // gone when the lambda returns, so the checks that follow see the final state of the disk.
        const auto save = [&](uint64_t kib) {
            boxes.boxes.clear();
            EXPECT_TRUE(disk.Mount(kib));
            EXPECT_TRUE(WriteBytes(photo, original));
            auto d = Open();
            d->m_nDocumentType = type;
            return d->SaveInDocumentFormat();
        };
        // 64 MiB is ample room. This save also yields the size of the new file, from which the
        // tight disk of the next case is worked out.
        ASSERT_TRUE(save(64 * 1024));
        EXPECT_EQ(RunTool({"exiftool", "-s3", "-Make", photo}).output, "DiskMaker\n");
        EXPECT_EQ(Identify(photo).substr(Identify(photo).find(' ')), " 600 400");
        const uint64_t result = std::filesystem::file_size(photo);

        // Room for the original, the new file and half of another. If they took 1000 and 800 KiB,
        // the disk would have 2200: beside the original 1200 stay free, enough for one new file
        // but not for the 1600 of two.
        EXPECT_FALSE(save(SmallDisk::KiB(original.size()) + SmallDisk::KiB(result) + SmallDisk::KiB(result / 2)));
        EXPECT_EQ(ReadBytes(photo), original);
        EXPECT_EQ(disk.Names(), std::vector<std::string>{name}) << "nothing left beside it";
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const std::string told = plat::ToUtf8(boxes.boxes[0].text);
        const std::string full = std::strerror(ENOSPC);
        EXPECT_EQ(told.rfind("The file could not be saved: ", 0), 0u) << told;
        // Checks that the message ends with the system's text for a full disk. The min keeps the
        // start from going below zero when the message is shorter than that text.
        EXPECT_EQ(told.substr(told.size() - std::min(told.size(), full.size())), full) << told;
    }
}

// A photo made read-only (as files copied from cards often are) is left
// byte for byte by every save that would replace it, the user saying to
// replace it or not, and is told so in the words of the album's edits.
TEST_F(SaveDialog, AReadOnlyPhotoIsLeftAsItIsByEverySave) {
    WritePresets(80);
    const std::string photo = folder.Path() + "/beach.jpg";
    ASSERT_NE(SavePicture64(&picture, plat::FromUtf8(photo).c_str(), false), 0);
    // Replacing a file by a rename needs write permission on its folder, not on the file, so the
    // mode bits alone would not stop such a save; it has to look at them itself.
    ASSERT_EQ(chmod(photo.c_str(), 0444), 0);
    const std::vector<uint8_t> original = ReadBytes(photo);
    documentPath = plat::FromUtf8(photo);
    const struct {
        const char* name;
        std::function<bool(CTestSaveDlg&)> save;
    } saves[] = {
        {"in its own format",
         [](CTestSaveDlg& d) {
             d.m_nDocumentType = IMAGE_FILE_JPEG;
             return d.SaveInDocumentFormat();
         }},
        {"with a preset",
         [&](CTestSaveDlg& d) {
             files.saveAnswers = {documentPath};
             return d.SaveWithPreset(0);
         }},
        {"in another format",
         [&](CTestSaveDlg& d) {
             files.saveAnswers = {documentPath};
             return d.SaveOtherFormat();
         }},
    };
    for (const auto& s : saves) {
        SCOPED_TRACE(s.name);
        boxes.boxes.clear();
        // Yes is scripted for the saves that ask before replacing, to show that consent does not
        // override the read-only mode. The refusal is therefore looked for in the last box, not
        // the first.
        boxes.answers = {MB_RESULT_YES};
        auto d = Open();
        EXPECT_FALSE(s.save(*d));
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes.back().text, u"\"beach.jpg\" was left as it is: it is read-only.");
        EXPECT_EQ(d->m_nEndCode.load(), 0);
        EXPECT_EQ(ReadBytes(photo), original);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "nothing staged left: " << entry.path();
}

TEST_F(SaveDialog, TheJpegDialogHidesTheSaveDialogUntilItEnds) {
    auto d = Open();
    Tile(*d, CSaveDlg::kJpegTile);  // cancelled: back, unchanged
    EXPECT_TRUE(d->hiddenDuringRun);
    EXPECT_TRUE(d->m_bVisible.load());
    EXPECT_EQ(d->m_nEndCode.load(), 0);
    d->jpegResult = 1;
    Tile(*d, CSaveDlg::kJpegTile);
    EXPECT_EQ(d->jpegRuns, 2);
    EXPECT_EQ(d->m_nEndCode.load(), 1);
    EXPECT_EQ(d->m_savedPath, u"/chosen/by/the/jpeg/dialog.jpg");
    EXPECT_EQ(d->m_bFadeOutOnClose, 0);
}

// A picture of the dialog with two presets, for a person to look at; written
// only when ORBISCA_WRITE_SHOTS names a folder.
TEST_F(SaveDialog, Shot) {
    if (ShotsFolder().empty())
        GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
    WritePresets(80);
    auto d = Open();
    // Open does not run the dialog, so its opacity and visibility are set by hand for the picture.
    d->m_nAlpha = 255;
    d->SetVisible(true);
    SaveShot(d->m_rect, "save-dialog.png");
    d->Detach();
}

// The expected values follow from rounding the metadata to the nearest kilobyte: 600 bytes count
// as 1 and turn 100 into 99, while 300 count as 0. 5000 bytes count as 5, which would take 2 below
// zero, so the result stops at 1. A target of 0 without metadata stays 0 and is not raised to 1.
TEST(JpegTarget, MetadataIsTakenOffTheTargetDownToOneKilobyte) {
    const struct {
        int32_t kb;
        uint32_t metadata;
        int32_t expected;
    } cases[] = {{100, 0, 100}, {100, 1024, 99}, {100, 600, 99}, {100, 300, 100}, {1, 300, 1}, {2, 5000, 1}, {0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(JpegTargetAfterMetadata(c.kb, c.metadata), c.expected) << c.kb << " " << c.metadata;
}

}  // namespace
