// Random numbers from the operating system's CSPRNG: for ids, transaction
// ids and port choices that must not be guessable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin::rtc {

// Fills `buffer` from getrandom(2); false only if the kernel refuses.
bool CreateRandomBytes(void* buffer, size_t size);
uint32_t CreateRandomUint32();
uint64_t CreateRandomUint64();
// Uniform in [0, bound) without modulo bias; 0 when bound is 0.
uint32_t CreateRandomBelow(uint32_t bound);
// `length` characters drawn from A-Z, a-z, 0-9, '+' and '/'.
std::string CreateRandomString(size_t length);

}  // namespace tavrin::rtc
