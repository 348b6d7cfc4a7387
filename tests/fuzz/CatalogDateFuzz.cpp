// A typed catalog date (UTF-16LE units): the reader gives 0 or a date from
// 1980 to 2100, whatever the runs between separators.
#include <cstdlib>
#include <string>

#include "album/CatalogDlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    const int32_t date = ParseCatalogDate(text);
    if (date != 0) {
        const int32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
        if (year < 1980 || year > 2100 || month < 1 || month > 12 || day > 31)
            std::abort();
    }
    return 0;
}
