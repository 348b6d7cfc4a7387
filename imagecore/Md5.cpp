/*
 * Computes an MD5 digest of a block held in memory in one call, with no state kept between calls.
 * Md5Digest runs Block over the whole 64-byte pieces in place, then over a padded copy of the
 * remainder, each call updating the same four state words; Md5Hex spells out the result.
 */
#include "imagecore/Md5.h"

#include <cstring>

namespace {

constexpr uint32_t kShifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21,
    6, 10, 15, 21, 6, 10, 15, 21,
};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, since a shift by 32 is undefined; kShifts holds 4 to 23.
uint32_t RotateLeft(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

void Block(uint32_t (&state)[4], const uint8_t* p) {
    uint32_t m[16];
    // Assembled byte by byte as little-endian, so neither the host's byte order nor the alignment
    // of p matters.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        if (i < 16)
            f = (b & c) | (~b & d), g = i;
        else if (i < 32)
            f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        else if (i < 48)
            f = b ^ c ^ d, g = (3 * i + 5) % 16;
        else
            f = c ^ (b | ~d), g = (7 * i) % 16;
        // The words move along one place; f and g were taken from the old values, and a is
        // overwritten last because the sum still needs it.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSines[i] + m[g], kShifts[i]);
        a = next;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

}  // namespace

std::array<uint8_t, 16> Md5Digest(const void* data, size_t size) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t whole = size / 64 * 64;
    for (size_t at = 0; at < whole; at += 64)
        Block(state, bytes + at);
    // The tail, a one bit, zeros, and the length in bits.
    uint8_t tail[128] = {};
    const size_t rest = size - whole;
    if (rest)
        std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 bytes: a rest of 55 just fills one block, 56
    // takes a second.
    const size_t tailSize = rest < 56 ? 64 : 128;
    // Counts the whole input, not just the tail: 3 bytes give 24, stored low byte first at
    // tail[56].
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 8 + i] = uint8_t(bits >> (8 * i));
    for (size_t at = 0; at < tailSize; at += 64)
        Block(state, tail + at);
    std::array<uint8_t, 16> digest;
    // Each state word gives four bytes, lowest first: digest[5] is bits 8 to 15 of state[1].
    for (int i = 0; i < 16; ++i)
        digest[i] = uint8_t(state[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::string Md5Hex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : Md5Digest(data, size)) {
        // High half first, so 0xD4 becomes "D4".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}
