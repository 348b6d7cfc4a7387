// Fuzz harness: string-table files (basic/resource.txt, language files).
#include <cstddef>
#include <cstdint>

#include "ui/resources/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CStringTable table;
    std::u16string error;
    // The result is not checked, so whatever a failed parse leaves is still sorted and looked up.
    ParseStringTable(table, data, size, &error);
    table.Sort();
    for (size_t i = 0; i < table.Count(); ++i)
        table.LookupText(table.At(i).key);
    // The same bytes serve as the language file, this time parsed with no error string.
    CStringTable language;
    ParseStringTable(language, data, size, nullptr);
    language.Sort();
    table.ApplyLanguage(language);
    return 0;
}
