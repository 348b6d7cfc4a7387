/*
 * Implements three layers without convolution kernels: absolute value, rearranging channels into a
 * larger image, and normalisation by channel with a learned scale and offset. Forward stores what
 * the backward step needs, such as signs or normalised values. PropagateDelta then expects delta
 * in the shape of the last output, turns it into the input's gradient and passes that to
 * NNPlaceInside. The normalisation layer keeps its parameters, statistics and gradients together
 * in one table, so the order of its calls matters.
 */
#include "engine/network/ElementLayers.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/network/ConvCore.h"

namespace {

// False when either image has no data, so a backward step without a stored delta or output fails
// instead of reading null.
bool SameShape(const CNNImage& a, const CNNImage& b) {
    return a.data && b.data && a.width == b.width && a.height == b.height && a.channels == b.channels;
}

}  // namespace

// ------------------------------------------------------------------ abs

int CAbsLayer::Forward(CNNImage* src) {
    if (!src || !src->data || !output.Create(src->width, src->height, src->channels) ||
        !sign.Create(src->width, src->height, src->channels))
        return 0;
    input = src;
    // Runs over the buffers as flat floats, which works because all three images are created with
    // or taken from the same shape.
    for (int64_t i = 0; i < int64_t(src->byteSize) / 4; ++i) {
        const float v = src->data[i];
        const bool positive = v > 0.0f;  // -0.0 and 0.0 count as not positive
        output.data[i] = positive ? v : -v;
        // Kept for the backward step, as the output no longer tells which side of zero the input
        // was on.
        sign.data[i] = positive ? 1 : 0;
    }
    return 1;
}

// The slope is 1 for positive inputs and -1 for the rest, zero included. An input of -3 with delta
// 2 gives a gradient of -2.
int CAbsLayer::PropagateDelta(CNNImage* target, int32_t start) {
    CNNImage grad;
    if (!SameShape(delta, output) || !sign.data || !grad.Create(delta.width, delta.height, delta.channels))
        return 0;
    for (int64_t i = 0; i < int64_t(delta.byteSize) / 4; ++i)
        grad.data[i] = sign.data[i] ? delta.data[i] : -delta.data[i];
    return NNPlaceInside(target, start, grad);
}

// ------------------------------------------------------------------ shuffle

int CShuffleLayer::Forward(CNNImage* src) {
    const int32_t f = factor;
    // The test of f comes before the remainder, which would divide by zero for a factor of 0.
    if (!src || !src->data || f < 2 || src->channels % (f * f) != 0)
        return 0;
    const int32_t b = src->channels / (f * f);
    if (int64_t(src->width) * f > (int64_t(1) << 30) || int64_t(src->height) * f > (int64_t(1) << 30) ||
        !output.Create(src->width * f, src->height * f, b))
        return 0;
    input = src;
    // Output (f x + l, f y + r) takes the input's channel block r f + l.
    for (int32_t y = 0; y < src->height; ++y)
        for (int32_t x = 0; x < src->width; ++x) {
            // With f = 2 and 12 input channels, b is 3. Block r = 0, l = 1 of input pixel (1, 0),
            // channels 3 to 5, becomes output pixel (3, 0).
            const float* p = src->PixelAt(x, y);
            for (int32_t r = 0; r < f; ++r)
                for (int32_t l = 0; l < f; ++l)
                    std::memcpy(output.PixelAt(f * x + l, f * y + r), p + (r * f + l) * b, size_t(b) * sizeof(float));
        }
    return 1;
}

// Forward only moves values, so the gradient is the same copy in the opposite direction, with no
// scaling. The factor must not change between the two calls, or the blocks would no longer match.
int CShuffleLayer::PropagateDelta(CNNImage* target, int32_t start) {
    const int32_t f = factor;
    CNNImage grad;
    if (!SameShape(delta, output) || f < 2 || !grad.Create(output.width / f, output.height / f, output.channels * f * f))
        return 0;
    const int32_t b = output.channels;
    for (int32_t y = 0; y < grad.height; ++y)
        for (int32_t x = 0; x < grad.width; ++x) {
            float* g = grad.PixelAt(x, y);
            for (int32_t r = 0; r < f; ++r)
                for (int32_t l = 0; l < f; ++l)
                    std::memcpy(g + (r * f + l) * b, delta.PixelAt(f * x + l, f * y + r), size_t(b) * sizeof(float));
        }
    return NNPlaceInside(target, start, grad);
}

int CShuffleLayer::Serialize(CNNArchive& file, int reading) {
    if (!reading)
        return file.WriteU8(uint8_t(factor));
    uint8_t b = 0;
    if (!file.ReadU8(b))
        return 0;
    // Limits the stored byte to factors 2 to 4: 0 becomes 2 and 9 becomes 4.
    factor = b > 4 ? 4 : b < 2 ? 2 : b;
    return 1;
}

int CShuffleLayer::CopyParameters(CLayer* other) {
    const auto* src = dynamic_cast<const CShuffleLayer*>(other);
    if (!src)
        return 0;
    factor = src->factor;
    return 1;
}

// ------------------------------------------------------------------ normalisation

int CBNLayer::Forward(CNNImage* src) {
    const int32_t d = depth;
    if (!src || !src->data || d < 1 || src->channels != d || !table.data ||
        !output.Create(src->width, src->height, d) || !normalised.Create(src->width, src->height, d))
        return 0;
    input = src;
    const int64_t pixels = src->pixelCount;
    const float inv = float(1.0 / double(pixels));
    for (int32_t c = 0; c < d; ++c) {
        float* rec = table.Column(c);
        // Clears the results of the previous pass. Gamma and beta share the record and must
        // survive this.
        rec[kMean] = rec[kVariance] = rec[kGammaGrad] = rec[kBetaGrad] = rec[kSum1] = rec[kSum2] = 0.0f;
    }
    for (int64_t p = 0; p < pixels; ++p)
        for (int32_t c = 0; c < d; ++c)
            table.Column(c)[kMean] += inv * src->data[p * d + c];
    for (int64_t p = 0; p < pixels; ++p)
        for (int32_t c = 0; c < d; ++c) {
            float* rec = table.Column(c);
            const float v = src->data[p * d + c] - rec[kMean];
            rec[kVariance] += v * v * inv;
        }
    for (int32_t c = 0; c < d; ++c) {
        float* rec = table.Column(c);
        // The small term keeps the division below defined for a constant channel, whose deviation
        // becomes 0.0001 instead of 0.
        rec[kDeviation] = float(std::sqrt(double(rec[kVariance]) + 1e-8));
    }
    for (int64_t p = 0; p < pixels; ++p)
        for (int32_t c = 0; c < d; ++c) {
            const float* rec = table.Column(c);
            const float xh = (src->data[p * d + c] - rec[kMean]) / rec[kDeviation];
            normalised.data[p * d + c] = xh;
            output.data[p * d + c] = xh * rec[kGamma] + rec[kBeta];
        }
    return 1;
}

// Sums e x^ for gamma and e for beta over the pixels. The results overwrite the table, so the
// three methods that call this can do so in turn without counting a gradient twice. Errors 0.5 and
// -0.25 at normalised values -1 and 1 give -0.75 and 0.25.
int CBNLayer::ComputeGradients() {
    if (!SameShape(delta, output) || !SameShape(normalised, output))
        return 0;
    const int32_t d = depth;
    // Doubles, because a float sum over many pixels would lose small terms.
    std::vector<double> g, b;
    try {
        g.assign(size_t(d), 0.0);
        b.assign(size_t(d), 0.0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int64_t p = 0; p < output.pixelCount; ++p)
        for (int32_t c = 0; c < d; ++c) {
            const double e = delta.data[p * d + c];
            g[size_t(c)] += e * normalised.data[p * d + c];
            b[size_t(c)] += e;
        }
    for (int32_t c = 0; c < d; ++c) {
        table.Column(c)[kGammaGrad] = float(g[size_t(c)]);
        table.Column(c)[kBetaGrad] = float(b[size_t(c)]);
    }
    return 1;
}

// Must run before UpdateWeights, which changes the gamma that Forward used. ComputeGradients comes
// first because the formula reads both of its sums.
int CBNLayer::PropagateDelta(CNNImage* target, int32_t start) {
    CNNImage grad;
    if (!ComputeGradients() || !grad.Create(output.width, output.height, depth))
        return 0;
    // The input's error through the mean and deviation of the tensor:
    // gamma / (P sigma) (P e - sum e - x^ sum e x^).
    const int32_t d = depth;
    const double pixels = double(output.pixelCount);
    for (int64_t p = 0; p < output.pixelCount; ++p)
        for (int32_t c = 0; c < d; ++c) {
            const float* rec = table.Column(c);
            const double e = delta.data[p * d + c];
            const double xh = normalised.data[p * d + c];
            // The subtracted terms remove the part of the error that only shifts or scales the
            // channel, which normalisation cancels. Two pixels at -1 and 1 with errors 0.5 and
            // -0.25 and P = 2 give 1 - 0.25 - 0.75 = 0 for the first.
            grad.data[p * d + c] = float(double(rec[kGamma]) / (pixels * rec[kDeviation]) *
                                         (pixels * e - rec[kBetaGrad] - xh * rec[kGammaGrad]));
        }
    return NNPlaceInside(target, start, grad);
}

// Appends gamma's and beta's gradient channel by channel, the order in which Serialize stores the
// parameters. A null out only refreshes the table.
int CBNLayer::ParameterGradients(std::vector<float>* out) {
    if (!ComputeGradients())
        return 0;
    if (out) {
        try {
            for (int32_t c = 0; c < depth; ++c) {
                out->push_back(table.Column(c)[kGammaGrad]);
                out->push_back(table.Column(c)[kBetaGrad]);
            }
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return 1;
}

int CBNLayer::UpdateWeights(int32_t accumulate) {
    (void)accumulate;
    if (!ComputeGradients())
        return 0;
    // Steps of the mean gradient per pixel, as the convolution layers take
    // them: the sums grow with the tile.
    const float scale = learningRate / float(output.pixelCount);
    for (int32_t c = 0; c < depth; ++c) {
        float* rec = table.Column(c);
        rec[kGamma] += scale * rec[kGammaGrad];
        rec[kBeta] += scale * rec[kBetaGrad];
    }
    return 1;
}

// Stores the depth and then a gamma and beta pair per channel. The statistics are left out because
// Forward computes them afresh.
int CBNLayer::Serialize(CNNArchive& file, int reading) {
    if (!reading) {
        if (!file.WriteI32(depth))
            return 0;
        for (int32_t c = 0; c < depth; ++c)
            if (!file.WriteF32(table.Column(c)[kGamma]) || !file.WriteF32(table.Column(c)[kBeta]))
                return 0;
        return 1;
    }
    int32_t d = 0;
    // Each channel needs 8 bytes, two floats, so a depth of 64 is accepted only with 512 bytes
    // left. This is checked before the table is allocated.
    if (!file.ReadI32(d) || d < 1 || d > kNNMaxChannels || uint64_t(d) * 8 > file.Remaining() ||
        !table.Create(kRecord, d))
        return 0;
    std::memset(table.data, 0, size_t(table.total) * sizeof(float));
    // Set only once the table has room for d columns, since the loops over depth index the table.
    depth = d;
    for (int32_t c = 0; c < d; ++c)
        if (!file.ReadF32(table.Column(c)[kGamma]) || !file.ReadF32(table.Column(c)[kBeta]))
            return 0;
    return 1;
}
