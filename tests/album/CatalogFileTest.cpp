// The catalog file: records built byte by byte, read back; written files
// checked byte by byte; damaged files read up to the damage and kept.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <unistd.h>
#include <string>
#include <vector>

#include "album/CatalogFile.h"
#include "platform/Text.h"
#include "album/support/SearchFiles.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace catalog_file_test {

namespace {

using namespace albumtest;

std::vector<uint8_t> Record(uint32_t body, std::u16string_view name, uint8_t fill, uint32_t children) {
    return CatalogRecord(body, name, fill, children);
}

std::u16string Name(const CTreeNode* node) { return node->text ? node->text : u""; }

CSearchNode* AddCatalog(CTreeNode& parent, const char16_t* name, uint8_t fill) {
    auto* node = new CSearchNode;
    node->flags = CSearchNode::kSearchFlag | CSearchNode::kCatalogFlag;
    node->SetText(name);
    std::memset(&node->criteria, fill, sizeof node->criteria);
    TerminateCriteriaTexts(node->criteria);
    parent.AppendChild(node);
    return node;
}

const CSearchNode* Child(const CTreeNode& node, size_t i) {
    return static_cast<const CSearchNode*>(node.children.at(i));
}

TEST(CatalogFile, WritesTheChainByteByByteAndReadsItBack) {
    CSearchNode root;
    const char16_t* longName = u"abcdefghijklmnopqrstuvwxyz01234";  // 31 characters
    CSearchNode* top = AddCatalog(root, longName, 0x11);
    CSearchNode* middle = AddCatalog(*top, u"middle", 0x22);
    AddCatalog(*middle, nullptr, 0x33);

    std::vector<uint8_t> bytes;
    std::u16string error;
    ASSERT_TRUE(SerializeCatalogs(root, bytes, error));
    ASSERT_EQ(bytes.size(), 3u * 4084);
    const uint8_t childCounts[3] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* record = bytes.data() + i * 4084;
        EXPECT_EQ(record[0] | record[1] << 8, 4082);
        EXPECT_EQ(record[4082] | record[4083] << 8, childCounts[i]) << i;
    }
    // The long name keeps 29 characters and "..", terminated within its field.
    char16_t stored[32];
    std::memcpy(stored, bytes.data() + 2, 64);
    EXPECT_EQ(std::u16string(stored), u"abcdefghijklmnopqrstuvwxyz012..");

    CSearchNode back;
    ASSERT_TRUE(ParseCatalogs(bytes.data(), bytes.size(), back, error)) << plat::ToUtf8(error);
    ASSERT_EQ(back.children.size(), 1u);
    const CSearchNode* a = Child(back, 0);
    EXPECT_EQ(Name(a), u"abcdefghijklmnopqrstuvwxyz012..");
    EXPECT_TRUE(a->IsSearch() && a->IsCatalog());
    EXPECT_EQ(a->parent, &back);
    ASSERT_EQ(a->children.size(), 1u);
    const CSearchNode* b = Child(*a, 0);
    EXPECT_EQ(Name(b), u"middle");
    EXPECT_EQ(0, std::memcmp(&b->criteria, &middle->criteria, sizeof b->criteria));
    ASSERT_EQ(b->children.size(), 1u);
    EXPECT_EQ(Name(Child(*b, 0)), u"");
    EXPECT_TRUE(Child(*b, 0)->children.empty());
}

struct BodyCase {
    uint32_t body;
    bool wellFormed;
    size_t criteriaFromFile;  // criteria bytes taken; the rest reads as zero
};

TEST(CatalogFile, BodySizes) {
    const BodyCase cases[] = {
        {0, false, 0}, {65, false, 0}, {66, true, 0}, {2066, true, 2000}, {4096, true, 4016}, {5000, false, 0},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.body);
        const std::vector<uint8_t> bytes = Record(c.body, u"one", 0x41, 0);
        CSearchNode root;
        std::u16string error;
        EXPECT_EQ(ParseCatalogs(bytes.data(), bytes.size(), root, error), c.wellFormed);
        if (!c.wellFormed) {
            EXPECT_TRUE(root.children.empty());
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(root.children.size(), 1u);
        const auto* raw = reinterpret_cast<const uint8_t*>(&Child(root, 0)->criteria);
        for (size_t i = 0; i < sizeof(SearchCriteria); ++i) {
            // Every text keeps a terminator in its last unit.
            const bool terminator = (i % 140 >= 138 && i < 3500) || i == 4010 || i == 4011;
            const uint8_t expected = i < c.criteriaFromFile && !terminator ? 0x41 : 0;
            ASSERT_EQ(raw[i], expected) << "criteria byte " << i;
        }
    }
}

TEST(CatalogFile, DamageKeepsTheCatalogsReadBeforeIt) {
    const std::vector<uint8_t> whole = Record(4082, u"first", 0, 0);
    // A second record cut short; a name that fills its field without a
    // terminator; a child count promising more than there is.
    std::vector<uint8_t> cut = whole + Record(4082, u"second", 0, 0);
    cut.resize(cut.size() - 100);
    const std::vector<uint8_t> promised = Record(4082, u"parent", 0, 3) + Record(4082, u"child", 0, 0);
    const std::vector<uint8_t> oneByte = whole + std::vector<uint8_t>{7};

    struct Case { const char* label; const std::vector<uint8_t>* bytes; std::vector<std::u16string> names; };
    const Case cases[] = {
        {"cut record", &cut, {u"first"}},
        {"child count past the end", &promised, {u"parent"}},
        {"one stray byte", &oneByte, {u"first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CSearchNode root;
        std::u16string error;
        EXPECT_FALSE(ParseCatalogs(c.bytes->data(), c.bytes->size(), root, error));
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(root.children.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(Name(root.children[i]), c.names[i]);
    }

    std::vector<uint8_t> unterminated = whole;
    for (int i = 0; i < 32; ++i)
        unterminated[2 + 2 * i] = 'x';
    CSearchNode root;
    std::u16string error;
    ASSERT_TRUE(ParseCatalogs(unterminated.data(), unterminated.size(), root, error));
    EXPECT_EQ(Name(root.children[0]), std::u16string(32, u'x'));
}

TEST(CatalogFile, NestingStopsAt32Levels) {
    std::vector<uint8_t> bytes;
    for (int level = 1; level <= 40; ++level)
        bytes = bytes + Record(4082, u"level", 0, level < 40 ? 1 : 0);
    CSearchNode root;
    std::u16string error;
    EXPECT_FALSE(ParseCatalogs(bytes.data(), bytes.size(), root, error));
    EXPECT_NE(plat::ToUtf8(error).find("32 levels"), std::string::npos);
    int depth = 0;
    for (const CTreeNode* node = &root; !node->children.empty(); node = node->children[0])
        ++depth;
    EXPECT_EQ(depth, kCatalogMaxDepth);

    // The writer refuses to write what its reader would refuse.
    std::vector<uint8_t> out;
    CTreeNode* deepest = &root;
    while (!deepest->children.empty())
        deepest = deepest->children[0];
    AddCatalog(*deepest, u"33", 0);
    EXPECT_FALSE(SerializeCatalogs(root, out, error));
    EXPECT_TRUE(out.empty());
}

TEST(CatalogFile, DamagedFileIsKeptBesideBeforeTheFirstSave) {
    TempFolder folder;
    const std::string path = folder / "UserSearchTree.db";
    std::vector<uint8_t> damaged = Record(4082, u"kept", 0, 0) + Record(5000, u"bad", 0, 0);
    ASSERT_TRUE(WriteBytes(path, damaged));

    CCatalogFile file(plat::FromUtf8(path));
    CSearchNode root;
    EXPECT_FALSE(file.LoadCatalogs(root));
    EXPECT_NE(plat::ToUtf8(file.Error()).find(path), std::string::npos);
    ASSERT_EQ(root.children.size(), 1u);
    // A second tree build keeps what was read and reads nothing again.
    EXPECT_TRUE(file.LoadCatalogs(root));
    EXPECT_EQ(root.children.size(), 1u);

    AddCatalog(root, u"new", 0);
    ASSERT_TRUE(file.SaveCatalogs(root));
    EXPECT_EQ(ReadBytes(path + ".bad"), damaged);
    EXPECT_EQ(ReadBytes(path).size(), 2u * 4084);

    // Only the first save keeps the damaged file: later saves leave .bad alone.
    AddCatalog(root, u"third", 0);
    ASSERT_TRUE(file.SaveCatalogs(root));
    EXPECT_EQ(ReadBytes(path + ".bad"), damaged);

    CCatalogFile again(plat::FromUtf8(path));
    CSearchNode reread;
    EXPECT_TRUE(again.LoadCatalogs(reread));
    ASSERT_EQ(reread.children.size(), 3u);
    EXPECT_EQ(Name(reread.children[2]), u"third");
}

// Records of 68 bytes up to the reader's file cap would make a 4 KB node of
// each, a quarter of a million in all: the tree takes what a file of that size holds as
// written, the rest is damage, and the file is kept before a save. The
// writer writes as many and refuses one more.
TEST(CatalogFile, ShortRecordsAtTheFileCapAreDamageNotAnAbort) {
    TempFolder folder;
    const std::string path = folder / "UserSearchTree.db";
    const std::vector<uint8_t> one = Record(66, u"s", 0, 0);
    std::vector<uint8_t> bytes;
    bytes.reserve(kCatalogMaxFileBytes);
    while (bytes.size() + one.size() <= kCatalogMaxFileBytes)
        bytes.insert(bytes.end(), one.begin(), one.end());
    ASSERT_TRUE(WriteBytes(path, bytes));

    CCatalogFile file(plat::FromUtf8(path));
    CSearchNode root;
    EXPECT_FALSE(file.LoadCatalogs(root));
    EXPECT_NE(plat::ToUtf8(file.Error()).find("more catalogs than a catalog file holds at byte " +
                                             std::to_string(kCatalogMaxNodes * one.size())),
              std::string::npos)
        << plat::ToUtf8(file.Error());
    ASSERT_EQ(root.children.size(), kCatalogMaxNodes);

    ASSERT_TRUE(file.SaveCatalogs(root));
    EXPECT_EQ(ReadBytes(path + ".bad"), bytes);
    EXPECT_EQ(ReadBytes(path).size(), kCatalogMaxNodes * 4084);
    AddCatalog(root, u"one more", 0);
    std::vector<uint8_t> out;
    std::u16string error;
    EXPECT_FALSE(SerializeCatalogs(root, out, error));
    EXPECT_TRUE(out.empty());
}

// A file that exists but cannot be read (its permissions) gives no catalogs
// and a message; a save must not put the new catalogs in its place. Once it
// can be read, the first save keeps it beside as "<name>.bad".
TEST(CatalogFile, AnUnreadableFileIsNotReplacedBySave) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    TempFolder folder;
    const std::string path = folder / "UserSearchTree.db";
    const std::vector<uint8_t> mine = Record(4082, u"mine", 0, 0);
    ASSERT_TRUE(WriteBytes(path, mine));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    CCatalogFile file(plat::FromUtf8(path));
    CSearchNode root;
    EXPECT_FALSE(file.LoadCatalogs(root));
    EXPECT_NE(plat::ToUtf8(file.Error()).find(path), std::string::npos);
    EXPECT_TRUE(root.children.empty());
    AddCatalog(root, u"new", 0);
    EXPECT_FALSE(file.SaveCatalogs(root));
    EXPECT_NE(plat::ToUtf8(file.Error()).find(path), std::string::npos);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadBytes(path), mine);
    ASSERT_TRUE(file.SaveCatalogs(root));
    EXPECT_EQ(ReadBytes(path + ".bad"), mine);
}

TEST(CatalogFile, MissingFileGivesNoCatalogsAndAFailedSaveKeepsTheOldFile) {
    TempFolder folder;
    CCatalogFile file(plat::FromUtf8(folder / "UserSearchTree.db"));
    CSearchNode root;
    EXPECT_TRUE(file.LoadCatalogs(root));
    EXPECT_TRUE(root.children.empty());

    AddCatalog(root, u"one", 0);
    ASSERT_TRUE(file.SaveCatalogs(root));
    const std::vector<uint8_t> saved = ReadBytes(folder / "UserSearchTree.db");
    CTreeNode* deepest = &root;
    for (int i = 0; i < 40; ++i)
        deepest = AddCatalog(*deepest, u"deep", 0);
    EXPECT_FALSE(file.SaveCatalogs(root));
    EXPECT_EQ(ReadBytes(folder / "UserSearchTree.db"), saved);
}

}  // namespace

}  // namespace catalog_file_test
