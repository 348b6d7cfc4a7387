// Writes the seed corpora of the config.dat, exchange-file and crash-status
// fuzz harnesses (tests/fuzz/corpus/<Name>/) from the program's writer and the
// tests' own file builders, when ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_shell --gtest_filter='FuzzSeeds.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Text.h"
#include "shell/AppData.h"
#include "shell/support/ConfigBytes.h"
#include "shell/support/CrashFiles.h"
#include "shell/support/ExchangeFiles.h"

namespace shelltest {
namespace {

// An ASSERT in here marks the test as failed but leaves only this helper, so the caller goes on to
// its next seed.
void WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    // The size is checked before the file is opened, so a seed that is too large doesn't overwrite
    // the one already on disk.
    ASSERT_LT(bytes.size(), 20000u) << name;
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A stream that failed to open stays in the failed state through write, so a missing folder
    // shows up here too.
    ASSERT_TRUE(out.good()) << name;
}

// The corpus folder of one harness, made when missing; empty when seeds are not written.
std::string SeedFolder(const std::string& name) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    // A variable that is set but empty counts as unset; otherwise the seeds would go to a folder
    // at the file system's root.
    if (!root || !*root)
        return {};
    const std::string folder = std::string(root) + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(FuzzSeeds, ConfigDat) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS is not set";
    const std::string folder = std::string(root) + "/ConfigDat";
    std::filesystem::create_directories(folder);

    CAppData data;
    // The root folder exists on the systems this runs on, so this seed names a current folder that
    // is really there.
    plat::StrCopy(data.currentFolder, 1024, u"/");
    WriteSeed(folder, "fresh.dat", SerializeConfig(data));
    FavouriteEntry f{};
    plat::StrCopy(f.name, 32, u"Photos");
    plat::StrCopy(f.path, 1024, u"/tmp");
    // Two favourites and three scope folders: with different counts, a reader that mixed them up
    // would notice.
    data.favourites = {f, f};
    ScopeFolder s{};
    plat::StrCopy(s.path, 1024, u"/usr");
    data.scopeFolders = {s, s, s};
    const std::vector<uint8_t> full = SerializeConfig(data);
    WriteSeed(folder, "full.dat", full);
    // The full file must hold at least 3000 bytes, or this range would run past its end.
    WriteSeed(folder, "cut.dat", std::vector<uint8_t>(full.begin(), full.begin() + 3000));
    WriteSeed(folder, "emptyfolder.dat", ConfigBytes().Favourite(u"F", u"/").Current(u"").bytes);
    WriteSeed(folder, "missingfolder.dat", ConfigBytes().Current(u"/no/such/folder").Scopes({u"/"}).bytes);
    std::vector<uint8_t> many = ConfigBytes().bytes;
    many[1] = 1;
    // The count is stored low byte first, so a 1 in both bytes makes 1 + 256 = 257. The entries
    // themselves are not added.
    many[2] = 1;  // 257 favourites
    WriteSeed(folder, "toomany.dat", many);
    std::vector<uint8_t> longFolder = ConfigBytes().bytes;
    // Read low byte first, the first two bytes make 1024, the whole size of the currentFolder
    // buffer, yet a single UTF-16 character follows.
    longFolder.insert(longFolder.end(), {0x00, 0x04, '/', 0});
    WriteSeed(folder, "longfolder.dat", longFolder);
}

TEST(FuzzSeeds, ExchangeFile) {
    const std::string folder = SeedFolder("ExchangeFile");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    WriteSeed(folder, "ramp-rgb.tmp", ExchangeBytes(4, 3, 3));
    WriteSeed(folder, "ramp-rgba.tmp", ExchangeBytes(5, 2, 4));
    WriteSeed(folder, "one-pixel.tmp", ExchangeBytes(1, 1, 4));
    // The header promises four rows and two follow: 9 + 2 x 36 = 81 bytes instead of 153.
    WriteSeed(folder, "short.tmp", ExchangeBytes(6, 4, 3, 2));
}

TEST(FuzzSeeds, CrashStatus) {
    const std::string folder = SeedFolder("CrashStatus");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    HistoryEntry snapshot{};
    // Eight bytes are the four UTF-16 characters without their terminator; the zeroed entry
    // supplies it.
    std::memcpy(snapshot.description, u"step", 8);
    snapshot.type = kStepDocument;
    snapshot.size = 64;
    snapshot.layerId = -1;
    HistoryEntry layer = snapshot;
    layer.type = kStepLayer;
    // The layer step starts where the document step's 64 bytes end, so the two cover bytes 0 to
    // 127 without gap or overlap.
    layer.offset = 64;
    layer.layerId = 1;
    const CrashRecord record{u"/nonexistent/history.dat", {snapshot, layer}};
    WriteSeed(folder, "empty.flg", CrashBytes(0, {}));
    WriteSeed(folder, "one-page.flg", CrashBytes(1, {record}));
    // The first argument matches the number of records in all three seeds; here the second record
    // has a path but no steps.
    WriteSeed(folder, "second-empty.flg", CrashBytes(2, {record, {u"/x", {}}}));
}

}  // namespace
}  // namespace shelltest
