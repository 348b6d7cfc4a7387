// Halftone removal: the picture is cut into overlapping 256 x 256 tiles whose
// cosine spectra lose the coefficients that stand far above the typical
// magnitude of their frequency band (the peaks of a print's dot screen).
// The transform is our own: an orthonormal DCT through a radix-2 complex FFT
// of twice the length, at most 512 points. Reached through scheme step 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Algorithm.h"

// The block of CDescreen; a scheme file stores these bytes verbatim.
struct DescreenParams {
    uint16_t size = 16;
    uint16_t reserved = 0;
    int32_t range = 0;     // lowest band examined: 0 above 85, 1 above 51, 2 above 21, else none
    int32_t strength = 0;  // 0 .. 100
    int32_t lumaOnly = 0;  // non-zero: only the luma of the YCbCr form
};
static_assert(sizeof(DescreenParams) == 16);
static_assert(offsetof(DescreenParams, range) == 4);
static_assert(offsetof(DescreenParams, strength) == 8);
static_assert(offsetof(DescreenParams, lumaOnly) == 12);

// One complex value.
struct FftComplex {
    double re;
    double im;
};

// The largest FFT: 2^9 = 512 points.
constexpr int32_t kFftMaxLog2 = 9;

// 2^exponent by repeated squaring (1 / 2^|exponent| below 0).
double PowerOfTwo(int32_t exponent);
// Forward DFT (kernel e^(-2 pi i k n / n)) of 2^log2 points, log2 0 .. 9.
// 0 for a length outside that range. Input and output may be the same array.
int ComplexFft(const FftComplex* input, FftComplex* output, int32_t log2);
// The inverse, divided by n.
int InverseComplexFft(const FftComplex* input, FftComplex* output, int32_t log2);
// Orthonormal DCT-II and DCT-III of one row of 2^log2 values (log2 0 .. 8).
int ForwardDct(const double* input, double* output, int32_t log2);
int InverseDct(const double* input, double* output, int32_t log2);

// A square plane of doubles, rows one after another.
struct DctPlane {
    std::unique_ptr<double[]> values;
    int32_t size = 0;
    int32_t log2 = 0;

    // 0 when memory runs out or the side is beyond the transform.
    int Create(int32_t sideLog2);
    double* Row(int32_t y) const { return values.get() + size_t(y) * size_t(size); }
    // In place: forward = rows then columns, inverse = columns then rows.
    void Transform(bool forward);
};

class CDescreen : public CAlgorithm {
public:
    static constexpr int32_t kTile = 256;
    static constexpr int32_t kTileStep = 192;
    static constexpr int32_t kTileMargin = 32;

    CDescreen() { m_nBorderMode = kBorderMirror; }
    ~CDescreen() override = default;

    int32_t Run() override;
    // 0 when memory runs out.
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    // Suppresses the peaks of one transformed 256 x 256 plane. 0 when memory
    // runs out (the plane is then unchanged).
    int FilterSpectrum(DctPlane* plane) const;
    // The robust mean magnitude of each band (i + j) / 2 of 256 x 256
    // magnitudes: the mean of the values below four times the plain mean.
    // bandMeans holds kBands entries; bands 0 .. 255 are used.
    static constexpr int32_t kBands = 512;
    static void MeasureBands(const double* magnitudes, double* bandMeans);

    DescreenParams m_params;
};
