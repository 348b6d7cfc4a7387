// Network model files (.nnm) as the model loader reads them; every model
// that loads is evaluated once on a small picture. The loader's bound on the
// work a model asks for keeps that evaluation short.
#include "engine/network/Layer.h"
#include "engine/network/NNArchive.h"
#include "engine/network/NNImage.h"
#include "engine/network/Network.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CNNArchive file(data, size);
    CNNetwork net;
    const int loaded = net.Serialize(file, 1);
    net.LinkDenseLayers();
    if (!loaded)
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
