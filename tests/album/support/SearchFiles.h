// Byte builders of the search files (catalogs, place names, the photo index)
// for the tests and the fuzz seeds: fields laid out by hand, not by the code
// under test.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace albumtest {

inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One catalog record: body size, name, criteria bytes (the body's rest but
// the child count) filled with `fill`, child count. A body under 66 gives the
// size and the name only.
inline std::vector<uint8_t> CatalogRecord(uint32_t body, std::u16string_view name, uint8_t fill,
                                          uint32_t children) {
    std::vector<uint8_t> out;
    Put16(out, body);
    for (size_t i = 0; i < 32; ++i)
        Put16(out, i < name.size() ? name[i] : 0);
    if (body >= 66) {
        out.insert(out.end(), body - 66, fill);
        Put16(out, children);
    }
    return out;
}

}  // namespace albumtest

namespace albumtest {

// A gpsname.set image: the record size, then `count` records of `recordSize`
// bytes, each with latitude near(lat, tolerance) and longitude near(lon,
// tolerance) and the name, cut or padded to the record size.
inline std::vector<uint8_t> GpsNameFile(uint32_t recordSize, const std::vector<std::u16string_view>& names,
                                        int32_t lat = 488500, int32_t lon = -23500, int32_t tolerance = 1000) {
    std::vector<uint8_t> out;
    Put16(out, recordSize);
    for (std::u16string_view name : names) {
        std::vector<uint8_t> record;
        for (int32_t v : {6, lat, tolerance}) {
            Put16(record, uint32_t(v) & 0xFFFF);
            Put16(record, uint32_t(v) >> 16);
        }
        record.resize(140);
        for (int32_t v : {6, lon, tolerance}) {
            Put16(record, uint32_t(v) & 0xFFFF);
            Put16(record, uint32_t(v) >> 16);
        }
        record.resize(280);
        for (size_t i = 0; i < 32; ++i)
            Put16(record, i < name.size() ? name[i] : 0);
        record.resize(recordSize);
        out = out + record;
    }
    return out;
}

}  // namespace albumtest

namespace albumtest {

// A photo record laid out by hand: marker, size and valid bit, hash, the
// lengths, the path and the tags; every other field zero but the width.
inline std::vector<uint8_t> PhotoRecordBytes(std::u16string_view path, std::u16string_view tags, uint32_t hash,
                                             bool valid = true, uint16_t width = 100) {
    std::vector<uint8_t> out(152, 0);
    const uint32_t size = uint32_t(152 + 2 * path.size() + 2 * tags.size());
    for (int i = 0; i < 4; ++i)
        out[i] = 0xFF;
    out[4] = uint8_t(size);
    out[5] = uint8_t((size >> 8) | (valid ? 0x80 : 0));
    for (int i = 0; i < 4; ++i)
        out[8 + i] = uint8_t(hash >> (8 * i));
    out[14] = uint8_t(width);
    out[15] = uint8_t(width >> 8);
    out[122] = uint8_t(2 * path.size());
    out[123] = uint8_t((2 * path.size()) >> 8);
    out[124] = uint8_t(2 * tags.size());
    out[125] = uint8_t((2 * tags.size()) >> 8);
    for (char16_t c : path)
        Put16(out, c);
    for (char16_t c : tags)
        Put16(out, c);
    return out;
}

}  // namespace albumtest
