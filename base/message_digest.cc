// SHA-1, MD5 and HMAC-SHA1 through OpenSSL's EVP interface.
#include "base/message_digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace tavrin::rtc {
namespace {

template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, const void* data, size_t size) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  // EVP_Digest fails only on allocation failure; a zero digest passed on
  // as if valid would be worse than stopping.
  if (EVP_Digest(data, size, out.data(), &len, md, nullptr) != 1 || len != N) std::abort();
  return out;
}

}  // namespace

Sha1Digest ComputeSha1(const void* data, size_t size) { return Digest<20>(EVP_sha1(), data, size); }
Md5Digest ComputeMd5(const void* data, size_t size) { return Digest<16>(EVP_md5(), data, size); }

Sha1Digest ComputeHmacSha1(std::string_view key, const void* data, size_t size) {
  Sha1Digest out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), static_cast<const unsigned char*>(data), size,
           out.data(), &len) == nullptr ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

std::string HexEncode(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string s(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  return s;
}

}  // namespace tavrin::rtc
