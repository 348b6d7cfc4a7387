// The desktop's clipboard pictures on X11. The reader keeps a connection and
// an unmapped window of its own, so that the event loop of the program's SDL
// window is not disturbed: it converts CLIPBOARD to TARGETS, then to the
// chosen type into a property of its window, and follows INCR transfers for
// large pictures.
//
// The owner is another program and untrusted: each answer must come within
// a time limit and a whole read within another, and a read stops at a size
// cap; a read that breaks one is no picture, silently. While CLIPBOARD is
// owned by the program's own window the reader asks nothing: that owner
// answers only from the user-interface thread, which is the one waiting.
//
// One thread at a time (the user-interface thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clipboard.h"

struct SDL_Window;

namespace plat {

struct X11ClipboardLimits {
    uint32_t answerMs = 1000;                      // for each answer of the owner
    uint32_t totalMs = 5000;                       // for one whole read
    uint64_t maxBytes = uint64_t(512) << 20;       // of one picture
};

class CX11ClipboardReader final : public IClipboardPictureSource {
public:
    // displayName: as XOpenDisplay takes it (null: $DISPLAY). ownWindow: a
    // window of the program (0: none); while it owns CLIPBOARD nothing is asked.
    CX11ClipboardReader(const char* displayName, unsigned long ownWindow, X11ClipboardLimits limits = {});
    ~CX11ClipboardReader() override;
    CX11ClipboardReader(const CX11ClipboardReader&) = delete;
    CX11ClipboardReader& operator=(const CX11ClipboardReader&) = delete;

    bool Connected() const;
    // CLIPBOARD's present owner (0: none).
    unsigned long CurrentOwner();
    // The program has just taken CLIPBOARD through its window's toolkit,
    // whose clipboard window may be one of its own: a new owner since
    // `ownerBefore` counts as the program's from now on (an owner that did not
    // change is not taken for it: it may be another program's).
    // `flushDisplay` is the toolkit's connection (an X Display*), flushed
    // first so that the server knows the owner.
    void NoteProgramOwner(void* flushDisplay, unsigned long ownerBefore);

    std::vector<std::string> Targets() override;
    bool Read(const std::string& target, std::vector<uint8_t>& out) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A reader for an SDL window that runs on X11, with that window and SDL's
// clipboard window as the program's own; null for another video driver or
// when the display cannot be reached.
std::unique_ptr<CX11ClipboardReader> MakeSdlWindowClipboardReader(SDL_Window* window);
// The X connection of an SDL window on X11 (an X Display*); null otherwise.
void* SdlWindowX11Display(SDL_Window* window);

}  // namespace plat
