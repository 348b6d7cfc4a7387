// Body of the vector denoiser, included once per instruction set by
// DenoiseKernelsX86.cpp with DENOISE_LANES set (no include guard on purpose).
// It calls no inline function of a library header: a shared copy could be
// emitted with the wider instructions.
// Distances are sums of squared byte differences, exact in float. The weights
// are float: the exponent's rounding, the polynomial 2^x (relative error below
// 2e-7) and the float closeness put each weight within 3e-5 of the double
// weight of the scalar pixels, and the sums t and u lose less than 2e-6 more,
// so the mean t / u is within 255 x 7e-5 of the scalar mean: well below one
// grey level, and the truncated byte differs by at most 1. Equal weights stay
// exact (2^0 and a closeness of 1 are exact), so a flat area keeps its level.

typedef float VF __attribute__((vector_size(DENOISE_LANES * 4)));
typedef int32_t VI __attribute__((vector_size(DENOISE_LANES * 4)));

constexpr int32_t kLanes = DENOISE_LANES;
constexpr int32_t kShifts = 24;
constexpr int32_t kChunk = 128;

// Bytes to floats and truncated floats back to bytes, through the widening
// and narrowing instructions (the generic conversions go element by element).
#if DENOISE_LANES == 16
inline VF Load8(const uint8_t* p) {
    // The zero-masked forms: the plain ones start from an undefined register,
    // which this compiler reports as uninitialised.
    const __m512i i = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return __builtin_convertvector((VI)i, VF);
}
inline void StoreBytes(uint8_t* p, VF v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_maskz_cvtepi32_epi8(0xFFFF, (__m512i)__builtin_convertvector(v, VI)));
}
#else
inline VF Load8(const uint8_t* p) {
    return (VF)_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void StoreBytes(uint8_t* p, VF v) {
    const __m256i i = _mm256_cvttps_epi32((__m256)v);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}
#endif

inline VF LoadF(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline VF Splat(float f) {
    return VF{} + f;
}

inline VF Min(VF a, VF b) {
    return a < b ? a : b;
}
inline VF Max(VF a, VF b) {
    return a > b ? a : b;
}

// 2^x for -126 <= x <= 0.
inline VF Exp2(VF x) {
    const VF magic = Splat(12582912.0f);  // 1.5 * 2^23: adding it rounds to an integer
    const VF n = (x + magic) - magic;
    const VF f = x - n;  // -0.5 .. 0.5
    VF p = Splat(1.540353039e-4f);
    p = p * f + 1.333355815e-3f;
    p = p * f + 9.618129108e-3f;
    p = p * f + 5.550410866e-2f;
    p = p * f + 2.402265070e-1f;
    p = p * f + 6.931471806e-1f;
    p = p * f + 1.0f;
    const VI bits = (__builtin_convertvector(n, VI) + 127) << 23;
    return p * (VF)bits;
}

void DenoiseRow(const DenoiseRowArgs& a) {
    static const float log2Base = float(__builtin_log2(2.718281828));
    const uint8_t* src = a.source;
    const size_t stride = a.stride;
    // Per shift: the column sums of the squared differences over the patch's 5
    // rows, kept from row to row, and the patch sums.
    float colsum[kShifts][kChunk + kLanes + 4];
    float ssd[kShifts][kChunk + kLanes];
    int32_t shiftX[kShifts], shiftY[kShifts];
    // Candidates in the order of the scalar filter: x shift outer, y inner.
    int32_t n = 0;
    for (int32_t dx = -2; dx <= 2; ++dx)
        for (int32_t dy = -2; dy <= 2; ++dy)
            if (dx != 0 || dy != 0) {
                shiftX[n] = dx;
                shiftY[n] = dy;
                ++n;
            }
    const float inverseScale = 1.0f / (25.0f * a.spread);

    for (int32_t xa = a.x0; xa < a.x1;) {
        int32_t xb = a.x1 < xa + kChunk ? a.x1 : xa + kChunk;
        if (a.x1 - xb < kLanes)
            xb = a.x1;  // no piece narrower than a vector is left over
        const int32_t count = xb - xa;
        // Columns xa - 2 .. xb + 1 feed the patches of xa .. xb - 1.
        const int32_t c0 = xa - 2, c1 = xb + 2;
        for (int32_t y = a.y0; y < a.y1; ++y) {
            const uint8_t* center = src + size_t(y) * stride;
            for (int32_t s = 0; s < kShifts; ++s) {
                const ptrdiff_t offset = ptrdiff_t(shiftY[s]) * ptrdiff_t(stride) + shiftX[s];
                float* sums = colsum[s];
                // Whole sums on the first row; below it the row that enters is
                // added and the one that leaves taken out (exact: the sums are
                // integers below 2^24). The last vector overlaps the one before
                // when the width is not a multiple of it, and is summed whole.
                for (int32_t c = c0;; c += kLanes) {
                    const bool last = c + kLanes >= c1;
                    if (last)
                        c = c1 - kLanes;
                    VF sum = Splat(0.0f);
                    if (y == a.y0 || last) {
                        for (int32_t j = -2; j <= 2; ++j) {
                            const uint8_t* p = center + ptrdiff_t(j) * ptrdiff_t(stride) + c;
                            const VF d = Load8(p) - Load8(p + offset);
                            sum += d * d;
                        }
                    } else {
                        const uint8_t* in = center + 2 * ptrdiff_t(stride) + c;
                        const uint8_t* out = center - 3 * ptrdiff_t(stride) + c;
                        const VF d = Load8(in) - Load8(in + offset), e = Load8(out) - Load8(out + offset);
                        sum = LoadF(sums + (c - c0)) + d * d - e * e;
                    }
                    std::memcpy(sums + (c - c0), &sum, sizeof sum);
                    if (last)
                        break;
                }
                for (int32_t x = 0;; x += kLanes) {
                    if (x + kLanes > count)
                        x = count - kLanes;
                    const VF d = LoadF(sums + x) + LoadF(sums + x + 1) + LoadF(sums + x + 2) + LoadF(sums + x + 3) +
                                 LoadF(sums + x + 4);
                    std::memcpy(&ssd[s][x], &d, sizeof d);
                    if (x + kLanes >= count)
                        break;
                }
            }
            for (int32_t x = 0;; x += kLanes) {
                if (x + kLanes > count)
                    x = count - kLanes;
                const uint8_t* at = center + xa + x;
                const VF g = Load8(at);
                const VF tolerance =
                    Min(Max(Load8(a.contrast + size_t(y) * stride + xa + x), Splat(8.0f)), Splat(128.0f));
                VF lo = Splat(1e30f), hi = Splat(0.0f);
                for (int32_t s = 0; s < kShifts; ++s) {
                    const VF c = Load8(at + ptrdiff_t(shiftY[s]) * ptrdiff_t(stride) + shiftX[s]);
                    const VF d = Max(c - g, g - c);
                    const VF e = LoadF(&ssd[s][x]);
                    const VI ok = d <= tolerance;
                    lo = ok ? Min(lo, e) : lo;
                    hi = ok ? Max(hi, e) : hi;
                }
                // Weight base^(-(distance - nearest) / max(range / spread, 1)),
                // with distances the sums over 25 pixels divided by 25.
                const VF k = Splat(-log2Base / 25.0f) / Max((hi - lo) * inverseScale, Splat(1.0f));
                VF t = g, u = Splat(1.0f);
                const VF inverseTolerance = Splat(1.0f) / tolerance;
                for (int32_t s = 0; s < kShifts; ++s) {
                    const VF c = Load8(at + ptrdiff_t(shiftY[s]) * ptrdiff_t(stride) + shiftX[s]);
                    const VF d = Max(c - g, g - c);
                    const VF e = LoadF(&ssd[s][x]);
                    const VF z = Min(Max((e - lo) * k, Splat(-126.0f)), Splat(0.0f));
                    const VF close = (tolerance - d) * inverseTolerance;
                    const VF w = Exp2(z) * (close * close);
                    const VF weight = d <= tolerance ? w : Splat(0.0f);
                    t += c * weight;
                    u += weight;
                }
                StoreBytes(a.output + size_t(y) * stride + xa + x, t / u);
                if (x + kLanes >= count)
                    break;
            }
        }
        xa = xb;
    }
}
