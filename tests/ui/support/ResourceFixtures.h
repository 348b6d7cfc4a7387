// Fixtures of the resource tests: string-table files as UTF-16LE bytes, and
// small images.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace restest {

// The UTF-16LE bytes of a text (optionally after a byte-order mark).
inline std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool bom = false) {
    std::vector<uint8_t> out;
    if (bom) {
        out.push_back(0xFF);
        out.push_back(0xFE);
    }
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

// A table file: the header, CR LF, then the lines each ended by CR LF.
inline std::vector<uint8_t> TableFile(const std::vector<std::u16string>& lines) {
    std::u16string text = u"[StringTab]\r\n";
    for (const auto& l : lines)
        text += l + u"\r\n";
    return Utf16Bytes(text, true);
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return plat::WriteFileAtomic(plat::FromUtf8(path), bytes.data(), bytes.size());
}

constexpr uint32_t Bgra(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
    return b | (g << 8) | (r << 16) | (a << 24);
}

// An image whose pixel (x, y) is Bgra(x, y, 7, 255): every pixel tells where it came from.
inline void MakeCoordinateImage(Bitmap32& image, uint32_t w, uint32_t h) {
    image.Create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            image.Row32(y)[x] = Bgra(x & 0xFF, y & 0xFF, 7, 255);
}

inline void Fill(Bitmap32& image, uint32_t w, uint32_t h, uint32_t pixel) {
    image.Create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            image.Row32(y)[x] = pixel;
}

inline uint32_t At(const Bitmap32& image, uint32_t x, uint32_t y) { return image.Row32(y)[x]; }

}  // namespace restest

namespace restest {

// Text tests measure with DejaVu Sans so that metrics are the same everywhere.
inline constexpr char16_t kDejaVuSans[] = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace restest

#include <filesystem>

namespace restest {

// A program folder for the resource manager: basic/ and skin/ with the build's
// skin images, and basic/resource.txt of the given lines (none: no file).
inline bool MakeProgramFolder(const std::string& root, const std::vector<std::u16string>* lines) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const char* folder : {"basic", "skin"}) {
        fs::create_directories(fs::path(root) / folder, error);
        for (const auto& entry : fs::directory_iterator(fs::path(ORBISCA_BINARY_DIR) / folder, error))
            if (entry.path().extension() == ".png")
                fs::copy_file(entry.path(), fs::path(root) / folder / entry.path().filename(),
                              fs::copy_options::overwrite_existing, error);
    }
    if (error)
        return false;
    return !lines || WriteBytes(root + "/basic/resource.txt", TableFile(*lines));
}

}  // namespace restest
