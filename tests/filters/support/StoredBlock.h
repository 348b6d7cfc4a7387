// Runs an operation on a block as a scheme file stores it: the block's bytes
// followed by bytes of another kind, with the size word counting them all, so
// the operation must read its own block's bytes and no more.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

namespace filtertest {

template <typename Block>
int32_t RunStoredBlock(CAlgorithm* op, const Bitmap64& source, Bitmap64* target, const Block& block,
                       size_t extra, uint8_t fill) {
    std::vector<uint8_t> data(sizeof block + extra, fill);
    std::memcpy(data.data(), &block, sizeof block);
    const uint16_t size = uint16_t(data.size());
    std::memcpy(data.data(), &size, sizeof size);
    op->m_pSource = const_cast<Bitmap64*>(&source);
    op->m_pTarget = target;
    op->m_pParams = data.data();
    op->m_nParamBytes = data.size();
    return op->Run();
}

}  // namespace filtertest
