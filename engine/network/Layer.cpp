/*
 * Holds what the layers share: the choice of convolution kernel and transform, the dot product,
 * the activation derivatives and the default error computation of training. The default transform
 * is one process-wide atomic that Probe copies into each NNCpuInfo, so a later change reaches only
 * infos probed after it.
 */
#include "engine/network/Layer.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Thread.h"

namespace {

int32_t TransformFromEnvironment() {
    const char* v = std::getenv("ORBISCA_CONV_TRANSFORM");
    if (!v)
        return kNNTransformAuto;
    if (std::strcmp(v, "exact") == 0)
        return kNNTransformNone;
    if (std::strcmp(v, "2") == 0)
        return kNNTransformF2;
    if (std::strcmp(v, "4") == 0)
        return kNNTransformF4;
    if (std::strcmp(v, "6") == 0)
        return kNNTransformF6;
    return kNNTransformAuto;
}

// The local static is initialised once, on first use and thread-safely, so the environment
// variable is read a single time and later changes to it have no effect.
std::atomic<int32_t>& DefaultTransform() {
    static std::atomic<int32_t> transform{TransformFromEnvironment()};
    return transform;
}

}  // namespace

void NNSetDefaultConvTransform(int32_t transform) { DefaultTransform() = transform; }

int32_t NNDefaultConvTransform() { return DefaultTransform(); }

NNCpuInfo NNCpuInfo::Probe() {
    const plat::CpuFeatures& f = plat::GetCpuFeatures();
    NNCpuInfo info;
    info.sse2 = f.sse2;
    info.avx = f.avx;
    info.processorCount = plat::ProcessorCount();
    info.dotKind = f.sse2 ? 4 : 1;
    // The wider unit is tested first; when neither test holds, convKernel keeps its initial value,
    // the reference kernel.
    if (f.avx512f)
        info.convKernel = kNNKernelAvx512;
    else if (f.avx2 && f.fma)
        info.convKernel = kNNKernelAvx2;
    info.convTransform = NNDefaultConvTransform();
    return info;
}

float NNDotProduct(const float* a, const float* b, int32_t n, int32_t kind) {
    int32_t i = 0;
    float sum = 0.0f;
    if (kind == 4) {
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        // At least one value is always left for the tail.
        for (; i + 4 < n; i += 4) {
            s0 += a[i] * b[i];
            s1 += a[i + 1] * b[i + 1];
            s2 += a[i + 2] * b[i + 2];
            s3 += a[i + 3] * b[i + 3];
        }
        // Float addition is not associative, so another order here would change the last bits of
        // results.
        sum = (s0 + s1) + (s2 + s3);
    } else if (kind != 1) {
        return 0.0f;
    }
    for (; i + 8 <= n; i += 8)
        sum += a[i] * b[i] + a[i + 1] * b[i + 1] + a[i + 2] * b[i + 2] + a[i + 3] * b[i + 3] +
               a[i + 4] * b[i + 4] + a[i + 5] * b[i + 5] + a[i + 6] * b[i + 6] + a[i + 7] * b[i + 7];
    for (; i + 4 <= n; i += 4)
        sum += a[i] * b[i] + a[i + 1] * b[i + 1] + a[i + 2] * b[i + 2] + a[i + 3] * b[i + 3];
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Works from the output y, not the sum x, so callers need not keep the sums: a sigmoid output of
// 0.5 gives 0.25.
float NNActivationDerivative(int32_t kind, float param, float y) {
    switch (kind) {
    case 0:
        return (1.0f - y) * y;
    case 1:
        // A ReLU output is never negative: only a positive one passes the error.
        return y > 0.0f ? 1.0f : 0.0f;
    case 2:
        return y > 0.0f ? 1.0f : 0.05f;
    case 3:
        return y > 0.0f ? 1.0f : param;
    default:
        return 1.0f;
    }
}

// Without a target the error comes from the next layer, so the backward pass runs from the last
// layer to the first; with neither, the call fails.
int CLayer::BackwardError(CNNImage* target, CLayer* nextLayer) {
    if (!output.data || !delta.Create(output.width, output.height, output.channels))
        return 0;
    delta.Clear();
    if (!target)
        return nextLayer ? nextLayer->PropagateDelta(&delta, 0) : 0;
    if (!target->data || target->width != output.width || target->height != output.height ||
        target->channels != output.channels)
        return 0;
    const int64_t n = int64_t(output.byteSize) / int64_t(sizeof(float));
    for (int64_t i = 0; i < n; ++i) {
        float t = target->data[i];
        float d = t - output.data[i];
        // Both energies are running totals that this function never resets: target 1 and output
        // 0.75 add 1 and 0.0625.
        targetEnergy += t * t;
        errorEnergy += d * d;
        delta.data[i] = d;
    }
    return 1;
}
