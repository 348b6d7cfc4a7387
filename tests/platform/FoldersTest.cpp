/*
 * Checks which path each folder getter returns for a given environment, and when the temporary
 * folder is refused. The fixture clears the variables that matter and builds an empty home; the
 * tests then set variables or rewrite user-dirs.dirs and ask again within one process. The getters
 * therefore have to look at the environment and that file on each call, since a cached answer
 * would fail the later checks. The environment is shared by the whole process, so these tests must
 * not run in parallel threads.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace folders_test {

using namespace plat;

namespace {

// Each test gets a home of its own; every variable it changes is restored.
class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown restores only the names listed here, so a variable that a new test sets must be
        // added. Clearing them keeps the settings of the person running the tests out of the
        // results.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR",
                                 "ORBISCA_PROGRAM_DIR", "ORBISCA_DATA_DIR", "ORBISCA_CONFIG_DIR",
                                 "ORBISCA_MACHINE_CONFIG_DIR", "ORBISCA_DOCUMENTS_DIR",
                                 "ORBISCA_PICTURES_DIR", "ORBISCA_DESKTOP_DIR", "ORBISCA_TEMP_DIR"}) {
            const char* v = std::getenv(name);
            // Copied before unsetenv, because the pointer from getenv may not outlive a change to
            // the environment. nullopt records "was not set", which differs from set but empty.
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(name);
        }
        root_ = ToNativePath(MakeUniqueName(FromNativePath(::testing::TempDir()), u"orbisca-folders-", u""));
        home_ = root_ + "/home";
        // Makes root_ as well, as the parent of home_; MakeUniqueName only picked a name.
        ASSERT_TRUE(CreateDirectories(FromNativePath(home_)));
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // With an error_code, remove_all reports a failure here instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static std::string N(const std::u16string& s) { return ToNativePath(s); }

    std::map<std::string, std::optional<std::string>> saved_;
    std::string root_, home_;
};

TEST_F(FoldersTest, DefaultsFollowHomeAndXdg) {
    EXPECT_EQ(N(HomeFolder()), home_);
    EXPECT_EQ(N(UserDataFolder()), home_ + "/.local/share/Orbisca");
    EXPECT_EQ(N(UserConfigFolder()), home_ + "/.config/Orbisca");
    EXPECT_EQ(N(MachineConfigFolder()), "/etc/orbisca");
    EXPECT_EQ(N(DocumentsFolder()), home_ + "/Documents");
    EXPECT_EQ(N(PicturesFolder()), home_ + "/Pictures");
    EXPECT_EQ(N(DesktopFolder()), home_ + "/Desktop");

    // The trailing '/' must not be doubled: "<root>/data/" gives "<root>/data/Orbisca".
    setenv("XDG_DATA_HOME", (root_ + "/data/").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    EXPECT_EQ(N(UserDataFolder()), root_ + "/data/Orbisca");
    EXPECT_EQ(N(UserConfigFolder()), root_ + "/config/Orbisca");
    // A relative XDG value is ignored, as the XDG rules say.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(N(UserDataFolder()), home_ + "/.local/share/Orbisca");

    // The program folder is the executable's.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(N(ProgramFolder()), exe.parent_path().string());
}

TEST_F(FoldersTest, EnvironmentOverridesEveryFolder) {
    struct Case { const char* var; std::u16string (*get)(); };
    const Case cases[] = {
        {"ORBISCA_PROGRAM_DIR", ProgramFolder},   {"ORBISCA_DATA_DIR", UserDataFolder},
        {"ORBISCA_CONFIG_DIR", UserConfigFolder}, {"ORBISCA_MACHINE_CONFIG_DIR", MachineConfigFolder},
        {"ORBISCA_DOCUMENTS_DIR", DocumentsFolder}, {"ORBISCA_PICTURES_DIR", PicturesFolder},
        {"ORBISCA_DESKTOP_DIR", DesktopFolder}, {"ORBISCA_TEMP_DIR", plat::TempFolder},
    };
    for (const auto& c : cases) {
        // Nothing exists at this path beforehand, so an override is returned without requiring the
        // folder to be there; plat::TempFolder creates its own.
        std::string dir = root_ + "/override/" + c.var;
        setenv(c.var, (dir + "/").c_str(), 1);  // returned without the trailing '/'
        EXPECT_EQ(N(c.get()), dir) << c.var;
        unsetenv(c.var);
    }
}

TEST_F(FoldersTest, UserDirsFileIsRead) {
    std::string config = root_ + "/cfg";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_TRUE(CreateDirectories(FromNativePath(config)));
    std::string dirs =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"${HOME}/Schreibtisch\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
        "  XDG_PICTURES_DIR=\"/srv/photos/\\\"best\\\" of\"\n"
        "XDG_PICTURES_DIR_EXTRA=\"$HOME/wrong\"\n";
    ASSERT_TRUE(WriteFileAtomic(FromNativePath(config + "/user-dirs.dirs"), dirs.data(), dirs.size()));
    EXPECT_EQ(N(DocumentsFolder()), home_ + "/Dokumente");
    // The file holds \"best\" inside a quoted value, and the backslashes are dropped on reading.
    // The indented line still counts. The XDG_PICTURES_DIR_EXTRA line comes later, so matching by
    // prefix with the last one winning would give home_ + "/wrong".
    EXPECT_EQ(N(PicturesFolder()), "/srv/photos/\"best\" of");
    EXPECT_EQ(N(DesktopFolder()), home_ + "/Schreibtisch");

    // Relative or broken entries fall back to the usual folders; $HOME alone is the home.
    dirs = "XDG_DOCUMENTS_DIR=\"Docs\"\nXDG_PICTURES_DIR=\"$HOME/\"\n";
    ASSERT_TRUE(WriteFileAtomic(FromNativePath(config + "/user-dirs.dirs"), dirs.data(), dirs.size()));
    EXPECT_EQ(N(DocumentsFolder()), home_ + "/Documents");
    EXPECT_EQ(N(PicturesFolder()), home_);
    dirs = "XDG_DOCUMENTS_DIR=\"$HOME/unterminated\nXDG_PICTURES_DIR=$HOME/unquoted\n";
    ASSERT_TRUE(WriteFileAtomic(FromNativePath(config + "/user-dirs.dirs"), dirs.data(), dirs.size()));
    // One value never closes its quote and the other has none; both are dropped whole, not read up
    // to the end of the line.
    EXPECT_EQ(N(DocumentsFolder()), home_ + "/Documents");
    EXPECT_EQ(N(PicturesFolder()), home_ + "/Pictures");

    // The override still wins over the file.
    setenv("ORBISCA_PICTURES_DIR", (root_ + "/pics").c_str(), 1);
    EXPECT_EQ(N(PicturesFolder()), root_ + "/pics");
}

TEST_F(FoldersTest, TempFolderIsPrivate) {
    std::string tmp = root_ + "/t/private";
    setenv("ORBISCA_TEMP_DIR", tmp.c_str(), 1);
    EXPECT_EQ(N(plat::TempFolder()), tmp);
    struct stat st;
    // lstat, so that a link to a folder would not pass for a folder.
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(N(plat::TempFolder()), tmp);  // the second call finds it
    EXPECT_EQ(plat::CheckTempFolder().fault, plat::TempFolderFault::kNone);

    // Without an override: $TMPDIR/orbisca-<uid>.
    unsetenv("ORBISCA_TEMP_DIR");
    setenv("TMPDIR", (root_ + "/systmp").c_str(), 1);
    ASSERT_TRUE(CreateDirectories(FromNativePath(root_ + "/systmp")));
    // The user id in the name keeps users who share one TMPDIR apart.
    EXPECT_EQ(N(plat::TempFolder()), root_ + "/systmp/orbisca-" + std::to_string(geteuid()));
}

TEST_F(FoldersTest, TempFolderRefusesForeignOpenOrLinked) {
    // Open to others.
    std::string open = root_ + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    // mkdir's mode is cut by the umask: under 077 the 0755 becomes 0700 and the folder would pass
    // as private. chmod sets the exact bits.
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    setenv("ORBISCA_TEMP_DIR", open.c_str(), 1);
    EXPECT_EQ(plat::TempFolder(), u"");
    EXPECT_EQ(plat::CheckTempFolder().fault, plat::TempFolderFault::kOpenToOthers);
    // TempFolder answers a refusal with an empty string; CheckTempFolder still gives the refused
    // path along with the reason, so a caller can name it.
    EXPECT_EQ(N(plat::CheckTempFolder().path), open);

    // A link to a private folder of ours.
    std::string real = root_ + "/real";
    // The target alone would be accepted, being ours and 0700, so only the link can cause the
    // refusal.
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    std::string link = root_ + "/link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    setenv("ORBISCA_TEMP_DIR", link.c_str(), 1);
    EXPECT_EQ(plat::TempFolder(), u"");
    EXPECT_EQ(plat::CheckTempFolder().fault, plat::TempFolderFault::kNotAFolder);

    // A file in its place.
    std::string file = root_ + "/file";
    ASSERT_TRUE(WriteFileAtomic(FromNativePath(file), "x", 1));
    setenv("ORBISCA_TEMP_DIR", file.c_str(), 1);
    EXPECT_EQ(plat::TempFolder(), u"");
    EXPECT_EQ(plat::CheckTempFolder().fault, plat::TempFolderFault::kNotAFolder);

    // Under a file: it cannot be made.
    setenv("ORBISCA_TEMP_DIR", (file + "/below").c_str(), 1);
    EXPECT_EQ(plat::TempFolder(), u"");
    EXPECT_EQ(plat::CheckTempFolder().fault, plat::TempFolderFault::kCannotCreate);

    // Someone else's folder (only root can make one for the test).
    std::string foreign = root_ + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    // Without the privilege to give a folder away chown fails and this case is skipped silently.
    // The mode stays 0700, leaving the owner as the only fault.
    if (chown(foreign.c_str(), 65534, 65534) == 0) {
        setenv("ORBISCA_TEMP_DIR", foreign.c_str(), 1);
        EXPECT_EQ(plat::TempFolder(), u"");
        EXPECT_EQ(plat::CheckTempFolder().fault, plat::TempFolderFault::kNotOurs);
    }
}

}  // namespace

}  // namespace folders_test
