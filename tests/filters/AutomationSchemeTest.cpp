/*
 * Runs lists of picture steps through CAutomationScheme and compares the result code, the size and
 * the pixels that come out. Most tests call Run directly on their own thread through RunScheme;
 * the last one goes through StartAlgorithm and waits for the completion message. Lists are filled
 * by hand with a step type and raw bytes, or built by BuildBatchResizeList. Progress is read back
 * from the shared MessageRecorder. A run returns 1 on success and 0 on failure, and after a failed
 * step the target can still hold what the earlier steps made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/AdvResize.h"
#include "engine/EngineFakes.h"
#include "engine/ImageSize.h"
#include "filters/AutomationScheme.h"
#include "filters/ToneOperations.h"
#include "filters/support/FilterFixtures.h"
#include "imagecore/codecs/CxImage.h"

using enginetest::FillPattern;
using enginetest::MessageRecorder;
using enginetest::SamePixels;
using filtertest::CurveOf;
using filtertest::CurveStepData;
using filtertest::FillCycle;
using filtertest::FillFlat;
using filtertest::OwnedSchemeList;
using filtertest::Pixel;

namespace {

// Runs the scheme on the calling thread, as a nested scheme would.
int32_t RunScheme(SchemeStepList* list, Bitmap64* src, Bitmap64* dst, int32_t opacity = 100, int32_t skipResize = 0) {
    // Sets by hand the source, target and list that StartAlgorithm is given in the last test. The
    // scheme is new at each call, so no state passes from one run to the next.
    CAutomationScheme scheme;
    scheme.m_nOpacity = opacity;
    scheme.m_bSkipResize = skipResize;
    scheme.m_pSource = src;
    scheme.m_pTarget = dst;
    scheme.m_pParams = list;
    return scheme.Run();
}

// Gives the wparam of each recorded message in order, without filtering.
std::vector<uint64_t> Progress() {
    std::vector<uint64_t> values;
    for (const auto& m : MessageRecorder::Get().Messages())
        values.push_back(m.wparam);
    return values;
}

ImageSizeParams ResizeBlock(int32_t sizeMode, int32_t width, int32_t height, int32_t method = kResizeNearest) {
    ImageSizeParams p;
    p.sizeMode = sizeMode;
    p.width = width;
    p.height = height;
    p.method = method;
    return p;
}

}  // namespace

using SchemeRun = enginetest::ProgressFixture;

TEST(SchemeSteps, WeightsAndFreeing) {
    // Only the sum of the five weights is compared, 252 in all.
    EXPECT_EQ(StepWeight(2) + StepWeight(12) + StepWeight(27) + StepWeight(29) + StepWeight(32), 2 + 15 + 35 + 80 + 120);
    // Types with no weight give 0, even a negative one and the largest 16-bit one.
    for (int32_t type : {-1, 0, 6, 33, 36, 37, 38, 40, 32767})
        EXPECT_EQ(StepWeight(type), 0) << type;

    SchemeStepList list;
    // 5000 bytes go into a separate block, while a step without data points at its inline buffer.
    // SchemeStepData returns whichever is in use, and reading the last byte shows that the whole
    // block was copied.
    std::vector<uint8_t> big(5000, 3);
    list.steps.push_back(MakeSchemeStep(27, big.data(), uint32_t(big.size())));
    list.steps.push_back(MakeSchemeStep(2, nullptr, 0));
    ASSERT_NE(list.steps[0], nullptr);
    EXPECT_NE(list.steps[0]->separateData, nullptr);
    EXPECT_EQ(SchemeStepData(list.steps[0])[4999], 3);
    EXPECT_EQ(SchemeStepData(list.steps[1]), list.steps[1]->inlineData);
    ClearSchemeSteps(&list);
    EXPECT_TRUE(list.steps.empty());
    // Clearing drops the steps but keeps the vector's storage for refilling; freeing gives up the
    // storage too.
    EXPECT_GE(list.steps.capacity(), 2u);
    FreeSchemeSteps(&list);
    EXPECT_EQ(list.steps.capacity(), 0u);
}

TEST_F(SchemeRun, EmptyListCopiesWithoutProgress) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 16, 12);
    OwnedSchemeList list;
    EXPECT_EQ(RunScheme(&list, &src, &dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    // A null list counts as an empty one.
    EXPECT_EQ(RunScheme(nullptr, &src, &dst), 1);

    list.Add(kStepRotate90);
    // The flag outweighs the steps: had the rotation run, 16 x 12 would have become 12 x 16.
    list.nothingToRun = 1;
    // Without this the target would still hold the first run's copy, and the comparison would
    // prove nothing.
    ReleasePixels(&dst);
    EXPECT_EQ(RunScheme(&list, &src, &dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    EXPECT_TRUE(Progress().empty());
}

TEST_F(SchemeRun, StepsEndAtTheirShareOfTheWeights) {
    OwnedBitmap64 src, dst;
    FillCycle(&src, 20, 20, {12000, 30000, 50000});
    OwnedSchemeList list;
    const uint8_t linear = 1;
    list.Add(kStepAutoLevels, &linear, 1);
    list.Add(kStepAutoContrast, &linear, 1);
    list.Add(kStepBrightnessContrast);  // no data: brightness and contrast 0
    ASSERT_EQ(RunScheme(&list, &src, &dst), 1);
    // Three equal shares of 31, with one message at the end of each step; the last one is 93, not
    // 100.
    EXPECT_EQ(Progress(), (std::vector<uint64_t>{31, 62, 93}));
}

TEST_F(SchemeRun, OpacityBlendsTheResultWithTheInput) {
    OwnedBitmap64 src, dst;
    FillCycle(&src, 8, 8, {512, 1000, 20001});
    OwnedSchemeList list;
    // Doubles each value. The largest one, 20001, becomes 40002, so the cap at 65535 is not
    // reached and the blend stays exact.
    const auto data = CurveStepData(0, {CurveOf([](int32_t x) { return std::min(2 * x, 65535); })});
    list.Add(kStepCurves, data.data(), uint32_t(data.size()));
    ASSERT_EQ(RunScheme(&list, &src, &dst, 60), 1);
    for (uint32_t x = 0; x < 3; ++x) {
        const uint32_t v = Pixel(src, x, 0)[0];
        // 40 parts of the input and 60 of the doubled value, cut to a whole number: 512 gives
        // 81920 / 100 = 819.
        EXPECT_EQ(Pixel(dst, x, 0)[0], (40 * v + 60 * 2 * v) / 100) << v;
        EXPECT_EQ(Pixel(dst, x, 0)[3], 0xFFFF);
    }
}

TEST_F(SchemeRun, UnknownTypesFailKeepingTheEarlierSteps) {
    OwnedBitmap64 src, turned;
    FillPattern(&src, 7, 5);
    ASSERT_EQ(turned.CopyFrom(&src), 1);
    ASSERT_EQ(turned.Rotate90(), 1);
    for (int16_t type : {0, 6, 40}) {
        OwnedSchemeList list;
        // The unknown type stands between two known ones. The target must show the rotation and
        // not the flip, so the run stops at the failing step.
        list.Add(kStepRotate90);
        list.Add(type);
        list.Add(kStepFlip);
        OwnedBitmap64 dst;
        EXPECT_EQ(RunScheme(&list, &src, &dst), 0) << type;
        EXPECT_TRUE(SamePixels(turned, dst)) << type;
    }
}

TEST_F(SchemeRun, ResizeStepSizeModes) {
    OwnedBitmap64 src;
    FillFlat(&src, 4000, 3000, 1234);
    struct Case {
        int32_t mode, width, height;
        uint32_t outWidth, outHeight;
    };
    // On a 4:3 picture, mode 3 gives the longer side the larger of the two values, 1200, and 900
    // follows. Mode 5 is a percentage, 1 sets the width, 2 sets the height, and 7 takes both sides
    // as they are.
    const Case cases[] = {{3, 800, 1200, 1200, 900}, {5, 50, 50, 2000, 1500}, {1, 400, 0, 400, 300},
                          {2, 0, 600, 800, 600},     {7, 33, 44, 33, 44}};
    for (const Case& c : cases) {
        OwnedSchemeList list;
        list.AddBlock(kStepResize, ResizeBlock(c.mode, c.width, c.height));
        OwnedBitmap64 dst;
        ASSERT_EQ(RunScheme(&list, &src, &dst), 1) << c.mode;
        EXPECT_EQ(dst.width, c.outWidth) << c.mode;
        EXPECT_EQ(dst.height, c.outHeight) << c.mode;
    }

    // No size mode, a pixel-count mode and a side below 1 fail; skipping
    // resize steps copies instead.
    for (const ImageSizeParams& p : {ResizeBlock(0, 800, 600), ResizeBlock(4, 800, 600), ResizeBlock(5, 0, 50)}) {
        OwnedSchemeList list;
        list.AddBlock(kStepResize, p);
        OwnedBitmap64 dst;
        EXPECT_EQ(RunScheme(&list, &src, &dst), 0) << p.sizeMode;
        // The same list succeeds once resize steps are skipped, since the bad block no longer
        // matters.
        EXPECT_EQ(RunScheme(&list, &src, &dst, 100, 1), 1) << p.sizeMode;
        EXPECT_TRUE(SamePixels(src, dst));
    }
}

// Method 4 hands the enlarger 16-bit sides: a 1200 % batch of a wide picture
// (24000 columns) is refused instead of coming out 7232 wide.
TEST_F(SchemeRun, EnlargingResizeRefusesSidesBeyondTheEnlarger) {
    OwnedBitmap64 src, dst;
    FillFlat(&src, 2000, 10, 100);
    OwnedSchemeList list;
    list.AddBlock(kStepResize, ResizeBlock(5, 1200, 1200, 4));
    EXPECT_EQ(RunScheme(&list, &src, &dst), 0);
    // The failed step leaves the target with the input's width.
    EXPECT_EQ(dst.width, 2000u);
}

// A resize asks for no more memory than a decode may take: over a lowered
// budget the step fails, at the budget it runs.
TEST_F(SchemeRun, ResizeStaysWithinTheDecodeBudget) {
    OwnedBitmap64 src;
    FillFlat(&src, 19, 13, 100);
    // 512 x 256 pixels of 8 bytes are exactly 1,048,576 bytes, the whole budget. One more column
    // makes 1,050,624 and fails.
    SetCxDecodeBudget(uint64_t(1) << 20);  // 131,072 pixels of 64 bits
    struct Case {
        int32_t width, height, result;
    } const cases[] = {{512, 256, 1}, {513, 256, 0}, {1600, 17984, 0}};
    for (const Case& c : cases) {
        OwnedSchemeList list;
        list.AddBlock(kStepResize, ResizeBlock(7, c.width, c.height));
        OwnedBitmap64 dst;
        // EXPECT rather than ASSERT, so that a failure still reaches the line that resets the
        // budget.
        EXPECT_EQ(RunScheme(&list, &src, &dst), c.result) << c.width << " x " << c.height;
    }
    // The budget outlasts this test, so it is set back for the tests that follow.
    SetCxDecodeBudget(0);
}

// Step data come from files: data shorter than their block fail, a size word
// beyond the block is capped.
TEST_F(SchemeRun, StepDataAreReadOnlyAsFarAsTheyGo) {
    OwnedBitmap64 src;
    FillCycle(&src, 9, 9, {1001, 30000});
    struct Case {
        const char* what;
        int16_t type;
        std::vector<uint8_t> data;
        int32_t result;
        bool copies;
    };
    BrightnessContrastParams darker;
    darker.brightness = -100;
    darker.contrast = 90;
    std::vector<uint8_t> darkerBytes(12);
    std::memcpy(darkerBytes.data(), &darker, 12);
    std::vector<uint8_t> firstEight(darkerBytes.begin(), darkerBytes.begin() + 8);
    std::vector<uint8_t> oversized = darkerBytes;
    // Changes the low byte of the little-endian size word to 200, while the data stay 12 bytes
    // long.
    oversized[0] = 200;  // a size word beyond the block and the data
    ImageSizeParams resize = ResizeBlock(5, 50, 50);
    // A resize block is 72 bytes. Here a larger size word makes the step fail, whereas the
    // brightness step caps it.
    resize.size = 80;
    std::vector<uint8_t> resizeBytes(sizeof resize);
    std::memcpy(resizeBytes.data(), &resize, sizeof resize);
    const double sigma = 1.5;
    std::vector<uint8_t> sigmaBytes(8);
    std::memcpy(sigmaBytes.data(), &sigma, 8);
    const auto identity = CurveOf([](int32_t x) { return x; });
    auto shortCurve = CurveStepData(0, {identity});
    // Keeps the mode byte and the first 261 bytes of the curve.
    shortCurve.resize(1 + 261);
    auto shortThree = CurveStepData(1, {identity, identity, identity});
    shortThree.resize(shortThree.size() - 3);

    // Missing data do not mean the same for each type: blur and brightness copy the picture and
    // succeed, curves fail. An unknown curve mode copies as well.
    const Case cases[] = {
        {"blur without data", kStepGaussBlur, {}, 1, true},
        {"blur with half a double", kStepGaussBlur, {0, 0, 0, 0}, 0, false},
        {"blur", kStepGaussBlur, sigmaBytes, 1, false},
        {"brightness without data", kStepBrightnessContrast, {}, 1, true},
        {"brightness, contrast cut off", kStepBrightnessContrast, firstEight, 0, false},
        {"size word beyond the data", kStepBrightnessContrast, oversized, 1, false},
        {"resize size word above 72", kStepResize, resizeBytes, 0, false},
        {"one curve cut short", kStepCurves, shortCurve, 0, false},
        {"third curve cut short", kStepCurves, shortThree, 0, false},
        {"curves without data", kStepCurves, {}, 0, false},
        {"curves mode 7", kStepCurves, {7}, 1, true},
    };
    for (const Case& c : cases) {
        OwnedSchemeList list;
        list.Add(c.type, c.data.data(), uint32_t(c.data.size()));
        OwnedBitmap64 dst;
        EXPECT_EQ(RunScheme(&list, &src, &dst), c.result) << c.what;
        if (c.copies) {
            EXPECT_TRUE(SamePixels(src, dst)) << c.what;
        }
    }
}

TEST(BatchResizeList, HoldsOneEnlargingResizeStep) {
    OwnedSchemeList list;
    // The old step and the flag are there to be replaced: the list must end with one step and the
    // flag at 0.
    list.Add(kStepFlip);
    list.nothingToRun = 1;
    BatchResizeChoice choice;
    choice.sizeMode = 3;
    choice.value = 2400;
    choice.grain = 12;
    choice.enlargeMode = kAdvResizeGuided;
    choice.noiseReduction = 1;
    ASSERT_EQ(BuildBatchResizeList(&list, choice), 1);
    ASSERT_EQ(list.steps.size(), 1u);
    EXPECT_EQ(list.nothingToRun, 0);
    const SchemeStep* step = list.steps[0];
    EXPECT_EQ(step->type, kStepResize);
    ASSERT_EQ(step->dataLength, 72u);
    ImageSizeParams p;
    std::memcpy(&p, SchemeStepData(step), sizeof p);
    EXPECT_EQ(p.size, 72);
    EXPECT_EQ(p.method, 4);
    EXPECT_EQ(p.sharpness, 90);
    EXPECT_EQ(p.sizeMode, 3);
    // The one value goes into both sides, so mode 3 finds 2400 whichever it takes as the larger.
    EXPECT_EQ(p.width, 2400);
    EXPECT_EQ(p.height, 2400);
    EXPECT_EQ(p.grainStrength, 12);
    EXPECT_EQ(p.enlargeMode, kAdvResizeGuided);
    EXPECT_EQ(p.noiseReduction, 1);
    EXPECT_EQ(p.modelFolder, EnlargeModelFolder());
    EXPECT_EQ(p.document, nullptr);

    choice.enlargeMode = kAdvResizeBicubic;
    ASSERT_EQ(BuildBatchResizeList(&list, choice), 1);
    // Building again replaced the steps, so the block is fetched from the list anew and not
    // through the older step pointer. The bicubic mode carries no model folder.
    std::memcpy(&p, SchemeStepData(list.steps[0]), sizeof p);
    EXPECT_EQ(p.modelFolder, nullptr);
}

using SchemeOnAlgorithmThread = enginetest::EngineWithWorkers<2>;

TEST_F(SchemeOnAlgorithmThread, OneStepListEnlargesWithItsCompletion) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 60, 40);
    OwnedSchemeList list;
    BatchResizeChoice choice;
    choice.sizeMode = 5;
    choice.value = 250;
    choice.enlargeMode = kAdvResizeBicubic;
    ASSERT_EQ(BuildBatchResizeList(&list, choice), 1);
    CAutomationScheme scheme;
    scheme.m_nProgressFrom = 20;
    scheme.m_nProgressTo = 80;
    // The id 1007 comes back as 2007 in the completion, with the result in lparam.
    ASSERT_EQ(StartAlgorithm(&scheme, &src, &dst, &list, 1007), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
    // The completion can arrive while the thread is still finishing, so the target and the
    // messages are read only after it is idle.
    theAlgorithmThread.WaitWhileBusy();
    const auto done = MessageRecorder::Get().Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wparam, 2007u);
    EXPECT_EQ(done[0].lparam, 1);
    EXPECT_EQ(dst.width, 150u);
    EXPECT_EQ(dst.height, 100u);
    // Values below 1000 are progress and must stay within the range of 20 to 80 set above; the
    // completion's 2007 is passed over.
    for (const auto& m : MessageRecorder::Get().Messages())
        if (m.wparam < 1000) {
            EXPECT_TRUE(m.wparam >= 20 && m.wparam <= 80) << m.wparam;
        }
}
