// Copies, moves, renames, deletion and the trash on real files the tests
// make (names that are not UTF-8 among them), and the storage kind of a path
// from a mount table the test writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "support/Namesakes.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before the caller goes on. An existing file is cut and rewritten. A folder that does
// not exist is not made, and the failed open goes unreported, so callers create folders first.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file is there.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The path's bytes are taken as UTF-8 here. The namesakes test, whose names are not all UTF-8,
// builds its wide paths with namesakes::Wide instead.
std::u16string U(const fs::path& path) { return plat::FromUtf8(path.string()); }

TEST(FileOps, RenameNeverReplacesAndDoesCaseOnlyRenames) {
    TempFolder dir;
    const fs::path a = fs::path(dir.Path()) / "a.jpg", b = fs::path(dir.Path()) / "b.jpg";
    Write(a, "A");
    Write(b, "B");
    // Both contents are read back after the refusal, since a false result alone would not show
    // that neither file was touched.
    EXPECT_FALSE(plat::RenameNoReplace(U(a), U(b)));
    EXPECT_EQ(Read(a), "A");
    EXPECT_EQ(Read(b), "B");
    const fs::path upper = fs::path(dir.Path()) / "A.jpg";
    // Only the case differs between the two names. The check that a.jpg is gone needs a
    // case-sensitive file system; elsewhere the old spelling would still find the renamed file.
    EXPECT_TRUE(plat::RenameNoReplace(U(a), U(upper)));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(Read(upper), "A");
    EXPECT_FALSE(plat::RenameNoReplace(U(a), U(b)));  // the source is gone
}

TEST(FileOps, NewNamesThatWouldLeaveTheFolderAreRefused) {
    // The length 3 keeps the NUL inside the last name. Built from the pointer alone, the string
    // would end at the NUL and be "a", which the loop below expects to be accepted.
    for (const std::u16string& name : std::vector<std::u16string>{u"", u".", u"..", u"/", u"a/b", std::u16string(u"a\0b", 3)})
        EXPECT_FALSE(plat::IsAcceptableNewName(name)) << plat::ToUtf8(name);
    // A leading dot or two is no reason to refuse: only the whole names "." and ".." are special,
    // so "..a" and ".hidden" pass.
    for (const std::u16string name : {u"a", u"..a", u"x y", u".hidden"})
        EXPECT_TRUE(plat::IsAcceptableNewName(name));
}

// Gives each test a fresh source and destination with exactly one clash: a.jpg is in both ("new"
// against "old"), while the folder sub is only in the source. Contents tell afterwards which file
// ended up where.
class Transfer : public ::testing::Test {
protected:
    // Making src/sub makes src as well, and each folder has to exist before Write puts a file in
    // it.
    void SetUp() override {
        fs::create_directories(src / "sub");
        Write(src / "a.jpg", "new");
        Write(src / "sub" / "b.png", "tree");
        fs::create_directories(dst);
        Write(dst / "a.jpg", "old");
    }
    // Transfers a.jpg first and sub second, giving the same answer to every conflict. The order
    // matters to the tests: the clash comes before the item that has none, so they can see whether
    // the transfer goes on after it.
    plat::FileTransferResult Run(bool move, plat::FileConflict answer) {
        plat::FileTransferHooks hooks;
        // The hooks hold `answer` and the fixture by reference, so they must not be called once
        // Run has returned.
        hooks.conflict = [&](const std::u16string& source) {
            asked.push_back(source);
            return answer;
        };
        hooks.progress = [&](int32_t p) { percents.push_back(p); };
        return plat::TransferFiles({U(src / "a.jpg"), U(src / "sub")}, U(dst), move, hooks);
    }
    TempFolder dir;
    // Members are initialised in the order they are declared, so `dir` has to stay above these two
    // paths, which are built from it.
    fs::path src = fs::path(dir.Path()) / "src", dst = fs::path(dir.Path()) / "dst";
    std::vector<std::u16string> asked;
    std::vector<int32_t> percents;
};

TEST_F(Transfer, SkippedConflictKeepsBothFilesAndTheRestGoesOn) {
    const auto r = Run(false, plat::FileConflict::kSkip);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.skipped, 1);
    // One question only, and it names the source file rather than the one in its way; sub meets
    // nothing in the destination.
    EXPECT_EQ(asked, std::vector<std::u16string>{U(src / "a.jpg")});
    EXPECT_EQ(Read(dst / "a.jpg"), "old");
    EXPECT_EQ(Read(src / "a.jpg"), "new");
    EXPECT_EQ(Read(dst / "sub" / "b.png"), "tree");
    // Two items make steps of 50, and the skipped one counts as a step too: 50 after a.jpg, 100
    // after sub.
    EXPECT_EQ(percents, (std::vector<int32_t>{50, 100}));
}

TEST_F(Transfer, ReplaceMovesTheNewContentInAndTheSourceOut) {
    const auto r = Run(true, plat::FileConflict::kReplace);
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(Read(dst / "a.jpg"), "new");
    EXPECT_FALSE(fs::exists(src / "a.jpg"));
    EXPECT_FALSE(fs::exists(src / "sub"));
    EXPECT_EQ(Read(dst / "sub" / "b.png"), "tree");
    // No temporary name is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 2);
}

TEST_F(Transfer, KeepBothAndStop) {
    auto r = Run(false, plat::FileConflict::kKeepBoth);
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(Read(dst / "a (2).jpg"), "new");
    EXPECT_EQ(Read(dst / "a.jpg"), "old");
    // The first run copied sub here. It has to go before the second run, or the check at the end
    // could not tell that copy from one made after the stop.
    fs::remove_all(dst / "sub");
    // The first run left the old a.jpg in place, so it clashes again. The stop comes at the first
    // item, which is why nothing counts as done.
    r = Run(false, plat::FileConflict::kStop);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.done, 0);
    EXPECT_FALSE(fs::exists(dst / "sub"));  // nothing after the stop
}

TEST_F(Transfer, FolderIntoItselfFailsAndStaysWhole) {
    // The destination lies inside the folder being moved. The refusal is counted as one failed
    // item, and b.png read at its old place shows that no part of the tree was moved.
    const auto r = plat::TransferFiles({U(src)}, U(src / "sub"), true, {});
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(Read(src / "sub" / "b.png"), "tree");
}

TEST(FileOps, TrashPutsTheFileAndItsInfoUnderTheDataHome) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An fs::path must not be built from a null pointer, so the test ends here when the variable
    // is not set.
    ASSERT_NE(dataHome, nullptr);
    // Beside the data home, so the home trash (same file system) takes it.
    const fs::path folder = fs::path(dataHome).parent_path() / "trash-source";
    fs::create_directories(folder);
    // The home trash serves the file systems of both the home and the data home.
    fs::create_directories(dataHome);
    fs::create_directories(std::getenv("HOME"));
    const fs::path file = folder / "gone.jpg";
    Write(file, "x");
    ASSERT_TRUE(plat::MoveToTrash(U(file)));
    EXPECT_FALSE(fs::exists(file));
    const fs::path trash = fs::path(dataHome) / "Trash";
    bool found = false;
    // Only the start of the name is compared, because the trash adds its own ending to an info
    // file and may alter a name that is already taken.
    for (const auto& e : fs::directory_iterator(trash / "info"))
        if (e.path().filename().string().rfind("gone", 0) == 0) {
            found = true;
            const std::string info = Read(e.path());
            EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
            EXPECT_NE(info.find("Path="), std::string::npos);
            // Removed so that a later run over the same data home cannot find this entry and pass
            // on it.
            fs::remove(e.path());
        }
    EXPECT_TRUE(found);
    fs::remove_all(trash / "files");
    EXPECT_FALSE(plat::MoveToTrash(U(folder / "never-there")));
}

// Each operation on one of two names that a lossy conversion would merge acts
// on that file only, and the result carries its exact bytes.
TEST(FileOps, NamesakesAreActedOnByTheirOwnBytes) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    fs::create_directories(dataHome);
    fs::create_directories(std::getenv("HOME"));
    // Beside the data home, so the home trash takes the files.
    const std::string folder = fs::path(dataHome).parent_path().string() + "/namesakes";
    const std::string other = folder + "/other";
    using Op = bool (*)(const std::u16string& path, const std::u16string& other);
    // The operations are plain function pointers, so the lambdas capture nothing: the file to act
    // on and the folder "other" reach them as arguments.
    const struct {
        const char* name;
        Op op;
        const char* landed;  // where the acted-on file's bytes end up, "" for gone; "=" keeps its name
    } ops[] = {
        {"delete", [](const std::u16string& p, const std::u16string&) { return plat::RemoveTree(p); }, ""},
        {"trash", [](const std::u16string& p, const std::u16string&) { return plat::MoveToTrash(p); }, ""},
        {"rename", [](const std::u16string& p, const std::u16string&) {
             return plat::RenameNoReplace(p, plat::JoinPath(plat::PathDirectory(p), u"new.jpg"));
         }, "new.jpg"},
        {"copy", [](const std::u16string& p, const std::u16string& o) {
             return plat::CopyTreeNoReplace(p, plat::JoinPath(o, plat::PathFileName(p)));
         }, "other/="},
        {"move", [](const std::u16string& p, const std::u16string& o) {
             return plat::MoveNoReplace(p, plat::JoinPath(o, plat::PathFileName(p)));
         }, "other/="},
    };
    for (const auto& c : ops) {
        for (const bool latin1 : {true, false}) {
            // Each of the ten runs (five operations, two names) starts from a new pair, since the
            // run before has moved, renamed or deleted one of them.
            fs::remove_all(folder);
            fs::create_directories(other);
            ASSERT_TRUE(namesakes::Write(folder, ".jpg", {'L'}, {'R'}));
            const std::string acted = latin1 ? namesakes::kLatin1 : namesakes::kReplaced;
            const std::string kept = latin1 ? namesakes::kReplaced : namesakes::kLatin1;
            const std::string content = latin1 ? "L" : "R";
            const std::string what = std::string(c.name) + (latin1 ? " latin-1" : " U+FFFD");
            EXPECT_TRUE(c.op(namesakes::Wide(folder + "/" + acted + ".jpg"), namesakes::Wide(other))) << what;
            // The namesake must still hold its own letter. An operation that reached the wrong
            // file, or wrote over this one, shows up here.
            EXPECT_EQ(ReadText(folder + "/" + kept + ".jpg"), latin1 ? "R" : "L") << what;
            std::string landed = c.landed;
            // For a copy of the Latin-1 name, "other/=" becomes "other/", that name's exact bytes
            // and ".jpg", so a result whose name was converted on the way is not found.
            if (landed == "other/=")
                landed = "other/" + acted + ".jpg";
            if (landed.empty()) {
                EXPECT_FALSE(fs::exists(folder + "/" + acted + ".jpg")) << what;
            } else {
                EXPECT_EQ(ReadText(folder + "/" + landed), content) << what;
                // Of the operations that leave the file somewhere, only the copy keeps the source;
                // after a rename or a move the old name must be gone.
                EXPECT_EQ(fs::exists(folder + "/" + acted + ".jpg"), std::string(c.name) == "copy") << what;
            }
        }
    }
    fs::remove_all(folder);
    fs::remove_all(fs::path(dataHome) / "Trash");
}

// Deleting a name that nothing has is a failure the caller can tell; inside a
// tree the delete goes on over what is there.
TEST(FileOps, DeletingWhatIsGoneFails) {
    TempFolder dir;
    const fs::path tree = fs::path(dir.Path()) / "tree";
    fs::create_directories(tree / "sub");
    Write(tree / "sub" / "a.jpg", "A");
    // The link's target does not exist. The delete has to remove the link itself, as following it
    // would find nothing and leave the tree non-empty.
    ASSERT_EQ(symlink("nowhere", (tree / "dangling").c_str()), 0);
    errno = 0;
    EXPECT_FALSE(plat::RemoveTree(U(fs::path(dir.Path()) / "never-there.jpg")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(plat::RemoveTree(U(tree)));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_FALSE(plat::RemoveTree(U(tree)));  // a second delete of the same
}

// Another program empties the folder while it is deleted: whatever it takes
// between our listing of a folder and our removal of what we listed is done,
// at every level. Something it adds is left, and that fails.
TEST(FileOps, DeletingAFolderThatIsEmptiedMeanwhileSucceeds) {
    // One step of interference: once the folder `listed` has been listed, the `removed` names are
    // deleted and then the `added` ones written. All names are relative to the deleted folder.
    struct Change {
        const char* listed;  // the folder whose listing the change follows ("" the deleted one)
        std::vector<const char*> removed, added;
    };
    const struct {
        const char* what;
        std::vector<Change> changes;
        int error;  // 0: deleted
    } cases[] = {
        {"files of the folder", {{"", {"a.jpg", "b.jpg"}, {}}}, 0},
        {"a sub-folder before it is reached", {{"", {"sub"}, {}}}, 0},
        {"files deep down", {{"sub", {"sub/c.jpg"}, {}}, {"sub/deep", {"sub/deep/d.jpg"}, {}}}, 0},
        {"a sub-folder after it was listed", {{"sub", {"sub"}, {}}}, 0},
        {"a folder while its own folder is listed", {{"sub/deep", {"sub"}, {}}}, 0},
        {"everything, the folder too", {{"", {""}, {}}}, 0},
        {"a file added meanwhile", {{"sub", {"sub/c.jpg"}, {"sub/late.jpg"}}}, ENOTEMPTY},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const fs::path tree = fs::path(dir.Path()) / "tree";
        fs::create_directories(tree / "sub" / "deep");
        fs::create_directories(tree / "empty");
        for (const char* file : {"a.jpg", "b.jpg", "sub/c.jpg", "sub/deep/d.jpg"})
            Write(tree / file, "x");
        // The hook stays set for the whole process and refers to `c` and `tree`, so it has to be
        // taken out before this round of the loop ends.
        plat::SetRemovalListedHookForTest([&](const std::string& folder) {
            const std::string listed = fs::relative(folder, tree).string();
            for (const Change& change : c.changes) {
                // fs::relative gives "." for the deleted folder itself, so the table's "" is
                // turned into "." before comparing.
                if (listed != (change.listed[0] ? change.listed : "."))
                    continue;
                // A name that is already gone is no error for remove_all. The name "" stands for
                // the tree itself, which is how one case takes everything away.
                for (const char* name : change.removed)
                    fs::remove_all(tree / name);
                for (const char* name : change.added)
                    Write(tree / name, "new");
            }
        });
        errno = 0;
        const bool deleted = plat::RemoveTree(U(tree));
        // Saved before the hook is reset, as that call or the checks could change errno.
        // Successful cases expect 0, so the delete may not leave behind the ENOENT of an entry
        // that vanished.
        const int error = errno;
        plat::SetRemovalListedHookForTest(nullptr);
        EXPECT_EQ(deleted, c.error == 0) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (c.error == 0) {
            EXPECT_FALSE(fs::exists(tree)) << c.what;
        } else {
            // Only what was added is left, with the folders that hold it.
            EXPECT_TRUE(fs::exists(tree / "sub" / "late.jpg")) << c.what;
            // The added file makes the delete fail but does not end it: its siblings and the other
            // folders are removed all the same.
            EXPECT_FALSE(fs::exists(tree / "a.jpg")) << c.what;
            EXPECT_FALSE(fs::exists(tree / "sub" / "deep")) << c.what;
        }
    }
}

TEST(FileOps, MountKinds) {
    using K = plat::MountKind;
    // Some rows differ in one respect on purpose. "/mediafiles" shares its first letters with
    // "/media" but does not lie in it, and a disc under "/media" is optical, not merely removable.
    const struct {
        const char *type, *dir, *device;
        bool removable;
        K kind;
    } cases[] = {
        {"ext4", "/", "/dev/sda1", false, K::kFixed},
        {"ext4", "/home", "/dev/nvme0n1p2", false, K::kFixed},
        {"vfat", "/media/u/STICK", "/dev/sdb1", false, K::kRemovable},
        {"exfat", "/run/media/u/CARD", "/dev/mmcblk0p1", false, K::kRemovable},
        {"ext4", "/mnt/usb", "/dev/sdc1", true, K::kRemovable},
        {"ext4", "/mediafiles", "/dev/sda3", false, K::kFixed},
        {"nfs4", "/net/share", "server:/export", false, K::kNetwork},
        {"cifs", "/mnt/win", "//server/share", false, K::kNetwork},
        {"fuse.sshfs", "/mnt/ssh", "u@host:", false, K::kNetwork},
        {"iso9660", "/media/u/DISC", "/dev/sr0", false, K::kOptical},
        {"udf", "/mnt/dvd", "/dev/sr0", false, K::kOptical},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::ClassifyMount(c.type, c.dir, c.device, c.removable), c.kind) << c.dir;

    TempFolder dir;
    const std::string table = dir.Path() + "/mounts";
    // Each line gives the device, the folder and the type, in that order, while ClassifyMount
    // takes the type first and the device last.
    Write(table, "/dev/sda1 / ext4 rw 0 0\n"
                 "/dev/sdb1 /media/u/STICK vfat rw 0 0\n"
                 "srv:/x /media/u/STICK/net nfs rw 0 0\n"
                 "/dev/sda2 /data ext4 rw 0 0\n");
    plat::SetMountTableForTest(table);
    EXPECT_EQ(plat::MountKindOf(u"/data/a.jpg"), K::kFixed);
    EXPECT_EQ(plat::MountKindOf(u"/datax/a.jpg"), K::kFixed);
    EXPECT_EQ(plat::MountKindOf(u"/media/u/STICK/a.jpg"), K::kRemovable);
    // Three mounts contain this path: "/", the stick and the share mounted inside the stick. The
    // deepest one decides, hence network, while the file one level up is on removable storage.
    EXPECT_EQ(plat::MountKindOf(u"/media/u/STICK/net/a.jpg"), K::kNetwork);
    // The setting outlives the test but the table file goes with `dir`, so a later lookup must not
    // be left pointing at it.
    plat::SetMountTableForTest("");
}

}  // namespace
