/*
 * Applies a list of stored steps to a picture, one after another. Run copies the source to the
 * target, then looks up each step's type in a table and calls its runner, which reads the target
 * and writes a separate work picture; that picture is copied back before the next step. Runners
 * whose data need unpacking or checking go through member functions, which build a parameter block
 * in memory and hand it to an operation by SetUpStep. A nested step loads another scheme and runs
 * it the same way, linked to the outer one. The batch functions at the end build or size a
 * one-step resize list by the same rules.
 */
#include "filters/AutomationScheme.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "engine/AdvResize.h"
#include "engine/AlgorithmThread.h"
#include "engine/ImageSize.h"
#include "filters/AutoLevel.h"
#include "filters/ColorBalance.h"
#include "filters/Defog.h"
#include "filters/Descreen.h"
#include "filters/EnhanceDynamic.h"
#include "filters/FilmLook.h"
#include "filters/GaussBlur.h"
#include "filters/NoiseReduction.h"
#include "filters/PurpleFringe.h"
#include "filters/Rotate.h"
#include "filters/SchemeFile.h"
#include "filters/Sharpen.h"
#include "filters/SkinClean.h"
#include "filters/Threshold.h"
#include "filters/ToneOperations.h"
#include "filters/ToneTables.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageDefs.h"
#include "platform/Folders.h"
#include "platform/Memory.h"
#include "platform/Path.h"

namespace {

// What a step without data hands its operation: zeros, longer than any block.
constexpr uint8_t kZeroBlock[1024] = {};

// A stored curve: 131 u16 values and two bytes that are not read.
constexpr uint32_t kCurveBytes = 264;
// 131 values make 262 bytes, the least a last curve must have; curves before it take the full 264.
constexpr uint32_t kCurveValueBytes = kCurvePoints * 2;

// Size modes of the resize step.
constexpr int32_t kSizeNone = 0;
constexpr int32_t kSizeWidth = 1;
constexpr int32_t kSizeHeight = 2;
constexpr int32_t kSizeLongSide = 3;
constexpr int32_t kSizeArea = 4;
constexpr int32_t kSizePercent = 5;
// The resize step's method that enlarges through CAdvResize; the others are CImageSize's.
constexpr int32_t kResizeByEnlarger = 4;

using StepRun = int32_t (*)(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length);

// One row of the step table. The weight is the step's share of the progress range only; a weight
// of 0 does not stop a step from running.
struct StepKind {
    int32_t weight;
    StepRun run;     // null: the step fails
    uint32_t block;  // step data shorter than this (and not empty) fail the step
};

// The turn works in place, so the work picture must first become a copy of the current one.
template <int (Bitmap64::*turn)()>
int32_t RunTurnStep(CAutomationScheme* scheme, Bitmap64* work, const uint8_t*, uint32_t) {
    return work->CopyFrom(scheme->m_pTarget) && (work->*turn)() ? 1 : 0;
}

// The operation gets a pointer straight into the step's data, or into the zero block when the step
// has none. The length goes along, so that an empty step reports 1024 bytes instead of 0.
template <class Operation>
int32_t RunOperationStep(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length) {
    Operation op;
    scheme->SetUpStep(&op, work, data, length ? length : sizeof kZeroBlock);
    return op.Run();
}

// Halftone removal reads its tiles' margins mirrored at the picture's edges.
int32_t RunDescreenStep(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length) {
    CDescreen op;
    scheme->SetUpStep(&op, work, data, length ? length : sizeof kZeroBlock);
    op.m_nBorderMode = kBorderMirror;
    return op.Run();
}

// The first byte chooses the linear stretch when it is not 0. The table demands one byte, and a
// step without data reads the zero block, so it takes the sRGB stretch with a clip of 2 per mille.
int32_t RunLevelsStep(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t) {
    return data[0] ? CAutoLevel::AutoLevelsLinear(scheme->m_pTarget, work)
                   : CAutoLevel::AutoLevelsSrgb(scheme->m_pTarget, work, 2.0);
}

// Same choice by the first byte as for the levels step, but with one stretch found on the grey
// level.
int32_t RunContrastStep(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t) {
    return data[0] ? CAutoLevel::AutoContrastLinear(scheme->m_pTarget, work)
                   : CAutoLevel::AutoContrastSrgb(scheme->m_pTarget, work, 2);
}

// The table holds plain function pointers, so this and the next four runners only pass the call to
// a member function, which can reach the scheme's own state.
int32_t RunResize(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length) {
    return scheme->RunResizeStep(work, data, length);
}

int32_t RunCurves(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length) {
    return scheme->RunCurveStep(work, data, length);
}

int32_t RunHueCurves(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length) {
    return scheme->RunHSBCurveStep(work, data, length);
}

int32_t RunSharpening(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length) {
    return scheme->RunSharpenStep(work, data, length);
}

int32_t RunNested(CAutomationScheme* scheme, Bitmap64* work, const uint8_t* data, uint32_t length) {
    return scheme->RunNestedStep(work, data, length);
}

// The step's data are not read: the automatic white balance always.
int32_t RunWhiteBalanceStep(CAutomationScheme* scheme, Bitmap64* work, const uint8_t*, uint32_t) {
    // A local block is enough: it stays alive until Run has returned.
    const WhiteBalanceParams automatic{};
    CWhiteBalance op;
    scheme->SetUpStep(&op, work, &automatic, sizeof automatic);
    return op.Run();
}

// A stored curve's 131 values into a tone table.
void ExpandStoredCurve(uint16_t* table, const uint8_t* curve) {
    // Reads 262 bytes without checking, so callers must test the length first. The values are
    // assembled from little-endian bytes, which also works where the curve starts at an odd
    // address.
    uint16_t points[kCurvePoints];
    for (int i = 0; i < kCurvePoints; ++i)
        points[i] = GetLE16(curve + 2 * i);
    ExpandCurvePoints(table, points);
}

// Every step type with its progress weight, its runner (none: the step
// fails) and the bytes its block needs when the step has data.
constexpr StepKind kStepKinds[] = {
    /* 0 */ {0, nullptr, 0},
    /* 1 film adjustment */ {8, &RunOperationStep<CAFilmAdjust>, sizeof(FilmAdjustParams)},
    /* 2 */ {2, &RunTurnStep<&Bitmap64::Rotate90>, 0},
    /* 3 */ {2, &RunTurnStep<&Bitmap64::Rotate270>, 0},
    /* 4 */ {2, &RunTurnStep<&Bitmap64::MirrorHorizontal>, 0},
    /* 5 */ {2, &RunTurnStep<&Bitmap64::FlipVertical>, 0},
    /* 6 */ {0, nullptr, 0},
    /* 7 */ {0, nullptr, 0},
    /* 8 rotation */ {15, &RunOperationStep<CRotate>, sizeof(RotateParams)},
    /* 9 */ {0, nullptr, 0},
    /* 10 lens distortion */ {15, &RunOperationStep<CBarrelDistort>, sizeof(BarrelDistortParams)},
    /* 11 */ {0, nullptr, 0},
    /* 12 */ {15, &RunResize, 0},
    /* 13 */ {5, &RunLevelsStep, 1},
    /* 14 */ {5, &RunContrastStep, 1},
    /* 15 white balance */ {15, &RunWhiteBalanceStep, 0},
    /* 16 */ {0, nullptr, 0},
    /* 17 */ {0, nullptr, 0},
    /* 18 */ {5, &RunOperationStep<CBrightnessContrast>, sizeof(BrightnessContrastParams)},
    /* 19 channel mixer */ {8, &RunOperationStep<CColorMixer>, sizeof(ColorMixerParams)},
    /* 20 colour adjustment */ {15, &RunOperationStep<CColorAdjust>, sizeof(ColorAdjustParams)},
    /* 21 toning */ {15, &RunOperationStep<CToneMaker>, sizeof(ToneMakerParams)},
    /* 22 */ {5, &RunCurves, 0},
    /* 23 hue curves */ {5, &RunHueCurves, 0},
    /* 24 threshold */ {25, &RunOperationStep<CThreshold>, sizeof(ThresholdParams)},
    /* 25 sharpening */ {35, &RunSharpening, 0},
    /* 26 detail enhancement */ {35, &RunOperationStep<CResEnhance>, sizeof(double)},
    /* 27 */ {35, &RunOperationStep<CGaussBlur>, sizeof(double)},
    /* 28 diffusion */ {40, &RunOperationStep<CDiffuseFilter>, sizeof(DiffuseParams)},
    /* 29 noise reduction */ {80, &RunOperationStep<CNoiseReduction>, sizeof(NoiseReductionParams)},
    /* 30 haze removal */ {40, &RunOperationStep<CDefog>, sizeof(DefogParams)},
    /* 31 graduated filter */ {15, &RunOperationStep<CGradientFilter>, sizeof(GradientFilterParams)},
    /* 32 halftone removal */ {120, &RunDescreenStep, sizeof(DescreenParams)},
    /* 33 */ {0, nullptr, 0},
    /* 34 purple-fringe removal */ {25, &RunOperationStep<CPurpleFringe>, sizeof(PurpleFringeParams)},
    /* 35 dynamic-range enhancement */ {40, &RunOperationStep<CEnhanceDynamic>, sizeof(EnhanceDynamicParams)},
    /* 36 nested scheme */ {0, &RunNested, 0},
    /* 37 skin smoothing */ {0, &RunOperationStep<CSkinClean>, sizeof(SkinCleanParams)},
};
// The step type is the index into the table, so a new row must go at the place of its number, and
// a type without a runner still needs its row.
constexpr int32_t kStepKindCount = int32_t(std::size(kStepKinds));

// Null only for a type outside the table. A listed type without a runner returns its row, so
// callers must test run as well.
const StepKind* FindStepKind(int32_t type) {
    return type >= 0 && type < kStepKindCount ? &kStepKinds[type] : nullptr;
}

// The blend of the result with the input, per colour channel; alpha keeps the result's.
void BlendWithSource(const Bitmap64* source, Bitmap64* target, int32_t opacity) {
    // Both pictures must have the same size, which Run checks. At opacity 25, an input of 1000 and
    // a result of 2000 give (1000 * 75 + 2000 * 25) / 100 = 1250.
    const int64_t o = std::clamp(opacity, 0, 100);
    const size_t count = size_t(target->width) * target->height;
    const uint16_t* s = source->pixels;
    uint16_t* t = target->pixels;
    for (size_t i = 0; i < count; ++i, s += 4, t += 4)
        for (int c = 0; c < 3; ++c)
            t[c] = uint16_t((s[c] * (100 - o) + t[c] * o) / 100);
}

// The target size of a resize step from the block's fields and the picture's
// W x H, in 64 bits; false when the step cannot resize by it (a size mode
// without one leaves the block's values).
bool ResizeTarget(const ImageSizeParams& p, int64_t W, int64_t H, int64_t* width, int64_t* height) {
    // W and H are divisors below and must not be 0; both callers rule that out first.
    int64_t w = p.width, h = p.height;
    switch (p.sizeMode) {
    case kSizeNone:
    case kSizeArea:  // a pixel count has no settled meaning for this step
        return false;
    case kSizeWidth:
        // Divisions round down: for a 4000 x 3000 picture, width 801 gives height 600, not 600.75.
        h = w * H / W;
        break;
    case kSizeHeight:
        w = h * W / H;
        break;
    case kSizeLongSide: {
        // The larger of the two fields is taken as the long side, so either may carry it. With
        // 1000 and 0, a 4000 x 3000 picture becomes 1000 x 750 and a 3000 x 4000 one 750 x 1000. A
        // square picture takes the else branch and stays square.
        const int64_t m = std::max(w, h);
        if (W > H) {
            w = m;
            h = m * H / W;
        } else {
            h = m;
            w = m * W / H;
        }
        break;
    }
    case kSizePercent:
        // Here the fields are percentages, one for each side: 50 and 50 turn 4000 x 3000 into 2000
        // x 1500.
        w = w * W / 100;
        h = h * H / 100;
        break;
    default:
        break;
    }
    // The size asked for is given also when it is refused.
    *width = w;
    *height = h;
    // A derived side can round down to 0: 10000 x 5 at width 1000 gives height 0 and is refused.
    return w >= 1 && h >= 1 && w <= INT32_MAX && h <= INT32_MAX;
}

// Whether a resize step makes a picture of w x h: no more memory than a
// decode may take (a scheme comes from a file, and a few bytes of step data
// once asked for 29 megapixels), and for the enlarger sides it makes, refused
// before its block's 16-bit sides could wrap.
bool ResizeTargetAllowed(int64_t width, int64_t height, int32_t method) {
    // Sides must already have passed ResizeTarget: a negative one would become huge in the cast,
    // while two sides up to INT32_MAX multiply without overflow. The budget is in bytes, at 8 per
    // pixel for four 16-bit channels.
    if (uint64_t(width) * uint64_t(height) > CxDecodeBudget() / (4 * sizeof(uint16_t)))
        return false;
    return method != kResizeByEnlarger || (width < kAdvResizeSideLimit && height < kAdvResizeSideLimit);
}

// The file's full path with every link resolved; empty when it does not exist.
std::string CanonicalPath(std::u16string_view path) {
    if (path.empty())
        return {};
    // With a null buffer realpath allocates the result, which has to be released with free once it
    // is copied.
    char* resolved = realpath(plat::ToNativePath(path).c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    free(resolved);
    return result;
}

}  // namespace

// Unknown types weigh 0, so Run can add up the weights before it finds out that a step cannot run.
int32_t StepWeight(int32_t type) {
    const StepKind* kind = FindStepKind(type);
    return kind ? kind->weight : 0;
}

// The string is static, so the pointer stays valid after the call. BuildBatchResizeList depends on
// this when it stores the pointer in a step.
const char16_t* EnlargeModelFolder() {
    static const std::u16string folder = plat::ProgramFolder() + u"/";
    return folder.c_str();
}

// Turns the scheme's target into the operation's input and the work picture into its output, and
// limits its progress to the current step's range. The block is passed by pointer, so it must
// outlive the operation's Run. One built in memory is passed with kParamsInMemory in place of a
// byte count.
void CAutomationScheme::SetUpStep(CAlgorithm* op, Bitmap64* work, const void* block, uint64_t available) {
    op->m_pSource = m_pTarget;
    op->m_pTarget = work;
    op->m_pParams = const_cast<void*>(block);
    op->m_nParamBytes = available;
    op->m_pParent = this;
    op->m_nProgressFrom = m_nStepStart;
    op->m_nProgressTo = m_nStepEndMark;
    op->m_nDepth = m_nDepth + 1;
}

// Returns 1 when the steps are done, when there is nothing to run and when the run is cancelled,
// and 0 at the first step that fails. After a failure or a cancel the target keeps the result of
// the steps finished so far.
int32_t CAutomationScheme::Run() {
    m_pList = static_cast<SchemeStepList*>(m_pParams);
    // Kept for nested steps, which compare it with the file they are about to load.
    m_canonicalPath = m_pList ? CanonicalPath(m_pList->path) : std::string();
    Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!target || !target->CopyFrom(source))
        return 0;
    if (!m_pList || m_pList->nothingToRun)
        return 1;

    // Starting at 1 avoids a division by 0 when the weights are all 0, as in a list of nested
    // schemes only. Weights 15 and 35 give a total of 51, so progress goes to 29 and then 98.
    int64_t total = 1;
    for (const SchemeStep* step : m_pList->steps)
        total += step ? StepWeight(step->type) : 0;
    int64_t done = 0;
    m_nStepStart = 0;
    m_nStepEndMark = 0;
    OwnedBitmap64 work;
    for (const SchemeStep* step : m_pList->steps) {
        // Frees the previous result before the next step allocates its own, and makes sure that
        // pixels found in work afterwards come from this step.
        ReleasePixels(&work);
        // A null entry counts as type 0, which has no runner, so it ends the run with 0.
        const int32_t type = step ? step->type : 0;
        const int32_t weight = StepWeight(type);
        m_nStepEndMark = int32_t((done + weight) * 100 / total);

        int32_t result = 0;
        const StepKind* kind = FindStepKind(type);
        const uint32_t length = step ? step->dataLength : 0;
        const uint8_t* data = length ? SchemeStepData(step) : kZeroBlock;
        // Empty data pass whatever the block size, because the zero block stands in for them; data
        // that are present but too short leave the result at 0.
        if (kind && kind->run && data && (length == 0 || length >= kind->block))
            result = kind->run(this, &work, data, length);

        done += weight;
        m_nStepStart = int32_t(done * 100 / total);
        SetProgress(m_nStepStart);
        if (!result)
            return 0;
        // A step that succeeds without producing pixels leaves the target as it was.
        if (work.HasPixels() && !target->CopyFrom(&work))
            return 0;
        // Tested after the copy, so the step just finished is kept; the remaining steps and the
        // opacity blend are skipped.
        if (theAlgorithmThread.IsCancelRequestedHere())
            return 1;
    }
    // Opacity applies once to the whole scheme, not to its steps. A resize or a quarter turn that
    // changes the sides leaves no matching pixels, so the blend is then left out.
    if (m_nOpacity < 100 && source && source->HasPixels() && source->width == target->width &&
        source->height == target->height)
        BlendWithSource(source, target, m_nOpacity);
    return 1;
}

// Copies the block out of the step data, works out and checks the target size, then runs either
// the enlarger or CImageSize on it.
int32_t CAutomationScheme::RunResizeStep(Bitmap64* work, const uint8_t* data, uint32_t length) {
    const Bitmap64* current = m_pTarget;
    // The step still has to fill the work picture and succeed, so that the steps after it run.
    if (m_bSkipResize)
        return work->CopyFrom(current);
    if (!current || !current->HasPixels())
        return 0;

    // Data shorter than their size word are cut short.
    if (length > 0 && (length < 2 || length < GetLE16(data)))
        return 0;
    ImageSizeParams params;
    params.reserved36 = 0;
    // Zero is kSizeNone, so if the copy leaves this field unwritten, ResizeTarget refuses the
    // step.
    params.sizeMode = 0;
    if (!CopyParameterBlock(&params, sizeof params, data, length ? length : sizeof kZeroBlock,
                            BlockLayout::kSizeWordStrict))
        return 0;
    // Addresses in step data mean nothing: the step resizes the picture, and
    // the models come from the program folder.
    params.document = nullptr;
    params.modelFolder = nullptr;

    int64_t width = 0, height = 0;
    // The order matters: ResizeTargetAllowed relies on the positive sides that ResizeTarget has
    // just confirmed.
    if (!ResizeTarget(params, current->width, current->height, &width, &height) ||
        !ResizeTargetAllowed(width, height, params.method))
        return 0;

    if (params.method == kResizeByEnlarger) {
        AdvResizeParams adv;
        adv.width = uint16_t(width);
        adv.height = uint16_t(height);
        adv.mode = uint16_t(params.enlargeMode);
        if (adv.mode == kAdvResizeGuided || adv.mode == kAdvResizeNetwork) {
            const std::u16string_view folder = EnlargeModelFolder();
            // A name as long as the array is refused too, so at least one element remains behind
            // the copied characters.
            if (folder.size() >= std::size(adv.modelFolder))
                return 0;
            std::copy(folder.begin(), folder.end(), adv.modelFolder);
        }
        adv.noiseReduction = params.noiseReduction;
        adv.preparedGuide = nullptr;
        adv.grain = params.grainStrength;
        CAdvResize op;
        SetUpStep(&op, work, &adv, kParamsInMemory);
        return op.Run();
    }

    // From here the block carries the computed sides in pixels instead of the stored fields, which
    // could have been percentages.
    params.width = int32_t(width);
    params.height = int32_t(height);
    CImageSize op;
    SetUpStep(&op, work, &params, kParamsInMemory);
    return op.Run();
}

// The data are one mode byte followed by the curves, 264 bytes apart. Three curves need at least 1
// + 2 * 264 + 262 = 791 bytes, a single one 263.
int32_t CAutomationScheme::RunCurveStep(Bitmap64* work, const uint8_t* data, uint32_t length) {
    if (length < 1)
        return 0;
    const int32_t mode = data[0];
    const bool three = mode >= kCurveRgbFirst && mode <= kCurveRgbLast;
    const int curves = three ? 3 : mode == kCurveAllColours || mode == kCurveLuma ? 1 : 0;
    // The last curve may end without its two unread bytes.
    if (curves > 0 && length < 1 + (curves - 1) * kCurveBytes + kCurveValueBytes)
        return 0;

    std::unique_ptr<uint16_t[]> tables = plat::AllocArray<uint16_t>(3 * kToneTableSize);
    if (!tables)
        return 0;
    // Curve c fills table c, and the tables lie one behind the other in a single buffer, which
    // must live until the operation has run.
    for (int c = 0; c < curves; ++c)
        ExpandStoredCurve(tables.get() + c * kToneTableSize, data + 1 + c * kCurveBytes);
    CurveParams params;
    params.channelMode = mode;
    params.entryCount = int32_t(kToneTableSize * (three ? 3 : 1));
    params.tables = tables.get();
    CCurve op;
    SetUpStep(&op, work, &params, kParamsInMemory);
    return op.Run();
}

// Unlike the curve step there is no mode byte: three curves start at byte 0, so the least length
// is 2 * 264 + 262 = 790.
int32_t CAutomationScheme::RunHSBCurveStep(Bitmap64* work, const uint8_t* data, uint32_t length) {
    // The last curve may end without its two unread bytes.
    if (length < 2 * kCurveBytes + kCurveValueBytes)
        return 0;
    std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[3 * kToneTableSize]);
    if (!tables)
        return 0;
    for (int c = 0; c < 3; ++c)
        ExpandStoredCurve(tables.get() + c * kToneTableSize, data + c * kCurveBytes);
    CHSBCurve op;
    // The block handed over is the table buffer itself, with no structure around it.
    SetUpStep(&op, work, tables.get(), kParamsInMemory);
    return op.Run();
}

// The data are a parameter block that begins with its own size, followed directly by one curve.
int32_t CAutomationScheme::RunSharpenStep(Bitmap64* work, const uint8_t* data, uint32_t length) {
    if (length < 2)
        return 0;
    const uint32_t blockSize = GetLE16(data);
    // The sum is taken in 64 bits and covers block and curve together: a size word of 40 needs 302
    // bytes. Both reads below depend on this test.
    if (uint64_t(blockSize) + kCurveValueBytes > length)
        return 0;
    SharpenParams params;
    if (!CAlgorithm::CopyParameterBlock(&params, sizeof params, data, blockSize, BlockLayout::kSizeWordStrict))
        return 0;
    std::unique_ptr<uint16_t[]> curve(new (std::nothrow) uint16_t[kToneTableSize]);
    if (!curve)
        return 0;
    ExpandStoredCurve(curve.get(), data + blockSize);
    // Replaces whatever pointer value came with the stored block by the table built here.
    params.curve = curve.get();
    CSharpen op;
    SetUpStep(&op, work, &params, kParamsInMemory);
    return op.Run();
}

// Reads a zero-terminated UTF-16 path from the step data, checks nesting depth and recursion, then
// loads that scheme and runs it on the current picture. A bad path, a missing file or a failed
// load makes the step fail.
int32_t CAutomationScheme::RunNestedStep(Bitmap64* work, const uint8_t* data, uint32_t length) {
    // The path must end inside the data.
    std::u16string path;
    bool ended = false;
    // Testing i + 1 keeps the two-byte read inside the data; an odd last byte is ignored.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const char16_t c = char16_t(GetLE16(data + i));
        if (c == 0) {
            ended = true;
            break;
        }
        path.push_back(c == u'\\' ? u'/' : c);
    }
    if (!ended || path.empty())
        return 0;
    // A relative path is taken from the folder of the scheme file now running. Without a known
    // file it stays as it is.
    if (path[0] != u'/' && m_pList && m_pList->path[0])
        path = plat::JoinPath(plat::PathDirectory(m_pList->path), path);

    // Counts the level the nested scheme would have: a step in the outermost scheme finds one
    // scheme on the chain and gets level 2.
    int32_t level = 1;
    for (const CAutomationScheme* s = this; s; s = s->m_pOuter)
        ++level;
    if (level > kSchemeNestingLimit)
        return 0;
    const std::string canonical = CanonicalPath(path);
    if (canonical.empty())
        return 0;
    // Compares resolved paths, so a link or another spelling of the same file is recognised. If A
    // nests B and B nests A, the second A is refused. Only the chain of running schemes is
    // searched, so one scheme may use the same file in two separate steps.
    for (const CAutomationScheme* s = this; s; s = s->m_pOuter)
        if (s->m_canonicalPath == canonical)
            return 0;

    SchemeStepList nested;
    int32_t result = 0;
    if (LoadScheme(&nested, path.c_str())) {
        CAutomationScheme op;
        op.m_nOpacity = 100;
        op.m_bSkipResize = 0;
        // Links the new scheme into the chain that the depth and recursion tests walk. The outer
        // opacity is not passed on, since the outer Run blends its own final result.
        op.m_pOuter = this;
        SetUpStep(&op, work, &nested, kParamsInMemory);
        result = op.Run();
    }
    // Reached whether or not loading succeeded. The operation has gone out of scope by now, so
    // nothing still uses the steps.
    FreeSchemeSteps(&nested);
    return result;
}

// Tells the size a batch resize would make without running it, by the same two tests as the resize
// step. When it returns false after the size was computed, the outputs can hold the refused size,
// so check the result before using them.
bool BatchResizeTarget(const BatchResizeChoice& choice, uint32_t width, uint32_t height, int64_t* targetWidth,
                       int64_t* targetHeight) {
    if (!targetWidth || !targetHeight || width == 0 || height == 0)
        return false;
    ImageSizeParams params;
    // The single value goes into both fields, so it serves as width, height, long side or
    // percentage, whichever the mode reads.
    params.width = choice.value;
    params.height = choice.value;
    params.sizeMode = choice.sizeMode;
    *targetWidth = *targetHeight = 0;
    return ResizeTarget(params, width, height, targetWidth, targetHeight) &&
           ResizeTargetAllowed(*targetWidth, *targetHeight, kResizeByEnlarger);
}

// Fills the list with one enlarger resize for Run to carry out. The list is emptied first, so
// after a failure it holds no steps.
int BuildBatchResizeList(SchemeStepList* list, const BatchResizeChoice& choice) {
    if (!list)
        return 0;
    ClearSchemeSteps(list);
    list->nothingToRun = 0;
    ImageSizeParams params;
    params.width = choice.value;
    params.height = choice.value;
    params.method = kResizeByEnlarger;
    params.sharpness = 90;
    params.sizeMode = choice.sizeMode;
    params.grainStrength = choice.grain;
    params.enlargeMode = choice.enlargeMode;
    params.noiseReduction = choice.noiseReduction;
    const bool network = choice.enlargeMode == kAdvResizeGuided || choice.enlargeMode == kAdvResizeNetwork;
    // RunResizeStep clears this pointer in its own copy and asks for the folder again, so the
    // stored address is not used there.
    params.modelFolder = network ? EnlargeModelFolder() : nullptr;
    SchemeStep* step = MakeSchemeStep(kStepResize, &params, sizeof params);
    if (!step)
        return 0;
    try {
        // The list owns the step once push_back succeeds. If it throws, the list is unchanged and
        // the step must be deleted here.
        list->steps.push_back(step);
    } catch (const std::bad_alloc&) {
        delete step;
        return 0;
    }
    return 1;
}
