// CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR all
// ones), as zlib computes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::rtc {

uint32_t ComputeCrc32(const void* data, size_t size);
inline uint32_t ComputeCrc32(std::string_view s) { return ComputeCrc32(s.data(), s.size()); }
// Continues a CRC over more data: UpdateCrc32(ComputeCrc32(a), b) equals the
// CRC of a followed by b.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size);

}  // namespace tavrin::rtc
