// Scheme step data of the halftone and purple-fringe steps, as a scheme file
// stores them: the first byte chooses the step (even: halftone, odd: purple
// fringe), the rest is the step's data, run on a small fixed picture.
#include "FuzzSteps.h"
#include "filters/AutomationScheme.h"
#include "filters/SchemeSteps.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    const int16_t type = (data[0] & 1) ? kStepPurpleFringe : kStepDescreen;
    SchemeStepList list;
    SchemeStep* step = MakeSchemeStep(type, data + 1, uint32_t(size - 1));
    if (!step)
        return 0;
    list.steps.push_back(step);
    fuzz::RunSteps(&list, 23, 9, 16);
    FreeSchemeSteps(&list);
    return 0;
}
