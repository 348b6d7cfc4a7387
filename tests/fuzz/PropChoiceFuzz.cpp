// Fuzz harness: the choice lists of property items (string-table texts).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls/PropChoices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A trailing odd byte is dropped: 5 bytes give 2 units, each put together low byte first.
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    std::vector<PropChoice> choices;
    ParsePropChoices(text, choices);
    // A NUL at index 63 bounds every name, and ids must stay above the negated command base.
    for (const PropChoice& c : choices)
        if (c.name[63] != 0 || c.id <= -kPropChoiceCommandBase)
            __builtin_trap();
    return 0;
}
