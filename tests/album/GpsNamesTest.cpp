// Place names: files built byte by byte, the per-user file and the program
// folder's copy, the match at an area's or a spot's tolerance, renaming.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "album/GpsNames.h"
#include "album/support/SearchFiles.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "support/FileBytes.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace gps_names_test {

namespace {

using namespace albumtest;

// A GPS tree node at (lat, lon) x 10000 with the tolerance of its level.
void MakeGpsNode(CSearchNode& node, int32_t lat, int32_t lon, int32_t tolerance) {
    node.flags = CSearchNode::kSearchFlag;
    node.criteria.slots[SearchCriteria::kLatitudeSlot] = {kCriteriaNear, lat, tolerance, {}};
    node.criteria.slots[SearchCriteria::kLongitudeSlot] = {kCriteriaNear, lon, tolerance, {}};
    node.SetText(u"48.8N,2.4E");
}

std::u16string Name(const GpsNameRecord& record) { return record.name; }

class GpsNameFiles : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(programDir); }
    std::string UserFile() const { return dataDir + "/gpsname.set"; }
    std::string ProgramFile() const { return programDir + "/gpsname.set"; }

    TempFolder folder;
    std::string dataDir = folder.Path() + "/data/Orbisca", programDir = folder.Path() + "/program";
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", dataDir}, programEnv{"ORBISCA_PROGRAM_DIR", programDir};
};

TEST(GpsNames, RecordSizes) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        bool wellFormed;
        std::vector<std::u16string> names;
    };
    std::vector<uint8_t> cut = GpsNameFile(344, {u"Paris", u"Lyon"});
    cut.pop_back();
    std::vector<uint8_t> unterminated = GpsNameFile(344, {u"x"});
    std::fill(unterminated.end() - 64, unterminated.end(), 'y');
    const Case cases[] = {
        {"344", GpsNameFile(344, {u"Paris", u"Lyon"}), true, {u"Paris", u"Lyon"}},
        // A 200-byte record holds the two conditions and 30 units of the name.
        {"200", GpsNameFile(200, {u"a"}), true, {u""}},
        {"290", GpsNameFile(290, {u"Rome", u"Oslo"}), true, {u"Rome", u"Oslo"}},
        {"345", GpsNameFile(345, {u"Paris"}), false, {}},
        {"0", GpsNameFile(0, {}), false, {}},
        {"empty file", {}, true, {}},
        {"one byte", {0x58}, false, {}},
        {"cut record", cut, false, {u"Paris"}},
        {"unterminated name", unterminated, true, {std::u16string(31, u'\x7979')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<GpsNameRecord> records;
        std::u16string error;
        EXPECT_EQ(ParseGpsNames(c.bytes.data(), c.bytes.size(), records, error), c.wellFormed);
        EXPECT_EQ(error.empty(), c.wellFormed);
        ASSERT_EQ(records.size(), c.names.size());
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(Name(records[i]), c.names[i]);
    }
    // Short records are padded with zeros to 344 bytes.
    std::vector<GpsNameRecord> records;
    std::u16string error;
    const std::vector<uint8_t> bytes = GpsNameFile(200, {u"a"});
    ASSERT_TRUE(ParseGpsNames(bytes.data(), bytes.size(), records, error));
    EXPECT_EQ(records[0].latitude.value1, 488500);
    EXPECT_EQ(records[0].longitude.value2, 1000);
    const auto* raw = reinterpret_cast<const uint8_t*>(&records[0]);
    for (size_t i = 200; i < 344; ++i)
        ASSERT_EQ(raw[i], 0) << i;
}

TEST(GpsNames, NamesNodesOfTheSameLevelWithinTheTolerance) {
    GpsNameList list;
    const std::vector<uint8_t> spot = GpsNameFile(344, {u"Louvre"}, 488600, -23400, 200);
    const std::vector<uint8_t> bytes =
        GpsNameFile(344, {u"Paris"}, 488500, -23500, 1000) + std::vector<uint8_t>(spot.begin() + 2, spot.end());
    std::u16string error;
    ASSERT_TRUE(ParseGpsNames(bytes.data(), bytes.size(), list.records, error));
    struct Case { int32_t lat, lon, tolerance, expected; };
    const Case cases[] = {
        {488500, -23500, 1000, 0}, {489499, -22501, 1000, 0}, {489500, -23500, 1000, -1},
        {488500, -24500, 1000, -1}, {488500, -23500, 200, 1}, {488300, -23500, 200, -1}, {488700, -23300, 200, 1},
        {488800, -23400, 200, -1}, {-488500, -23500, 1000, -1},
    };
    for (const Case& c : cases) {
        CSearchNode node;
        MakeGpsNode(node, c.lat, c.lon, c.tolerance);
        EXPECT_EQ(FindGpsName(list, &node), c.expected) << c.lat << "," << c.lon << " at " << c.tolerance;
    }
    EXPECT_EQ(FindGpsName(list, nullptr), -1);
    // Values from a file may lie anywhere; the difference never overflows.
    list.records[0].latitude.value1 = INT32_MIN;
    list.records[0].latitude.value2 = 1000;
    CSearchNode far;
    MakeGpsNode(far, INT32_MAX, -23500, 1000);
    EXPECT_EQ(FindGpsName(list, &far), -1);
}

TEST_F(GpsNameFiles, DefaultCopyServesUntilTheFirstRenameWritesTheUserFile) {
    ASSERT_TRUE(WriteBytes(ProgramFile(), GpsNameFile(344, {u"Paris"})));
    GpsNameList list;
    ASSERT_TRUE(LoadGpsNames(list));
    ASSERT_EQ(list.records.size(), 1u);

    // An area in the north-east quadrant: latitude positive, longitude (west
    // positive) negative.
    CSearchNode node;
    MakeGpsNode(node, 521200, -45300, 1000);
    ASSERT_TRUE(RenameGpsPlace(list, node, u"Brandenburg"));
    EXPECT_EQ(std::u16string(node.text), u"Brandenburg");
    ASSERT_TRUE(RenameGpsPlace(list, node, u"Berlin"));
    EXPECT_EQ(std::u16string(node.text), u"Berlin");

    const std::vector<uint8_t> user = ReadBytes(UserFile());
    ASSERT_EQ(user.size(), 2u + 2 * 344);
    EXPECT_EQ(user[0] | user[1] << 8, 344);
    int32_t lat, lon, tolerance;
    std::memcpy(&lat, user.data() + 2 + 344 + 4, 4);
    std::memcpy(&tolerance, user.data() + 2 + 344 + 8, 4);
    std::memcpy(&lon, user.data() + 2 + 344 + 140 + 4, 4);
    EXPECT_EQ(lat, 521200);
    EXPECT_EQ(lon, -45300);
    EXPECT_EQ(tolerance, 1000);
    char16_t name[32];
    std::memcpy(name, user.data() + 2 + 344 + 280, 64);
    EXPECT_EQ(std::u16string(name), u"Berlin");
    EXPECT_EQ(ReadBytes(ProgramFile()), GpsNameFile(344, {u"Paris"}));  // only read

    // The user's file now wins over the program folder's copy.
    ASSERT_TRUE(WriteBytes(ProgramFile(), GpsNameFile(344, {u"Other", u"More", u"Most"})));
    GpsNameList again;
    ASSERT_TRUE(LoadGpsNames(again));
    ASSERT_EQ(again.records.size(), 2u);
    CSearchNode near;
    MakeGpsNode(near, 521900, -44400, 1000);
    EXPECT_EQ(FindGpsName(again, &near), 1);
}

// One-byte records at the reader's file cap would widen to gigabytes: the
// list holds what a file of that size holds as written, the rest is damage,
// and the file is kept before a save replaces it.
TEST_F(GpsNameFiles, ShortRecordsAtTheFileCapAreDamageNotAnAbort) {
    std::vector<uint8_t> bytes(kGpsNameMaxFileBytes, 0);
    bytes[0] = 1;
    std::filesystem::create_directories(dataDir);
    ASSERT_TRUE(WriteBytes(UserFile(), bytes));
    GpsNameList list;
    EXPECT_FALSE(LoadGpsNames(list));
    EXPECT_NE(plat::ToUtf8(list.error).find("more than 48770 records"), std::string::npos) << plat::ToUtf8(list.error);
    EXPECT_EQ(list.records.size(), kGpsNameMaxRecords);

    // A full list takes no more names; a name of one that exists still changes.
    CSearchNode node;
    MakeGpsNode(node, 100000, 100000, 200);
    EXPECT_FALSE(RenameGpsPlace(list, node, u"Spot"));
    list.records.resize(1);
    ASSERT_TRUE(RenameGpsPlace(list, node, u"Spot"));
    EXPECT_EQ(ReadBytes(UserFile() + ".bad"), bytes);
    EXPECT_EQ(ReadBytes(UserFile()).size(), 2u + 2 * 344);
}

TEST_F(GpsNameFiles, NoFileGivesNoNamesAndADamagedUserFileIsKeptBeforeTheSave) {
    GpsNameList list;
    EXPECT_TRUE(LoadGpsNames(list));
    EXPECT_TRUE(list.records.empty());

    std::vector<uint8_t> damaged = GpsNameFile(344, {u"Paris", u"Lyon"});
    damaged.resize(damaged.size() - 10);
    ASSERT_TRUE(WriteBytes(UserFile(), damaged));
    EXPECT_FALSE(LoadGpsNames(list));
    EXPECT_NE(plat::ToUtf8(list.error).find(UserFile()), std::string::npos);
    ASSERT_EQ(list.records.size(), 1u);

    CSearchNode node;
    MakeGpsNode(node, 100000, 100000, 200);
    ASSERT_TRUE(RenameGpsPlace(list, node, u"Spot"));
    EXPECT_EQ(ReadBytes(UserFile() + ".bad"), damaged);
    EXPECT_EQ(ReadBytes(UserFile()).size(), 2u + 2 * 344);

    // A record size over 344 leaves the list as it was.
    ASSERT_TRUE(WriteBytes(UserFile(), GpsNameFile(345, {u"x"})));
    EXPECT_FALSE(LoadGpsNames(list));
    EXPECT_EQ(list.records.size(), 2u);
}

}  // namespace

}  // namespace gps_names_test
