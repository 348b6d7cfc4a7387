// The chunks of a PNG file, walked over untrusted bytes, for rewriting its
// metadata while its picture data (the IDAT run) is copied as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PngChunk {
    uint32_t type = 0;   // the four letters, big-endian
    size_t offset = 0;   // of its length field
    size_t size = 0;     // length, type, data and CRC
};

constexpr uint32_t PngChunkType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

// The chunks after the signature up to and including IEND. False when the
// bytes do not start a PNG, or a chunk runs past the end before IEND.
bool ListPngChunks(const uint8_t* bytes, size_t size, std::vector<PngChunk>& chunks);
// A chunk of no data, with its CRC.
std::vector<uint8_t> EmptyPngChunk(uint32_t type);
