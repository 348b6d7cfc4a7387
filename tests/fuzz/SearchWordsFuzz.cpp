// The album search box's text split into words: every word NUL-terminated
// within its field, never more than the fields.
#include "FuzzText.h"

#include "album/PhotoIndex.h"

#include <algorithm>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SearchWords words;
    const int32_t count = SplitSearchWords(fuzz::Utf16Of(data, size), words);
    if (count < 0 || count > 16)
        __builtin_trap();
    for (int32_t i = 0; i < count; ++i)
        if (std::find(std::begin(words[i]), std::end(words[i]), u'\0') == std::end(words[i]))
            __builtin_trap();
    return 0;
}
