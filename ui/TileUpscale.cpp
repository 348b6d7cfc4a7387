#include "ui/TileUpscale.h"

#include <algorithm>

#include "platform/Compiler.h"

#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

// Per blue, green and red byte, truncated; alpha 0. The bytes are averaged
// side by side within the word: halves without their low bits plus the carry
// of two odd bytes, and sums of four in 16-bit lanes (red and blue together).
uint32_t Avg2(uint32_t a, uint32_t b) {
    return ((a & 0x00FEFEFEu) >> 1) + ((b & 0x00FEFEFEu) >> 1) + (a & b & 0x00010101u);
}

uint32_t Avg4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t rb = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu);
    const uint32_t g = (a & 0x0000FF00u) + (b & 0x0000FF00u) + (c & 0x0000FF00u) + (d & 0x0000FF00u);
    return ((rb >> 2) & 0x00FF00FFu) | ((g >> 2) & 0x0000FF00u);
}

#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
// Four pixels of each: Avg4 and Avg2 of the scalar path, a floor per byte.
__m128i Avg2x4(__m128i a, __m128i b) {
    const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F));
    return _mm_and_si128(_mm_add_epi8(_mm_and_si128(a, b), half), _mm_set1_epi32(0x00FFFFFF));
}

__m128i Avg4x4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum[2];
    for (int h = 0; h < 2; ++h) {
        auto widen = [&](__m128i v) { return h ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
        sum[h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(widen(a), widen(b)), _mm_add_epi16(widen(c), widen(d))), 2);
    }
    return _mm_and_si128(_mm_packus_epi16(sum[0], sum[1]), _mm_set1_epi32(0x00FFFFFF));
}

// ThreadSanitizer checks each of these as a range, one call each, which took
// most of a dense window's frame under it: they are left unchecked, and
// UpscaleTile2x has the rows it reads and writes checked once a row instead.
UNCHECKED_BY_TSAN __m128i Load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

UNCHECKED_BY_TSAN void Store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

class Writer {
public:
    Writer(uint32_t* dst, int32_t stride, int32_t w, int32_t h) : dst_(dst), stride_(stride), w_(w), h_(h) {}
    // Pixels past the block's edge (odd sizes) are dropped.
    void Put(int32_t x, int32_t y, uint32_t v) const {
        if (x < w_ && y < h_)
            dst_[size_t(y) * size_t(stride_) + size_t(x)] = v;
    }

private:
    uint32_t* dst_;
    int32_t stride_;
    int32_t w_;
    int32_t h_;
};

}  // namespace

void UpscaleTile2x(const Bitmap32& src, int32_t x0, int32_t y0, uint32_t* dst, int32_t dstStride, int32_t w,
                   int32_t h) {
    if (!src.HasPixels() || !dst || w <= 0 || h <= 0)
        return;
    const int32_t lastX = int32_t(src.width) - 1, lastY = int32_t(src.height) - 1;
    // What is read: source pixels (x0 + j, y0 + k) for j < (w + 1) / 2 and
    // k < (h + 1) / 2, clamped into the picture, and those left of and above
    // each; what is written: the w x h block.
    const int32_t left = std::max(std::clamp(x0, 0, lastX) - 1, 0);
    const int32_t right = std::clamp(x0 + (w + 1) / 2 - 1, 0, lastX);
    for (int32_t y = std::max(std::clamp(y0, 0, lastY) - 1, 0); y <= std::clamp(y0 + (h + 1) / 2 - 1, 0, lastY); ++y)
        CheckReadsForTsan(src.Row32(uint32_t(y)) + left, size_t(right - left + 1) * 4);
    for (int32_t y = 0; y < h; ++y)
        CheckWritesForTsan(dst + size_t(y) * size_t(dstStride), size_t(w) * 4);
    const Writer out(dst, dstStride, w, h);
    for (int32_t k = 0; 2 * k < h; ++k) {
        const int32_t sy = std::clamp(y0 + k, 0, lastY);
        const int32_t ay = sy > 0 ? sy - 1 : sy;
        const uint32_t* row = src.Row32(uint32_t(sy));
        const uint32_t* above = src.Row32(uint32_t(ay));
        for (int32_t j = 0; 2 * j < w; ++j) {
#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
            // Four source pixels at a time where their left neighbours are
            // inside the picture and all eight columns inside the block.
            while (x0 + j >= 1 && x0 + j + 3 <= lastX && 2 * j + 8 <= w) {
                const int32_t sx = x0 + j;
                const __m128i e = Load4(row + sx), a = Load4(above + sx);
                const __m128i l = Load4(row + sx - 1), al = Load4(above + sx - 1);
                const __m128i corner = Avg4x4(al, a, l, e), top = Avg2x4(a, e);
                uint32_t* d = dst + size_t(2 * k) * size_t(dstStride) + size_t(2 * j);
                Store4(d, _mm_unpacklo_epi32(corner, top));
                Store4(d + 4, _mm_unpackhi_epi32(corner, top));
                if (2 * k + 1 < h) {
                    const __m128i left = Avg2x4(l, e);
                    Store4(d + dstStride, _mm_unpacklo_epi32(left, e));
                    Store4(d + dstStride + 4, _mm_unpackhi_epi32(left, e));
                }
                j += 4;
            }
            if (2 * j >= w)
                break;
#endif
            const int32_t sx = std::clamp(x0 + j, 0, lastX);
            const int32_t lx = sx > 0 ? sx - 1 : sx;
            const uint32_t e = row[sx], a = above[sx], l = row[lx], al = above[lx];
            out.Put(2 * j, 2 * k, Avg4(al, a, l, e));
            out.Put(2 * j + 1, 2 * k, Avg2(a, e));
            out.Put(2 * j, 2 * k + 1, Avg2(l, e));
            out.Put(2 * j + 1, 2 * k + 1, e);
        }
    }
}

void UpscaleTile15x(const Bitmap32& src, int32_t x0, int32_t y0, uint32_t* dst, int32_t dstStride, int32_t w,
                    int32_t h) {
    if (!src.HasPixels() || !dst || w <= 0 || h <= 0)
        return;
    const int32_t lastX = int32_t(src.width) - 1, lastY = int32_t(src.height) - 1;
    const Writer out(dst, dstStride, w, h);
    for (int32_t g = 0; 3 * g < h; ++g) {
        const int32_t sy = std::clamp(y0 + 2 * g, 0, lastY);
        const int32_t sy2 = sy < lastY ? sy + 1 : sy;
        const uint32_t* top = src.Row32(uint32_t(sy));
        const uint32_t* bottom = src.Row32(uint32_t(sy2));
        int32_t sx = std::clamp(x0, 0, lastX);
        for (int32_t j = 0; 3 * j < w; ++j) {
            const int32_t qx = std::min(sx + 1, lastX);
            const uint32_t p = top[sx], q = top[qx], r = bottom[sx], s = bottom[qx];
            const uint32_t pr = Avg2(p, r), qs = Avg2(q, s);
            const int32_t ox = 3 * j, oy = 3 * g;
            out.Put(ox, oy, p);
            out.Put(ox + 1, oy, Avg2(p, q));
            out.Put(ox + 2, oy, q);
            out.Put(ox, oy + 1, pr);
            out.Put(ox + 1, oy + 1, Avg2(pr, qs));
            out.Put(ox + 2, oy + 1, qs);
            out.Put(ox, oy + 2, r);
            out.Put(ox + 1, oy + 2, Avg2(r, s));
            out.Put(ox + 2, oy + 2, s);
            // At the right edge the last pair repeats.
            if (sx < int32_t(src.width) - 2)
                sx += 2;
        }
    }
}
