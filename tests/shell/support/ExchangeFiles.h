// Exchange files made by the tests (and the fuzz seeds): a header and rows of
// sRGB samples from a ramp that differs per channel, so that a swapped
// channel or row shows. Nothing here depends on the test framework.
#pragma once

#include <cstdint>
#include <vector>

namespace shelltest {

// Sample c (0 R, 1 G, 2 B, 3 A) of the ramp at (x, y).
inline uint16_t RampSample(uint32_t x, uint32_t y, uint32_t c) {
    return uint16_t((x * 9000 + y * 13000 + c * 7000 + 500) % 65536);
}

inline void PutLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Header fields as given (they may lie), then `rows` rows of the ramp.
inline std::vector<uint8_t> ExchangeBytes(int32_t w, int32_t h, uint8_t channels, int32_t rows = -1) {
    std::vector<uint8_t> out;
    PutLE(out, uint32_t(w), 4);
    PutLE(out, uint32_t(h), 4);
    out.push_back(channels);
    if (rows < 0)
        rows = h;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                PutLE(out, RampSample(uint32_t(x), uint32_t(y), c), 2);
    return out;
}

}  // namespace shelltest
