// gpsname.set: the reader keeps the records it can read with terminated
// names, the writer writes them again, and the written bytes read back whole.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "album/GpsNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<GpsNameRecord> first;
    std::u16string error;
    ParseGpsNames(data, size, first, error);
    for (const GpsNameRecord& record : first) {
        if (record.name[31] != 0 || record.latitude.text[63] != 0 || record.longitude.text[63] != 0)
            std::abort();
    }
    const std::vector<uint8_t> written = SerializeGpsNames(first);
    std::vector<GpsNameRecord> second;
    if (!ParseGpsNames(written.data(), written.size(), second, error) || second.size() != first.size() ||
        (!first.empty() && std::memcmp(first.data(), second.data(), first.size() * sizeof first[0]) != 0))
        std::abort();
    return 0;
}
