// Network model files (.nnm) as the model loader reads them; a model that
// loads is evaluated once on a small picture. A strided deconvolution
// enlarges by its stride (up to 255), as much work as the model asks for:
// models that enlarge more than the program's own are loaded, not evaluated.
#include "engine/network/DeconvLayer.h"
#include "engine/network/NNArchive.h"
#include "engine/network/NNImage.h"
#include "engine/network/Network.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int32_t kMaxEvaluatedStride = 4;

bool CheapToEvaluate(const CNNetwork& net) {
    for (const auto& layer : net.layers)
        if (const auto* deconv = dynamic_cast<const CDeconvLayer*>(layer.get());
            deconv && deconv->stride > kMaxEvaluatedStride)
            return false;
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
