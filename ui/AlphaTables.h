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
