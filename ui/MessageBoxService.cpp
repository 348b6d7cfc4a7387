#include "ui/MessageBoxService.h"

#include "platform/MessageBox.h"
#include "platform/Seams.h"
#include "ui/resources/StringTable.h"

namespace {

// Shows the text in the system box, which has only OK: the first button of
// every set is taken as the answer.
class CDefaultMessageBoxes : public IMessageBoxService {
public:
    int32_t ShowMessageBox(const char16_t* text, int32_t, int32_t buttons) override {
        const char16_t* title = LookupText(u"title");
        plat::SystemMessageBox(title ? title : u"Orbisca", text ? text : u"");
        return buttons == MB_BUTTONS_YESNO || buttons == MB_BUTTONS_YESNOCANCEL ? MB_RESULT_YES : MB_RESULT_OK;
    }
    bool InputString(char16_t*, size_t, const char16_t*, const char16_t*, int64_t) override { return false; }
};

CDefaultMessageBoxes g_default;
IMessageBoxService* g_service = nullptr;

// The default is the system's bare box: the program installs its own dialogs.
[[maybe_unused]] const bool kMessageBoxSeams =
    plat::RegisterSeam("SetMessageBoxService", [] { return g_service != nullptr; });

IMessageBoxService& Service() { return g_service ? *g_service : g_default; }

}  // namespace

IMessageBoxService* SetMessageBoxService(IMessageBoxService* service) {
    IMessageBoxService* previous = g_service;
    g_service = service;
    return previous;
}

int32_t ShowMessageBox(const char16_t* text, int32_t icon, int32_t buttons) {
    return Service().ShowMessageBox(text, icon, buttons);
}

bool InputString(char16_t* buffer, size_t maxLength, const char16_t* caption, const char16_t* prompt,
                 int64_t position) {
    return Service().InputString(buffer, maxLength, caption, prompt, position);
}
