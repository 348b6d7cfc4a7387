// Writes the seed corpora of the exchange-file and crash-status harnesses
// (tests/fuzz/corpus/<Name>/) from the fixture generators, when
// ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_shell --gtest_filter='ShellFuzzSeeds.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "shell/support/CrashFiles.h"
#include "shell/support/ExchangeFiles.h"

namespace {

// Each test gets its folder from SeedFolder, skips if the answer is empty, and otherwise passes
// generated bytes to WriteSeed, one file at a time. The folder is created only after the variable
// proves set and non-empty, so an ordinary run leaves the disk alone. Existing seeds of the same
// name are overwritten.
std::string SeedFolder(const std::string& name) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        return {};
    const std::string folder = std::string(root) + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

// The size is checked before the file is opened, so an oversized seed leaves nothing behind. A
// failed ASSERT returns from this helper only, and the calling test goes on to its next seed.
void WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_LT(bytes.size(), 20000u) << name;
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
}

TEST(ShellFuzzSeeds, ExchangeFile) {
    const std::string folder = SeedFolder("ExchangeFile");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    WriteSeed(folder, "ramp-rgb.tmp", shelltest::ExchangeBytes(4, 3, 3));
    WriteSeed(folder, "ramp-rgba.tmp", shelltest::ExchangeBytes(5, 2, 4));
    WriteSeed(folder, "one-pixel.tmp", shelltest::ExchangeBytes(1, 1, 4));
    // The header claims 4 rows but 2 follow: 9 + 2*6*3*2 = 81 bytes instead of 153.
    WriteSeed(folder, "short.tmp", shelltest::ExchangeBytes(6, 4, 3, 2));
}

TEST(ShellFuzzSeeds, CrashStatus) {
    const std::string folder = SeedFolder("CrashStatus");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    HistoryEntry snapshot{};
    std::memcpy(snapshot.description, u"step", 8);
    snapshot.type = kStepDocument;
    snapshot.size = 64;
    snapshot.layerId = -1;
    HistoryEntry layer = snapshot;
    layer.type = kStepLayer;
    // Starts where the snapshot's 64 bytes at offset 0 end; the copied size makes it cover 64 to
    // 127.
    layer.offset = 64;
    layer.layerId = 1;
    const shelltest::CrashRecord record{u"/nonexistent/history.dat", {snapshot, layer}};
    WriteSeed(folder, "empty.flg", shelltest::CrashBytes(0, {}));
    WriteSeed(folder, "one-page.flg", shelltest::CrashBytes(1, {record}));
    // The second record has no entries, so its written count is 0.
    WriteSeed(folder, "second-empty.flg", shelltest::CrashBytes(2, {record, {u"/x", {}}}));
}

}  // namespace
