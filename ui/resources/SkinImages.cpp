/*
 * Loads the skin's shared images and the text surface in one pass under the skin lock, and frees
 * them in Release. Loading releases first, so it can be repeated on the same object. A failure
 * ends the load and leaves what was already loaded in place until the next Release. Pen stands
 * apart: it keeps a drawing position for each thread and takes no lock.
 */
#include "ui/resources/SkinImages.h"

#include <new>

#include "imagecore/PictureFiles.h"
#include "platform/Path.h"

void CSkinImages::Release() {
    std::lock_guard<plat::CRecursiveLock> g(*this);
    for (Bitmap32* image : {static_cast<Bitmap32*>(&frame), static_cast<Bitmap32*>(&button),
                            static_cast<Bitmap32*>(&roundFrame), static_cast<Bitmap32*>(&tabTitle),
                            static_cast<Bitmap32*>(&scrollBar)})
        ReleasePixels(image);
    digits.Free();
    smallDigits.Free();
    icons.Free();
    font.reset();
    faceCache.clear();
    sizeCache = 0;
    // Swapping with an empty vector gives the memory back; clear would keep the capacity.
    std::vector<uint8_t>().swap(surface);
}

plat::Point& CSkinImages::Pen() {
    struct ThreadPen {
        const CSkinImages* owner = nullptr;
        plat::Point pen;
    };
    thread_local ThreadPen t;
    // A thread has one pen, not one per skin: turning to another skin resets it, and the old
    // position is lost.
    if (t.owner != this) {
        t.owner = this;
        t.pen = {};
    }
    return t.pen;
}

int LoadSkinImages(CSkinImages& skin, std::u16string_view basicFolder, uint32_t accent,
                   const plat::CWindow* window) {
    std::lock_guard<plat::CRecursiveLock> g(skin);
    skin.Release();
    auto path = [&](const char16_t* name) { return plat::JoinPath(basicFolder, name); };
    struct Single {
        Bitmap32* image;
        const char16_t* name;
    } const singles[] = {
        {&skin.frame, u"frame.png"},
        {&skin.button, u"btn.png"},
        {&skin.roundFrame, u"roundframe.png"},
        {&skin.tabTitle, u"tabtitlebk.png"},
    };
    for (const Single& s : singles)
        if (!s.image->LoadFile(path(s.name).c_str()))
            return 0;
    const uint32_t tint = accent & 0x00FFFFFFu;
    // Only the alpha of the file survives; its colours are all replaced by the accent.
    for (uint32_t y = 0; y < skin.tabTitle.height; ++y) {
        uint32_t* row = skin.tabTitle.Row32(y);
        for (uint32_t x = 0; x < skin.tabTitle.width; ++x)
            row[x] = (row[x] & 0xFF000000u) | tint;
    }
    if (!skin.digits.LoadStrip(path(u"digi.png").c_str(), 20) ||
        !skin.smallDigits.LoadStrip(path(u"smalldigi.png").c_str(), 5) ||
        !skin.scrollBar.LoadFile(path(u"scrollbar.png").c_str()))
        return 0;
    struct Strip {
        const char16_t* name;
        uint32_t frameWidth;
    } const strips[] = {
        {u"checkbox.png", 20}, {u"expand.png", 16},   {u"ratio.png", 20},
        {u"indicator.png", 12}, {u"menuicon.png", 16}, {u"mpanel.png", 40},
    };
    // The order fixes the SkinIcon indices: the 4 check box frames come first, so expand starts at
    // 4 and ratio at 6.
    for (const Strip& s : strips)
        if (!skin.icons.AppendStrip(path(s.name).c_str(), s.frameWidth))
            return 0;
    try {
        skin.surface.assign(size_t(CSkinImages::kSurfaceWidth) * CSkinImages::kSurfaceHeight, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (window)
        skin.screenRect = window->GetScreenRect();
    return 1;
}
