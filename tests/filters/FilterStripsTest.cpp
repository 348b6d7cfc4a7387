// The strip-parallel colour, look and sharpening operations: the same bytes
// with and without strip workers, their runs through the algorithm thread,
// and their scheme steps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/AlgorithmThread.h"
#include "engine/EngineFakes.h"
#include "filters/AutomationScheme.h"
#include "filters/ColorBalance.h"
#include "filters/FilmLook.h"
#include "filters/Sharpen.h"
#include "filters/Threshold.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/RunFilter.h"

namespace filter_strips_test {

using enginetest::FillPattern;
using enginetest::MessageRecorder;
using enginetest::SamePixels;
using filtertest::CurveOf;
using filtertest::IdentityTable;
using filtertest::OwnedSchemeList;
using filtertest::RunFilter;

namespace {

// Holds the parameter blocks that the operations below point into, so it must outlive every list
// built from it. Don't copy it: the curve pointers in the copy would still refer to the identity
// vector of the source object.
struct Blocks {
    std::vector<uint16_t> identity = IdentityTable();
    std::vector<uint16_t> hsb = std::vector<uint16_t>(3 * kToneTableSize);
    ColorAdjustParams hsl, balance;
    FilmAdjustParams film;
    ToneMakerParams tone;
    GradientFilterParams gradient;
    SharpenParams sharpen, sharpenLarge;
    DiffuseParams diffuse, glow;
    double detail = 1.2;
    WhiteBalanceParams white;
    ColorMixerParams mixer;
    ThresholdParams threshold;

    Blocks() {
        for (size_t h = 0; h < kToneTableSize; ++h) {
            // The three tables follow one another in one buffer. For indices up to 65535 the
            // values stay within 32768 to 35767, 20000 to 52767 and 28155 to 50000, so no cast
            // wraps around.
            hsb[h] = uint16_t(32768 + (h % 3000));
            hsb[kToneTableSize + h] = uint16_t(20000 + h / 2);
            hsb[2 * kToneTableSize + h] = uint16_t(50000 - h / 3);
        }
        hsl.hue = 30;
        hsl.saturation = 40;
        hsl.lightness = -20;
        hsl.hueRange = 1;
        hsl.breaks[0] = 1000;
        hsl.breaks[1] = 9000;
        hsl.breaks[2] = 30000;
        hsl.breaks[3] = 40000;
        balance.balanceMode = 1;
        balance.balanceR = 20;
        balance.balanceB = -30;
        film.exposure = 4;
        film.contrast = -30;
        film.temperature = 500;
        film.saturation = 25;
        film.clarity = 40;
        tone.weightR = 30;
        tone.weightG = 59;
        tone.weightB = 11;
        tone.desaturation = 60;
        tone.strength = 70;
        tone.shadow = {20000, 10000, 5000, 0};
        tone.midtone = {10000, 20000, 30000, 0};
        tone.highlight = {50000, 52000, 40000, 0};
        gradient.exposureMode = 1;
        gradient.exposure = 0.5;
        gradient.angle = 30;
        gradient.rampStart = 20;
        gradient.rampEnd = 80;
        gradient.opacity = 80;
        sharpen.radius = 2.5;
        sharpen.amount = 150;
        // Borrowed from the vector above. Resizing that vector later would leave this pointer
        // dangling.
        sharpen.curve = identity.data();
        sharpenLarge = sharpen;
        sharpenLarge.radius = 6.0;
        diffuse.radius = 2.5;
        diffuse.amount = 60;
        diffuse.white = 20;
        diffuse.black = 100;
        // Copied only once diffuse is complete, so that glow differs just in the two fields set
        // next.
        glow = diffuse;
        glow.glow = 1;
        glow.radius = 1.5;
        white.mode = kWhiteBalanceAuto;
        mixer.rows[0][0] = 80;
        mixer.rows[0][1] = 20;
        mixer.rows[1][1] = 100;
        mixer.rows[2][2] = 90;
        mixer.rows[2][3] = 5;
        threshold.mode = kThresholdGlobal;
    }
};

// Pairs a factory with its parameter block. A factory rather than an object gives each run a fresh
// algorithm without state from an earlier one. The block is untyped, so the compiler can't notice
// one that doesn't belong to the class made.
struct Operation {
    std::string name;
    std::function<CAlgorithm*()> make;
    const void* block;
};

template <class Op>
std::function<CAlgorithm*()> Maker() {
    // The caller owns the new object; the users below put it in a unique_ptr at once.
    return [] { return new Op; };
}

// Stores addresses inside b, so the list is valid only as long as b is. Not every block is a
// struct: hsb passes its raw tables and detail a plain double.
std::vector<Operation> StripOperations(const Blocks& b) {
    return {
        {"hsl", Maker<CColorAdjust>(), &b.hsl},
        {"balance", Maker<CColorAdjust>(), &b.balance},
        {"hsb", Maker<CHSBCurve>(), b.hsb.data()},
        {"film", Maker<CAFilmAdjust>(), &b.film},
        {"tone", Maker<CToneMaker>(), &b.tone},
        {"gradient", Maker<CGradientFilter>(), &b.gradient},
        {"sharpen", Maker<CSharpen>(), &b.sharpen},
        {"diffuse", Maker<CDiffuseFilter>(), &b.diffuse},
        {"glow", Maker<CDiffuseFilter>(), &b.glow},
        {"detail", Maker<CResEnhance>(), &b.detail},
    };
}

int32_t RunOperation(const Operation& op, const Bitmap64& src, Bitmap64* dst) {
    std::unique_ptr<CAlgorithm> algorithm(op.make());
    return RunFilter(algorithm.get(), src, dst, op.block);
}

// A detail pass whose strips fail.
class FailingDetail : public CResEnhance {
public:
    // Only the strip result changes; the rest of the pass is inherited, so the test sees whether
    // that failure reaches the caller.
    int32_t ProcessStrip(AlgorithmStrip*) override { return 0; }
};

}  // namespace

using FilterWorkers = enginetest::EngineWithWorkers<8>;

TEST_F(FilterWorkers, SameBytesWithAndWithoutStripWorkers) {
    OwnedBitmap64 src;
    FillPattern(&src, 1000, 950, 3);
    // Smooth the pattern a little so that the filters see edges and flats.
    for (uint32_t y = 0; y < 950; ++y)
        for (uint32_t x = 0; x < 1000; ++x) {
            // The shift leaves at most 8191 of the pattern, and the 50 x 70 tiles add 0, 18000 or
            // 36000, so the sum peaks at 44191 and fits 16 bits. At x = 60, y = 0 channel 0 gets
            // 18000 and channel 1 gets 36000, which puts colour into the tiles. Alpha is left
            // alone.
            uint16_t* p = src.Row(y) + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = uint16_t((p[c] >> 3) + ((x / 50 + y / 70 + c) % 3) * 18000);
        }
    const Blocks blocks;
    const auto operations = StripOperations(blocks);
    std::vector<OwnedBitmap64> split(operations.size());
    for (size_t i = 0; i < operations.size(); ++i)
        ASSERT_EQ(RunOperation(operations[i], src, &split[i]), 1) << operations[i].name;
    // The results in split were made with the eight workers; everything from here on runs without
    // strip workers and is compared with them.
    Restart(0);
    for (size_t i = 0; i < operations.size(); ++i) {
        OwnedBitmap64 single;
        ASSERT_EQ(RunOperation(operations[i], src, &single), 1) << operations[i].name;
        EXPECT_TRUE(SamePixels(single, split[i])) << operations[i].name;
    }
    // Brings back the worker count that the fixture started with.
    Restart(8);
}

TEST_F(FilterWorkers, DetailReportsAFailedStripPass) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 1000, 950);
    FailingDetail op;
    const double radius = 1.0;
    EXPECT_EQ(RunFilter(&op, src, &dst, &radius), 0);
}

using FilterThread = enginetest::EngineWithWorkers<2>;

TEST_F(FilterThread, EveryOperationRunsOnTheAlgorithmThread) {
    OwnedBitmap64 src;
    FillPattern(&src, 120, 90);
    const Blocks blocks;
    auto operations = StripOperations(blocks);
    // These three are not in the strip comparison above, but they too must give the same bytes on
    // the thread as in a direct call.
    operations.push_back({"white", Maker<CWhiteBalance>(), &blocks.white});
    operations.push_back({"mixer", Maker<CColorMixer>(), &blocks.mixer});
    operations.push_back({"threshold", Maker<CThreshold>(), &blocks.threshold});
    for (const Operation& op : operations) {
        // Drops the messages of the previous operation; otherwise its completion would satisfy the
        // wait and spoil the count of one.
        MessageRecorder::Get().Clear();
        std::unique_ptr<CAlgorithm> algorithm(op.make());
        OwnedBitmap64 dst, direct;
        // StartAlgorithm takes a non-const block, while blocks is const. The cast holds only as
        // long as no operation writes to its parameters.
        ASSERT_EQ(StartAlgorithm(algorithm.get(), &src, &dst, const_cast<void*>(op.block), 7), 1) << op.name;
        ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1)) << op.name;
        // The thread works with algorithm and dst, which both die at the end of this iteration, so
        // the test waits until it is idle and not just for the message.
        theAlgorithmThread.WaitWhileBusy();
        const auto done = MessageRecorder::Get().Completions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].lparam, 1) << op.name;
        ASSERT_EQ(RunOperation(op, src, &direct), 1) << op.name;
        EXPECT_TRUE(SamePixels(direct, dst)) << op.name;
    }
}

namespace {

// Copies the raw object bytes, so Block must be trivially copyable. A pointer member is stored as
// an address, without the data behind it.
template <class Block>
std::vector<uint8_t> BytesOf(const Block& block) {
    std::vector<uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

int32_t RunScheme(SchemeStepList* list, Bitmap64* src, Bitmap64* dst) {
    CAutomationScheme scheme;
    scheme.m_pSource = src;
    scheme.m_pTarget = dst;
    scheme.m_pParams = list;
    return scheme.Run();
}

}  // namespace

using FilterSteps = enginetest::ProgressFixture;

// Runs each step through a scheme. Sharpening, hue curves and white balance are compared with a
// direct run on parameters built by hand; the verbatim blocks only have to succeed and change the
// picture.
TEST_F(FilterSteps, SchemeStepsBuildTheirBlocks) {
    OwnedBitmap64 src, viaScheme, direct;
    FillPattern(&src, 60, 40);
    const Blocks blocks;

    // Sharpening: the block, then one curve at the block's size; the stored
    // pointer is replaced by the expanded curve.
    const auto identityCurve = CurveOf([](int32_t x) { return x; });
    // Sized beforehand because ExpandCurvePoints gets a bare pointer and can't grow the vector.
    std::vector<uint16_t> expanded(kToneTableSize);
    ExpandCurvePoints(expanded.data(), identityCurve.data());
    SharpenParams stored = blocks.sharpen;
    // A bogus address on purpose: a step that followed the stored pointer instead of replacing it
    // would not get a usable curve.
    stored.curve = reinterpret_cast<const uint16_t*>(uintptr_t(0xDEADBEEF));
    std::vector<uint8_t> data = BytesOf(stored);
    const auto curveBytes = filtertest::CurveStepData(0, {identityCurve});
    // Leaves out the first byte and the last two of the curve data, so that the curve sits
    // directly behind the parameter block.
    data.insert(data.end(), curveBytes.begin() + 1, curveBytes.end() - 2);
    {
        OwnedSchemeList list;
        list.Add(kStepSharpen, data.data(), uint32_t(data.size()));
        ASSERT_EQ(RunScheme(&list, &src, &viaScheme), 1);
        SharpenParams p = blocks.sharpen;
        p.curve = expanded.data();
        // The temporary unique_ptr lives until the end of the full expression, so the raw pointer
        // stays valid throughout the run.
        ASSERT_EQ(RunFilter(std::make_unique<CSharpen>().get(), src, &direct, &p), 1);
        EXPECT_TRUE(SamePixels(direct, viaScheme));
        // A step without its curve fails.
        OwnedSchemeList shortList;
        // The buffer still contains the curve; only the stated length is cut to 60, and the step
        // has to go by that length.
        shortList.Add(kStepSharpen, data.data(), 60);
        EXPECT_EQ(RunScheme(&shortList, &src, &viaScheme), 0);
    }

    // Hue curves: three stored curves for the three tables.
    {
        const auto flat = CurveOf([](int32_t) { return 32768; });
        const auto stepData = filtertest::CurveStepData(0, {flat, flat, flat});
        OwnedSchemeList list;
        // Starts one byte in, so the length drops by one as well to keep the end in place.
        list.Add(kStepHueCurves, stepData.data() + 1, uint32_t(stepData.size() - 1));
        ASSERT_EQ(RunScheme(&list, &src, &viaScheme), 1);
        // A constant curve expands to a constant table, so the expected tables can be written down
        // without ExpandCurvePoints.
        std::vector<uint16_t> tables(3 * kToneTableSize, 32768);
        CHSBCurve op;
        ASSERT_EQ(RunFilter(&op, src, &direct, tables.data()), 1);
        EXPECT_TRUE(SamePixels(direct, viaScheme));
    }

    // White balance ignores its data: always the automatic mode.
    {
        const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 2, 0};
        OwnedSchemeList list;
        list.Add(kStepWhiteBalance, junk, sizeof junk);
        ASSERT_EQ(RunScheme(&list, &src, &viaScheme), 1);
        // The reference uses a default block, so a step that took settings from the junk bytes
        // could give a different picture.
        const WhiteBalanceParams automatic;
        CWhiteBalance op;
        ASSERT_EQ(RunFilter(&op, src, &direct, &automatic), 1);
        EXPECT_TRUE(SamePixels(direct, viaScheme));
    }

    // The others store their blocks verbatim.
    const std::vector<std::pair<int16_t, std::vector<uint8_t>>> verbatim = {
        {kStepFilmAdjust, BytesOf(blocks.film)},     {kStepChannelMixer, BytesOf(blocks.mixer)},
        {kStepColourAdjust, BytesOf(blocks.hsl)},    {kStepToning, BytesOf(blocks.tone)},
        {kStepThreshold, BytesOf(blocks.threshold)}, {kStepDetail, BytesOf(blocks.detail)},
        {kStepDiffusion, BytesOf(blocks.diffuse)},   {kStepGraduated, BytesOf(blocks.gradient)},
    };
    for (const auto& [type, bytes] : verbatim) {
        OwnedSchemeList list;
        list.Add(type, bytes.data(), uint32_t(bytes.size()));
        OwnedBitmap64 out;
        EXPECT_EQ(RunScheme(&list, &src, &out), 1) << type;
        // Proves that the block had an effect, which needs settings in Blocks that are not
        // neutral: a block that left the picture as it is would fail here.
        EXPECT_FALSE(SamePixels(src, out)) << type;
    }
}

}  // namespace filter_strips_test
