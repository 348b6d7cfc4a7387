// The choice lists of property items: texts of the string table (so data)
// of the form name^id|name^id|... . Parsed bounds-checked: the text is cut
// to 1021 units and "..", a name to 61 units and "..", and parsing stops at
// the first entry without "^" or whose id is not a whole number that a menu
// command id (id + 1000, not 0) can carry.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct PropChoice {
    int32_t id = 0;
    char16_t name[64] = {};
};

constexpr size_t kPropChoiceTextUnits = 1024;
constexpr int32_t kPropChoiceCommandBase = 1000;

// Appends the entries read before the text ended or turned malformed; true
// when the whole text was read.
bool ParsePropChoices(std::u16string_view text, std::vector<PropChoice>& out);
