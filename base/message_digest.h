// SHA-1 and MD5 digests (OpenSSL EVP) and their hexadecimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::rtc {

using Sha1Digest = std::array<uint8_t, 20>;
using Md5Digest = std::array<uint8_t, 16>;

Sha1Digest ComputeSha1(const void* data, size_t size);
inline Sha1Digest ComputeSha1(std::string_view s) { return ComputeSha1(s.data(), s.size()); }
Md5Digest ComputeMd5(const void* data, size_t size);
inline Md5Digest ComputeMd5(std::string_view s) { return ComputeMd5(s.data(), s.size()); }

// Lower-case hexadecimal, two digits per byte.
std::string HexEncode(const void* data, size_t size);
template <size_t N>
std::string HexEncode(const std::array<uint8_t, N>& digest) {
  return HexEncode(digest.data(), N);
}

// HMAC-SHA1 of `data` with `key`. Not what NAT messages carry: their
// MESSAGE-INTEGRITY is a plain ComputeSha1 of the zero-padded message, with
// no key (sdk/p2p/stun_message.cc).
Sha1Digest ComputeHmacSha1(std::string_view key, const void* data, size_t size);

}  // namespace tavrin::rtc
