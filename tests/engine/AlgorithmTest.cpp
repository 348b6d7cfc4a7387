/*
 * Checks how CAlgorithm cuts a picture into strips, fills the rows around them, runs them, scales
 * progress and copies parameter blocks. Most strip tests set m_pSource and m_pTarget, then either
 * call SplitIntoStrips and inspect m_strips, or call Run with a lambda that observes the strips. A
 * split into several strips only plans row ranges; buffers are attached when a strip is fetched.
 * The EngineWithWorkers fixtures set the number of strip workers, on which the automatic split
 * depends, and MessageRecorder gathers what is posted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/Algorithm.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "engine/EngineFakes.h"

namespace algorithm_test {

namespace {

using namespace enginetest;

// Both ranges are half-open. The input range counts the margins and is not cut at the picture, so
// it can start below 0 or end past the height; the border mode decides what those rows hold.
struct Rows {
    int32_t inputFirst, inputEnd, first, end;
};

void ExpectStrip(const AlgorithmStrip& s, Rows r) {
    EXPECT_EQ(s.inputFirstRow, r.inputFirst);
    EXPECT_EQ(s.inputEndRow, r.inputEnd);
    EXPECT_EQ(s.firstRow, r.first);
    EXPECT_EQ(s.endRow, r.end);
}

// Consecutive strips tile 0 .. height with the margin around each.
void ExpectTiling(const CAlgorithm& op, uint32_t height, int32_t margin) {
    ASSERT_FALSE(op.m_strips.empty());
    int32_t y = 0;
    for (const AlgorithmStrip& s : op.m_strips) {
        EXPECT_EQ(s.firstRow, y);
        EXPECT_GT(s.endRow, s.firstRow);
        EXPECT_EQ(s.inputFirstRow, s.firstRow - margin);
        EXPECT_EQ(s.inputEndRow, s.endRow + margin);
        EXPECT_EQ(s.state, kStripWaiting);
        EXPECT_EQ(s.owner, &op);
        EXPECT_EQ(s.input, nullptr);
        EXPECT_EQ(s.output, nullptr);
        y = s.endRow;
    }
    EXPECT_EQ(y, int32_t(height));
}

using AlgorithmSplit = EngineWithWorkers<1>;

TEST_F(AlgorithmSplit, AutomaticAndExplicitRows) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 3000, 1000);
    CAlgorithm op;
    op.m_pSource = &src;
    op.m_pTarget = &dst;

    // 2 x 5 x 3000 = 30000 <= 150000: 330000 / 3000 - 10 = 100 rows a strip.
    ASSERT_EQ(op.SplitIntoStrips(5, 0), 10u);
    ExpectStrip(op.m_strips[0], {-5, 105, 0, 100});
    ExpectStrip(op.m_strips[9], {895, 1005, 900, 1000});
    ExpectTiling(op, 1000, 5);
    EXPECT_TRUE(SamePixels(src, dst)) << "an empty target starts as a copy of the source";

    // Explicit rows count the input, both margins included: 80 -> 70 own rows.
    ASSERT_EQ(op.SplitIntoStrips(5, 80), 15u);
    ExpectStrip(op.m_strips[1], {65, 145, 70, 140});
    ExpectStrip(op.m_strips[14], {975, 1005, 980, 1000});
    ExpectTiling(op, 1000, 5);

    // The margin limit: 2 x 25 x 3000 = 150000 still splits, 26 does not.
    EXPECT_EQ(op.SplitIntoStrips(25, 0), 10u);
    // Margins do not shrink automatic strips: (300000 + 2 x 25 x 3000) / 3000 - 50 is 100 own
    // rows, the same as with margin 5, so the count above stays 10. A margin of 26 makes 156000,
    // which is over the limit, and the picture stays whole.
    EXPECT_EQ(op.SplitIntoStrips(26, 0), 1u);

    // Rows not below the height give one strip over the pictures themselves.
    ASSERT_EQ(op.SplitIntoStrips(5, 1000), 1u);
    const AlgorithmStrip& one = op.m_strips[0];
    // The single strip has no margin rows: its input starts at 0 and not at -5, because it reads
    // the source itself.
    ExpectStrip(one, {0, 1000, 0, 1000});
    EXPECT_EQ(one.input, &src);
    EXPECT_EQ(one.output, &dst);
}

TEST_F(AlgorithmSplit, SmallPicturesRunAsOneStripOnTheCallingThread) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 1000, 899);
    CStripProbe op(3, 0);
    op.m_pSource = &src;
    op.m_pTarget = &dst;
    std::vector<AlgorithmStrip> seen;
    std::thread::id thread;
    op.onStrip = [&](AlgorithmStrip* s) {
        // The strip is copied, since m_strips is emptied by the end of Run and a kept pointer
        // would dangle.
        seen.push_back(*s);
        thread = std::this_thread::get_id();
        return 1;
    };
    EXPECT_EQ(op.Run(), 1);
    ASSERT_EQ(seen.size(), 1u);
    ExpectStrip(seen[0], {0, 899, 0, 899});
    EXPECT_EQ(seen[0].input, &src);
    EXPECT_EQ(seen[0].output, &dst);
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_TRUE(op.m_strips.empty());
    EXPECT_TRUE(MessageRecorder::Get().Messages().empty()) << "a single strip reports no progress";

    // 900,000 pixels is where splitting starts.
    FillPattern(&src, 1000, 900);
    EXPECT_EQ(op.SplitIntoStrips(0, 0), 3u);
}

TEST_F(AlgorithmSplit, StripsAlwaysTakeAtLeastOneRow) {
    // Automatic rows of a picture wider than 300,000 pixels would be 0.
    OwnedBitmap64 wide, wideOut;
    ASSERT_EQ(wide.Create(1000000, 1), 1);
    CStripProbe op(0, 0);
    op.m_pSource = &wide;
    op.m_pTarget = &wideOut;
    // 300000 / 1000000 is 0 in whole numbers and is raised to 1. That one row is not below the
    // height of 1, hence a single strip.
    EXPECT_EQ(op.SplitIntoStrips(0, 0), 1u);
    EXPECT_EQ(op.Run(), 1);

    OwnedBitmap64 three, threeOut;
    ASSERT_EQ(three.Create(400000, 3), 1);
    std::atomic<int> processed{0};
    CStripProbe op3(0, 0);
    op3.m_pSource = &three;
    op3.m_pTarget = &threeOut;
    op3.onStrip = [&](AlgorithmStrip*) { return ++processed, 1; };
    EXPECT_EQ(op3.SplitIntoStrips(0, 0), 3u);
    EXPECT_EQ(op3.Run(), 1);
    EXPECT_EQ(processed.load(), 3);

    // Explicit rows not above twice the margin.
    OwnedBitmap64 small, smallOut;
    FillPattern(&small, 8, 10);
    CStripProbe op4(5, 4);
    op4.m_pSource = &small;
    op4.m_pTarget = &smallOut;
    // 4 - 2 x 5 is -6, raised to 1 own row, so ten rows give ten strips. Each input then has
    // eleven rows, more than the picture itself.
    ASSERT_EQ(op4.SplitIntoStrips(5, 4), 10u);
    ExpectTiling(op4, 10, 5);
    EXPECT_EQ(op4.Run(), 1);
}

using AlgorithmNoWorker = EngineWithWorkers<0>;

TEST_F(AlgorithmNoWorker, AutomaticSplitNeedsAWorkerAndExplicitStripsRunInline) {
    OwnedBitmap64 src, dst, ref;
    FillPattern(&src, 3000, 1000);
    CAlgorithm probe;
    probe.m_pSource = &src;
    probe.m_pTarget = &dst;
    EXPECT_EQ(probe.SplitIntoStrips(5, 0), 1u);

    // Explicit rows split even without a worker, and the calling thread has to process the strips
    // itself. Comparing with the reference shows any seam where a strip was given wrong margin
    // rows.
    CVerticalAverage op(40);
    op.m_pSource = &src;
    op.m_pTarget = &dst;
    EXPECT_EQ(op.Run(), 1);
    ReferenceVerticalAverage(src, &ref);
    EXPECT_TRUE(SamePixels(dst, ref));
}

// Every channel of source row r is r + 1 and alpha 1000 + r, so zero rows stand out.
void FillTaggedRows(Bitmap64* b, uint32_t w, uint32_t h) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                b->Row(y)[x * 4 + c] = uint16_t(c == 3 ? 1000 + y : y + 1);
}

TEST(AlgorithmBorder, MarginRowsFollowTheBorderMode) {
    struct Case {
        int32_t mode;
        uint32_t height;
        size_t strip;
        std::vector<int> rows;  // source rows of the input, -1 for zeros
    };
    // Each list is the input of one strip: three margin rows, the own row at index 3, three margin
    // rows. Mirroring does not repeat the edge row: with height 4, row -1 reads 1 and row 4 reads
    // 2. With height 2, row -2 goes to 2 and back to 0, and row -3 ends at 0 as well, so a margin
    // that deep does not keep alternating.
    const Case cases[] = {
        {kBorderZero, 4, 0, {-1, -1, -1, 0, 1, 2, 3}},
        {kBorderZero, 4, 3, {0, 1, 2, 3, -1, -1, -1}},
        {kBorderClamp, 4, 0, {0, 0, 0, 0, 1, 2, 3}},
        {kBorderClamp, 4, 3, {0, 1, 2, 3, 3, 3, 3}},
        {kBorderMirror, 4, 0, {3, 2, 1, 0, 1, 2, 3}},
        {kBorderMirror, 4, 3, {0, 1, 2, 3, 2, 1, 0}},
        // A margin beyond the height reflects back inside the picture.
        {kBorderMirror, 2, 0, {0, 0, 1, 0, 1, 0, 0}},
        {kBorderMirror, 2, 1, {0, 1, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " height " + std::to_string(c.height) +
                     " strip " + std::to_string(c.strip));
        OwnedBitmap64 src, dst, in, out;
        FillTaggedRows(&src, 3, c.height);
        CAlgorithm op;
        op.m_pSource = &src;
        op.m_pTarget = &dst;
        op.m_nBorderMode = c.mode;
        // One explicit row less 2 x 3 margin rows is negative and becomes 1, so each source row
        // gets its own strip, and strip k has the input rows k - 3 to k + 3.
        ASSERT_EQ(op.SplitIntoStrips(3, 1), c.height);
        AlgorithmStrip* s = nullptr;
        // Strips are handed out in order, so strip 3 takes four fetches. The same two buffers
        // serve them all and end up with the last one's rows.
        for (size_t i = 0; i <= c.strip; ++i)
            s = op.FetchNextStrip(&in, &out);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->state, kStripRunning);
        EXPECT_EQ(s->input, &in);
        EXPECT_EQ(s->output, &out);
        ASSERT_EQ(in.height, c.rows.size());
        ASSERT_EQ(out.height, c.rows.size());
        for (size_t k = 0; k < c.rows.size(); ++k) {
            const int r = c.rows[k];
            for (uint32_t x = 0; x < 3; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const uint16_t want = r < 0 ? 0 : uint16_t(ch == 3 ? 1000 + r : r + 1);
                    ASSERT_EQ(in.Row(uint32_t(k))[x * 4 + ch], want) << "input row " << k;
                }
                EXPECT_EQ(out.Row(uint32_t(k))[x * 4 + 3], in.Row(uint32_t(k))[x * 4 + 3])
                    << "the output starts with the input's alpha";
            }
        }
        ReleasePixels(&in);
        ReleasePixels(&out);
    }
}

class AlgorithmProgress : public ProgressFixture {
protected:
    // Empties the recorder on each call, so a check sees only what was posted since the one
    // before. Progress carries its value in wparam and 0 in lparam.
    static std::vector<uint64_t> Posted() {
        std::vector<uint64_t> out;
        for (const auto& m : MessageRecorder::Get().Messages()) {
            EXPECT_EQ(m.sprite, FakeSprite());
            EXPECT_EQ(m.code, MSG_ALGORITHM);
            EXPECT_EQ(m.lparam, 0);
            out.push_back(m.wparam);
        }
        MessageRecorder::Get().Clear();
        return out;
    }
};

TEST_F(AlgorithmProgress, MapsIntoTheRangeAndPostsChangesOnly) {
    CAlgorithm op;
    op.SetProgress(37);
    EXPECT_EQ(Posted(), (std::vector<uint64_t>{37}));

    op.m_nProgressFrom = 20;
    op.m_nProgressTo = 60;
    // 20 + 40 x 50 / 100 is 40. The repeated 50 maps to 40 again and posts nothing; 100 gives the
    // end of the range, 60.
    op.SetProgress(50);
    op.SetProgress(50);
    op.SetProgress(100);
    EXPECT_EQ(Posted(), (std::vector<uint64_t>{40, 60}));

    op.m_nProgressFrom = 0;
    op.m_nProgressTo = 99;
    op.SetProgress(33);  // 99 x 33 / 100 = 32.67, truncated
    EXPECT_EQ(Posted(), (std::vector<uint64_t>{32}));

    AlgorithmNotifySprite = nullptr;
    op.SetProgress(10);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(AlgorithmProgress, NestedOperationsReportThroughTheOutermost) {
    CAlgorithm outer, child, grandchild;
    outer.m_nProgressFrom = 50;
    outer.m_nProgressTo = 100;
    child.m_pParent = &outer;
    child.m_nProgressFrom = 20;
    child.m_nProgressTo = 60;
    child.m_nDepth = 1;
    child.SetProgress(50);  // 40 in the outer's scale, 50 + 50 x 40 / 100 there
    EXPECT_EQ(Posted(), (std::vector<uint64_t>{70}));
    EXPECT_EQ(child.m_nProgressCur.load(), 40);

    grandchild.m_pParent = &child;
    grandchild.SetProgress(100);  // full range: 100 -> child 20 + 40 = 60 -> outer 80
    EXPECT_EQ(Posted(), (std::vector<uint64_t>{80}));

    CAlgorithm empty;
    empty.m_pParent = &outer;
    empty.m_nProgressFrom = 30;
    empty.m_nProgressTo = 30;
    // An empty range pins the value at 30, and nothing goes up to the parent. Passing 30 on would
    // have moved the outer operation from 80 back to 50 + 50 x 30 / 100 = 65.
    empty.SetProgress(90);
    EXPECT_EQ(empty.m_nProgressCur.load(), 30);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(outer.m_nProgressCur.load(), 80);
}

TEST(AlgorithmParameters, CopiesAtMostTheOwnBlock) {
    struct Block {
        uint16_t size;
        uint16_t a;
        uint32_t b;
    };
    // The canary follows the 8-byte block directly, so a copy that went by the claimed size would
    // write into it and be noticed.
    struct Guarded {
        Block block;
        uint8_t canary[16];
    };
    class COp : public CAlgorithm {
    public:
        Guarded own{{8, 1, 2}, {}};
        int Copy() { return CopyParameterBlock(&own.block, sizeof(Block)); }
    };
    COp op;
    EXPECT_EQ(op.Copy(), 0) << "no block";

    // A block that claims 64 bytes (as a scheme file may) fills only the own 8.
    uint8_t big[64];
    std::memset(big, 0x5A, sizeof big);
    const uint16_t claimed = 64;
    std::memcpy(big, &claimed, 2);
    op.m_pParams = big;
    EXPECT_EQ(op.Copy(), 1);
    EXPECT_EQ(op.own.block.size, 8);
    EXPECT_EQ(op.own.block.a, 0x5A5A);
    EXPECT_EQ(op.own.block.b, 0x5A5A5A5Au);
    for (uint8_t c : op.own.canary)
        ASSERT_EQ(c, 0);

    // A shorter block keeps the operation's values beyond it.
    Block shortBlock{4, 7, 99};
    // Size 4 covers only the size word and a, so the 99 in b must not be taken although it is
    // there in memory.
    op.own.block.b = 1234;
    op.m_pParams = &shortBlock;
    EXPECT_EQ(op.Copy(), 1);
    EXPECT_EQ(op.own.block.size, 8);
    EXPECT_EQ(op.own.block.a, 7);
    EXPECT_EQ(op.own.block.b, 1234u);
}

// A block read from data (a scheme step) reaches the operation only as far
// as the data go; what they do not cover is zero, not a leftover.
TEST(AlgorithmParameters, BlocksFromDataStopAtTheirEnd) {
    struct Block {
        uint16_t size;
        uint16_t a;
        uint32_t b;
    };
    Block own{8, 1, 1234};
    // The bytes are little-endian: size 8, a = 7, then four bytes of 0x5A. A length of 4 puts
    // those outside the data although the size word claims them, so b must become 0, neither
    // 0x5A5A5A5A nor the earlier 1234.
    const uint8_t data[8] = {8, 0, 7, 0, 0x5A, 0x5A, 0x5A, 0x5A};
    ASSERT_EQ(CAlgorithm::CopyParameterBlock(&own, sizeof own, data, 4, BlockLayout::kSizeWord), 1);
    EXPECT_EQ(own.size, 8);
    EXPECT_EQ(own.a, 7);
    EXPECT_EQ(own.b, 0u);

    own = {8, 1, 1234};
    ASSERT_EQ(CAlgorithm::CopyParameterBlock(&own, sizeof own, data, 0, BlockLayout::kSizeWord), 1);
    EXPECT_EQ(own.a, 0);
    EXPECT_EQ(own.b, 0u);

    // A size word above the own block: cut, or refused where the block says so.
    const uint8_t claims[8] = {64, 0, 9, 0, 1, 0, 0, 0};
    ASSERT_EQ(CAlgorithm::CopyParameterBlock(&own, sizeof own, claims, 8, BlockLayout::kSizeWord), 1);
    EXPECT_EQ(own.a, 9);
    own = {8, 1, 1234};
    // The same bytes under the strict layout: the refusal has to come before the first write to
    // the own block.
    EXPECT_EQ(CAlgorithm::CopyParameterBlock(&own, sizeof own, claims, 8, BlockLayout::kSizeWordStrict), 0);
    EXPECT_EQ(own.a, 1) << "a refused block leaves the own one alone";

    // A block without a size word needs all its bytes.
    double value = 1.0;
    const double given = 2.5;
    EXPECT_EQ(CAlgorithm::CopyParameterBlock(&value, sizeof value, &given, 7, BlockLayout::kFixed), 0);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(CAlgorithm::CopyParameterBlock(&value, sizeof value, &given, 8, BlockLayout::kFixed), 1);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(CAlgorithm::CopyParameterBlock(&value, sizeof value, &given, kParamsInMemory, BlockLayout::kFixed), 1);
}

using AlgorithmPass = EngineWithWorkers<2>;

TEST_F(AlgorithmPass, FailingStripClearsSuccessAndKeepsItsRows) {
    OwnedBitmap64 src, dst, before;
    FillPattern(&src, 300, 1000, 1);
    FillPattern(&dst, 300, 1000, 2);
    ASSERT_EQ(before.CopyFrom(&dst), 1);
    CStripProbe op(5, 80);
    op.m_pSource = &src;
    op.m_pTarget = &dst;
    op.onStrip = [](AlgorithmStrip* s) {
        if (s->firstRow == 70)
            return 0;
        // The margin rows of the output are filled as well. The strip before reaches row 74 and
        // the strip after starts at row 135, so the failed rows 70 to 139 keep their old pixels
        // only if margins are not copied back.
        std::memset(s->output->pixels, 7, s->output->byteSize);
        return 1;
    };
    EXPECT_EQ(op.Run(), 0);
    const size_t rowBytes = 300 * 8;
    for (uint32_t y = 0; y < 1000; ++y) {
        if (y >= 70 && y < 140) {
            ASSERT_EQ(std::memcmp(dst.Row(y), before.Row(y), rowBytes), 0) << y;
        } else {
            for (size_t i = 0; i < 300 * 4; ++i)
                ASSERT_EQ(dst.Row(y)[i], 0x0707) << y;
        }
    }

    // The next pass starts with success again.
    op.onStrip = [](AlgorithmStrip*) { return 1; };
    EXPECT_EQ(op.Run(), 1);
}

TEST_F(AlgorithmPass, UnallocatableBuffersFailTheirStripsInsteadOfWaiting) {
    // Each strip's input would need 2^26 x 2 margin rows: no buffer can be made.
    OwnedBitmap64 src, dst;
    FillPattern(&src, 16, 100);
    std::atomic<int> processed{0};
    // 50 - 2 x 2^26 is negative, so each strip owns one row, and one buffer would take 2^27 + 1
    // rows of 128 bytes, over 16 GiB.
    CStripProbe op(1 << 26, 50);
    op.m_pSource = &src;
    op.m_pTarget = &dst;
    op.onStrip = [&](AlgorithmStrip*) { return ++processed, 1; };
    EXPECT_EQ(op.Run(), 0);
    EXPECT_EQ(processed.load(), 0);
    EXPECT_TRUE(op.m_strips.empty());
}

using AlgorithmOneWorker = EngineWithWorkers<1>;

TEST_F(AlgorithmOneWorker, StripProgressLandsInTheNarrowedSlice) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 64, 40);
    class CSliced : public CStripProbe {
    public:
        CSliced() : CStripProbe(0, 10) {}
        int32_t Run() override {
            // The range has to be narrowed before the pass, since progress is posted while strips
            // run, and restored after it, so that the operation is left with its full 0 to 100.
            NarrowProgress(20, 80);
            SplitIntoStrips(0, 10);
            RunStrips();
            RestoreProgress();
            return m_bSuccess;
        }
    } op;
    op.m_pSource = &src;
    op.m_pTarget = &dst;
    EXPECT_EQ(op.Run(), 1);
    EXPECT_EQ(op.m_nProgressFrom, 0);
    EXPECT_EQ(op.m_nProgressTo, 100);
    std::vector<uint64_t> progress;
    for (const auto& m : MessageRecorder::Get().Messages())
        progress.push_back(m.wparam);
    // Four strips of 10 rows add a quarter each: 20 + 60 x 25 / 100 = 35, then 50, 65 and 80. The
    // list is compared in order, so progress must not step back even if two threads finish strips.
    EXPECT_EQ(progress, (std::vector<uint64_t>{35, 50, 65, 80}));
}

}  // namespace

}  // namespace algorithm_test
