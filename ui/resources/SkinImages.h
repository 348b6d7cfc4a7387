// The shared skin images and the text rasteriser's surface. The object is
// the skin lock (recursive): it guards the text surface and the font cache;
// the images are read-only once loaded. Lock order: a sprite's own lock
// before the skin lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/Font.h"
#include "platform/Thread.h"
#include "platform/Window.h"

class CSkinImages : public plat::CRecursiveLock {
public:
    static constexpr int32_t kSurfaceWidth = 1024;
    static constexpr int32_t kSurfaceHeight = 256;

    CSkinImages() = default;
    ~CSkinImages() { Release(); }
    CSkinImages(const CSkinImages&) = delete;
    CSkinImages& operator=(const CSkinImages&) = delete;

    void Release();

    // The start of the next DrawLineAA. Each thread has its own pen, so the
    // user-interface and render threads never move each other's.
    plat::Point& Pen();

    // Text rasteriser (under the skin lock): the font cache and the
    // 1024 x 256 coverage plane.
    std::u16string faceCache;
    int32_t sizeCache = 0;
    std::unique_ptr<plat::CFont> font;
    std::vector<uint8_t> surface;

    OwnedBitmap32 frame;       // frame.png
    OwnedBitmap32 button;      // btn.png
    OwnedBitmap32 roundFrame;  // roundframe.png
    OwnedBitmap32 tabTitle;    // tabtitlebk.png, tinted with the accent
    Bitmap32List digits;       // digi.png, frames 20 wide
    Bitmap32List smallDigits;  // smalldigi.png, frames 5 wide
    // checkbox (4 frames of 20), expand (2 of 16), ratio (4 of 20),
    // indicator (6 of 12), menuicon (3 of 16), mpanel (1 of 40).
    Bitmap32List icons;
    OwnedBitmap32 scrollBar;   // scrollbar.png
    plat::Rect screenRect;     // every display together
};

// Icon list indices.
enum SkinIcon {
    kIconCheckBox = 0,   // unchecked, checked, unchecked disabled, checked disabled
    kIconExpand = 4,     // collapsed, expanded (5: also the drop-down mark)
    kIconRadio = 6,      // as the check box
    kIconIndicator = 10,
    kIconMenu = 16,
    kIconPanel = 19,
};

// Loads every shared image from the basic folder, tints the tab title image
// with the accent, and makes the text surface. Returns 1 or 0 (the first
// failure). `window` (may be null) gives the screen rectangle.
int LoadSkinImages(CSkinImages& skin, std::u16string_view basicFolder, uint32_t accent,
                   const plat::CWindow* window);
