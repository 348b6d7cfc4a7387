// A finished file taking the place of another keeps what its writer did not
// make: extended attributes and ACLs, owner and group, hard links, and never
// gains permission bits; a full disk refuses a write in place before the
// target is touched; the staging folders of saves are never listed, and one a
// save cut short left goes at the next listing unless a live save holds it.
#include "platform/FileReplace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/FolderList.h"
#include "platform/FolderScan.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunTool.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempFolder.h"

namespace filereplacetest {

using namespace plat;

// An access ACL as the system stores it: the owner, one more user (uid
// 4321), the group, the mask and the others.
std::string AclValue(uint16_t userPermissions) {
    std::string value;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value += char((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // version
    const struct {
        uint16_t tag, permissions;
        uint32_t id;
    } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, userPermissions, 4321}, {0x04, 4, 0xFFFFFFFF},
                   {0x10, 6, 0xFFFFFFFF}, {0x20, 4, 0xFFFFFFFF}};
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return value;
}

bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// Every extended attribute of the file, as another program reads them.
std::string Attributes(const std::string& path) {
    const ToolResult dump = RunTool({"getfattr", "--absolute-names", "-d", "-m", "-", "-e", "hex", path});
    return dump.exitCode == 0 ? dump.output : "getfattr failed: " + dump.output;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// `bytes` finished in a staging folder beside `target`, as a save writes it.
std::u16string Finished(CStagingFolder& staging, const std::string& target, const std::string& bytes) {
    if (!staging.Create(PathDirectory(FromNativePath(target))))
        return {};
    const std::u16string path = JoinPath(staging.Path(), u"photo.jpg");
    return WriteFileAtomic(path, bytes.data(), bytes.size()) ? path : std::u16string();
}

// Each way a photo carries what a save did not make; the save keeps it. As
// root any owner and group can be given; a file system that takes no
// attributes or ACLs skips those cases.
TEST(FileReplace, TheTargetKeepsWhatTheSaveDidNotMake) {
    const struct {
        const char* name;
        std::function<bool(const std::string& folder, const std::string& target)> setUp;
        bool inPlace;  // the target's own inode is written
    } cases[] = {
        {"tags, rating, origin and an ACL",
         [](const std::string&, const std::string& t) {
             return SetAttribute(t, "user.xdg.tags", "family,sea") && SetAttribute(t, "user.rating", "5") &&
                    SetAttribute(t, "user.xdg.origin.url", "https://example.org/p.jpg") &&
                    SetAttribute(t, "system.posix_acl_access", AclValue(6));
         },
         false},
        {"a folder's default ACL the photo does not have",
         [](const std::string& folder, const std::string&) {
             return SetAttribute(folder, "system.posix_acl_default", AclValue(7));
         },
         false},
        {"another group", [](const std::string&, const std::string& t) { return ::chown(t.c_str(), -1, 4242) == 0; },
         false},
        {"another owner, set-id bits",
         [](const std::string&, const std::string& t) {
             return ::chown(t.c_str(), 4243, 4242) == 0 && ::chmod(t.c_str(), 06755) == 0;
         },
         false},
        {"a second hard link",
         [](const std::string& folder, const std::string& t) {
             return ::link(t.c_str(), (folder + "/other name.jpg").c_str()) == 0;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string target = folder / "photo.jpg";
        ASSERT_TRUE(WriteBytes(target, {'o', 'l', 'd'}));
        ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
        if (!c.setUp(folder.Path(), target)) {
            ADD_FAILURE() << "the system refused the set-up: " << std::strerror(errno);
            continue;
        }
        const struct stat before = StatOf(target);
        const std::string attributes = Attributes(target);
        CStagingFolder staging;
        const std::u16string from = Finished(staging, target, "new picture");
        ASSERT_FALSE(from.empty());
        EXPECT_EQ(ReplaceWithFile(from, FromNativePath(target)), ReplaceResult::kReplaced);
        staging.Remove();

        EXPECT_EQ(ReadText(target), "new picture");
        const struct stat after = StatOf(target);
        EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(Attributes(target), attributes);
        if (c.inPlace) {
            EXPECT_EQ(ReadText(folder / "other name.jpg"), "new picture");
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), c.inPlace ? 2u : 1u) << "nothing staged left";
    }
}

// Another user who may write the photo but not give a file its owner (not
// root) writes it in place: the owner stays, and the set-id bits, which
// belong to that owner, are never carried to a file of this user.
TEST(FileReplace, AnotherUsersPhotoKeepsItsOwnerAndGainsNoBits) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another owner";
    TempFolder folder;
    const std::string shared = folder / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string target = shared + "/photo.jpg";
    ASSERT_TRUE(WriteBytes(target, {'o', 'l', 'd'}));
    ASSERT_EQ(::chmod(target.c_str(), 06777), 0);
    const struct stat before = StatOf(target);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(90);
        CStagingFolder staging;
        const std::u16string from = Finished(staging, target, "new picture");
        ::_exit(from.empty() ? 91 : int(ReplaceWithFile(from, FromNativePath(target))));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), int(ReplaceResult::kReplaced));
    EXPECT_EQ(ReadText(target), "new picture");
    const struct stat after = StatOf(target);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & ~before.st_mode, 0u) << std::oct << after.st_mode;
    EXPECT_EQ(after.st_mode & (S_ISUID | S_ISGID), 0u) << std::oct << after.st_mode;
}

// A photo with a second link is written in place, which needs room for the
// new bytes beside the finished file: on a disk without it the photo stays
// whole under both names and the cause is the system's; with room it is
// written.
TEST(FileReplace, AFullDiskLeavesALinkedPhotoWhole) {
    TempFolder folder;
    SmallDisk disk(folder / "disk");
    const std::string old(8192, 'o'), picture(96 * 1024, 'n');
    for (const uint64_t kib : {SmallDisk::KiB(old.size()) + SmallDisk::KiB(picture.size()) + 8,
                               SmallDisk::KiB(old.size()) + 2 * SmallDisk::KiB(picture.size()) + 8}) {
        if (!disk.Mount(kib))
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        const std::string target = disk.File("photo.jpg");
        ASSERT_TRUE(WriteBytes(target, std::vector<uint8_t>(old.begin(), old.end())));
        ASSERT_EQ(::link(target.c_str(), disk.File("linked.jpg").c_str()), 0);
        CStagingFolder staging;
        const std::u16string from = Finished(staging, target, picture);
        ASSERT_FALSE(from.empty());
        errno = 0;
        const ReplaceResult result = ReplaceWithFile(from, FromNativePath(target));
        const int cause = errno;
        staging.Remove();
        const bool room = kib > SmallDisk::KiB(old.size()) + SmallDisk::KiB(picture.size()) + 8;
        EXPECT_EQ(result, room ? ReplaceResult::kReplaced : ReplaceResult::kFailed) << kib;
        if (!room) {
            EXPECT_EQ(cause, ENOSPC);
        }
        EXPECT_EQ(ReadText(target), room ? picture : old);
        EXPECT_EQ(ReadText(disk.File("linked.jpg")), room ? picture : old);
        EXPECT_EQ(disk.Names(), (std::vector<std::string>{"linked.jpg", "photo.jpg"}));
    }
}

// Both listings leave out staging folders; they remove one no live save
// holds (a save killed before its commit), but never one a live save holds,
// one of another user, or a folder that only looks like one.
TEST(FileReplace, ListingsHideStagingFoldersAndRemoveAbandonedOnes) {
    for (const bool scan : {false, true}) {
        SCOPED_TRACE(scan ? "ScanFolder" : "ListFolder");
        TempFolder folder;
        ASSERT_TRUE(WriteBytes(folder / "photo.jpg", {'p'}));
        CStagingFolder live;
        ASSERT_TRUE(live.Create(FromNativePath(folder.Path())));
        ASSERT_TRUE(WriteBytes(ToNativePath(JoinPath(live.Path(), u"photo.jpg")), {'l'}));
        const std::string abandoned = folder / ".orbisca-save-k1ll3d0000";
        const std::string others = folder / ".orbisca-save-0th3rs0000";
        const std::string lookalike = folder / ".orbisca-save-Short";
        for (const std::string& f : {abandoned, others, lookalike}) {
            ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
            ASSERT_TRUE(WriteBytes(f + "/photo.jpg", {'s'}));
        }
        ASSERT_EQ(::chown(others.c_str(), 4243, 4243), 0);

        std::vector<std::u16string> names;
        if (scan) {
            std::vector<FolderStat> entries;
            ASSERT_TRUE(ScanFolder(FromNativePath(folder.Path() + "/"), entries));
            for (const FolderStat& e : entries)
                names.push_back(e.name);
            std::sort(names.begin(), names.end());
        } else {
            std::vector<FolderEntry> entries;
            ASSERT_TRUE(ListFolder(FromNativePath(folder.Path()), entries));
            for (const FolderEntry& e : entries)
                names.push_back(e.name);
        }
        EXPECT_EQ(names, (std::vector<std::u16string>{u".orbisca-save-Short", u"photo.jpg"}));
        EXPECT_FALSE(std::filesystem::exists(abandoned));
        EXPECT_TRUE(std::filesystem::exists(others + "/photo.jpg"));
        EXPECT_TRUE(std::filesystem::exists(lookalike + "/photo.jpg"));
        const std::string held = ToNativePath(live.Path());
        EXPECT_EQ(ReadText(held + "/photo.jpg"), "l");
        live.Remove();
        EXPECT_FALSE(std::filesystem::exists(held));
    }
}

}  // namespace filereplacetest
