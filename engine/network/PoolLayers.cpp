/*
 * Shrinks tensors by pooling, grows them back by upsampling, and takes sliding-window maxima. A
 * forward pass records the position of each maximum in argmax, and the error pass reads that map
 * to send each error back to the input that won. Max upsampling reads the map of the pool it is
 * paired with, so that pool must run first in the same pass. The pairing is made as layers join a
 * network and undone when the last one is removed. PropagateDelta relies on the input, output and
 * argmax left by the latest Forward, and on a delta of the output's shape.
 */
#include "engine/network/PoolLayers.h"

#include <cstring>

#include "engine/network/ConvCore.h"
#include "engine/network/Network.h"

namespace {

// Mean factors of the 2 x 2 and 3 x 3 windows (the single-precision 1/9).
float WindowMean(int32_t s) { return s == 2 ? 0.25f : 0.11111111f; }

bool SameShape(const CNNImage& a, int32_t w, int32_t h, int32_t c) {
    return a.data && a.width == w && a.height == h && a.channels == c;
}

}  // namespace

// ------------------------------------------------------------------ pool

int CPoolLayer::Forward(CNNImage* src) {
    const int32_t s = window;
    if (!src || !src->data || (s != 2 && s != 3) || (mode != 1 && mode != 2))
        return 0;
    // Integer division drops an incomplete window at the right or bottom edge: a width of 7 with
    // window 2 gives 3 columns, and input column 6 is never read.
    const int32_t w = src->width / s, h = src->height / s, d = src->channels;
    if (w < 1 || h < 1 || !output.Create(w, h, d) || !argmax.Create(w, h, d))
        return 0;
    input = src;
    const bool maximum = mode == 1;
    const float mean = WindowMean(s);
    // The loop is split by output rows, so sub-ranges write to separate rows and need no locking.
    NNParallelFor(this, h, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t c = 0; c < d; ++c) {
                    float best = 0.0f, sum = 0.0f;
                    uint8_t index = 0;
                    for (int32_t i = 0; i < s * s; ++i) {
                        // Position i runs row by row through the window. With s = 3, i = 5 is
                        // column 2, row 1, so output pixel (2, 1) reads input pixel (8, 4).
                        const float v = src->PixelAt(s * x + i % s, int32_t(s * y + i / s))[c];
                        sum += v;
                        if (i == 0 || v > best) {  // the earliest position wins a tie
                            best = v;
                            index = uint8_t(i);
                        }
                    }
                    // One offset serves both output and argmax, which therefore must have the same
                    // row stride.
                    const int64_t at = y * output.rowStride + int64_t(x) * d + c;
                    if (maximum) {
                        output.data[at] = best;
                        argmax.data[at] = index;
                    } else {
                        output.data[at] = sum * mean;
                    }
                }
    });
    return 1;
}

int CPoolLayer::PropagateDelta(CNNImage* target, int32_t start) {
    const int32_t s = window;
    if (!input || !SameShape(delta, output.width, output.height, output.channels))
        return 0;
    CNNImage grad;
    if (!grad.Create(input->width, input->height, input->channels))
        return 0;
    // Positions that won no window, and edge pixels outside every window, must end with zero
    // error.
    grad.Clear();
    const int32_t d = output.channels;
    for (int32_t y = 0; y < output.height; ++y)
        for (int32_t x = 0; x < output.width; ++x)
            for (int32_t c = 0; c < d; ++c) {
                const int64_t at = int64_t(y) * output.rowStride + int64_t(x) * d + c;
                const float e = delta.data[at];
                if (mode == 1) {
                    const int32_t i = argmax.data[at];
                    // Plain assignment is enough because the windows do not overlap, so an input
                    // value belongs to at most one of them.
                    grad.PixelAt(s * x + i % s, s * y + i / s)[c] = e;
                } else {
                    // The whole error to every position of the window.
                    for (int32_t i = 0; i < s * s; ++i)
                        grad.PixelAt(s * x + i % s, s * y + i / s)[c] = e;
                }
            }
    return NNPlaceInside(target, start, grad);
}

int CPoolLayer::Serialize(CNNArchive& file, int reading) {
    // The window goes in the high four bits and the mode in the low four: window 3 with mode 2 is
    // written as 50, which reads back as 50 & 15 = 2 and 50 >> 4 = 3.
    if (!reading)
        return file.WriteU8(uint8_t(window * 16 + mode));
    uint8_t b = 0;
    if (!file.ReadU8(b))
        return 0;
    mode = b & 15;
    // A byte below 16 carries no window and means 2, so 1 and 33 both load as mode 1 with window
    // 2.
    window = b < 16 ? 2 : uint8_t(b >> 4);
    return (mode == 1 || mode == 2) && (window == 2 || window == 3);
}

// The partner link is not copied. CNNetwork::CopyFrom builds its layers through AddLayer, whose
// Joined call pairs them inside the new network.
int CPoolLayer::CopyParameters(CLayer* other) {
    const auto* src = dynamic_cast<const CPoolLayer*>(other);
    if (!src)
        return 0;
    mode = src->mode;
    window = src->window;
    return 1;
}

// ------------------------------------------------------------------ upsampling

void CUpsamplingLayer::Joined() {
    if (!owner)
        return;
    // Searching from the back pairs like brackets: after pools A and B, the first upsampling takes
    // B and the next takes A. Without a free pool partner is left unset, and Forward then refuses
    // to run.
    for (size_t i = owner->layers.size(); i-- > 0;) {
        auto* pool = dynamic_cast<CPoolLayer*>(owner->layers[i].get());
        if (pool && !pool->partner) {
            pool->partner = this;
            partner = pool;
            return;
        }
    }
}

// Clearing the pool's side frees it for a later upsampling and keeps it from pointing at a layer
// about to be released.
void CUpsamplingLayer::Leaving() {
    if (partner)
        partner->partner = nullptr;
    partner = nullptr;
}

namespace {

// Where the pool's map lies over a smaller tensor that reaches the
// upsampling after valid convolutions: the same centring crop o on both
// axes. -1 when the map does not cover the tensor.
int32_t MapCrop(const CPoolLayer& pool, const CNNImage& t) {
    const CNNPosMap& m = pool.argmax;
    if (!m.data || m.channels != t.channels)
        return -1;
    // A map 10 wide over a tensor 6 wide gives o = 2, covering columns 2 to 7. A map narrower by
    // one also gives 0, as the division rounds towards zero, so the sums below are what reject it.
    const int32_t o = (m.width - t.width) / 2;
    if (o < 0 || int64_t(o) + t.width > m.width || int64_t(o) + t.height > m.height)
        return -1;
    return o;
}

}  // namespace

int CUpsamplingLayer::Forward(CNNImage* src) {
    if (!src || !src->data || !partner || partner->window != 2)
        return 0;
    const int32_t w = src->width, h = src->height, d = src->channels;
    // The sides are tested in 64 bits before 2 * w and 2 * h are formed, since those products are
    // 32-bit.
    if (int64_t(w) * 2 > (int64_t(1) << 30) || int64_t(h) * 2 > (int64_t(1) << 30) || !output.Create(2 * w, 2 * h, d))
        return 0;
    input = src;
    if (partner->mode == 1) {
        const int32_t o = MapCrop(*partner, *src);
        if (o < 0)
            return 0;
        // Each 2 x 2 block receives one value per channel in max mode; its other three places stay
        // zero.
        output.Clear();
        const CNNPosMap& m = partner->argmax;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const float* v = src->PixelAt(x, y);
                const uint8_t* idx = m.data + int64_t(o + y) * m.rowStride + int64_t(o + x) * d;
                for (int32_t c = 0; c < d; ++c) {
                    // Bit 0 is the column and bit 1 the row, matching the pool's i % 2 and i / 2:
                    // index 2 is the lower left.
                    const int32_t i = idx[c] & 3;
                    output.PixelAt(2 * x + (i & 1), 2 * y + (i >> 1))[c] = v[c];
                }
            }
        return 1;
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t i = 0; i < 4; ++i)
                std::memcpy(output.PixelAt(2 * x + (i & 1), 2 * y + (i >> 1)), src->PixelAt(x, y),
                            size_t(d) * sizeof(float));
    return 1;
}

int CUpsamplingLayer::PropagateDelta(CNNImage* target, int32_t start) {
    if (!input || !partner || !SameShape(delta, output.width, output.height, output.channels))
        return 0;
    const int32_t w = output.width / 2, h = output.height / 2, d = output.channels;
    CNNImage grad;
    if (!grad.Create(w, h, d))
        return 0;
    // grad has the shape of Forward's input, so the crop comes out the same and each error is read
    // from where its value was put.
    const int32_t o = partner->mode == 1 ? MapCrop(*partner, grad) : 0;
    if (o < 0)
        return 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            float* g = grad.PixelAt(x, y);
            for (int32_t c = 0; c < d; ++c) {
                if (partner->mode == 1) {
                    const int32_t i = partner->argmax.data[int64_t(o + y) * partner->argmax.rowStride +
                                                           int64_t(o + x) * d + c] & 3;
                    g[c] = delta.PixelAt(2 * x + (i & 1), 2 * y + (i >> 1))[c];
                } else {
                    float sum = 0.0f;
                    for (int32_t i = 0; i < 4; ++i)
                        sum += delta.PixelAt(2 * x + (i & 1), 2 * y + (i >> 1))[c];
                    g[c] = sum * 0.25f;  // the block's mean
                }
            }
        }
    return NNPlaceInside(target, start, grad);
}

// ------------------------------------------------------------------ local maximum

int CLocalMaxLayer::Forward(CNNImage* src) {
    const int32_t n = window;
    if (!src || !src->data || n < 1)
        return 0;
    // The window moves one pixel at a time, so each side shrinks by n - 1: 10 pixels with n = 3
    // leave 8.
    const int32_t w = src->width - n + 1, h = src->height - n + 1, d = src->channels;
    if (w < 1 || h < 1 || !output.Create(w, h, d) || !argmax.Create(w, h, d))
        return 0;
    input = src;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < d; ++c) {
                // The comparison is strict, so a window with nothing above -1000 yields -1000 and
                // index 255, and the first of equal values wins.
                float best = -1000.0f;
                uint8_t index = 255;  // no value above -1000
                for (int32_t r = 0; r < n; ++r)
                    for (int32_t q = 0; q < n; ++q) {
                        const float v = src->PixelAt(x + q, y + r)[c];
                        if (v > best) {
                            best = v;
                            index = uint8_t(r * n + q);
                        }
                    }
                const int64_t at = int64_t(y) * output.rowStride + int64_t(x) * d + c;
                output.data[at] = best;
                argmax.data[at] = index;
            }
    return 1;
}

int CLocalMaxLayer::PropagateDelta(CNNImage* target, int32_t start) {
    const int32_t n = window;
    if (!input || !SameShape(delta, output.width, output.height, output.channels))
        return 0;
    CNNImage grad;
    if (!grad.Create(input->width, input->height, input->channels) ||
        !hits.Create(input->width, input->height, input->channels))
        return 0;
    grad.Clear();
    hits.Clear();
    const int32_t d = output.channels;
    for (int32_t y = 0; y < output.height; ++y)
        for (int32_t x = 0; x < output.width; ++x)
            for (int32_t c = 0; c < d; ++c) {
                const int64_t at = int64_t(y) * output.rowStride + int64_t(x) * d + c;
                const int32_t i = argmax.data[at];
                if (i == 255)
                    continue;
                // Windows overlap here, so errors are summed, with hits counting the windows each
                // input won. For n = 3, index 5 lies at column 2, row 1 of the window.
                grad.PixelAt(x + i % n, y + i / n)[c] += delta.data[at];
                hits.PixelAt(x + i % n, y + i / n)[c] += 1.0f;
            }
    // An input that won several windows takes the mean of their errors.
    for (int64_t i = 0; i < int64_t(grad.byteSize) / 4; ++i)
        if (hits.data[i] > 0.0f)
            grad.data[i] /= hits.data[i];
    return NNPlaceInside(target, start, grad);
}

int CLocalMaxLayer::Serialize(CNNArchive& file, int reading) {
    if (!reading)
        return file.WriteU8(window);
    // Indices of the window and the "none" mark 255 share one byte.
    return file.ReadU8(window) && window >= 1 && window <= 15;
}

int CLocalMaxLayer::CopyParameters(CLayer* other) {
    const auto* src = dynamic_cast<const CLocalMaxLayer*>(other);
    if (!src)
        return 0;
    window = src->window;
    return 1;
}
