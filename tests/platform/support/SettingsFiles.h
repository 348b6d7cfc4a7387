// Settings files made by code for the store's tests, its benchmark and its
// fuzz regression. Nothing here depends on the test framework.
#pragma once

#include <string>

namespace settingsfiles {

// `sections` sections named "0", "1", ..., then a section "Program" holding
// `values` values "0=dword 0", "1=dword 1", ...: a file whose lookups cost the
// square of its size to a reader that scans its lists.
inline std::string ManySectionsAndValues(int sections, int values) {
    std::string text;
    text.reserve(size_t(sections) * 8 + size_t(values) * 20 + 16);
    for (int i = 0; i < sections; ++i)
        text += "[" + std::to_string(i) + "]\n";
    text += "[Program]\n";
    for (int i = 0; i < values; ++i)
        text += std::to_string(i) + "=dword " + std::to_string(i) + "\n";
    return text;
}

}  // namespace settingsfiles
