// The clipboard, with the Windows clipboard format numbers the program's code
// uses. Text goes to the desktop's clipboard through the window backend
// (SDL) when one is running, otherwise it stays in the process; every other
// format (file lists with their drop effect, pictures) lives in an in-process
// store behind the same functions. Use it from the user-interface thread.
//
// Text formats are converted both ways, so either can be asked for whichever
// was put: CF_TEXT is 8-bit text (UTF-8 here, not a code page) ended
// by a 0 byte; CF_UNICODETEXT is UTF-16 little-endian ended by a 0 unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

constexpr uint32_t CF_TEXT = 1;
constexpr uint32_t CF_DIB = 8;
constexpr uint32_t CF_UNICODETEXT = 13;
constexpr uint32_t CF_HDROP = 15;  // the file-list block (DROPFILES header, UTF-16 names)
constexpr uint32_t CF_DIBV5 = 17;

// A named format's number (from 0xC000 on, the same for a name in any case for
// the whole process); 0 for an empty name. "Preferred DropEffect" holds a
// 32-bit value: 1 copy, 2 move.
uint32_t RegisterClipboardFormat(std::u16string_view name);

bool IsClipboardFormatAvailable(uint32_t format);
// Byte size of the data of the format, 0 when there is none.
size_t GetClipboardDataSize(uint32_t format);
// A copy of the data of the format; false (out emptied) when there is none.
bool GetClipboardData(uint32_t format, std::vector<uint8_t>& out);
// Removes every format, the desktop's text included.
bool EmptyClipboard();
// Puts the data of one format beside the formats already there (call
// EmptyClipboard first to replace the whole content). Text formats go to the
// desktop. False for format 0 or data over 1 GiB.
bool SetClipboardData(uint32_t format, const void* data, size_t size);

// The desktop's text clipboard; the window backend installs it while it runs.
struct ClipboardTextHooks {
    bool (*get)(std::string& utf8);  // false when there is no text
    bool (*set)(const std::string& utf8);
    bool (*has)();
};
void SetClipboardTextHooks(const ClipboardTextHooks* hooks);  // null: text stays in the process
// Another program took the desktop's clipboard: what the store holds is no
// longer the clipboard's content.
void ClipboardOwnershipLost();

// The pictures another program offers on the desktop's clipboard, by type
// name ("image/png"). The window backend installs a source while its window
// runs where it can read them (X11); without one there is no desktop
// picture. Tests install a fake. A call may wait on the other program, within
// the source's own time limits.
class IClipboardPictureSource {
public:
    virtual ~IClipboardPictureSource() = default;
    // The type names on offer; empty when nothing of another program is there.
    virtual std::vector<std::string> Targets() = 0;
    // The bytes of one type; false (out emptied) when they cannot be had.
    virtual bool Read(const std::string& target, std::vector<uint8_t>& out) = 0;
};
void SetClipboardPictureSource(IClipboardPictureSource* source);  // null: none
std::vector<std::string> DesktopClipboardTargets();
bool ReadDesktopClipboard(const std::string& target, std::vector<uint8_t>& out);

}  // namespace plat
