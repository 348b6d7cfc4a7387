// Vector kernels of the plane denoiser for pixels whose patches and
// candidates all lie inside the plane (5 x 5 patches, shifts of up to 2).
#pragma once

#include <cstddef>
#include <cstdint>

struct DenoiseRowArgs {
    const uint8_t* source;    // plane read, rows of `stride` bytes
    const uint8_t* contrast;  // local contrast, same layout
    uint8_t* output;          // plane written, same layout
    size_t stride;
    int32_t y0, y1;  // rows y0 .. y1 - 1, 4 <= y0, y1 <= height - 5
    int32_t x0, x1;  // columns x0 .. x1 - 1, 4 <= x0, x1 <= width - 5
    float spread;
};

using DenoiseRowKernel = void (*)(const DenoiseRowArgs& args);

// The kernel of `*lanes` lanes (8 or 16; -1: the widest) if this processor
// runs it, else null; *lanes is set to the lanes of the kernel returned.
DenoiseRowKernel FindDenoiseRowKernel(int32_t* lanes);
