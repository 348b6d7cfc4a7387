// Search criteria: merging along the tree, the slot tests on photo records
// and the tag conditions of nested catalogs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "album/SearchCriteria.h"
#include "platform/Text.h"

namespace {

CriteriaSlot Slot(int32_t kind, int32_t v1 = 0, int32_t v2 = 0, std::u16string_view text = {}) {
    CriteriaSlot slot{kind, v1, v2, {}};
    std::copy(text.begin(), text.end(), slot.text);
    return slot;
}

// A camera photo: 4000 x 3000, 2015-03-14, Canon, ISO 200, F/2.8, 1/125 s,
// at 48.85 N, 2.35 E.
PhotoRecord Photo() {
    PhotoRecord r{};
    r.marker = kPhotoRecordMarker;
    r.width = 4000;
    r.height = 3000;
    r.fileSize = 2500000;
    r.dateWord = 1 | (3u << 1) | (14u << 5) | (2015u << 10);
    std::strcpy(r.make, "Canon");
    std::strcpy(r.model, "EOS canon 5D");
    r.iso50 = 4;
    r.fNumber10 = 28;
    r.exposureNumerator = 1;
    r.exposureDenominator = 125;
    r.latitude = 48.85;
    r.longitude = -2.35;
    return r;
}

struct MatchCase {
    const char* label;
    int slot;
    CriteriaSlot condition;
    void (*change)(PhotoRecord&);
    bool matches;
};

TEST(SearchCriteria, SlotTestsOnAPhoto) {
    auto none = [](PhotoRecord&) {};
    const MatchCase cases[] = {
        {"unset", 2, Slot(0), none, true},
        {"width 4000 in 100..4001", 2, Slot(kCriteriaRange, 100, 4001), none, true},
        {"width at the range's end", 2, Slot(kCriteriaRange, 100, 4000), none, false},
        {"width at the range's start", 2, Slot(kCriteriaRange, 4000, 4100), none, true},
        {"landscape", 5, Slot(kCriteriaEqual, 1), none, true},
        {"portrait", 5, Slot(kCriteriaEqual, 0), none, false},
        {"JPEG", 1, Slot(kCriteriaEqual, 1), none, true},
        {"date in March 2015", 8, Slot(kCriteriaDateRange, 20150301, 20150401), none, true},
        {"date in April 2015", 8, Slot(kCriteriaDateRange, 20150401, 20150501), none, false},
        // A date without camera data is still the photo's date.
        {"date without camera data", 8, Slot(kCriteriaDateRange, 20150301, 20150401),
         [](PhotoRecord& r) { r.dateWord &= ~1u; }, true},
        {"canon in the make by whole-text case", 9, Slot(kCriteriaWords, 0, 0, u"canon"), none, true},
        {"canon in the model as a substring", 10, Slot(kCriteriaWords, 0, 0, u"canon 5D"), none, true},
        {"CANON nowhere", 10, Slot(kCriteriaWords, 0, 0, u"CANON"), none, false},
        // The index keeps 15 characters of a make and 31 of a model: a word
        // may run on past a text that fills its field, as the camera wrote it.
        {"a make cut by the index, typed whole", 9, Slot(kCriteriaWords, 0, 0, u"NIKON CORPORATION"),
         [](PhotoRecord& r) { std::strcpy(r.make, "NIKON CORPORATI"); }, true},
        {"a cut make goes on otherwise", 9, Slot(kCriteriaWords, 0, 0, u"CORPORATE"),
         [](PhotoRecord& r) { std::strcpy(r.make, "NIKON CORPORATI"); }, false},
        {"a model cut by the index, typed whole", 10, Slot(kCriteriaWords, 0, 0, u"Camera"),
         [](PhotoRecord& r) { std::strcpy(r.model, "PowerShot SX740 HS Digital Came"); }, true},
        {"a make not cut ends where it ends", 9, Slot(kCriteriaWords, 0, 0, u"Canonical"), none, false},
        {"blank words", 9, Slot(kCriteriaWords, 0, 0, u"   "), none, true},
        {"words on a number slot", 2, Slot(kCriteriaWords, 0, 0, u"x"), none, false},
        {"file name words", 0, Slot(kCriteriaWords, 0, 0, u"IMG 0042"), none, true},
        {"ISO 100 to 400", 14, Slot(kCriteriaRange, 2, 8), none, true},
        {"ISO without camera data", 14, Slot(kCriteriaRange, 2, 8), [](PhotoRecord& r) { r.dateWord &= ~1u; }, false},
        {"1/125 s in 1/1000..1/60", 16, Slot(kCriteriaRange, 10, 166), none, true},
        {"near Paris", 23, Slot(kCriteriaNear, 488000, 1000), none, true},
        {"near Paris, east negative", 24, Slot(kCriteriaNear, -23000, 1000), none, true},
        {"not near Lyon", 23, Slot(kCriteriaNear, 457600, 1000), none, false},
        {"near nothing matches all", 23, Slot(kCriteriaNear, 0, 0), [](PhotoRecord& r) { r.latitude = 0; }, true},
        {"mask", 3, Slot(kCriteriaMask, 0xFF), none, true},
        {"unknown kind", 3, Slot(77, 1, 1), none, true},
        {"slot 22 never tested", 22, Slot(kCriteriaEqual, 5), none, true},
        {"huge latitude from a file", 23, Slot(kCriteriaNear, 488000, 1000), [](PhotoRecord& r) { r.latitude = 1e300; }, false},
    };
    for (const MatchCase& c : cases) {
        PhotoRecord record = Photo();
        c.change(record);
        SearchCriteria criteria{};
        criteria.slots[c.slot] = c.condition;
        EXPECT_EQ(MatchPhotoRecord(record, u"IMG_0042 holiday", 1, criteria), c.matches) << c.label;
    }
    EXPECT_TRUE(MatchPhotoRecord(PhotoRecord{}, u"", -1, SearchCriteria{}));
}

CSearchNode* Add(CTreeNode& parent, uint32_t flags) {
    auto* node = new CSearchNode;
    node->flags = flags;
    parent.AppendChild(node);
    return node;
}

TEST(SearchCriteria, CollectMergesAlongTheSearchNodes) {
    CSearchNode root;  // no search flag: the walk ends below it
    root.criteria.slots[2] = Slot(kCriteriaRange, 1, 2);
    const uint32_t catalog = CSearchNode::kSearchFlag | CSearchNode::kCatalogFlag;
    CSearchNode* parent = Add(root, catalog);
    parent->criteria.slots[0] = Slot(kCriteriaWords, 0, 0, u"holiday");
    parent->criteria.slots[5] = Slot(kCriteriaMask, 0x0F);
    parent->criteria.slots[6] = Slot(kCriteriaRange, 0, 10);
    parent->criteria.slots[7] = Slot(kCriteriaEqual, 1);
    CSearchNode* child = Add(*parent, catalog);
    child->criteria.slots[0] = Slot(kCriteriaWords, 0, 0, u"IMG");
    child->criteria.slots[5] = Slot(kCriteriaMask, 0xF0);
    child->criteria.slots[6] = Slot(kCriteriaRange, 0, 1000);  // the nearest node decides
    child->criteria.slots[7] = Slot(kCriteriaNear, 5, 5);      // another kind: kept
    std::memcpy(child->criteria.tagWords, u"sea", 8);

    SearchCriteria collected;
    CollectCriteria(child, collected);
    EXPECT_EQ(std::u16string(collected.slots[0].text), u"IMG holiday");
    EXPECT_EQ(collected.slots[5].value1, 0xFF);
    EXPECT_EQ(collected.slots[6].value2, 1000);
    EXPECT_EQ(collected.slots[7].kind, kCriteriaNear);
    EXPECT_EQ(collected.slots[2].kind, 0);          // the root's slot is not taken
    EXPECT_EQ(collected.tagWords[0], 0);            // tag words are not merged

    // A joined text of 63 units or more keeps the nearest node's words only.
    std::u16string longWords(60, u'h');
    std::copy(longWords.begin(), longWords.end(), parent->criteria.slots[0].text);
    CollectCriteria(child, collected);
    EXPECT_EQ(std::u16string(collected.slots[0].text), u"IMG");
    std::u16string fits(58, u'h');  // 3 + 1 + 58 = 62
    std::fill(std::begin(parent->criteria.slots[0].text), std::end(parent->criteria.slots[0].text), 0);
    std::copy(fits.begin(), fits.end(), parent->criteria.slots[0].text);
    CollectCriteria(child, collected);
    EXPECT_EQ(std::u16string(collected.slots[0].text), u"IMG " + fits);
}

TEST(SearchCriteria, TagsOfNestedCatalogsAddUp) {
    const uint32_t catalog = CSearchNode::kSearchFlag | CSearchNode::kCatalogFlag;
    CSearchNode root;
    root.flags = CSearchNode::kCatalogFlag;
    CSearchNode* outer = Add(root, catalog);
    CSearchNode* inner = Add(*outer, catalog);
    CSearchNode* plainTree = new CSearchNode;  // a tag-tree node: not a catalog
    plainTree->flags = CSearchNode::kSearchFlag;
    inner->AppendChild(plainTree);
    auto setTags = [](CSearchNode* n, const char16_t* words, int32_t all) {
        std::fill(std::begin(n->criteria.tagWords), std::end(n->criteria.tagWords), 0);
        std::copy(words, words + std::char_traits<char16_t>::length(words), n->criteria.tagWords);
        n->criteria.tagMode = all;
    };

    EXPECT_TRUE(MatchTags(u"", inner));  // no tag words anywhere
    setTags(outer, u"beach", 0);
    struct Case { const char16_t* innerTags; int32_t all; const char16_t* photo; bool matches; };
    const Case cases[] = {
        {u"", 0, u"Beach", true},             // the outer catalog's word, any case
        {u"", 0, u"seaside", false},          // whole words only
        {u"", 0, u"", false},                 // a photo without tags
        {u"sun sea", 0, u"sea beach", true},  // any one of the inner words
        {u"sun sea", 1, u"sea beach", false}, // all inner words required
        {u"sun sea", 1, u"SUN sea beach", true},
        {u"sun", 0, u"sun", false},           // the outer catalog still wants beach
        // Past sixteen words: the photo's seventeenth tag and the search's seventeenth word count.
        {u"sun", 0, u"t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 sun beach", true},
        {u"t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 moon", 1,
         u"t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 beach", false},
        {u"t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 moon", 0, u"moon beach", true},
    };
    for (const Case& c : cases) {
        setTags(inner, c.innerTags, c.all);
        EXPECT_EQ(MatchTags(c.photo, inner), c.matches)
            << plat::ToUtf8(c.innerTags) << " / " << plat::ToUtf8(c.photo);
    }
    // A node below a catalog answers to the catalogs' tag conditions too.
    setTags(inner, u"", 0);
    setTags(plainTree, u"sun", 0);
    EXPECT_FALSE(MatchTags(u"sun", plainTree));
    EXPECT_TRUE(MatchTags(u"sun beach", plainTree));
}

}  // namespace
