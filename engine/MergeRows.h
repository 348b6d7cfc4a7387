// Row kernels of the colour merge and of the film grain over working pixels
// (u16 B', G', R', A; in luma-chroma Cr, Cb, Y, A), and of the network's
// output to bytes. Each gives the same bytes as the per-pixel conversions of
// imagecore/ColourPipeline.h (or NetworkValueToByte) it replaces, eight
// values at a time where the processor has AVX2. The colour tables must have
// been built (BuildColourTables).
#pragma once

#include <cstdint>

#include "imagecore/ColourPipeline.h"

// The colour the merge takes from a pixel of the bilinear enlargement, as
// four u16 in one word: its B', G', R' and, in the alpha slot, its grey
// (6 G' + 3 R' + B') / 10 as 8-bit sRGB, the value the luma plane holds for
// it. A plane byte L then gives the colour moved by GreyShift(grey byte, L)
// in each channel, so that its luma moves by as much and its chroma stays:
// where the plane keeps the pixel's own grey byte the colour comes back
// whole, at 16 bits (never through 8 bits nor the luma-chroma round trip,
// which loses a dark channel beside a bright one).
constexpr int kMergeGreySlot = 3;

// How far a pixel whose grey byte is `own` moves, in linear values, to have
// the grey byte `wanted`.
inline int32_t GreyShift(uint8_t own, uint8_t wanted) {
    return int32_t(SrgbToLinearTable[wanted]) - int32_t(SrgbToLinearTable[own]);
}

// B', G', R' of a working pixel moved by `shift`, each clamped; alpha kept.
inline void ShiftColour(uint16_t* p, int32_t shift) {
    for (int c = 0; c < 3; ++c) {
        const int32_t v = int32_t(p[c]) + shift;
        p[c] = uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    }
}

// Per pixel of a row of w in colour, upper + (lower - upper) x f >> 8 per
// channel (f of 0 .. 256; lower = upper with f 0 is upper itself): its
// luma-chroma's luma as 8-bit sRGB into y8[x] (what the chroma search
// compares), its merge colour (above) into colours[x].
void LumaAndColourRow(const uint16_t* upper, const uint16_t* lower, int32_t f, uint32_t w, uint8_t* y8,
                      uint64_t* colours);

// What film grain of `strength` percent adds to an 8-bit luma for each
// noise byte: (noise - 128) x strength / 100, truncated, held within
// -256 .. 256 (beyond, the sum clamps the same).
void GrainOffsets(int32_t strength, int32_t offsets[256]);

// A row of w rebuilt from the merge: colours[x] moved for the plane byte
// luma[x] as above, opaque. Then with
// `noise`, back to colour, grain (offsets[noise[x]] on the 8-bit luma of the
// luma-chroma round trip) and back to colour again; without it, back to
// colour when `toColour`, else left in luma-chroma.
void MergeFinishRow(uint16_t* row, uint32_t w, const uint8_t* luma, const uint64_t* colours, const uint8_t* noise,
                    const int32_t* offsets, bool toColour);

// Film grain on a row of w in colour: to luma-chroma, offsets[noise[x]] on
// the 8-bit luma, back to colour; alpha kept.
void GrainRow(uint16_t* row, uint32_t w, const uint8_t* noise, const int32_t* offsets);

// The colour of the pixel of rows 0 .. rows - 1, columns x0 .. x1, whose
// 8-bit luma (y8Rows[k][x]) is nearest `want`, the first of equals row by row.
uint64_t NearestColour(int32_t want, const uint8_t* const* y8Rows, const uint64_t* const* colourRows, int32_t rows,
                       int64_t x0, int64_t x1);

// The chroma search of the merge over pixels x0 .. x1 - 1 of a row: per
// pixel the colour of the window pixel (offsets dy, dx of -r .. r, in row
// order) whose 8-bit luma is nearest want[x], the first of equals. Candidate
// row dy is y8Rows[dy + r] and colourRows[dy + r], both indexed by x + dx
// (from x0 - r to x1 - 1 + r). 0 when memory runs out.
int32_t NearestColours(const uint8_t* want, const uint8_t* const* y8Rows, const uint64_t* const* colourRows,
                       int32_t r, int64_t x0, int64_t x1, uint64_t* found);

// Grain noise from eight generator streams taking turns (stream j makes
// bytes j, j + 8, ...): per byte two draws of GrainRandom, the first's 15
// bits through `magnitude` (32768 entries), the second's low bit the sign of
// the byte's distance from 128; then the stream leaps by x mul + add over
// the other streams' draws. `count` is a multiple of 8; the states advance.
void GrainNoiseBytes(uint32_t states[8], uint32_t mul, uint32_t add, const uint8_t* magnitude, uint8_t* out,
                     uint64_t count);

// n network outputs (1.0 is white) as NetworkValueToByte makes them, each
// times 255 in double precision, truncated, 0 .. 255 (NaN gives 0).
void NetworkValuesToBytes(const float* v, uint64_t n, uint8_t* out);
