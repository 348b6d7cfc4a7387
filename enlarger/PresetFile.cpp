#include "enlarger/PresetFile.h"

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"

bool ReadUserOrShippedFile(const std::u16string& userPath, const char16_t* fileName, size_t maxBytes,
                           std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (plat::FileExists(userPath) && plat::ReadWholeFile(userPath, bytes, maxBytes))
        return true;
    bytes.clear();
    const std::u16string shipped = plat::JoinPath(plat::ProgramFolder(), fileName);
    if (plat::FileExists(shipped) && plat::ReadWholeFile(shipped, bytes, maxBytes))
        return true;
    bytes.clear();
    return false;
}
