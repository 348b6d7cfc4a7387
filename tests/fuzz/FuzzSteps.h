// Runs a list of scheme steps on a small patterned picture through the scheme
// runner, as the step harnesses need.
#pragma once

#include "filters/AutomationScheme.h"
#include "imagecore/PixelRecords.h"

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline void RunSteps(SchemeStepList* list, uint32_t width, uint32_t height, int shift) {
    OwnedBitmap64 source, target;
    if (!source.Create(width, height))
        return;
    for (size_t i = 0; i < size_t(width) * height * 4; ++i)
        source.pixels[i] = uint16_t(i * 2654435761u >> shift);
    CAutomationScheme scheme;
    scheme.m_pSource = &source;
    scheme.m_pTarget = &target;
    scheme.m_pParams = list;
    scheme.Run();
}

}  // namespace fuzz
