// The staged save: a picture encoded beside its target gets the metadata and
// replaces the target once, keeping its permissions and writing through a
// link; a target replaced, removed or written to between the read and the
// commit (through the test seam), or made read-only, is left as it is, and
// nothing is left beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imagecore/ExifData.h"
#include "imagecore/OwnedString.h"
#include "imagecore/StagedSave.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

namespace stagedsavetest {

std::function<void(const std::u16string&)> g_beforeCommit;

void CallBeforeCommit(const std::u16string& target) {
    if (g_beforeCommit)
        g_beforeCommit(target);
}

class StagedSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SetStagedCommitHookForTest(CallBeforeCommit);
        photo_ = folder_.File("photo.jpg");
        ASSERT_TRUE(testjpeg::WriteBytes(photo_, testexif::PlainJpeg(64, 48, 3)));
        ASSERT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-Make=StagedMaker", photo_}).exitCode, 0);
        InitExifData(&exif_);
        ASSERT_TRUE(ReadExif(&exif_, plat::FromUtf8(photo_).c_str()));
    }
    void TearDown() override {
        SetStagedCommitHookForTest(previous_);
        g_beforeCommit = nullptr;
        ReleaseExifData(&exif_);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Make(const std::string& path) {
        return RunTool({"exiftool", "-s3", "-Make", path}).output;
    }

    TempFolder folder_;
    std::string photo_;
    CExifData exif_;
    StagedCommitHook previous_ = nullptr;
};

// Each format that carries metadata gets the photo's, in the one file the
// target becomes; the target keeps its mode, a link stays a link to it.
TEST_F(StagedSaveTest, TheTargetIsWrittenOnceWithThePhotosMetadata) {
    for (const std::string extension : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(extension);
        const std::string target = folder_.File("result." + extension);
        ASSERT_TRUE(testjpeg::WriteBytes(target, {'o', 'l', 'd'}));
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        const std::string link = folder_.File("link." + extension);
        std::filesystem::create_symlink(target, link);
        Bitmap32 picture;
        ASSERT_TRUE(testjpeg::MakePicture(&picture, 40, 30));
        CStagedSave save;
        ASSERT_TRUE(save.Begin(plat::FromUtf8(link)));
        ASSERT_NE(picture.SaveFile(save.Staged().c_str(), false), 0);
        ReleasePixels(&picture);
        EXPECT_EQ(save.Commit(&exif_, StagedMetadata::kTags), StagedSaveResult::kSaved);
        EXPECT_EQ(Make(target), "StagedMaker\n");
        EXPECT_EQ(RunTool({"identify", "-format", "%w %h", target}).output, "40 30");
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        std::filesystem::remove(link);
        std::filesystem::remove(target);
        EXPECT_EQ(Names(), std::vector<std::string>{"photo.jpg"}) << "nothing staged left";
    }
}

// Between the read and the commit another program moves a newer file over
// the photo, removes it, or writes into it; or the photo is read-only. Each
// time the photo stays as that program left it, the edit (or the tag dropped
// on it) is told as not written, and nothing is left beside it.
TEST_F(StagedSaveTest, APhotoChangedOrReadOnlyIsLeftAsItIs) {
    const std::vector<uint8_t> original = testjpeg::ReadBytes(photo_);
    const std::vector<uint8_t> newer = testexif::PlainJpeg(64, 48, 9);
    const std::string newerPath = folder_.File("newer.jpg");
    const std::u16string photo = plat::FromUtf8(photo_);
    const struct {
        const char* name;
        std::function<StagedSaveResult()> write;
        std::function<bool()> written;
    } writers[] = {
        {"edit",
         [&] {
             plat::FileIdentity read;
             CStagedSave save;
             if (!plat::IdentityOf(photo, &read) || !save.Begin(photo, &read))
                 return StagedSaveResult::kFailed;
             SetOwnedString(&exif_.artist, u"Someone");
             return save.Commit(&exif_, StagedMetadata::kEdit);
         },
         [&] { return RunTool({"exiftool", "-s3", "-Artist", photo_}).output == "Someone\n"; }},
        {"tag",
         [&] {
             StagedSaveResult written = StagedSaveResult::kSaved;
             CStagedSave save;
             const int added = AddPhotoTag(&exif_, photo.c_str(), u"sea", &save, &written);
             EXPECT_EQ(added == ADD_TAG_WRITTEN, written == StagedSaveResult::kSaved);
             return written;
         },
         [&] {
             CExifData back;
             InitExifData(&back);
             const bool tagged = ReadExif(&back, photo.c_str()) && back.photoTags &&
                                 std::u16string(back.photoTags) == u"sea";
             ReleaseExifData(&back);
             return tagged;
         }},
    };
    const struct {
        const char* name;
        std::function<void(const std::u16string&)> meanwhile;
        StagedSaveResult result;
        std::vector<uint8_t> left;  // the photo afterwards; empty when gone
    } cases[] = {
        {"replaced",
         [&](const std::u16string& target) {
             testjpeg::WriteBytes(newerPath, newer);
             std::filesystem::rename(newerPath, plat::ToUtf8(target));
         },
         StagedSaveResult::kChanged, newer},
        {"removed", [](const std::u16string& target) { std::filesystem::remove(plat::ToUtf8(target)); },
         StagedSaveResult::kChanged, {}},
        {"written into",
         [&](const std::u16string& target) {
             std::vector<uint8_t> longer = original;
             longer.push_back(0);
             testjpeg::WriteBytes(plat::ToUtf8(target), longer);
         },
         StagedSaveResult::kChanged, [&] {
             std::vector<uint8_t> longer = original;
             longer.push_back(0);
             return longer;
         }()},
        {"read-only", nullptr, StagedSaveResult::kReadOnly, original},
    };
    for (const auto& w : writers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            ASSERT_TRUE(testjpeg::WriteBytes(photo_, original));
            ASSERT_EQ(chmod(photo_.c_str(), c.meanwhile ? 0644 : 0444), 0);
            g_beforeCommit = c.meanwhile;
            EXPECT_EQ(w.write(), c.result);
            g_beforeCommit = nullptr;
            EXPECT_EQ(testjpeg::ReadBytes(photo_), c.left);
            EXPECT_EQ(Names(), c.left.empty() ? std::vector<std::string>{} : std::vector<std::string>{"photo.jpg"});
        }
        // Unchanged, the same write is made.
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(testjpeg::WriteBytes(photo_, original));
        ASSERT_EQ(chmod(photo_.c_str(), 0644), 0);
        EXPECT_EQ(w.write(), StagedSaveResult::kSaved);
        EXPECT_TRUE(w.written());
        EXPECT_EQ(Names(), std::vector<std::string>{"photo.jpg"});
    }
}

}  // namespace stagedsavetest
