#include "album/SearchCriteria.h"

#include <algorithm>
#include <iterator>

void TerminateSlotText(CriteriaSlot& slot) {
    slot.text[std::size(slot.text) - 1] = 0;
}

void TerminateCriteriaTexts(SearchCriteria& criteria) {
    for (CriteriaSlot& slot : criteria.slots)
        TerminateSlotText(slot);
    criteria.tagWords[std::size(criteria.tagWords) - 1] = 0;
}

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
