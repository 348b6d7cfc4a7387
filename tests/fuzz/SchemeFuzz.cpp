// Scheme files (.zkscm) as the batch dialog loads them from the program
// folder: the bytes become a file, which is loaded and run on a small picture.
#include "FuzzFiles.h"
#include "filters/AutomationScheme.h"
#include "filters/SchemeFile.h"
#include "imagecore/PixelRecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const std::u16string path = fuzz::WriteInput(data, size, "zkscm");
    if (path.empty())
        return 0;
    SchemeStepList list;
    if (LoadScheme(&list, path.c_str())) {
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
    return 0;
}
