/*
 * Builds two kinds of cursor, shared system ones cached by number and caller-owned ones copied
 * from masks, and reads the masked kind back by pixel or as whole converted masks. Both factories
 * draw serials from one counter. Sizes are checked once at creation, and the mask readers index by
 * them.
 */
#include "platform/Cursor.h"

#include <atomic>
#include <map>
#include <mutex>

namespace plat {

namespace {

uint64_t NextSerial() {
    // Counting starts at 1, so the default serial 0 is never handed out first.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

bool IsKnownSystemId(int id) {
    switch (id) {
    case IDC_ARROW: case IDC_IBEAM: case IDC_WAIT: case IDC_CROSS: case IDC_SIZENWSE:
    case IDC_SIZENESW: case IDC_SIZEWE: case IDC_SIZENS: case IDC_SIZEALL: case IDC_NO:
    case IDC_HAND: case IDC_APPSTARTING:
        return true;
    default:
        return false;
    }
}

}  // namespace

const CCursor* CCursor::System(int id) {
    if (!IsKnownSystemId(id))
        id = IDC_ARROW;
    static std::mutex lock;
    static std::map<int, std::unique_ptr<CCursor>> cursors;
    // Held over lookup and fill, so two threads asking first for one shape share one object.
    std::lock_guard<std::mutex> g(lock);
    auto& slot = cursors[id];
    if (!slot) {
        slot.reset(new CCursor());
        slot->systemId_ = id;
        slot->serial_ = NextSerial();
    }
    return slot.get();
}

std::unique_ptr<CCursor> CCursor::CreateMonochrome(int width, int height, int hotX, int hotY,
                                                   const uint8_t* andMask, const uint8_t* xorMask) {
    if (width < 8 || width > 256 || width % 8 != 0 || height < 8 || height > 256)
        return nullptr;
    if (hotX < 0 || hotX >= width || hotY < 0 || hotY >= height || !andMask || !xorMask)
        return nullptr;
    std::unique_ptr<CCursor> c(new CCursor());
    // A 16 x 16 cursor takes 2 * 16 = 32 bytes from each mask; the caller must supply that many.
    const size_t bytes = size_t(width / 8) * size_t(height);
    c->width_ = width;
    c->height_ = height;
    c->hotX_ = hotX;
    c->hotY_ = hotY;
    c->and_.assign(andMask, andMask + bytes);
    c->xor_.assign(xorMask, xorMask + bytes);
    c->serial_ = NextSerial();
    return c;
}

CCursor::Pixel CCursor::PixelAt(int x, int y) const {
    if (IsSystem() || x < 0 || y < 0 || x >= width_ || y >= height_)
        return Transparent;
    // With width 16, pixel (10, 3) is byte 3 * 2 + 1 = 7, bit 7 - 2 = 5.
    const size_t byte = size_t(y) * size_t(width_ / 8) + size_t(x / 8);
    const int bit = 7 - (x % 8);
    const bool a = (and_[byte] >> bit) & 1;
    const bool o = (xor_[byte] >> bit) & 1;
    if (a)
        return o ? Inverted : Transparent;
    return o ? White : Black;
}

void CCursor::ToDataAndMask(std::vector<uint8_t>& data, std::vector<uint8_t>& mask) const {
    // A system cursor holds no masks, so both outputs come out empty.
    data.resize(and_.size());
    mask.resize(and_.size());
    for (size_t i = 0; i < and_.size(); ++i) {
        mask[i] = static_cast<uint8_t>(~and_[i]);
        data[i] = static_cast<uint8_t>(~(and_[i] ^ xor_[i]));
    }
}

}  // namespace plat
