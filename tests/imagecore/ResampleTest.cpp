/*
 * Pins the arithmetic of the scalers, the Gaussian blur and the cubic weight, truncation included,
 * so that a change in rounding shows up as a failure. Small inputs have results worked out by
 * hand; larger ones are compared with a plain recomputation, with stored digests or between one
 * thread and many. ScaleTo, ResizeTo, ShrinkArea and GaussBlur size their target themselves, while
 * ScaleBilinear needs one that already has room. The bitmaps and planes do not free themselves
 * here, so the tests end by releasing them.
 */
#include "imagecore/Resample.h"
#include "platform/Thread.h"
#include "support/PixelDigest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Sets all four channels, alpha included, to the same value. A failed ASSERT ends only this helper
// and not the test that called it.
void Fill(Bitmap32* b, uint32_t w, uint32_t h, uint8_t value) {
    ASSERT_TRUE(b->Create(w, h));
    std::memset(b->pixels, value, b->byteSize);
}

void Fill(Plane8* p, uint32_t w, uint32_t h, uint8_t value) {
    ASSERT_TRUE(p->Create(w, h));
    // Widened before the multiplication, so that a large plane's size is not computed in 32 bits.
    std::memset(p->pixels, value, size_t(w) * h);
}

// Works for any record with pixels and byteSize. The standard fixes the output of mt19937, so a
// seed gives the same bytes on every platform, which the stored digests rely on.
template <typename R>
void Noise(R* r, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < r->byteSize; ++i)
        r->pixels[i] = uint8_t(rng());
}

// Reads channel c, 0 to 3, of a pixel. Rows follow each other without padding, and the coordinates
// are not checked.
uint8_t At(const Bitmap32& b, uint32_t x, uint32_t y, int c) {
    return b.pixels[(size_t(y) * b.width + x) * 4 + c];
}

TEST(ScaleTo, BoxMeanAndNearest) {
    Bitmap32 src;
    ASSERT_TRUE(src.Create(4, 2));
    // The largest value is 31 * 7 = 217, so no byte wraps and the sums below can be followed by
    // hand.
    for (int i = 0; i < 32; ++i)
        src.pixels[i] = uint8_t(i * 7);
    Bitmap32 dst;
    PixelRect r{};  // empty: the whole picture, written back
    ASSERT_TRUE(src.ScaleTo(&dst, 2, 1, 2, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(r.bottom, 2);
    for (uint32_t x = 0; x < 2; ++x)
        for (int c = 0; c < 4; ++c) {
            // For x = 0 and c = 0 the four samples are 0, 28, 112 and 140; their sum of 280 gives
            // 70.
            int sum = At(src, 2 * x, 0, c) + At(src, 2 * x + 1, 0, c) + At(src, 2 * x, 1, c) +
                      At(src, 2 * x + 1, 1, c);
            EXPECT_EQ(At(dst, x, 0, c), sum / 4) << x << " " << c;
        }

    // Enlarged by 2 with one sample: every source pixel becomes a 2 x 2 block.
    ASSERT_TRUE(src.ScaleTo(&dst, 8, 4, 1, &r));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(std::memcmp(dst.pixels + (y * 8 + x) * 4, src.pixels + ((y / 2) * 4 + x / 2) * 4, 4), 0);

    // A rectangle picks its part only.
    PixelRect right{2, 0, 4, 2};
    ASSERT_TRUE(src.ScaleTo(&dst, 1, 1, 1, &right));
    EXPECT_EQ(std::memcmp(dst.pixels, src.pixels + 2 * 4, 4), 0);

    // The same size is a plain copy whatever the rectangle.
    ASSERT_TRUE(src.ScaleTo(&dst, 4, 2, 3, &right));
    EXPECT_EQ(std::memcmp(dst.pixels, src.pixels, 32), 0);

    // A rectangle that leaves the picture on any side is refused and not clipped: one ends at
    // column 5 of 4, the other starts at -1.
    PixelRect outside{1, 0, 5, 2}, negative{-1, 0, 2, 2};
    EXPECT_EQ(src.ScaleTo(&dst, 2, 1, 1, &outside), 0);
    EXPECT_EQ(src.ScaleTo(&dst, 2, 1, 1, &negative), 0);
    ReleasePixels(&src);
    ReleasePixels(&dst);
}

// Two samples a side, over reductions and enlargements of a part: each
// channel the truncated mean of its four samples.
TEST(ScaleTo, TwoByTwoIsTheMeanOfEachChannel) {
    Bitmap32 src;
    ASSERT_TRUE(src.Create(301, 203));
    Noise(&src, 7);
    // The second case reduces the width, 285 columns to 37, but enlarges the height, 197 rows to
    // 200. The third does the opposite, with 299 columns to 400 and 201 rows to 90.
    struct Case {
        uint32_t w, h;
        PixelRect area;
    } cases[] = {{100, 67, {0, 0, 301, 203}}, {37, 200, {5, 3, 290, 200}}, {400, 90, {1, 1, 300, 202}},
                 {1, 1, {0, 0, 301, 203}}};
    for (const Case& k : cases) {
        // ScaleTo may write to the rectangle it is given, so it gets a copy and the grid below is
        // built from the original.
        PixelRect r = k.area;
        Bitmap32 dst;
        ASSERT_TRUE(src.ScaleTo(&dst, k.w, k.h, 2, &r));
        ScaleGrid grid;
        ASSERT_TRUE(grid.Build(src.width, src.height, k.w, k.h, 2, k.area));
        for (uint32_t y = 0; y < k.h; ++y)
            for (uint32_t x = 0; x < k.w; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int b = 0; b < 2; ++b)
                        for (int a = 0; a < 2; ++a)
                            sum += At(src, grid.Xs()[2 * x + a], grid.Ys()[2 * y + b], c);
                    ASSERT_EQ(At(dst, x, y, c), sum / 4) << k.w << "x" << k.h << " at " << x << "," << y;
                }
        ReleasePixels(&dst);
    }
    ReleasePixels(&src);
}

TEST(ScaleTo, CoordinatesBeyond65535Pixels) {
    // Source columns past 65535 must not wrap to the left edge.
    Bitmap32 src;
    ASSERT_TRUE(src.Create(70000, 1));
    for (uint32_t x = 0; x < 70000; ++x)
        std::memset(src.pixels + x * 4, x < 65536 ? 10 : 250, 4);
    Bitmap32 dst;
    ASSERT_TRUE(src.ScaleTo(&dst, 35000, 1, 2, nullptr));
    // The last target pixel samples columns 69998 and 69999. Cut to 16 bits they would be 4462 and
    // 4463, where the value is 10.
    EXPECT_EQ(At(dst, 34999, 0, 0), 250);
    EXPECT_EQ(At(dst, 0, 0, 0), 10);
    Bitmap64 src64;
    ASSERT_TRUE(src64.Create(70000, 1));
    for (uint32_t x = 0; x < 70000; ++x)
        for (int c = 0; c < 4; ++c)
            src64.pixels[x * 4 + c] = x < 65536 ? 0 : 65535;
    ASSERT_TRUE(src64.ScaleToBitmap32(&dst, 7000, 1, 1, nullptr));
    // The same for the 64-bit source: each target pixel spans 10 columns, so the last one reads
    // from column 69990 on, and 65535 becomes 255.
    EXPECT_EQ(At(dst, 6999, 0, 1), 255);
    ReleasePixels(&src);
    ReleasePixels(&src64);
    ReleasePixels(&dst);
}

// The two weights in each direction add up to 255 but the result is divided by 65536, so (255 *
// 255 * 255) >> 16 is 253 even without a change of size.
TEST(Bilinear, WeightsOf255AndTheLastRow) {
    // Same size: each term loses to the 255 weights, 255 -> 253.
    Plane8 p, out;
    Fill(&p, 9, 7, 255);
    ASSERT_TRUE(p.ResizeTo(&out, 9, 7));
    for (uint32_t i = 0; i < 9 * 7; ++i)
        ASSERT_EQ(out.pixels[i], 253) << i;

    // 255 -> 253 or 252 at other sizes.
    ASSERT_TRUE(p.ResizeTo(&out, 20, 13));
    for (uint32_t i = 0; i < 20 * 13; ++i)
        ASSERT_TRUE(out.pixels[i] == 253 || out.pixels[i] == 252) << i << " " << int(out.pixels[i]);

    // One row [0, 200] to three columns: fractions 0, 128, 0 on the last row.
    Plane8 row;
    ASSERT_TRUE(row.Create(2, 1));
    row.pixels[0] = 0;
    row.pixels[1] = 200;
    ASSERT_TRUE(row.ResizeTo(&out, 3, 1));
    EXPECT_EQ(out.pixels[0], 0);
    // The middle column lies half-way between 0 and 200, so only the right pixel counts, with
    // weight 128: 6528000 >> 16 is 99. The last column has the full weight of 255 and gives 198.
    EXPECT_EQ(out.pixels[1], (200 * 128 * 255) >> 16);
    EXPECT_EQ(out.pixels[2], (200 * 255 * 255) >> 16);

    // Source and target must be different records.
    EXPECT_EQ(p.ResizeTo(&p, 3, 3), 0);
    for (auto* q : {&p, &out, &row})
        ReleasePixels(q);
}

// ScaleBilinear does not create its target. It refuses a target with too little room, a used width
// larger than the source and a target that is the source itself.
TEST(Bilinear, ChecksTheDestination) {
    Bitmap32 src, dst;
    Fill(&src, 8, 8, 255);
    Fill(&dst, 4, 4, 0);
    EXPECT_EQ(Bitmap32::ScaleBilinear(&src, &dst, 5, 4), 0);  // holds only 4 x 4
    EXPECT_EQ(Bitmap32::ScaleBilinear(&src, &dst, 4, 4, 9, -1), 0);
    EXPECT_EQ(Bitmap32::ScaleBilinear(&src, &src, 4, 4), 0);
    ASSERT_EQ(Bitmap32::ScaleBilinear(&src, &dst, 4, 4), 1);
    EXPECT_EQ(At(dst, 3, 3, 2), 253);

    // Used width and height: the left half of a two-colour picture.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 4; x < 8; ++x)
            std::memset(src.pixels + (y * 8 + x) * 4, 0, 4);
    // Only columns 0 to 3 are used, so the last target column must end on column 3. Scaled over
    // the full width it would reach the black half.
    ASSERT_EQ(Bitmap32::ScaleBilinear(&src, &dst, 4, 4, 4, 8), 1);
    EXPECT_EQ(At(dst, 3, 0, 0), 253);
    ReleasePixels(&src);
    ReleasePixels(&dst);
}

TEST(GaussBlur, RadiusOneWeights) {
    // An impulse on one row: 255 * {817, 496, 110} >> 11 around it.
    Bitmap32 line, out;
    Fill(&line, 21, 1, 0);
    std::memset(line.pixels + 10 * 4, 255, 4);
    ASSERT_TRUE(Bitmap32::GaussBlur(&line, &out, 1));
    // The products shift down to 101, 61 and 13. The picture is one row high, so the vertical
    // window holds only its centre weight, and dividing by that same weight leaves the values of
    // the horizontal pass unchanged.
    const int expect[] = {101, 61, 13, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(At(out, 10 + k, 0, 0), expect[k]) << k;
        EXPECT_EQ(At(out, 10 - k, 0, 3), expect[k]) << k;
    }

    // A constant 200: the weights sum to 2045, so 199 per pass inside; the
    // partial windows near the border divide by the weights used.
    Bitmap32 flat;
    Fill(&flat, 20, 16, 200);
    ASSERT_TRUE(Bitmap32::GaussBlur(&flat, &out, 1));
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            // A window of radius 1 reaches three pixels to each side, so only pixels at least that
            // far from every border see full weights. They lose in both passes: (200 * 2045) >> 11
            // is 199, and (199 * 2045) >> 11 is 198. Near a border one pass or both divide
            // exactly, which leaves 199 or 200.
            const bool inside = x >= 3 && x < 17 && y >= 3 && y < 13;
            const uint8_t v = At(out, x, y, 1);
            if (inside)
                EXPECT_EQ(v, 198) << x << "," << y;
            else
                EXPECT_TRUE(v == 199 || v == 200) << x << "," << y << " " << int(v);
        }
    EXPECT_EQ(Bitmap32::GaussBlur(&flat, &out, 0), 0);
    EXPECT_EQ(Bitmap32::GaussBlur(nullptr, &out, 1), 0);
    for (auto* b : {&line, &out, &flat})
        ReleasePixels(b);
}

// Blurring a picture into itself must give the same bytes as blurring into another record, so no
// pass may read pixels that it has already overwritten. The height of 5000 also rules out a column
// buffer of a small fixed size.
TEST(GaussBlur, InPlaceAndTallerThanAnyFixedColumn) {
    Bitmap32 src, into, self;
    ASSERT_TRUE(src.Create(5, 5000));
    Noise(&src, 3);
    ASSERT_TRUE(self.CopyFrom(&src));
    ASSERT_TRUE(Bitmap32::GaussBlur(&src, &into, 3));
    ASSERT_TRUE(Bitmap32::GaussBlur(&self, &self, 3));
    EXPECT_EQ(std::memcmp(into.pixels, self.pixels, into.byteSize), 0);
    for (auto* b : {&src, &into, &self})
        ReleasePixels(b);
}

// Blurs and bilinear scales of noise, pinned by digests taken from the plain
// pixel-by-pixel loops: pictures narrower than a window (every pixel at an
// end), about one window wide, and wider; enlarging, reducing and a used part.
TEST(Resample, BlurAndBilinearKeepTheirBytes) {
    // A used size of -1 means the whole picture; one row restricts it to 70 x 50 of 77 x 53. The
    // digests depend on the seed formula below and on the order in which Noise fills the bytes, so
    // changing either invalidates all of them.
    struct {
        uint32_t w, h;
        int radius;
        uint32_t tw, th;
        int usedW, usedH;
        uint64_t blur, bilinear;
    } cases[] = {
        {1, 1, 1, 3, 2, -1, -1, 0x900bc317fbbc7833ull, 0x12add4cb4570a545ull},
        {2, 9, 1, 5, 17, -1, -1, 0xcabde0a617fc0ac8ull, 0x607e1e225239a2dbull},
        {7, 7, 1, 14, 14, -1, -1, 0xef9f0ab00f8a770bull, 0x2fad27f55437c1e1ull},
        {15, 4, 2, 30, 8, -1, -1, 0x28fd808fec03475aull, 0x9b0e7e006b1e62f0ull},
        {16, 33, 2, 7, 5, -1, -1, 0x87e92903dba1de17ull, 0x6396d4e7f4faa268ull},
        {41, 29, 2, 82, 58, -1, -1, 0xde9a8ea1690d0e81ull, 0x85f49c49131abbf5ull},
        {77, 53, 1, 155, 107, 70, 50, 0xa34c93fd4d99331aull, 0x45e9ac0d7db6f16eull},
        {410, 310, 2, 820, 620, -1, -1, 0xf9ce49d180756ac0ull, 0x6a9cdb1412449b75ull},
        {300, 200, 5, 1, 1, -1, -1, 0x2a304a3d079ba28dull, 0xf58b9297710bdbd6ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.radius);
        Bitmap32 src, blur, scaled;
        ASSERT_TRUE(src.Create(c.w, c.h));
        Noise(&src, c.w * 31 + c.h);
        ASSERT_TRUE(Bitmap32::GaussBlur(&src, &blur, c.radius));
        ASSERT_TRUE(scaled.Create(c.tw, c.th));
        ASSERT_TRUE(Bitmap32::ScaleBilinear(&src, &scaled, c.tw, c.th, c.usedW, c.usedH));
        EXPECT_EQ(PixelDigest(blur), c.blur);
        EXPECT_EQ(PixelDigest(scaled), c.bilinear);
        for (auto* b : {&src, &blur, &scaled})
            ReleasePixels(b);
    }
}

// A source pixel's weight is 1024 times the area it covers. A whole 2 x 2 block therefore divides
// by 4 * 1024 = 4096, which makes the result the plain mean: 130 / 4 = 32 for the first target
// pixel.
TEST(ShrinkArea, WeightsOfWholeAndSplitPixels) {
    Plane8 src, dst;
    ASSERT_TRUE(src.Create(4, 4));
    for (int i = 0; i < 16; ++i)
        src.pixels[i] = uint8_t(i * 13);
    ASSERT_TRUE(src.ShrinkArea(&dst, 2, 2));  // whole 2 x 2 blocks, divisor 4096
    EXPECT_EQ(dst.pixels[0], (0 + 13 + 52 + 65) / 4);
    EXPECT_EQ(dst.pixels[3], (10 + 11 + 14 + 15) * 13 / 4);

    // 3 -> 2: the middle pixel is split 512 / 512 each way; divisor
    // int(1.5 * 1024 * 1.5) = 2304 = the weights of a target pixel.
    Plane8 three;
    Fill(&three, 3, 3, 200);
    three.pixels[4] = 0;
    ASSERT_TRUE(three.ShrinkArea(&dst, 2, 2));
    // Top-left: 200 * (1024 + 512 + 512) + 0 * 256, divided by 2304.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dst.pixels[i], 200 * 2048 / 2304) << i;

    EXPECT_EQ(three.ShrinkArea(&dst, 4, 2), 0);  // reduction only
    EXPECT_EQ(three.ShrinkArea(&three, 2, 2), 0);
    for (auto* p : {&src, &dst, &three})
        ReleasePixels(p);
}

TEST(ShrinkArea, WidePlanesKeepEveryColumn) {
    // A single-precision running boundary drifts on wide planes and left the
    // last columns of 9252 -> 9025 empty; the fixed 40000 accumulators bounded
    // the width; a 32-bit sum overflowed once a pixel covered a large area.
    struct {
        // The rows match the three faults above in order. In the last one the weights alone add up
        // to 9,000,000 * 1024, more than twice what 32 bits can hold.
        uint32_t sw, sh, tw, th;
    } cases[] = {{9252, 1, 9025, 1}, {50000, 2, 45001, 1}, {3000, 3000, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        Plane8 src, dst;
        Fill(&src, c.sw, c.sh, 200);
        ASSERT_TRUE(src.ShrinkArea(&dst, c.tw, c.th));
        ASSERT_EQ(dst.width, c.tw);
        // A value of 199 is allowed for truncation, while an empty or partly filled column falls
        // well below it.
        for (uint32_t i = 0; i < c.tw * c.th; ++i)
            ASSERT_GE(dst.pixels[i], 199) << i;
        ReleasePixels(&src);
        ReleasePixels(&dst);
    }
}

// The weight depends on the distance divided by the scale, without its sign: -2 at scale 2 equals
// 1 at scale 1. At two scales and beyond it is 0.
TEST(CubicWeight, PinnedPoints) {
    struct {
        float d, s, expect;
    } cases[] = {
        {0, 1, 5.34f}, {1, 1, 0.33f}, {2, 1, 0}, {-2, 2, 0.33f}, {3, 1, 0}, {0.5f, 1, 3.50625f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CubicWeight(c.d, c.s), c.expect, 1e-5f) << c.d << " / " << c.s;
    EXPECT_EQ(CeilFloat(1.2f), 2.0f);
    // The ceiling goes towards positive infinity for negative values too, so -1.2 becomes -1 and
    // not -2.
    EXPECT_EQ(CeilFloat(-1.2f), -1.0f);
    EXPECT_EQ(CeilFloat(3.0f), 3.0f);
}

// Runs each operation once on a single thread and once with the machine's processor count. The
// bytes must match, so no result may depend on how the rows are divided between threads.
TEST(Resample, SameBytesAtAnyThreadCount) {
    Bitmap32 src;
    ASSERT_TRUE(src.Create(1500, 900));
    Noise(&src, 11);
    Plane8 plane;
    ASSERT_TRUE(plane.FromRedChannel(&src));
    Bitmap32 blur[2], scaled[2], bilinear[2];
    Plane8 shrunk[2], resized[2];
    for (int run = 0; run < 2; ++run) {
        // Lives for one round of the loop, so each limit covers exactly the calls of its own run.
        plat::ParallelismLimit limit(run == 0 ? 1 : plat::ProcessorCount());
        ASSERT_TRUE(Bitmap32::GaussBlur(&src, &blur[run], 2));
        ASSERT_TRUE(src.ScaleTo(&scaled[run], 700, 500, 2, nullptr));
        // The other calls size their targets themselves; this one has to be created before
        // ScaleBilinear.
        ASSERT_TRUE(bilinear[run].Create(2000, 1000));
        ASSERT_TRUE(Bitmap32::ScaleBilinear(&src, &bilinear[run], 2000, 1000));
        ASSERT_TRUE(plane.ShrinkArea(&shrunk[run], 1111, 333));
        ASSERT_TRUE(plane.ResizeTo(&resized[run], 2222, 1333));
    }
    EXPECT_EQ(std::memcmp(blur[0].pixels, blur[1].pixels, blur[0].byteSize), 0);
    EXPECT_EQ(std::memcmp(scaled[0].pixels, scaled[1].pixels, scaled[0].byteSize), 0);
    EXPECT_EQ(std::memcmp(bilinear[0].pixels, bilinear[1].pixels, bilinear[0].byteSize), 0);
    EXPECT_EQ(std::memcmp(shrunk[0].pixels, shrunk[1].pixels, shrunk[0].byteSize), 0);
    EXPECT_EQ(std::memcmp(resized[0].pixels, resized[1].pixels, resized[0].byteSize), 0);
    ReleasePixels(&src);
    ReleasePixels(&plane);
    for (int i = 0; i < 2; ++i) {
        ReleasePixels(&blur[i]);
        ReleasePixels(&scaled[i]);
        ReleasePixels(&bilinear[i]);
        ReleasePixels(&shrunk[i]);
        ReleasePixels(&resized[i]);
    }
}

}  // namespace
