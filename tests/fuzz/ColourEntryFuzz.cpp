// The colour picker's exact entry: a typed (or pasted) colour as "#RRGGBB",
// "RRGGBB" or "R, G, B"; the input's bytes are UTF-16 units.
#include "FuzzText.h"

#include "editor/ColorPicker.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = fuzz::Utf16Of(data, size);
    uint8_t rgb[3] = {};
    // An answer is a whole colour: the entry's text again in hex gives it back.
    if (ParseColourEntry(text.c_str(), rgb)) {
        char16_t hex[8] = {u'#'};
        const char16_t* digits = u"0123456789ABCDEF";
        for (int k = 0; k < 3; ++k) {
            hex[1 + 2 * k] = digits[rgb[k] >> 4];
            hex[2 + 2 * k] = digits[rgb[k] & 15];
        }
        uint8_t again[3] = {};
        if (!ParseColourEntry(hex, again) || again[0] != rgb[0] || again[1] != rgb[1] || again[2] != rgb[2])
            std::abort();
    }
    return 0;
}
