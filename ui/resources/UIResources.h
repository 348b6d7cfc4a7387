// The resource manager: the one process-wide object every part of the user
// interface draws with. It holds the folders, the seven skin colours, the
// string table and the bytes of basic/resource.txt it came from, the shared
// skin images (with the skin lock) and the hand cursor, and the optional log.
//
// Life: everything is empty at static construction. The host window, once its
// backend is up, starts the log (StartLog) and initialises the resources
// (InitResources); both run on the user-interface thread before any other
// thread of the program exists. The log is written on that thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Cursor.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"

namespace plat {
class CWindow;
}

// Colour slots: five greys, the text grey and the accent (B, G, R, A pixels).
enum SkinColour {
    kSkinGrey235 = 0,
    kSkinGrey192 = 1,
    kSkinGrey140 = 2,
    kSkinGrey64 = 3,
    kSkinGrey255 = 4,
    kSkinText = 5,
    kSkinAccent = 6,
    kSkinColourCount = 7,
};

constexpr uint32_t SkinPixel(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
constexpr uint32_t SkinGrey(uint32_t v) { return SkinPixel(v, v, v); }

struct CSkinPaths {
    std::u16string skinFolder;   // program folder/skin, or skin.<name>
    std::u16string basicFolder;  // program folder/basic, or basic.<name>
    uint32_t colours[kSkinColourCount] = {};
};

class CUIResources {
public:
    CUIResources() = default;
    ~CUIResources();
    CUIResources(const CUIResources&) = delete;
    CUIResources& operator=(const CUIResources&) = delete;

    // Switches the log on when Shift is down and the Documents folder exists:
    // the log path becomes Documents/kivarozk.log, that file is deleted and the
    // system message box says so.
    void StartLog(bool shiftDown);
    // The steps of InitResources with the given program folder. Returns 1 or 0;
    // a failed step leaves the later ones undone. `window` (may be null) gives
    // the screen rectangle.
    int Init(std::u16string_view skinName, std::u16string_view programFolder, const plat::CWindow* window);
    // One line "%08d %s\r\n" (tick count, text) appended to the log file, when
    // the log is on and has a path. Lines hold at most 2047 bytes.
    void WriteLog(std::string_view text);
    void SetSkinFolders(std::u16string_view skinName);
    int CreateAppCursor();
    void DestroyAppCursor();

    int32_t logEnabled = 0;
    std::u16string logPath;
    std::u16string programFolder;
    CStringTable stringTable;
    CSkinPaths skinPaths;
    CSkinImages skinImages;
    std::vector<uint8_t> resourceText;  // basic/resource.txt as read, kept for the run
    std::unique_ptr<plat::CCursor> cursor;
    bool initialised = false;
    bool logStarted = false;
};

// The process-wide resources.
CUIResources& UIResources();

// Once per process: StartLog with the Shift key as the window's backend
// reports it now.
void StartLog(const plat::CWindow& window);
// Initialises the process-wide resources from the program folder; 1 at once
// when they already are. Returns 1 or 0.
int InitResources(std::u16string_view skinName, const plat::CWindow* window = nullptr);
void WriteLog(std::string_view text);

// Skin configuration text: nine numbers separated by commas (UTF-16LE, the
// first 4096 bytes count). Numbers 1 to 6 are greys for slots 0 to 5; when
// the sixth is not 0, numbers 7 to 9 are the accent's red, green and blue.
// Returns 1 and sets the colours, or 0 and leaves them.
int ParseSkinConfig(const uint8_t* bytes, size_t size, uint32_t colours[kSkinColourCount]);
int ReadSkinConfig(std::u16string_view path, uint32_t colours[kSkinColourCount]);

// The 32 x 32 closed hand with its hot spot at (15, 15): rows of '.'
// transparent, '#' black and 'o' white.
extern const char* const kHandCursorRows[32];
