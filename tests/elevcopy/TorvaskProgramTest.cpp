// The torvask program itself: argument forms, the one message on standard error, exit code 1,
// and the request for rights through a fake elevator (the real one never runs in tests).

#include "elevcopy/ElevatedCopy.h"
#include "elevcopy/TorvaskTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace torvask_program_test {

using namespace torvasktest;

namespace {

const std::string kMessage = std::string(kTorvaskFailureText) + "\n";

class TorvaskProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir(Shared().c_str(), 0777);
        chmod(Shared().c_str(), 0777);
        elevatorLog_ = Shared() + "/elevator.log";
        refusingElevator_ = WriteElevator("refusing-elevator", "exit 126");
        // Runs the program again without granting anything, as a stand-in for a real grant.
        passingElevator_ = WriteElevator("passing-elevator", "exec \"$@\"");
    }

    std::string Shared() const { return folder_ / "shared"; }

    std::string WriteElevator(const std::string& name, const std::string& action)
    {
        std::string path = folder_ / name;
        WriteBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + elevatorLog_ + "'\n" + action + "\n", 0755);
        return path;
    }

    // The calls the fake elevator saw, one argument a line.
    std::string ElevatorCalls() const
    {
        std::string log = ReadText(elevatorLog_);
        return log == "<missing>" ? "" : log;
    }

    ProgramRun Run(const std::vector<std::string>& arguments, const ChildSetup& setup = {},
                   const std::string& workFolder = {})
    {
        return RunTorvask(arguments, refusingElevator_, setup, workFolder);
    }

    TempFolder folder_;
    std::string elevatorLog_;
    std::string refusingElevator_;
    std::string passingElevator_;
};

TEST_F(TorvaskProgram, CopiesInBothArgumentFormsAndEndsWithOne)
{
    for (std::size_t size : {std::size_t(0), kTorvaskChunkSize, kTorvaskChunkSize + 1}) {
        SCOPED_TRACE(size);
        std::string bytes = Pattern(size, unsigned(size) + 3);
        std::string source = folder_ / "photo one.jpg";
        WriteBytes(source, bytes);

        std::string plain = folder_ / "plain copy.jpg";
        ProgramRun run = Run({source, plain});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errorText, "");
        EXPECT_TRUE(SameBytes(ReadText(plain), bytes));

        std::string quoted = folder_ / "quoted copy.jpg";
        run = Run({"  \"" + source + "\"   \"" + quoted + "\""});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errorText, "");
        EXPECT_TRUE(SameBytes(ReadText(quoted), bytes));

        // Relative paths against the working folder; over an existing file.
        run = Run({"\"photo one.jpg\" \"plain copy.jpg"}, {}, folder_.Path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errorText, "");
        EXPECT_TRUE(SameBytes(ReadText(plain), bytes));
    }
    EXPECT_EQ(ElevatorCalls(), "");
}

TEST_F(TorvaskProgram, EveryFailureGivesTheOneMessage)
{
    std::string source = folder_ / "s";
    std::string destination = folder_ / "d";
    WriteBytes(source, Pattern(100));
    WriteBytes(destination, "old content");
    const std::string longPath = "/" + std::string(kTorvaskPathSize, 'x');
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"\"" + source},
        {"\"" + source + " " + destination},
        {"\"" + source + "\""},
        {"\"" + source + "\"  \"\" "},
        {source},
        {source, destination, destination},
        {folder_ / "missing", destination},
        {"\"" + (folder_ / "missing") + "\" \"" + destination + "\""},
        {source, folder_ / "no folder/d"},
        {source, folder_.Path()},
        {source, longPath},
        {longPath, destination},
        {source, "/dev/full"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ProgramRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errorText, kMessage);
    }
    EXPECT_TRUE(SameBytes(ReadText(destination), "old content"));
    EXPECT_EQ(FolderNames(folder_.Path()),
              (std::vector<std::string>{"d", "passing-elevator", "refusing-elevator", "s", "shared"}));
    EXPECT_EQ(ElevatorCalls(), "");
}

TEST_F(TorvaskProgram, AFailedWriteIsReportedAndKeepsTheOldDestination)
{
    std::string source = folder_ / "s";
    std::string destination = folder_ / "d";
    WriteBytes(source, Pattern(5 * kTorvaskChunkSize));
    WriteBytes(destination, "old content");
    // The limit stands for a full disk; the program must report it, not die of the signal.
    ChildSetup limited;
    limited.fileSizeLimit = 2 * kTorvaskChunkSize + 1;
    ProgramRun run = Run({source, destination}, limited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorText, kMessage);
    EXPECT_TRUE(SameBytes(ReadText(destination), "old content"));
    EXPECT_EQ(FolderNames(folder_.Path()),
              (std::vector<std::string>{"d", "passing-elevator", "refusing-elevator", "s", "shared"}));
}

TEST_F(TorvaskProgram, AsksForRightsOnlyWhenTheDestinationNeedsThem)
{
    if (!CanRunUnprivileged())
        GTEST_SKIP() << "cannot run the program without root rights here";
    ChildSetup unprivileged;
    unprivileged.unprivileged = true;
    // From a copy in a folder of the test's own, not from the build folder, which an
    // unprivileged user may be unable to enter.
    TempFolder programFolder("torvask-program");
    unprivileged.program = UnprivilegedProgramCopy(programFolder.Path());
    if (unprivileged.program.empty())
        GTEST_SKIP() << "no folder here from which an unprivileged user can run a copy of the program";
    std::string bytes = Pattern(kTorvaskChunkSize + 1);
    std::string source = folder_ / "s";
    WriteBytes(source, bytes);
    std::string locked = folder_ / "locked";
    mkdir(locked.c_str(), 0555);
    chmod(locked.c_str(), 0555);

    // A writable destination is copied without asking.
    ProgramRun run = Run({source, Shared() + "/copy"}, unprivileged);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorText, "");
    EXPECT_TRUE(SameBytes(ReadText(Shared() + "/copy"), bytes));
    EXPECT_EQ(ElevatorCalls(), "");

    // Refused rights: one message, nothing written, and the elevator got this program with
    // absolute paths (it may start it in another folder).
    run = Run({"\"s\" \"locked/copy\""}, unprivileged, folder_.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorText, kMessage);
    EXPECT_TRUE(FolderNames(locked).empty());
    char self[PATH_MAX];
    ASSERT_NE(realpath(unprivileged.program.c_str(), self), nullptr);
    EXPECT_EQ(ElevatorCalls(), std::string(self) + "\n" + source + "\n" + locked + "/copy\n");

    // A re-run that still lacks the rights does not ask again and reports once.
    std::remove(elevatorLog_.c_str());
    run = RunTorvask({source, locked + "/copy"}, passingElevator_, unprivileged);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorText, kMessage);
    EXPECT_EQ(ElevatorCalls(), std::string(self) + "\n" + source + "\n" + locked + "/copy\n");
    EXPECT_TRUE(FolderNames(locked).empty());

    // An elevator that cannot be started is a failure like the others.
    run = RunTorvask({source, locked + "/copy"}, folder_ / "no-such-elevator", unprivileged);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorText, kMessage);
}

TEST_F(TorvaskProgram, RootCopiesWithoutAsking)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    std::string source = folder_ / "s";
    WriteBytes(source, "abc");
    std::string locked = folder_ / "locked";
    mkdir(locked.c_str(), 0555);
    chmod(locked.c_str(), 0555);
    ProgramRun run = Run({source, locked + "/copy"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorText, "");
    EXPECT_TRUE(SameBytes(ReadText(locked + "/copy"), "abc"));
    EXPECT_EQ(ElevatorCalls(), "");
}

} // namespace

}  // namespace torvask_program_test
