// Scheme files (.zkscm) as the batch dialog loads them from the program
// folder: the bytes become a file, which is loaded and run on a small picture.
#include "filters/AutomationScheme.h"
#include "filters/SchemeFile.h"
#include "imagecore/PixelRecords.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    static const std::string path = "/tmp/scheme-fuzz-" + std::to_string(getpid()) + ".zkscm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;

    SchemeStepList list;
    const std::u16string name(path.begin(), path.end());
    if (LoadScheme(&list, name.c_str())) {
        OwnedBitmap64 source, target;
        if (source.Create(19, 13)) {
            for (size_t i = 0; i < size_t(19) * 13 * 4; ++i)
                source.pixels[i] = uint16_t(i * 2654435761u >> 9);
            CAutomationScheme scheme;
            scheme.m_pSource = &source;
            scheme.m_pTarget = &target;
            scheme.m_pParams = &list;
            scheme.Run();
        }
    }
    FreeSchemeSteps(&list);
    std::remove(path.c_str());
    return 0;
}
