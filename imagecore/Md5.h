// The MD5 digest, as file formats use it to name a block of bytes (not for
// anything that needs a secure hash).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

std::array<uint8_t, 16> Md5Digest(const void* data, size_t size);
// The digest as 32 upper-case hexadecimal digits.
std::string Md5Hex(const void* data, size_t size);
