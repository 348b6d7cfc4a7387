/*
 * Keeps a darkened grey copy of a picture: SetImage converts it into m_backBuffer and sets
 * m_bDirty, and the next Update reports the change once.
 */
#include "ui/DialogBaseLayer.h"

#include <mutex>

#include "ui/RenderWindow.h"

CDialogBaseLayer::CDialogBaseLayer() {
    m_nFlags = 0x3;
    m_bEnabled = 1;
}

bool CDialogBaseLayer::Update(uint32_t) {
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    if (!m_backBuffer.HasPixels() || !m_bDirty.load())
        return false;
    MarkAllDirty();
    m_bDirty = 0;
    return true;
}

void CDialogBaseLayer::SetImage(const Bitmap32* image) {
    if (!image)
        return;
    // The frame lock comes before m_lock and before the image's pixels are looked at.
    std::unique_lock<plat::CRecursiveLock> frame;
    if (plat::CRecursiveLock* lock = FrameLock())
        frame = std::unique_lock<plat::CRecursiveLock>(*lock);
    if (!image->HasPixels())
        return;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    OwnedBitmap32 copy;
    if (!copy.CopyFrom(image))
        return;
    const size_t n = size_t(copy.width) * copy.height;
    uint32_t* p = copy.Row32(0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t b = p[i] & 0xFF, g = (p[i] >> 8) & 0xFF, r = (p[i] >> 16) & 0xFF;
        // The weights 6, 3 and 1 add up to 10, so dividing by 20 halves the brightness: white
        // becomes 127.
        const uint32_t grey = (6 * g + 3 * r + b) / 20;
        p[i] = 0xFF000000u | (grey << 16) | (grey << 8) | grey;
    }
    TakePixels<Bitmap32>(&m_backBuffer, &copy);
    m_bDirty = 1;
}
