/*
 * Builds steps as copies of the caller's bytes and frees them through the list that owns them; the
 * length alone decides which of two places holds a step's data.
 */
#include "filters/SchemeSteps.h"

#include <cstring>
#include <new>

const uint8_t* SchemeStepData(const SchemeStep* step) {
    if (!step)
        return nullptr;
    // 1023 bytes still count as inline; 1024 go to the separate block.
    return step->dataLength <= kSchemeInlineData ? step->inlineData : step->separateData;
}

SchemeStep* MakeSchemeStep(int16_t type, const void* data, uint32_t length) {
    if (length > 0 && !data)
        return nullptr;
    SchemeStep* step = new (std::nothrow) SchemeStep;
    if (!step)
        return nullptr;
    step->type = type;
    step->dataLength = length;
    uint8_t* dst = step->inlineData;
    if (length > kSchemeInlineData) {
        step->separateData = new (std::nothrow) uint8_t[length];
        if (!step->separateData) {
            delete step;
            return nullptr;
        }
        dst = step->separateData;
    }
    if (length > 0)
        std::memcpy(dst, data, length);
    return step;
}

void ClearSchemeSteps(SchemeStepList* list) {
    if (!list)
        return;
    for (SchemeStep* step : list->steps) {
        // An inline step has a null separateData, on which delete[] does nothing.
        if (step)
            delete[] step->separateData;
        delete step;
    }
    list->steps.clear();
}

void FreeSchemeSteps(SchemeStepList* list) {
    if (!list)
        return;
    ClearSchemeSteps(list);
    // clear() keeps the vector's capacity; swapping with an empty temporary releases it.
    std::vector<SchemeStep*>().swap(list->steps);
}
