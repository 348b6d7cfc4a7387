#include "album/SearchCriteria.h"

void TerminateSlotText(CriteriaSlot& slot) {
    slot.text[std::size(slot.text) - 1] = 0;
}

void TerminateCriteriaTexts(SearchCriteria& criteria) {
    for (CriteriaSlot& slot : criteria.slots)
        TerminateSlotText(slot);
    criteria.tagWords[std::size(criteria.tagWords) - 1] = 0;
}
