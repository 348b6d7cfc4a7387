// A batch scheme in memory: the list of its steps, each an operation type and
// that operation's parameter block as the scheme file stores it. The list is
// the parameter block of CAutomationScheme; its user creates and frees it.
#pragma once

#include <cstdint>
#include <vector>

// Step data up to this length lives in the step itself.
constexpr uint32_t kSchemeInlineData = 1023;

struct SchemeStep {
    int16_t type = 0;
    uint8_t inlineData[1026] = {};
    uint32_t dataLength = 0;
    uint8_t* separateData = nullptr;  // owned; the data when it is longer than kSchemeInlineData
};

// The step's data by the length rule; null for a long step without its block.
const uint8_t* SchemeStepData(const SchemeStep* step);
// A new step holding a copy of `length` bytes of data (which may be null when
// length is 0); null when memory runs out.
SchemeStep* MakeSchemeStep(int16_t type, const void* data, uint32_t length);

struct SchemeStepList {
    std::vector<SchemeStep*> steps;  // owned, in file order
    char16_t path[1024] = {};
    int32_t nothingToRun = 0;        // non-zero: the runner only copies the picture
    char16_t title[256] = {};
};

// Frees every step (and its separate data); the array keeps its storage.
void ClearSchemeSteps(SchemeStepList* list);
// ClearSchemeSteps, then the array's storage too. The list itself stays.
void FreeSchemeSteps(SchemeStepList* list);
