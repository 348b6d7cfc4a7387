/*
 * Splits a choice list into name and id pairs in one pass over a bounded local copy. Each turn
 * takes the name up to the caret and the id up to the bar, then moves the view past both. Entries
 * already appended to out stay there when a later one fails.
 */
#include "ui/controls/PropChoices.h"

#include <limits>
#include <new>
#include <string>

#include "imagecore/PixelRecords.h"
#include "platform/Text.h"

bool ParsePropChoices(std::u16string_view text, std::vector<PropChoice>& out) {
    // The text as a bounded, terminated copy: long lists end in "..".
    std::u16string bounded(text.substr(0, kPropChoiceTextUnits));
    char16_t buffer[kPropChoiceTextUnits] = {};
    CopyStringEllipsis(buffer, kPropChoiceTextUnits, bounded.c_str());
    std::u16string_view rest(buffer);
    while (!rest.empty()) {
        const size_t caret = rest.find(u'^');
        if (caret == std::u16string_view::npos)
            return false;
        const std::u16string name(rest.substr(0, caret));
        rest.remove_prefix(caret + 1);
        const size_t bar = rest.find(u'|');
        // Without a bar the id runs to the end of the text: in "Yes^1|No^0" the second entry reads
        // 0 and the loop ends there.
        const std::u16string_view idText = rest.substr(0, bar);
        int64_t id = 0;
        // The id becomes a menu command id (id + 1000), which 0 cannot be.
        if (!plat::ParseInt(idText, id) || id <= -kPropChoiceCommandBase ||
            id > std::numeric_limits<int32_t>::max() - kPropChoiceCommandBase)
            return false;
        PropChoice choice;
        choice.id = int32_t(id);
        CopyStringEllipsis(choice.name, 64, name.c_str());
        try {
            out.push_back(choice);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (bar == std::u16string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    return true;
}
