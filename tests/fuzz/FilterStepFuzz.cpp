// Step data of the colour, look, threshold and sharpening steps as a scheme
// file stores them: byte 0 picks the step type, the rest is its data. The
// scheme runner applies the one step to a small picture.
#include "FuzzSteps.h"
#include "filters/AutomationScheme.h"
#include "filters/SchemeSteps.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int16_t kTypes[] = {kStepFilmAdjust,  kStepWhiteBalance, kStepChannelMixer, kStepColourAdjust,
                              kStepToning,      kStepHueCurves,    kStepThreshold,    kStepSharpen,
                              kStepDetail,      kStepDiffusion,    kStepGraduated};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    const int16_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    SchemeStepList list;
    SchemeStep* step = MakeSchemeStep(type, data + 1, uint32_t(size - 1));
    if (!step)
        return 0;
    list.steps.push_back(step);

    fuzz::RunSteps(&list, 23, 17, 7);
    FreeSchemeSteps(&list);
    return 0;
}
