/*
 * Works on rows of four-channel 16-bit pixels: blends two rows into one, takes a luma byte and a
 * colour for each pixel, and rebuilds pixels from a luma and a colour, with optional grain.
 * LumaAndColourRow makes the luma bytes and the colours, whose spare slot holds a grey byte;
 * NearestColours can pick, per pixel, the colour in a window whose luma is closest to a wanted
 * one; MergeFinishRow needs that grey byte to shift the colour to its luma. The public row
 * functions take an AVX2 form when the processor has it, else a per-pixel or plain loop, and keep
 * no state between calls except the caller's random states.
 */
#include "engine/MergeRows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/EnlargeHelp.h"
#include "engine/GrainRandom.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Thread.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The per-pixel forms: the reference, and the rows' last pixels.

inline void LumaAndColour(const uint16_t* u, const uint16_t* l, int32_t f, uint8_t* y8, uint64_t* colour) {
    // The blend takes f of 0 .. 256, where 256 gives the lower row exactly. The shift rounds down
    // for falling values too: upper 1000, lower 2000, f 64 gives 1250, while upper 1001, lower
    // 1000, f 128 gives 1000.
    uint16_t q[4];
    for (int c = 0; c < 4; ++c)
        q[c] = uint16_t(u[c] + (((int32_t(l[c]) - int32_t(u[c])) * f) >> 8));
    // The grey byte replaces whatever the blend left in this slot, and travels with the colour
    // until MergeFinish compares it with the wanted luma. The luma weights 306 + 601 + 117 make
    // 1024, so the table index cannot pass 65535.
    q[kMergeGreySlot] = GreyByte(q);
    *y8 = LinearToSrgbTable[(306 * q[2] + 601 * q[1] + 117 * q[0]) >> 10];
    std::memcpy(colour, q, sizeof q);
}


// Takes and returns B, G, R. The offset is added to Y as an sRGB byte, not as a linear value, so
// even an offset of 0 rounds Y to one of the 256 entries of SrgbToLinearTable.
inline void Grain(uint16_t* p, uint8_t noise, const int32_t* offsets) {
    PixelToYCbCr16(p);
    const int32_t v = offsets[noise] + LinearToSrgbTable[p[2]];
    p[2] = SrgbToLinearTable[v < 0 ? 0 : (v > 255 ? 255 : v)];
    PixelFromYCbCr16(p);
}

// The layout of the result depends on two arguments: with noise it is B, G, R whatever toColour
// says, because Grain converts back; without noise it is B, G, R for toColour and Cr, Cb, Y
// otherwise.
inline void MergeFinish(uint16_t* p, uint8_t luma, uint64_t colour, const uint8_t* noise, const int32_t* offsets,
                        bool toColour) {
    std::memcpy(p, &colour, sizeof colour);
    // The shift comes before the write to p[3], since it needs the grey byte that the colour still
    // carries.
    ShiftColour(p, GreyShift(uint8_t(p[kMergeGreySlot]), luma));
    p[3] = 65535;
    if (noise)
        Grain(p, *noise, offsets);
    else if (!toColour)
        PixelToYCbCr16(p);
}

// keys[i] = min(keys[i], |candidates[i] - wanted[i]| x 65536 + index), built
// for the baseline and for AVX2, chosen by the processor probe (no ifunc: the
// thread sanitizer cannot run a resolver before it starts). No library inline
// function is called: a shared copy could be emitted with AVX2 instructions.
#define NEAREST_LUMA_KEYS_BODY                                                        \
    for (int64_t i = 0; i < n; ++i) {                                                 \
        const int32_t diff = int32_t(candidates[i]) - int32_t(wanted[i]);             \
        const uint32_t key = (uint32_t(diff < 0 ? -diff : diff) << 16) | index;       \
        keys[i] = key < keys[i] ? key : keys[i];                                      \
    }
// With the difference in the high half and the index in the low half, one unsigned minimum settles
// both: the smaller difference wins, and of equal ones the smaller index. Difference 3 at index 7
// gives 196615, which beats difference 3 at index 8.
__attribute__((optimize("tree-vectorize"))) void NearestLumaKeysBase(const uint8_t* wanted, const uint8_t* candidates,
                                                                     int64_t n, uint32_t index, uint32_t* keys) {
    NEAREST_LUMA_KEYS_BODY
}
#if defined(__x86_64__)
// May only be called after UseAvx2 has said yes; the body is the same as the baseline's, so both
// give the same keys.
__attribute__((target("avx2"), optimize("tree-vectorize"))) void NearestLumaKeysAvx2(
    const uint8_t* wanted, const uint8_t* candidates, int64_t n, uint32_t index, uint32_t* keys) {
    NEAREST_LUMA_KEYS_BODY
}
#endif
#undef NEAREST_LUMA_KEYS_BODY

// The nearest colour of pixels x0 .. x1 - 1, one pixel at a time.
void NearestColoursFrom(const uint8_t* want, const uint8_t* const* y8Rows, const uint64_t* const* colourRows,
                        int32_t r, int64_t x0, int64_t x1, uint64_t* found) {
    // The window is inclusive at both ends, so the luma and colour rows must be readable r pixels
    // before x0 and r pixels past x1 - 1.
    for (int64_t x = x0; x < x1; ++x)
        found[x] = NearestColour(want[x], y8Rows, colourRows, 2 * r + 1, x - r, x + r);
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")

// Eight pixels as four vectors of 32-bit channels, the pixels in the order
// 0, 1, 4, 5, 2, 3, 6, 7 (what the 16-bit unpacks give); Store undoes it.
struct Eight {
    __m256i c[4];
};

// The registers hold pixels 0 .. 3 and 4 .. 7. Two rounds of interleaving bring equal channels
// together within each 128-bit half, and interleaving with zero widens them to 32 bits, which
// leaves room for signed differences and products.
inline Eight Load(const uint16_t* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i t0 = _mm256_unpacklo_epi16(a, b), t1 = _mm256_unpackhi_epi16(a, b);
    const __m256i u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
    const __m256i z = _mm256_setzero_si256();
    return {{_mm256_unpacklo_epi16(u0, z), _mm256_unpackhi_epi16(u0, z), _mm256_unpacklo_epi16(u1, z),
             _mm256_unpackhi_epi16(u1, z)}};
}

// The packs narrow with saturation to 0 .. 65535, and two interleaves rebuild whole pixels. The
// result is in memory order again only if the vectors still have the order Load gave them.
inline void Store(uint16_t* p, const Eight& e) {
    const __m256i u0 = _mm256_packus_epi32(e.c[0], e.c[1]), u1 = _mm256_packus_epi32(e.c[2], e.c[3]);
    const __m256i x = _mm256_unpacklo_epi16(u0, u1), y = _mm256_unpackhi_epi16(u0, u1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_unpacklo_epi16(x, y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), _mm256_unpackhi_epi16(x, y));
}

// The unpacks' pixel order; it is its own inverse.
inline __m256i Order() {
    return _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
}

// Eight bytes as 32-bit values in the pixels' order.
inline __m256i LoadBytes(const uint8_t* b) {
    return _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))),
                                       Order());
}

inline __m256i Clamp16(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(65535));
}

inline __m256i Mul(__m256i v, int32_t k) {
    return _mm256_mullo_epi32(v, _mm256_set1_epi32(k));
}

// PixelToYCbCr16: B, G, R in c[0..2] to Cr, Cb, Y.
inline void ToYCbCr(Eight& e) {
    // All three channels are copied first, because Y goes into the place of R and Cr into that of
    // B. A grey pixel gives 32768 for both Cb and Cr. The clamps are needed: pure blue 65535 has Y
    // 7487, and its Cb would be 32822 + 32768 = 65590.
    const __m256i bl = e.c[0], g = e.c[1], r = e.c[2];
    const __m256i y = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(Mul(r, 306), Mul(g, 601)), Mul(bl, 117)), 10);
    const __m256i half = _mm256_set1_epi32(32768);
    e.c[2] = y;
    e.c[1] = Clamp16(_mm256_add_epi32(_mm256_srai_epi32(Mul(_mm256_sub_epi32(bl, y), 579), 10), half));
    e.c[0] = Clamp16(_mm256_add_epi32(_mm256_srai_epi32(Mul(_mm256_sub_epi32(r, y), 730), 10), half));
}

// PixelFromYCbCr16: Cr, Cb, Y in c[0..2] to B, G, R.
inline void FromYCbCr(Eight& e) {
    // The centre 32768 is taken off after the multiplication and before the shift, so the rounding
    // down acts on the finished difference; 1083 is 731 + 352. The channels can leave the 16-bit
    // range when Y has been changed by grain, hence the clamps at the end.
    const __m256i y = e.c[2], cb = e.c[1], cr = e.c[0];
    const __m256i r =
        _mm256_add_epi32(y, _mm256_srai_epi32(_mm256_sub_epi32(Mul(cr, 1437), _mm256_set1_epi32(1437 * 32768)), 10));
    const __m256i g = _mm256_sub_epi32(
        y, _mm256_srai_epi32(
               _mm256_sub_epi32(_mm256_add_epi32(Mul(cr, 731), Mul(cb, 352)), _mm256_set1_epi32(1083 * 32768)), 10));
    const __m256i bl =
        _mm256_add_epi32(y, _mm256_srai_epi32(_mm256_sub_epi32(Mul(cb, 1812), _mm256_set1_epi32(1812 * 32768)), 10));
    e.c[2] = Clamp16(r);
    e.c[1] = Clamp16(g);
    e.c[0] = Clamp16(bl);
}

// Bytes of a table whose size is a multiple of 4 at eight indices: the
// aligned word holding each byte (never past the table's end), shifted down
// to it.
inline __m256i GatherBytes(const uint8_t* table, __m256i v) {
    // Index 6 reads the word at byte 4 and shifts it right by 16 bits, which leaves byte 6 lowest.
    // A gather at the index itself would read up to three bytes past the table for its last
    // entries.
    const __m256i word =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), _mm256_andnot_si256(_mm256_set1_epi32(3), v), 1);
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(3)), 3);
    return _mm256_and_si256(_mm256_srlv_epi32(word, shift), _mm256_set1_epi32(0xFF));
}

inline __m256i LinearToSrgb(__m256i v) {
    return GatherBytes(LinearToSrgbTable, v);
}

// Eight 32-bit values of 0 .. 255 (in their own order) as eight bytes.
inline void StoreBytes(uint8_t* out, __m256i v) {
    // Byte 0 of each value to the lane's first four bytes, then the two
    // lanes' first words together.
    const __m256i firstBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, firstBytes), _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

// The 256 linear values as 32-bit entries, for gathers (made per row: the
// colour tables may be built after the first call).
struct LinearTable {
    int32_t v[256];
    LinearTable() {
        for (int i = 0; i < 256; ++i)
            v[i] = SrgbToLinearTable[i];
    }
};

// Expects Cr, Cb, Y in e, so ToYCbCr has to run first. LoadBytes puts the noise into the order of
// the vectors; without it, grain would land on the wrong pixels. The clamp to 0 .. 255 also keeps
// the second gather inside the 256 entries of the linear table.
inline void GrainLuma(Eight& e, const uint8_t* noise, const int32_t* offsets, const LinearTable& linear) {
    const __m256i add = _mm256_i32gather_epi32(offsets, LoadBytes(noise), 4);
    __m256i v = _mm256_add_epi32(add, LinearToSrgb(e.c[2]));
    v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    e.c[2] = _mm256_i32gather_epi32(linear.v, v, 4);
}

void LumaAndColourRowAvx2(const uint16_t* upper, const uint16_t* lower, int32_t f, uint32_t w, uint8_t* y8,
                          uint64_t* colours) {
    const __m256i fraction = _mm256_set1_epi32(f);
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        Eight e = Load(upper + uint64_t(x) * 4);
        const Eight l = Load(lower + uint64_t(x) * 4);
        // Only B, G and R are blended, as the fourth channel is replaced by the grey below.
        for (int c = 0; c < 3; ++c)
            e.c[c] = _mm256_add_epi32(
                e.c[c], _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(l.c[c], e.c[c]), fraction), 8));
        // The grey, (6 G + 3 R + B) / 10: the quotient of a double is exact
        // enough to truncate (a sum of at most 655350).
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(Mul(e.c[1], 6), Mul(e.c[2], 3)), e.c[0]);
        const __m256d tenth = _mm256_set1_pd(10.0);
        const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sum)), tenth));
        const __m128i hi =
            _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1)), tenth));
        e.c[kMergeGreySlot] = LinearToSrgb(_mm256_set_m128i(hi, lo));
        // The luma is taken from the three blended channels, which the grey has not touched.
        // StoreBytes writes in vector order, so the luma is permuted back to pixel order first,
        // while Store undoes the order by itself.
        const __m256i y = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(Mul(e.c[2], 306), Mul(e.c[1], 601)), Mul(e.c[0], 117)), 10);
        // In pixel order: the luma bytes; the colours as pixels.
        StoreBytes(y8 + x, _mm256_permutevar8x32_epi32(LinearToSrgb(y), Order()));
        Store(reinterpret_cast<uint16_t*>(colours + x), e);
    }
    for (; x < w; ++x)
        LumaAndColour(upper + uint64_t(x) * 4, lower + uint64_t(x) * 4, f, y8 + x, colours + x);
}

void MergeFinishRowAvx2(uint16_t* row, uint32_t w, const uint8_t* luma, const uint64_t* colours,
                        const uint8_t* noise, const int32_t* offsets, bool toColour) {
    const LinearTable linear;
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        Eight e = Load(reinterpret_cast<const uint16_t*>(colours + x));
        const __m256i wanted = _mm256_i32gather_epi32(linear.v, LoadBytes(luma + x), 4);
        // The grey is used as a gather index without a mask, so colours must hold values of 0 ..
        // 255 in that slot, as LumaAndColourRow leaves them; a larger one would read past the
        // table. It has to be read before c[3] is set to 65535.
        const __m256i own = _mm256_i32gather_epi32(linear.v, e.c[kMergeGreySlot], 4);
        // One shift for all three channels moves the grey to the wanted luma and keeps the
        // differences between channels, except where a channel clamps. Wanted 30000 and own 20000
        // turn B, G, R of 5000, 20000, 60000 into 15000, 30000, 65535.
        const __m256i shift = _mm256_sub_epi32(wanted, own);
        for (int c = 0; c < 3; ++c)
            e.c[c] = Clamp16(_mm256_add_epi32(e.c[c], shift));
        e.c[3] = _mm256_set1_epi32(65535);
        if (noise) {
            ToYCbCr(e);
            GrainLuma(e, noise + x, offsets, linear);
            FromYCbCr(e);
        } else if (!toColour) {
            ToYCbCr(e);
        }
        Store(row + uint64_t(x) * 4, e);
    }
    for (; x < w; ++x)
        MergeFinish(row + uint64_t(x) * 4, luma[x], colours[x], noise ? noise + x : nullptr, offsets, toColour);
}

// The fourth channel passes through unchanged, since neither conversion touches c[3].
void GrainRowAvx2(uint16_t* row, uint32_t w, const uint8_t* noise, const int32_t* offsets) {
    const LinearTable linear;
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        Eight e = Load(row + uint64_t(x) * 4);
        ToYCbCr(e);
        GrainLuma(e, noise + x, offsets, linear);
        FromYCbCr(e);
        Store(row + uint64_t(x) * 4, e);
    }
    for (; x < w; ++x)
        Grain(row + uint64_t(x) * 4, noise[x], offsets);
}

// Sixteen pixels at a time: per window offset, the key |difference| << 8 |
// offset index, least kept; the index then names the pixel.
void NearestColoursAvx2(const uint8_t* want, const uint8_t* const* y8Rows, const uint64_t* const* colourRows,
                        int32_t r, int64_t x0, int64_t x1, uint64_t* found) {
    // The offset index has one byte of the key, so the window may hold at most 256 pixels; the
    // caller checks this. With r = 1, difference 5 at index 7 gives key 1287, and index 7 means
    // row 7 / 3 = 2 and column 7 % 3 - 1 = 0.
    const int32_t side = 2 * r + 1;
    int8_t rowOf[256], columnOf[256];
    for (int32_t k = 0; k < side * side; ++k) {
        rowOf[k] = int8_t(k / side);
        columnOf[k] = int8_t(k % side - r);
    }
    alignas(32) uint16_t keys[16];
    int64_t x = x0;
    for (; x + 16 <= x1; x += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(want + x));
        // All bits set is the greatest unsigned key. The minimum below must be unsigned as well,
        // because a difference of 128 or more sets the top bit.
        __m256i least = _mm256_set1_epi16(-1);
        int32_t index = 0;
        for (int32_t k = 0; k < side; ++k) {
            // The last load of a row ends at pixel x + 15 + r, at most r pixels past x1 - 1, so
            // the vector loop needs no wider margin than the per-pixel one.
            const uint8_t* row = y8Rows[k] + x - r;
            for (int32_t dx = 0; dx < side; ++dx, ++index) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + dx));
                const __m128i diff = _mm_sub_epi8(_mm_max_epu8(c, w), _mm_min_epu8(c, w));
                const __m256i key =
                    _mm256_or_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(diff), 8), _mm256_set1_epi16(int16_t(index)));
                least = _mm256_min_epu16(least, key);
            }
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(keys), least);
        for (int i = 0; i < 16; ++i) {
            const int32_t k = keys[i] & 0xFF;
            found[x + i] = colourRows[rowOf[k]][x + i + columnOf[k]];
        }
    }
    // The last pixels, fewer than sixteen, go through NearestColour, which breaks ties the same
    // way: the first row, then the leftmost pixel.
    NearestColoursFrom(want, y8Rows, colourRows, r, x, x1, found);
}

// Each of the eight states is a lane that makes every eighth byte: one draw for the magnitude, one
// for the sign, then the jump mul, add. Output is written in whole groups of eight, so out must
// have room for count rounded up to a multiple of 8.
void GrainNoiseBytesAvx2(uint32_t states[8], uint32_t mul, uint32_t add, const uint8_t* magnitude, uint8_t* out,
                         uint64_t count) {
    const __m256i a = _mm256_set1_epi32(int32_t(GrainRandom::kA)), c = _mm256_set1_epi32(int32_t(GrainRandom::kC));
    const __m256i leapMul = _mm256_set1_epi32(int32_t(mul)), leapAdd = _mm256_set1_epi32(int32_t(add));
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states));
    for (uint64_t i = 0; i < count; i += 8) {
        const __m256i s1 = _mm256_add_epi32(_mm256_mullo_epi32(s, a), c);
        const __m256i s2 = _mm256_add_epi32(_mm256_mullo_epi32(s1, a), c);
        s = _mm256_add_epi32(_mm256_mullo_epi32(s2, leapMul), leapAdd);
        // The draw is 15 bits, so magnitude is indexed by 0 .. 32767.
        const __m256i first = _mm256_and_si256(_mm256_srli_epi32(s1, 16), _mm256_set1_epi32(0x7FFF));
        const __m256i m = GatherBytes(magnitude, first);
        // 128 + m with the sign bit set, 128 - m without: m ^ neg - neg.
        const __m256i neg = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(s2, 16), _mm256_set1_epi32(1)),
                                             _mm256_set1_epi32(1));
        StoreBytes(out + i,
                   _mm256_add_epi32(_mm256_set1_epi32(128), _mm256_sub_epi32(_mm256_xor_si256(m, neg), neg)));
    }
    // The advanced states go back to the caller, so a further call continues the sequence. After a
    // count that is no multiple of 8 they stand behind the whole last group.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states), s);
}

void NetworkValuesToBytesAvx2(const float* v, uint64_t n, uint8_t* out) {
    const __m256d scale = _mm256_set1_pd(255.0), zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i q[2];
        for (int k = 0; k < 2; ++k) {
            // The product is exact in double; max keeps its second operand
            // where the first is NaN.
            const __m256d d = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(v + i + 4 * k)), scale);
            // Taking the maximum first turns NaN into 0; with the minimum first it would become
            // 255. The conversion truncates, so 0.5 gives 127.5 and then 127.
            q[k] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(d, zero), top));
        }
        const __m128i words = _mm_packs_epi32(q[0], q[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    for (; i < n; ++i)
        out[i] = NetworkValueToByte(v[i]);
}

#pragma GCC pop_options

// The probe runs once, on the first call; the language makes that initialisation safe when several
// threads arrive together.
bool UseAvx2() {
    static const bool avx2 = plat::GetCpuFeatures().avx2;
    return avx2;
}
#endif

}  // namespace

uint64_t NearestColour(int32_t want, const uint8_t* const* y8Rows, const uint64_t* const* colourRows, int32_t rows,
                       int64_t x0, int64_t x1) {
    // 256 is more than two bytes can differ by, so the first candidate is always accepted. Only a
    // strictly smaller difference replaces it, which keeps the first of equals, and an exact match
    // ends both loops. With no candidates the result is still read from colourRows[0][x0], so that
    // entry must exist.
    int32_t best = 256, bestRow = 0;
    int64_t bestX = x0;
    for (int32_t k = 0; k < rows && best; ++k) {
        const uint8_t* cand = y8Rows[k];
        for (int64_t x = x0; x <= x1; ++x) {
            const int32_t d = cand[x] > want ? cand[x] - want : want - cand[x];
            if (d < best) {
                best = d;
                bestRow = k;
                bestX = x;
                if (d == 0)
                    break;
            }
        }
    }
    return colourRows[bestRow][bestX];
}

void LumaAndColourRow(const uint16_t* upper, const uint16_t* lower, int32_t f, uint32_t w, uint8_t* y8,
                      uint64_t* colours) {
#if defined(__x86_64__)
    if (UseAvx2())
        return LumaAndColourRowAvx2(upper, lower, f, w, y8, colours);
#endif
    for (uint32_t x = 0; x < w; ++x)
        LumaAndColour(upper + uint64_t(x) * 4, lower + uint64_t(x) * 4, f, y8 + x, colours + x);
}

void GrainOffsets(int32_t strength, int32_t offsets[256]) {
    for (int64_t n = 0; n < 256; ++n) {
        // Noise byte 128 is neutral. Strength 50 maps byte 255 to 63 and byte 0 to -64, and the
        // division truncates towards zero, so byte 127 gives 0. The 64-bit product cannot overflow
        // for any strength.
        const int64_t v = (n - 128) * strength / 100;
        // Limiting to 256 either way loses nothing: added to a luma byte, 256 already reaches the
        // clamp at 255 and -256 the one at 0.
        offsets[n] = int32_t(v < -256 ? -256 : (v > 256 ? 256 : v));
    }
}

void MergeFinishRow(uint16_t* row, uint32_t w, const uint8_t* luma, const uint64_t* colours, const uint8_t* noise,
                    const int32_t* offsets, bool toColour) {
#if defined(__x86_64__)
    if (UseAvx2())
        return MergeFinishRowAvx2(row, w, luma, colours, noise, offsets, toColour);
#endif
    for (uint32_t x = 0; x < w; ++x)
        MergeFinish(row + uint64_t(x) * 4, luma[x], colours[x], noise ? noise + x : nullptr, offsets, toColour);
}

void GrainRow(uint16_t* row, uint32_t w, const uint8_t* noise, const int32_t* offsets) {
#if defined(__x86_64__)
    if (UseAvx2())
        return GrainRowAvx2(row, w, noise, offsets);
#endif
    for (uint32_t x = 0; x < w; ++x)
        Grain(row + uint64_t(x) * 4, noise[x], offsets);
}

int32_t NearestColours(const uint8_t* want, const uint8_t* const* y8Rows, const uint64_t* const* colourRows,
                       int32_t r, int64_t x0, int64_t x1, uint64_t* found) {
    const int32_t side = 2 * r + 1;
#if defined(__x86_64__)
    // The window side is odd, so this holds up to r = 7 (225 offsets); r = 8 has 289, too many for
    // a one-byte index. This path allocates nothing and cannot fail.
    if (UseAvx2() && side * side <= 256) {
        NearestColoursAvx2(want, y8Rows, colourRows, r, x0, x1, found);
        return 1;
    }
#endif
    // Any window: a pass over the row per window offset, keeping per pixel
    // the least |difference| << 16 | offset index.
    const int64_t n = x1 - x0;
    // One key per pixel, so x1 must not be below x0. If the allocation fails, the function returns
    // 0 with found unwritten.
    std::unique_ptr<uint32_t[]> keys(new (std::nothrow) uint32_t[size_t(n)]);
    if (!keys)
        return 0;
    // The start value is above the largest possible key, so the first offset always replaces it.
    std::fill(keys.get(), keys.get() + n, UINT32_MAX);
    uint32_t index = 0;
    for (int32_t k = 0; k < side; ++k)
        for (int32_t dx = -r; dx <= r; ++dx, ++index) {
#if defined(__x86_64__)
            if (UseAvx2()) {
                NearestLumaKeysAvx2(want + x0, y8Rows[k] + x0 + dx, n, index, keys.get());
                continue;
            }
#endif
            NearestLumaKeysBase(want + x0, y8Rows[k] + x0 + dx, n, index, keys.get());
        }
    for (int64_t i = 0; i < n; ++i) {
        // The index has 16 bits, enough up to r = 127 (65025 offsets); beyond that it would run
        // into the difference. With r = 8, index 150 is row 150 / 17 = 8 and column 150 % 17 - 8 =
        // 6.
        const int32_t at = int32_t(keys[size_t(i)] & 0xFFFF);
        found[x0 + i] = colourRows[at / side][x0 + i + at % side - r];
    }
    return 1;
}

void GrainNoiseBytes(uint32_t states[8], uint32_t mul, uint32_t add, const uint8_t* magnitude, uint8_t* out,
                     uint64_t count) {
#if defined(__x86_64__)
    if (UseAvx2())
        return GrainNoiseBytesAvx2(states, mul, add, magnitude, out, count);
#endif
    GrainRandom lanes[8];
    for (int j = 0; j < 8; ++j)
        lanes[j].Seed(states[j]);
    const GrainRandom::Jump others{mul, add};
    for (uint64_t i = 0; i < count; i += 8)
        for (int j = 0; j < 8; ++j) {
            // The order of the two draws matters: the first chooses the magnitude and the second
            // the sign, as in the AVX2 form. Swapping them would give different grain from the
            // same states.
            const int32_t first = lanes[j].Next();
            const int32_t sign = lanes[j].Next() & 1;
            lanes[j].Leap(others);
            // Magnitude 20 becomes 148 or 108. Magnitudes up to 127 keep both results within a
            // byte; GrainOffsets then reads 128 as no change.
            out[i + uint64_t(j)] = uint8_t(sign ? 128 + magnitude[first] : 128 - magnitude[first]);
        }
    for (int j = 0; j < 8; ++j)
        states[j] = lanes[j].State();
}

void NetworkValuesToBytes(const float* v, uint64_t n, uint8_t* out) {
#if defined(__x86_64__)
    if (UseAvx2())
        return NetworkValuesToBytesAvx2(v, n, out);
#endif
    for (uint64_t i = 0; i < n; ++i)
        out[i] = NetworkValueToByte(v[i]);
}
