// The two blend tables every blend of the user interface uses in place of a
// division per pixel: a colour s over d at weight x becomes t1[x][s] + t2[x][d],
// which never exceeds 255; weight 0 keeps d and 255 takes s.
#pragma once

#include <cstdint>

struct AlphaTables {
    uint8_t t1[256][256];  // (127 + x * v) / 255, the source's share
    uint8_t t2[256][256];  // (127 + (255 - x) * v) / 255, the destination's share
};

// Built by the first caller and shared; every successful call is paired with
// one FreeAlphaTables, and the last one frees them. False when memory is short.
bool BuildAlphaTables();
void FreeAlphaTables();
// The tables, or null while none are built.
const AlphaTables* GetAlphaTables();

// Blends s[0 .. n) over d[0 .. n) with the tables' numbers, four pixels at a
// time where the processor allows; returns how many it blended (a multiple of
// four) and leaves the rest to the caller. A pixel's weight w comes from its
// alpha sa: (sa * k) >> 8 for k in 0..256, or with `tabled` t1[k][sa] for k
// in 0..255. Its colours become t1[w][s] + t2[w][d]; its alpha stays d's, or
// with `blendAlpha` becomes t2[w][da] + t1[w][255]. Weight 0 changes nothing.
int64_t BlendRun(const uint32_t* s, uint32_t* d, int64_t n, uint32_t k, bool tabled, bool blendAlpha);
