// Scheme files (.zkscm) as the batch dialog loads them from the program
// folder: the bytes become a file, which is loaded and run on a small picture.
#include "FuzzFiles.h"
#include "FuzzSteps.h"
#include "filters/AutomationScheme.h"
#include "filters/SchemeFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const std::u16string path = fuzz::WriteInput(data, size, "zkscm");
    if (path.empty())
        return 0;
    // The steps are what is fuzzed, not large pictures: resizes stay within
    // 2 megapixels (an instrumented enlargement to 29 took over 10 s).
    SetCxDecodeBudget(uint64_t(16) << 20);
    SchemeStepList list;
    if (LoadScheme(&list, path.c_str()))
        fuzz::RunSteps(&list, 19, 13, 9);
    FreeSchemeSteps(&list);
    return 0;
}
