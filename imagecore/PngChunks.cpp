#include "imagecore/PngChunks.h"

#include "platform/ByteOrder.h"

#include <zlib.h>

#include <cstring>

bool ListPngChunks(const uint8_t* bytes, size_t size, std::vector<PngChunk>& chunks) {
    chunks.clear();
    if (!bytes || size < sizeof kPngSignature || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0)
        return false;
    size_t at = sizeof kPngSignature;
    while (size - at >= 12) {
        const uint64_t length = plat::GetBE32(bytes + at);
        if (length > size - at - 12)
            return false;
        const PngChunk chunk{plat::GetBE32(bytes + at + 4), at, size_t(length) + 12};
        chunks.push_back(chunk);
        at += chunk.size;
        if (chunk.type == PngChunkType("IEND"))
            return true;
    }
    return false;
}

std::vector<uint8_t> EmptyPngChunk(uint32_t type) {
    std::vector<uint8_t> chunk(12, 0);
    plat::PutBE32(chunk.data() + 4, type);
    plat::PutBE32(chunk.data() + 8, uint32_t(crc32(0, chunk.data() + 4, 4)));
    return chunk;
}
