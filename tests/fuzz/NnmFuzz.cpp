// Network model files (.nnm) as the model loader reads them; a model that
// loads is evaluated once on a small picture. Resampling layers (strided
// deconvolutions up to 255, upsampling) enlarge by as much as the model asks,
// and the work with them: models that enlarge more than 4 times are loaded,
// not evaluated.
#include "engine/network/DeconvLayer.h"
#include "engine/network/Layer.h"
#include "engine/network/NNArchive.h"
#include "engine/network/NNImage.h"
#include "engine/network/Network.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int32_t kUnitScale = 4096, kMaxEnlargement = 4;

// The layers' own account of their scale (each enlarging one divides it),
// and a strided deconvolution's stride.
bool CheapToEvaluate(const CNNetwork& net) {
    int32_t scale = kUnitScale, margin = 0;
    for (const auto& layer : net.layers) {
        layer->AddMargin(scale, margin);
        if (const auto* deconv = dynamic_cast<const CDeconvLayer*>(layer.get()); deconv && deconv->stride > 1)
            scale /= deconv->stride;
        if (scale < kUnitScale / kMaxEnlargement)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CNNArchive file(data, size);
    CNNetwork net;
    const int loaded = net.Serialize(file, 1);
    net.LinkDenseLayers();
    if (!loaded || !CheapToEvaluate(net))
        return 0;
    const int32_t depth = net.GetInputChannels();
    CNNImage input;
    if (depth > 0 && depth <= 64 && input.Create(9, 9, depth)) {
        for (int64_t i = 0; i < int64_t(input.byteSize) / 4; ++i)
            input.data[i] = float(i % 7) / 7.0f - 0.4f;
        net.Forward(&input);
    }
    return 0;
}
