/*
 * Computes transposed convolutions along one of two routes. The general one writes the input into
 * a zero-filled image and convolves that; stride mode with prepared tables instead expands the
 * input pixels by a 1 x 1 convolution and sums the results into output rows. Forward picks the
 * route and keeps a pointer to its source, from which CoreInput can build the zero-filled image
 * later, during the backward pass. That source must therefore stay alive and unchanged until
 * training on the pass is done. The dense variant adds linked inputs after the activation and
 * collects the linked layers' errors on the way back.
 */
#include "engine/network/DeconvLayer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/network/ConvKernels.h"
#include "engine/network/Network.h"

namespace {

// Largest side of a padded input: its sizes stay 32-bit.
constexpr int64_t kMaxSide = int64_t(1) << 30;

// o += c over n floats that do not overlap.
void AddRun(float* __restrict o, const float* __restrict c, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        o[i] += c[i];
}

}  // namespace

// In stride mode the lead makes the output a whole multiple of s: lead + W s - (k - 1) equals s (W
// - marginTerm). With k = 5 and s = 3, lead is 1 and marginTerm is 1, so 10 input columns give 1 +
// 30 - 4 = 27 = 3 * 9 output columns.
void CDeconvLayer::SetMode(int32_t s, int32_t kernel, int32_t p) {
    stride = s;
    if (s >= 2) {
        lead = (kernel - 1) % s;
        trail = 0;
        marginTerm = (kernel - 1 - lead) / s;
    } else {
        // The border gives back 2p of the k - 1 pixels the kernel consumes.
        lead = trail = p;
        // Goes negative when the border is wider than the kernel needs: k = 3 with p = 2 gives -2,
        // and the output is two pixels larger than the input.
        marginTerm = kernel - 1 - 2 * p;
    }
}

int CDeconvLayer::InitStride(int32_t n, int32_t kernel, int32_t inputs, int32_t s, int32_t kind) {
    // The geometry is set only after InitNodes succeeds, so a refused call does not change stride,
    // lead or trail.
    if (kernel % 2 == 0 || s < 2 || !InitNodes(n, kernel, inputs, 1, kind))
        return 0;
    SetMode(s, kernel, 0);
    return 1;
}

int CDeconvLayer::InitPadding(int32_t n, int32_t kernel, int32_t inputs, int32_t p, int32_t kind) {
    if (p < 0 || !InitNodes(n, kernel, inputs, 1, kind))
        return 0;
    SetMode(1, kernel, p);
    return 1;
}

void CDeconvLayer::Release() {
    CConvLayer::Release();
    padded.Release();
    spread.Release();
    spreadCore.Release();
    // The source image belongs to the caller, so only the pointer is dropped. CoreInput then fails
    // until the next Forward.
    unpadded = nullptr;
    paddedValid = false;
}

// Builds the 1 x 1 table for ForwardStrided on top of the base class's tables. It copies the node
// weights, so it has to be rebuilt after they change. Failing to build it is no error: Forward
// tests spreadCore.Ready() and otherwise takes the padded route, which is why running out of
// memory still returns 1.
int CDeconvLayer::PrepareWeightTables() {
    if (!CConvLayer::PrepareWeightTables())
        return 0;
    // Dropped before the early returns below, so that a table from earlier weights cannot be
    // picked up by Forward.
    spreadCore.Release();
    const int64_t spreadNodes = int64_t(k) * k * nodeCount;
    if (stride < 2 || !skipZeros || spreadNodes > kNNMaxKernelNodes)
        return 1;  // the padded input serves
    // Node (jy * k + k - 1 - jx) * N + n of the 1 x 1 convolution holds node
    // n's weights at kernel position (jy, jx): an input pixel's contributions
    // to one output row then lie in the order of the output columns.
    std::vector<float> w;
    std::vector<int32_t> identity;
    std::vector<float> zero;
    try {
        w.resize(size_t(spreadNodes) * size_t(in));
        identity.assign(size_t(spreadNodes), 4);
        zero.assign(size_t(spreadNodes), 0.0f);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    // Only the columns are mirrored, the rows keep their order. For k = 3 the weights of kernel
    // column 0 go to slot 2 and those of column 2 to slot 0.
    for (int32_t jy = 0; jy < k; ++jy)
        for (int32_t jx = 0; jx < k; ++jx)
            for (int32_t n = 0; n < nodeCount; ++n)
                std::memcpy(w.data() + ((int64_t(jy) * k + (k - 1 - jx)) * nodeCount + n) * in,
                            nodes[size_t(n)]->weights.data() + (int64_t(jy) * k + jx) * in, size_t(in) * sizeof(float));
    // No bias goes in here, since these nodes yield partial sums; FinishRow adds the layer's bias
    // once per output value.
    spreadCore.Prepare(int32_t(spreadNodes), 1, 1, in, w.data(), nullptr, identity.data(), zero.data());
    return 1;
}

int CDeconvLayer::PadInput(const CNNImage* src) {
    // Worked out in 64 bits and checked against the limit before narrowing, as width times stride
    // can pass the 32-bit range.
    const int64_t pw = lead + int64_t(src->width) * stride + trail;
    const int64_t ph = lead + int64_t(src->height) * stride + trail;
    if (pw > kMaxSide || ph > kMaxSide || !padded.Create(int32_t(pw), int32_t(ph), src->channels))
        return 0;
    // The loop below writes the samples alone; the border and the gaps between samples get their
    // zeros here.
    padded.Clear();
    const int32_t c = src->channels;
    for (int32_t y = 0; y < src->height; ++y) {
        const float* s = src->data + int64_t(y) * src->rowStride;
        // Sample (x, y) lands at (lead + x s, lead + y s). In stride mode with s = 2 and lead 0, x
        // = 3 goes to column 6; in padding mode with p = 1 it goes to column 4.
        float* d = padded.data + int64_t(lead + int64_t(y) * stride) * padded.rowStride + int64_t(lead) * c;
        for (int32_t x = 0; x < src->width; ++x, s += c, d += int64_t(stride) * c)
            std::memcpy(d, s, size_t(c) * sizeof(float));
    }
    paddedValid = true;
    return 1;
}

// Makes the padded input on demand when the strided route skipped it, and reuses it for the rest
// of the pass. Returns null if Forward has not run since Release or the image cannot be created.
const CNNImage* CDeconvLayer::CoreInput() {
    if (!paddedValid && (!unpadded || !PadInput(unpadded)))
        return nullptr;
    return &padded;
}

int CDeconvLayer::Forward(CNNImage* src) {
    if (!src || !src->data || nodes.empty() || src->channels != in)
        return 0;
    unpadded = src;
    // Marks the padded image of the previous pass as stale; without this, training after a strided
    // pass would use old pixels.
    paddedValid = false;
    // The strided route needs an owner whose kernel choice is not the reference one; a layer
    // without an owner convolves the padded input.
    const bool vector = owner && owner->cpuInfo.convKernel != kNNKernelReference;
    if (vector && spreadCore.Ready())
        return ForwardStrided(src);
    return PadInput(src) && Convolve(&padded);
}

// Gives the output size of the padded route without building that image. The 1 x 1 convolution
// produces k * k * N values per input pixel, and the loops add each value to the output pixel it
// belongs to. Bias and activation follow once a row is complete.
int CDeconvLayer::ForwardStrided(const CNNImage* src) {
    const int64_t outW64 = lead + int64_t(src->width) * stride - k + 1;
    const int64_t outH64 = lead + int64_t(src->height) * stride - k + 1;
    if (outW64 < 1 || outH64 < 1 || outW64 > kMaxSide || outH64 > kMaxSide)
        return 0;
    const int32_t outW = int32_t(outW64), outH = int32_t(outH64), n = nodeCount;
    if (!spread.Create(src->width, src->height, spreadCore.nodes) || !spreadCore.Run(this, *src, spread) ||
        !output.Create(outW, outH, n))
        return 0;
    input = &padded;  // made when training asks for it
    const int32_t W = src->width, H = src->height, s = stride;
    // Output pixel o takes input x through kernel position j = lead + x s - o:
    // each output row gathers from the input rows and kernel rows that reach
    // it, so rows can be spread over processors.
    NNParallelFor(this, outH, [&](int64_t y0, int64_t y1) {
        for (int64_t oy = y0; oy < y1; ++oy) {
            float* row = output.data + oy * output.rowStride;
            // Rows are accumulated into, so they must start at zero. A row that no input row
            // reaches then still receives its bias and activation.
            std::memset(row, 0, size_t(output.rowStride) * sizeof(float));
            for (int32_t jy = 0; jy < k; ++jy) {
                // Kernel row jy meets a real sample only if num is a multiple of s inside the
                // input; otherwise it falls on zeros. With s = 2, k = 3 and lead 0, output row 1
                // uses jy = 1 alone (input row 1), while row 0 uses jy = 0 and 2 (input rows 0 and
                // 1).
                const int64_t num = oy + jy - lead;
                if (num < 0 || num % s != 0 || num / s >= H)
                    continue;
                // This local hides the layer's member of the same name. It starts at the block of
                // kernel row jy, which holds k * n floats for each input pixel.
                const float* in = spread.data + (num / s) * spread.rowStride + int64_t(jy) * k * n;
                for (int32_t x = 0; x < W; ++x, in += spread.channels) {
                    // Kernel columns k - 1 ... 0 reach output columns start ... start + k - 1.
                    const int64_t start = lead + int64_t(x) * s - (k - 1);
                    // Clips the run to the output row. With s = 2, k = 3 and W = 4 the row has 6
                    // columns: x = 0 starts at -2 and keeps only t = 2, x = 3 starts at 4 and
                    // keeps t = 0 and 1.
                    const int64_t t0 = std::max<int64_t>(0, -start);
                    const int64_t t1 = std::min<int64_t>(k, outW - start);
                    if (t1 <= t0)
                        continue;
                    AddRun(row + (start + t0) * n, in + t0 * n, (t1 - t0) * n);
                }
            }
            FinishRow(row, outW);
        }
    });
    return 1;
}

// Needs the complete sums, because activating the parts would differ: 3 and -5 give 0 through the
// rectifier when summed first, but 3 when rectified apart. Values lie as n consecutive floats per
// pixel, with bias and slope indexed by node.
void CDeconvLayer::FinishRow(float* row, int32_t width) const {
    const int32_t n = nodeCount;
    const float* bias = core.bias.data;
    const float* slope = core.packedSlope.data;
    switch (core.packedActivation) {
    case kNNActRelu:
        for (int32_t x = 0; x < width; ++x, row += n)
            for (int32_t i = 0; i < n; ++i) {
                const float v = row[i] + bias[i];
                row[i] = v >= 0.0f ? v : 0.0f;
            }
        break;
    case kNNActSlope:
        for (int32_t x = 0; x < width; ++x, row += n)
            for (int32_t i = 0; i < n; ++i) {
                const float v = row[i] + bias[i];
                row[i] = v >= 0.0f ? v : v * slope[i];
            }
        break;
    case kNNActBias:
        for (int32_t x = 0; x < width; ++x, row += n)
            for (int32_t i = 0; i < n; ++i)
                row[i] += bias[i];
        break;
    default:
        for (int32_t x = 0; x < width; ++x, row += n)
            for (int32_t i = 0; i < n; ++i)
                row[i] = NNActivation(core.kinds[size_t(i)], core.params[size_t(i)], row[i] + bias[i]);
    }
}

// Computes the gradient of the whole padded image, then keeps the positions that hold input
// samples; the gradient at inserted zeros is dropped. CoreInput must come first in the condition,
// since it fills the padded image whose size the gradient is compared with.
int CDeconvLayer::PropagateDelta(CNNImage* target, int32_t start) {
    CNNImage grad, sampled;
    if (!unpadded || !CoreInput() || !PaddedInputGradient(grad) || grad.width != padded.width ||
        grad.height != padded.height || !sampled.Create(unpadded->width, unpadded->height, in))
        return 0;
    // The unpadded input lies at every s-th position from (lead, lead).
    for (int32_t y = 0; y < sampled.height; ++y)
        for (int32_t x = 0; x < sampled.width; ++x)
            std::memcpy(sampled.PixelAt(x, y), grad.PixelAt(lead + x * stride, lead + y * stride),
                        size_t(in) * sizeof(float));
    return NNPlaceInside(target, start, sampled);
}

// The file holds the header, then the nodes. Lead and marginTerm are not stored, because SetMode
// derives them again from stride, kernel and padding.
int CDeconvLayer::Serialize(CNNArchive& file, int reading) {
    if (reading) {
        Release();
        NNDeconvHeader h;
        if (!file.Read(&h, sizeof(h)))
            return 0;
        const int32_t kernel = h.kernel, inputs = h.inputs, n = h.nodes;
        // The sizes are checked against the file before nodes are allocated for them.
        if (!PayloadFits(kernel, inputs, n, file))
            return 0;
        const int made = h.stride >= 2 ? InitStride(n, kernel, inputs, h.stride, h.activation)
                                       : InitPadding(n, kernel, inputs, h.padding, h.activation);
        return made && ReadNodes(file);
    }
    if (nodes.empty())
        return 0;
    NNDeconvHeader h{};
    h.stride = uint8_t(stride);
    h.kernel = uint8_t(k);
    h.inputs = uint16_t(in);
    h.padding = uint8_t(trail);
    h.nodes = uint16_t(nodeCount);
    h.activation = nodes[0]->activationKind;
    // Four bytes per weight, without biases: k = 3, 2 nodes and 4 inputs give 9 * 2 * 4 * 4 = 288.
    // Reading does not use this field.
    h.weightBytes = int32_t(int64_t(k) * k * nodeCount * in * 4);
    return file.Write(&h, sizeof(h)) && NNWriteNodes(file, NNNodes(nodes));
}

// Rebuilds this layer in the source's mode before copying its nodes. Copying from itself is
// refused, since the rebuild would come before the nodes are read. Dense links are not carried
// over.
int CDeconvLayer::CopyParameters(CLayer* other) {
    const CDeconvLayer* src = dynamic_cast<const CDeconvLayer*>(other);
    if (!src || src == this || src->nodes.empty())
        return 0;
    const int32_t kind = src->nodes[0]->activationKind;
    const int made = src->stride >= 2 ? InitStride(src->nodeCount, src->k, src->in, src->stride, kind)
                                      : InitPadding(src->nodeCount, src->k, src->in, src->trail, kind);
    return made && AddNodesFrom(src);
}

// ------------------------------------------------------------------ dense

int CDensConvLayer::Forward(CNNImage* src) {
    // The copy is taken before the adds because ActivationOutput has to return what the activation
    // produced, not the sum.
    if (!CDeconvLayer::Forward(src) || !activated.CopyFrom(&output))
        return 0;
    // The adds come after the activation; each linked input is centred.
    for (CLayer* q : addList) {
        // The linked layers must have run Forward in this pass, so that their input pointers are
        // current.
        const CNNImage* r = q->input;
        if (!r || !r->data || r->channels != output.channels || r->width < output.width || r->height < output.height)
            return 0;
        // For k = 3 a padded input 12 wide meets an output 10 wide, and the offset is 1 on either
        // side.
        const int32_t ox = (r->width - output.width) / 2;
        const int32_t oy = (r->height - output.height) / 2;
        for (int32_t y = 0; y < output.height; ++y) {
            const float* a = r->PixelAt(ox, oy + y);
            float* o = output.data + int64_t(y) * output.rowStride;
            for (int32_t i = 0; i < output.rowStride; ++i)
                o[i] += a[i];
        }
    }
    return 1;
}

// The backward counterpart of the adds in Forward: an input added into several outputs collects
// the error of them all. The layers in reverseList must have finished their backward step first,
// with outputError kept.
int CDensConvLayer::PaddedInputGradient(CNNImage& grad) {
    if (!CoreInputGradient(grad))
        return 0;
    // Every later layer of the run that added this layer's padded input
    // hands back the error of its output there.
    for (CLayer* q : reverseList) {
        auto* j = dynamic_cast<CDensConvLayer*>(q);
        if (!j)
            return 0;
        const CNNImage& e = j->outputError;
        if (!e.data || e.channels != grad.channels || e.width > grad.width || e.height > grad.height)
            return 0;
        // The same centring as in Forward, so an error returns to the pixel that was added.
        const int32_t ox = (grad.width - e.width) / 2;
        const int32_t oy = (grad.height - e.height) / 2;
        for (int32_t y = 0; y < e.height; ++y) {
            const float* a = e.data + int64_t(y) * e.rowStride;
            float* g = grad.PixelAt(ox, oy + y);
            for (int32_t i = 0; i < e.rowStride; ++i)
                g[i] += a[i];
        }
    }
    return 1;
}

void CDensConvLayer::SetDenseLinks(const std::vector<CLayer*>& add, const std::vector<CLayer*>& reverse) {
    try {
        // The lists hold plain pointers and own nothing; the linked layers must outlive their use
        // here.
        addList = add;
        reverseList = reverse;
    } catch (const std::bad_alloc&) {
        // Without its links the layer adds nothing; the pass still runs.
        addList.clear();
        // Both lists go together, even if only the second assignment failed, so that the backward
        // pass does not collect errors for adds that were not made.
        reverseList.clear();
    }
}
