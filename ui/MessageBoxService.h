// The program's message box and one-line text question, as a service that the
// application installs its dialogs into. Until one is installed, a message
// goes to the system message box and is answered with its first button, and
// a text question is answered Cancel. Tests install a scripted fake.
//
// User-interface thread only (the dialogs run a nested modal loop).
#pragma once

#include <cstddef>
#include <cstdint>

// Icons.
constexpr int32_t MB_ICON_INFORMATION = 0;
constexpr int32_t MB_ICON_WARNING = 1;
constexpr int32_t MB_ICON_QUESTION = 2;
constexpr int32_t MB_ICON_ERROR = 3;
// Button sets.
constexpr int32_t MB_BUTTONS_OK = 4;
constexpr int32_t MB_BUTTONS_YESNO = 5;
constexpr int32_t MB_BUTTONS_YESNOCANCEL = 6;
// Answers.
constexpr int32_t MB_RESULT_OK = 1;
constexpr int32_t MB_RESULT_CANCEL = 2;
constexpr int32_t MB_RESULT_YES = 6;
constexpr int32_t MB_RESULT_NO = 7;
constexpr int32_t MB_RESULT_FAILED = -1;  // the box could not be built

class IMessageBoxService {
public:
    virtual ~IMessageBoxService() = default;
    // One of the answers above.
    virtual int32_t ShowMessageBox(const char16_t* text, int32_t icon, int32_t buttons) = 0;
    // `buffer` holds the initial text and receives at most `maxLength` units
    // and a terminator on OK (true); Cancel leaves it unchanged (false). The
    // position packs x in the low and y in the high 32 bits; x = -1 centres.
    virtual bool InputString(char16_t* buffer, size_t maxLength, const char16_t* caption, const char16_t* prompt,
                             int64_t position) = 0;
};

// The installed service (null: the default); returns the previous one. The
// caller keeps the service alive while it is installed.
IMessageBoxService* SetMessageBoxService(IMessageBoxService* service);

int32_t ShowMessageBox(const char16_t* text, int32_t icon, int32_t buttons);
bool InputString(char16_t* buffer, size_t maxLength, const char16_t* caption, const char16_t* prompt,
                 int64_t position);

// Packs a window position for InputString.
constexpr int64_t PackPosition(int32_t x, int32_t y) {
    return int64_t(uint64_t(uint32_t(x)) | (uint64_t(uint32_t(y)) << 32));
}
