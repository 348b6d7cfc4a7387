// Runs one operation as the only step of a scheme, its block followed by
// bytes of another kind with the size word counting them: the operation must
// read its own block's bytes and no more.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/AutomationScheme.h"
#include "filters/support/FilterFixtures.h"

namespace filtertest {

template <typename Block>
int32_t RunLongBlockStep(int16_t type, const Block& block, size_t extra, uint8_t fill, Bitmap64* src, Bitmap64* dst) {
    std::vector<uint8_t> data(sizeof block + extra, fill);
    std::memcpy(data.data(), &block, sizeof block);
    const uint16_t size = uint16_t(data.size());
    std::memcpy(data.data(), &size, sizeof size);
    OwnedSchemeList list;
    list.Add(type, data.data(), uint32_t(data.size()));
    CAutomationScheme scheme;
    scheme.m_pSource = src;
    scheme.m_pTarget = dst;
    scheme.m_pParams = &list;
    return scheme.Run();
}

}  // namespace filtertest
