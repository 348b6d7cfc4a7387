// Texts of the harnesses whose parsers read program text: the input's bytes
// as UTF-16 units, little-endian (an odd last byte is dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline std::u16string Utf16Of(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
}

}  // namespace fuzz
