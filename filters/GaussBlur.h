// The engine's Gaussian blur: separable, integer, at most 19 taps. A sigma
// above 2.5 is blurred on a picture reduced by an integer factor and enlarged
// back. Most users build one on their stack and call a blur method directly;
// as an operation of its own it is the batch scheme's blur step. One object
// blurs on one thread at a time: the split is kept in the object.
#pragma once

#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// Largest sigma convolved at full size; larger ones are split.
constexpr double kGaussDirectSigma = 2.5;
// Sigmas beyond this are taken as this: the reduction then already reaches a
// single pixel on any picture the records can hold.
constexpr double kGaussMaxSigma = 1.0e7;

// The kernel: weights of distances 0 .. taps - 1, summing (both sides) to
// about 2048. taps 0: the sigma is too wide for the 16 distances of the table.
struct GaussKernel {
    int32_t weight[16] = {};
    int32_t taps = 0;
};
GaussKernel BuildGaussKernel(double sigma);

// One line of `length` elements (element i at in[i x step]) into out (dense).
// Each output is the weighted mean over the window cut at the line's ends and
// renormalised by its own weights. 16-bit pixels: four channels.
void GaussConvolveLine64(const uint16_t* in, uint64_t step, uint64_t length, uint16_t* out,
                         const GaussKernel& kernel);
void GaussConvolveRow8(const uint8_t* in, uint64_t step, uint64_t length, uint8_t* out,
                       const GaussKernel& kernel);

class CGaussBlur : public CAlgorithm {
public:
    CGaussBlur() = default;
    ~CGaussBlur() override = default;

    // Source into target with the sigma of the block (one double, no size word).
    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    // A 16-bit picture into the target (all four channels). A sigma below 0.1,
    // or not a number, copies; an infinite one is refused. Progress 50 after
    // the row pass; the reduced path reports 30, 70 and 100 around it.
    int32_t BlurImage(const Bitmap64* source, Bitmap64* target, double sigma);
    // An 8-bit plane; the sigma must be above 0 and finite. No progress.
    int32_t BlurPlane(const Plane8* source, Plane8* target, double sigma);
    // The plane blur at full size without the split; sigma in (0, 4].
    int32_t BlurPlaneDirect(const Plane8* source, Plane8* target, double sigma);

    // The full-size 16-bit blur with the working sigma. The target keeps its
    // buffer when it has the source's byte size.
    int32_t BlurImageDirect(const Bitmap64* source, Bitmap64* target, double sigma);
    // The f x f box mean into floor(w / f) x floor(h / f).
    static int32_t ShrinkImage(const Bitmap64* source, Bitmap64* target, int32_t factor);
    static int32_t ShrinkPlane(const Plane8* source, Plane8* target, int32_t factor);
    // Back to the target's size (already created) by interpolating between
    // reduced pixels placed at the top-left of their blocks.
    static void EnlargeImage(const Bitmap64* reduced, Bitmap64* target, int32_t factor);

    double m_dWorkingSigma = 0;  // the sigma actually convolved
    int32_t m_nFactor = 1;       // the reduction; 1: none

private:
    // The factor and working sigma for a picture whose shorter side is
    // `shortSide`; false for a sigma that cannot be blurred.
    bool SplitSigma(double sigma, uint32_t shortSide);
};
