/*
 * Tests photos against the criteria of search nodes. CollectCriteria merges a node's slots with
 * those of the search nodes above it; MatchPhotoRecord then turns a record into one number per
 * slot and demands that each tested slot passes. Tag words are not merged: MatchTags goes up the
 * nodes itself and tests each one's words. Texts lie in fixed arrays and are read up to the first
 * zero or the end of the array.
 */
#include "album/SearchCriteria.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

void TerminateSlotText(CriteriaSlot& slot) {
    slot.text[std::size(slot.text) - 1] = 0;
}

void TerminateCriteriaTexts(SearchCriteria& criteria) {
    for (CriteriaSlot& slot : criteria.slots)
        TerminateSlotText(slot);
    criteria.tagWords[std::size(criteria.tagWords) - 1] = 0;
}

// More than 30 characters become the first 29 and two dots, 31 units in all, so the last unit
// stays zero. Filling the field beforehand supplies that zero and clears older text.
void FitNameField(std::u16string_view text, char16_t (&field)[32]) {
    std::fill(std::begin(field), std::end(field), u'\0');
    if (text.size() > 30) {
        std::copy_n(text.begin(), 29, field);
        field[29] = u'.';
        field[30] = u'.';
    } else {
        std::copy(text.begin(), text.end(), field);
    }
}

namespace {

std::u16string_view FieldText(const char16_t* text, size_t units) {
    return {text, size_t(std::find(text, text + units, u'\0') - text)};
}

std::u16string SevenBitText(const char* field, size_t size) {
    std::u16string text;
    // The field may be full and have no closing zero, so the size limits the loop too. The cast
    // through uint8_t keeps bytes from 128 up from turning into large values where char is signed.
    for (size_t i = 0; i < size && field[i]; ++i)
        text.push_back(char16_t(uint8_t(field[i])));
    return text;
}

// Degrees x 10000 truncated toward zero; values from a file may be anything.
int64_t TenThousandths(double degrees) {
    const double v = degrees * 10000.0;
    // Written as a negation so that a NaN is caught as well; it ends as INT32_MIN. An ordinary
    // value such as 48.85837 gives 488583.
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return v > 0 ? INT32_MAX : INT32_MIN;
    return int64_t(v);
}

// True when the text ends with the beginning of the word: the text was cut
// where the word runs on.
bool RunsOnPastEnd(std::u16string_view text, std::u16string_view word) {
    // For "NIKON CORPORATI" and "CORPORATION" the match comes at n = 9, "CORPORATI". A single
    // shared letter at the end is enough.
    for (size_t n = std::min(text.size(), word.size()); n > 0; --n)
        if (text.substr(text.size() - n) == word.substr(0, n))
            return true;
    return false;
}

// `cut`: the text fills the field it came from, so the photo's own text may
// go on past it.
bool WordsMatch(const CriteriaSlot& slot, std::u16string_view text, bool cut) {
    SearchWords words;
    // Each word must be found, in any order; a slot without words matches every text.
    const int32_t count = SplitSearchWords(FieldText(slot.text, std::size(slot.text)), words);
    for (int32_t i = 0; i < count; ++i) {
        // A word counts if it occurs in the text exactly as written, if it equals the whole text
        // apart from ASCII case, or if a cut text breaks off inside it.
        const std::u16string_view word(words[i]);
        if (text.find(word) == std::u16string_view::npos && !EqualNoAsciiCase(word, text) &&
            !(cut && RunsOnPastEnd(text, word)))
            return false;
    }
    return true;
}

}  // namespace

// Fills the empty slots of the accumulated criteria from the node. Where both have a slot, word
// lists are joined and masks united; for other kinds, or kinds that differ, the accumulated one
// stays.
void MergeCriteria(SearchCriteria& accumulated, const SearchCriteria& node) {
    for (int i = 0; i < SearchCriteria::kSlotCount; ++i) {
        CriteriaSlot& a = accumulated.slots[i];
        const CriteriaSlot& n = node.slots[i];
        if (a.kind == kCriteriaAny) {
            a = n;
        } else if (a.kind == n.kind && a.kind == kCriteriaWords) {
            const std::u16string_view mine = FieldText(a.text, std::size(a.text));
            const std::u16string_view theirs = FieldText(n.text, std::size(n.text));
            // Counts the space between the two: 30 + 1 + 31 = 62 units still fit, with the zero at
            // index 62. If the sum is longer, the accumulated words stay alone.
            if (mine.size() + 1 + theirs.size() < 63) {
                const size_t at = mine.size();
                a.text[at] = u' ';
                std::copy(theirs.begin(), theirs.end(), a.text + at + 1);
                a.text[at + 1 + theirs.size()] = 0;
            }
        } else if (a.kind == n.kind && a.kind == kCriteriaMask) {
            a.value1 |= n.value1;
        }
    }
}

// Goes from the node upwards, so in a conflict the node nearest to the start wins. Ends at the
// first node that is not a search.
void CollectCriteria(const CSearchNode* node, SearchCriteria& out) {
    out = SearchCriteria{};
    for (; node && node->IsSearch(); node = node->SearchParent())
        MergeCriteria(out, node->criteria);
}

bool MatchCriteriaSlot(const CriteriaSlot& slot, int64_t value, const std::u16string_view* text) {
    switch (slot.kind) {
    case kCriteriaEqual:
        return value == slot.value1;
    case kCriteriaRange:
    case kCriteriaDateRange:
        // The upper bound is excluded: 100 to 200 accepts 199 but not 200.
        return slot.value1 <= value && value < slot.value2;
    case kCriteriaWords:
        return text && WordsMatch(slot, *text, false);
    case kCriteriaNear:
        // A centre of 0 counts as no condition; otherwise the distance may be up to and including
        // value2.
        return slot.value1 == 0 || std::llabs(value - slot.value1) <= int64_t(slot.value2);
    default:
        return true;
    }
}

bool MatchPhotoRecord(const PhotoRecord& r, std::u16string_view fileName, int32_t imageType,
                      const SearchCriteria& criteria) {
    const bool camera = CameraData(r);
    const std::u16string make = SevenBitText(r.make, sizeof r.make);
    const std::u16string model = SevenBitText(r.model, sizeof r.model);
    const std::u16string_view makeView(make), modelView(model);
    // A photo with a date but without camera data still has its date.
    const int64_t date = RecordYear(r) ? RecordYear(r) * 10000 + RecordMonth(r) * 100 + RecordDay(r) : 0;
    // The position in this list is the slot number, so an entry must not be moved or left out.
    // Slots 0, 9 and 10 are compared as text and hold only a filler. Dates such as 20210305 sort
    // as numbers; an exposure of 1/250 becomes 10000 / 250 = 40.
    const int64_t values[SearchCriteria::kSlotCount] = {
        0,
        imageType,
        r.width,
        r.height,
        std::max(r.width, r.height),
        r.width > r.height ? 1 : 0,
        r.fileSize,
        camera ? 1 : 0,
        date,
        0,
        0,
        camera ? r.exposure & 3 : 65535,
        camera ? (r.exposure >> 2) & 0xF : 65535,
        camera ? (r.exposure >> 6) & 3 : 65535,
        camera ? r.iso50 : 65535,
        r.fNumber10,
        r.exposureDenominator ? int64_t(r.exposureNumerator) * 10000 / r.exposureDenominator : 0,
        r.conditionFlags & 7,
        (r.conditionFlags >> 3) & 3,
        (r.conditionFlags >> 5) & 1,
        (r.conditionFlags >> 6) & 1,
        (r.conditionFlags >> 7) & 1,
        0,
        TenThousandths(r.latitude),
        TenThousandths(r.longitude),
    };
    for (int i = 0; i < SearchCriteria::kSlotCount; ++i) {
        if (i == 22)
            continue;  // reserved, never tested
        const CriteriaSlot& slot = criteria.slots[i];
        // The record keeps 15 characters of the make and 31 of the model: a
        // make typed whole must still find "NIKON CORPORATI".
        if (slot.kind == kCriteriaWords && (i == 9 || i == 10)) {
            const std::u16string_view text = i == 9 ? makeView : modelView;
            // A text one shorter than its field fills it up to the closing zero and may therefore
            // have been cut.
            if (!WordsMatch(slot, text, text.size() + 1 == (i == 9 ? sizeof r.make : sizeof r.model)))
                return false;
            continue;
        }
        // Only slot 0 has a text to pass on; a word criterion in one of the other slots here gets
        // null and fails.
        if (!MatchCriteriaSlot(slot, values[i], i == 0 ? &fileName : nullptr))
            return false;
    }
    return true;
}

// Each node on the way up must be satisfied by itself, so a nested node narrows the result of its
// parent. The walk goes on only while the parent is a catalog.
bool MatchTags(std::u16string_view photoTags, const CSearchNode* node) {
    // Every word counts, however many a photo or a search holds.
    const std::vector<std::u16string_view> photo = SplitAllSearchWords(photoTags);
    for (; node; node = node->SearchParent() && node->SearchParent()->IsCatalog() ? node->SearchParent() : nullptr) {
        const std::vector<std::u16string_view> wanted =
            SplitAllSearchWords(FieldText(node->criteria.tagWords, 256));
        // Stands before the test for an untagged photo, so that a node without tag words lets such
        // a photo pass.
        if (wanted.empty())
            continue;
        if (photo.empty())
            return false;
        auto present = [&](std::u16string_view word) {
            for (std::u16string_view tag : photo)
                if (EqualNoAsciiCase(word, tag))
                    return true;
            return false;
        };
        bool all = true, any = false;
        for (std::u16string_view word : wanted) {
            const bool found = present(word);
            all = all && found;
            any = any || found;
        }
        // A photo tagged "sea sun" against the words "sea snow" passes with tagMode 0, where one
        // hit is enough, and fails with any other mode, where each word is needed.
        if (node->criteria.tagMode != 0 ? !all : !any)
            return false;
    }
    return true;
}
