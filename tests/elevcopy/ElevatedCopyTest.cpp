/*
 * Exercises the quoted-argument parser, the mapping of a command line to two paths, the copy
 * itself and the question whether a destination needs more rights. The parser tests compare
 * strings and returned pointers only. The copy tests work on real files in a temporary folder of
 * their own and mostly end by listing it, so a leftover temporary file fails them. A case that
 * needs a file-size limit or fewer rights runs in a forked child through RunInChild, and the
 * function's answer comes back as the child's exit code. The test process thus keeps its own
 * limits and user.
 */
#include "elevcopy/ElevatedCopy.h"
#include "elevcopy/TorvaskTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace elevated_copy_test {

using namespace torvasktest;

namespace {

// Put into the buffer before each parse. Finding it there afterwards proves that the parser wrote
// nothing, which an empty string could not tell from a buffer that was cleared.
constexpr char kUntouched[] = "<untouched>";

struct ParseCase {
    const char* text;
    const char* buffer; // kUntouched when the buffer must not be written
    const char* rest;   // nullptr when the parse returns none
};

TEST(ParseQuotedArgument, FollowsTheQuoteRules)
{
    // The text "" "x" shows the rule at work: both leading quotes count as opening ones, so the
    // argument is the single blank before the third quote, and the rest begins at x.
    const ParseCase cases[] = {
        {"\"a b\" \"c\"", "a b", " \"c\""},
        {"   \"C:\\a.jpg\"  \"x\"", "C:\\a.jpg", "  \"x\""},
        {"\"\"\"x\"y", "x", "y"},            // any number of opening quotes
        {"abc\" rest", "abc", " rest"},      // no opening quote needed
        {"\"abc", "abc", nullptr},           // no closing quote: kept, but none
        {"\t\"x\"", "\t", "x\""},            // a tab is not a blank
        {"\"\" \"x\"", " ", "x\""},          // an empty pair swallows the quotes around it
        {"", kUntouched, nullptr},
        {"     ", kUntouched, nullptr},
        {"  \"\"\"\" ", " ", nullptr},
        {"  \"\"\"\"", kUntouched, nullptr},
    };
    for (const ParseCase& c : cases) {
        char buffer[kTorvaskPathSize];
        std::strcpy(buffer, kUntouched);
        const char* rest = ParseQuotedArgument(c.text, buffer, sizeof buffer);
        SCOPED_TRACE(std::string("text [") + c.text + "]");
        EXPECT_STREQ(buffer, c.buffer);
        if (c.rest) {
            // Must be an ASSERT, since the comparisons below would otherwise go on with a null
            // pointer.
            ASSERT_NE(rest, nullptr);
            EXPECT_STREQ(rest, c.rest);
            // The rest has to point into the given text, not into a copy. At the latest it points
            // at the terminating zero, when nothing follows the closing quote.
            EXPECT_GE(rest, c.text);
            EXPECT_LE(rest, c.text + std::strlen(c.text));
        } else {
            EXPECT_EQ(rest, nullptr);
        }
    }
    char buffer[8] = "keep";
    // A null text is answered like an empty one: no rest, and the buffer keeps what it held.
    EXPECT_EQ(ParseQuotedArgument(nullptr, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "keep");
}

TEST(ParseQuotedArgument, RefusesAnArgumentLongerThanTheBuffer)
{
    char buffer[kTorvaskPathSize];
    // The longest argument that fits: kTorvaskPathSize - 1 characters and the terminating zero
    // fill the buffer exactly.
    std::string fits = "\"" + std::string(kTorvaskPathSize - 1, 'p') + "\" \"d\"";
    const char* rest = ParseQuotedArgument(fits.c_str(), buffer, sizeof buffer);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(std::strlen(buffer), kTorvaskPathSize - 1);
    EXPECT_STREQ(rest, " \"d\"");

    std::string tooLong = "\"" + std::string(kTorvaskPathSize, 'p') + "\" \"d\"";
    EXPECT_EQ(ParseQuotedArgument(tooLong.c_str(), buffer, sizeof buffer), nullptr);
    // Too long an argument empties the buffer, unlike an argument that is absent, which leaves it
    // untouched. A caller can therefore never pick up a shortened path that names some other file.
    EXPECT_STREQ(buffer, "");
    // The same without a closing quote: nothing of the cut path is left to use.
    EXPECT_EQ(ParseQuotedArgument(tooLong.c_str() + 1, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "");

    // Four bytes hold abc and its zero; abcd would need five.
    char small[4];
    EXPECT_NE(ParseQuotedArgument("\"abc\"", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(ParseQuotedArgument("\"abcd\"", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "");
}

TEST(ParseTorvaskArguments, MapsOneQuotedTextOrTwoPlainPaths)
{
    // The number of arguments picks the form: one is parsed as quoted text, two are taken
    // literally, and none or three are refused. The expected paths count only when ok is true.
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        const char* source;
        const char* destination;
    };
    // One character too many once the zero is added, while longestPath just fits. Both strings
    // must outlive the table, which keeps a bare pointer into longestPath.
    const std::string longPath(kTorvaskPathSize, 'q');
    const std::string longestPath(kTorvaskPathSize - 1, 'q');
    const Case cases[] = {
        {{}, false, "", ""},
        {{"\"/a b/s.jpg\" \"/c d/e.jpg\""}, true, "/a b/s.jpg", "/c d/e.jpg"},
        {{"\"/s\"   \"/d"}, true, "/s", "/d"},            // the destination's closing quote is optional
        {{"\"/s\" \"/d\" \"/x\""}, true, "/s", "/d"},      // text after the destination is ignored
        {{"\"/s\""}, false, "", ""},                        // no destination
        {{"\"/s\"  \"\" "}, false, "", ""},
        {{"\"/s /d"}, false, "", ""},                       // source without its closing quote
        {{"/s"}, false, "", ""},
        {{"/a b/s", "/c \"d\""}, true, "/a b/s", "/c \"d\""}, // plain paths are taken as they are
        {{"", ""}, true, "", ""},
        {{"/s", "/d", "/x"}, false, "", ""},
        {{longestPath, "/d"}, true, longestPath.c_str(), "/d"},
        {{longPath, "/d"}, false, "", ""},
        {{"/s", longPath}, false, "", ""},
        {{"\"/s\" \"" + longPath + "\""}, false, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> strings{"torvask"};
        strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
        // Pointers are taken only after the list of strings is complete, because growing it could
        // move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(s.data());
        // As in a real argv, a null ends the array and is not counted. Without arguments the array
        // has two entries and the count passed below is 1.
        argv.push_back(nullptr);
        char source[kTorvaskPathSize] = {};
        char destination[kTorvaskPathSize] = {};
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        int ok = ParseTorvaskArguments(int(argv.size() - 1), argv.data(), source, destination);
        EXPECT_EQ(ok != 0, c.ok);
        if (c.ok) {
            EXPECT_STREQ(source, c.source);
            EXPECT_STREQ(destination, c.destination);
        }
    }
}

// The copy's temporary files must never be left behind.
void ExpectOnlyNames(const TempFolder& folder, std::vector<std::string> names)
{
    // FolderNames returns its names sorted, so the expected ones are sorted too and callers may
    // list them in any order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FolderNames(folder.Path()), names);
}

TEST(CopyFileChunked, CopiesByteForByteWhateverTheSize)
{
    TempFolder folder;
    // The sizes sit on the edges of the chunk loop: nothing to read, less than a chunk, exactly
    // one, one byte over, and several with a partial last one.
    for (std::size_t size : {std::size_t(0), std::size_t(1), kTorvaskChunkSize, kTorvaskChunkSize + 1,
                             3 * kTorvaskChunkSize + 17}) {
        SCOPED_TRACE(size);
        // The size doubles as the seed, so each round has its own content and the file left by the
        // round before cannot pass for a new copy.
        std::string bytes = Pattern(size, unsigned(size));
        std::string source = folder / "source file";
        std::string destination = folder / "new copy";
        WriteBytes(source, bytes);
        // The first argument has the shape of the rest that ParseQuotedArgument returns, with the
        // blanks and the quotes still in front of the path.
        std::string closed = "  \"" + destination + "\"";
        ASSERT_EQ(CopyFileChunked(closed.c_str(), source.c_str()), 1);
        EXPECT_TRUE(SameBytes(ReadText(destination), bytes));

        // Over an existing, longer file, with the destination's closing quote left out.
        WriteBytes(destination, Pattern(size + 9000, 77));
        std::string open = " \"" + destination;
        ASSERT_EQ(CopyFileChunked(open.c_str(), source.c_str()), 1);
        // A copy that overwrote only the start would leave 9000 old bytes at the end and fail
        // here.
        EXPECT_TRUE(SameBytes(ReadText(destination), bytes));
        ExpectOnlyNames(folder, {"source file", "new copy"});
    }
}

TEST(CopyFileChunked, FailsWithoutADestination)
{
    TempFolder folder;
    std::string source = folder / "s";
    WriteBytes(source, "data");
    // Only blanks and quotes after the source: no destination, and no file named " ".
    for (const char* rest : {"", "   ", " \"\" ", " \"\"\"", " \" \"", "\" "}) {
        // For a quoted blank the parser yields a blank, not an empty string, so refusing only
        // empty destinations would not be enough.
        EXPECT_EQ(CopyFileChunked(rest, source.c_str()), 0) << "[" << rest << "]";
    }
    EXPECT_EQ(CopyFileChunked(nullptr, source.c_str()), 0);
    ExpectOnlyNames(folder, {"s"});
}

TEST(CopyFileToPath, FailuresLeaveTheDestinationAsItWas)
{
    TempFolder folder;
    std::string source = folder / "s";
    std::string destination = folder / "d";
    WriteBytes(source, Pattern(5000));
    WriteBytes(destination, "old content");
    mkdir((folder / "dir").c_str(), 0755);

    EXPECT_EQ(CopyFileToPath((folder / "missing").c_str(), destination.c_str()), 0);
    EXPECT_EQ(CopyFileToPath((folder / "dir").c_str(), destination.c_str()), 0);    // a folder reads as an error
    EXPECT_EQ(CopyFileToPath(source.c_str(), (folder / "no/such/d").c_str()), 0); // missing folder
    EXPECT_EQ(CopyFileToPath(source.c_str(), (folder / "dir").c_str()), 0);
    EXPECT_EQ(CopyFileToPath(source.c_str(), ""), 0);
    EXPECT_EQ(CopyFileToPath(source.c_str(), "/dev/full"), 0);                   // every write fails
    // Checked after the calls with an unusable source as well: they must fail without having
    // emptied the destination.
    EXPECT_TRUE(SameBytes(ReadText(destination), "old content"));
    ExpectOnlyNames(folder, {"d", "dir", "s"});
    // A folder given as the destination is refused, not taken as the place to put the file in.
    EXPECT_TRUE(FolderNames(folder / "dir").empty());
}

TEST(CopyFileToPath, AFailedWriteKeepsTheOldDestination)
{
    TempFolder folder;
    std::string source = folder / "s";
    std::string destination = folder / "d";
    std::string bytes = Pattern(3 * kTorvaskChunkSize);
    WriteBytes(source, bytes);
    WriteBytes(destination, "old content", 0640);

    // A file-size limit in the child stands for a full disk: the write stops part-way.
    ChildSetup limited;
    // The limit lies 100 bytes into the second of three chunks, so the failure comes after data
    // has already been written, not when the file is opened.
    limited.fileSizeLimit = kTorvaskChunkSize + 100;
    // The limit is set in a child because it would otherwise also hold for every later write of
    // the test process.
    int result = RunInChild(limited, [&] { return CopyFileToPath(source.c_str(), destination.c_str()); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(SameBytes(ReadText(destination), "old content"));
    struct stat status{};
    ASSERT_EQ(stat(destination.c_str(), &status), 0);
    // The mode is compared along with the content, as a file put back or made anew could have the
    // right bytes but other permissions.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ExpectOnlyNames(folder, {"d", "s"});

    // The same limit lets a copy that fits through.
    WriteBytes(source, Pattern(kTorvaskChunkSize));
    // Exactly one chunk stays below the limit. Success here shows that the failure above came from
    // the size and not from running in a child.
    EXPECT_EQ(RunInChild(limited, [&] { return CopyFileToPath(source.c_str(), destination.c_str()); }), 1);
    EXPECT_TRUE(SameBytes(ReadText(destination), Pattern(kTorvaskChunkSize)));
}

TEST(CopyFileToPath, KeepsPermissionsAndGivesNewFilesTheUmaskOnes)
{
    TempFolder folder;
    std::string source = folder / "s";
    // The source has a mode that neither destination may end up with.
    WriteBytes(source, "abc", 0600);
    std::string existing = folder / "existing";
    WriteBytes(existing, "old", 0640);
    ASSERT_EQ(CopyFileToPath(source.c_str(), existing.c_str()), 1);

    mode_t mask = umask(027);
    std::string fresh = folder / "fresh";
    int copied = CopyFileToPath(source.c_str(), fresh.c_str());
    // The mask belongs to the whole process, so it is restored before the ASSERT, which could
    // leave the test early.
    umask(mask);
    ASSERT_EQ(copied, 1);

    struct stat status{};
    ASSERT_EQ(stat(existing.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    // A new file starts from 0666, and the mask 027 takes away group write and all rights of
    // others: 0640.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_TRUE(SameBytes(ReadText(existing), "abc"));
    EXPECT_TRUE(SameBytes(ReadText(fresh), "abc"));
}

TEST(CopyFileToPath, SameFileLinksAndDevicesAreHandledInPlace)
{
    TempFolder folder;
    std::string bytes = Pattern(kTorvaskChunkSize + 1);
    std::string source = folder / "s";
    WriteBytes(source, bytes);

    // Copying a file onto itself must not empty it.
    EXPECT_EQ(CopyFileToPath(source.c_str(), source.c_str()), 1);
    EXPECT_TRUE(SameBytes(ReadText(source), bytes));

    // A link is written through, and stays a link.
    std::string target = folder / "target";
    WriteBytes(target, "old");
    // The link holds a relative name, which is resolved from the link's own folder and not from
    // the working folder.
    ASSERT_EQ(symlink("target", (folder / "link").c_str()), 0);
    EXPECT_EQ(CopyFileToPath(source.c_str(), (folder / "link").c_str()), 1);
    EXPECT_TRUE(SameBytes(ReadText(target), bytes));
    struct stat status{};
    // lstat looks at the link itself; stat would follow it and report the target.
    ASSERT_EQ(lstat((folder / "link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    // A device is written, never replaced by a file.
    EXPECT_EQ(CopyFileToPath(source.c_str(), "/dev/null"), 1);
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    ExpectOnlyNames(folder, {"link", "s", "target"});
}

TEST(CopyFileToPath, ADanglingLinkCreatesTheFileItNames)
{
    TempFolder folder;
    std::string source = folder / "s";
    WriteBytes(source, "abc");
    mkdir((folder / "sub").c_str(), 0755);
    // A chain of links, relative to each link's own folder, ending in a name not made yet.
    ASSERT_EQ(symlink("sub/hop", (folder / "link").c_str()), 0);
    // The second hop is read from inside sub, so the chain ends at sub/target and not at a target
    // beside the first link.
    ASSERT_EQ(symlink("target", (folder / "sub/hop").c_str()), 0);
    EXPECT_EQ(CopyFileToPath(source.c_str(), (folder / "link").c_str()), 1);
    EXPECT_TRUE(SameBytes(ReadText(folder / "sub/target"), "abc"));
    struct stat status{};
    ASSERT_EQ(lstat((folder / "link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(lstat((folder / "sub/hop").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    // A loop of links names no file.
    ASSERT_EQ(symlink("loop-b", (folder / "loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (folder / "loop-b").c_str()), 0);
    EXPECT_EQ(CopyFileToPath(source.c_str(), (folder / "loop-a").c_str()), 0);
    ExpectOnlyNames(folder, {"link", "loop-a", "loop-b", "s", "sub"});
}

TEST(DestinationNeedsElevation, AsksOnlyWhenMoreRightsCouldHelp)
{
    TempFolder folder;
    // As root nothing needs asking, not even a locked folder.
    std::string locked = folder / "locked";
    mkdir(locked.c_str(), 0755);
    WriteBytes(locked + "/mine", "x", 0666);
    // The rights are taken away only after the file is inside, since a user other than root could
    // no longer create it.
    chmod(locked.c_str(), 0555);
    if (geteuid() == 0) {
        EXPECT_EQ(DestinationNeedsElevation((locked + "/new").c_str()), 0);
    }

    if (!CanRunUnprivileged())
        GTEST_SKIP() << "cannot run a child without root rights here";
    std::string open = folder / "open";
    mkdir(open.c_str(), 0777);
    // The umask may have cut the mode given to mkdir; chmod sets it in full.
    chmod(open.c_str(), 0777);
    WriteBytes(open + "/writable", "x", 0666);
    WriteBytes(open + "/readonly", "x", 0444);
    mkdir((folder / "private").c_str(), 0700);

    struct Case {
        std::string destination;
        int expected;
    };
    // A 0 means either that the copy can be made as things are or that more rights would not help.
    // The readonly file gives 1 although its folder would allow a rename over it, so the file's
    // own mode counts too.
    const Case cases[] = {
        {open + "/new", 0},
        {open + "/writable", 0},
        {open + "/readonly", 1},
        {locked + "/new", 1},
        {locked + "/mine", 1}, // writable, but the copy is renamed into the folder
        {folder / "private/new", 1},
        {folder / "missing/new", 0}, // no rights make a missing folder
        {open, 0},                   // a folder fails the same for everyone
        {"/dev/null", 0},
    };
    ChildSetup unprivileged;
    unprivileged.unprivileged = true;
    for (const Case& c : cases) {
        // A child whose set-up fails exits with a code other than 0 and 1, so it cannot pass for
        // an answer.
        int answer = RunInChild(unprivileged, [&] { return DestinationNeedsElevation(c.destination.c_str()); });
        EXPECT_EQ(answer, c.expected) << c.destination;
    }
}

} // namespace

}  // namespace elevated_copy_test
