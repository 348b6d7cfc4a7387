// The text of a string-table key, or the key itself when the table lacks it
// (a control shows a text that is not a key unchanged).
#pragma once

#include "ui/resources/StringTable.h"

inline const char16_t* KeyText(const char16_t* key) {
    const char16_t* text = LookupText(key);
    return text ? text : key;
}
