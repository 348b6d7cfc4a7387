#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/ContentAwareScale.h"
#include "filters/support/FilterFixtures.h"

using enginetest::FillPattern;
using enginetest::MessageRecorder;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::Pixel;

namespace {

int32_t Scale(CContentAwareScale* op, Bitmap64* src, Bitmap64* dst, int32_t width, int32_t height,
              int32_t analysis = 0, const Plane8* mask = nullptr) {
    ContentAwareScaleParams params;
    params.width = width;
    params.height = height;
    params.analysis = analysis;
    params.mask = mask;
    op->m_pSource = src;
    op->m_pTarget = dst;
    op->m_pParams = &params;
    return op->Run();
}

// The column of seam `number` in map row y.
int32_t SeamColumn(const CContentAwareScale& op, uint32_t w2, uint32_t y, uint16_t number) {
    const uint16_t* row = op.m_columnSeams.get() + size_t(y) * w2;
    const auto at = std::find(row, row + w2, number);
    return at == row + w2 ? -1 : int32_t(at - row);
}

}  // namespace

using ContentAwareScale = enginetest::ProgressFixture;

TEST_F(ContentAwareScale, EqualSizeCopiesAndReportsAll) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 21, 14);
    CContentAwareScale op;
    ASSERT_EQ(Scale(&op, &src, &dst, 21, 14), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    const auto messages = MessageRecorder::Get().Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wparam, 100u);
    EXPECT_EQ(op.m_columnSeams, nullptr);
}

// Refusals give 0, which every caller reads as failure.
TEST_F(ContentAwareScale, RefusesWhatCarvingCannotGive) {
    OwnedBitmap64 small, src, dst;
    FillPattern(&small, 3, 40);
    FillPattern(&src, 40, 30);
    OwnedPlane8 wrongMask;
    ASSERT_EQ(wrongMask.Create(20, 15), 1);
    struct Case {
        const char* what;
        Bitmap64* source;
        int32_t width, height, analysis;
        const Plane8* mask;
    };
    const Case cases[] = {
        {"three columns", &small, 2, 40, 0, nullptr},
        {"three columns, analysis", &small, 0, 0, 1, nullptr},
        {"wider than the source", &src, 41, 30, 0, nullptr},
        {"taller than the source", &src, 30, 31, 0, nullptr},
        {"negative width", &src, -2, 30, 1, nullptr},
        {"no width left", &src, 0, 30, 0, nullptr},
        {"mask of another size", &src, 20, 30, 0, &wrongMask},
    };
    for (const Case& c : cases) {
        CContentAwareScale op;
        EXPECT_EQ(Scale(&op, c.source, &dst, c.width, c.height, c.analysis, c.mask), 0) << c.what;
    }
}

// An analysis to 0 x 0 numbers every half-resolution position once per map:
// each map row holds the column seams 1 .. W2, each map column the row seams.
TEST_F(ContentAwareScale, FullAnalysisNumbersEveryPosition) {
    OwnedBitmap64 src, scratch;
    FillPattern(&src, 37, 26);
    CContentAwareScale op;
    ASSERT_EQ(Scale(&op, &src, &scratch, 0, 0, 1), 1);
    const uint32_t w2 = 18, h2 = 13;
    ASSERT_NE(op.m_columnSeams, nullptr);
    ASSERT_NE(op.m_rowSeams, nullptr);
    std::vector<uint16_t> all(w2);
    for (uint32_t i = 0; i < w2; ++i)
        all[i] = uint16_t(i + 1);
    for (uint32_t y = 0; y < h2; ++y) {
        std::vector<uint16_t> row(op.m_columnSeams.get() + y * w2, op.m_columnSeams.get() + (y + 1) * w2);
        std::sort(row.begin(), row.end());
        EXPECT_EQ(row, all) << y;
    }
    std::vector<uint16_t> allRows(h2);
    for (uint32_t i = 0; i < h2; ++i)
        allRows[i] = uint16_t(i + 1);
    for (uint32_t x = 0; x < w2; ++x) {
        std::vector<uint16_t> column;
        for (uint32_t y = 0; y < h2; ++y)
            column.push_back(op.m_rowSeams[y * w2 + x]);
        std::sort(column.begin(), column.end());
        EXPECT_EQ(column, allRows) << x;
    }
    EXPECT_EQ(op.m_nCurWidth, 0);
    EXPECT_EQ(op.m_nCurHeight, 0);
}

// All costs 0: the first column seam starts at column 0 of the bottom row
// and, ties going right, climbs one column right per row to the edge; the
// first row seam starts at row 0 of the last column and goes down leftward.
TEST_F(ContentAwareScale, FlatPictureSeamsRunDiagonally) {
    OwnedBitmap64 src, scratch;
    FillFlat(&src, 24, 40, 20000);
    CContentAwareScale op;
    ASSERT_EQ(Scale(&op, &src, &scratch, 0, 0, 1), 1);
    const uint32_t w2 = 12, h2 = 20;
    for (uint32_t y = 0; y < h2; ++y)
        EXPECT_EQ(SeamColumn(op, w2, y, 1), std::min<int32_t>(h2 - 1 - y, w2 - 1)) << y;
    for (uint32_t x = 0; x < w2; ++x) {
        int32_t row = -1;
        for (uint32_t y = 0; y < h2; ++y)
            if (op.m_rowSeams[y * w2 + x] == 1)
                row = int32_t(y);
        EXPECT_EQ(row, std::min<int32_t>(w2 - 1 - x, h2 - 1)) << x;
    }
}

// Carving gives exactly the wanted size, one dimension at a time, and keeps
// what stands out: a bright column in a flat picture survives narrowing.
TEST_F(ContentAwareScale, CarveGivesTheWantedSizeAndKeepsDetail) {
    struct Case {
        uint32_t W, H;
        int32_t w, h;
        uint32_t outW, outH;
    };
    const Case cases[] = {{40, 30, 32, 30, 32, 30}, {41, 31, 33, 7, 33, 31}, {40, 30, 40, 21, 40, 21},
                          {40, 30, 1, 30, 1, 30},   {5, 4, 4, 4, 4, 4}};
    for (const Case& c : cases) {
        OwnedBitmap64 src, dst;
        FillFlat(&src, c.W, c.H, 9000);
        for (uint32_t y = 0; y < c.H; ++y)
            Pixel(src, c.W / 3, y)[1] = 60000;
        CContentAwareScale op;
        ASSERT_EQ(Scale(&op, &src, &dst, c.w, c.h), 1) << c.W << "->" << c.w;
        EXPECT_EQ(dst.width, c.outW) << c.W << "->" << c.w;
        EXPECT_EQ(dst.height, c.outH) << c.W << "->" << c.w;
        if (c.outW >= c.W * 3 / 4 && c.outH == c.H) {
            for (uint32_t y = 0; y < c.outH; ++y) {
                uint16_t brightest = 0;
                for (uint32_t x = 0; x < c.outW; ++x)
                    brightest = std::max(brightest, Pixel(dst, x, y)[1]);
                EXPECT_GE(brightest, 30000) << y;
            }
        }
    }

    // The maps of one analysis serve a later carve of the same picture.
    OwnedBitmap64 src, scratch, dst;
    FillPattern(&src, 30, 20);
    CContentAwareScale op;
    ASSERT_EQ(Scale(&op, &src, &scratch, 0, 0, 1), 1);
    const uint16_t* maps = op.m_columnSeams.get();
    ASSERT_EQ(Scale(&op, &src, &dst, 20, 20), 1);
    EXPECT_EQ(op.m_columnSeams.get(), maps);
    EXPECT_EQ(dst.width, 20u);
    // Another picture rebuilds them.
    OwnedBitmap64 other;
    FillPattern(&other, 50, 10);
    ASSERT_EQ(Scale(&op, &other, &dst, 40, 10), 1);
    EXPECT_EQ(dst.width, 40u);
}

// Seams keep out of a 255 mask while a path outside it exists.
TEST_F(ContentAwareScale, MaskedAreasAreAvoided) {
    OwnedBitmap64 src, scratch;
    FillFlat(&src, 40, 24, 30000);
    OwnedPlane8 mask;
    ASSERT_EQ(mask.Create(40, 24), 1);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            mask.Row(y)[x] = x < 20 ? 255 : 0;
    CContentAwareScale op;
    ASSERT_EQ(Scale(&op, &src, &scratch, 0, 24, 1, &mask), 1);
    for (uint16_t seam = 1; seam <= 5; ++seam)
        for (uint32_t y = 0; y < 12; ++y)
            EXPECT_GE(SeamColumn(op, 20, y, seam), 10) << seam << " row " << y;
}

using ContentAwareScaleOnThread = enginetest::EngineWithWorkers<1>;

namespace {
// Asks for a cancel as soon as the analysis reports its planes.
void CancelAtTen(CSprite* sprite, uint32_t code, uint64_t wparam, int64_t lparam, void* extra) {
    if (wparam == 10)
        theAlgorithmThread.m_bCancel = 1;
    MessageRecorder::Hook(sprite, code, wparam, lparam, extra);
}
}  // namespace

// A cancelled analysis leaves the maps missing, and the carve that needed it fails.
TEST_F(ContentAwareScaleOnThread, CancelledAnalysisFailsTheCarve) {
    InstallPostSpriteMessageHook(&CancelAtTen);
    OwnedBitmap64 src, dst;
    FillPattern(&src, 60, 40);
    CContentAwareScale op;
    ContentAwareScaleParams params;
    params.width = 45;
    params.height = 40;
    ASSERT_EQ(StartAlgorithm(&op, &src, &dst, &params, 3), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
    theAlgorithmThread.WaitWhileBusy();
    const auto done = MessageRecorder::Get().Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].lparam, 0);
    EXPECT_EQ(op.m_columnSeams, nullptr);
    EXPECT_FALSE(dst.HasPixels());

    // Without the cancel the same carve succeeds.
    InstallPostSpriteMessageHook(&MessageRecorder::Hook);
    MessageRecorder::Get().Clear();
    ASSERT_EQ(StartAlgorithm(&op, &src, &dst, &params, 4), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
    theAlgorithmThread.WaitWhileBusy();
    EXPECT_EQ(MessageRecorder::Get().Completions()[0].lparam, 1);
    EXPECT_EQ(dst.width, 45u);
}
