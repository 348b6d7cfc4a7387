// Mouse cursors: the system shapes the program names by their Windows numbers,
// and monochrome cursors made from AND/XOR bit masks with a hot spot. A cursor
// object only describes the shape; the window backend makes the native cursor
// on its own thread when the cursor is first shown (CWindow::SetCursor).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

// System cursor numbers.
constexpr int IDC_ARROW = 32512;
constexpr int IDC_IBEAM = 32513;
constexpr int IDC_WAIT = 32514;
constexpr int IDC_CROSS = 32515;
constexpr int IDC_SIZENWSE = 32642;
constexpr int IDC_SIZENESW = 32643;
constexpr int IDC_SIZEWE = 32644;
constexpr int IDC_SIZENS = 32645;
constexpr int IDC_SIZEALL = 32646;
constexpr int IDC_NO = 32648;
constexpr int IDC_HAND = 32649;
constexpr int IDC_APPSTARTING = 32650;

class CCursor {
public:
    enum Pixel { Transparent = 0, Black = 1, White = 2, Inverted = 3 };

    // A process-wide system cursor; an unknown number gives the arrow. Never freed.
    static const CCursor* System(int id);

    // A monochrome cursor of width x height pixels (width a multiple of 8, both
    // 8..256) from two masks of height rows of width / 8 bytes, most significant
    // bit leftmost: AND 1 + XOR 0 transparent, AND 0 + XOR 0 black, AND 0 + XOR 1
    // white, AND 1 + XOR 1 inverted. Null on a bad size, hot spot or mask.
    static std::unique_ptr<CCursor> CreateMonochrome(int width, int height, int hotX, int hotY,
                                                     const uint8_t* andMask, const uint8_t* xorMask);

    CCursor(const CCursor&) = delete;
    CCursor& operator=(const CCursor&) = delete;

    bool IsSystem() const { return systemId_ != 0; }
    int SystemId() const { return systemId_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int HotX() const { return hotX_; }
    int HotY() const { return hotY_; }
    // Identifies the shape for the backends' caches; never reused in a process.
    uint64_t Serial() const { return serial_; }

    Pixel PixelAt(int x, int y) const;

    // The masks in the convention of the SDL library: mask 0 is transparent
    // (data 1 there inverts where supported), mask 1 with data 1 is black and
    // with data 0 white.
    void ToDataAndMask(std::vector<uint8_t>& data, std::vector<uint8_t>& mask) const;

private:
    CCursor() = default;

    int systemId_ = 0;
    int width_ = 0;
    int height_ = 0;
    int hotX_ = 0;
    int hotY_ = 0;
    uint64_t serial_ = 0;
    std::vector<uint8_t> and_;
    std::vector<uint8_t> xor_;
};

}  // namespace plat
