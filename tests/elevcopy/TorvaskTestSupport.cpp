/*
 * Makes repeatable file contents for the copy tests and runs a function or the built program in a
 * forked child, with a file-size limit or without root rights on request. RunInChild and
 * RunTorvask both call PrepareChild after the fork, so the test process itself is not changed.
 * WaitForChild turns the child's end into one number: its exit code, 128 plus the signal that
 * killed it, or -1. Codes 120 to 123 report a child that could not be set up or started.
 */
#include "elevcopy/TorvaskTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace torvasktest {

namespace fs = std::filesystem;

std::string Pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after a few steps.
        // With seed 0 the state goes from 1 to 1015568748, and the first byte is 60.
        byte = char(state >> 24);
    }
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes, unsigned mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closed before the check, so that an error in flushing the last bytes shows in the stream's
    // state.
    out.close();
    ASSERT_TRUE(out) << path;
    // Gives the exact mode, whatever the umask or an existing file had.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    // Stops at the end of the shorter text: abc against abcd differs at 3.
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "got " << actual.size() << " bytes"
                                         << (actual == "<missing>" ? " (missing file)" : "") << ", expected "
                                         << expected.size() << ", first difference at " << at;
}

bool CanRunUnprivileged()
{
    if (geteuid() != 0)
        return true;
    int code = RunInChild({0, true, {}}, [] { return geteuid() == 65534 ? 0 : 1; });
    return code == 0;
}

std::string UnprivilegedProgramCopy(const std::string& folder)
{
    const std::string copy = folder + "/torvask";
    std::error_code error;
    fs::copy_file(TORVASK_PATH, copy, fs::copy_options::overwrite_existing, error);
    if (error || chmod(copy.c_str(), 0755) != 0)
        return {};
    // Mode 0755 is not enough, as every folder above the copy must let the other user through as
    // well.
    const int reachable = RunInChild({0, true, {}}, [&copy] { return access(copy.c_str(), X_OK) == 0 ? 0 : 1; });
    return reachable == 0 ? copy : std::string();
}

// In the child only: exits at once when the set-up cannot be made.
static void PrepareChild(const ChildSetup& setup)
{
    // An ignored signal stays ignored through fork and exec, so the default is restored for the
    // program to deal with.
    std::signal(SIGXFSZ, SIG_DFL);
    if (setup.fileSizeLimit) {
        rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(120);
    }
    if (setup.unprivileged && geteuid() == 0) {
        // The user is changed last, because without root the groups could no longer be changed.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(121);
    }
}

static int WaitForChild(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int RunInChild(const ChildSetup& setup, const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0) {
        PrepareChild(setup);
        // A function under test may ignore the signal itself; here the write must just fail.
        std::signal(SIGXFSZ, SIG_IGN);
        // Skips the exit handlers and buffered output inherited from the test process. Only the
        // low eight bits of the result reach the parent.
        _exit(body());
    }
    return child < 0 ? -1 : WaitForChild(child);
}

ProgramRun RunTorvask(const std::vector<std::string>& arguments, const std::string& elevator,
                      const ChildSetup& setup, const std::string& folder)
{
    std::vector<std::string> strings;
    strings.push_back(setup.program.empty() ? std::string(TORVASK_PATH) : setup.program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    ProgramRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[1]);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(122);
        // Comes after the chdir, so the folder is entered with the test's own rights.
        PrepareChild(setup);
        setenv("TORVASK_ELEVATOR", elevator.c_str(), 1);
        unsetenv("TORVASK_ELEVATED");
        execv(argv[0], argv.data());
        _exit(123);
    }
    // While the parent held this end open, the read below would never see the end of the output.
    close(pipeFds[1]);
    char chunk[512];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        run.errorText.append(chunk, std::size_t(got));
    }
    close(pipeFds[0]);
    // Waits only after reading to the end; a child blocked on a full pipe would otherwise never
    // finish.
    if (child > 0)
        run.exitCode = WaitForChild(child);
    return run;
}

} // namespace torvasktest
