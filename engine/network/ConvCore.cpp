/*
 * Runs a layer's convolution on the processor and does the weight arithmetic of its training.
 * Prepare copies the weights and lays them out for the vector kernels; PrepareTransforms then
 * derives the Winograd tables from that copy, so it has to follow each Prepare that should have
 * them. Run and RunRows choose between the scalar loop, the exact vector kernels and the Winograd
 * form by the settings of the layer's owner, and share the prepared tables between threads while
 * scratch memory stays per thread. For training, gradients are summed per node, gathered over
 * batches into velocities and added to the nodes, whose new values reach the kernels only through
 * another Prepare.
 */
#include "engine/network/ConvCore.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/network/ConvKernels.h"
#include "engine/network/Network.h"

namespace {

// The column strip of the reference kernel: one buffer per thread, grown as
// needed and kept. A loop body never waits inside, so a thread runs one body
// at a time and never shares its strip.
float* StripBuffer(size_t floats) {
    // The strip only grows and keeps old contents, so the caller fills it before reading. The
    // pointer holds until the same thread asks for a larger strip.
    thread_local std::vector<float> strip;
    if (strip.size() < floats) {
        try {
            strip.resize(floats);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return strip.data();
}

// A missing layer or one without an owner gets fixed defaults here and in the two functions below:
// dot kind 4, the reference kernel and no transform, so a core also runs outside a network.
int32_t DotKind(const CLayer* layer) { return layer && layer->owner ? layer->owner->cpuInfo.dotKind : 4; }

int32_t KernelKind(const CLayer* layer) {
    return layer && layer->owner ? layer->owner->cpuInfo.convKernel : int32_t(kNNKernelReference);
}

int32_t TransformKind(const CLayer* layer) {
    return layer && layer->owner ? layer->owner->cpuInfo.convTransform : int32_t(kNNTransformNone);
}

// The scratch of the Winograd form, one per thread like the strips, 64-byte
// aligned for the kernels' stores.
float* WinogradScratch(int64_t floats) {
    thread_local std::vector<float> scratch;
    // 16 spare floats are 64 bytes, enough to move the start up to the next 64-byte boundary and
    // still have the requested length behind it.
    const size_t need = size_t(floats) + 16;
    if (scratch.size() < need) {
        try {
            scratch.resize(need);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    const uintptr_t p = reinterpret_cast<uintptr_t>(scratch.data());
    // An address 16 bytes past a boundary skips 48 bytes, 12 floats; an aligned one gives (64 - 0)
    // % 64 = 0 and skips nothing.
    return scratch.data() + ((64 - p % 64) % 64) / sizeof(float);
}

// The kernel transforms of F(2, 3), F(4, 3) and F(6, 3): a tile's position i of
// kernel row a (or column) has the factor G[i][a].
constexpr double kG2[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
// Each row but the last is a multiple of (1, p, p * p) for the points p = 0, 1, -1, 2, -2: 1/24,
// 1/12, 1/6 is 1/24 of (1, 2, 4). The last row takes the highest coefficient alone. The scales
// belong together with the kernels' input and output transforms, so they can't change on their
// own.
constexpr double kG4[6][3] = {{0.25, 0, 0},
                              {-1.0 / 6, -1.0 / 6, -1.0 / 6},
                              {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                              {1.0 / 24, 1.0 / 12, 1.0 / 6},
                              {1.0 / 24, -1.0 / 12, 1.0 / 6},
                              {0, 0, 1}};
// The same scheme with the points 1/2 and -1/2 added: 32/45, 16/45, 8/45 is 32/45 of (1, 1/2,
// 1/4).
constexpr double kG6[8][3] = {{1, 0, 0},
                              {-2.0 / 9, -2.0 / 9, -2.0 / 9},
                              {-2.0 / 9, 2.0 / 9, -2.0 / 9},
                              {1.0 / 90, 1.0 / 45, 2.0 / 45},
                              {1.0 / 90, -1.0 / 45, 2.0 / 45},
                              {32.0 / 45, 16.0 / 45, 8.0 / 45},
                              {32.0 / 45, -16.0 / 45, 8.0 / 45},
                              {0, 0, 1}};

// Per position (i, j) of the transformed tile, per channel c, per node n:
// the sum over the kernel of G[i][a] w[a][b][c] G[j][b], in double.
template <int R>
int TransformKernels(const double (&g)[R][3], const float* w, int32_t n, int32_t in, int32_t stride,
                     NNMatrix& table) {
    // The size is an int product; the limits PrepareTransforms sets keep it small, at most 64
    // positions * 64 channels * 64 nodes = 262144 floats.
    if (!table.Create(1, R * R * in * stride))
        return 0;
    // The stride is rounded up to 16, so the lanes past the last node are never written below and
    // have to hold zeros.
    std::memset(table.data, 0, size_t(table.total) * sizeof(float));
    for (int32_t node = 0; node < n; ++node)
        for (int32_t c = 0; c < in; ++c) {
            // Channels are innermost in the weights: the nine taps of one channel lie `in` floats
            // apart, which is why the index below multiplies by `in`.
            const float* k = w + int64_t(node) * 9 * in + c;
            for (int i = 0; i < R; ++i)
                for (int j = 0; j < R; ++j) {
                    double sum = 0.0;
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b)
                            sum += g[i][a] * double(k[(a * 3 + b) * in]) * g[j][b];
                    // Nodes are innermost in the table, so one position and channel gives the
                    // factors of all nodes as one unbroken run. The sum is rounded to float only
                    // here.
                    table.data[(int64_t(i * R + j) * in + c) * stride + node] = float(sum);
                }
        }
    return 1;
}

}  // namespace

// Prepare calls this when the shape changes or memory runs out, so a failed allocation leaves an
// empty core and not a half-built one.
void NNConvCore::Release() {
    weights.Free();
    bias.Free();
    packed.Free();
    quads.Free();
    packedBias.Free();
    packedSlope.Free();
    winograd2.Free();
    winograd4.Free();
    winograd6.Free();
    nodeStride = 0;
    kinds.clear();
    params.clear();
    packedActivation = kNNActRaw;
    rows = cols = in = nodes = 0;
}

// Copies everything it is given, so the caller may free its arrays afterwards. The weights come
// node by node, then by row, column and channel; `nodeKinds` and `nodeParams` need n entries,
// while a null `b` means biases of zero. Arguments refused by the first checks leave the former
// contents in place.
int NNConvCore::Prepare(int32_t n, int32_t kernelRows, int32_t kernelCols, int32_t inputs, const float* w,
                        const float* b, const int32_t* nodeKinds, const float* nodeParams) {
    if (n < 1 || n > kNNMaxKernelNodes || kernelRows < 1 || kernelCols < 1 || inputs < 1)
        return 0;
    const int64_t taps64 = int64_t(kernelRows) * kernelCols * inputs;
    // Checked in 64 bits before the count is narrowed. The factor 16 covers the padding of the
    // packed layout: a single node still fills a block of 16 lanes.
    if (taps64 * n * 16 > int64_t(kNNMaxBytes / sizeof(float)))
        return 0;
    const int32_t taps = int32_t(taps64);
    // Rounded up: 17 nodes take two blocks, the second with 15 empty lanes.
    const int32_t blocks = (n + 15) / 16;
    if (nodes != n || rows != kernelRows || cols != kernelCols || in != inputs)
        Release();
    try {
        kinds.assign(nodeKinds, nodeKinds + n);
        params.assign(nodeParams, nodeParams + n);
    } catch (const std::bad_alloc&) {
        Release();
        return 0;
    }
    // Groups of four taps are made only when a kernel row is a whole number of them, so that no
    // group spans two input rows, which lie a row stride apart. Three columns of 16 channels give
    // 48 and qualify; three of one channel don't.
    const bool wholeGroups = kernelCols * inputs % 4 == 0;
    const int32_t groups = NNTapGroups(taps);
    if (!weights.Create(1, n * taps) || !bias.Create(1, n) || !packed.Create(16, blocks * taps) ||
        !packedBias.Create(16, blocks) || !packedSlope.Create(16, blocks) ||
        (wholeGroups && groups > 0 && !quads.Create(64, blocks * groups))) {
        Release();
        return 0;
    }
    // A null `quads.data` marks the grouped layout as absent, and the fill below tests for it.
    if (!wholeGroups || groups == 0)
        quads.Free();
    // Kept tables would go on computing with the old weights. While they are missing,
    // TransformTile gives 0 and the exact kernels run.
    winograd2.Free();  // made again for the new weights when asked
    winograd4.Free();
    winograd6.Free();
    nodeStride = 0;
    rows = kernelRows;
    cols = kernelCols;
    in = inputs;
    nodes = n;
    std::memcpy(weights.data, w, size_t(n) * size_t(taps) * sizeof(float));
    // Zeroed first because the loop below writes only lanes that have a node; the rest of the last
    // block must hold defined values.
    std::memset(packed.data, 0, size_t(packed.total) * sizeof(float));
    if (quads.data)
        std::memset(quads.data, 0, size_t(quads.total) * sizeof(float));
    std::memset(packedBias.data, 0, size_t(packedBias.total) * sizeof(float));
    std::memset(packedSlope.data, 0, size_t(packedSlope.total) * sizeof(float));
    const int32_t kind = kinds[0];
    bool sameKind = true;
    for (int32_t i = 0; i < n; ++i) {
        bias.data[i] = b ? b[i] : 0.0f;
        const float* src = w + int64_t(i) * taps;
        // Node i takes lane i % 16 of block i / 16, and its taps lie 16 floats apart: tap t of
        // node 17 lands at (taps + t) * 16 + 1.
        float* dst = packed.data + int64_t(i / 16) * taps * 16 + i % 16;
        for (int32_t t = 0; t < taps; ++t)
            dst[int64_t(t) * 16] = src[t];
        if (quads.data) {
            // A group is 64 floats, four neighbouring taps for each of 16 nodes. Tap 5 of node 17
            // lies in block 1 at 64 + 4 + 1 = 69 floats from the block's start.
            float* q = quads.data + int64_t(i / 16) * groups * 64 + (i % 16) * 4;
            for (int32_t t = 0; t < groups * 4; ++t)
                q[int64_t(t / 4) * 64 + t % 4] = src[t];
        }
        packedBias.data[i] = bias.data[i];
        packedSlope.data[i] = kinds[size_t(i)] == 2 ? 0.05f : params[size_t(i)];
        sameKind = sameKind && kinds[size_t(i)] == kind;
    }
    // The vector kernels apply the simple activations themselves; the
    // sigmoid, the fixed slope (a double product) and mixed kinds take the
    // scalar step afterwards.
    if (!sameKind || kind == 0 || kind == 2)
        packedActivation = kNNActRaw;
    else if (kind == 1)
        packedActivation = kNNActRelu;
    else if (kind == 3)
        packedActivation = kNNActSlope;
    else
        packedActivation = kNNActBias;
    return 1;
}

// Returns 1 as well when the shape has no Winograd form or nothing is prepared, so success doesn't
// mean that tables exist; TransformTile tells that. Only a failed allocation gives 0.
int NNConvCore::PrepareTransforms() {
    if (rows != 3 || cols != 3 || in % 16 != 0 || in > 64 || nodes > 64 || !weights.data)
        return 1;
    // Rounded up to whole vectors of 16: 20 nodes get a stride of 32.
    const int32_t stride = (nodes + 15) / 16 * 16;
    if (!TransformKernels(kG2, weights.data, nodes, in, stride, winograd2) ||
        !TransformKernels(kG4, weights.data, nodes, in, stride, winograd4) ||
        !TransformKernels(kG6, weights.data, nodes, in, stride, winograd6)) {
        // All three tables or none, since TransformTile requires every one of them before it
        // offers any tile.
        winograd2.Free();
        winograd4.Free();
        winograd6.Free();
        return 0;
    }
    nodeStride = stride;
    return 1;
}

// Gives the side of the output tile, or 0 when the exact kernels are to run, either for want of
// tables or because no transform is asked for. In the automatic case 16 channels into 16 nodes
// give 6, but 16 into 20 give 4, as their stride is 32.
int32_t NNConvCore::TransformTile(int32_t transform) const {
    if (!winograd2.data || !winograd4.data || !winograd6.data)
        return 0;
    switch (transform) {
    case kNNTransformF2:
        return 2;
    case kNNTransformF4:
        return 4;
    case kNNTransformF6:
        return 6;
    case kNNTransformAuto:
        // F(4, 3) pays for every shape the form takes, F(6, 3) more for the
        // shapes of the shipped networks (16 channels into at most 16, 32
        // into at most 32), which have kernels of their own: the shipped
        // networks on a 144 x 144 tile, one thread, take 2.9 ms in F(6, 3)
        // against 3.1 in F(4, 3) (enlargenorm.nnm) and 7.2 against 8.1
        // (SSRNN.nnm; 8.1 against 8.2 with AVX2 alone). Wider shapes keep
        // F(4, 3), unmeasured.
        return (in == 16 && nodeStride == 16) || (in == 32 && nodeStride <= 32) ? 6 : 4;
    default:
        return 0;
    }
}

// Only windows that lie wholly inside the input count: 10 columns under a 3-column kernel give 8.
// Both sizes are written even when the kernel doesn't fit and the result is false.
bool NNConvCore::OutputSize(const CNNImage& src, int32_t& w, int32_t& h) const {
    w = src.width - cols + 1;
    h = src.height - rows + 1;
    return w >= 1 && h >= 1;
}

// `out` must already have the size OutputSize gives and one channel per node; the loops take their
// extent from it unchecked. A result of 0 means memory ran out, and `out` may then be partly
// written.
int NNConvCore::Run(const CLayer* layer, const CNNImage& src, CNNImage& out) const {
    const int32_t outW = out.width;
    const int32_t outH = out.height;
    const int32_t n = nodes;
    const int32_t kernel = KernelKind(layer);

    if (kernel != kNNKernelReference) {
        // The views start at row 0 and cover the whole images. The const is cast away only to fit
        // the view type; the source is just read.
        const NNRowView from{const_cast<CNNImage*>(&src), 0, src.height}, to{&out, 0, out.height};
        // INT32_MAX asks for all tile rows, as RunWinograd cuts the range to those the output has.
        if (const int32_t tile = TransformTile(TransformKind(layer)))
            return RunWinograd(layer, from, to, tile, kernel, 0, INT32_MAX);
        return RunExact(layer, from, to, kernel, 0, outH);
    }

    // The plain kernel: per output column, a strip of the `cols` pixels from
    // that column of every input row (cols * in contiguous floats a row), so
    // that every window is one unbroken run in weight order.
    const int32_t run = cols * in;
    // For a 3 x 3 kernel over 16 channels a run is 48 floats and a window 144. The window of
    // output row 2 starts at float 96, so neighbouring windows share two of their three rows.
    const int32_t taps = rows * run;
    const int32_t kind = DotKind(layer);
    // A loop body can't return a result from its thread, so failure is passed out through this
    // flag.
    std::atomic<bool> failed{false};
    NNParallelFor(layer, outW, [&](int64_t x0, int64_t x1) {
        float* strip = StripBuffer(size_t(src.height) * size_t(run));
        if (!strip) {
            failed = true;
            return;
        }
        for (int64_t x = x0; x < x1; ++x) {
            // Done once per output column; every output row of the column then reads its window
            // from the same strip without further copying.
            for (int32_t y = 0; y < src.height; ++y)
                std::memcpy(strip + int64_t(y) * run, src.data + int64_t(y) * src.rowStride + x * in,
                            size_t(run) * sizeof(float));
            for (int32_t y = 0; y < outH; ++y) {
                const float* window = strip + int64_t(y) * run;
                float* o = out.data + int64_t(y) * out.rowStride + x * n;
                for (int32_t i = 0; i < n; ++i) {
                    float v = NNDotProduct(window, weights.data + int64_t(i) * taps, taps, kind);
                    o[i] = NNActivation(kinds[size_t(i)], params[size_t(i)], v + bias.data[i]);
                }
            }
        }
    });
    return failed ? 0 : 1;
}

// Describes the images as they are stored. RunExact and RunWinograd afterwards replace the heights
// by those of the views and shift the pointers for each piece of work.
void NNConvCore::FillTensors(NNConvTensors& a, const CNNImage& src, CNNImage& out) const {
    a.input = src.data;
    a.inputRowStride = src.rowStride;
    a.inputWidth = src.width;
    a.inputHeight = src.height;
    a.channels = in;
    a.bias = packedBias.data;
    a.slope = packedSlope.data;
    a.activation = packedActivation;
    a.nodes = nodes;
    a.output = out.data;
    a.outputRowStride = out.rowStride;
    a.outputWidth = out.width;
    a.outputHeight = out.height;
}

// The row step RunRows demands of `y0`: the tile height in the Winograd form, otherwise 4. 0 means
// the reference kernel, which runs only on whole images.
int32_t NNConvCore::RowBand(const CLayer* layer) const {
    if (KernelKind(layer) == kNNKernelReference)
        return 0;
    const int32_t tile = TransformTile(TransformKind(layer));
    return tile ? tile : 4;
}

// Computes output rows from `y0` up to `y1`. In the Winograd form the end is rounded up to a whole
// tile: with tile 4, rows 4 to 9 run as tile rows 1 and 2 and write rows 4 to 11, or up to the
// output's last row, so the output view has to hold these too.
int NNConvCore::RunRows(const CLayer* layer, const NNRowView& src, const NNRowView& out, int32_t y0,
                        int32_t y1) const {
    const int32_t band = RowBand(layer), kernel = KernelKind(layer);
    // The band is tested first because it is the divisor of the last test.
    if (!band || !src.image || !out.image || y0 % band != 0)
        return 0;
    if (const int32_t tile = TransformTile(TransformKind(layer)))
        return RunWinograd(layer, src, out, tile, kernel, y0 / tile, (y1 + tile - 1) / tile);
    return RunExact(layer, src, out, kernel, y0, y1);
}

int NNConvCore::RunExact(const CLayer* layer, const NNRowView& src, const NNRowView& out, int32_t kernel, int32_t y0,
                         int32_t y1) const {
    // Where each tap of a window lies in the input, in weight order.
    const int64_t stride = src.image->rowStride;
    // With a row stride of 1600 and 48 taps a kernel row, tap 50 is tap 2 of row 1 and gets the
    // offset 1602. The kernels hold a plain pointer to this list, so it must live until the loop
    // has ended.
    std::vector<int64_t> offsets;
    try {
        offsets.reserve(size_t(rows) * size_t(cols) * size_t(in));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t u = 0; u < cols * in; ++u)
            offsets.push_back(int64_t(r) * stride + u);
    NNConvRows a;
    FillTensors(a, *src.image, *out.image);
    // The image may hold only a part of the view's rows, its first row being row `top`. The
    // heights therefore come from the views and not from the images.
    a.inputHeight = src.height;
    a.outputHeight = out.height;
    a.rows = rows;
    a.cols = cols;
    a.tapOffsets = offsets.data();
    a.packed = packed.data;
    a.quads = quads.data;
    y1 = std::min(y1, out.height);
    NNParallelFor(layer, y1 - y0, [&](int64_t r0, int64_t r1) {
        // The kernel sees the first row of the views' share as its row 0.
        const int32_t y = y0 + int32_t(r0), count = int32_t(r1 - r0);
        // Each share of the loop shifts its own copy; `a` is common to the threads and stays
        // unchanged. With `out.top` 8, output row 12 is written to row 4 of the image.
        NNConvRows b = a;
        b.input = a.input + int64_t(y - src.top) * stride;
        b.output = a.output + int64_t(y - out.top) * a.outputRowStride;
        if (kernel == kNNKernelAvx512)
            NNConvRowsAvx512(b, 0, count);
        else
            NNConvRowsAvx2(b, 0, count);
        // In raw mode the kernel leaves plain sums without the bias, and FinishRows adds bias and
        // activation. In the other modes it must not run, or both would be applied twice.
        if (packedActivation == kNNActRaw)
            FinishRows(*out.image, y - out.top, y - out.top + count, 0, a.outputWidth);
    });
    return 1;
}

int NNConvCore::RunWinograd(const CLayer* layer, const NNRowView& src, const NNRowView& out, int32_t tile,
                            int32_t kernel, int32_t tileRow0, int32_t tileRow1) const {
    NNWinograd a;
    FillTensors(a, *src.image, *out.image);
    a.inputHeight = src.height;
    a.outputHeight = out.height;
    a.tile = tile;
    // `tile` must come from TransformTile, which vouches that the table picked here exists.
    a.weights = tile == 6 ? winograd6.data : tile == 4 ? winograd4.data : winograd2.data;
    a.nodeStride = nodeStride;
    // With 16 nodes the AVX2 kernel is the faster (199 against 134 GFLOP/s
    // for 16 -> 16 channels on one thread: the 512-bit products then take
    // one multiply-add a broadcast value, the 256-bit ones two).
    const bool wide = kernel == kNNKernelAvx512 && nodeStride % 32 == 0;
    // The work items: runs of about `block` tiles of a tile row, each run the
    // same length within a row, so that every thread's share is fine enough
    // for the loop's end to find no thread idle while others finish.
    const int32_t block = wide ? NNWinogradBlockAvx512(nodeStride) : NNWinogradBlockAvx2(nodeStride);
    // Rounded up, so the last tile of a row or column may reach past the output: 50 columns in
    // tiles of 6 make 9 tiles, the last with only 2 columns in use.
    const int32_t tilesX = (a.outputWidth + tile - 1) / tile, tilesY = (out.height + tile - 1) / tile;
    const int32_t runs = (tilesX + block - 1) / block;
    // Cuts the caller's range to the tile rows that exist. An empty range counts as success.
    const int32_t row0 = std::max(0, tileRow0), row1 = std::min(tilesY, tileRow1);
    if (row1 <= row0)
        return 1;
    std::atomic<bool> failed{false};
    NNParallelFor(layer, int64_t(row1 - row0) * runs, [&](int64_t i0, int64_t i1) {
        // Sized for `block` tiles, the longest run there can be, and used again for each run of
        // this share.
        float* scratch = WinogradScratch(NNWinogradScratch(a, block));
        if (!scratch) {
            failed = true;
            return;
        }
        for (int64_t i = i0; i < i1; ++i) {
            const int32_t ty = row0 + int32_t(i / runs), r = int32_t(i % runs);
            // Spreads the tiles evenly without a run exceeding `block`: 10 tiles with block 4 make
            // 3 runs, of 3, 3 and 4. The products are made in 64 bits so that they can't overflow.
            const int32_t t0 = int32_t(int64_t(tilesX) * r / runs), t1 = int32_t(int64_t(tilesX) * (r + 1) / runs);
            // The kernel sees the tile row as its first: the views' rows
            // from y on.
            const int32_t y = ty * tile;
            NNWinograd b = a;
            b.input = a.input + int64_t(y - src.top) * a.inputRowStride;
            // Heights count from the tile row on, so the kernel sees how many rows remain and can
            // tell where the last tiles are cut off.
            b.inputHeight = a.inputHeight - y;
            b.output = a.output + int64_t(y - out.top) * a.outputRowStride;
            b.outputHeight = a.outputHeight - y;
            if (wide)
                NNWinogradAvx512(b, 0, t0, t1, scratch);
            else
                NNWinogradAvx2(b, 0, t0, t1, scratch);
            // Only the columns of this run are finished. The other runs of the tile row may still
            // be at work on other threads and finish their own, so each pixel gets its bias
            // exactly once.
            if (packedActivation == kNNActRaw)
                FinishRows(*out.image, y - out.top, std::min(out.height, y + tile) - out.top, t0 * tile,
                           std::min(a.outputWidth, t1 * tile));
        }
    });
    return failed ? 0 : 1;
}

// Works in place on raw sums, so it may run only once per pixel. The rows count from the image's
// first stored row, not from the view's.
void NNConvCore::FinishRows(CNNImage& out, int32_t y0, int32_t y1, int32_t x0, int32_t x1) const {
    const int32_t n = nodes;
    for (int32_t y = y0; y < y1; ++y) {
        float* o = out.data + int64_t(y) * out.rowStride + int64_t(x0) * n;
        for (int32_t x = x0; x < x1; ++x, o += n)
            for (int32_t i = 0; i < n; ++i)
                o[i] = NNActivation(kinds[size_t(i)], params[size_t(i)], o[i] + bias.data[i]);
    }
}

// The gradient of a weight is the sum, over all output positions, of the node's error times the
// input under that tap. `err` has a border of `bx` and `by` pixels that is left out; the input
// needs `cols - 1` more columns and `rows - 1` more rows than the inner part. The results have the
// order of the weights and are sums, which Step later divides by the pixel count.
int NNConvGradients(const CLayer* layer, const CNNImage& input, const CNNImage& err, int32_t bx, int32_t by,
                    int32_t rows, int32_t cols, int32_t nodes, float* gradW, float* gradB) {
    const int32_t run = cols * input.channels;
    const int64_t taps = int64_t(rows) * run;
    const int32_t outW = err.width - 2 * bx;
    const int32_t outH = err.height - 2 * by;
    std::atomic<bool> failed{false};
    // Each node's sums are its own: the nodes are the unit of parallel work.
    NNParallelFor(layer, nodes, [&](int64_t n0, int64_t n1) {
        // One node's sums in double, so that many small products don't get lost in a large float
        // total. The buffer serves all nodes of the share and is cleared for each.
        std::vector<double> acc;
        try {
            acc.resize(size_t(taps));
        } catch (const std::bad_alloc&) {
            failed = true;
            return;
        }
        for (int64_t n = n0; n < n1; ++n) {
            std::fill(acc.begin(), acc.end(), 0.0);
            double b = 0.0;
            for (int32_t y = 0; y < outH; ++y) {
                // Starts at channel n of the first pixel inside the border; the step of
                // `err.channels` then stays on this node.
                const float* e = err.data + int64_t(y + by) * err.rowStride + int64_t(bx) * err.channels + n;
                for (int32_t x = 0; x < outW; ++x, e += err.channels) {
                    const double v = *e;
                    // A zero error adds nothing to any sum, so the whole window is skipped.
                    if (v == 0.0)
                        continue;
                    b += v;
                    for (int32_t r = 0; r < rows; ++r) {
                        const float* src = input.data + int64_t(y + r) * input.rowStride + int64_t(x) * input.channels;
                        double* g = acc.data() + int64_t(r) * run;
                        for (int32_t t = 0; t < run; ++t)
                            g[t] += v * src[t];
                    }
                }
            }
            for (int64_t t = 0; t < taps; ++t)
                gradW[n * taps + t] = float(acc[size_t(t)]);
            gradB[n] = float(b);
        }
    });
    return failed ? 0 : 1;
}

// Turns each kernel by 180 degrees and swaps nodes with inputs, which makes the weights of the
// backward convolution: one kernel per input channel, with the former nodes as its channels. In a
// 3 x 3 kernel the first tap written is row 2, column 2. The loop order is the output layout, and
// `flipped` needs room for n * rows * cols * in floats.
void NNFlipKernels(const float* w, int32_t n, int32_t rows, int32_t cols, int32_t in, float* flipped) {
    const int64_t taps = int64_t(rows) * cols * in;
    for (int32_t c = 0; c < in; ++c)
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t q = 0; q < cols; ++q)
                for (int32_t i = 0; i < n; ++i)
                    *flipped++ = w[i * taps + (int64_t(rows - 1 - r) * cols + (cols - 1 - q)) * in + c];
}

// Centres the source in a frame `start` pixels wide: 10 x 10 with `start` 2 needs a 14 x 14
// destination. The destination must already have that size and the same channels, and its border
// is not cleared here. Only with `start` 0 is it handled by CopyFrom.
int NNPlaceInside(CNNImage* dst, int32_t start, const CNNImage& src) {
    if (!dst || !src.data || start < 0)
        return 0;
    if (start == 0)
        return dst->CopyFrom(&src);
    if (!dst->data || dst->channels != src.channels || dst->width != src.width + 2 * start ||
        dst->height != src.height + 2 * start)
        return 0;
    for (int32_t y = 0; y < src.height; ++y)
        std::memcpy(dst->data + int64_t(y + start) * dst->rowStride + int64_t(start) * dst->channels,
                    src.data + int64_t(y) * src.rowStride, size_t(src.rowStride) * sizeof(float));
    return 1;
}

// Multiplies the error inside its border by the activation's derivative, in place. The derivative
// is taken from the activated output, not from the sum before it. When `slopeSums` is given,
// `slopeCounts` must be too.
void NNApplyDerivative(CNNImage& err, int32_t bx, int32_t by, const CNNImage& output, const int32_t* kinds,
                       const float* params, double* slopeSums, int64_t* slopeCounts) {
    const int32_t n = output.channels;
    for (int32_t y = 0; y < output.height; ++y) {
        const float* o = output.data + int64_t(y) * output.rowStride;
        float* e = err.data + int64_t(y + by) * err.rowStride + int64_t(bx) * n;
        for (int32_t x = 0; x < output.width; ++x, o += n, e += n)
            for (int32_t i = 0; i < n; ++i) {
                // Has to come before the multiplication below, since the slope's statistics use
                // the error as it arrived. Only outputs at or below zero count, where the slope
                // takes part.
                if (kinds[i] == 3 && slopeSums && o[i] <= 0.0f) {
                    slopeSums[i] += double(o[i]) * e[i];
                    ++slopeCounts[i];
                }
                e[i] *= NNActivationDerivative(kinds[i], params[i], o[i]);
            }
    }
}

// Gathers the separate nodes into one array, prepares the forward core from it and makes the
// flipped weights for the backward one. List order becomes channel order, and every node must hold
// at least rows * cols * in weights. After a result of 0 the core may already carry the new
// weights.
int NNPrepareNodeTables(const NNNodeList& nodes, int32_t rows, int32_t cols, int32_t in, NNConvCore& core,
                        NNMatrix& flipped) {
    if (nodes.empty())
        return 0;
    const int32_t n = int32_t(nodes.size());
    const int64_t taps = int64_t(rows) * cols * in;
    std::vector<float> all, bias, params;
    std::vector<int32_t> kinds;
    try {
        all.resize(size_t(n * taps));
        bias.resize(size_t(n));
        params.resize(size_t(n));
        kinds.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const CWeightNode& node = *nodes[size_t(i)];
        std::memcpy(all.data() + i * taps, node.weights.data(), size_t(taps) * sizeof(float));
        bias[size_t(i)] = node.bias;
        kinds[size_t(i)] = node.activationKind;
        params[size_t(i)] = node.activationParam;
    }
    if (!core.Prepare(n, rows, cols, in, all.data(), bias.data(), kinds.data(), params.data()) ||
        !flipped.Create(1, int32_t(n * taps)))
        return 0;
    NNFlipKernels(all.data(), n, rows, cols, in, flipped.data);
    return 1;
}

// Builds the backward core only when it isn't ready, so after a weight change it has to be
// released first or it goes on using the old flipped weights. Inputs and nodes trade places: the
// core has `in` nodes that each read `nodes` channels.
int NNPrepareBackward(NNConvCore& back, const NNMatrix& flipped, int32_t in, int32_t rows, int32_t cols,
                      int32_t nodes) {
    if (back.Ready())
        return 1;
    std::vector<int32_t> identity;
    std::vector<float> zero;
    try {
        // Kind 4 with no biases passes the sums through unchanged. A negative `in` is raised to 0,
        // as it would otherwise turn into a huge size; Prepare then refuses it.
        identity.assign(size_t(std::max(in, 0)), 4);
        zero.assign(identity.size(), 0.0f);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return flipped.data && back.Prepare(in, rows, cols, nodes, flipped.data, nullptr, identity.data(), zero.data());
}

// Reads weights, bias and activation parameter node after node. The byte count comes from each
// node's weight vector, so the vectors must have their size beforehand; the activation kind isn't
// in the stream. On failure the nodes before the broken one have already changed.
int NNReadNodes(CNNArchive& file, const NNNodeList& nodes) {
    if (nodes.empty())
        return 0;
    for (CWeightNode* node : nodes)
        if (!file.Read(node->weights.data(), node->weights.size() * sizeof(float)) || !file.ReadF32(node->bias) ||
            !file.ReadF32(node->activationParam))
            return 0;
    return 1;
}

// Must keep the field order of NNReadNodes, as nothing in the stream marks the fields.
int NNWriteNodes(CNNArchive& file, const NNNodeList& nodes) {
    if (nodes.empty())
        return 0;
    for (const CWeightNode* node : nodes)
        if (!file.Write(node->weights.data(), node->weights.size() * sizeof(float)) || !file.WriteF32(node->bias) ||
            !file.WriteF32(node->activationParam))
            return 0;
    return 1;
}

// Stops at the end of the shorter list. The weights are copied without resizing, so each target
// needs at least the source's length. Slope statistics and velocity stay as they are.
void NNCopyNodes(const NNNodeList& to, const NNNodeList& from) {
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) {
        std::copy(from[i]->weights.begin(), from[i]->weights.end(), to[i]->weights.begin());
        to[i]->bias = from[i]->bias;
        to[i]->activationKind = from[i]->activationKind;
        to[i]->activationParam = from[i]->activationParam;
    }
}

void NNNodeDerivative(CNNImage& err, int32_t bx, int32_t by, const CNNImage& output, const NNConvCore& core,
                      const NNNodeList& nodes) {
    // Without room for the statistics the error is still made right.
    std::vector<double> sums;
    std::vector<int64_t> counts;
    // The sums are indexed by output channel and the nodes by list position, so they are gathered
    // only when the two counts agree.
    bool statistics = nodes.size() == size_t(output.channels);
    try {
        if (statistics) {
            sums.assign(nodes.size(), 0.0);
            counts.assign(nodes.size(), 0);
        }
    } catch (const std::bad_alloc&) {
        statistics = false;
    }
    NNApplyDerivative(err, bx, by, output, core.kinds.data(), core.params.data(), statistics ? sums.data() : nullptr,
                      statistics ? counts.data() : nullptr);
    for (size_t i = 0; statistics && i < nodes.size(); ++i) {
        // Adds up over calls until NNSlopeStep uses the totals and clears them.
        nodes[i]->slopeSum += sums[i];
        nodes[i]->slopeCount += counts[i];
    }
}

// A momentum step on the mean slope gradient. Velocity 0.01 with sum 20 over count 10 gives 0.8 *
// 0.01 + 0.001 * 2 = 0.01, so a slope of 0.25 becomes 0.26. Without samples the velocity just
// decays, though it still moves the slope.
void NNSlopeStep(float& slope, float& velocity, double& sum, int64_t& count) {
    const double g = count ? sum / double(count) : 0.0;
    velocity = float(0.8 * velocity + 0.001 * g);
    slope = std::clamp(slope + velocity, 0.0001f, 0.8f);
    sum = 0.0;
    count = 0;
}

int NNWeightSteps::Resize(size_t weights, size_t biases) {
    try {
        gradW.resize(weights);
        gradB.resize(biases);
        // Momentum and unfinished batches survive calls with unchanged sizes; another size starts
        // them from zero. The gradients need no clearing because Compute overwrites them.
        if (velocityW.size() != weights || velocityB.size() != biases) {
            velocityW.assign(weights, 0.0f);
            velocityB.assign(biases, 0.0f);
            accumW.assign(weights, 0.0f);
            accumB.assign(biases, 0.0f);
            batch = 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

// Adds one batch of gradients, scaled by learning rate over pixel count, and returns true only
// when the velocities were renewed. With `accumulate` set it stops after the adding, and the batch
// waits for a later call.
bool NNWeightSteps::Step(float learningRate, float momentum, int64_t pixels, int accumulate) {
    const float scale = learningRate / float(std::max<int64_t>(pixels, 1));
    for (size_t i = 0; i < gradW.size(); ++i)
        accumW[i] += scale * gradW[i];
    for (size_t i = 0; i < gradB.size(); ++i)
        accumB[i] += scale * gradB[i];
    ++batch;
    if (accumulate)
        return false;
    // The mean over the batches gathered: after three accumulating calls the fourth divides by 4.
    // The count was just raised, so it is at least 1.
    const float mean = 1.0f / float(batch);
    for (size_t i = 0; i < gradW.size(); ++i) {
        velocityW[i] = momentum * velocityW[i] + accumW[i] * mean;
        accumW[i] = 0.0f;
    }
    for (size_t i = 0; i < gradB.size(); ++i) {
        velocityB[i] = momentum * velocityB[i] + accumB[i] * mean;
        accumB[i] = 0.0f;
    }
    batch = 0;
    return true;
}

// Writes each node's gradients followed by its bias gradient, so a node takes taps + 1 floats. A
// null `out` asks for nothing and succeeds; when memory runs out, nodes already appended stay in
// it.
int NNWeightSteps::Append(size_t taps, std::vector<float>* out) const {
    if (!out)
        return 1;
    try {
        for (size_t i = 0; i < gradB.size(); ++i) {
            out->insert(out->end(), gradW.begin() + std::ptrdiff_t(i * taps), gradW.begin() + std::ptrdiff_t((i + 1) * taps));
            out->push_back(gradB[i]);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

// Adds the velocities, so the error must point the way the output should move. The nodes must come
// in the order of the gradients and all have the same number of weights, since node i starts at i
// * taps. A trainable slope takes its own step, which the learning rate doesn't touch.
void NNWeightSteps::Apply(const NNNodeList& nodes) const {
    for (size_t i = 0; i < nodes.size(); ++i) {
        CWeightNode& node = *nodes[i];
        const size_t taps = node.weights.size();
        for (size_t t = 0; t < taps; ++t)
            node.weights[t] += velocityW[i * taps + t];
        node.bias += velocityB[i];
        if (node.activationKind == 3)
            NNSlopeStep(node.activationParam, node.slopeVelocity, node.slopeSum, node.slopeCount);
    }
}

// Sizes the buffers, computes the gradients and, if that worked, appends them to `out`. The nodes
// themselves don't change until Update.
int NNWeightSteps::Compute(const CLayer* layer, const CNNImage& input, const CNNImage& err, int32_t bx, int32_t by,
                           int32_t rows, int32_t cols, int32_t nodes, std::vector<float>* out) {
    const size_t taps = size_t(rows) * size_t(cols) * size_t(input.channels);
    if (!Resize(size_t(nodes) * taps, size_t(nodes)))
        return 0;
    return NNConvGradients(layer, input, err, bx, by, rows, cols, nodes, gradW.data(), gradB.data()) &&
           Append(taps, out);
}

// True means that the nodes have new weights, and tables prepared from the old ones no longer
// match them.
bool NNWeightSteps::Update(float learningRate, float momentum, int64_t pixels, int accumulate,
                           const NNNodeList& nodes) {
    if (!Step(learningRate, momentum, pixels, accumulate))
        return false;
    Apply(nodes);
    return true;
}
