/*
 * Smooths a luma plane by averaging each pixel with nearby ones whose surroundings match.
 * DenoiseLumaPlane copies the plane and passes the copy as source and the plane as output to
 * NonLocalMeansDenoise. The contrast plane must be finished first, since it gives each pixel its
 * tolerance; then blocks of rows run in parallel. They share one DenoiseParams, read source and
 * contrast and write only their own output rows, so their order doesn't matter. Within a block a
 * vector kernel takes the interior if one fits, DenoisePixel the rest.
 */
#include "engine/Denoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/DenoiseKernels.h"
#include "platform/Compiler.h"
#include "platform/Thread.h"

namespace {

// The filter keeps its patches and candidates on the stack: the patch radius
// is at most 2 and the search radius is 2.
constexpr int32_t kMaxPatchRadius = 2;
constexpr int32_t kSearchRadius = 2;
constexpr int32_t kMaxPatch = (2 * kMaxPatchRadius + 1) * (2 * kMaxPatchRadius + 1);
constexpr int32_t kMaxCandidates = (2 * kSearchRadius + 1) * (2 * kSearchRadius + 1) - 1;
constexpr int32_t kRowsPerBlock = 4;

// A shifted patch whose pixel passed the tolerance test: its shift, its distance from the pixel's
// own patch, and closeness, which is stored already squared.
struct Candidate {
    int32_t dx, dy;
    double distance;
    double closeness;
};

// lo and hi take in the n values of row.
VECTORISED_ROW_LOOP void WidenRange(uint8_t* __restrict lo, uint8_t* __restrict hi, const uint8_t* __restrict row,
                                    int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        lo[i] = row[i] < lo[i] ? row[i] : lo[i];
        hi[i] = row[i] > hi[i] ? row[i] : hi[i];
    }
}

// out[i] = the largest of hi[i .. i + 4] minus the smallest of lo[i .. i + 4].
VECTORISED_ROW_LOOP void WindowRange(uint8_t* __restrict out, const uint8_t* __restrict lo,
                                     const uint8_t* __restrict hi, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        uint8_t l = lo[i], m = hi[i];
        for (int k = 1; k < 5; ++k) {
            l = lo[i + k] < l ? lo[i + k] : l;
            m = hi[i + k] > m ? hi[i + k] : m;
        }
        out[i] = uint8_t(m - l);
    }
}

}  // namespace

// Groups of four are summed in float, the rest in double. The loop test is > 4, so one to four
// values are left for the double loop: n = 25 gives six groups and 1 value, n = 20 four groups and
// 4 values.
double PatchDistance(const float* a, const float* b, int32_t n) {
    if (n <= 0)
        return 0.0;
    int32_t i = 0;
    float groups = 0.0f;
    for (; n - i > 4; i += 4) {
        const float d0 = a[i] - b[i], d1 = a[i + 1] - b[i + 1], d2 = a[i + 2] - b[i + 2], d3 = a[i + 3] - b[i + 3];
        groups += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
    }
    double sum = groups;
    for (; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum / n;
}

int32_t ComputeLocalContrast(DenoiseParams* params) {
    const Plane8* src = params->source;
    if (!src || !src->HasPixels() || !params->contrast.Create(src->width, src->height))
        return 0;
    const int64_t w = src->width, h = src->height;
    // Separable (the window is cut at the edges): min and max over the rows of
    // the window column by column, then over 5 columns of those.
    plat::ParallelForRange(0, h, 16, [&](int64_t y0, int64_t y1) {
        std::vector<uint8_t> lo(static_cast<size_t>(w)), hi(static_cast<size_t>(w));
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t ya = std::max<int64_t>(0, y - 2), yb = std::min<int64_t>(h - 1, y + 2);
            std::memcpy(lo.data(), src->Row(uint32_t(ya)), size_t(w));
            std::memcpy(hi.data(), lo.data(), size_t(w));
            for (int64_t yy = ya + 1; yy <= yb; ++yy)
                WidenRange(lo.data(), hi.data(), src->Row(uint32_t(yy)), w);
            uint8_t* out = params->contrast.Row(uint32_t(y));
            // Columns 2 .. w - 3 have the whole window; the two at each edge a cut one.
            if (w > 4)
                WindowRange(out + 2, lo.data(), hi.data(), w - 4);
            for (int64_t x = 0; x < w; ++x) {
                // WindowRange has written the middle, so the loop jumps to the last two columns: w
                // = 10 does x = 0, 1, 8 and 9. With w <= 4 there is no jump and every column is
                // done here.
                if (x == 2 && w > 4)
                    x = w - 2;
                const int64_t xa = std::max<int64_t>(0, x - 2), xb = std::min<int64_t>(w - 1, x + 2);
                uint8_t l = lo[size_t(xa)], m = hi[size_t(xa)];
                for (int64_t xx = xa + 1; xx <= xb; ++xx) {
                    l = std::min(l, lo[size_t(xx)]);
                    m = std::max(m, hi[size_t(xx)]);
                }
                out[x] = uint8_t(m - l);
            }
        }
    });
    return 1;
}

// Collects the candidates first, because the weights need the smallest and largest distance of
// them all, then sums in a second pass. No coordinate is checked here: the caller's rectangles
// must keep every shifted patch inside the plane.
void DenoisePixel(const DenoiseParams* params, int32_t x, int32_t y, const DenoiseRect& patch,
                  const DenoiseRect& search) {
    const Plane8* src = params->source;
    const int32_t g = src->Row(uint32_t(y))[x];
    // The floor of 8 keeps the divisor s above zero and lets flat areas average; the cap of 128
    // rejects larger differences even at the strongest edge.
    const int32_t s = std::clamp<int32_t>(params->contrast.Row(uint32_t(y))[x], 8, 128);

    const int32_t pw = patch.x1 - patch.x0, ph = patch.y1 - patch.y0;
    const int32_t count = pw * ph;
    float p[kMaxPatch], q[kMaxPatch];
    for (int32_t j = 0; j < ph; ++j) {
        const uint8_t* row = src->Row(uint32_t(patch.y0 + j)) + patch.x0;
        for (int32_t i = 0; i < pw; ++i)
            p[j * pw + i] = float(row[i]);
    }

    Candidate found[kMaxCandidates];
    int32_t n = 0;
    double dmin = 1e20, dmax = 0.0;
    for (int32_t cx = search.x0; cx < search.x1; ++cx) {
        // The patch corner and the pixel move by the same shift, so x + dx is inside the plane
        // whenever the shifted patch is.
        const int32_t dx = cx - patch.x0;
        for (int32_t cy = search.y0; cy < search.y1; ++cy) {
            const int32_t dy = cy - patch.y0;
            if (dx == 0 && dy == 0)
                continue;
            const int32_t d = std::abs(int32_t(src->Row(uint32_t(y + dy))[x + dx]) - g);
            if (d > s)
                continue;
            // s = 20 and d = 5 give 0.75, stored as 0.5625. d = s gives 0: that candidate adds
            // nothing to the mean, though its distance still counts in dmin and dmax.
            const double c = double(s - d) / double(s);
            for (int32_t j = 0; j < ph; ++j) {
                const uint8_t* row = src->Row(uint32_t(cy + j)) + cx;
                for (int32_t i = 0; i < pw; ++i)
                    q[j * pw + i] = float(row[i]);
            }
            const double dist = PatchDistance(p, q, count);
            if (n < kMaxCandidates)
                found[n++] = {dx, dy, dist, c * c};
            dmin = std::min(dmin, dist);
            dmax = std::max(dmax, dist);
        }
    }

    double t = g, u = 1.0;  // the pixel itself always has weight 1
    if (n > 0) {
        // Distances from 10 to 170 with spread 16 give v = 10 and k = -0.1, so the nearest patch
        // gets the factor 1 and the farthest about e^-16. The floor of 1 for v avoids a division
        // by zero when all distances are equal.
        const double v = (dmax - dmin) / params->spread;
        const double k = -1.0 / std::max(v, 1.0);
        for (int32_t i = 0; i < n; ++i) {
            const double a = std::pow(2.718281828, std::max(found[i].distance - dmin, 0.0) * k) * found[i].closeness;
            if (a > 0.0) {
                t += double(src->Row(uint32_t(y + found[i].dy))[x + found[i].dx]) * a;
                u += a;
            }
        }
    }
    // u is at least 1, so the division holds even without candidates. The mean is truncated: 99.9
    // becomes 99.
    params->output->Row(uint32_t(y))[x] = uint8_t(t / u);
}

void DenoiseRowBlock(const DenoiseParams* params, int64_t index) {
    const int32_t w = int32_t(params->source->width), h = int32_t(params->source->height);
    const int32_t pr = params->patchRadius, sr = params->searchRadius;
    const int64_t first = index * kRowsPerBlock;
    const int64_t end = std::min<int64_t>(h, first + kRowsPerBlock);
    // A local copy, because FindDenoiseRowKernel writes the lane count back and params is shared
    // by the parallel blocks.
    int32_t lanes = params->lanes;
    const DenoiseRowKernel kernel = FindDenoiseRowKernel(&lanes);
    // Pixels 4 or more from the top and left edge and 5 or more from the right
    // and bottom one (candidates never reach the last row or column) have whole
    // patches and all 24 candidates: the vector rows take them.
    const bool vector = kernel && pr == 2 && sr == 2 && w - 9 >= lanes;
    // Cuts the patch at the plane's edges. With w = 100 and radii of 2, x = 95 has patch columns
    // 93 .. 97 and shifts up to +1 only, while x = 94 still gets +2.
    auto scalar = [&](int32_t x, int32_t y) {
        DenoiseRect patch{std::max(0, x - pr), std::max(0, y - pr), std::min(w, x + pr + 1), std::min(h, y + pr + 1)};
        // Corners of candidate patches: shifts of -sr .. sr that keep the patch
        // inside.
        DenoiseRect search{std::max(0, patch.x0 - sr), std::max(0, patch.y0 - sr),
                           patch.x0 + std::min(sr + 1, w - patch.x1), patch.y0 + std::min(sr + 1, h - patch.y1)};
        DenoisePixel(params, x, y, patch, search);
    };
    // The vector rows of the block in one call: it carries the patches' column
    // sums from row to row.
    const int32_t v0 = std::max<int32_t>(int32_t(first), 4), v1 = std::min<int32_t>(int32_t(end), h - 5);
    if (vector && v0 < v1) {
        DenoiseRowArgs args{params->source->pixels, params->contrast.pixels, params->output->pixels, size_t(w),
                            v0, v1, 4, w - 5, float(params->spread)};
        kernel(args);
    }
    for (int32_t y = int32_t(first); y < end; ++y) {
        // The kernel has filled columns 4 .. w - 6 of these rows, so only four at the left and
        // five at the right remain.
        if (vector && y >= v0 && y < v1) {
            for (int32_t x = 0; x < 4; ++x)
                scalar(x, y);
            for (int32_t x = w - 5; x < w; ++x)
                scalar(x, y);
        } else {
            for (int32_t x = 0; x < w; ++x)
                scalar(x, y);
        }
    }
}

int32_t NonLocalMeansDenoise(DenoiseParams* params, const Plane8* source, Plane8* output) {
    if (!params || !source || !source->HasPixels() || !output || source == output)
        return 0;
    params->searchRadius = kSearchRadius;
    params->spread = 16.0;
    // A larger radius would overrun the patch arrays that DenoisePixel keeps on the stack.
    if (params->patchRadius < 0 || params->patchRadius > kMaxPatchRadius)
        return 0;
    params->source = source;
    params->output = output;
    if (!output->Create(source->width, source->height))
        return 0;
    // Fills the output before the contrast step can fail, so that a 0 from there leaves the
    // source's picture in it.
    std::memcpy(output->pixels, source->pixels, size_t(source->width) * source->height);
    if (!ComputeLocalContrast(params))
        return 0;
    // Rounds up: 10 rows make 3 blocks, the last of 2 rows.
    const int64_t blocks = (int64_t(source->height) + kRowsPerBlock - 1) / kRowsPerBlock;
    if (blocks == 1)
        DenoiseRowBlock(params, 0);
    else
        plat::ParallelFor(0, blocks, [params](int64_t i) { DenoiseRowBlock(params, i); });
    return 1;
}

void ReleaseDenoiseScratch(DenoiseParams* params) {
    if (params)
        ReleasePixels(&params->contrast);
}

int32_t DenoiseLumaPlane(Plane8* plane) {
    if (!plane || !plane->HasPixels())
        return 0;
    // The filter reads neighbours while it writes, so it needs the unfiltered pixels in a plane of
    // their own; NonLocalMeansDenoise refuses source == output.
    OwnedPlane8 copy;
    if (!copy.Create(plane->width, plane->height))
        return 0;
    std::memcpy(copy.pixels, plane->pixels, size_t(plane->width) * plane->height);
    DenoiseParams params;
    params.patchRadius = 2;
    params.searchRadius = 3;
    params.spread = 5.0;
    return NonLocalMeansDenoise(&params, &copy, plane);
}
