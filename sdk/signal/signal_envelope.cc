// Envelope padding and the block cipher in the envelope's word order.
#include "sdk/signal/signal_envelope.h"

#include <algorithm>

namespace tavrin {
namespace {

// The cipher reads each 32-bit half of a block big-endian; the envelope
// stores them little-endian.
void SwapHalves(uint8_t* data, size_t size) {
  // The bound skips a trailing partial word; for whole blocks every 4-byte word is reversed, so 01
  // 02 03 04 becomes 04 03 02 01.
  for (size_t at = 0; at + 4 <= size; at += 4) {
    std::swap(data[at], data[at + 3]);
    std::swap(data[at + 1], data[at + 2]);
  }
}

uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

}  // namespace

std::unique_ptr<EnvelopeCipher> EnvelopeCipher::Create(const std::string& key) {
  if (key.size() < BLOWFISH_MIN_KEY_SIZE || key.size() > BLOWFISH_MAX_KEY_SIZE) return nullptr;
  std::unique_ptr<EnvelopeCipher> cipher(new EnvelopeCipher());
  // A key the library refuses, a weak key per the header, also yields nullptr, and the half-built
  // cipher is freed by its unique_ptr.
  if (blowfish_set_key(&cipher->context_, key.size(), reinterpret_cast<const uint8_t*>(key.data())) != 1)
    return nullptr;
  return cipher;
}

void EnvelopeCipher::Encrypt(uint8_t* data, size_t size) const {
  // Only whole blocks are processed, so 13 bytes become 8 and the last 5 are left as they are.
  size -= size % kBlockBytes;
  // Swapping before and after hands the cipher big-endian halves and gives the caller back the
  // envelope's own order.
  SwapHalves(data, size);
  blowfish_encrypt(&context_, size, data, data);
  SwapHalves(data, size);
}

void EnvelopeCipher::Decrypt(uint8_t* data, size_t size) const {
  size -= size % kBlockBytes;
  SwapHalves(data, size);
  blowfish_decrypt(&context_, size, data, data);
  SwapHalves(data, size);
}

std::string BuildSignalEnvelope(const std::string& packed, const EnvelopeCipher& cipher) {
  SignalEnvelope envelope;
  // The pad is always 1 to 8: 13 bytes get 3 bytes of value 3, and 16 bytes get a full block of
  // 8s.
  const size_t pad = EnvelopeCipher::kBlockBytes - packed.size() % EnvelopeCipher::kBlockBytes;
  envelope.payload.reserve(packed.size() + pad);
  envelope.payload = packed;
  envelope.payload.append(pad, static_cast<char>(pad));
  cipher.Encrypt(Bytes(envelope.payload), envelope.payload.size());
  return PackMsg(envelope);
}

std::string OpenSignalEnvelope(const msgpack::object& object, const EnvelopeCipher& cipher) {
  SignalEnvelope envelope = UnpackMsg<SignalEnvelope>(object);
  std::string& text = envelope.payload;
  // A payload of whole blocks means Decrypt leaves no tail unprocessed.
  if (envelope.msgId != SignalEnvelope::kMsgId || text.size() % EnvelopeCipher::kBlockBytes != 0)
    throw MsgBadCast();
  cipher.Decrypt(Bytes(text), text.size());
  if (!text.empty()) {
    const size_t n = static_cast<uint8_t>(text.back());
    // Text here is at least one block, so n up to 8 keeps the iterator inside it; a last byte of 0
    // or 9 keeps every byte.
    const bool padded = n >= 1 && n <= EnvelopeCipher::kBlockBytes &&
                        std::all_of(text.end() - static_cast<std::ptrdiff_t>(n), text.end(),
                                    [n](char c) { return static_cast<uint8_t>(c) == n; });
    if (padded) text.resize(text.size() - n);
  }
  return std::move(text);
}

}  // namespace tavrin
