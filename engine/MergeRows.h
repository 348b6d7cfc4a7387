// Row kernels of the colour merge and of the film grain over working pixels
// (u16 B', G', R', A; in luma-chroma Cr, Cb, Y, A), and of the network's
// output to bytes. Each gives the same bytes as the per-pixel conversions of
// imagecore/ColourPipeline.h (or NetworkValueToByte) it replaces, eight
// values at a time where the processor has AVX2. The colour tables must have
// been built (BuildColourTables).
#pragma once

#include <cstdint>

// A chroma value (32768 is grey) to 8 bits, rounded and clamped.
inline uint32_t ChromaTo8(uint32_t c) {
    if (c >= 32768) {
        const uint32_t v = 128 + (c - 32640) / 256;
        return v < 255 ? v : 255;
    }
    return 128 - (32896 - c) / 256;
}

// Per pixel of a row of w in colour, upper + (lower - upper) x f >> 8 per
// channel (f of 0 .. 256; lower = upper with f 0 is upper itself): its
// luma-chroma's luma as 8-bit sRGB into y8[x], its chroma as the pair
// ChromaTo8(Cb) << 8 | ChromaTo8(Cr) into pairs[x].
void LumaAndChromaBytes(const uint16_t* upper, const uint16_t* lower, int32_t f, uint32_t w, uint8_t* y8,
                        uint16_t* pairs);

// What film grain of `strength` percent adds to an 8-bit luma for each
// noise byte: (noise - 128) x strength / 100, truncated, held within
// -256 .. 256 (beyond, the sum clamps the same).
void GrainOffsets(int32_t strength, int32_t offsets[256]);

// A row of w rebuilt from the merge: luma = the linear value of luma[x],
// chroma from pairs[x] (Cb << 8 | Cr, each byte x 256), opaque. Then with
// `noise`, back to colour, grain (offsets[noise[x]] on the 8-bit luma of the
// luma-chroma round trip) and back to colour again; without it, back to
// colour when `toColour`, else left in luma-chroma.
void MergeFinishRow(uint16_t* row, uint32_t w, const uint8_t* luma, const uint16_t* pairs, const uint8_t* noise,
                    const int32_t* offsets, bool toColour);

// Film grain on a row of w in colour: to luma-chroma, offsets[noise[x]] on
// the 8-bit luma, back to colour; alpha kept.
void GrainRow(uint16_t* row, uint32_t w, const uint8_t* noise, const int32_t* offsets);

// The pair of the pixel of rows 0 .. rows - 1, columns x0 .. x1, whose 8-bit
// luma (y8Rows[k][x]) is nearest `want`, the first of equals row by row.
uint16_t NearestPair(int32_t want, const uint8_t* const* y8Rows, const uint16_t* const* pairRows, int32_t rows,
                     int64_t x0, int64_t x1);

// The chroma search of the merge over pixels x0 .. x1 - 1 of a row: per
// pixel the pair of the window pixel (offsets dy, dx of -r .. r, in row
// order) whose 8-bit luma is nearest want[x], the first of equals. Candidate
// row dy is y8Rows[dy + r] and pairRows[dy + r], both indexed by x + dx
// (from x0 - r to x1 - 1 + r). 0 when memory runs out.
int32_t NearestPairs(const uint8_t* want, const uint8_t* const* y8Rows, const uint16_t* const* pairRows, int32_t r,
                     int64_t x0, int64_t x1, uint16_t* found);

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
