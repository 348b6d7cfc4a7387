// A finished file taking the place of another keeps what its writer did not
// make: extended attributes and ACLs, owner and group, hard links, and never
// gains permission bits. A write in place (a photo with other names, or
// another owner's) cut or failing at any point leaves every name of the
// photo whole, old or new, whatever happens before the program looks again,
// and a failure says so; no later save is undone, no only whole copy lost; a
// full disk refuses it before an old byte changes, also where the disk is
// far smaller than a sparse photo; another program's lock of any kind is
// waited for only until the seam says the wait is over. The listings never
// show staging folders, and remove of them only what a save cut short wrote.
#include "platform/FileReplace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/FolderList.h"
#include "platform/FolderScan.h"
#include "platform/InPlaceJournal.h"
#include "platform/OpenWriteList.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunTool.h"
#include "tests/support/ScopedEnv.h"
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

// `bytes` finished in a staging folder beside `target`, as a save writes them.
bool Stage(CStagingFolder& staging, const std::string& target, const std::string& bytes) {
    const std::u16string wide = FromNativePath(target);
    return staging.Create(PathDirectory(wide), PathFileName(wide)) &&
           WriteFileAtomic(staging.File(), bytes.data(), bytes.size());
}

// Saves `bytes` over `target` as a save does; errno holds a failure's cause.
ReplaceResult SaveOver(const std::string& target, const std::string& bytes) {
    CStagingFolder staging;
    if (!Stage(staging, target, bytes))
        return ReplaceResult::kFailed;
    const ReplaceResult result = staging.Replace();
    const int cause = errno;
    staging.Remove();
    errno = cause;
    return result;
}

// Every name below `folder`, folders too, relative and sorted: what a save left.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `work` in a child process, as another user (nobody) when asked; its
// exit code, -1 when it did not end by itself.
int InChild(bool asNobody, const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        ::_exit(work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A save's end as a child's exit code: the result and its cause.
constexpr int kCut = 0x40;
int Ended(ReplaceResult result, int cause) {
    return int(result) | (result == ReplaceResult::kFailed && cause == EIO ? 0x10 : 0);
}
const int kReplaced = Ended(ReplaceResult::kReplaced, 0);
const int kFailedWithEio = Ended(ReplaceResult::kFailed, EIO);

// Bytes that differ from the other pattern's at every offset.
std::string Pattern(size_t length, uint8_t flip) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char(uint8_t(i % 251) ^ flip);
    return bytes;
}

// What the test's hook does at the points of a write in place.
struct Points {
    int cutAt = -1;   // the process ends there, as killed
    int failAt = -1;  // the write fails there with EIO
    int putBack = 0;  // the errno putting the old bytes back fails with
    int seen = 0;
};
Points g_points;

int AtPoint(ReplaceStep step, const std::string&) {
    if (step == ReplaceStep::kPutBack)
        return g_points.putBack;
    if (step != ReplaceStep::kInPlace)
        return 0;
    const int point = g_points.seen++;
    if (point == g_points.cutAt)
        ::_exit(kCut);
    return point == g_points.failAt ? EIO : 0;
}

class HookGuard {
public:
    explicit HookGuard(ReplaceHook hook) : previous_(SetReplaceHookForTest(hook)) {}
    ~HookGuard() { SetReplaceHookForTest(previous_); }

private:
    ReplaceHook previous_;
};

// The photo's own group and mode, which copies of it keep: another owner's
// photo is written by the saving user (nobody) through this group.
constexpr gid_t kPhotoGroup = 65534;
constexpr mode_t kPhotoMode = 0660;

// A disk that came back under another number, as the write's record and list see it.
uint64_t OtherDevice(uint64_t device) { return device ^ 0x5a5a; }

// The photos a save writes in place, each several blocks (64 KiB) long.
struct Layout {
    const char* name;
    size_t oldBytes, newBytes;
    bool otherOwner;  // another user's photo in a shared folder, saved by nobody; else a linked one
    bool meanwhile;   // the things that happen after a cut are tried on it too
};
const Layout kLayouts[] = {
    {"linked, growing", 80 << 10, 180 << 10, false, true},
    {"linked, shrinking", 180 << 10, 80 << 10, false, false},
    {"linked, empty before", 0, 100 << 10, false, false},
    {"another owner's, growing", 80 << 10, 150 << 10, true, true},
};

// The notices of the recovery in this process since the last call: their
// kinds and the copies' names.
std::vector<std::string> Told() {
    std::vector<std::string> told;
    for (const PutBackNotice& notice : TakePutBackNotices()) {
        std::string line = notice.kind == PutBackNotice::kWrittenSince ? "written since: "
                           : notice.kind == PutBackNotice::kCannotTell ? "cannot tell: "
                                                                       : "not found: ";
        line += std::filesystem::path(ToNativePath(notice.oldCopy)).filename().string();
        if (!notice.newCopy.empty())
            line += ", " + std::filesystem::path(ToNativePath(notice.newCopy)).filename().string();
        told.push_back(line);
    }
    return told;
}

// A folder with the layout's photo in it, by all its names (the second in a
// folder of its own when asked): on a disk in memory where one can be
// mounted, whose writes reach no disk. The photo may be read by its owner
// and its group only (another owner's by the saving user's group). The
// saving user's data folder, with the list of open writes, is the test's own.
class PhotoFolder {
public:
    explicit PhotoFolder(const Layout& layout, bool otherFolder = false)
        : otherOwner_(layout.otherOwner), old_(Pattern(layout.oldBytes, 0)), new_(Pattern(layout.newBytes, 0x80)) {
        disk_.Mount(16 << 10);
        place_ = disk_.Path() + (otherOwner_ ? "/shared" : "/photos");
        EXPECT_EQ(::mkdir(place_.c_str(), 0777), 0);
        EXPECT_EQ(::chmod(place_.c_str(), otherOwner_ ? 01777 : 0755), 0);
        names_ = {place_ + "/photo.jpg"};
        EXPECT_TRUE(WriteBytes(names_[0], std::vector<uint8_t>(old_.begin(), old_.end())));
        EXPECT_EQ(::chown(names_[0].c_str(), 0, kPhotoGroup), 0);
        EXPECT_EQ(::chmod(names_[0].c_str(), kPhotoMode), 0);
        if (!otherOwner_) {
            second_ = otherFolder ? place_ + "/other" : place_;
            if (otherFolder) {
                EXPECT_EQ(::mkdir(second_.c_str(), 0755), 0);
            }
            names_.push_back(second_ + "/other name.jpg");
            EXPECT_EQ(::link(names_[0].c_str(), names_[1].c_str()), 0);
        }
        EXPECT_EQ(::mkdir(data_.c_str(), 0777), 0);
        EXPECT_EQ(::chmod(data_.c_str(), 0777), 0);
    }
    ~PhotoFolder() { WaitForPutBacks(); }
    static bool Possible(const Layout& layout) { return !layout.otherOwner || ::geteuid() == 0; }

    // The save with the hook's points set: in a child where it is cut or
    // saved by another user.
    int Save(const Points& points, bool otherDevice = false) {
        const auto save = [&] {
            g_points = points;
            const HookGuard hook(AtPoint);
            const RecordedDeviceHook device = SetRecordedDeviceHookForTest(otherDevice ? OtherDevice : nullptr);
            const ReplaceResult result = SaveOver(names_[0], new_);
            const int cause = errno;
            SetRecordedDeviceHookForTest(device);
            return Ended(result, cause);
        };
        return otherOwner_ || points.cutAt >= 0 ? InChild(otherOwner_, save) : save();
    }
    // How many points a whole save of this photo passes (a save made here).
    int CountPoints() {
        return InChild(otherOwner_, [&] {
            g_points = {};
            const HookGuard hook(AtPoint);
            return SaveOver(names_[0], new_) == ReplaceResult::kReplaced ? g_points.seen : -1;
        });
    }
    // As the user who saved: `work` here, or in a child as that other user,
    // and then the journal's thread is waited for.
    void AsSaver(const std::function<void()>& work) {
        const auto run = [&] {
            work();
            WaitForPutBacks();
            return 0;
        };
        if (otherOwner_) {
            EXPECT_EQ(InChild(true, run), 0);
        } else {
            run();
        }
    }
    // The listing of the photo's folder (or of its second name's) by the user who saved.
    void List(bool second = false) { ListAt(second ? second_ : place_); }
    void ListAt(const std::string& folder) {
        AsSaver([&] {
            std::vector<FolderStat> entries;
            EXPECT_TRUE(ScanFolder(FromNativePath(folder), entries));
        });
    }
    // The saving user's next start.
    void Start() { AsSaver([] { RecoverCutWrites(); }); }

    // What each name holds: "old", "new", "theirs" or "neither".
    std::vector<std::string> Held() const {
        std::vector<std::string> held;
        for (const std::string& name : names_) {
            const std::string bytes = ReadText(name);
            held.push_back(bytes == old_ ? "old" : bytes == new_ ? "new" : bytes == theirs_ ? "theirs" : "neither");
        }
        return held;
    }
    // "old" or "new" when every name holds that whole, else what they hold.
    std::string Holds() const {
        std::string held;
        for (const std::string& which : Held()) {
            if (held.empty())
                held = which;
            else if (held.find(which) == std::string::npos)
                held += " and " + which;
        }
        return held;
    }
    // Whether the photo's folder holds the photo's names alone (and the
    // folders they are in), and the copies of the old and new bytes beside
    // them that are asked for, each whole; the list of open writes is empty,
    // and the user was told of the copies (where the recovery ran here), as
    // `kind` says (else as a photo written since, or one not found).
    bool Clean(bool oldCopy = false, bool newCopy = false, const char* kind = nullptr) const {
        std::set<std::string> expected;
        for (const std::string& name : names_)
            for (auto at = std::filesystem::relative(name, place_); !at.empty(); at = at.parent_path())
                expected.insert(at.string());
        std::string told;
        for (const auto& [wanted, copy, holds] : {std::tuple{oldCopy, "photo (old copy).jpg", &old_},
                                                   std::tuple{newCopy, "photo (new copy).jpg", &new_}}) {
            if (!wanted)
                continue;
            expected.insert(copy);
            EXPECT_EQ(ReadText(place_ + "/" + copy), *holds) << copy;
            // No wider than the photo: its group (this user's, or taken by root) and its bits.
            const struct stat st = StatOf(place_ + "/" + copy);
            EXPECT_EQ(st.st_mode & 07777, kPhotoMode) << copy;
            EXPECT_EQ(st.st_gid, kPhotoGroup) << copy;
            const std::string first = kind ? std::string(kind) + ": " : newCopy ? "not found: " : "written since: ";
            told += (told.empty() ? first : ", ") + std::string(copy);
        }
        const std::vector<std::string> left = Tree(place_);
        EXPECT_EQ(left, std::vector<std::string>(expected.begin(), expected.end()));
        EXPECT_EQ(ReadOpenWrites().size(), 0u) << "a write left in the list";
        if (!otherOwner_) {
            EXPECT_EQ(Told(), told.empty() ? std::vector<std::string>{} : std::vector<std::string>{told});
        }
        return left == std::vector<std::string>(expected.begin(), expected.end());
    }

    // What happens to the photo before the program looks again.
    void Rename(size_t index, const std::string& to) {
        EXPECT_EQ(::rename(names_[index].c_str(), to.c_str()), 0);
        names_[index] = to;
    }
    void ReplaceByRename(size_t index) {
        const std::string temporary = names_[index] + ".part";
        EXPECT_TRUE(WriteBytes(temporary, std::vector<uint8_t>(theirs_.begin(), theirs_.end())));
        EXPECT_EQ(::rename(temporary.c_str(), names_[index].c_str()), 0);
    }
    // The name removed, and the photo as it was before the save put back
    // under it from a backup: another file.
    void RestoreFromBackup(size_t index) {
        EXPECT_EQ(::unlink(names_[index].c_str()), 0);
        EXPECT_TRUE(WriteBytes(names_[index], std::vector<uint8_t>(old_.begin(), old_.end())));
    }
    // The photo's folder, with the staging folder in it, under another name.
    void RenameFolder() {
        const std::string to = place_ + " renamed";
        EXPECT_EQ(::rename(place_.c_str(), to.c_str()), 0);
        for (std::string* path : {&second_, &names_[0], &names_.back()})
            if (path->rfind(place_, 0) == 0)
                *path = to + path->substr(place_.size());
        place_ = to;
    }
    // Another program writes `bytes` at `at`, or the whole file anew.
    void WriteInto(uint64_t at, const std::string& bytes) {
        const int fd = ::open(names_[0].c_str(), O_WRONLY);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
        ::close(fd);
    }
    // The save's own file removed from its staging folder (by a cleaner).
    void RemoveStagedFile() {
        for (const auto& entry : std::filesystem::directory_iterator(place_)) {
            if (IsStagingFolderName(entry.path().filename().string())) {
                EXPECT_EQ(::unlink((entry.path() / "photo.jpg").c_str()), 0);
            }
        }
    }
    void Rewrite() {
        const int fd = ::open(names_[0].c_str(), O_WRONLY | O_TRUNC);
        EXPECT_EQ(::write(fd, theirs_.data(), theirs_.size()), ssize_t(theirs_.size()));
        ::close(fd);
    }
    // What a power loss can leave of a write in place: over the lengths of
    // both, every other sector the new bytes, the rest the old ones, but for
    // one sector torn, its first half new and the rest old.
    void PowerLossMix() {
        std::string mix = old_.substr(0, std::min(old_.size(), new_.size()));
        for (size_t at = 0; at < mix.size(); at += 1024)
            mix.replace(at, std::min<size_t>(512, mix.size() - at), new_.substr(at, std::min<size_t>(512, mix.size() - at)));
        if (mix.size() >= 2048)
            mix.replace(1536, 256, new_.substr(1536, 256));
        WriteInto(0, mix);
    }
    const std::string& Place() const { return place_; }
    const std::string& Old() const { return old_; }
    const std::string& New() const { return new_; }
    const std::string& Theirs() const { return theirs_; }
    const std::vector<std::string>& Names() const { return names_; }

private:
    TempFolder folder_;
    SmallDisk disk_{folder_ / "disk"};
    std::string data_ = folder_ / "data";
    ScopedEnv dataFolder_{"ORBISCA_DATA_DIR", data_};
    bool otherOwner_;
    std::string place_, second_;  // second_: the folder of the photo's second name, if it has one
    std::vector<std::string> names_;
    std::string old_, new_, theirs_ = Pattern(50 << 10, 0x33);
};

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
        EXPECT_EQ(SaveOver(target, "new picture"), ReplaceResult::kReplaced);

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
    // The saving user's list of open writes.
    const std::string data = folder / "data";
    ASSERT_EQ(::mkdir(data.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setenv("ORBISCA_DATA_DIR", data.c_str(), 1) != 0)
            ::_exit(90);
        ::_exit(int(SaveOver(target, "new picture")));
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

// What happens between a save cut short and the program's next look, and
// how it looks (a listing of the photo's folder unless said).
struct Meanwhile {
    const char* name;
    bool linkedOnly;   // tried on a linked photo only (it needs the second name, or another owner adds nothing)
    bool otherFolder;  // that name in a folder of its own
    bool otherDevice;  // the disk comes back under another number
    // Done after the cut; `marked`: the photo was marked as written in place then.
    std::function<void(PhotoFolder&, bool marked)> happen;
    std::function<void(PhotoFolder&)> look;
    // What every name holds then, and what is left: `first` and `last` are
    // the cuts before the mark and after the unmark.
    std::function<void(PhotoFolder&, bool marked, bool first, bool last)> check;
};

void Whole(PhotoFolder& photo, bool, bool first, bool last) {
    const std::string holds = photo.Holds();
    EXPECT_TRUE(holds == "old" || holds == "new") << holds;
    if (first) {
        EXPECT_EQ(holds, "old");
    }
    if (last) {
        EXPECT_EQ(holds, "new");
    }
    photo.Clean();
}

// The photo's names from `from` on hold it whole, and the copies a start
// made of it where it was marked are there and were told of.
void WholeFrom(size_t from, PhotoFolder& photo, bool marked, bool first, bool last) {
    const std::vector<std::string> held = photo.Held();
    for (size_t i = from; i < held.size(); ++i) {
        EXPECT_TRUE(held[i] == "old" || held[i] == "new") << i << ": " << held[i];
        EXPECT_TRUE((!first || held[i] == "old") && (!last || held[i] == "new")) << i << ": " << held[i];
    }
    photo.Clean(marked, marked);
}

// The saving user's start, then a listing of the folder of the photo's second name.
void StartThenListTheOtherName(PhotoFolder& photo) {
    photo.Start();
    photo.List(true);
}

const Meanwhile kMeanwhile[] = {
    {"nothing", false, false, false, nullptr, nullptr, Whole},
    {"the saved name renamed", true, false, false,
     [](PhotoFolder& p, bool) { p.Rename(0, p.Place() + "/renamed.jpg"); }, nullptr, Whole},
    {"the saved name renamed, then a start", true, false, false,
     [](PhotoFolder& p, bool) { p.Rename(0, p.Place() + "/renamed.jpg"); }, [](PhotoFolder& p) { p.Start(); },
     Whole},
    {"the photo replaced by rename", true, false, false, [](PhotoFolder& p, bool) { p.ReplaceByRename(0); }, nullptr,
     [](PhotoFolder& p, bool, bool first, bool last) {
         const std::vector<std::string> held = p.Held();
         EXPECT_EQ(held[0], "theirs");
         EXPECT_TRUE(held[1] == "old" || held[1] == "new") << held[1];
         EXPECT_TRUE((!first || held[1] == "old") && (!last || held[1] == "new")) << held[1];
         p.Clean();
     }},
    {"the photo replaced by rename, its other name elsewhere", true, true, false,
     [](PhotoFolder& p, bool) { p.ReplaceByRename(0); }, StartThenListTheOtherName,
     [](PhotoFolder& p, bool marked, bool first, bool last) {
         EXPECT_EQ(p.Held()[0], "theirs");
         WholeFrom(1, p, marked, first, last);
     }},
    {"the photo removed and restored from a backup, its other name elsewhere", true, true, false,
     [](PhotoFolder& p, bool) { p.RestoreFromBackup(0); }, StartThenListTheOtherName,
     [](PhotoFolder& p, bool marked, bool first, bool last) {
         EXPECT_EQ(p.Held()[0], "old");
         WholeFrom(1, p, marked, first, last);
     }},
    {"the other name in another folder, listed", true, true, false, nullptr,
     [](PhotoFolder& p) { p.List(true); }, Whole},
    {"the device number changed", false, false, true, nullptr, nullptr, Whole},
    {"the photo's folder renamed, then a start", true, false, false, [](PhotoFolder& p, bool) { p.RenameFolder(); },
     [](PhotoFolder& p) {
         p.Start();
         EXPECT_EQ(ReadOpenWrites().size(), 0u) << "an entry of a folder gone from its disk";
         p.List();
     },
     Whole},
    {"the same edit repeated through the other name", true, false, false,
     [](PhotoFolder& p, bool) { EXPECT_EQ(SaveOver(p.Names()[1], p.New()), ReplaceResult::kReplaced); }, nullptr,
     [](PhotoFolder& p, bool, bool, bool) {
         EXPECT_EQ(p.Holds(), "new");
         p.Clean();
     }},
    {"another picture saved through the other name", true, false, false,
     [](PhotoFolder& p, bool) { EXPECT_EQ(SaveOver(p.Names()[1], p.Theirs()), ReplaceResult::kReplaced); }, nullptr,
     [](PhotoFolder& p, bool, bool, bool) {
         EXPECT_EQ(p.Holds(), "theirs");
         p.Clean();
     }},
    {"a foreign byte written", false, false, false, [](PhotoFolder& p, bool) { p.WriteInto(10, "X"); }, nullptr,
     [](PhotoFolder& p, bool marked, bool, bool) {
         EXPECT_EQ(p.Holds(), "neither");
         p.Clean(marked);
     }},
    {"the photo written by another", false, false, false, [](PhotoFolder& p, bool) { p.Rewrite(); }, nullptr,
     [](PhotoFolder& p, bool marked, bool, bool) {
         EXPECT_EQ(p.Holds(), "theirs");
         p.Clean(marked);
     }},
    {"the save's file removed from its staging folder", true, false, false,
     [](PhotoFolder& p, bool marked) {
         if (marked)
             p.RemoveStagedFile();
     },
     nullptr,
     [](PhotoFolder& p, bool marked, bool first, bool last) {
         // Not to be told from another program's write: left, and said so.
         if (marked && p.Holds() != "old")
             p.Clean(true, false, "cannot tell");
         else
             Whole(p, marked, first, last);
     }},
    {"a power loss that kept every other sector and tore one", false, false, false,
     [](PhotoFolder& p, bool marked) {
         if (marked)
             p.PowerLossMix();
     },
     nullptr,
     [](PhotoFolder& p, bool marked, bool first, bool last) {
         if (marked) {
             EXPECT_EQ(p.Holds(), "old");
             p.Clean();
         } else {
             Whole(p, marked, first, last);
         }
     }},
    {"not listed before the next start", false, false, false, nullptr, [](PhotoFolder& p) { p.Start(); }, Whole},
    {"every name moved to another folder, listed after the next start", false, false, false,
     [](PhotoFolder& p, bool) {
         const std::string away = p.Place() + "/away";
         ASSERT_EQ(::mkdir(away.c_str(), 0777), 0);
         for (size_t i = 0; i < p.Names().size(); ++i)
             p.Rename(i, away + "/" + std::filesystem::path(p.Names()[i]).filename().string());
     },
     [](PhotoFolder& p) {
         p.List();
         p.Start();
         p.ListAt(p.Place() + "/away");
     },
     [](PhotoFolder& p, bool marked, bool first, bool last) { WholeFrom(0, p, marked, first, last); }},
};

// A save killed at each point of a write in place in turn (before its mark,
// at each block, the room past the old length first, before its end, and
// after its unmark), then one of the things that happen before the program
// looks again: when it has looked, every name of the photo holds the old
// photo or the new one whole, and nothing of the save is left; where the
// photo was written since, or cannot be found in its folder at the saving
// user's start, its old bytes (and the new) are kept beside it as copies
// no wider than the photo, and the user is told; a name of the photo found
// later elsewhere is put back then.
TEST(FileReplace, ACutAtAnyPointOfAWriteInPlaceLeavesEveryNameWhole) {
    std::vector<int> pointsOf;  // how many points a whole save of each layout passes
    for (const Layout& layout : kLayouts)
        pointsOf.push_back(PhotoFolder::Possible(layout) ? PhotoFolder(layout).CountPoints() : 0);
    for (const Meanwhile& row : kMeanwhile) {
        SCOPED_TRACE(row.name);
        for (const Layout& layout : kLayouts) {
            if (!PhotoFolder::Possible(layout) || (row.linkedOnly && layout.otherOwner) ||
                (&row != &kMeanwhile[0] && !layout.meanwhile))
                continue;
            SCOPED_TRACE(layout.name);
            const int points = pointsOf[size_t(&layout - kLayouts)];
            ASSERT_GE(points, 5) << "a mark, blocks, an end and an unmark";
            for (int cut = 0; cut < points; ++cut) {
                SCOPED_TRACE("cut at point " + std::to_string(cut));
                PhotoFolder photo(layout, row.otherFolder);
                Points at;
                at.cutAt = cut;
                ASSERT_EQ(photo.Save(at, row.otherDevice), kCut);
                const bool marked = cut > 0 && cut < points - 1;
                if (row.happen)
                    row.happen(photo, marked);
                if (row.look)
                    row.look(photo);
                else
                    photo.List();
                row.check(photo, marked, cut == 0, cut == points - 1);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A save cut short on a share whose server went away (each lookup of it
// waits, through the seam, until the test lets the share answer): a listing
// of a folder on another disk and the start return without looking at its
// staging folder; the journal's thread waits on it instead, beside them, and
// puts the photo back once the share answers.
TEST(FileReplace, AShareThatAnswersNothingHoldsNoListingAndNoStart) {
    static std::mutex lock;
    static std::condition_variable changed;
    static std::string share;
    static std::thread::id caller;
    static bool waiting, answers, lookedUpByCaller;
    PhotoFolder photo(kLayouts[0]);
    Points at;
    at.cutAt = 2;
    ASSERT_EQ(photo.Save(at), kCut);
    TempFolder local;
    ASSERT_TRUE(WriteBytes(local / "here.jpg", {'h'}));
    share = photo.Place();
    caller = std::this_thread::get_id();
    waiting = answers = lookedUpByCaller = false;
    const ListedLookupHook previous = SetListedLookupHookForTest([](const std::string& staging) {
        if (staging.rfind(share, 0) != 0)
            return;
        std::unique_lock<std::mutex> g(lock);
        if (std::this_thread::get_id() == caller) {
            lookedUpByCaller = true;
            return;
        }
        waiting = true;
        changed.notify_all();
        changed.wait(g, [] { return answers; });
    });
    std::vector<FolderStat> entries;
    EXPECT_TRUE(ScanFolder(FromNativePath(local.Path()), entries));
    RecoverCutWrites();
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [] { return waiting; });
    }
    std::vector<FolderEntry> listed;
    EXPECT_TRUE(ListFolder(FromNativePath(local.Path()), listed));
    EXPECT_TRUE(ScanFolder(FromNativePath(local.Path()), entries));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_FALSE(lookedUpByCaller);
        answers = true;
    }
    changed.notify_all();
    WaitForPutBacks();
    SetListedLookupHookForTest(previous);
    EXPECT_EQ(photo.Holds(), "old");
    photo.Clean();
}

// A write in place that fails at each point in turn (an I/O error, a full
// disk) puts the old bytes back and says so: every name holds the old photo
// whole and nothing is left. Where putting them back fails too, the save
// still says so, and the next listing puts them back.
TEST(FileReplace, AFailureAtAnyPointOfAWriteInPlaceLeavesTheOldPhotoAndSaysSo) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        if (!PhotoFolder::Possible(layout))
            continue;
        int points = 0;
        for (int fail = 0; fail < 64; ++fail, ++points) {
            SCOPED_TRACE("failing at point " + std::to_string(fail));
            PhotoFolder photo(layout);
            Points at;
            at.failAt = fail;
            const int ended = photo.Save(at);
            if (ended == kReplaced) {
                EXPECT_EQ(photo.Holds(), "new") << "the last point comes after the write's end";
                break;
            }
            EXPECT_EQ(ended, kFailedWithEio);
            EXPECT_EQ(photo.Holds(), "old");
            if (!photo.Clean())
                break;
        }
        EXPECT_GE(points, 4);
        SCOPED_TRACE("putting back fails too");
        PhotoFolder photo(layout);
        Points at;
        at.failAt = points - 2;  // the last block
        at.putBack = EIO;
        EXPECT_EQ(photo.Save(at), kFailedWithEio);
        EXPECT_NE(photo.Holds(), "new");
        photo.List();
        EXPECT_EQ(photo.Holds(), "old");
        photo.Clean();
    }
}

// A photo with a second link is written in place, which needs room beside
// the finished file for the photo's old bytes and for what it grows by: on a
// disk that fills while the old bytes are kept, or while the room past them
// is written (a file system without fallocate fails there), the photo stays
// whole under both names and the cause is the system's; with room it is
// written.
TEST(FileReplace, AFullDiskRefusesAWriteInPlaceBeforeAnOldByteChanges) {
    TempFolder folder;
    SmallDisk disk(folder / "disk");
    const std::string old = Pattern(8192, 0), picture = Pattern(96 * 1024, 0x80);
    const uint64_t oldKiB = SmallDisk::KiB(old.size()), newKiB = SmallDisk::KiB(picture.size());
    const uint64_t staged = oldKiB + 4 + newKiB;  // the photo, the staging record and the finished file
    const struct {
        const char* name;
        uint64_t kib;
        bool room;
    } disks[] = {
        {"full while the old bytes are kept", staged + 4, false},
        {"full while the room past them is written", staged + oldKiB + 4, false},
        {"with room", staged + oldKiB + newKiB + 4, true},
    };
    for (const auto& d : disks) {
        SCOPED_TRACE(d.name);
        if (!disk.Mount(d.kib))
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        const std::string target = disk.File("photo.jpg");
        ASSERT_TRUE(WriteBytes(target, std::vector<uint8_t>(old.begin(), old.end())));
        ASSERT_EQ(::link(target.c_str(), disk.File("linked.jpg").c_str()), 0);
        errno = 0;
        const ReplaceResult result = SaveOver(target, picture);
        const int cause = errno;
        EXPECT_EQ(result, d.room ? ReplaceResult::kReplaced : ReplaceResult::kFailed);
        if (!d.room) {
            EXPECT_EQ(cause, ENOSPC);
        }
        EXPECT_EQ(ReadText(target), d.room ? picture : old);
        EXPECT_EQ(ReadText(disk.File("linked.jpg")), d.room ? picture : old);
        EXPECT_EQ(disk.Names(), (std::vector<std::string>{"linked.jpg", "photo.jpg"}));
    }
}

// A write in place is noted in the saving user's data folder first: a data
// folder that cannot take the note (read-only, full, another user's, its
// list already at the reader's bound) refuses the save as that folder's
// fault, with its cause, before the photo changes.
TEST(FileReplace, ADataFolderThatTakesNoNoteRefusesAWriteInPlaceAsItsOwnFault) {
    const struct {
        const char* name;
        int cause;
        bool asNobody;
        std::function<bool(SmallDisk& data)> spoil;
    } cases[] = {
        {"read-only", EROFS, false, [](SmallDisk& data) { return data.ReadOnly(); }},
        {"full", ENOSPC, false,
         [](SmallDisk& data) {
             const std::vector<uint8_t> filler(4096, 'f');
             int files = 0;
             while (files < 64 && WriteBytes(data.File("filler" + std::to_string(files)), filler))
                 ++files;
             return files < 64;
         }},
        {"another user's", EACCES, true, [](SmallDisk& data) { return ::chmod(data.Path().c_str(), 0755) == 0; }},
        {"its list over the reader's bound", EFBIG, false,
         [](SmallDisk& data) {
             // Sparse: what a reader refuses by its length alone.
             const std::string list = data.File("openwrites.dat");
             return WriteBytes(list, {'O'}) && ::truncate(list.c_str(), off_t(64) << 20) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && ::geteuid() != 0)
            continue;
        TempFolder folder;
        SmallDisk data(folder / "data");
        if (!data.Mount(64))
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        ASSERT_EQ(::chmod(data.Path().c_str(), 0777), 0);
        const ScopedEnv dataFolder("ORBISCA_DATA_DIR", data.Path());
        const std::string photos = folder / "photos", photo = photos + "/photo.jpg";
        ASSERT_EQ(::mkdir(photos.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(photos.c_str(), 0777), 0);
        ASSERT_TRUE(WriteBytes(photo, {'o', 'l', 'd'}));
        ASSERT_EQ(::chmod(photo.c_str(), 0666), 0);
        ASSERT_EQ(::link(photo.c_str(), (photos + "/linked.jpg").c_str()), 0);
        ASSERT_TRUE(c.spoil(data));
        const int ended = InChild(c.asNobody, [&] {
            const ReplaceResult result = SaveOver(photo, "new");
            return result == ReplaceResult::kListUnwritable && errno == c.cause ? 0 : 1 + int(result);
        });
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(ReadText(photo), "old");
        EXPECT_EQ(Tree(photos), (std::vector<std::string>{"linked.jpg", "photo.jpg"}));
    }
}

// What was read of a photo before a save of it cut short was put back (an
// edit's dialog opened on the half-written photo) is not the photo: a save
// over that read is refused as such, not as another program's change; one
// that another program changed since the put back is that program's. And
// an edit reads the photo only once its cut save is put back, waiting for
// the photo's lock as for another instance's put back.
TEST(FileReplace, WhatWasReadBeforeAPutBackIsToldAsSuch) {
    for (const bool changedSince : {false, true}) {
        SCOPED_TRACE(changedSince ? "written by another since" : "as put back");
        PhotoFolder photo(kLayouts[0]);
        Points at;
        at.cutAt = 3;
        ASSERT_EQ(photo.Save(at), kCut);
        FileIdentity read;
        ASSERT_TRUE(IdentityOf(FromNativePath(photo.Names()[0]), &read));
        photo.List();
        ASSERT_EQ(photo.Holds(), "old");
        if (changedSince)
            photo.WriteInto(0, photo.Old().substr(0, 1));
        CStagingFolder staging;
        ASSERT_TRUE(Stage(staging, photo.Names()[0], photo.New()));
        EXPECT_EQ(staging.Replace(&read), changedSince ? ReplaceResult::kChanged : ReplaceResult::kPutBack);
        staging.Remove();
        photo.Clean();
    }
    SCOPED_TRACE("read for an edit");
    PhotoFolder photo(kLayouts[0]);
    Points at;
    at.cutAt = 3;
    ASSERT_EQ(photo.Save(at), kCut);
    const int held = ::open(photo.Names()[0].c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
        const HookGuard hook([](ReplaceStep step, const std::string&) { return step == ReplaceStep::kLockHeld ? 1 : 0; });
        errno = 0;
        EXPECT_FALSE(SettleBeforeRead(FromNativePath(photo.Names()[0])));
        EXPECT_EQ(errno, EBUSY);
    }
    EXPECT_EQ(photo.Holds(), "neither") << "not put back while another holds it";
    ::close(held);
    EXPECT_TRUE(SettleBeforeRead(FromNativePath(photo.Names()[0])));
    EXPECT_EQ(photo.Holds(), "old");
    photo.Clean();
}

// A linked photo of 256 MiB that is mostly a hole (a camera's reserved
// space) is written in place on a disk of 2 MiB: the old bytes kept, the
// photo and its new tail keep their holes as holes; and so does the photo
// when that write is cut after its first blocks and a listing puts the old
// bytes back, which would fill the disk many times over written out.
TEST(FileReplace, ASparsePhotoIsWrittenInPlaceAndPutBackWithItsHoles) {
    TempFolder folder;
    SmallDisk disk(folder / "disk");
    const ScopedEnv data("ORBISCA_DATA_DIR", folder / "data");
    constexpr off_t kHole = off_t(256) << 20;
    const std::string head = Pattern(64 << 10, 0), tail = Pattern(100 << 10, 0x80), end = "the end";
    const auto write = [&](const std::string& path, const std::string& first, const std::string& last) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool written = fd >= 0 && ::pwrite(fd, first.data(), first.size(), 0) == ssize_t(first.size()) &&
                             ::pwrite(fd, last.data(), last.size(), kHole) == ssize_t(last.size());
        return ::close(fd) == 0 && written;
    };
    const auto read = [](const std::string& path, off_t at, size_t count) {
        std::string bytes(count, '\0');
        const int fd = ::open(path.c_str(), O_RDONLY);
        const ssize_t n = ::pread(fd, bytes.data(), count, at);
        ::close(fd);
        bytes.resize(size_t(std::max<ssize_t>(n, 0)));
        return bytes;
    };
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut after its first blocks, then listed" : "written");
        if (!disk.Mount(2048))
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        const std::string target = disk.File("photo.jpg");
        ASSERT_TRUE(write(target, head, end));
        ASSERT_EQ(::link(target.c_str(), disk.File("linked.jpg").c_str()), 0);
        const int ended = InChild(false, [&] {
            CStagingFolder staging;
            const std::u16string wide = FromNativePath(target);
            if (!staging.Create(PathDirectory(wide), PathFileName(wide)) ||
                !write(ToNativePath(staging.File()), tail, tail + end))
                return 1;
            g_points = {};
            g_points.cutAt = cut ? 4 : -1;  // the grown room and two blocks of the head written
            const HookGuard hook(AtPoint);
            return Ended(staging.Replace(), errno);
        });
        EXPECT_EQ(ended, cut ? kCut : kReplaced);
        std::vector<FolderStat> entries;
        ASSERT_TRUE(ScanFolder(FromNativePath(disk.Path()), entries));
        WaitForPutBacks();
        for (const std::string& name : {target, disk.File("linked.jpg")}) {
            SCOPED_TRACE(name);
            const std::string first = cut ? head : tail, last = cut ? end : tail + end;
            EXPECT_EQ(read(name, 0, first.size() + 1), first + std::string(1, '\0'));
            EXPECT_EQ(read(name, kHole - 1, last.size() + 2), std::string(1, '\0') + last);
            const struct stat st = StatOf(name);
            EXPECT_EQ(st.st_size, kHole + off_t(last.size()));
            EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20);
        }
        EXPECT_EQ(disk.Names(), (std::vector<std::string>{"linked.jpg", "photo.jpg"}));
        EXPECT_EQ(ReadOpenWrites().size(), 0u);
    }
}

// Another program (a backup or sync tool) holds a lock on the photo, of any
// kind (flock, fcntl, lockf): the save waits for it until the seam ends the
// wait, as the two seconds would, and then fails with EBUSY, the photo as it
// was; a lock let go meanwhile lets the save go on.
TEST(FileReplace, AnotherProgramsLockIsWaitedForAShortWhileOnly) {
    static struct {
        int calls = 0;
        bool letsGo = false;
        int release = -1;
        pid_t holder = 0;
    } lock;
    const struct {
        const char* name;
        bool (*take)(int fd);
    } kinds[] = {
        {"flock", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }},
        {"fcntl",
         [](int fd) {
             struct flock l {};
             l.l_type = F_WRLCK;
             l.l_whence = SEEK_SET;
             return ::fcntl(fd, F_SETLKW, &l) == 0;
         }},
        {"lockf", [](int fd) { return ::lockf(fd, F_LOCK, 0) == 0; }},
    };
    for (const auto& kind : kinds) {
        for (const bool letsGo : {false, true}) {
            SCOPED_TRACE(kind.name);
            SCOPED_TRACE(letsGo ? "let go meanwhile" : "held");
            TempFolder folder;
            const std::string target = folder / "photo.jpg";
            ASSERT_TRUE(WriteBytes(target, {'o', 'l', 'd'}));
            int locked[2], release[2];
            ASSERT_EQ(::pipe(locked), 0);
            ASSERT_EQ(::pipe(release), 0);
            const pid_t holder = ::fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                const int fd = ::open(target.c_str(), O_RDWR);
                char c = 0;
                if (fd < 0 || !kind.take(fd) || ::write(locked[1], "l", 1) != 1)
                    ::_exit(1);
                (void)!::read(release[0], &c, 1);  // held until told, or the test ends
                ::_exit(0);
            }
            char c = 0;
            ASSERT_EQ(::read(locked[0], &c, 1), 1);
            lock = {0, letsGo, release[1], holder};
            const HookGuard hook([](ReplaceStep step, const std::string&) {
                if (step != ReplaceStep::kLockHeld)
                    return 0;
                if (++lock.calls > 1 || !lock.letsGo)
                    return 1;
                (void)!::write(lock.release, "g", 1);
                ::waitpid(lock.holder, nullptr, 0);
                lock.holder = 0;
                return 0;
            });
            errno = 0;
            const ReplaceResult result = SaveOver(target, "new");
            const int cause = errno;
            if (lock.holder > 0) {
                (void)!::write(release[1], "g", 1);
                ::waitpid(holder, nullptr, 0);
            }
            for (const int fd : {locked[0], locked[1], release[0], release[1]})
                ::close(fd);
            EXPECT_EQ(lock.calls, 1);
            EXPECT_EQ(result, letsGo ? ReplaceResult::kReplaced : ReplaceResult::kBusy);
            if (!letsGo) {
                EXPECT_EQ(cause, EBUSY);
            }
            EXPECT_EQ(ReadText(target), letsGo ? "new" : "old");
            EXPECT_EQ(Tree(folder.Path()), std::vector<std::string>{"photo.jpg"});
        }
    }
}

// The staging folder a save killed before its commit leaves (its record,
// its file), as the save's process makes it, with what `meanwhile` adds
// while it lives: until then no listing (another test's) may take it.
std::string Abandoned(const std::string& target, const std::function<bool(const std::string&)>& meanwhile) {
    int path[2];
    if (::pipe(path) != 0)
        return {};
    const int ended = InChild(false, [&] {
        CStagingFolder staging;
        if (!Stage(staging, target, "staged"))
            return 1;
        const std::string native = ToNativePath(staging.Path());
        const bool added = !meanwhile || meanwhile(native);
        ::_exit(added && ::write(path[1], native.data(), native.size()) == ssize_t(native.size()) ? 0 : 1);  // killed
    });
    ::close(path[1]);
    std::string native(4096, '\0');
    const ssize_t n = ::read(path[0], native.data(), native.size());
    ::close(path[0]);
    return ended == 0 && n > 0 ? native.substr(0, size_t(n)) : std::string();
}

// Both listings leave out staging folders. Of one no live save holds (a save
// killed before its commit) they remove what the save wrote, and the folder
// once nothing else is in it; they leave one a live save holds, one of
// another user, and a folder of that name no save marked: a user's, with
// files and folders in it.
TEST(FileReplace, ListingsHideStagingFoldersAndRemoveOnlyWhatASaveWrote) {
    for (const bool scan : {false, true}) {
        SCOPED_TRACE(scan ? "ScanFolder" : "ListFolder");
        TempFolder folder;
        const std::string photo = folder / "photo.jpg";
        ASSERT_TRUE(WriteBytes(photo, {'p'}));
        CStagingFolder live;
        ASSERT_TRUE(Stage(live, photo, "l"));
        const std::string abandoned = Abandoned(photo, [](const std::string& staging) {
            // A temporary of its file, the save killed while writing it.
            UseUnnamedTemporaries(false);
            static CAtomicFile temporary;
            return temporary.Open(JoinPath(FromNativePath(staging), u"photo.jpg")) && temporary.Write("half", 4);
        });
        const std::string added = Abandoned(photo, [](const std::string& staging) {
            return WriteBytes(staging + "/notes.txt", {'n'});
        });
        const std::string others = Abandoned(photo, [](const std::string& staging) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(staging))
                if (::lchown(entry.path().c_str(), 4243, 4243) != 0)
                    return false;
            return ::chown(staging.c_str(), 4243, 4243) == 0;
        });
        ASSERT_FALSE(abandoned.empty() || added.empty() || others.empty());
        const std::string users = folder / ".orbisca-save-u5er0f01de";
        const std::string lookalike = folder / ".orbisca-save-Short";
        for (const std::string& f : {users, users + "/sub", lookalike})
            ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
        for (const std::string& f : {users + "/photo.jpg", users + "/sub/photo.jpg", lookalike + "/photo.jpg"})
            ASSERT_TRUE(WriteBytes(f, {'u'}));
        const std::vector<std::string> before = Tree(folder.Path());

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
        // Gone: the abandoned folder, and of the one a user added to, what the save wrote.
        std::vector<std::string> left;
        const std::string abandonedName = std::filesystem::path(abandoned).filename().string();
        const std::string addedName = std::filesystem::path(added).filename().string();
        for (const std::string& name : before)
            if (name.rfind(abandonedName, 0) != 0 && (name.rfind(addedName + "/", 0) != 0 || name == addedName + "/notes.txt"))
                left.push_back(name);
        EXPECT_EQ(Tree(folder.Path()), left);
        const std::string held = ToNativePath(live.Path());
        EXPECT_EQ(ReadText(ToNativePath(live.File())), "l");
        live.Remove();
        EXPECT_FALSE(std::filesystem::exists(held));
    }
}

}  // namespace filereplacetest
