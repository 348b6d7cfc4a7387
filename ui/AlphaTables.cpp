/*
 * Keeps one counted set of blend tables for the process, and a vector path that works out the same
 * numbers without reading them. A lock covers building, counting and freeing, while readers load
 * the pointer without it. A pointer from GetAlphaTables therefore holds only as long as its user's
 * own successful build is not yet released.
 */
#include "ui/AlphaTables.h"

#include <atomic>
#include <mutex>
#include <new>

#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

std::mutex g_tablesLock;
int g_tablesUsers = 0;
std::atomic<AlphaTables*> g_tables{nullptr};

}  // namespace

bool BuildAlphaTables() {
    std::lock_guard<std::mutex> g(g_tablesLock);
    if (!g_tables.load()) {
        AlphaTables* t = new (std::nothrow) AlphaTables;
        // The count is untouched here, so a failed call owes no FreeAlphaTables.
        if (!t)
            return false;
        for (int x = 0; x < 256; ++x) {
            for (int v = 0; v < 256; ++v) {
                // Adding 127 rounds to nearest: x 128 and v 100 give 50 here and 50 in t2.
                t->t1[x][v] = static_cast<uint8_t>((127 + x * v) / 255);
                t->t2[x][v] = static_cast<uint8_t>((127 + (255 - x) * v) / 255);
            }
        }
        // Stored only once filled, so a reader without the lock sees null or complete tables.
        g_tables.store(t);
    }
    ++g_tablesUsers;
    return true;
}

void FreeAlphaTables() {
    std::lock_guard<std::mutex> g(g_tablesLock);
    // A call at zero is ignored, so the count never goes negative.
    if (g_tablesUsers == 0 || --g_tablesUsers > 0)
        return;
    delete g_tables.exchange(nullptr);
}

const AlphaTables* GetAlphaTables() { return g_tables.load(); }

// Without the tables: each entry (127 + w v) / 255 is (127 + w v) * 0x8081 >> 23,
// exact for every value below 65153.
int64_t BlendRun(const uint32_t* s, uint32_t* d, int64_t n, uint32_t k, bool tabled, bool blendAlpha) {
#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
    const __m128i zero = _mm_setzero_si128(), c127 = _mm_set1_epi16(127), c255 = _mm_set1_epi16(255);
    const __m128i magic = _mm_set1_epi16(int16_t(0x8081)), factor = _mm_set1_epi32(int32_t(k));
    const __m128i alphaByte = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    // The high half is a shift by 16 and 7 more make 23: 255 * 255 + 127 = 65152 gives 255.
    const auto divide = [&](__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, magic), 7); };
    const auto share = [&](__m128i w, __m128i v) { return divide(_mm_add_epi16(_mm_mullo_epi16(w, v), c127)); };
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // The weights, one in each 32-bit lane (the products fit in its low half),
        // then in both of its halves.
        const __m128i product = _mm_mullo_epi16(_mm_srli_epi32(sp, 24), factor);
        // With k 256, alpha 255 makes 65280, which still fits 16 bits and shifts back to 255.
        __m128i w = tabled ? divide(_mm_add_epi16(product, _mm_set1_epi32(127))) : _mm_srli_epi32(product, 8);
        w = _mm_or_si128(w, _mm_slli_epi32(w, 16));
        if (blendAlpha)
            sp = _mm_or_si128(sp, alphaByte);  // the alpha gains t1[w][255]
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            // Doubling a lane spreads its weight over the pixel's four widened channels.
            const __m128i wh = h == 0 ? _mm_unpacklo_epi32(w, w) : _mm_unpackhi_epi32(w, w);
            const __m128i sv = h == 0 ? _mm_unpacklo_epi8(sp, zero) : _mm_unpackhi_epi8(sp, zero);
            const __m128i dv = h == 0 ? _mm_unpacklo_epi8(dp, zero) : _mm_unpackhi_epi8(dp, zero);
            out[h] = _mm_add_epi16(share(wh, sv), share(_mm_sub_epi16(c255, wh), dv));
            if (!blendAlpha)
                out[h] = _mm_or_si128(_mm_andnot_si128(alphaLanes, out[h]), _mm_and_si128(alphaLanes, dv));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(out[0], out[1]));
    }
    return i;
#else
    (void)s, (void)d, (void)n, (void)k, (void)tabled, (void)blendAlpha;
    // Nothing is blended, so the caller does the whole run.
    return 0;
#endif
}
