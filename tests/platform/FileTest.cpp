#include "platform/File.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Path.h"
#include "platform/Text.h"

namespace file_test {

using namespace plat;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::u16string base = FromNativePath(::testing::TempDir());
        dir_ = MakeUniqueName(base, u"orbisca-file-", u"");
        ASSERT_TRUE(CreateDirectories(dir_));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(ToNativePath(dir_), ec);
    }
    std::u16string In(std::u16string_view name) const { return JoinPath(dir_, name); }

    static void Put(std::u16string_view path, const std::string& text) {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeWrite | CFile::modeCreate));
        ASSERT_TRUE(f.Write(text.data(), text.size()));
        ASSERT_TRUE(f.Close());
    }
    static std::string Get(std::u16string_view path) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, bytes))
            return "<unreadable>";
        return std::string(bytes.begin(), bytes.end());
    }
    // Names in the folder: an atomic write must leave no temporary file behind.
    size_t EntryCount() const {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(ToNativePath(dir_))) {
            (void)e;
            ++n;
        }
        return n;
    }

    std::u16string dir_;
};

// Lowers the largest file size this process may write, so that a write fails
// as on a full disk (EFBIG instead of the SIGXFSZ signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

TEST_F(FileTest, ShortReadAndEndOfFile) {
    Put(In(u"ten"), "0123456789");
    CFile f;
    ASSERT_TRUE(f.Open(In(u"ten"), CFile::modeRead));
    char buf[100];
    EXPECT_EQ(f.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(f.Read(buf, sizeof buf), 6u);  // fewer than asked: the bytes that were there
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_FALSE(f.Failed());
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);  // end of file is not a failure
    EXPECT_FALSE(f.Failed());
    EXPECT_EQ(f.GetLength(), 10);
    EXPECT_EQ(f.GetPosition(), 10);
    EXPECT_EQ(f.Seek(-3, CFile::end), 7);
    EXPECT_EQ(f.Read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "78");
    EXPECT_EQ(f.Seek(-20, CFile::current), -1);  // a negative target fails
    EXPECT_TRUE(f.Failed());
    EXPECT_EQ(f.GetPosition(), 9);
    EXPECT_TRUE(f.Close());
}

TEST_F(FileTest, FailuresAreReturnValues) {
    CFile f;
    EXPECT_FALSE(f.Open(In(u"missing"), CFile::modeRead));
    EXPECT_EQ(f.LastError(), ENOENT);
    EXPECT_FALSE(f.Open(dir_, CFile::modeRead));  // a folder is not a file
    EXPECT_EQ(f.LastError(), EISDIR);
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 0u);  // not open
    EXPECT_TRUE(f.Failed());
    EXPECT_FALSE(f.Write("x", 1));

    Put(In(u"ro"), "keep");
    ASSERT_TRUE(f.Open(In(u"ro"), CFile::modeRead));
    EXPECT_FALSE(f.Write("xx", 2));  // opened for reading only
    EXPECT_TRUE(f.Failed());
    f.Close();

    ASSERT_TRUE(f.Open(In(u"ro"), CFile::modeWrite));
    EXPECT_EQ(f.Read(buf, 4), 0u);  // opened for writing only
    EXPECT_TRUE(f.Failed());
    f.Close();
    EXPECT_EQ(Get(In(u"ro")), "keep");

    if (FileExists(u"/dev/full") || access("/dev/full", W_OK) == 0) {
        ASSERT_TRUE(f.Open(u"/dev/full", CFile::modeWrite));
        EXPECT_FALSE(f.Write("data", 4));
        EXPECT_EQ(f.LastError(), ENOSPC);
    }
}

// Reading takes regular files only, and never waits on a FIFO (its open
// would block until a writer came) or a device; the C stream form the same.
TEST_F(FileTest, ReadingRefusesAnythingButARegularFileWithoutWaiting) {
    const std::string fifo = ToNativePath(In(u"photo.jpg"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::u16string path;
        int error;
    } cases[] = {{In(u"photo.jpg"), ENODEV}, {u"/dev/null", ENODEV}, {dir_, EISDIR}, {In(u"missing"), ENOENT}};
    for (const Case& c : cases) {
        CFile f;
        EXPECT_FALSE(f.Open(c.path, CFile::modeRead)) << ToUtf8(c.path);
        EXPECT_EQ(f.LastError(), c.error) << ToUtf8(c.path);
        errno = 0;
        EXPECT_EQ(OpenReadStream(c.path), nullptr) << ToUtf8(c.path);
        EXPECT_EQ(errno, c.error) << ToUtf8(c.path);
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(ReadWholeFile(c.path, bytes)) << ToUtf8(c.path);
    }
    // A regular file reads as before, blocking reads and all; writing to a device still works.
    Put(In(u"real.jpg"), "bytes");
    FILE* stream = OpenReadStream(In(u"real.jpg"));
    ASSERT_NE(stream, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, stream), 5u);
    EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_NONBLOCK, 0);
    std::fclose(stream);
    CFile f;
    ASSERT_TRUE(f.Open(In(u"real.jpg"), CFile::modeRead));
    // Libraries that take a name open this very file through its descriptor.
    const std::string name = OpenFileName(f);
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(RenameFile(In(u"real.jpg"), In(u"moved.jpg")));
    EXPECT_EQ(Get(FromNativePath(name)), "bytes");
    EXPECT_TRUE(f.Open(u"/dev/null", CFile::modeWrite));
}

TEST_F(FileTest, OpenModes) {
    Put(In(u"f"), "abcdef");
    CFile f;
    ASSERT_TRUE(f.Open(In(u"f"), CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate));
    EXPECT_EQ(f.GetLength(), 6);
    EXPECT_EQ(f.Seek(2, CFile::begin), 2);
    EXPECT_TRUE(f.Write("XY", 2));
    EXPECT_TRUE(f.SetLength(5));
    EXPECT_FALSE(f.SetLength(-1));
    EXPECT_TRUE(f.Flush());
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(Get(In(u"f")), "abXYe");

    EXPECT_FALSE(f.Open(In(u"f"), CFile::modeWrite | CFile::modeCreate | CFile::modeExclusive));
    EXPECT_EQ(f.LastError(), EEXIST);
    ASSERT_TRUE(f.Open(In(u"f"), CFile::modeWrite | CFile::modeCreate));
    EXPECT_EQ(f.GetLength(), 0);  // modeCreate alone truncates

    CFile moved(std::move(f));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_TRUE(moved.Write("z", 1));
}

TEST_F(FileTest, ReadWholeFileCap) {
    Put(In(u"hundred"), std::string(100, 'x'));
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(ReadWholeFile(In(u"hundred"), out, 99));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(ReadWholeFile(In(u"hundred"), out, 100));
    EXPECT_EQ(out.size(), 100u);
    Put(In(u"empty"), "");
    EXPECT_TRUE(ReadWholeFile(In(u"empty"), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ReadWholeFile(In(u"missing"), out));
    EXPECT_FALSE(ReadWholeFile(dir_, out));
    // A file whose size says 0 but that has content still reads, within the cap.
    EXPECT_TRUE(ReadWholeFile(u"/proc/self/status", out));
    EXPECT_GT(out.size(), 10u);
    EXPECT_FALSE(ReadWholeFile(u"/proc/self/status", out, 10));
}

TEST_F(FileTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    std::u16string target = In(u"settings.dat");
    EXPECT_TRUE(WriteFileAtomic(target, "first", 5));
    EXPECT_EQ(Get(target), "first");
    chmod(ToNativePath(target).c_str(), 0600);
    EXPECT_TRUE(WriteFileAtomic(target, "second!", 7));
    EXPECT_EQ(Get(target), "second!");
    EXPECT_EQ(EntryCount(), 1u);
    struct stat st;
    ASSERT_EQ(stat(ToNativePath(target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the target's permissions carry over

    {
        CAtomicFile a;
        ASSERT_TRUE(a.Open(target));
        // Unnamed while written where the file system allows; else beside the target.
        if (a.TempPath().empty())
            EXPECT_EQ(EntryCount(), 1u);
        else
            EXPECT_EQ(PathDirectory(a.TempPath()), dir_);  // beside the target: rename stays atomic
        EXPECT_TRUE(a.Write("third", 5));
        EXPECT_EQ(Get(target), "second!");  // nothing replaced before Commit
        EXPECT_TRUE(a.Commit());
        EXPECT_FALSE(a.Commit());  // once only
    }
    EXPECT_EQ(Get(target), "third");
    EXPECT_EQ(EntryCount(), 1u);

    {
        CAtomicFile a;
        ASSERT_TRUE(a.Open(target));
        EXPECT_TRUE(a.Write("abandoned", 9));
        EXPECT_TRUE(a.TempPath().empty() || FileExists(a.TempPath()));
    }  // destroyed without Commit
    EXPECT_EQ(Get(target), "third");
    EXPECT_EQ(EntryCount(), 1u);

    // A folder or a device is never replaced by a file.
    EXPECT_FALSE(WriteFileAtomic(dir_, "x", 1));
    EXPECT_FALSE(WriteFileAtomic(In(u"nofolder/x"), "x", 1));
    EXPECT_EQ(EntryCount(), 1u);
}

// A photo reached through a link (an album of links to the photos elsewhere):
// the photo itself is rewritten and the link stays a link to it.
TEST_F(FileTest, AtomicWriteThroughALinkRewritesItsTarget) {
    ASSERT_TRUE(CreateDirectories(In(u"elsewhere")));
    const std::u16string photo = In(u"elsewhere/photo.jpg"), link = In(u"link.jpg");
    Put(photo, "as taken");
    ASSERT_EQ(symlink("elsewhere/photo.jpg", ToNativePath(link).c_str()), 0);
    EXPECT_TRUE(WriteFileAtomic(link, "turned", 6));
    EXPECT_EQ(Get(photo), "turned");
    struct stat st;
    ASSERT_EQ(lstat(ToNativePath(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FileTest, FailedAtomicWriteKeepsTheOldFile) {
    std::u16string target = In(u"album.dat");
    Put(target, "old content");
    std::string big(4096, 'n');
    {
        FileSizeLimit limit(1024);
        CAtomicFile a;
        ASSERT_TRUE(a.Open(target));
        EXPECT_FALSE(a.Write(big.data(), big.size()));
        EXPECT_FALSE(a.Write("more", 4));  // stays failed
        EXPECT_FALSE(a.Commit());
        EXPECT_EQ(a.TempPath(), u"");

        EXPECT_FALSE(WriteFileAtomic(target, big.data(), big.size()));
    }
    EXPECT_EQ(Get(target), "old content");
    EXPECT_EQ(EntryCount(), 1u);

    // A failure of a direct call through File() also stops the commit.
    CAtomicFile a;
    ASSERT_TRUE(a.Open(target));
    EXPECT_TRUE(a.Write("new", 3));
    EXPECT_FALSE(a.File().SetLength(-1));
    EXPECT_FALSE(a.Commit());
    EXPECT_EQ(Get(target), "old content");
    EXPECT_EQ(EntryCount(), 1u);
}

// A save killed part way (kill -9 in a child) keeps the old file whole and
// leaves no temporary behind. A temporary an earlier killed save left under a
// name goes at the next save that could have left it, while one a live
// writer holds stays: a random name (a file system without unnamed files) at
// a save on the named path, which reads the listing; a commit name (killed
// between link and rename) at any save, looked up by name.
TEST_F(FileTest, ASaveKilledPartWayLeavesNothingBehind) {
    const std::u16string target = In(u"photo.png");
    Put(target, "old picture");
    chmod(ToNativePath(target).c_str(), 0640);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CAtomicFile a;
        const std::string half(100000, 'n');
        const bool written = a.Open(target) && a.Write(half.data(), half.size()) && a.File().Flush();
        (void)!write(ready[1], written ? "w" : "f", 1);
        for (;;)
            pause();  // killed here, part way through the save
    }
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'w');
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Get(target), "old picture");
    EXPECT_EQ(EntryCount(), 1u);

    const struct {
        bool unnamed;  // the save takes the unnamed path
        const char16_t* stale;
        const char16_t* left;  // a stale temporary that save does not look for
    } saves[] = {
        {true, u".photo.png.commit03.tmp", u".photo.png.k1ll3d00.tmp"},
        {false, u".photo.png.k1ll3d00.tmp", nullptr},
    };
    for (const auto& save : saves) {
        const std::u16string stale = In(save.stale);
        const std::u16string held = In(u".photo.png.h0ld1ng0.tmp");
        const std::u16string heldCommit = In(u".photo.png.commit00.tmp");
        const std::u16string other = In(u".other.png.k1ll3d00.tmp");
        const std::u16string notOurs = In(u".photo.png.NOTOURS.tmp");
        for (const std::u16string& p : {stale, held, heldCommit, other, notOurs})
            Put(p, "partial");
        if (save.left)
            Put(In(save.left), "partial");
        CFile writer, commitWriter;
        ASSERT_TRUE(writer.Open(held, CFile::modeReadWrite));
        ASSERT_EQ(flock(writer.Descriptor(), LOCK_EX), 0);
        ASSERT_TRUE(commitWriter.Open(heldCommit, CFile::modeReadWrite));
        ASSERT_EQ(flock(commitWriter.Descriptor(), LOCK_EX), 0);
        const bool before = UseUnnamedTemporaries(save.unnamed);
        EXPECT_TRUE(WriteFileAtomic(target, "new picture", 11));
        UseUnnamedTemporaries(before);
        EXPECT_EQ(Get(target), "new picture");
        struct stat st;
        ASSERT_EQ(stat(ToNativePath(target).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_FALSE(FileExists(stale)) << ToUtf8(save.stale);
        if (save.left) {
            EXPECT_TRUE(FileExists(In(save.left))) << ToUtf8(save.left);
        }
        EXPECT_TRUE(FileExists(held));
        EXPECT_TRUE(FileExists(heldCommit));
        EXPECT_TRUE(FileExists(other));
        EXPECT_TRUE(FileExists(notOurs));
    }
}

TEST_F(FileTest, FileSystemHelpers) {
    std::u16string deep = In(u"a/b/c");
    EXPECT_TRUE(CreateDirectories(deep));
    EXPECT_TRUE(CreateDirectories(deep));  // exists afterwards: still true
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_FALSE(FileExists(deep));
    Put(In(u"a/file"), "12345");
    EXPECT_FALSE(CreateDirectories(In(u"a/file/sub")));
    EXPECT_TRUE(FileExists(In(u"a/file")));
    EXPECT_EQ(GetFileSize(In(u"a/file")), 5);
    EXPECT_EQ(GetFileSize(deep), -1);
    EXPECT_EQ(GetFileSize(In(u"none")), -1);
    Put(In(u"a/other"), "x");
    EXPECT_TRUE(RenameFile(In(u"a/file"), In(u"a/other")));  // replaces
    EXPECT_EQ(Get(In(u"a/other")), "12345");
    EXPECT_FALSE(FileExists(In(u"a/file")));
    EXPECT_TRUE(RemoveFile(In(u"a/other")));
    EXPECT_FALSE(RemoveFile(In(u"a/other")));

    std::u16string name = MakeUniqueName(dir_, u"pre-", u".tmp");
    EXPECT_EQ(PathDirectory(name), dir_);
    std::u16string_view file = PathFileName(name);
    EXPECT_EQ(file.substr(0, 4), u"pre-");
    EXPECT_EQ(PathExtension(name), u"tmp");
    EXPECT_GT(file.size(), 8u);
    EXPECT_FALSE(FileExists(name));
    EXPECT_NE(MakeUniqueName(dir_, u"pre-", u".tmp"), name);

    // Names that are not UTF-8 on disk.
    std::u16string odd = FromNativePath(ToNativePath(dir_) + "/caf\xE9");
    Put(odd, "latin-1 name");
    EXPECT_TRUE(std::filesystem::exists(ToNativePath(dir_) + "/caf\xE9"));
    EXPECT_EQ(Get(odd), "latin-1 name");
}

}  // namespace

}  // namespace file_test
