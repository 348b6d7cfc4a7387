// The enlargers' results on fixed pictures, pinned by digests taken from the
// plain row-by-row code: the faster loops must give every byte the same.
// The network modes run their 3 x 3 layers of 16 and 32 channels in the
// Winograd form, whose sums differ from the exact kernels' in the last bits,
// so that now and then a byte of the enlarged luma moves by one: their
// digests pin the exact kernels, and the form's pictures stay within 55 dB
// of PSNR of those. Not every sample stays within one step: where the luma
// moved, the colour merge may take its chroma from another neighbour (the
// one now nearest in luma), and a second pass enlarges a moved byte again;
// some 2 to 5 samples in 100,000 move further (PSNR 72 to 81 dB here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/2XEnlarge.h"
#include "engine/AdvResize.h"
#include "engine/AdvResizeTestSupport.h"
#include "engine/EngineFakes.h"
#include "engine/ImageSize.h"
#include "engine/X3Enlarge.h"
#include "engine/network/Layer.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Thread.h"
#include "support/PixelDigest.h"

namespace {

// Gradients, a disc, diagonal stripes and a little noise: every direction
// code, corner class and gain branch of the enlargers turns up somewhere.
void Photo(Bitmap64* b, uint32_t w, uint32_t h) {
    ASSERT_EQ(b->Create(w, h), 1);
    uint32_t s = 777;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = int(s >> 27) - 16;
            const int dx = int(x) - int(w) / 3, dy = int(y) - int(h) / 2;
            const bool disc = dx * dx + dy * dy < int(w * h) / 12;
            const bool stripe = ((x + 2 * y) / 5) % 2 == 0;
            uint16_t* p = b->Row(y) + uint64_t(x) * 4;
            p[0] = uint16_t(std::clamp(int(x * 60000 / w) + noise * 300, 0, 65535));
            p[1] = uint16_t(std::clamp((disc ? 52000 : 9000) + noise * 100, 0, 65535));
            p[2] = uint16_t(std::clamp((stripe ? 61000 : 3000) + int(y * 2000 / h) + noise * 50, 0, 65535));
            p[3] = uint16_t(std::clamp(40000 + noise * 900, 0, 65535));
        }
}

struct Pinned {
    const char* what;
    uint32_t w, h;
    uint64_t digest;
};

bool NetworkMode(const Pinned& c) {
    const std::string what = c.what;
    return what.rfind("guided 2x", 0) == 0 || what.rfind("network 4x", 0) == 0;
}

// The networks made while it lives run their convolutions so.
class ConvTransform {
public:
    explicit ConvTransform(int32_t transform) : saved_(NNDefaultConvTransform()) {
        NNSetDefaultConvTransform(transform);
    }
    ~ConvTransform() { NNSetDefaultConvTransform(saved_); }

private:
    int32_t saved_;
};

void Enlarge(const Pinned& c, Bitmap64* dst) {
    OwnedBitmap64 src;
    Photo(&src, c.w, c.h);
    const std::string what = c.what;
    if (what == "three" || what == "three smoothed") {
        CX3Enlarge e;
        e.m_params.postPass = what == "three";
        e.m_params.smoothing = what != "three";
        EXPECT_EQ(Enlarge3X(&e, &src, dst), 1);
    } else if (what == "two") {
        C2XEnlarge e;
        e.m_pSource = &src;
        e.m_pTarget = dst;
        EXPECT_EQ(e.Run(), 1);
    } else if (what == "bicubic up" || what == "bicubic down") {
        CImageSize op;
        const double f = what == "bicubic up" ? 2.3 : 0.45;
        EXPECT_EQ(op.ResizeBicubic(&src, dst, int32_t(c.w * f), int32_t(c.h * f)), 1);
    } else if (what == "bilinear up") {
        CImageSize op;
        EXPECT_EQ(op.ResizeBilinear(&src, dst, int32_t(c.w * 2.7), int32_t(c.h * 3.1)), 1);
    } else if (what == "merge and grain") {
        BuildColourTables();
        OwnedBitmap64 big;
        OwnedPlane8 luma;
        Photo(&big, c.w * 2, c.h * 2);
        EXPECT_EQ(luma.Create(big.width, big.height), 1);
        for (uint64_t i = 0; i < uint64_t(big.width) * big.height; ++i)
            luma.pixels[i] = uint8_t(big.pixels[i * 4 + 2] >> 8);
        EXPECT_EQ(MergeLumaWithColour(&luma, &src, dst), 1);
        EXPECT_EQ(ApplyGrain(dst, 45), 1);
    } else if (what.rfind("classic", 0) == 0) {
        // The classic mode: strips enlarged and averaged to their rows.
        const uint16_t k = uint16_t(what[8] - '0');
        CAdvResize op;
        AdvResizeParams p = enlargetest::Params(uint16_t(c.w * k), uint16_t(c.h * k), kAdvResizeClassic,
                                                enlargetest::ProgramModels());
        EXPECT_EQ(enlargetest::Enlarge(&op, &src, dst, &p), 1);
    } else if (NetworkMode(c)) {
        // The network modes with the shipped models, grain on, with each way
        // of sharing the threads. A retrained model changes its digests: they
        // are taken again with the plain loops (ORBISCA_CPU_FEATURES=baseline).
        const bool guided = what.rfind("guided", 0) == 0;
        const uint16_t k = guided ? 2 : 4;
        CAdvResize op;
        if (what.find("threads") != std::string::npos)
            op.m_nTileSharing = kAdvTilesOnThreads;
        if (what.find("split") != std::string::npos)
            op.m_nTileSharing = kAdvTilesSplit;
        AdvResizeParams p = enlargetest::Params(uint16_t(c.w * k), uint16_t(c.h * k),
                                                guided ? kAdvResizeGuided : kAdvResizeNetwork,
                                                enlargetest::ProgramModels());
        p.grain = 50;
        EXPECT_EQ(enlargetest::Enlarge(&op, &src, dst, &p), 1);
    }
}

// The 8-bit pictures of two results of one size: the share of B, G and R
// samples that differ by more than one and the PSNR (infinite when equal).
void Compare(const Bitmap64& a, const Bitmap64& b, double* moved, double* psnr) {
    OwnedBitmap32 a8, b8;
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a8.Create(a.width, a.height), 1);
    ASSERT_EQ(b8.Create(b.width, b.height), 1);
    ASSERT_EQ(a.ToBitmap32Plain(&a8), 1);
    ASSERT_EQ(b.ToBitmap32Plain(&b8), 1);
    uint64_t far = 0;
    double squares = 0.0;
    const uint64_t samples = uint64_t(a.width) * a.height * 4;
    for (uint64_t i = 0; i < samples; ++i) {
        if (i % 4 == 3)
            continue;
        const int d = std::abs(int(a8.pixels[i]) - int(b8.pixels[i]));
        far += d > 1;
        squares += double(d) * d;
    }
    *moved = double(far) / double(samples / 4 * 3);
    const double mse = squares / double(samples / 4 * 3);
    *psnr = mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : INFINITY;
}

const Pinned kPinned[] = {
    {"three", 61, 47, 0x7759450e9c005efdull},
    {"three", 7, 5, 0x2c8c3c2e045d254bull},
    {"three smoothed", 33, 18, 0x8d8b33a9a3058e86ull},
    {"two", 75, 263, 0x60db14987925b9b5ull},
    {"two", 9, 4, 0x247fc21b2a66c553ull},
    {"bicubic up", 57, 41, 0xa4bbf42ebc58c1a8ull},
    {"bicubic down", 131, 97, 0x1653e7e91bc3baa5ull},
    {"bilinear up", 37, 23, 0xd84d5560d51130a1ull},
    {"merge and grain", 171, 133, 0xbd39da3c754bb906ull},
    {"classic 2x", 203, 157, 0xda626283d4573c59ull},
    {"classic 3x", 203, 157, 0x0c367ee43068e7c3ull},
    {"classic 4x", 61, 75, 0x56382c55ff5f89ccull},
    {"guided 2x", 1001, 701, 0x06f14559e09f6002ull},
    {"guided 2x threads", 1001, 701, 0x06f14559e09f6002ull},
    {"guided 2x split", 1001, 701, 0x06f14559e09f6002ull},
    {"network 4x", 601, 203, 0x21834929700d2663ull},
    {"network 4x threads", 601, 203, 0x21834929700d2663ull},
    {"network 4x split", 601, 203, 0x21834929700d2663ull},
};

TEST(EnlargeDigests, EveryByteAsThePlainLoops) {
    for (const Pinned& c : kPinned) {
        OwnedBitmap64 exact;
        {
            ConvTransform none(kNNTransformNone);
            Enlarge(c, &exact);
        }
        EXPECT_EQ(PixelDigest(exact), c.digest) << c.what << " " << c.w << " x " << c.h;
        if (!NetworkMode(c) || std::string(c.what).find("split") != std::string::npos)
            continue;  // the split runs the tiles of the default
        OwnedBitmap64 form;
        {
            ConvTransform automatic(kNNTransformAuto);
            Enlarge(c, &form);
        }
        double moved = 0.0, psnr = 0.0;
        Compare(form, exact, &moved, &psnr);
        EXPECT_LT(moved, 1e-4) << c.what;
        EXPECT_GE(psnr, 55.0) << c.what;
    }
}

}  // namespace
