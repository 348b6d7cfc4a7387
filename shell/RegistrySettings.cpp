#include "shell/RegistrySettings.h"

#include <string>

#include "imagecore/PixelRecords.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace {

plat::CSettingsStore& Store(int fromCurrentUser) {
    return fromCurrentUser ? plat::UserSettings() : plat::MachineSettings();
}

std::u16string_view View(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace

int RegWriteDword(const char16_t* section, const char16_t* name, uint32_t value) {
    return plat::UserSettings().WriteDword(View(section), View(name), value) ? 1 : 0;
}

int RegWriteString(const char16_t* section, const char16_t* name, const char16_t* text) {
    return plat::UserSettings().WriteString(View(section), View(name), View(text)) ? 1 : 0;
}

int RegReadString(const char16_t* section, const char16_t* name, const char16_t* defaultText, char16_t* out,
                  size_t size, int fromCurrentUser) {
    if (!out || size == 0)
        return 0;
    if (defaultText)
        CopyStringEllipsis(out, size, defaultText);
    std::u16string value;
    if (!Store(fromCurrentUser).ReadString(View(section), View(name), value))
        return 0;
    // The value must fit the 512-character read buffer with its terminator.
    if (value.size() > kRegMaxText)
        return 0;
    CopyStringEllipsis(out, size, value.c_str());
    return 1;
}

uint32_t RegReadDword(const char16_t* section, const char16_t* name, uint32_t defaultValue, int fromCurrentUser) {
    return Store(fromCurrentUser).GetDword(View(section), View(name), defaultValue);
}
