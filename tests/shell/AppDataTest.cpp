// The application data: config.dat as written byte for byte and read back by
// its own small reader here, the damaged files, the start on a fresh account,
// the atomic save, and the temporary files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "shell/RegistrySettings.h"
#include "shell/support/ConfigBytes.h"
#include "shell/support/ShellHome.h"
#include "support/FileBytes.h"

namespace shelltest {
namespace {

namespace fs = std::filesystem;

// Runs the start, the save and the temporary file functions against a home folder under `root`,
// and compares the files on disk with bytes built by ConfigBytes. The tests share the object
// AppData() returns, so one that starts a second time first assigns an empty CAppData; what it
// then checks must come from the file. Write tests go from InitAppData through SaveConfig to
// ReadBytes. Read tests go from made bytes through WriteConfig, or straight into ParseConfig, to
// the fields. The last tests list, delete and purge files under root/tmp.
class AppDataTest : public ShellHome {
protected:
    void SetUp() override {
        ShellHome::SetUp();
        // Boxes are recorded instead of shown. Taking the list once empties it, so a test that
        // counts boxes starts from zero.
        plat::SetMessageBoxesRecorded(true);
        plat::TakeRecordedMessageBoxes();
        // Built from `root`, so it has to follow the base set-up. It differs from Pictures(), the
        // fallback, which lets a test tell a folder read from the file from the default.
        photos = root + "/Photos";
        fs::create_directories(photos);
    }
    void TearDown() override {
        plat::SetMessageBoxesRecorded(false);
        ShellHome::TearDown();
    }
    std::string ConfigPath() const { return root + "/data/Orbisca/config.dat"; }
    // Makes the folder itself, because tests place a file here before InitAppData has ever run.
    void WriteConfig(const std::vector<uint8_t>& bytes) {
        fs::create_directories(root + "/data/Orbisca");
        ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(ConfigPath()), bytes.data(), bytes.size()));
    }
    std::u16string Pictures() const { return plat::FromUtf8(root + "/Pictures"); }
    std::u16string Photos() const { return plat::FromUtf8(photos); }

    std::string photos;
};

TEST_F(AppDataTest, AFreshAccountStartsWithMyPicturesAndAWrittenFile) {
    // Guards the premise: the start has to create the data folder itself.
    ASSERT_FALSE(fs::exists(root + "/data"));
    ASSERT_TRUE(InitAppData());
    const CAppData& data = AppData();
    EXPECT_EQ(std::u16string(data.dataFolder), plat::FromUtf8(root + "/data/Orbisca/"));
    EXPECT_EQ(std::u16string(data.configPath), plat::FromUtf8(ConfigPath()));
    EXPECT_EQ(std::u16string(data.currentFolder), Pictures());
    EXPECT_EQ(std::u16string(data.programFolder).back(), u'/');
    // Written at once: no favourites, the folder, no scope folders.
    EXPECT_EQ(ReadBytes(ConfigPath()), ConfigBytes().Current(Pictures()).Scopes({}).bytes);
    // The program's path is stored for others to find.
    char16_t path[1024];
    ASSERT_EQ(RegReadString(kRegProgram, kRegPath, nullptr, path, 1024, 1), 1);
    // rfind with position 0 matches at the front only, so this reads "the stored path starts with
    // the program folder".
    EXPECT_EQ(std::u16string(path).rfind(data.programFolder, 0), 0u);
}

TEST_F(AppDataTest, SavedDataIsTheGoldenFileAndReadsBack) {
    ASSERT_TRUE(InitAppData());
    CAppData& data = AppData();
    // Zeroed entries give the units behind each terminator and the reserved bytes of `b` a known
    // value. The fields are written at full width, so stray memory there would break the byte
    // comparison.
    FavouriteEntry a{}, b{};
    plat::StrCopy(a.name, 32, u"Holidays");
    plat::StrCopy(a.path, 1024, Photos());
    // A pattern in the reserved bytes shows that they are carried through save and load unchanged.
    std::memset(a.reserved, 0xA5, sizeof a.reserved);
    plat::StrCopy(b.name, 32, u"Été");
    plat::StrCopy(b.path, 1024, u"/mnt/Ünïcode");
    data.favourites = {a, b};
    plat::StrCopy(data.currentFolder, 1024, Photos());
    for (std::u16string_view f : {u"/a", u"/b/c", u"/d"}) {
        ScopeFolder s{};
        plat::StrCopy(s.path, 1024, f);
        data.scopeFolders.push_back(s);
    }
    ASSERT_TRUE(SaveConfig());
    ConfigBytes golden;
    golden.Favourite(u"Holidays", Photos(), 0xA5).Favourite(u"Été", u"/mnt/Ünïcode").Current(Photos());
    golden.Scopes({u"/a", u"/b/c", u"/d"});
    EXPECT_EQ(ReadBytes(ConfigPath()), golden.bytes);

    // Assigns into the shared object, so the reference `data` stays valid and shows the reloaded
    // values below.
    AppData() = CAppData{};
    ASSERT_TRUE(InitAppData());
    ASSERT_EQ(data.favourites.size(), 2u);
    EXPECT_EQ(std::u16string(data.favourites[1].name), u"Été");
    EXPECT_EQ(data.favourites[0].reserved[511], 0xA5);
    EXPECT_EQ(std::u16string(data.currentFolder), Photos());
    ASSERT_EQ(data.scopeFolders.size(), 3u);
    EXPECT_EQ(std::u16string(data.scopeFolders[1].path), u"/b/c");
}

TEST_F(AppDataTest, DamagedFilesFallBackToMyPictures) {
    const std::u16string gone = plat::FromUtf8(root + "/gone");
    // Layout the cuts below rely on: 3 bytes up to the first favourite, 2624 per favourite (64
    // name, 2048 path, 512 reserved), a 2-byte folder length with its text, a 2-byte scope count
    // and 2048 bytes per scope.
    const std::vector<uint8_t> good = ConfigBytes().Favourite(u"F", Photos()).Current(Photos()).Scopes({u"/s1", u"/s2"}).bytes;
    std::vector<uint8_t> longFolder = ConfigBytes().Favourite(u"F", Photos()).bytes;
    // The length is stored low byte first: 00 04 is 0x0400 = 1024. The field has 1024 units, so
    // that text leaves no room for a terminator.
    longFolder.push_back(0x00);
    longFolder.push_back(0x04);  // 1024 characters
    longFolder.resize(longFolder.size() + 2048, 'a');
    // The rule behind the table: damage up to and including the current folder drops the
    // favourites too and falls back to Pictures, while damage after it keeps them and the scopes
    // that are complete. Cutting at 2630 leaves one byte of folder text (3 + 2624 + 2 = 2629).
    // Dropping 4098 bytes removes both scopes and their count; dropping 10 spoils the second scope
    // alone.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t favourites;
        bool pictures;
        size_t scopes;
    } cases[] = {
        {"good", good, 1, false, 2},
        {"empty folder (n = 0)", ConfigBytes().Favourite(u"F", Photos()).Current(u"").Scopes({u"/s"}).bytes, 0, true, 0},
        {"deleted folder", ConfigBytes().Favourite(u"F", Photos()).Current(gone).bytes, 0, true, 0},
        {"folder longer than its field", longFolder, 0, true, 0},
        {"cut inside a favourite", std::vector<uint8_t>(good.begin(), good.begin() + 2000), 0, true, 0},
        {"cut inside the folder", std::vector<uint8_t>(good.begin(), good.begin() + 2630), 0, true, 0},
        {"no scope count", std::vector<uint8_t>(good.begin(), good.end() - 4098), 1, false, 0},
        {"cut inside the second scope", std::vector<uint8_t>(good.begin(), good.end() - 10), 1, false, 1},
        {"empty file", {}, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppData() = CAppData{};
        WriteConfig(c.bytes);
        // Damage of these kinds never stops the start; InitAppData still succeeds.
        ASSERT_TRUE(InitAppData());
        EXPECT_EQ(AppData().favourites.size(), c.favourites);
        EXPECT_EQ(std::u16string(AppData().currentFolder), c.pictures ? Pictures() : Photos());
        EXPECT_EQ(AppData().scopeFolders.size(), c.scopes);
    }
}

TEST_F(AppDataTest, TheFavouritesCountDecidesTheStart) {
    ConfigBytes many;
    for (int i = 0; i < 256; ++i)
        many.Favourite(u"F", Photos());
    many.Current(Photos());
    WriteConfig(many.bytes);
    ASSERT_TRUE(InitAppData());
    EXPECT_EQ(AppData().favourites.size(), 256u);

    // One more, whatever follows, stops the start.
    many.bytes[1] = 1;
    // The count sits in bytes 1 and 2, low byte first. 256 was 00 01, and 01 01 makes it 257, one
    // above the limit.
    many.bytes[2] = 1;
    WriteConfig(many.bytes);
    AppData() = CAppData{};
    EXPECT_FALSE(InitAppData());
}

TEST_F(AppDataTest, TextsOfTheFileAreTerminatedInTheirLastUnit) {
    std::vector<uint8_t> bytes = ConfigBytes().Favourite(u"", Photos()).Current(Photos()).Scopes({u""}).bytes;
    // Name and scope path filled to the last unit.
    for (size_t i = 0; i < 32; ++i)
        bytes[3 + 2 * i] = 'n';
    // The last 2048 bytes are the single scope's path. Stepping by two sets the low byte of each
    // unit and leaves the high byte zero, so each unit is a plain letter.
    for (size_t i = bytes.size() - 2048; i < bytes.size(); i += 2)
        bytes[i] = 's';
    CAppData data;
    // Parsing must overwrite the last unit of a full field: 32 letters become 31 and a terminator,
    // 1024 become 1023. Otherwise StrLen would run on into the next field.
    ASSERT_EQ(ParseConfig(bytes.data(), bytes.size(), data), 1);
    EXPECT_EQ(plat::StrLen(data.favourites[0].name), 31u);
    EXPECT_EQ(plat::StrLen(data.scopeFolders[0].path), 1023u);
}

TEST_F(AppDataTest, AFailedSaveKeepsTheOldFileAndSaysSo) {
    ASSERT_TRUE(InitAppData());
    const std::vector<uint8_t> before = ReadBytes(ConfigPath());
    FavouriteEntry f{};
    plat::StrCopy(f.path, 1024, Photos());
    // Four entries take 4 * 2624 = 10496 bytes, well past the 4096 byte limit set below.
    AppData().favourites.assign(4, f);
    // Writes past 4 KiB fail, even for the superuser.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // SaveConfig can report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowering the soft limit alone allows it to be raised again afterwards without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveConfig();
    // Both settings are restored before the first check, so that a failing test can still write
    // its output.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(ConfigPath()), before);
    const auto boxes = plat::TakeRecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Can not write application data. The changes to this program settings may loss.");
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root + "/data/Orbisca"), fs::directory_iterator()), 1);
}

TEST_F(AppDataTest, ADataFolderThatCannotBeMadeStopsTheStart) {
    // A plain file takes the name of the folder, so the folder cannot be created.
    ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(root + "/data"), "x", 1));
    EXPECT_FALSE(InitAppData());
}

// ---------------------------------------------------------------- temporary files

class TempFilesTest : public ShellHome {
protected:
    std::string Temp(const std::string& name) const { return root + "/tmp/" + name; }
};

TEST_F(TempFilesTest, NamesOfOneSecondAreOneFileListedTwice) {
    char16_t first[512], second[512];
    time_t before, after;
    // Names carry the time in seconds. If the second changed between the two calls the names would
    // differ, so the attempt is repeated; clearing the list keeps abandoned attempts out of the
    // count.
    do {
        AppData().tempNames.clear();
        before = time(nullptr);
        ASSERT_TRUE(NewTempFileName(first, 512, u"test"));
        ASSERT_TRUE(NewTempFileName(second, 512, u"test"));
        after = time(nullptr);
    } while (before != after);
    EXPECT_EQ(std::u16string(first), std::u16string(second));
    EXPECT_EQ(plat::ToUtf8(first), Temp("test" + std::to_string(int32_t(before)) + ".zktmp"));
    EXPECT_EQ(AppData().tempNames.size(), 2u);
    // A path that does not fit is refused and not listed.
    char16_t small[8];
    EXPECT_FALSE(NewTempFileName(small, 8, u"filter"));
    EXPECT_EQ(AppData().tempNames.size(), 2u);
}

TEST_F(TempFilesTest, SessionFilesAreDeletedAndMissingOnesIgnored) {
    char16_t a[512], b[512];
    ASSERT_TRUE(NewTempFileName(a, 512, u"filter"));
    ASSERT_TRUE(NewTempFileName(b, 512, u"prt001"));
    ASSERT_TRUE(plat::WriteFileAtomic(a, "x", 1));  // b is never made
    ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(Temp("other.zktmp")), "x", 1));
    // The result counts listed names, not files removed: `b` never existed and still counts. The
    // files come from the list, so other.zktmp stays despite its matching ending.
    EXPECT_EQ(DeleteSessionTempFiles(), 2u);
    EXPECT_FALSE(plat::FileExists(a));
    EXPECT_TRUE(fs::exists(Temp("other.zktmp")));
}

TEST_F(TempFilesTest, ThePurgeTakesFilesOfTwoOrMoreDaysBack) {
    // Local time is UTC here, so the calendar days are plain.
    const char* oldTz = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer getenv returned.
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t now = 1796904000;  // 12:00 UTC
    const time_t today = now - 12 * 3600;
    // Calendar days decide, not hours. A file from yesterday's first second is 36 hours old at
    // noon and stays; one second older belongs to the day before and goes. Files dated ahead and
    // other endings stay as well.
    const struct {
        const char* name;
        time_t written;
        bool stays;
    } files[] = {
        {"today.zktmp", today + 60, true},
        {"yesterday-early.zktmp", today - 86400, true},
        {"yesterday-late.zktmp", today - 1, true},
        {"two-days.zktmp", today - 86400 - 1, false},
        {"old.zktmp", today - 30 * 86400, false},
        {"future.zktmp", now + 5 * 86400, true},
        {"old.txt", today - 30 * 86400, true},
    };
    ASSERT_FALSE(plat::TempFolder().empty());
    for (const auto& f : files) {
        ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(Temp(f.name)), "x", 1));
        // Sets access and modification time alike, since a fresh file would carry the real clock's
        // time.
        const timespec times[2] = {{f.written, 0}, {f.written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Temp(f.name).c_str(), times, 0), 0);
    }
    // A directory with the matching ending must survive.
    fs::create_directories(Temp("folder.zktmp"));
    PurgeOldTempFiles(now);
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(Temp(f.name)), f.stays) << f.name;
    EXPECT_TRUE(fs::is_directory(Temp("folder.zktmp")));
    if (savedTz.empty())
        unsetenv("TZ");
    else
        setenv("TZ", savedTz.c_str(), 1);
    tzset();
}

}  // namespace
}  // namespace shelltest
