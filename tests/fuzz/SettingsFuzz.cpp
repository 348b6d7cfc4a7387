// The settings store's file: values read by name and type, then one written,
// which changes or adds its own line and keeps every other.
#include "FuzzFiles.h"

#include "platform/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::WriteInput(data, size, "conf");
    if (path.empty())
        return 0;
    plat::CSettingsStore store(path);
    uint32_t number = 0;
    std::u16string text;
    for (const char16_t* section : {u"Program", u"Last Path", u"x"}) {
        store.ReadDword(section, u"Animation", number);
        store.ReadString(section, u"Language", text);
        store.ReadString(section, u"Save JPG", text);
    }
    if (store.WriteString(u"Program", u"Language", text + u"\"\\\n"))
        store.GetDword(u"Program", u"Animation", 7);
    return 0;
}
