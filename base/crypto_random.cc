// OS random numbers through getrandom(2).
#include "base/crypto_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tavrin::rtc {

bool CreateRandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {
template <class T>
T RandomValue() {
  T v{};
  // getrandom cannot fail for small requests once the pool is ready; if the
  // kernel ever refused, a fixed value would be a silent security fault.
  if (!CreateRandomBytes(&v, sizeof(v))) std::abort();
  return v;
}
}  // namespace

uint32_t CreateRandomUint32() { return RandomValue<uint32_t>(); }
uint64_t CreateRandomUint64() { return RandomValue<uint64_t>(); }

uint32_t CreateRandomBelow(uint32_t bound) {
  if (bound == 0) return 0;
  // Reject the top partial range so every value is equally likely.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  for (;;) {
    const uint32_t v = CreateRandomUint32();
    if (v < limit) return v % bound;
  }
}

std::string CreateRandomString(size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(length, '\0');
  for (char& c : s) c = kAlphabet[CreateRandomBelow(64)];
  return s;
}

}  // namespace tavrin::rtc
