// Cancels arriving in each pass of an enlargement run on the algorithm thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/AdvResizeTestSupport.h"

namespace adv_resize_cancel_test {

namespace {

using namespace enlargetest;
using enginetest::MessageRecorder;

// Records like the recorder and asks for a cancel when a progress value
// strictly between lo and hi is posted (on the thread that reports it).
std::atomic<int> g_cancelAbove{1000}, g_cancelBelow{0};

void CancellingHook(CSprite* sprite, uint32_t code, uint64_t wparam, int64_t lparam, void* data) {
    MessageRecorder::Hook(sprite, code, wparam, lparam, data);
    const int64_t v = int64_t(wparam);
    if (v < 1000 && v > g_cancelAbove && v < g_cancelBelow)
        theAlgorithmThread.m_bCancel = 1;
}

class AdvResizeCancelTest : public enginetest::EngineWithWorkers<2> {
protected:
    void SetUp() override {
        EngineWithWorkers<2>::SetUp();
        InstallPostSpriteMessageHook(&CancellingHook);
    }
    void TearDown() override {
        g_cancelAbove = 1000;
        g_cancelBelow = 0;
        EngineWithWorkers<2>::TearDown();
    }

    // Runs on the algorithm thread with a cancel in (lo, hi); the result of Run.
    int64_t RunCancelled(CAdvResize* op, Bitmap64* src, Bitmap64* dst, AdvResizeParams* p, int lo, int hi) {
        g_cancelAbove = lo;
        g_cancelBelow = hi;
        EXPECT_EQ(StartAlgorithm(op, src, dst, p, 7), 1);
        EXPECT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
        const auto done = MessageRecorder::Get().Completions();
        return done.empty() ? -1 : done[0].lparam;
    }
    uint64_t HighestProgress() {
        uint64_t top = 0;
        for (const auto& m : MessageRecorder::Get().Messages())
            if (m.wparam < 1000)
                top = std::max(top, m.wparam);
        return top;
    }
};

// A cancel in either network pass returns success with the target as it was;
// a cancel in the second pass used to merge half-written luma. The last pass
// also with the colour rebuilt inside its bands, stopped between bands.
TEST_F(AdvResizeCancelTest, NetworkPassesStopWithTheTargetUntouched) {
    // The first pass still reports its end (25, or 80 alone) before it
    // stops; the second stops before its end.
    const struct {
        uint16_t side;
        int lo, hi;
        uint64_t top;
        int32_t fuse;  // the colour rebuilt inside the last pass's bands
    } passes[] = {{1200, 5, 25, 25, 0}, {1200, 25, 80, 79, 0}, {1200, 25, 80, 79, 1}, {600, 30, 80, 80, 1}};
    // Tiles one after the other, and whole tiles on every thread.
    for (int32_t sharing : {kAdvTilesSplit, kAdvTilesOnThreads})
        for (const auto& pass : passes) {
            MessageRecorder::Get().Clear();
            OwnedBitmap64 src, dst, before;
            FillPicture(&src, 300, 300);
            FillPicture(&dst, 7, 5, 99);
            ASSERT_EQ(before.CopyFrom(&dst), 1);
            CAdvResize op;
            op.m_nTileSharing = sharing;
            op.m_nFuseMerge = pass.fuse;
            op.m_nBandRows = pass.fuse * 60;
            AdvResizeParams p = Params(pass.side, pass.side, kAdvResizeNetwork, ProgramModels());
            p.grain = 50;
            const std::string what =
                std::to_string(pass.lo) + " " + std::to_string(sharing) + " " + std::to_string(pass.fuse);
            EXPECT_EQ(RunCancelled(&op, &src, &dst, &p, pass.lo, pass.hi), 1) << what;
            EXPECT_TRUE(enginetest::SamePixels(dst, before)) << what;
            EXPECT_LE(HighestProgress(), pass.top) << what;
            EXPECT_TRUE(op.m_firstNetwork.layers.empty());
        }
}

// A cancel in the strip pass of mode 2: running strips finish, the rest stay
// as the cleared target had them.
TEST_F(AdvResizeCancelTest, StripPassEndsWithDefinedRows) {
    OwnedBitmap64 src, dst;
    FillPicture(&src, 30, 1400);  // twenty strips of 70 rows
    CAdvResize op;
    AdvResizeParams p = Params(60, 2800, kAdvResizeClassic, ProgramModels());
    EXPECT_EQ(RunCancelled(&op, &src, &dst, &p, 0, 100), 1);
    ASSERT_EQ(dst.width, 60u);
    ASSERT_EQ(dst.height, 2800u);
    // The last strip's rows were never written and read as zeros.
    size_t zeroRows = 0;
    for (uint32_t y = 0; y < dst.height; ++y) {
        const uint16_t* row = dst.Row(y);
        bool zero = true;
        for (uint32_t i = 0; i < dst.width * 4 && zero; ++i)
            zero = row[i] == 0;
        zeroRows += zero;
    }
    EXPECT_GE(zeroRows, 140u);
    EXPECT_EQ(op.m_pSource, &src);
}

// The same runs without a cancel, through the thread: complete results.
TEST_F(AdvResizeCancelTest, UncancelledRunsComplete) {
    for (uint16_t mode = 0; mode <= 3; ++mode) {
        MessageRecorder::Get().Clear();
        OwnedBitmap64 src, dst;
        FillPicture(&src, 40, 200);
        CAdvResize op;
        AdvResizeParams p = Params(160, 800, mode, ProgramModels());
        EXPECT_EQ(RunCancelled(&op, &src, &dst, &p, 1000, 0), 1) << mode;
        EXPECT_EQ(dst.width, 160u);
        EXPECT_EQ(dst.height, 800u);
        if (mode <= 1) {
            EXPECT_EQ(HighestProgress(), 95u);
        }
    }
}

}  // namespace

}  // namespace adv_resize_cancel_test
