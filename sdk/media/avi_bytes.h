// Little-endian fields and whole positioned reads and writes of AVI files,
// shared by the writer, the header check and the recovery of left-over
// recordings.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace tavrin {

inline uint32_t AviGet32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void AviPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// A chunk's size as it lies in the file: padded to an even length.
inline uint64_t AviPadded(uint64_t size) { return size + (size & 1); }

// Writes the parts whole at `at` (as many calls as the system needs); the
// bytes written, fewer when a write failed, with its errno in *error (a
// write of nothing counts as ENOSPC: the medium took no more).
size_t AviWriteAllAt(int fd, iovec* parts, int count, uint64_t at, int* error);
size_t AviWriteAllAt(int fd, const uint8_t* data, size_t size, uint64_t at, int* error);

// Reads `size` bytes at `at` (as many calls as the system needs); false on
// an error (errno set) or when the file ends first.
bool AviReadAllAt(int fd, uint8_t* data, size_t size, uint64_t at);

}  // namespace tavrin
