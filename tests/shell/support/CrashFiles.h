// Crash-status files made by the tests (and the fuzz seeds), field by field,
// so that a record can lie about its counts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imagecore/UndoHistory.h"

namespace shelltest {

struct CrashRecord {
    std::u16string historyPath;
    std::vector<HistoryEntry> entries;
    int32_t count = -1;  // the n written; -1: the number of entries
};

inline std::vector<uint8_t> CrashBytes(uint16_t pages, const std::vector<CrashRecord>& records) {
    std::vector<uint8_t> out{uint8_t(pages), uint8_t(pages >> 8)};
    for (const CrashRecord& r : records) {
        char16_t path[kHistoryPathLength] = {};
        std::memcpy(path, r.historyPath.data(), std::min(r.historyPath.size(), kHistoryPathLength) * 2);
        const auto* p = reinterpret_cast<const uint8_t*>(path);
        out.insert(out.end(), p, p + sizeof path);
        const uint16_t n = uint16_t(r.count < 0 ? int32_t(r.entries.size()) : r.count);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        for (const HistoryEntry& e : r.entries) {
            const auto* b = reinterpret_cast<const uint8_t*>(&e);
            out.insert(out.end(), b, b + sizeof e);
        }
    }
    return out;
}

}  // namespace shelltest
