// The criteria record of a searchable node: 25 condition slots over the fields
// of a photo record plus a tag-word condition, 4,016 bytes that are the same
// in memory, in the catalog file and (two slots) in the place-name file; and
// the search tree's node that carries one. No locks: user-interface thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "album/PhotoIndex.h"
#include "ui/controls/Tree.h"

static_assert(std::endian::native == std::endian::little, "criteria records are little-endian");

enum CriteriaKind : int32_t {
    kCriteriaAny = 0,
    kCriteriaEqual = 1,
    kCriteriaRange = 2,
    kCriteriaDateRange = 3,
    kCriteriaWords = 4,
    kCriteriaMask = 5,
    kCriteriaNear = 6,
};

struct CriteriaSlot {
    int32_t kind;
    int32_t value1;
    int32_t value2;
    char16_t text[64];  // NUL-terminated
};
static_assert(sizeof(CriteriaSlot) == 140);
static_assert(offsetof(CriteriaSlot, value1) == 4 && offsetof(CriteriaSlot, value2) == 8 &&
              offsetof(CriteriaSlot, text) == 12);

struct SearchCriteria {
    static constexpr int kSlotCount = 25;
    static constexpr int kLatitudeSlot = 23;
    static constexpr int kLongitudeSlot = 24;

    CriteriaSlot slots[kSlotCount];
    char16_t tagWords[256];  // blank-separated, NUL-terminated
    int32_t tagMode;         // non-zero: every tag word required; 0: any one
};
static_assert(sizeof(SearchCriteria) == 4016);
static_assert(offsetof(SearchCriteria, tagWords) == 3500 && offsetof(SearchCriteria, tagMode) == 4012);

// Puts a terminator in the last unit of every text field, so that bytes read
// from a file never leave a text running past its field.
void TerminateCriteriaTexts(SearchCriteria& criteria);
void TerminateSlotText(CriteriaSlot& slot);

// A node of the search trees. The tree roots and the catalog root have the
// search flag clear; catalogs (saved searches) have both flags.
class CSearchNode : public CTreeNode {
public:
    static constexpr uint32_t kSearchFlag = 0x1;
    static constexpr uint32_t kCatalogFlag = 0x2;
    static constexpr uint32_t kTagDropFlag = 0x4;  // a tag node: photos dropped on it take its word

    CSearchNode() : criteria{} {}
    bool IsSearch() const { return (flags & kSearchFlag) != 0; }
    bool IsCatalog() const { return (flags & kCatalogFlag) != 0; }
    bool IsTagDrop() const { return (flags & kTagDropFlag) != 0; }
    // The parent when it is a search-tree node (null otherwise).
    CSearchNode* SearchParent() const { return dynamic_cast<CSearchNode*>(parent); }

    uint32_t flags = 0;
    SearchCriteria criteria;
    uint32_t resultCount = 0;  // records found by the node's last search
};

// A node name in a 32-unit name field: a text of more than 30 characters
// keeps its first 29 and "..", and the field always ends in a terminator.
void FitNameField(std::u16string_view text, char16_t (&field)[32]);

// Folds one node's slots into the accumulated criteria: an unset slot takes
// the node's; equal kinds join their words (while the joined text stays under
// 63 units) or OR their masks; otherwise the accumulated slot stays. The tag
// fields are not merged.
void MergeCriteria(SearchCriteria& accumulated, const SearchCriteria& node);
// The criteria of a node and of its search-node ancestors, nearest first.
void CollectCriteria(const CSearchNode* node, SearchCriteria& out);
// The test of one slot on a photo value; `text` (null: none) for words.
bool MatchCriteriaSlot(const CriteriaSlot& slot, int64_t value, const std::u16string_view* text);
// Slots 0 to 21, 23 and 24 on one record. `fileName` is the name without
// folder and extension, `imageType` that of the path's extension (-1 other).
// A make or model that fills its record field may have been cut there: a
// word may then run on past its end ("NIKON CORPORATION" finds the record's
// "NIKON CORPORATI").
bool MatchPhotoRecord(const PhotoRecord& record, std::u16string_view fileName, int32_t imageType,
                      const SearchCriteria& criteria);
// The tag condition of the node and of every catalog above it.
bool MatchTags(std::u16string_view photoTags, const CSearchNode* node);
