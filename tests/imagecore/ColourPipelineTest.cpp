/*
 * Checks the colour path from 8-bit BGRA records through lookup tables into 16-bit linear working
 * records and back, by plain conversion, error diffusion or scaling. Exact results are compared
 * with table entries, with sums worked out here, or with a simple serial version of the diffusion.
 * The lookup tables are shared by the whole process and must be built before a test reads them
 * directly. Noise comes from fixed seeds, so a failure repeats. The later tests cover the in-place
 * changes to luma and chroma, HSL, sRGB and grey.
 */
#include "imagecore/ColourPipeline.h"
#include "imagecore/Resample.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A record filled with seeded noise; `extremes` mixes in pure black, white and
// saturated values so that the clamps of the conversions are reached.
void FillNoise(Bitmap64* b, uint32_t w, uint32_t h, uint32_t seed, bool extremes) {
    // ASSERT_TRUE returns from the function it stands in, which therefore has to return void; the
    // record comes back through the pointer.
    ASSERT_TRUE(b->Create(w, h));
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size_t(w) * h * 4; ++i) {
        uint32_t r = rng();
        uint16_t v = uint16_t(r);
        // About one value in five becomes an extreme. The choice uses the upper bits of r, while
        // the ordinary value uses the lower 16.
        if (extremes && (r >> 16) % 5 == 0)
            v = (r >> 20) & 1 ? 65535 : 0;
        b->pixels[i] = v;
    }
}

void FillNoise(Bitmap32* b, uint32_t w, uint32_t h, uint32_t seed) {
    ASSERT_TRUE(b->Create(w, h));
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size_t(w) * h * 4; ++i)
        b->pixels[i] = uint8_t(rng());
}

// The plain walk of the diffusion: row by row, each error added into the
// working record itself, every addition clamped.
void PlainWalkToBitmap32(Bitmap64* src, Bitmap32* dst) {
    // Destroys src: the errors are added into its pixels, so callers pass a copy.
    ASSERT_TRUE(dst->Create(src->width, src->height));
    const uint32_t w = src->width, h = src->height;
    // Undoes the mix of the way in: 1 / 0.958839 is about 1.04293 for blue and 1 / 0.715146 about
    // 1.39832 for red. A strong green can push the result out of range: c = 1000, g = 50000, k =
    // 0.39832 gives about -18517, clamped to 0.
    auto mix = [](int c, int g, double k) {
        int v = int(double(c) + k * double(c - g));
        return v < 0 ? 0 : v > 65535 ? 65535 : v;
    };
    // The sum is made in int, since a 16-bit sum would wrap. Clamping at every addition makes the
    // order count: 65000 + 1000 - 1000 ends at 64535, but 65000 - 1000 + 1000 at 65000. A faster
    // walk must add the errors in this same order to give equal bytes.
    auto add = [&](uint32_t x, uint32_t y, int c, int e) {
        uint16_t& s = src->pixels[(size_t(y) * w + x) * 4 + c];
        int v = s + e;
        s = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // By now the pixels to the left, above and above left have added their errors, so this
            // value is final. Walking in another order would read it too early.
            uint16_t* p = src->pixels + (size_t(y) * w + x) * 4;
            int ch[3] = {mix(p[0], p[1], 0.0429289), p[1], mix(p[2], p[1], 0.39832)};
            uint8_t* o = dst->pixels + (size_t(y) * w + x) * 4;
            for (int c = 0; c < 3; ++c)
                o[c] = LinearToSrgbTable[ch[c]];
            o[3] = uint8_t(p[3] >> 8);
            // A pixel in the last column or the last row passes on nothing, not even to the
            // neighbour it still has. Pictures one pixel wide or high therefore diffuse no error
            // at all.
            if (x + 1 == w || y + 1 == h)
                continue;
            for (int c = 0; c < 3; ++c) {
                // The error is what the byte lost, measured after the mix is undone but added to
                // the neighbours' mixed values. The shares are 2/5, 2/5 and 1/5, each truncated
                // toward zero: e = 7 sends on 2, 2 and 1, and the remaining 2 is dropped.
                int e = ch[c] - SrgbToLinearTable[o[c]];
                add(x + 1, y, c, (2 * e) / 5);
                add(x, y + 1, c, (2 * e) / 5);
                add(x + 1, y + 1, c, e / 5);
            }
        }
}

// The sizes are compared first, so that memcmp never reads past the smaller record.
bool SameBytes(const Bitmap32& a, const Bitmap32& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels, b.pixels, a.byteSize) == 0;
}
bool SameBytes(const Bitmap64& a, const Bitmap64& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels, b.pixels, a.byteSize) == 0;
}

TEST(ColourTables, PinnedEntries) {
    BuildColourTables();
    BuildColourTables();  // a second call changes nothing
    // The got fields copy the table entries as this array is initialised, so the tables must be
    // built before it. Byte 255 maps to 64955, not 65535: an 8-bit white is not full scale in the
    // working values.
    struct {
        const char* table;
        int index, value, got;
    } cases[] = {
        {"SrgbToLinear", 0, 0, SrgbToLinearTable[0]},
        {"SrgbToLinear", 10, 198, SrgbToLinearTable[10]},  // below the linear threshold
        {"SrgbToLinear", 255, 64955, SrgbToLinearTable[255]},
        {"AdobeGammaToLinear", 0, 0, AdobeGammaToLinearTable[0]},
        {"AdobeGammaToLinear", 255, 64974, AdobeGammaToLinearTable[255]},
        {"LinearToSrgb", 0, 0, LinearToSrgbTable[0]},
        {"LinearToSrgb", 65535, 255, LinearToSrgbTable[65535]},  // 256 clamped
        {"LinearToAdobeGamma", 65535, 255, LinearToAdobeGammaTable[65535]},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.value) << c.table << "[" << c.index << "]";
}

TEST(ColourTables, EveryByteSurvivesTheRoundTrip) {
    BuildColourTables();
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(LinearToSrgbTable[SrgbToLinearTable[v]], v) << v;
        // The Adobe way out truncates where the way in rounds: v or v - 1.
        EXPECT_NEAR(LinearToAdobeGammaTable[AdobeGammaToLinearTable[v]], v, 1) << v;
    }
}

TEST(ColourTables, BuiltOnceUnderConcurrentCallers) {
    // Every caller must return with complete tables, whoever builds them.
    std::vector<plat::CThread> threads(8);
    // Each thread writes only its own element, and the elements are read after all joins, so no
    // lock is needed. The -1 would expose a thread that stored nothing.
    std::vector<int> seen(threads.size(), -1);
    for (size_t i = 0; i < threads.size(); ++i)
        ASSERT_TRUE(threads[i].Start([&, i] {
            BuildColourTables();
            seen[i] = SrgbToLinearTable[255] + LinearToSrgbTable[65535];
        }));
    for (auto& t : threads)
        t.Join();
    for (int s : seen)
        EXPECT_EQ(s, 64955 + 255);
}

TEST(ColourPipeline, GreyAndAlphaSurviveTheWayInAndOut) {
    Bitmap32 in;
    ASSERT_TRUE(in.Create(256, 1));
    for (int v = 0; v < 256; ++v) {
        uint8_t* p = in.pixels + v * 4;
        p[0] = p[1] = p[2] = uint8_t(v);
        p[3] = uint8_t(v);
    }
    Bitmap64 work;
    ASSERT_TRUE(work.FromBitmap32(&in, kColourModeSrgb));
    for (int v = 0; v < 256; ++v) {
        const uint16_t* w = work.pixels + v * 4;
        // Alpha is scaled by 256, with 255 raised to full: 254 gives 65024, whose high byte is 254
        // again. That is why alpha must return exactly while the colours may be off by one.
        EXPECT_EQ(w[3], v == 255 ? 0xFFFF : v * 256) << "alpha " << v;
        uint8_t out[4];
        WorkingPixelToBgra8(w, out);
        // Grey has to stay neutral exactly. The mix weights add up to at most 1.000005, an excess
        // below 1 even at 65535, so truncation brings blue and red back to green's value.
        EXPECT_EQ(out[0], out[1]) << v;
        EXPECT_EQ(out[2], out[1]) << v;
        EXPECT_NEAR(out[1], v, 1) << v;
        EXPECT_EQ(out[3], v) << "alpha " << v;
    }
    ReleasePixels(&in);
    ReleasePixels(&work);
}

TEST(ColourPipeline, MixIntoTheWorkingSpace) {
    Bitmap32 in;
    ASSERT_TRUE(in.Create(1, 1));
    const uint8_t bgra[4] = {10, 200, 255, 128};
    std::memcpy(in.pixels, bgra, 4);
    Bitmap64 work;
    ASSERT_TRUE(work.Create(1, 1));
    ASSERT_TRUE(SrgbToWorking(&in, &work));
    const double b = SrgbToLinearTable[10], g = SrgbToLinearTable[200], r = SrgbToLinearTable[255];
    // The products are summed as doubles and truncated, not rounded; green passes through unmixed.
    EXPECT_EQ(work.pixels[0], int(b * 0.958839 + g * 0.041166));
    EXPECT_EQ(work.pixels[1], int(g));
    EXPECT_EQ(work.pixels[2], int(r * 0.715146 + g * 0.284856));
    EXPECT_EQ(work.pixels[3], 32768);

    // Colour mode 2 linearises without the mix.
    Bitmap64 adobe;
    ASSERT_TRUE(adobe.FromBitmap32(&in, kColourModeAdobeRgb));
    EXPECT_EQ(adobe.pixels[0], SrgbToLinearTable[10]);
    EXPECT_EQ(adobe.pixels[2], SrgbToLinearTable[255]);
    // Any other mode only allocates.
    Bitmap64 other;
    EXPECT_TRUE(other.FromBitmap32(&in, 7));
    EXPECT_EQ(other.width, 1u);

    // A destination with fewer pixels than the source is refused.
    Bitmap32 big;
    ASSERT_TRUE(big.Create(2, 1));
    // The source has two pixels and the destination one, so converting would write past the end.
    EXPECT_EQ(SrgbToWorking(&big, &work), 0);
    Bitmap32 empty;
    EXPECT_EQ(adobe.FromBitmap32(&empty, kColourModeSrgb), 0);
    ReleasePixels(&in);
    ReleasePixels(&big);
    ReleasePixels(&work);
    ReleasePixels(&adobe);
    ReleasePixels(&other);
}

TEST(ColourPipeline, PlainWayOutStaysInsideBothRecords) {
    Bitmap64 src;
    FillNoise(&src, 3, 2, 1, false);
    Bitmap32 dst;
    ASSERT_TRUE(dst.Create(4, 4));  // more pixels than the source: the rest is kept
    std::memset(dst.pixels, 0xAB, dst.byteSize);
    ASSERT_TRUE(src.ToBitmap32Plain(&dst));
    uint8_t expect[4];
    // The conversion runs over pixels as one flat sequence, not row by row: the source's last
    // pixel, number 5, lands at number 5 of the destination although their widths differ. Number 6
    // is the first to keep its 0xAB.
    WorkingPixelToBgra8(src.pixels + 5 * 4, expect);
    EXPECT_EQ(std::memcmp(dst.pixels + 5 * 4, expect, 4), 0);
    EXPECT_EQ(dst.pixels[6 * 4], 0xAB);
    ReleasePixels(&src);
    ReleasePixels(&dst);
}

TEST(ErrorDiffusion, OnePixelDiffusesNothing) {
    Bitmap64 src;
    FillNoise(&src, 1, 1, 2, false);
    Bitmap64 before;
    ASSERT_TRUE(before.CopyFrom(&src));
    Bitmap32 out, plain;
    // The only pixel lies in both the last column and the last row, so diffusion must equal the
    // plain conversion.
    ASSERT_TRUE(src.ToBitmap32(&out));
    ASSERT_TRUE(plain.Create(1, 1));
    ASSERT_TRUE(src.ToBitmap32Plain(&plain));
    EXPECT_TRUE(SameBytes(out, plain));
    EXPECT_TRUE(SameBytes(src, before));
    ReleasePixels(&src);
    ReleasePixels(&before);
    ReleasePixels(&out);
    ReleasePixels(&plain);
}

// The plain walk writes its errors into the working record; the conversion must
// give the same bytes and leave the record as it was, so saving twice gives one file.
TEST(ErrorDiffusion, MatchesThePlainWalkAndLeavesTheSourceAlone) {
    struct Size {
        uint32_t w, h;
        bool extremes;
    } sizes[] = {
        {2, 2, false},
        {2, 2, true},
        {7, 5, true},
        {600, 150, false},  // several tiles of the parallel walk, with partial ones
        {517, 300, true},
        {1, 300, true},
        {300, 1, true},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << (s.extremes ? " extremes" : ""));
        Bitmap64 src, walked;
        FillNoise(&src, s.w, s.h, s.w * 31 + s.h, s.extremes);
        // One copy is for the plain walk to spoil, the other stays as the reference for the source
        // being unchanged.
        ASSERT_TRUE(walked.CopyFrom(&src));
        Bitmap64 before;
        ASSERT_TRUE(before.CopyFrom(&src));

        Bitmap32 expected, first, second;
        // The plain walk reads the tables directly and does not build them, and here it runs
        // before any conversion.
        BuildColourTables();
        PlainWalkToBitmap32(&walked, &expected);
        ASSERT_TRUE(src.ToBitmap32(&first));
        EXPECT_TRUE(SameBytes(first, expected));
        EXPECT_TRUE(SameBytes(src, before));
        ASSERT_TRUE(src.ToBitmap32(&second));
        EXPECT_TRUE(SameBytes(second, first));
        for (auto* b : {&src, &walked, &before})
            ReleasePixels(b);
        for (auto* b : {&expected, &first, &second})
            ReleasePixels(b);
    }
}

TEST(ColourPipeline, LargeConversionIsTheSameAtAnyThreadCount) {
    Bitmap32 in;
    // Both sides are prime, so splitting the picture into equal tiles or bands leaves partial ones
    // at the edges.
    FillNoise(&in, 1999, 1201, 5);
    Bitmap64 work1, workN;
    Bitmap32 out1, outN, scaled1, scaledN;
    {
        // The limit lasts as long as this object, so the single-threaded conversions stay inside
        // the block and their results are declared outside it.
        plat::ParallelismLimit one(1);
        ASSERT_TRUE(work1.FromBitmap32(&in, kColourModeSrgb));
        ASSERT_TRUE(work1.ToBitmap32(&out1));
        PixelRect r{};
        ASSERT_TRUE(work1.ScaleToBitmap32(&scaled1, 700, 400, 2, &r));
    }
    ASSERT_TRUE(workN.FromBitmap32(&in, kColourModeSrgb));
    ASSERT_TRUE(workN.ToBitmap32(&outN));
    PixelRect r{};
    ASSERT_TRUE(workN.ScaleToBitmap32(&scaledN, 700, 400, 2, &r));
    EXPECT_TRUE(SameBytes(work1, workN));
    EXPECT_TRUE(SameBytes(out1, outN));
    EXPECT_TRUE(SameBytes(scaled1, scaledN));
    for (auto* b : {&in, &out1, &outN, &scaled1, &scaledN})
        ReleasePixels(b);
    ReleasePixels(&work1);
    ReleasePixels(&workN);
}

TEST(ColourPipeline, ScaledDisplayCopy) {
    Bitmap64 src;
    FillNoise(&src, 4, 2, 9, false);
    // With every alpha at 65535 the averaged alpha is 65535 too, so the comparison below turns on
    // the colours.
    for (size_t i = 3; i < 32; i += 4)
        src.pixels[i] = 0xFFFF;
    Bitmap32 dst;
    PixelRect r{};
    // Same size: the plain conversion, and the empty rectangle is written back.
    ASSERT_TRUE(src.ScaleToBitmap32(&dst, 4, 2, 1, &r));
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(r.bottom, 2);
    uint8_t px[4];
    WorkingPixelToBgra8(src.pixels + 6 * 4, px);
    EXPECT_EQ(std::memcmp(dst.pixels + 6 * 4, px, 4), 0);

    // Half size with 2 x 2 samples: the 16-bit mean, then the way out.
    ASSERT_TRUE(src.ScaleToBitmap32(&dst, 2, 1, 2, &r));
    ASSERT_EQ(dst.width, 2u);
    uint16_t mean[4];
    // Pixels 2, 3, 6 and 7 are the right-hand 2 x 2 block of the 4 x 2 source, which becomes
    // target pixel 1, at byte offset 4. Four 16-bit values can add up to 262140, hence the wider
    // sum.
    for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (int p : {2, 3, 6, 7})
            sum += src.pixels[p * 4 + c];
        mean[c] = uint16_t(sum / 4);
    }
    WorkingPixelToBgra8(mean, px);
    EXPECT_EQ(std::memcmp(dst.pixels + 4, px, 4), 0);

    // The right edge, 5, lies beyond the source's width of 4: such a rectangle is refused, not cut
    // to fit.
    PixelRect outside{2, 0, 5, 2};
    EXPECT_EQ(src.ScaleToBitmap32(&dst, 2, 1, 1, &outside), 0);
    ReleasePixels(&src);
    ReleasePixels(&dst);
}

TEST(ColourPipeline, AdobeRgbToSrgbInPlace) {
    Bitmap32 b;
    ASSERT_TRUE(b.Create(3, 1));
    const uint8_t px[12] = {255, 255, 255, 77, 0, 0, 0, 200, 0, 0, 255, 9};
    std::memcpy(b.pixels, px, 12);
    ASSERT_TRUE(AdobeRgbToSrgb8(&b));
    // White and black stay (near) white and black; alpha is untouched.
    for (int c = 0; c < 3; ++c) {
        // A white byte linearises to 64974, short of full scale, so the way back is allowed to end
        // slightly below 255.
        EXPECT_GE(b.pixels[c], 253);
        EXPECT_EQ(b.pixels[4 + c], 0);
    }
    EXPECT_EQ(b.pixels[3], 77);
    EXPECT_EQ(b.pixels[7], 200);
    EXPECT_EQ(b.pixels[11], 9);
    // Adobe red lies outside sRGB: its green and blue clamp to 0.
    EXPECT_EQ(b.pixels[10], 255);
    EXPECT_EQ(b.pixels[8], 0);
    EXPECT_EQ(b.pixels[9], 0);
    ReleasePixels(&b);
}

TEST(ColourPipeline, LumaChroma) {
    Bitmap32 b;
    ASSERT_TRUE(b.Create(2, 1));
    const uint8_t px[8] = {255, 255, 255, 40, 30, 120, 220, 50};
    std::memcpy(b.pixels, px, 8);
    b.ToYCbCr();
    EXPECT_EQ(b.pixels[2], 255);  // Y
    EXPECT_EQ(b.pixels[1], 128);  // Cb
    EXPECT_EQ(b.pixels[0], 128);  // Cr
    EXPECT_EQ(b.pixels[3], 40);
    // Y = (306 * 220 + 601 * 120 + 117 * 30) >> 10 = 139; Cb = ((30 - 139) * 579 >> 10) + 128
    // = -62 + 128 (the shift rounds toward minus infinity); Cr = ((220 - 139) * 730 >> 10) + 128.
    EXPECT_EQ(b.pixels[6], 139);
    EXPECT_EQ(b.pixels[5], 66);
    EXPECT_EQ(b.pixels[4], 185);
    b.FromYCbCr();
    EXPECT_EQ(std::memcmp(b.pixels, px, 4), 0);
    // Each shift drops a fraction, so a coloured pixel may come back up to 2 off, while white
    // returns exactly.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(b.pixels[4 + c], px[4 + c], 2);
    ReleasePixels(&b);

    Bitmap64 w;
    ASSERT_TRUE(w.Create(1, 1));
    const uint16_t white[4] = {65535, 65535, 65535, 1234};
    std::memcpy(w.pixels, white, 8);
    w.ToYCbCr();
    EXPECT_EQ(w.pixels[2], 65535);
    EXPECT_EQ(w.pixels[1], 32768);
    EXPECT_EQ(w.pixels[0], 32768);
    w.FromYCbCr();
    EXPECT_EQ(std::memcmp(w.pixels, white, 8), 0);
    ReleasePixels(&w);
}

TEST(ColourPipeline, Hsl) {
    // The second pixel is a red with a little more blue than green, so its hue lies just below the
    // full turn and must not go negative. In the third, blue is the largest channel.
    uint16_t px[12] = {0, 0, 65535, 7, 100, 0, 40000, 9, 30000, 20000, 10000, 5};
    RgbToHsl64(px, 3);
    EXPECT_EQ(px[2], 0);      // H of red
    EXPECT_EQ(px[1], 65535);  // S
    EXPECT_EQ(px[0], 32767);  // L
    EXPECT_EQ(px[3], 7);
    HslToRgb64(px, 3);
    const uint16_t back[12] = {0, 0, 65535, 7, 100, 0, 40000, 9, 30000, 20000, 10000, 5};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(px[i], back[i], 2) << i;

    uint16_t grey[4] = {4321, 0, 999, 77};  // S = 0: L into all three channels
    HslToRgb64(grey, 1);
    EXPECT_EQ(grey[0], 4321);
    EXPECT_EQ(grey[1], 4321);
    EXPECT_EQ(grey[2], 4321);
    EXPECT_EQ(grey[3], 77);
}

TEST(ColourPipeline, GreyPlane) {
    Bitmap64 src;
    ASSERT_TRUE(src.Create(2, 1));
    const uint16_t px[8] = {1000, 20000, 50000, 0, 65535, 65535, 65535, 0};
    std::memcpy(src.pixels, px, 16);
    Plane8 grey;
    ASSERT_TRUE(src.ToGreyPlane8(&grey));
    // Green, red and blue weigh 6, 3 and 1 tenths in linear values: (120000 + 150000 + 1000) / 10
    // = 27100, which the table then turns into a byte. The zero alpha plays no part.
    EXPECT_EQ(grey.pixels[0], LinearToSrgbTable[(6 * 20000 + 3 * 50000 + 1000) / 10]);
    EXPECT_EQ(grey.pixels[1], 255);
    ReleasePixels(&src);
    ReleasePixels(&grey);
}

}  // namespace
