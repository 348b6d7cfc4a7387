// Noise reduction in the luma-chroma domain: an edge analysis that smooths
// the luma slightly along each pixel's strongest gradient, a block-matching
// pass that replaces the inner pixels of every 5 x 5 luma block by a weighted
// mean of its best matches nearby (fully on flats, partly on edges), and an
// optional chroma pass at half resolution among neighbours of similar
// brightness and colour. Four working parameters follow from one strength.
//
// The block pass runs in strips of a fixed height on the strip workers. Each
// block reads and writes the luma of the shared work picture, and blocks of
// one row overlap the next, so the rows of blocks that reach into the next
// strip run in a second pass once every strip is done. The strips of each
// pass touch disjoint rows, so the bytes do not depend on the workers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// Modes: 0 and 2 search fewer candidates and write only each block's centre
// (2 on half-size planes); any other value keeps the settings held.
constexpr uint8_t kNoiseModeFine = 0;
constexpr uint8_t kNoiseModeBlocks = 1;
constexpr uint8_t kNoiseModeHalf = 2;

// The block of CNoiseReduction; the batch scheme stores it verbatim.
struct NoiseReductionParams {
    uint16_t size = 20;
    uint16_t reserved = 0;
    int32_t strength = 0;  // 0 .. 100
    int32_t chroma = 0;    // non-zero: also smooth the chroma
    int32_t skipLuma = 0;  // non-zero: no block matching
    uint8_t mode = kNoiseModeFine;
    uint8_t reserved2[3] = {};
};
static_assert(sizeof(NoiseReductionParams) == 20);
static_assert(offsetof(NoiseReductionParams, strength) == 4);
static_assert(offsetof(NoiseReductionParams, chroma) == 8);
static_assert(offsetof(NoiseReductionParams, skipLuma) == 12);
static_assert(offsetof(NoiseReductionParams, mode) == 16);

// Outside 0 .. 100 the match count leaves its list and the edge blend its
// percentage.
inline void LimitNoiseReductionParams(NoiseReductionParams* p) { p->strength = std::clamp(p->strength, 0, 100); }

// The rows of one strip of the block pass: a multiple of every block stride.
constexpr int32_t kNoiseStripRows = 96;
// Pictures up to this size on both sides are left unchanged.
constexpr uint32_t kNoiseMinSide = 256;

// The plane replaced by its 2 x 2 box mean, (width / 2) x (height / 2) (at
// least 1 x 1). 0 when the new plane cannot be allocated (the plane stays).
int32_t HalvePlane16(Plane16* plane);

class CNoiseReduction : public CAlgorithm {
public:
    CNoiseReduction() = default;
    ~CNoiseReduction() override = default;

    // 1 also when the picture is left unchanged or the run is cancelled; 0
    // when an allocation or resize fails (the target then holds the source).
    int32_t Run() override;
    // The block rows of the strip that the current pass owns.
    int32_t ProcessStrip(AlgorithmStrip* strip) override;
    // Edge strength and direction of the luma, and the smoothing along the
    // edges. 0 when an allocation fails.
    int32_t AnalyseEdges();
    // Block matching for the 5 x 5 block whose top-left pixel is (x, y).
    void DenoiseBlock(int32_t x, int32_t y);
    // The chroma pass; 1 also when cancelled.
    int32_t SmoothChroma();
    // The chroma averaging on the half-size picture.
    void SmoothChromaRows(Bitmap64* half, int32_t rows);

    // The working parameters of the block's strength and mode.
    void SetParameters();

    NoiseReductionParams m_params;
    OwnedPlane16 m_luma;      // luma, full size (half in mode 2 during the block pass)
    OwnedPlane16 m_chromaCb;  // chroma pass: Cb of the half-size picture
    OwnedPlane16 m_chromaCr;
    OwnedPlane16 m_spare;
    OwnedPlane16 m_edges;     // edge strength (half in mode 2 during the block pass)
    int32_t m_nMatches = 8;        // P1
    int32_t m_nChromaRadius = 8;   // P2
    int32_t m_nChromaLimit = 12000;  // P3
    int32_t m_nEdgeBlend = 75;     // P4, percent
    int32_t m_nInner = 1;          // l
    int32_t m_nExclusion = 1;      // E
    int32_t m_nSearch = 4;         // S
    // The luma-chroma copy, alpha holding the edge strength; during Run the
    // target's pixels, handed back when it ends.
    OwnedBitmap64 m_work;
    int32_t m_nSadLimit = 2147483647;
    std::atomic<int32_t> m_bStop{0};       // set by nothing; a set flag ends every strip
    std::atomic<int32_t> m_bCancelled{0};  // a strip saw the cancel
    // 0: the block distances without the processor's vector unit (tests
    // compare the two, which must agree to the byte).
    int32_t m_bVectorRows = 1;

private:
    enum class Outcome { kFailed, kLeftAlone, kReduced };
    // Steps from the luma-chroma work picture to the end of the chroma pass.
    Outcome ReduceWork();
    int32_t RunBlockPass(int32_t progressEnd);
    int32_t m_nPass = 0;  // 1: rows inside each strip; 2: rows reaching into the next
};
