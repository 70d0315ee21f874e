// MakeRandomString: a 33-character alphanumeric token from the system CSPRNG.
#include "client/common/make_random_string.h"

#include <cstdlib>

#include "client/common/random_bytes.h"

namespace tavrin {
namespace {
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;  // 61
constexpr size_t kLength = 33;
// Bytes at or above this bound are dropped so every character is equally likely.
constexpr unsigned kUnbiasedBound = 256 / kAlphabetSize * kAlphabetSize;
}  // namespace

std::string MakeRandomString() {
  std::string result;
  result.reserve(kLength);
  unsigned char bytes[64];
  while (result.size() < kLength) {
    if (!GetRandomBytes(bytes, sizeof bytes)) std::abort();  // no kernel CSPRNG: nothing sound to return
    for (unsigned char b : bytes) {
      if (b >= kUnbiasedBound) continue;
      result += kAlphabet[b % kAlphabetSize];
      if (result.size() == kLength) break;
    }
  }
  return result;
}

}  // namespace tavrin
