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
