/*
 * Turns both texts to UTF-8 and tries three outlets in order: the record while recording is on,
 * then SDL's box, then the standard error stream, with one lock guarding the recording switch and
 * the record.
 */
#include "platform/MessageBox.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Text.h"

namespace plat {

namespace {

std::mutex g_lock;
bool g_recorded = false;
std::vector<std::u16string> g_record;

// A box needs a desktop: none without a display, nor with the video drivers
// that show nothing.
bool HaveDisplay() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

void SystemMessageBox(std::u16string_view title, std::u16string_view text) {
    {
        // The lock is held for this block only: the box below waits for the user, and a lock kept
        // until then would stall other callers.
        std::lock_guard<std::mutex> g(g_lock);
        if (g_recorded) {
            g_record.emplace_back(text);
            return;
        }
    }
    const std::string t = ToUtf8(title), m = ToUtf8(text);
    // A box that SDL fails to show falls through to the error stream, so the text still comes out.
    if (HaveDisplay() && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, t.c_str(), m.c_str(), nullptr) == 0)
        return;
    std::fprintf(stderr, "%s: %s\n", t.c_str(), m.c_str());
}

void SetMessageBoxesRecorded(bool on) {
    std::lock_guard<std::mutex> g(g_lock);
    g_recorded = on;
}

std::vector<std::u16string> TakeRecordedMessageBoxes() {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<std::u16string> out;
    out.swap(g_record);
    return out;
}

}  // namespace plat
