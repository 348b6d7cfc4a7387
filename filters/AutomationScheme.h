// The batch scheme runner: applies the steps of a SchemeStepList, in order,
// to one picture, each step through the operation of its type, and blends the
// result with the input by an opacity. Runs on the algorithm thread; the
// steps' operations live on its stack. Step data come from scheme files, so
// every block reaches its operation through the checked parameter copy.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Algorithm.h"
#include "filters/SchemeSteps.h"
#include "imagecore/PixelRecords.h"

// Scheme step types (the others fail).
constexpr int16_t kStepFilmAdjust = 1;
constexpr int16_t kStepRotate90 = 2;
constexpr int16_t kStepRotate270 = 3;
constexpr int16_t kStepMirror = 4;
constexpr int16_t kStepFlip = 5;
constexpr int16_t kStepRotate = 8;
constexpr int16_t kStepLensDistortion = 10;
constexpr int16_t kStepResize = 12;
constexpr int16_t kStepAutoLevels = 13;
constexpr int16_t kStepAutoContrast = 14;
constexpr int16_t kStepWhiteBalance = 15;
constexpr int16_t kStepBrightnessContrast = 18;
constexpr int16_t kStepChannelMixer = 19;
constexpr int16_t kStepColourAdjust = 20;
constexpr int16_t kStepToning = 21;
constexpr int16_t kStepCurves = 22;
constexpr int16_t kStepHueCurves = 23;
constexpr int16_t kStepThreshold = 24;
constexpr int16_t kStepSharpen = 25;
constexpr int16_t kStepDetail = 26;
constexpr int16_t kStepGaussBlur = 27;
constexpr int16_t kStepDiffusion = 28;
constexpr int16_t kStepNoiseReduction = 29;
constexpr int16_t kStepDefog = 30;
constexpr int16_t kStepGraduated = 31;
constexpr int16_t kStepDescreen = 32;
constexpr int16_t kStepPurpleFringe = 34;
constexpr int16_t kStepDynamicRange = 35;
constexpr int16_t kStepNestedScheme = 36;
constexpr int16_t kStepSkinClean = 37;

// The share of the run's progress a step of this type takes; 0 for types
// outside the table.
int32_t StepWeight(int32_t type);

class CAutomationScheme : public CAlgorithm {
public:
    CAutomationScheme() = default;
    ~CAutomationScheme() override = default;

    // The list (the parameter block) on the source into the target. 1 also
    // for an empty list and after a cancel between steps; 0 when a step fails
    // (the target then holds the steps before it).
    int32_t Run() override;

    // The steps that build their operation's block from the data; each reads
    // the running result (the target) and writes the work image.
    int32_t RunResizeStep(Bitmap64* work, const uint8_t* data, uint32_t length);
    int32_t RunCurveStep(Bitmap64* work, const uint8_t* data, uint32_t length);
    int32_t RunHSBCurveStep(Bitmap64* work, const uint8_t* data, uint32_t length);
    int32_t RunSharpenStep(Bitmap64* work, const uint8_t* data, uint32_t length);
    // Type 36: the scheme file the data name (UTF-16, NUL-terminated; a
    // relative path is taken from the folder of this scheme's file) run as
    // one step. Fails beyond kSchemeNestingLimit levels and for a file that
    // is already running further out.
    int32_t RunNestedStep(Bitmap64* work, const uint8_t* data, uint32_t length);

    // Sets an operation up as a step: the running result into the work image,
    // `block` as its parameter block with `available` bytes (kParamsInMemory
    // for a block built here), reporting into the step's slice of progress.
    void SetUpStep(CAlgorithm* op, Bitmap64* work, const void* block, uint64_t available);

    SchemeStepList* m_pList = nullptr;
    int32_t m_nStepEndMark = 0;  // percent of the run at which the current step ends
    int32_t m_nOpacity = 100;    // below 100 the result is blended with the input
    int32_t m_bSkipResize = 0;   // non-zero: resize steps copy the picture

private:
    int32_t m_nStepStart = 0;  // percent of the run at which the current step began
    // The scheme whose nested step runs this one; null for the outermost.
    const CAutomationScheme* m_pOuter = nullptr;
    std::string m_canonicalPath;  // of the list's file during a run; empty for a list in memory
};

// Levels of schemes inside one another, the outermost included.
constexpr int32_t kSchemeNestingLimit = 8;

// What the batch dialog asks of its one-step list when no scheme is chosen:
// one enlarging resize step.
struct BatchResizeChoice {
    int32_t sizeMode = 5;     // 5 percent, 3 long side, 1 width, 2 height
    int32_t value = 100;      // into both target fields
    int32_t grain = 0;
    int32_t enlargeMode = 0;  // kAdvResize*
    int32_t noiseReduction = 0;
};
// The size that step makes of a width x height picture; false when the step
// would refuse it (a side below 1, a side the enlarger does not make, or more
// memory than a decode may take), with the size it asked for where there is one.
bool BatchResizeTarget(const BatchResizeChoice& choice, uint32_t width, uint32_t height, int64_t* targetWidth,
                       int64_t* targetHeight);
// Empties the list and gives it that step. 0 when memory runs out.
int BuildBatchResizeList(SchemeStepList* list, const BatchResizeChoice& choice);
// The folder the enlargement models are read from: the program folder, with
// its trailing '/'.
const char16_t* EnlargeModelFolder();
