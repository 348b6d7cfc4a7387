// config.dat written field by field, independently of the program's writer:
// the golden files of the tests and the fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace shelltest {

// Builds the file in memory by appending, so the order of calls is the order of the fields. The
// exception is the favourite count, which sits in bytes 1 and 2 of the head and is patched as
// favourites are added.
struct ConfigBytes {
    std::vector<uint8_t> bytes{1, 0, 0};
    size_t favourites = 0;

    void U16(size_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    // Fills a fixed-width field: short text is padded with zeros, longer text is cut without a
    // terminator.
    void Units(std::u16string_view text, size_t units) {
        for (size_t i = 0; i < units; ++i)
            U16(i < text.size() ? text[i] : 0);
    }
    ConfigBytes& Favourite(std::u16string_view name, std::u16string_view path, uint8_t reserved = 0) {
        Units(name, 32);
        Units(path, 1024);
        bytes.insert(bytes.end(), 512, reserved);
        ++favourites;
        // Low byte first, as in U16: 300 favourites give 44, then 1.
        bytes[1] = uint8_t(favourites);
        bytes[2] = uint8_t(favourites >> 8);
        return *this;
    }
    ConfigBytes& Current(std::u16string_view folder) {
        U16(folder.size());
        Units(folder, folder.size());
        return *this;
    }
    ConfigBytes& Scopes(std::initializer_list<std::u16string_view> folders) {
        U16(folders.size());
        for (std::u16string_view f : folders)
            Units(f, 1024);
        return *this;
    }
};

}  // namespace shelltest
