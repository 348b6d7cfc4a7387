/*
 * Holds the row kernels to plain scalar models written out beside them, asking for exact equality
 * of results. MakeRows turns a seed into repeatable input, so a failing width and seed can be run
 * again. GrainReference serves the first test twice, for grain on a colour row and for the merge
 * rebuild that ends with grain. The colour tables must be built before either model or kernel
 * reads them, which the first test does at its start. The other tests compare a window search with
 * a brute-force scan, noise bytes with eight separate generators, and float conversion with its
 * one-value form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/EnlargeHelp.h"
#include "engine/GrainRandom.h"
#include "engine/MergeRows.h"
#include "imagecore/ColourPipeline.h"

// The row kernels against the per-pixel conversions they stand for, on
// widths around the vector width (the last pixels take the plain path) and
// on pixels from every corner of the 16-bit range, where the clamps act.
namespace {

// One row of test input: four 16-bit values per pixel in pixels, and one entry per pixel in each
// of the other vectors.
struct Rows {
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> luma, noise;
    std::vector<uint64_t> colours;  // Cr, Cb, Y and a grey byte
};

Rows MakeRows(uint32_t w, uint32_t seed) {
    Rows r;
    r.pixels.resize(size_t(w) * 4);
    r.luma.resize(w);
    r.noise.resize(w);
    r.colours.resize(w);
    const uint16_t corners[] = {0, 1, 255, 32640, 32767, 32768, 32896, 65280, 65534, 65535};
    for (uint32_t i = 0; i < w * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits choose the source: values 0 to 3 of 16, about a quarter of the draws,
        // take one of the ten corner values, the rest take sixteen bits of the seed.
        r.pixels[i] = (seed >> 28) < 4 ? corners[(seed >> 8) % 10] : uint16_t(seed >> 12);
    }
    for (uint32_t x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        r.luma[x] = uint8_t(seed >> 24);
        r.noise[x] = uint8_t(seed >> 16);
        uint16_t c[4];
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            c[k] = (seed >> 28) < 4 ? corners[(seed >> 8) % 10] : uint16_t(seed >> 12);
        }
        // The grey slot is later used as an index into SrgbToLinearTable, so it is cut to a byte.
        // The other three slots keep their full 16 bits.
        c[kMergeGreySlot] &= 0xFF;
        std::memcpy(&r.colours[x], c, sizeof c);
    }
    return r;
}

int32_t Offset(uint8_t noise, int32_t strength) {
    // A noise byte of 128 means no change. The division drops the fraction toward zero: noise 100
    // at strength 50 gives -28 * 50 / 100 = -14, while noise 127 gives -50 / 100 = 0.
    return int32_t((int64_t(noise) - 128) * strength / 100);
}

void GrainReference(uint16_t* p, uint8_t noise, int32_t strength) {
    PixelToYCbCr16(p);
    // Grain is added on the 8-bit sRGB scale, not to the linear luma. The clamp to 0..255 keeps
    // the sum a valid index for the way back to linear.
    const int64_t v = Offset(noise, strength) + int64_t(LinearToSrgbTable[p[2]]);
    p[2] = SrgbToLinearTable[std::clamp<int64_t>(v, 0, 255)];
    PixelFromYCbCr16(p);
}

}  // namespace

TEST(MergeRows, EveryKernelAsThePerPixelConversions) {
    BuildColourTables();
    const int32_t strengths[] = {0, 50, 100, 300, -70};
    for (uint32_t w : {1u, 7u, 8u, 9u, 16u, 23u, 64u, 101u}) {
        for (int32_t strength : strengths) {
            // Adding 1000 keeps the seed term positive for the negative strength: -70 gives 930.
            const Rows in = MakeRows(w, w * 131 + uint32_t(strength + 1000));
            int32_t offsets[256];
            GrainOffsets(strength, offsets);

            // The luma bytes and merge colours of a row in colour, blended
            // between two rows at the ends and in between.
            const Rows lower = MakeRows(w, w * 7 + 3);
            for (int32_t f : {0, 1, 85, 171, 255, 256}) {
                std::vector<uint8_t> y8(w);
                std::vector<uint64_t> colours(w);
                LumaAndColourRow(in.pixels.data(), lower.pixels.data(), f, w, y8.data(), colours.data());
                for (uint32_t x = 0; x < w; ++x) {
                    uint16_t q[4];
                    for (uint32_t c = 0; c < 4; ++c) {
                        const int32_t u = in.pixels[x * 4 + c], l = lower.pixels[x * 4 + c];
                        // The weight f counts in 256ths, so 0 keeps the upper row and 256 gives
                        // the lower one exactly. With u 1000, l 2000 and f 85 the step is 85000 >>
                        // 8 = 332, giving 1332. The shift rounds down for negative differences
                        // too: u 1, l 0 and f 1 give 0.
                        q[c] = uint16_t(u + (((l - u) * f) >> 8));
                    }
                    // This has to be taken before PixelToYCbCr16 overwrites q, because the merge
                    // colour keeps the blended channels unconverted. Its grey comes from the 6:3:1
                    // weights, whereas the luma byte checked below comes from the converted
                    // pixel's third value.
                    const uint16_t want[4] = {q[0], q[1], q[2], LinearToSrgbTable[(6 * q[1] + 3 * q[2] + q[0]) / 10]};
                    PixelToYCbCr16(q);
                    ASSERT_EQ(y8[x], LinearToSrgbTable[q[2]]) << "w " << w << " x " << x << " f " << f;
                    ASSERT_EQ(std::memcmp(&colours[x], want, 8), 0) << "w " << w << " x " << x << " f " << f;
                }
            }

            // Grain on a row in colour keeps its alpha.
            std::vector<uint16_t> grained = in.pixels, expected = in.pixels;
            GrainRow(grained.data(), w, in.noise.data(), offsets);
            for (uint32_t x = 0; x < w; ++x)
                GrainReference(&expected[x * 4], in.noise[x], strength);
            ASSERT_EQ(grained, expected) << "grain, w " << w << " strength " << strength;

            // The merge's rebuild: left in luma-chroma, back to colour, and
            // back to colour with the grain.
            for (int way = 0; way < 3; ++way) {
                // The row starts filled with 7, so a value the kernel fails to write, alpha
                // included, shows up as a difference.
                std::vector<uint16_t> row(size_t(w) * 4, 7), want(size_t(w) * 4);
                // Passing noise bytes selects the grained result even though the last argument is
                // then false; that argument is true only for plain colour.
                MergeFinishRow(row.data(), w, in.luma.data(), in.colours.data(), way == 2 ? in.noise.data() : nullptr,
                               offsets, way == 1);
                for (uint32_t x = 0; x < w; ++x) {
                    uint16_t* p = &want[x * 4];
                    uint16_t c[4];
                    std::memcpy(c, &in.colours[x], sizeof c);
                    // Each channel moved by the plane byte's distance from
                    // the colour's grey byte, in linear values.
                    const int32_t shift = SrgbToLinearTable[in.luma[x]] - SrgbToLinearTable[c[kMergeGreySlot]];
                    for (int k = 0; k < 3; ++k)
                        p[k] = uint16_t(std::clamp(int32_t(c[k]) + shift, 0, 65535));
                    p[3] = 65535;
                    if (way == 0)
                        PixelToYCbCr16(p);
                    if (way == 2)
                        GrainReference(p, in.noise[x], strength);
                }
                ASSERT_EQ(row, want) << "merge way " << way << ", w " << w << " strength " << strength;
            }
        }
    }
}

TEST(MergeRows, NearestColoursTakesTheFirstNearestInRowOrder) {
    // Few luma levels, so that equal differences are common; windows on the
    // vector path (up to 256 pixels) and beyond it.
    for (int32_t r : {1, 2, 7, 8}) {
        // The window is side by side pixels: r 7 gives 15 * 15 = 225, within the vector path, and
        // r 8 gives 17 * 17 = 289, beyond it.
        const int32_t side = 2 * r + 1;
        for (int64_t n : {int64_t(1), int64_t(15), int64_t(16), int64_t(47)}) {
            const int64_t width = n + 2 * r;
            std::vector<std::vector<uint8_t>> y8(static_cast<size_t>(side), std::vector<uint8_t>(static_cast<size_t>(width)));
            std::vector<std::vector<uint64_t>> colours(static_cast<size_t>(side),
                                                      std::vector<uint64_t>(static_cast<size_t>(width)));
            std::vector<uint8_t> want(static_cast<size_t>(n));
            uint32_t seed = uint32_t(r * 1000 + n);
            auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
            for (int32_t k = 0; k < side; ++k)
                for (int64_t x = 0; x < width; ++x) {
                    // Stored lumas are 100, 103 up to 121 and wanted ones 101, 104 up to 122, so
                    // no pair is equal. For 104, a 103 is at distance 1 and a 106 at distance 2,
                    // which makes both the ranking and the ties matter.
                    y8[size_t(k)][size_t(x)] = uint8_t(100 + (next() >> 29) * 3);
                    // Each colour is unique to its row and column, since x stays below 1000. A
                    // wrong choice among equally near pixels is therefore visible, and the large
                    // values also reach the upper 32 bits.
                    colours[size_t(k)][size_t(x)] = uint64_t(k * 1000 + x) << 20 | uint64_t(x);
                }
            for (auto& v : want)
                v = uint8_t(101 + (next() >> 29) * 3);
            std::vector<const uint8_t*> y8Rows;
            std::vector<const uint64_t*> colourRows;
            for (int32_t k = 0; k < side; ++k) {
                // The row pointers start r pixels in, so the window of output 0 can reach r pixels
                // to the left, and that of output n - 1 r pixels to the right, without leaving the
                // row.
                y8Rows.push_back(y8[size_t(k)].data() + r);
                colourRows.push_back(colours[size_t(k)].data() + r);
            }
            std::vector<uint64_t> found(static_cast<size_t>(n));
            ASSERT_EQ(NearestColours(want.data(), y8Rows.data(), colourRows.data(), r, 0, n, found.data()), 1);
            for (int64_t x = 0; x < n; ++x) {
                int32_t best = 999;
                uint64_t expected = 0;
                for (int32_t k = 0; k < side; ++k)
                    for (int64_t c = x; c <= x + 2 * r; ++c) {
                        // Here c indexes the unshifted storage, so x to x + 2r is the window from
                        // x - r to x + r as the kernel sees it.
                        const int32_t d = std::abs(int32_t(y8[size_t(k)][size_t(c)]) - want[size_t(x)]);
                        // The strict comparison keeps the earliest of equal distances, with rows
                        // scanned from the top and each row from the left. Using <= would choose
                        // the last one instead.
                        if (d < best) {
                            best = d;
                            expected = colours[size_t(k)][size_t(c)];
                        }
                    }
                ASSERT_EQ(found[size_t(x)], expected) << "r " << r << " n " << n << " x " << x;
            }
        }
    }
}

TEST(MergeRows, GrainNoiseBytesAsEightGeneratorStreams) {
    uint8_t magnitude[32768];
    // Magnitudes stay below 25, so the noise bytes lie between 104 and 152 and neither sign can
    // wrap. The table has one entry for each 15-bit draw.
    for (int v = 0; v < 32768; ++v)
        magnitude[v] = uint8_t((v * 7 + v / 300) % 25);
    const GrainRandom::Jump leap = GrainRandom::LeapOf(14);
    uint32_t states[8];
    GrainRandom lanes[8];
    for (int j = 0; j < 8; ++j) {
        states[j] = 0x9E3779B9u * uint32_t(j + 1);
        lanes[j].Seed(states[j]);
    }
    std::vector<uint8_t> out(72);
    GrainNoiseBytes(states, leap.mul, leap.add, magnitude, out.data(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // Byte i belongs to stream i % 8, so the 72 bytes are nine rounds over the eight streams.
        GrainRandom& g = lanes[i % 8];
        // The order of draws is part of the result: the first picks the magnitude, the low bit of
        // the second picks the sign, and then the stream leaps. A magnitude of 10 gives 138 for an
        // odd second draw and 118 for an even one.
        const int32_t first = g.Next();
        const int32_t sign = g.Next() & 1;
        g.Leap(leap);
        ASSERT_EQ(out[i], uint8_t(sign ? 128 + magnitude[first] : 128 - magnitude[first])) << i;
    }
    // The kernel must also write the advanced states back, so that another call would carry on
    // where this one stopped.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(states[j], lanes[j].State()) << j;
}

// Network outputs to bytes against NetworkValueToByte: the values on either
// side of every byte's boundary (where a float product would round across),
// the ends of the range, NaN and the infinities, at lengths around the
// vector width.
TEST(MergeRows, NetworkValuesToBytesAsTheOneValueConversion) {
    std::vector<float> values;
    for (int k = 0; k <= 256; ++k) {
        const float at = float(k) / 255.0f;
        // Each boundary k / 255 goes in with its nearest float neighbour below and above; k 256
        // adds a group just past 1.
        values.insert(values.end(), {at, std::nextafter(at, -1.0f), std::nextafter(at, 2.0f)});
    }
    const float inf = std::numeric_limits<float>::infinity();
    values.insert(values.end(), {0.0f, -0.0f, -1e-30f, 1e-30f, 1.0f, 1.5f, 1e30f, -1e30f, inf, -inf,
                                 std::numeric_limits<float>::quiet_NaN()});
    // The shorter lengths walk the list in whole pieces and leave out a remainder shorter than n.
    // The last length takes the full list in one call, so the special values at its end are still
    // covered.
    for (uint64_t n : {uint64_t(1), uint64_t(7), uint64_t(8), uint64_t(9), uint64_t(17), uint64_t(values.size())})
        for (uint64_t start = 0; start + n <= values.size(); start += n) {
            std::vector<uint8_t> out(n);
            NetworkValuesToBytes(values.data() + start, n, out.data());
            for (uint64_t i = 0; i < n; ++i)
                ASSERT_EQ(out[i], NetworkValueToByte(values[start + i])) << values[start + i];
        }
}
