/*
 * Checks picture alignment on synthetic textures whose true offset is known, and then the helper
 * functions one at a time. Align hangs a parameter block holding the two pictures on a map and
 * calls Run; the tests then read the transform from m_result and the single cell matches from
 * m_matches and m_grid. Refining starts from whatever m_result already holds, so that test fills
 * the record before the call. The remaining tests need no map: they call the level plan, the
 * exposure comparison, the rectangle mean and the affine samplers directly with small
 * hand-computed inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "filters/ExposureAlign.h"
#include "support/GeometryFixtures.h"

namespace exposure_align_test {

using namespace filtertest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The map keeps only the address of params, so the block and both pictures must stay alive while
// the map may use them.
int32_t Align(CShakeMap& map, ShakeMapParams& params, Bitmap32* reference, Bitmap32* picture) {
    params.reference = reference;
    params.picture = picture;
    map.m_pParams = &params;
    return map.Run();
}

// Where the record sends (x, y).
void Apply(const MergeSourceRecord& r, double x, double y, double* px, double* py) {
    *px = r.m11 * x + r.m12 * y + r.tx;
    *py = r.m21 * x + r.m22 * y + r.ty;
}

}  // namespace

TEST(ExposureAlign, ResetMergeSourceGivesTheIdentity) {
    // None of these start values is 0, 1 or 256, so a field that the reset forgets to write shows
    // up in the checks below.
    MergeSourceRecord r{7, 2, 3, 4, 5, 6, 7, 9, 0.5};
    EXPECT_EQ(ResetMergeSource(&r), &r);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.weight, 256);
    EXPECT_EQ(r.factor, 1.0);
    const double expected[6] = {1, 0, 0, 0, 1, 0};
    const double got[6] = {r.m11, r.m12, r.tx, r.m21, r.m22, r.ty};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], expected[i]) << i;
}

TEST(ExposureAlign, IdenticalPicturesGiveTheIdentity) {
    OwnedBitmap32 a, b;
    // A width of 1024 is just enough: the refusal test below shows 1023 being turned down.
    FillTexture(&a, 1024, 1040, nullptr);
    FillTexture(&b, 1024, 1040, nullptr);
    CShakeMap map;
    ShakeMapParams params;
    ASSERT_EQ(Align(map, params, &a, &b), 1);
    const MergeSourceRecord& r = map.m_result;
    EXPECT_EQ(r.valid, 1);
    EXPECT_NEAR(r.m11, 1, 1e-9);
    EXPECT_NEAR(r.m22, 1, 1e-9);
    EXPECT_NEAR(r.m12, 0, 1e-9);
    EXPECT_NEAR(r.m21, 0, 1e-9);
    EXPECT_NEAR(r.tx, 0, 1e-9);
    EXPECT_NEAR(r.ty, 0, 1e-9);
    EXPECT_EQ(r.factor, 1.0);
    // Without this check an empty match list would pass the loop below, which then has nothing to
    // compare.
    EXPECT_GT(map.m_matches.size(), 100u);
    // Every match stays in place, the cells flush with the far edges included.
    bool lastColumn = false, lastRow = false;
    for (const ShakeMatch& m : map.m_matches) {
        EXPECT_EQ(m.dx, 0);
        EXPECT_EQ(m.dy, 0);
        lastColumn |= m.column == map.m_grid.columns - 1;
        lastRow |= m.row == map.m_grid.rows - 1;
    }
    EXPECT_TRUE(lastColumn);
    EXPECT_TRUE(lastRow);
}

TEST(ExposureAlign, ShiftAndTurnAreFound) {
    // The picture shows the reference moved by (7, 3) and turned by 0.2 degrees.
    const double angle = 0.2 * kPi / 180, c = std::cos(angle), s = std::sin(angle);
    const double shiftX = 7, shiftY = 3;
    OwnedBitmap32 reference, picture;
    FillTexture(&reference, 1100, 1024, nullptr);
    // The callback maps backwards, from a picture pixel to the texture point shown there: take off
    // the shift, then turn by the negative angle. Picture pixel (7, 3) reads texture point (0, 0),
    // so the record must send reference point (0, 0) to (7, 3).
    FillTexture(&picture, 1100, 1024, [&](double x, double y, double* tx, double* ty) {
        *tx = c * (x - shiftX) + s * (y - shiftY);
        *ty = -s * (x - shiftX) + c * (y - shiftY);
    });
    CShakeMap map;
    ShakeMapParams params;
    ASSERT_EQ(Align(map, params, &reference, &picture), 1);
    EXPECT_GT(map.m_result.factor, 0.5);
    // Corners show a wrong angle best. A turn of 0.2 degrees moves y by about 3.84 over 1099
    // columns, so a record with a shift alone would miss the tolerance of 1.0 at some corner.
    const double corners[4][2] = {{0, 0}, {1099, 0}, {0, 1023}, {1099, 1023}};
    for (const auto& p : corners) {
        double fx, fy;
        Apply(map.m_result, p[0], p[1], &fx, &fy);
        EXPECT_NEAR(fx, c * p[0] - s * p[1] + shiftX, 1.0) << p[0] << "," << p[1];
        EXPECT_NEAR(fy, s * p[0] + c * p[1] + shiftY, 1.0) << p[0] << "," << p[1];
    }
}

TEST(ExposureAlign, UniformPictureFailsAndRefineKeepsTheTransform) {
    OwnedBitmap32 flat;
    ASSERT_EQ(flat.Create(1024, 1024), 1);
    std::memset(flat.pixels, 128, flat.byteSize);
    {
        CShakeMap map;
        ShakeMapParams params;
        // A flat picture offers nothing to match, so a run that does not refine has no transform
        // to report.
        EXPECT_EQ(Align(map, params, &flat, &flat), 0);
        EXPECT_EQ(map.m_result.valid, 0);
        EXPECT_TRUE(map.m_matches.empty());
    }
    CShakeMap map;
    ShakeMapParams params;
    params.refine = 1;
    // Both values differ from the identity's 0, so the checks after the run tell a kept transform
    // from a reset one.
    map.m_result.tx = 5;
    map.m_result.m12 = 0.25;
    EXPECT_EQ(Align(map, params, &flat, &flat), 1);
    EXPECT_EQ(map.m_result.valid, 1);
    EXPECT_EQ(map.m_result.tx, 5);
    EXPECT_EQ(map.m_result.m12, 0.25);
}

TEST(ExposureAlign, RunRefusesSmallOrMismatchedPictures) {
    OwnedBitmap32 narrow, big, other, empty;
    ASSERT_EQ(narrow.Create(1023, 2000), 1);
    ASSERT_EQ(big.Create(1024, 1024), 1);
    ASSERT_EQ(other.Create(1024, 1025), 1);
    // Each pair breaks one condition: a side of 1023, heights that differ by one, a picture never
    // created on either side, and a null picture.
    const struct {
        Bitmap32* reference;
        Bitmap32* picture;
    } cases[] = {{&narrow, &narrow}, {&big, &other}, {&big, &empty}, {&empty, &big}, {&big, nullptr}};
    for (const auto& c : cases) {
        CShakeMap map;
        ShakeMapParams params;
        EXPECT_EQ(Align(map, params, c.reference, c.picture), 0);
        EXPECT_EQ(map.m_pFirstReference, nullptr) << "nothing was aligned";
    }
}

TEST(ExposureAlign, LevelPlanOfA12MegapixelPair) {
    // Coarse sizes round down: 4000 / 7 gives 571 and 3000 / 7 gives 428. The cell of 56 is 7
    // times the 8 used at factor 1.
    const ShakeLevelPlan top = PlanShakeLevel(4000, 3000, 0);
    EXPECT_EQ(top.factor, 7);
    EXPECT_EQ(top.coarseWidth, 571u);
    EXPECT_EQ(top.coarseHeight, 428u);
    EXPECT_EQ(top.cell, 56);
    EXPECT_EQ(top.step, 3);
    EXPECT_EQ(top.radius, 4);
    // The coarse size from the first plan goes back in and is not reduced again. With a last
    // argument of 1 the same size searches a radius of 1 instead of 45.
    const ShakeLevelPlan coarse = PlanShakeLevel(571, 428, 0);
    EXPECT_EQ(coarse.factor, 1);
    EXPECT_EQ(coarse.radius, 45);
    EXPECT_EQ(coarse.cell, 8);
    EXPECT_EQ(coarse.step, 1);
    EXPECT_EQ(PlanShakeLevel(571, 428, 1).radius, 1);
    EXPECT_EQ(PlanShakeLevel(20, 10, 0).radius, 2);
    EXPECT_EQ(PlanShakeLevel(1024, 1024, 0).factor, 2);
}

TEST(ExposureAlign, CompareExposurePair) {
    // Left half much brighter than the right one.
    auto fill = [](Bitmap32* b, bool mirrored) {
        // ASSERT_EQ returns from the lambda only, which must therefore return void; the test
        // itself would carry on.
        ASSERT_EQ(b->Create(64, 48), 1);
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // Comparing with mirrored swaps the halves: x = 10 is bright (200) in the plain
                // picture and dark (40) in the mirrored one.
                const bool left = (x < 32) != mirrored;
                uint8_t* p = b->pixels + (size_t(y) * 64 + x) * 4;
                p[0] = p[1] = p[2] = uint8_t(left ? 200 : 40);
                p[3] = 255;
            }
    };
    OwnedBitmap32 a, mirror, tiny, other;
    fill(&a, false);
    fill(&mirror, true);
    EXPECT_EQ(CompareExposurePair(&a, &a, 0), 1);
    EXPECT_EQ(CompareExposurePair(&a, &mirror, 0), 0);
    EXPECT_EQ(CompareExposurePair(&a, &mirror, 1), 1);
    ASSERT_EQ(other.Create(64, 47), 1);
    EXPECT_EQ(CompareExposurePair(&a, &other, 1), 0);
    ASSERT_EQ(other.Create(63, 48), 1);
    EXPECT_EQ(CompareExposurePair(&a, &other, 0), 0);
    // A half of a picture under 2 x 2 holds no pixel.
    for (const auto& size : {std::pair{1u, 5u}, std::pair{5u, 1u}, std::pair{1u, 1u}}) {
        ASSERT_EQ(tiny.Create(size.first, size.second), 1);
        std::memset(tiny.pixels, 90, tiny.byteSize);
        EXPECT_EQ(CompareExposurePair(&tiny, &tiny, 0), 0) << size.first << "x" << size.second;
    }
}

TEST(ExposureAlign, RectMean8) {
    OwnedPlane8 plane;
    ASSERT_EQ(plane.Create(4, 3), 1);
    for (uint32_t i = 0; i < 12; ++i)
        plane.pixels[i] = uint8_t(i * 10);
    EXPECT_EQ(RectMean8(&plane, 0, 0, 4, 3), 55);
    // The right and bottom bounds are exclusive: columns 1 and 2 of row 1 are the pixels 5 and 6.
    EXPECT_EQ(RectMean8(&plane, 1, 1, 3, 2), 55);  // 50 and 60
    EXPECT_EQ(RectMean8(&plane, 0, 0, 1, 3), 40);  // 0, 40, 80
    EXPECT_EQ(RectMean8(&plane, 2, 2, 2, 3), 0);   // empty
    // Bounds beyond the plane are cut to it, so this is the full mean again: 660 / 12 = 55.
    EXPECT_EQ(RectMean8(&plane, -5, -5, 100, 100), 55);
}

TEST(ExposureAlign, SampleAffineEdgesAndBlend) {
    OwnedBitmap32 p8;
    OwnedBitmap64 p64;
    ASSERT_EQ(p8.Create(8, 6), 1);
    Fill64(&p64, 8, 6, [](uint32_t x, uint32_t) { return uint16_t(x * 1000); });
    for (uint32_t i = 0; i < 48; ++i) {
        uint8_t* p = p8.pixels + i * 4;
        p[0] = p[1] = p[2] = uint8_t((i % 8) * 10);
        p[3] = 7;
    }
    MergeSourceRecord r;
    uint8_t out8[4] = {1, 2, 3, 4};
    uint16_t out64[4] = {1, 2, 3, 4};
    EXPECT_EQ(SampleAffine(&p8, 7, 2, &r, out8), 0);  // exactly W - 1
    EXPECT_EQ(SampleAffine(&p8, 2, 5, &r, out8), 0);  // exactly H - 1
    EXPECT_EQ(SampleAffine(&p8, -1, 2, &r, out8), 0);
    EXPECT_EQ(out8[0], 1) << "untouched outside";
    EXPECT_EQ(SampleAffine(&p8, 6, 4, &r, out8), 1);
    EXPECT_EQ(out8[0], 60);
    EXPECT_EQ(out8[3], 255);
    // The shift moves x = 3 to 3.5, halfway between 3000 and 4000.
    r.tx = 0.5;
    EXPECT_EQ(SampleAffine64(&p64, 3, 1, &r, out64), 1);
    EXPECT_EQ(out64[1], 3500);
    EXPECT_EQ(out64[3], 0);
    // Comparisons with NaN are false, so a range check that only looks for values outside would
    // let this position through.
    r.tx = std::nan("");
    EXPECT_EQ(SampleAffine64(&p64, 3, 1, &r, out64), 0);
}

}  // namespace exposure_align_test
