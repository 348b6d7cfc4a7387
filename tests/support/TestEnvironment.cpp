// Linked into every test program: before any test runs, every folder the
// program may touch points into the build tree, so tests never see a real home.
// ORBISCA_TEST_HOME in the environment puts that home elsewhere, so that two
// runs of one build tree can share a machine.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        const char* given = getenv("ORBISCA_TEST_HOME");
        const std::string home = given && *given ? given : ORBISCA_TEST_HOME;
        mkdir(home.c_str(), 0755);
        const struct { const char* name; std::string value; } vars[] = {
            {"HOME", home + "/home"},
            {"XDG_DATA_HOME", home + "/data"},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"ORBISCA_DATA_DIR", home + "/data/Orbisca"},
            {"ORBISCA_CONFIG_DIR", home + "/config/Orbisca"},
            {"ORBISCA_MACHINE_CONFIG_DIR", home + "/machine"},
            {"ORBISCA_DOCUMENTS_DIR", home + "/Documents"},
            {"ORBISCA_PICTURES_DIR", home + "/Pictures"},
            {"ORBISCA_TEMP_DIR", home + "/tmp"},
            {"ORBISCA_PROGRAM_DIR", ORBISCA_BINARY_DIR},
            {"SDL_VIDEODRIVER", "dummy"},
            {"SDL_AUDIODRIVER", "dummy"},
        };
        for (const auto& v : vars)
            setenv(v.name, v.value.c_str(), 1);
        // The program's temporary folder must be private (it refuses one others
        // can enter); made here, so that a test writing below it first does not
        // leave it open to every later test of the build tree.
        const std::string temp = home + "/tmp";
        mkdir(temp.c_str(), 0700);
        chmod(temp.c_str(), 0700);
        // Test folders (gtest's TempDir) go to a folder of this program's own
        // under /tmp, still reachable by the unprivileged children some tests
        // start: the folder tree walks and watches a test folder's parents and
        // lists what lies beside them, and a listing puts back the cut saves it
        // finds, so no test program may see into another's folders, nor /tmp
        // hold them among whatever else runs on the machine.
        const std::string scratch = "/tmp/orbisca-tests-" + std::to_string(getuid());
        if (mkdir(scratch.c_str(), 0755) == 0)
            chmod(scratch.c_str(), 0755);
        struct stat info {};
        if (stat(scratch.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
            return;
        const std::string own = scratch + "/run." + std::to_string(getpid());
        if (mkdir(own.c_str(), 0755) != 0 && errno != EEXIST)
            return;
        chmod(own.c_str(), 0755);
        runFolder = own;
        owner = getpid();
        setenv("TEST_TMPDIR", (own + "/").c_str(), 1);
    }
    // Gone with the program when its tests left it empty; a child that
    // inherited it leaves it to its parent.
    ~TestEnvironment() {
        if (!runFolder.empty() && getpid() == owner)
            rmdir(runFolder.c_str());
    }
    std::string runFolder;
    pid_t owner = 0;
};

const TestEnvironment testEnvironment;

}  // namespace
