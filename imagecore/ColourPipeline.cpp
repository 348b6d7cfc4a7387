#include "imagecore/ColourPipeline.h"

#include "imagecore/Resample.h"
#include "imagecore/codecs/CxFile.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

uint16_t gSrgbToLinear[256];
uint16_t gAdobeGammaToLinear[256];
uint8_t gLinearToSrgb[65536];
uint8_t gLinearToAdobeGamma[65536];
// The mix into the working space for every (channel, green) byte pair, so
// that the way in is three look-ups per pixel: R' = gMixR[R][G], B' = gMixB[B][G].
uint16_t gMixR[256][256];
uint16_t gMixB[256][256];
// For every value of a channel on the way out, its diffusion error
// e = v - SrgbToLinear[LinearToSrgb[v]] as the packed shares of the diffusion.
int32_t gErrorShares[65536];
std::once_flag gTablesOnce;

void FillTables() {
    for (int v = 0; v < 256; ++v) {
        double x = v / 256.0;
        double y = x < 0.0404499 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        gSrgbToLinear[v] = uint16_t(int(y * 65536 + 0.5));
        gAdobeGammaToLinear[v] = uint16_t(int(std::pow(x, 2.19921875) * 65536 + 0.5));
    }
    for (int v = 0; v < 65536; ++v) {
        double x = v / 65536.0;
        double y = x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
        int e = int(y * 256 + 0.5);
        gLinearToSrgb[v] = uint8_t(e > 255 ? 255 : e);
        int a = int(std::pow(x, 256.0 / 563.0) * 256);
        gLinearToAdobeGamma[v] = uint8_t(a > 255 ? 255 : a);
    }
    for (int v = 0; v < 65536; ++v) {
        int e = v - gSrgbToLinear[gLinearToSrgb[v]];
        gErrorShares[v] = int32_t(uint32_t(e / 5) << 16 | (uint32_t((2 * e) / 5) & 0xFFFF));
    }
    for (int c = 0; c < 256; ++c)
        for (int g = 0; g < 256; ++g) {
            gMixR[c][g] = uint16_t(int(gSrgbToLinear[c] * 0.715146 + gSrgbToLinear[g] * 0.284856));
            gMixB[c][g] = uint16_t(int(gSrgbToLinear[c] * 0.958839 + gSrgbToLinear[g] * 0.041166));
        }
}

inline uint16_t AlphaIn(uint8_t a) { return a == 255 ? 0xFFFF : uint16_t(a * 256); }

// R = R' + 0.39832 (R' - G'), B = B' + 0.0429289 (B' - G'): truncated, clamped.
inline int MixOut(int c, int g, double k) {
    int v = int(double(c) + k * double(c - g));
    return v < 0 ? 0 : (v > 65535 ? 65535 : v);
}
constexpr double kMixOutR = 0.39832;
constexpr double kMixOutB = 0.0429289;

inline void PixelIn(const uint8_t* in, uint16_t* out) {
    out[0] = gMixB[in[0]][in[1]];
    out[1] = gSrgbToLinear[in[1]];
    out[2] = gMixR[in[2]][in[1]];
    out[3] = AlphaIn(in[3]);
}

inline void PixelOut(const uint16_t* in, uint8_t* out) {
    const int g = in[1];
    out[0] = gLinearToSrgb[MixOut(in[0], g, kMixOutB)];
    out[1] = gLinearToSrgb[g];
    out[2] = gLinearToSrgb[MixOut(in[2], g, kMixOutR)];
    out[3] = uint8_t(in[3] >> 8);
}

// Pixels a record really holds (the count field, bounded by the block).
template <typename R>
uint64_t PixelsOf(const R* r) {
    if (!r || !r->pixels)
        return 0;
    return std::min<uint64_t>(r->pixelCount, r->byteSize / R::kBytesPerPixel);
}

// Calls body(first, last) over [0, count) pixels, in parallel when large.
void ForEachPixelRange(uint64_t count, const std::function<void(uint64_t, uint64_t)>& body) {
    constexpr uint64_t kChunk = 4096;
    const uint64_t chunks = (count + kChunk - 1) / kChunk;
    ForEachRowBand(uint32_t(chunks), kChunk, [&](uint32_t c0, uint32_t c1) {
        body(uint64_t(c0) * kChunk, std::min(count, uint64_t(c1) * kChunk));
    });
}

inline int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

template <typename T, int kMax, int kHalf>
void ToYCbCrPixels(T* p, uint64_t count) {
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i)
            PixelToYCbCr<T, kMax, kHalf>(p + i * 4);
    });
}

template <typename T, int kMax, int kHalf>
void FromYCbCrPixels(T* p, uint64_t count) {
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i)
            PixelFromYCbCr<T, kMax, kHalf>(p + i * 4);
    });
}

double HueToChannel(double m1, double m2, double h) {
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    if (6 * h < 1)
        return m1 + (m2 - m1) * 6 * h;
    if (2 * h < 1)
        return m2;
    if (3 * h < 2)
        return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
    return m1;
}

inline uint16_t Unit16(double v) { return uint16_t(Clamp(int(v * 65535), 65535)); }

// --- error diffusion ---

// The error of one channel as its two shares, packed: (2e) / 5 in the low
// half, e / 5 in the high half (both truncated toward zero).
inline int32_t ShareRight(int32_t packed) { return int16_t(packed & 0xFFFF); }
inline int32_t ShareDiagonal(int32_t packed) { return packed >> 16; }

}  // namespace

// Named: CDiffusedRows holds one.
namespace colour_diffusion {

// The way out with error diffusion, done on a grid of tiles. Each pixel takes
// in order, every step clamped to 0 .. 65535: 1/5 of the error of its
// upper-left neighbour, 2/5 of its upper neighbour's, 2/5 of its left
// neighbour's. A pixel therefore depends only on pixels above and to the left,
// so tiles run in anti-diagonal waves and each pixel sees exactly the values
// of a plain row-by-row walk. The source is never written.
class Diffusion {
public:
    explicit Diffusion(const Bitmap64* src) : src_(src), w_(src->width), h_(src->height) {
        if (uint64_t(w_) * h_ < (uint64_t(1) << 16)) {
            bandH_ = h_;  // small: one tile, no waves
            tileW_ = w_;
        }
        bands_ = (h_ + bandH_ - 1) / bandH_;
        tiles_ = (w_ + tileW_ - 1) / tileW_;
    }

    uint32_t Bands() const { return bands_; }
    uint32_t BandHeight() const { return bandH_; }

    // For runs of up to `group` bands at a time, in order from the top.
    int Prepare(uint32_t group) {
        group_ = std::clamp<uint32_t>(group, 1, bands_);
        groupRows_ = std::min(h_, group_ * bandH_);
        // A band reads the errors its upper neighbour left and leaves its own
        // for the band below: group + 1 rows of them are in use at once.
        rowSlots_ = group_ + 1;
        rowErr_ = plat::AllocArray<int32_t>(uint64_t(rowSlots_) * w_ * kLanes);
        colErr_ = plat::AllocArray<int32_t>(uint64_t(tiles_) * groupRows_ * kLanes);
        return rowErr_ && colErr_ ? 1 : 0;
    }

    // Diffuses bands b0 .. b1 - 1 (at most the prepared group, following the
    // last run) into `out`, which receives their rows.
    int Run(uint32_t b0, uint32_t b1, uint8_t* out) {
        out_ = out;
        row0_ = b0 * bandH_;
        const uint32_t n = b1 - b0;
        for (uint32_t d = 0; d + 1 < n + tiles_; ++d) {
            const uint32_t iFirst = d >= tiles_ ? d - tiles_ + 1 : 0;
            const uint32_t iLast = std::min(d, n - 1);
            const uint32_t count = iLast - iFirst + 1;
            if (count == 1) {
                if (!Tile(b0 + iFirst, d - iFirst))
                    return 0;
                continue;
            }
            std::atomic<bool> ok{true};
            plat::ParallelFor(0, count, [&](int64_t i) {
                const uint32_t k = iFirst + uint32_t(i);
                if (!Tile(b0 + k, d - k))
                    ok = false;
            });
            if (!ok)
                return 0;
        }
        return 1;
    }

private:
    // An error slot: the packed shares of B, G, R and a zero lane (alpha).
    static constexpr uint32_t kLanes = 4;

    // One row of a tile in flight; slot 0 of its error rows is the column
    // left of the tile.
    struct Row {
        const uint16_t* in;
        uint8_t* out;
        const int32_t* above;  // the errors of the row above
        int32_t* errors;       // this row's
        int32_t keep;          // -1, or 0 on the last row, which diffuses nothing
    };

#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
    // The same steps on all channels at once. A channel lives in the low half
    // of a 32-bit lane, offset by -32768, so that the saturating 16-bit add is
    // exactly the clamp to 0 .. 65535. (ORBISCA_NO_SIMD builds the plain
    // version below, so that it can be checked on this processor too.)
    static void Step(const Row& row, uint32_t i, int32_t keep) {
        const __m128i bias = _mm_set1_epi32(0x8000);
        const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.in + size_t(i) * 4));
        __m128i x = _mm_xor_si128(_mm_unpacklo_epi16(px, _mm_setzero_si128()), bias);
        const __m128i upLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.above + size_t(i) * kLanes));
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.above + size_t(i + 1) * kLanes));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.errors + size_t(i) * kLanes));
        x = _mm_adds_epi16(x, _mm_srai_epi32(upLeft, 16));  // the high halves are don't-care
        x = _mm_adds_epi16(x, up);
        x = _mm_adds_epi16(x, left);
        const __m128i v = _mm_and_si128(_mm_xor_si128(x, bias), _mm_set1_epi32(0xFFFF));
        // The mix out: c + k (c - G') in double for B and R, truncated, clamped.
        const __m128i br = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 2, 0));
        const __m128i gg = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128d mixed = _mm_add_pd(_mm_cvtepi32_pd(br),
                                         _mm_mul_pd(_mm_set_pd(kMixOutR, kMixOutB),
                                                    _mm_cvtepi32_pd(_mm_sub_epi32(br, gg))));
        const __m128i clamped = _mm_packs_epi32(_mm_sub_epi32(_mm_cvttpd_epi32(mixed), bias), bias);
        const int bl = _mm_extract_epi16(clamped, 0) ^ 0x8000;
        const int r = _mm_extract_epi16(clamped, 1) ^ 0x8000;
        const int g = _mm_extract_epi16(v, 2);
        const uint32_t alpha = uint32_t(row.in[size_t(i) * 4 + 3] >> 8);
        const uint32_t packed = uint32_t(gLinearToSrgb[bl]) | uint32_t(gLinearToSrgb[g]) << 8 |
                                uint32_t(gLinearToSrgb[r]) << 16 | alpha << 24;
        std::memcpy(row.out + size_t(i) * 4, &packed, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row.errors + size_t(i + 1) * kLanes),
                         _mm_set_epi32(0, gErrorShares[r] & keep, gErrorShares[g] & keep,
                                       gErrorShares[bl] & keep));
    }
#else
    static int AddError(int v, int e) { return Clamp(v + e, 65535); }

    static void Step(const Row& row, uint32_t i, int32_t keep) {
        const uint16_t* in = row.in + size_t(i) * 4;
        const int32_t* upLeft = row.above + size_t(i) * kLanes;
        const int32_t* up = upLeft + kLanes;
        const int32_t* left = row.errors + size_t(i) * kLanes;
        int v[3];
        for (int c = 0; c < 3; ++c) {
            int a = AddError(in[c], ShareDiagonal(upLeft[c]));
            a = AddError(a, ShareRight(up[c]));
            v[c] = AddError(a, ShareRight(left[c]));
        }
        const int bl = MixOut(v[0], v[1], kMixOutB);
        const int r = MixOut(v[2], v[1], kMixOutR);
        uint8_t* o = row.out + size_t(i) * 4;
        o[0] = gLinearToSrgb[bl];
        o[1] = gLinearToSrgb[v[1]];
        o[2] = gLinearToSrgb[r];
        o[3] = uint8_t(in[3] >> 8);
        int32_t* e = row.errors + size_t(i + 1) * kLanes;
        e[0] = gErrorShares[bl] & keep;
        e[1] = gErrorShares[v[1]] & keep;
        e[2] = gErrorShares[r] & keep;
        e[3] = 0;
    }
#endif

    static constexpr uint32_t kPixelsPerLine = 8;  // 8-byte pixels in a 64-byte line
    static constexpr uint32_t kPrefetchPixels = 64;

    static void Prefetch(const uint16_t* p) { __builtin_prefetch(p, 0, 3); }

    int Tile(uint32_t b, uint32_t t) {
        const uint32_t y0 = b * bandH_, y1 = std::min(h_, y0 + bandH_);
        const uint32_t x0 = t * tileW_, x1 = std::min(w_, x0 + tileW_);
        const uint32_t n = x1 - x0, rows = y1 - y0;
        // A ring of error rows: the row above the rows in flight and theirs.
        constexpr uint32_t kInFlight = 8;
        const size_t slots = size_t(n + 1) * kLanes;
        std::unique_ptr<int32_t[]> ring = plat::AllocArray<int32_t>(slots * (kInFlight + 1));
        if (!ring)
            return 0;
        auto errorRow = [&](uint32_t q) { return ring.get() + slots * (q % (kInFlight + 1)); };
        int32_t* above = errorRow(0);
        std::fill(above, above + slots, 0);
        if (b > 0) {
            const int32_t* from = rowErr_.get() + size_t(b % rowSlots_) * w_ * kLanes;
            if (t > 0)
                std::copy(from + size_t(x0 - 1) * kLanes, from + size_t(x0) * kLanes, above);
            std::copy(from + size_t(x0) * kLanes, from + size_t(x1) * kLanes, above + kLanes);
        }
        // The column errors of the run's rows, from its first row.
        const int32_t* leftCol = t > 0 ? colErr_.get() + size_t(t) * groupRows_ * kLanes : nullptr;
        int32_t* rightCol = t + 1 < tiles_ ? colErr_.get() + size_t(t + 1) * groupRows_ * kLanes : nullptr;
        // The last column of the picture diffuses nothing either.
        const uint32_t lastDiffusing = x1 == w_ ? n - 1 : n;

        // Rows in flight run one pixel apart, so that their independent
        // chains overlap in the processor; the walk of each row is unchanged.
        for (uint32_t g = 0; g < rows; g += kInFlight) {
            const uint32_t k = std::min(kInFlight, rows - g);
            Row rs[kInFlight];
            for (uint32_t r = 0; r < k; ++r) {
                const uint32_t y = y0 + g + r;
                rs[r].in = src_->pixels + (size_t(y) * w_ + x0) * 4;
                rs[r].out = out_ + (size_t(y - row0_) * w_ + x0) * 4;
                rs[r].above = errorRow(g + r);
                rs[r].errors = errorRow(g + r + 1);
                rs[r].keep = y + 1 < h_ ? -1 : 0;
                for (uint32_t c = 0; c < kLanes; ++c)
                    rs[r].errors[c] = leftCol ? leftCol[size_t(y - row0_) * kLanes + c] : 0;
            }
            // The source rows are far apart, too many streams for the
            // processor to foresee: each row asks for its pixels a few cache
            // lines ahead, and past its end for the row a group below.
            const uint32_t below = std::min(y1, y0 + g + k + kInFlight);
            for (uint32_t s = 0; s + 1 < n + k; ++s) {
                if (s % kPixelsPerLine == 0)
                    for (uint32_t r = 0; r < k; ++r) {
                        const uint32_t ahead = s + kPrefetchPixels;
                        const uint32_t y = y0 + g + r;
                        if (ahead < n) {
                            Prefetch(rs[r].in + size_t(ahead) * 4);
                            if (s % (2 * kPixelsPerLine) == 0)
                                __builtin_prefetch(rs[r].out + size_t(ahead) * 4, 1, 3);
                        } else if (y + kInFlight < below) {
                            Prefetch(rs[r].in + (size_t(kInFlight) * w_ + ahead - n) * 4);
                            if (s % (2 * kPixelsPerLine) == 0)
                                __builtin_prefetch(rs[r].out + (size_t(kInFlight) * w_ + ahead - n) * 4, 1, 3);
                        }
                    }
                for (uint32_t r = 0; r < k; ++r) {
                    const uint32_t i = s - r;
                    if (i < n)  // also false while s < r (unsigned wrap)
                        Step(rs[r], i, i == lastDiffusing ? 0 : rs[r].keep);
                }
            }
            if (rightCol)
                for (uint32_t r = 0; r < k; ++r)
                    std::copy(rs[r].errors + size_t(n) * kLanes, rs[r].errors + size_t(n + 1) * kLanes,
                              rightCol + size_t(y0 + g + r - row0_) * kLanes);
        }
        if (b + 1 < bands_) {
            const int32_t* last = errorRow(rows);
            std::copy(last + kLanes, last + slots, rowErr_.get() + (size_t((b + 1) % rowSlots_) * w_ + x0) * kLanes);
        }
        return 1;
    }

    const Bitmap64* src_;
    uint32_t w_, h_;
    uint32_t bandH_ = 64, tileW_ = 256;
    uint32_t bands_ = 1, tiles_ = 1;
    uint32_t group_ = 1, groupRows_ = 1, rowSlots_ = 2;
    uint8_t* out_ = nullptr;  // the rows of the run, from row row0_
    uint32_t row0_ = 0;
    std::unique_ptr<int32_t[]> rowErr_;  // per band slot: the errors of the row above the band
    std::unique_ptr<int32_t[]> colErr_;  // per tile column: the errors of the column left of it
};

}  // namespace colour_diffusion

using colour_diffusion::Diffusion;


const uint16_t (&SrgbToLinearTable)[256] = gSrgbToLinear;
const uint16_t (&AdobeGammaToLinearTable)[256] = gAdobeGammaToLinear;
const uint8_t (&LinearToSrgbTable)[65536] = gLinearToSrgb;
const uint8_t (&LinearToAdobeGammaTable)[65536] = gLinearToAdobeGamma;

void BuildColourTables() { std::call_once(gTablesOnce, FillTables); }

int SrgbToWorking(const Bitmap32* src, Bitmap64* dst) {
    const uint64_t count = PixelsOf(src);
    if (count == 0 || PixelsOf(dst) < count)
        return 0;
    BuildColourTables();
    const uint8_t* in = src->pixels;
    uint16_t* out = dst->pixels;
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i)
            PixelIn(in + i * 4, out + i * 4);
    });
    return 1;
}

void WorkingPixelToBgra8(const uint16_t* pixel, uint8_t* out) {
    BuildColourTables();
    PixelOut(pixel, out);
}

int Bitmap64::FromBitmap32(const Bitmap32* src, int colourMode) {
    if (!src || !src->pixels || !Create(src->width, src->height))
        return 0;
    if (colourMode == kColourModeSrgb)
        return SrgbToWorking(src, this);
    if (colourMode == kColourModeAdobeRgb) {
        BuildColourTables();
        const uint64_t count = std::min(PixelsOf(src), PixelsOf(this));
        const uint8_t* in = src->pixels;
        ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
            for (uint64_t i = a; i < b; ++i) {
                const uint8_t* p = in + i * 4;
                uint16_t* q = pixels + i * 4;
                q[0] = gSrgbToLinear[p[0]];
                q[1] = gSrgbToLinear[p[1]];
                q[2] = gSrgbToLinear[p[2]];
                q[3] = AlphaIn(p[3]);
            }
        });
    }
    return 1;
}

int Bitmap64::ToBitmap32(Bitmap32* dst) const {
    if (!dst || !pixels || !dst->Create(width, height))
        return 0;
    BuildColourTables();
    Diffusion diffusion(this);
    return diffusion.Prepare(diffusion.Bands()) && diffusion.Run(0, diffusion.Bands(), dst->pixels);
}

// Two buffers of a group of bands each: the encoder reads one while the
// producer thread diffuses the next group into the other.
struct CDiffusedRows::Pipeline {
    // Bands of one group: enough for the waves to keep the workers busy, and
    // few enough that the group's rows are still in the processor's cache
    // when the encoder reads them (16 bands took a quarter longer).
    static constexpr uint32_t kGroupBands = 8;

    Pipeline(const Bitmap64& picture) : diffusion(&picture), width(picture.width), height(picture.height) {}

    ~Pipeline() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
        if (producer.joinable())
            producer.join();
    }

    bool Start() {
        BuildColourTables();
        groups = (diffusion.Bands() + kGroupBands - 1) / kGroupBands;
        groupRows = std::min(height, kGroupBands * diffusion.BandHeight());
        const uint64_t bytes = uint64_t(groupRows) * width * 4;
        for (int i = 0; i < (groups > 1 ? 2 : 1); ++i)
            if (!(buffer[i] = plat::AllocArray<uint8_t>(bytes)))
                return false;
        if (!diffusion.Prepare(kGroupBands))
            return false;
        if (groups == 1) {
            // One group: nothing to overlap with.
            rows[0] = height;
            return diffusion.Run(0, diffusion.Bands(), buffer[0].get()) != 0;
        }
        try {
            producer = std::thread([this] { Produce(); });
        } catch (...) {
            return false;
        }
        return true;
    }

    void Produce() {
        for (uint32_t g = 0; g < groups; ++g) {
            const int i = int(g % 2);
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || rows[i] == 0; });
                if (stop)
                    return;
            }
            const uint32_t b0 = g * kGroupBands, b1 = std::min(diffusion.Bands(), b0 + kGroupBands);
            const bool ok = diffusion.Run(b0, b1, buffer[i].get()) != 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (ok)
                    rows[i] = std::min(height, b1 * diffusion.BandHeight()) - b0 * diffusion.BandHeight();
                else
                    failed = true;
            }
            changed.notify_all();
            if (!ok)
                return;
        }
    }

    const uint8_t* Next() {
        if (taken == height)
            return nullptr;
        if (inBuffer == 0 || next == inBuffer) {
            std::unique_lock<std::mutex> hold(lock);
            if (inBuffer != 0) {
                // The encoder is done with this buffer: the producer may refill it.
                rows[current] = 0;
                current ^= 1;
                changed.notify_all();
            }
            changed.wait(hold, [&] { return failed || rows[current] != 0; });
            if (rows[current] == 0)
                return nullptr;
            inBuffer = rows[current];
            next = 0;
        }
        ++taken;
        return buffer[current].get() + size_t(next++) * width * 4;
    }

    Diffusion diffusion;
    const uint32_t width, height;
    uint32_t groups = 0, groupRows = 0;
    std::unique_ptr<uint8_t[]> buffer[2];
    // Under the lock: the rows each buffer holds (0: free to fill).
    std::mutex lock;
    std::condition_variable changed;
    uint32_t rows[2] = {0, 0};
    bool failed = false, stop = false;
    std::thread producer;
    // The encoder's side.
    int current = 0;
    uint32_t inBuffer = 0, next = 0, taken = 0;
};

CDiffusedRows::CDiffusedRows(const Bitmap64& picture, bool withAlpha)
    : CxRowSource(picture.pixels ? picture.width : 0, picture.pixels ? picture.height : 0, withAlpha) {
    if (width == 0 || height == 0)
        return;
    pipeline_.reset(new (std::nothrow) Pipeline(picture));
    if (pipeline_ && !pipeline_->Start())
        pipeline_.reset();
}

CDiffusedRows::~CDiffusedRows() = default;

const uint8_t* CDiffusedRows::NextRow() {
    const uint8_t* row = pipeline_ ? pipeline_->Next() : nullptr;
    if (row)
        CxReportProgress(pipeline_->taken, height);
    return row;
}

int Bitmap64::ToBitmap32Plain(Bitmap32* dst) const {
    // Only the pixels both records hold: a larger destination keeps the rest.
    const uint64_t count = std::min(PixelsOf(this), PixelsOf(dst));
    if (count == 0)
        return 0;
    BuildColourTables();
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i)
            PixelOut(pixels + i * 4, dst->pixels + i * 4);
    });
    return 1;
}

int Bitmap64::ScaleToBitmap32(Bitmap32* dst, uint32_t w, uint32_t h, int n, PixelRect* rect) const {
    if (!dst)
        return 0;
    const PixelRect r = ScaleGrid::Normalise(rect, width, height, &w, &h);
    if (!pixels)
        return 0;
    if (w == width && h == height) {
        if (!dst->Create(w, h))
            return 0;
        ToBitmap32Plain(dst);
        return 1;
    }
    ScaleGrid grid;
    if (!grid.Build(width, height, w, h, n, r) || !dst->Create(w, h))
        return 0;
    BuildColourTables();
    // The mean of the 16-bit samples goes out plainly, without diffusion.
    grid.ForEach(pixels, width, w, h, [&](uint32_t x, uint32_t y, const uint16_t* sample) {
        PixelOut(sample, dst->pixels + (uint64_t(y) * w + x) * 4);
    });
    return 1;
}

int AdobeRgbToSrgb8(Bitmap32* bitmap) {
    const uint64_t count = PixelsOf(bitmap);
    if (count == 0)
        return 0;
    BuildColourTables();
    auto out = [](double v) { return gLinearToSrgb[int(std::clamp(v, 0.0, 65535.0))]; };
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i) {
            uint8_t* p = bitmap->pixels + i * 4;
            const double r = gAdobeGammaToLinear[p[2]], g = gAdobeGammaToLinear[p[1]],
                         bl = gAdobeGammaToLinear[p[0]];
            const double x = 0.57667 * r + 0.18556 * g + 0.18823 * bl;
            const double y = 0.29734 * r + 0.62736 * g + 0.07529 * bl;
            const double z = 0.02703 * r + 0.07069 * g + 0.99134 * bl;
            p[2] = out(3.2406 * x - 1.5372 * y - 0.4986 * z);
            p[1] = out(-0.9689 * x + 1.8758 * y + 0.0415 * z);
            p[0] = out(0.0557 * x - 0.204 * y + 1.057 * z);
        }
    });
    return 1;
}

void Bitmap32::ToYCbCr() { ToYCbCrPixels<uint8_t, 255, 128>(pixels, PixelsOf(this)); }
void Bitmap32::FromYCbCr() { FromYCbCrPixels<uint8_t, 255, 128>(pixels, PixelsOf(this)); }
void Bitmap64::ToYCbCr() { ToYCbCrPixels<uint16_t, 65535, 32768>(pixels, PixelsOf(this)); }
void Bitmap64::FromYCbCr() { FromYCbCrPixels<uint16_t, 65535, 32768>(pixels, PixelsOf(this)); }

void RgbToHsl64(uint16_t* pixels, size_t count) {
    if (!pixels)
        return;
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i) {
            uint16_t* p = pixels + i * 4;
            const double r = p[2] / 65535.0, g = p[1] / 65535.0, bl = p[0] / 65535.0;
            const double mn = std::min({r, g, bl}), mx = std::max({r, g, bl});
            const double d = mx - mn, l = (mx + mn) * 0.5;
            double h = 0, s = 0;
            if (d != 0) {
                s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
                const double dr = ((mx - r) / 6 + d / 2) / d;
                const double dg = ((mx - g) / 6 + d / 2) / d;
                const double db = ((mx - bl) / 6 + d / 2) / d;
                if (r == mx)
                    h = db - dg;
                else if (g == mx)
                    h = 1.0 / 3.0 + dr - db;
                else
                    h = 2.0 / 3.0 + dg - dr;
                if (h < 0)
                    h += 1;
                if (h > 1)
                    h -= 1;
            }
            p[2] = Unit16(h);
            p[1] = Unit16(s);
            p[0] = Unit16(l);
        }
    });
}

void HslToRgb64(uint16_t* pixels, size_t count) {
    if (!pixels)
        return;
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i) {
            uint16_t* p = pixels + i * 4;
            if (p[1] == 0) {
                p[2] = p[1] = p[0];
                continue;
            }
            const double h = p[2] / 65535.0, s = p[1] / 65535.0, l = p[0] / 65535.0;
            const double m2 = l < 0.5 ? l * (1 + s) : l + s - l * s;
            const double m1 = 2 * l - m2;
            p[2] = Unit16(HueToChannel(m1, m2, h + 1.0 / 3.0));
            p[1] = Unit16(HueToChannel(m1, m2, h));
            p[0] = Unit16(HueToChannel(m1, m2, h - 1.0 / 3.0));
        }
    });
}

int Bitmap64::ToGreyPlane8(Plane8* dst) const {
    if (!dst || !pixels || !dst->Create(width, height))
        return 0;
    BuildColourTables();
    const uint64_t count = std::min<uint64_t>(PixelsOf(this), uint64_t(dst->width) * dst->height);
    ForEachPixelRange(count, [&](uint64_t a, uint64_t b) {
        for (uint64_t i = a; i < b; ++i) {
            dst->pixels[i] = GreyByte(pixels + i * 4);
        }
    });
    return 1;
}
