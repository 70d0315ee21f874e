// The encrypted envelope of message id 0: [0, "", "", false, payload], the
// payload being packed messages padded to whole 8-byte blocks (n bytes of
// value n, n from 1 to 8, a full block when the length is already whole) and
// enciphered block by block with Blowfish (ECB). On the wire each block is
// two 32-bit words stored little-endian, left word first.
//
// The connection opens envelopes only when it is given a key; the client
// ships none, so it drops every envelope it receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nettle/blowfish.h>

#include "sdk/msg/msg_fields.h"

namespace tavrin {

struct SignalEnvelope : MsgHeader {
  static constexpr int32_t kMsgId = 0;
  SignalEnvelope() : MsgHeader(kMsgId) {}
  bool flag = false;
  std::string payload;  // whole 8-byte blocks of cipher text
  static constexpr auto Fields() { return MsgFields(&SignalEnvelope::flag, &SignalEnvelope::payload); }
};

class EnvelopeCipher {
 public:
  static constexpr size_t kBlockBytes = 8;

  // Nullptr unless the key is 8 to 56 bytes long and not one of Blowfish's
  // weak keys.
  static std::unique_ptr<EnvelopeCipher> Create(const std::string& key);

  // In place; `size` is a multiple of kBlockBytes.
  void Encrypt(uint8_t* data, size_t size) const;
  void Decrypt(uint8_t* data, size_t size) const;

 private:
  EnvelopeCipher() = default;
  blowfish_ctx context_{};
};

// The padded, enciphered envelope around one or more packed messages.
std::string BuildSignalEnvelope(const std::string& packed, const EnvelopeCipher& cipher);

// The plain text of a received envelope, padding removed when the last
// byte n is 1 to 8 and the last n bytes all equal n (otherwise every byte is
// kept). Throws MsgBadCast when the object is not an envelope or its payload
// is not whole blocks.
std::string OpenSignalEnvelope(const msgpack::object& object, const EnvelopeCipher& cipher);

}  // namespace tavrin
