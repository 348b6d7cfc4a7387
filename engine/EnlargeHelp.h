// The guidance image of the guided network enlargement: R = the picture's
// 8-bit grey, G = the preparation network's answer, B = 128. The enlarger
// page makes it once per picture; the enlargement makes one itself when none
// is handed over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "engine/network/Network.h"
#include "imagecore/PixelRecords.h"

struct EnlargeHelpParams {
    uint16_t size = 1040;
    Bitmap32* output = nullptr;      // the guidance image to fill; created at the source's size
    char16_t modelPath[512] = {};    // full path of "preprocess.nnm", zero-terminated
};
static_assert(sizeof(void*) == 8, "the block holds a 64-bit pointer");
static_assert(sizeof(EnlargeHelpParams) == 1040);
static_assert(offsetof(EnlargeHelpParams, output) == 8);
static_assert(offsetof(EnlargeHelpParams, modelPath) == 16);

// Tiles of the preparation pass.
constexpr int32_t kGuideTile = 64;

class CEnlargeHelp : public CAlgorithm {
public:
    CEnlargeHelp() = default;
    ~CEnlargeHelp() override;

    // Source: the picture; the target is not used. 0 on a missing output,
    // model or source, a refused model or an allocation failure: the guidance
    // image is then incomplete and must not be used.
    int32_t Run() override;
    // The tiled network pass over a guidance image still grey in B, G and R.
    int32_t RunGuideNetwork(Bitmap32* guide);

    EnlargeHelpParams m_params;
    CNNetwork m_network;
};

// A network output value as a byte: v x 255 limited to 0 .. 255, truncated;
// not a number gives 0.
inline uint8_t NetworkValueToByte(float v) {
    const double d = double(v) * 255.0;
    if (!(d > 0.0))
        return 0;
    return d >= 255.0 ? uint8_t(255) : uint8_t(d);
}

// Length of a fixed text field's text; -1 when the field holds no terminator.
int64_t EnlargeFieldLength(const char16_t* field, size_t size);
// dst = folder + name, zero-terminated in `size` characters; 0 (dst empty)
// when the folder field has no terminator or the path does not fit.
int32_t EnlargeModelPath(char16_t* dst, size_t size, const char16_t* folder, size_t folderSize,
                         const char16_t* name);
