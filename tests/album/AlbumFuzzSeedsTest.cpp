// Writes the seed corpora of the search-file fuzz harnesses
// (tests/fuzz/corpus/<Name>/) from the tests' byte builders and the program's
// writers, when ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_album --gtest_filter='AlbumFuzzSeeds.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "album/CatalogFile.h"
#include "album/GpsNames.h"
#include "album/PhotoIndex.h"
#include "album/support/SearchFiles.h"

namespace album_fuzz_seeds_test {

namespace {

using namespace albumtest;

// The corpus folder of one harness, made when missing; empty when seeds are not written.
std::string SeedFolder(const std::string& name) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    // A variable set to an empty string counts as unset too. Without the second check, the folder
    // would become "/CatalogFile" at the root of the file system.
    if (!root || !*root)
        return {};
    const std::string folder = std::string(root) + "/" + name;
    // Makes missing parents as well and accepts a folder already there, so a rerun overwrites
    // seeds of the same name and leaves other files alone. A failure throws and fails the test.
    std::filesystem::create_directories(folder);
    return folder;
}

// The ASSERT macros return from this function only: the failure is recorded, but the calling test
// goes on to its next seed. The size check comes before the open, so an oversized seed neither
// creates nor truncates a file.
void WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_LT(bytes.size(), 20000u) << name;
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
}

TEST(AlbumFuzzSeeds, CatalogFile) {
    const std::string folder = SeedFolder("CatalogFile");
    // The skip returns from the test body. Going on with an empty folder would aim the first seed
    // at "/chain.db".
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS is not set";
    const std::vector<uint8_t> chain =
        CatalogRecord(4082, u"Holidays", 0, 1) + CatalogRecord(4082, u"Sea", 0, 1) + CatalogRecord(4082, u"", 0, 0);
    WriteSeed(folder, "chain.db", chain);
    WriteSeed(folder, "siblings.db", CatalogRecord(66, u"a", 0, 2) + CatalogRecord(66, u"b", 0, 0) +
                                         CatalogRecord(2066, u"c", 0x20, 0) + CatalogRecord(66, u"top", 0, 0));
    // The chain must stay at least 5000 bytes long, or the end iterator would run past the vector.
    WriteSeed(folder, "cut.db", std::vector<uint8_t>(chain.begin(), chain.begin() + 5000));
    WriteSeed(folder, "body0.db", CatalogRecord(0, u"x", 0, 0));
    WriteSeed(folder, "body5000.db", CatalogRecord(66, u"ok", 0, 0) + CatalogRecord(5000, u"big", 1, 0));
    // Forty records in a row: levels 0 to 38 pass 1 as the last argument and level 39 passes 0,
    // which ends the run.
    std::vector<uint8_t> deep;
    for (int level = 0; level < 40; ++level)
        deep = deep + CatalogRecord(66, u"deep", 0, level < 39 ? 1 : 0);
    WriteSeed(folder, "deep.db", deep);
}

TEST(AlbumFuzzSeeds, GpsNames) {
    const std::string folder = SeedFolder("GpsNames");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS is not set";
    std::vector<GpsNameRecord> records(2);
    records[0].latitude = {kCriteriaNear, 488500, 1000, {}};
    records[0].longitude = {kCriteriaNear, -23500, 1000, {}};
    // Twelve bytes are five UTF-16 units plus the terminator: (5 + 1) * 2.
    std::memcpy(records[0].name, u"Paris", 12);
    records[1].latitude = {kCriteriaNear, -338600, 200, {}};
    records[1].longitude = {kCriteriaNear, -1512100, 200, {}};
    WriteSeed(folder, "written.set", SerializeGpsNames(records));
    WriteSeed(folder, "empty.set", SerializeGpsNames({}));
    WriteSeed(folder, "short.set", GpsNameFile(200, {u"a", u"b"}));
    WriteSeed(folder, "size345.set", GpsNameFile(345, {u"x"}));
    WriteSeed(folder, "size0.set", GpsNameFile(0, {}));
    // The braces make a vector holding the single byte 0x58, not 0x58 zero bytes.
    WriteSeed(folder, "onebyte.set", {0x58});
    std::vector<uint8_t> cut = GpsNameFile(344, {u"Paris", u"Lyon"});
    // Drops the last 7 bytes, so the data stops short at its tail while its start stays as built.
    cut.resize(cut.size() - 7);
    WriteSeed(folder, "cut.set", cut);
}

TEST(AlbumFuzzSeeds, PhotoIndex) {
    const std::string folder = SeedFolder("PhotoIndex");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS is not set";
    const std::vector<uint8_t> version = {3};
    const std::vector<uint8_t> a = PhotoRecordBytes(u"/photos/a.jpg", u"sea sky", PathHash(u"/photos/a.jpg"));
    const std::vector<uint8_t> b = PhotoRecordBytes(u"/photos/B.png", u"", PathHash(u"/photos/B.png"));
    WriteSeed(folder, "two.idx", version + a + b);
    // Passes a fixed 7 where the other records pass the hash of their own path. An ordinary record
    // follows, so a reader has something to go on to.
    WriteSeed(folder, "retired.idx", version + PhotoRecordBytes(u"/x.jpg", u"old", 7, false) + b);
    std::vector<uint8_t> noMarker = b;
    // Index 1 counts from the start of the record; in the seed, the changed byte lies at offset 1
    // + a.size() + 1, after the version byte and an intact first record.
    noMarker[1] = 0;
    WriteSeed(folder, "nomarker.idx", version + a + noMarker);
    const std::vector<uint8_t> whole = version + a + b;
    WriteSeed(folder, "cut.idx", std::vector<uint8_t>(whole.begin(), whole.end() - 3));
    // Braces again: one version byte of value 2, where parentheses would give two zero bytes.
    WriteSeed(folder, "version2.idx", std::vector<uint8_t>{2} + a);
}

// Typed catalog dates as UTF-16LE units.
TEST(AlbumFuzzSeeds, CatalogDate) {
    const std::string folder = SeedFolder("CatalogDate");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS is not set";
    // Adds no byte order mark and no terminator, so "2012-05-03" becomes 20 bytes.
    const auto units = [](const std::u16string& text) {
        std::vector<uint8_t> out;
        for (char16_t c : text)
            Put16(out, c);
        return out;
    };
    WriteSeed(folder, "dashes.txt", units(u"2012-05-03"));
    WriteSeed(folder, "mixed.txt", units(u"2012/5 3"));
    WriteSeed(folder, "early.txt", units(u"1979-12-31"));
    // One run of 120 digits between the separators: 5 + 120 + 2 = 127 units, or 254 bytes.
    WriteSeed(folder, "longrun.txt", units(u"2012-" + std::u16string(120, u'7') + u"-3"));
    WriteSeed(folder, "letters.txt", units(u"2o12-5x-_3"));
}

}  // namespace

}  // namespace album_fuzz_seeds_test
