// The staged save: a picture encoded beside its target gets the metadata and
// replaces the target once, keeping its permissions, attributes, group and
// links and writing through a link; a link that names no file is refused; a
// target replaced, removed or written to between the read and the commit
// (through the test seam), also keeping its size and date, or made
// read-only, is left as it is, and of several saves over one read photo one
// is made; nothing staged is left beside it, nor listed, even when the save
// is killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imagecore/metadata/ExifData.h"
#include "imagecore/OwnedString.h"
#include "imagecore/StagedSave.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/File.h"
#include "platform/FileReplace.h"
#include "platform/FolderScan.h"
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
// target becomes; the target keeps its mode, its desktop tags and its group,
// a link stays a link to it, and a second name of it shows the new picture.
TEST_F(StagedSaveTest, TheTargetIsWrittenOnceWithThePhotosMetadata) {
    for (const std::string extension : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(extension);
        const std::string target = folder_.File("result." + extension);
        ASSERT_TRUE(testjpeg::WriteBytes(target, {'o', 'l', 'd'}));
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(chown(target.c_str(), -1, 4242), 0);
        ASSERT_EQ(setxattr(target.c_str(), "user.xdg.tags", "sea", 3, 0), 0);
        const std::string link = folder_.File("link." + extension);
        std::filesystem::create_symlink(target, link);
        const std::string second = folder_.File("second." + extension);
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(linked ? "a second name" : "one name");
            if (linked) {
                ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
            }
            Bitmap32 picture;
            ASSERT_TRUE(testjpeg::MakePicture(&picture, linked ? 50 : 40, 30));
            CStagedSave save;
            ASSERT_TRUE(save.Begin(plat::FromUtf8(link)));
            ASSERT_NE(picture.SaveFile(save.Staged().c_str(), false), 0);
            ReleasePixels(&picture);
            EXPECT_EQ(save.Commit(&exif_, StagedMetadata::kTags), StagedSaveResult::kSaved);
            // Each name the photo has: its maker and size, as another program reads them.
            std::vector<std::string> read = {"exiftool", "-s3", "-Make", "-ImageSize", target};
            if (linked)
                read.push_back(second);
            const std::string each = linked ? "StagedMaker\n50x30\n" : "StagedMaker\n40x30\n";
            const std::string told = RunTool(read).output;
            EXPECT_NE(told.find(each), std::string::npos) << told;
            if (linked) {
                EXPECT_NE(told.find(each, told.find(each) + 1), std::string::npos) << told;
            }
            EXPECT_EQ(RunTool({"getfattr", "--absolute-names", "--only-values", "-n", "user.xdg.tags", target}).output,
                      "sea");
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_gid, 4242u);
            EXPECT_EQ(st.st_nlink, linked ? 2u : 1u);
            EXPECT_TRUE(std::filesystem::is_symlink(link));
        }
        for (const std::string& p : {link, target, second})
            std::filesystem::remove(p);
        EXPECT_EQ(Names(), std::vector<std::string>{"photo.jpg"}) << "nothing staged left";
    }
}

// A link that names no file, or a loop of links, is refused with the cause
// and stays a link: made a file, or its target created, it would hide that
// the place it names (a card or share not mounted) is missing.
TEST_F(StagedSaveTest, ALinkThatNamesNoFileIsRefusedWithTheCause) {
    const std::string dangling = folder_.File("gone.jpg"), loop = folder_.File("loop.jpg");
    std::filesystem::create_symlink(folder_.File("card/photo.jpg"), dangling);
    std::filesystem::create_symlink(loop, loop);
    for (const auto& [link, cause] : {std::pair{dangling, ENOENT}, std::pair{loop, ELOOP}}) {
        SCOPED_TRACE(link);
        CStagedSave save;
        EXPECT_FALSE(save.Begin(plat::FromUtf8(link)));
        EXPECT_EQ(save.Result(), StagedSaveResult::kFailed);
        EXPECT_EQ(save.Cause(), cause);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    EXPECT_FALSE(std::filesystem::exists(folder_.File("card")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"gone.jpg", "loop.jpg", "photo.jpg"}));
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
             if (!plat::IdentityOf(photo, &read))
                 return StagedSaveResult::kFailed;
             if (!save.Begin(photo, &read))
                 return save.Result();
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
        {"rewritten in place, keeping its size and date",
         [&](const std::u16string& target) {
             const std::string path = plat::ToUtf8(target);
             struct stat st {};
             stat(path.c_str(), &st);
             const int fd = open(path.c_str(), O_WRONLY);
             EXPECT_EQ(pwrite(fd, "\x7f", 1, off_t(original.size() - 3)), 1);
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             futimens(fd, times);
             close(fd);
         },
         StagedSaveResult::kChanged, [&] {
             std::vector<uint8_t> fixed = original;
             fixed[fixed.size() - 3] = 0x7f;
             return fixed;
         }()},
        {"made read-only", [](const std::u16string& target) { chmod(plat::ToUtf8(target).c_str(), 0444); },
         StagedSaveResult::kReadOnly, original},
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

// Four saves over one photo, each from the same read (four of the program's
// windows editing it at once), all reach their commit before any goes on:
// one is made, the others are told the photo changed, and the photo is the
// one save's picture, whole. The save made holds the photo's lock from its
// check to its replacement, so no other save checks in between.
TEST_F(StagedSaveTest, OfSeveralSavesOverOneReadPhotoOneIsMade) {
    static std::atomic<int> locked{0};
    locked = 0;
    const plat::ReplaceHook previous = plat::SetReplaceHookForTest([](plat::ReplaceStep step, const std::string& target) {
        if (step != plat::ReplaceStep::kChecked)
            return 0;  // the others wait for the lock meanwhile
        const int probe = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            ++locked;
        close(probe);
        return 0;
    });
    constexpr int kSaves = 4;
    const std::u16string photo = plat::FromUtf8(photo_);
    plat::FileIdentity read;
    ASSERT_TRUE(plat::IdentityOf(photo, &read));
    std::barrier all(kSaves);
    g_beforeCommit = [&](const std::u16string&) { all.arrive_and_wait(); };
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < kSaves; ++i)
        pictures.push_back(testexif::PlainJpeg(64, 48, uint32_t(20 + i)));
    std::vector<StagedSaveResult> results(kSaves, StagedSaveResult::kFailed);
    std::vector<std::thread> saves;
    for (int i = 0; i < kSaves; ++i)
        saves.emplace_back([&, i] {
            CStagedSave save;
            if (save.Begin(photo, &read) &&
                plat::WriteFileAtomic(save.Staged(), pictures[size_t(i)].data(), pictures[size_t(i)].size()))
                results[size_t(i)] = save.Commit(nullptr, StagedMetadata::kNone);
            else
                all.arrive_and_drop();
        });
    for (std::thread& t : saves)
        t.join();
    const auto made = std::find(results.begin(), results.end(), StagedSaveResult::kSaved);
    ASSERT_NE(made, results.end());
    EXPECT_EQ(std::count(results.begin(), results.end(), StagedSaveResult::kSaved), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), StagedSaveResult::kChanged), kSaves - 1);
    EXPECT_EQ(testjpeg::ReadBytes(photo_), pictures[size_t(made - results.begin())]);
    EXPECT_EQ(Names(), std::vector<std::string>{"photo.jpg"});
    plat::SetReplaceHookForTest(previous);
    EXPECT_EQ(locked.load(), 1);
}

// A save killed between its encode and its commit (stopped at the seam):
// while it lives, a listing of the folder shows nothing of it and leaves its
// staged picture; once it is dead, the next listing removes it, and the
// photo is as it was.
TEST_F(StagedSaveTest, ASaveKilledBeforeItsCommitLeavesNothing) {
    const std::vector<uint8_t> original = testjpeg::ReadBytes(photo_);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static int signal = -1;
        signal = ready[1];
        SetStagedCommitHookForTest([](const std::u16string&) {
            (void)!write(signal, "s", 1);
            for (;;)
                pause();  // killed here
        });
        CStagedSave save;
        Bitmap32 picture;
        if (testjpeg::MakePicture(&picture, 40, 30) && save.Begin(plat::FromUtf8(photo_)) &&
            picture.SaveFile(save.Staged().c_str(), false))
            save.Commit(&exif_, StagedMetadata::kTags);
        _exit(1);
    }
    // Killed and waited for whatever the test finds.
    struct Reaper {
        pid_t child;
        ~Reaper() {
            if (child > 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
    } reaper{child};
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const auto listed = [&] {
        std::vector<plat::FolderStat> entries;
        EXPECT_TRUE(plat::ScanFolder(plat::FromUtf8(folder_.Path() + "/"), entries));
        std::vector<std::string> names;
        for (const plat::FolderStat& e : entries)
            names.push_back(plat::ToUtf8(e.name));
        return names;
    };
    EXPECT_EQ(listed(), std::vector<std::string>{"photo.jpg"});
    const std::vector<std::string> live = Names();
    ASSERT_EQ(live.size(), 2u) << "the live save's staging folder stays";
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    reaper.child = 0;
    EXPECT_EQ(listed(), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(Names(), std::vector<std::string>{"photo.jpg"}) << "removed once no save holds it";
    EXPECT_EQ(testjpeg::ReadBytes(photo_), original);
}

}  // namespace stagedsavetest
