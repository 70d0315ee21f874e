// NAT message encoding and decoding, driven by the attribute tables below.
#include "sdk/p2p/stun_message.h"

#include <algorithm>
#include <cstring>

#include "base/crc32.h"
#include "base/crypto_random.h"
#include "base/message_digest.h"

namespace tavrin {
namespace {

// How an attribute's value is laid out and read.
enum class Form : uint8_t {
  kAddress,     // 8 bytes: 0, family, port, IPv4
  kMapped,      // as kAddress; skipped when a mapped address is already set
  kXorMapped,   // as kAddress, port and address XORed with the cookie
  kNumber,      // 4 bytes
  kText,        // non-empty; at most 128 bytes kept
  kData,        // non-empty raw bytes, written without padding
  kIntegrity,   // 20 bytes
  kErrorCode,   // 0, 0, class, number, reason
  kUnknownList, // 16-bit types
  kFlag,        // presence only
  kCrc,         // 4 bytes
  kIgnored,     // accepted, value not kept
};

// Maps one wire type to the stored slot it fills and the layout used to read or write it. Several
// wire types can share a slot, such as the old and new alternate-server types or both XOR-mapped
// types, so decoding any of them fills the same value.
struct AttrSpec {
  uint16_t wireType;
  NatAttr attr;
  Form form;
};

// Read first by relay messages; the binding table below serves the rest.
constexpr AttrSpec kRelayAttrs[] = {
    {kAttrChannelNumber, NatAttr::kChannelNumber, Form::kNumber},
    {kAttrLifetime, NatAttr::kLifetime, Form::kNumber},
    {kAttrAllocationId, NatAttr::kAllocationId, Form::kNumber},
    {kAttrBandwidth, NatAttr::kBandwidth, Form::kNumber},
    {kAttrPeerAddress, NatAttr::kPeerAddress, Form::kAddress},
    {kAttrPeerAddress2, NatAttr::kPeerAddress2, Form::kAddress},
    {kAttrData, NatAttr::kData, Form::kData},
    {kAttrRelayedAddress, NatAttr::kRelayedAddress, Form::kAddress},
    {kAttrIgnored0018, NatAttr::kIgnored0018, Form::kIgnored},
    {kAttrRequestedTransport, NatAttr::kRequestedTransport, Form::kNumber},
    {kAttrSoftwareOld, NatAttr::kAddress0022, Form::kAddress},
};

// Lookup table for decoding. kAttrSoftwareOld appears here as text and in kRelayAttrs as an
// address. Relay messages search kRelayAttrs first, so there that type reads as kAddress0022, and
// it reads as software text everywhere else.
constexpr AttrSpec kBindingAttrs[] = {
    {kAttrMappedAddress, NatAttr::kMappedAddress, Form::kMapped},
    {kAttrResponseAddress, NatAttr::kResponseAddress, Form::kAddress},
    {kAttrChangeRequest, NatAttr::kChangeRequest, Form::kNumber},
    {kAttrSourceAddress, NatAttr::kSourceAddress, Form::kAddress},
    {kAttrChangedAddress, NatAttr::kChangedAddress, Form::kAddress},
    {kAttrUsername, NatAttr::kUsername, Form::kText},
    {kAttrPassword, NatAttr::kPassword, Form::kText},
    {kAttrMessageIntegrity, NatAttr::kMessageIntegrity, Form::kIntegrity},
    {kAttrErrorCode, NatAttr::kErrorCode, Form::kErrorCode},
    {kAttrUnknownAttributes, NatAttr::kUnknownAttributes, Form::kUnknownList},
    {kAttrReflectedFrom, NatAttr::kReflectedFrom, Form::kAddress},
    {kAttrAlternateServerOld, NatAttr::kAlternateServer, Form::kAddress},
    {kAttrAlternateServer, NatAttr::kAlternateServer, Form::kAddress},
    {kAttrRealm, NatAttr::kRealm, Form::kText},
    {kAttrNonce, NatAttr::kNonce, Form::kText},
    {kAttrXorMappedAddress, NatAttr::kMappedAddress, Form::kXorMapped},
    {kAttrXorMappedAddressOld, NatAttr::kMappedAddress, Form::kXorMapped},
    {kAttrXorOnly, NatAttr::kXorOnly, Form::kFlag},
    {kAttrSoftwareOld, NatAttr::kSoftware, Form::kText},
    {kAttrSoftware, NatAttr::kSoftware, Form::kText},
    {kAttrCrc, NatAttr::kCrc, Form::kCrc},
};

// Encoding order: relay attributes (relay messages only), then the binding
// ones. MESSAGE-INTEGRITY and the CRC are appended by Encode itself.
constexpr AttrSpec kRelayOrder[] = {
    {kAttrAllocationId, NatAttr::kAllocationId, Form::kNumber},
    {kAttrLifetime, NatAttr::kLifetime, Form::kNumber},
    {kAttrBandwidth, NatAttr::kBandwidth, Form::kNumber},
    {kAttrPeerAddress, NatAttr::kPeerAddress, Form::kAddress},
    {kAttrPeerAddress2, NatAttr::kPeerAddress2, Form::kAddress},
    {kAttrData, NatAttr::kData, Form::kData},
    {kAttrRelayedAddress, NatAttr::kRelayedAddress, Form::kAddress},
    {kAttrRequestedTransport, NatAttr::kRequestedTransport, Form::kNumber},
    {kAttrSoftwareOld, NatAttr::kAddress0022, Form::kAddress},
    {kAttrChannelNumber, NatAttr::kChannelNumber, Form::kNumber},
};

// One entry per slot, using only the newer wire types. The mapped address is listed twice: as a
// plain form that xorOnly suppresses, and as an XOR form that is always written. So a set mapped
// address goes out in both forms unless xorOnly is on.
constexpr AttrSpec kBindingOrder[] = {
    {kAttrMappedAddress, NatAttr::kMappedAddress, Form::kMapped},
    {kAttrXorMappedAddress, NatAttr::kMappedAddress, Form::kXorMapped},
    {kAttrResponseAddress, NatAttr::kResponseAddress, Form::kAddress},
    {kAttrChangedAddress, NatAttr::kChangedAddress, Form::kAddress},
    {kAttrChangeRequest, NatAttr::kChangeRequest, Form::kNumber},
    {kAttrSourceAddress, NatAttr::kSourceAddress, Form::kAddress},
    {kAttrUsername, NatAttr::kUsername, Form::kText},
    {kAttrPassword, NatAttr::kPassword, Form::kText},
    {kAttrRealm, NatAttr::kRealm, Form::kText},
    {kAttrNonce, NatAttr::kNonce, Form::kText},
    {kAttrErrorCode, NatAttr::kErrorCode, Form::kErrorCode},
    {kAttrUnknownAttributes, NatAttr::kUnknownAttributes, Form::kUnknownList},
    {kAttrReflectedFrom, NatAttr::kReflectedFrom, Form::kAddress},
    {kAttrAlternateServer, NatAttr::kAlternateServer, Form::kAddress},
    {kAttrSoftware, NatAttr::kSoftware, Form::kText},
};

// Linear search where the first match wins; returns null for a wire type the table does not list.
const AttrSpec* FindSpec(const AttrSpec* begin, const AttrSpec* end, uint16_t wireType) {
  const AttrSpec* it = std::find_if(begin, end, [&](const AttrSpec& s) { return s.wireType == wireType; });
  return it == end ? nullptr : it;
}

// Reads big-endian (network order) values from unaligned bytes; PutBe16 and PutBe32 are the
// inverse writes.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}
// Rounds n up to a multiple of m, e.g. RoundUp(5, 4) = 8, RoundUp(8, 4) = 8, RoundUp(0, 4) = 0.
constexpr size_t RoundUp(size_t n, size_t m) { return (n + m - 1) / m * m; }

// A text value: at most 128 bytes, up to the first NUL (texts are held as
// C strings), trailing blanks stripped in private mode.
std::string ReadText(const uint8_t* value, size_t length, bool privateMode) {
  std::string text(reinterpret_cast<const char*>(value), std::min(length, kNatMaxText));
  // Cuts at the first embedded NUL, e.g. the bytes "ab\0cd" become "ab".
  text.resize(std::strlen(text.c_str()));
  // Private-mode writers pad text with spaces, so stripping them undoes that padding; genuine
  // trailing spaces in a value are lost as well.
  if (privateMode) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return text;
}

// Appends attributes to a fixed buffer; a write that does not fit fails
// every later one as well.
class Writer {
 public:
  Writer(uint8_t* buffer, size_t size) : p_(buffer), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  // Reserves bytes without writing them, for the header and the trailing attributes that Encode
  // fills in afterwards. Skip(SIZE_MAX) is a way to force the writer into failure.
  void Skip(size_t n) { Reserve(n); }
  // Type, length and `valueSize` bytes of value plus `padding` bytes of
  // `pad`; returns where the value goes, or null.
  uint8_t* Attribute(uint16_t type, uint16_t length, size_t valueSize, size_t padding, uint8_t pad) {
    // Reserves the 4-byte type/length head together with the value and padding, so a partly
    // written attribute never advances the position.
    uint8_t* head = Reserve(4 + valueSize + padding);
    if (head == nullptr) return nullptr;
    PutBe16(head, type);
    PutBe16(head + 2, length);
    // Only the padding is filled here; the caller writes the value bytes through the returned
    // pointer.
    std::memset(head + 4 + valueSize, pad, padding);
    return head + 4;
  }

 private:
  uint8_t* Reserve(size_t n) {
    // Compares against the remaining space rather than computing pos_ + n, so a huge n cannot wrap
    // around. Once ok_ is false it stays false.
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    uint8_t* at = p_ + pos_;
    pos_ += n;
    return at;
  }
  uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

void WriteAddress(uint8_t* v, uint32_t ip, uint16_t port) {
  v[0] = 0;
  v[1] = 1;  // IPv4
  PutBe16(v + 2, port);
  PutBe32(v + 4, ip);
}

// Only IPv4 is accepted. The address comes back as a host-order integer that PutBe32 then writes
// in network order.
bool ToIpv4(const rtc::SocketAddress& address, uint32_t* ip) {
  if (address.ipaddr().family() != AF_INET) return false;
  *ip = address.ipaddr().v4AddressAsHostOrderInteger();
  return true;
}

// One stored attribute in its wire form; a value too long for its 16-bit
// length, or no room left, fails the writer.
void WriteAttribute(Writer& w, const AttrSpec& spec, const StunMessage::Value& v, uint32_t cookie, bool privateMode,
                    bool xorOnly) {
  // Slots that were never set or decoded produce no attribute.
  if (!v.present) return;
  switch (spec.form) {
    case Form::kMapped:
      // With xorOnly set, the plain mapped address is left out; the kXorMapped entry in
      // kBindingOrder still writes the XORed form.
      if (xorOnly) return;
      [[fallthrough]];
    case Form::kAddress:
      if (uint8_t* p = w.Attribute(spec.wireType, 8, 8, 0, 0)) WriteAddress(p, v.number, v.port);
      return;
    case Form::kXorMapped:
      if (uint8_t* p = w.Attribute(spec.wireType, 8, 8, 0, 0)) {
        // The address is XORed with the whole cookie and the port with its top 16 bits. For
        // example, with cookie 0x12345678, port 0x1000 goes out as 0x1000 ^ 0x1234 = 0x0234.
        WriteAddress(p, v.number ^ cookie, static_cast<uint16_t>(v.port ^ (cookie >> 16)));
      }
      return;
    case Form::kNumber:
      if (uint8_t* p = w.Attribute(spec.wireType, 4, 4, 0, 0)) PutBe32(p, v.number);
      return;
    // In private mode, text is padded with spaces and the length includes the padding. In standard
    // mode the length is the raw size and zero bytes pad the value. For "abcde": n=5, padded=8, so
    // private mode writes length 8 with 3 spaces and standard mode writes length 5 with 3 zeros.
    // Decode mirrors this by advancing attrLength bytes in private mode and the rounded-up length
    // otherwise.
    case Form::kText: {
      const size_t n = v.text.size();
      const size_t padded = RoundUp(n, 4);
      const uint16_t length = static_cast<uint16_t>(privateMode ? padded : n);
      if (uint8_t* p = w.Attribute(spec.wireType, length, n, padded - n, privateMode ? ' ' : 0)) {
        std::memcpy(p, v.text.data(), n);
      }
      return;
    }
    // Data is written with its exact length and no padding bytes.
    case Form::kData: {
      if (v.bytes.size() > 0xFFFF) {
        w.Skip(SIZE_MAX);  // cannot be described by a 16-bit length
        return;
      }
      const size_t n = v.bytes.size();
      if (uint8_t* p = w.Attribute(spec.wireType, static_cast<uint16_t>(n), n, 0, 0)) std::memcpy(p, v.bytes.data(), n);
      return;
    }
    case Form::kErrorCode: {
      const size_t n = v.text.size();
      const size_t padded = RoundUp(n, 4);
      // The length covers the 4-byte class/number head plus the padded reason. For 438 "Stale":
      // n=5, padded=8, length 12, class byte 4, number byte 38.
      if (uint8_t* p = w.Attribute(spec.wireType, static_cast<uint16_t>(4 + padded), 4 + n, padded - n, 0)) {
        p[0] = 0;
        p[1] = 0;
        p[2] = static_cast<uint8_t>(v.number / 100);
        p[3] = static_cast<uint8_t>(v.number % 100);
        std::memcpy(p + 4, v.text.data(), n);
      }
      return;
    }
    case Form::kUnknownList: {
      // Two bytes per type, zero-padded to a multiple of 4. For example, 3 types give n=6,
      // padded=8 and a written length of 8.
      const size_t n = v.types.size() * 2;
      const size_t padded = RoundUp(n, 4);
      if (uint8_t* p = w.Attribute(spec.wireType, static_cast<uint16_t>(padded), n, padded - n, 0)) {
        for (size_t i = 0; i < v.types.size(); ++i) PutBe16(p + 2 * i, v.types[i]);
      }
      return;
    }
    case Form::kIntegrity:
    case Form::kFlag:
    case Form::kCrc:
    case Form::kIgnored:
      return;  // never written from a stored value
  }
}

// The length field excludes the header. Encode has already checked that this difference fits in 16
// bits.
void WriteHeader(uint8_t* base, uint16_t type, size_t total, uint32_t cookie, const NatTransactionId& transactionId) {
  PutBe16(base, type);
  PutBe16(base + 2, static_cast<uint16_t>(total - kNatHeaderSize));
  PutBe32(base + 4, cookie);
  std::memcpy(base + 8, transactionId.data(), transactionId.size());
}

// The digest covers the header and every attribute before it, copied into a
// zero-filled buffer of a whole number of 64-byte blocks.
void WriteIntegrity(uint8_t* base, size_t integrityAt) {
  // For example, integrityAt = 52 gives a 64-byte block whose last 12 bytes are zero. The hash is
  // a plain SHA-1 of that block, computed with no key.
  std::vector<uint8_t> block(RoundUp(integrityAt, 64), 0);
  std::memcpy(block.data(), base, integrityAt);
  const rtc::Sha1Digest digest = rtc::ComputeSha1(block.data(), block.size());
  PutBe16(base + integrityAt, kAttrMessageIntegrity);
  PutBe16(base + integrityAt + 2, 20);
  std::memcpy(base + integrityAt + 4, digest.data(), digest.size());
}

// The CRC covers every byte before the CRC attribute, including the header and any integrity
// attribute. It must therefore be written after WriteIntegrity.
void WriteCrc(uint8_t* base, size_t crcAt) {
  PutBe16(base + crcAt, kAttrCrc);
  PutBe16(base + crcAt + 2, 4);
  PutBe32(base + crcAt + 4, rtc::ComputeCrc32(base, crcAt));
}

}  // namespace

// Delegates with relayFamily false, so only binding message types and the binding attribute tables
// are used.
StunMessage::StunMessage(bool privateMode) : StunMessage(privateMode, false) {}

StunMessage::StunMessage(bool privateMode, bool relayFamily)
    : relayFamily_(relayFamily),
      privateMode_(privateMode),
      cookie_(privateMode ? kNatCookiePrivate : kNatCookieStandard) {
  Reset();
}

// Clears every slot and returns the cookie and CRC flag to the configured mode. The CRC is due
// only when not in private mode. The transaction ID is zeroed, so set a new one after any Reset.
void StunMessage::Reset() {
  for (Value& v : attrs_) v = Value();
  mappedFromXor_ = false;
  type_ = 0;
  cookie_ = privateMode_ ? kNatCookiePrivate : kNatCookieStandard;
  transactionId_.fill(0);
  crcDue_ = !privateMode_;
}

// Fills the whole transaction ID with random bytes. Decode replaces it, so use this only for
// messages that are about to be encoded.
void StunMessage::setRandomTransactionId() {
  rtc::CreateRandomBytes(transactionId_.data(), transactionId_.size());
}

// Relay message types are accepted only by instances built with relayFamily set.
bool StunMessage::AcceptsType(uint16_t type) const {
  return IsStunMessageType(type) || (relayFamily_ && IsTurnMessageType(type));
}

// Reset comes first so values from an earlier message cannot survive. bytes_ keeps a copy of the
// input even when decoding fails later.
bool StunMessage::Decode(const void* data, size_t size) {
  Reset();
  if (size < kNatHeaderSize) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.assign(p, p + size);
  type_ = Be16(p);
  const size_t length = Be16(p + 2);
  cookie_ = Be32(p + 4);
  std::memcpy(transactionId_.data(), p + 8, transactionId_.size());
  // A standard cookie switches this instance to standard mode for good, since later Resets read
  // privateMode_. Any other cookie keeps the configured mode. The received cookie stays in cookie_
  // and is what un-XORs the mapped address.
  if (cookie_ == kNatCookieStandard) {
    privateMode_ = false;
    crcDue_ = true;
  }
  // The header length must match the buffer exactly; a short read or trailing bytes are rejected.
  if (size != length + kNatHeaderSize || !AcceptsType(type_)) return false;
  size_t pos = kNatHeaderSize;
  // Loops while a 4-byte attribute head fits. Leftover 1 to 3 bytes end the loop with pos != size,
  // so the message fails.
  while (size - pos >= 4) {
    const uint16_t attrType = Be16(p + pos);
    const size_t attrLength = Be16(p + pos + 2);
    pos += 4;
    if (attrLength > size - pos) return false;
    // Standard mode skips padding to the next 4-byte boundary and private mode does not; e.g.
    // attrLength 5 advances 8 in standard mode and 5 in private mode.
    const size_t advance = privateMode_ ? attrLength : RoundUp(attrLength, 4);
    if (advance > size - pos) return false;
    if (!ReadAttribute(attrType, p + pos, attrLength)) return false;
    pos += advance;
  }
  return pos == size;
}

// Any attribute type missing from the tables fails the whole decode, as does a value whose length
// does not fit its form.
bool StunMessage::ReadAttribute(uint16_t wireType, const uint8_t* v, size_t length) {
  const AttrSpec* spec = nullptr;
  if (relayFamily_) spec = FindSpec(std::begin(kRelayAttrs), std::end(kRelayAttrs), wireType);
  if (spec == nullptr) spec = FindSpec(std::begin(kBindingAttrs), std::end(kBindingAttrs), wireType);
  if (spec == nullptr) return false;
  Value& out = at(spec->attr);
  switch (spec->form) {
    case Form::kMapped:
      if (out.present) return true;  // XOR-MAPPED-ADDRESS wins in either order
      [[fallthrough]];
    case Form::kAddress:
      if (length != 8) return false;
      out.present = true;
      out.port = Be16(v + 2);
      out.number = Be32(v + 4);
      return true;
    case Form::kXorMapped:
      if (length != 8) return false;
      out.present = true;
      // Reverses the XOR applied in WriteAttribute using the cookie from this message's header.
      out.port = static_cast<uint16_t>(Be16(v + 2) ^ (cookie_ >> 16));
      out.number = Be32(v + 4) ^ cookie_;
      mappedFromXor_ = true;
      return true;
    case Form::kNumber:
    // The CRC value is only stored here; Decode does not compare it with the message bytes.
    case Form::kCrc:
      if (length != 4) return false;
      out.present = true;
      out.number = Be32(v);
      return true;
    case Form::kText:
      if (length == 0) return false;
      out.present = true;
      out.text = ReadText(v, length, privateMode_);
      return true;
    case Form::kData:
      if (length == 0) return false;
      out.present = true;
      out.bytes.assign(v, v + length);
      return true;
    case Form::kIntegrity:
      if (length != 20) return false;
      out.present = true;
      out.bytes.assign(v, v + length);
      return true;
    case Form::kErrorCode:
      if (length <= 4 || length % 4 != 0) return false;
      out.present = true;
      // Class times 100 plus number; e.g. bytes 4 and 38 give 438.
      out.number = static_cast<uint32_t>(v[2]) * 100 + v[3];
      out.text = ReadText(v + 4, length - 4, privateMode_);
      return true;
    case Form::kUnknownList:
      if (length == 0 || length % 4 != 0) return false;
      out.present = true;
      out.types.clear();
      // Keeps at most kNatMaxUnknownAttributes entries; further types in the value are read past
      // and dropped.
      for (size_t i = 0; i + 2 <= length && out.types.size() < kNatMaxUnknownAttributes; i += 2) {
        out.types.push_back(Be16(v + i));
      }
      return true;
    case Form::kFlag:
    case Form::kIgnored:
      out.present = true;
      return true;
  }
  return false;
}

// Order matters here. The writer first reserves the header, writes the stored attributes, then
// reserves 24 bytes for integrity (4 head + 20 digest) and 8 for the CRC (4 + 4). Only after the
// size check does it fill the header, then the integrity attribute, then the CRC, so each later
// part covers the final bytes before it.
bool StunMessage::Encode(void* buffer, size_t size, size_t* outLength) {
  auto* base = static_cast<uint8_t*>(buffer);
  Writer w(base, size);
  w.Skip(kNatHeaderSize);
  auto writeOne = [&](const AttrSpec& spec) {
    WriteAttribute(w, spec, at(spec.attr), cookie_, privateMode_, xorOnly());
  };
  if (relayFamily_) {
    for (const AttrSpec& spec : kRelayOrder) writeOne(spec);
  }
  for (const AttrSpec& spec : kBindingOrder) writeOne(spec);
  // Integrity is added only to relay-family messages whose type NatTypeNeedsIntegrity accepts.
  const bool integrity = relayFamily_ && NatTypeNeedsIntegrity(type_);
  const size_t integrityAt = w.pos();
  if (integrity) w.Skip(24);
  const size_t crcAt = w.pos();
  if (crcDue_) w.Skip(8);
  const size_t total = w.pos();
  // On failure, the buffer may hold partly written attributes, and neither *outLength nor bytes_
  // is changed.
  if (!w.ok() || total - kNatHeaderSize > 0xFFFF) return false;

  WriteHeader(base, type_, total, cookie_, transactionId_);
  if (integrity) WriteIntegrity(base, integrityAt);
  if (crcDue_) WriteCrc(base, crcAt);
  bytes_.assign(base, base + total);
  *outLength = total;
  return true;
}

// Returns whichever form was decoded; mappedFromXor_ records which one filled the mapped slot.
bool StunMessage::getAddress(NatAttr attr, rtc::SocketAddress* out) const {
  const Value& v = at(attr);
  if (!v.present) return false;
  *out = rtc::SocketAddress(v.number, v.port);
  return true;
}

// A non-IPv4 address is ignored, leaving any earlier value and presence unchanged.
void StunMessage::setAddress(NatAttr attr, const rtc::SocketAddress& address) {
  uint32_t ip = 0;
  if (!ToIpv4(address, &ip)) return;
  Value& v = at(attr);
  v.present = true;
  v.number = ip;
  v.port = address.port();
}

bool StunMessage::getMappedAddress(rtc::SocketAddress* out) const { return getAddress(NatAttr::kMappedAddress, out); }
void StunMessage::setMappedAddress(const rtc::SocketAddress& a) { setAddress(NatAttr::kMappedAddress, a); }
bool StunMessage::getResponseAddress(rtc::SocketAddress* out) const { return getAddress(NatAttr::kResponseAddress, out); }
void StunMessage::setResponseAddress(const rtc::SocketAddress& a) { setAddress(NatAttr::kResponseAddress, a); }
bool StunMessage::getSourceAddress(rtc::SocketAddress* out) const { return getAddress(NatAttr::kSourceAddress, out); }
void StunMessage::setSourceAddress(const rtc::SocketAddress& a) { setAddress(NatAttr::kSourceAddress, a); }
bool StunMessage::getReflectedFrom(rtc::SocketAddress* out) const { return getAddress(NatAttr::kReflectedFrom, out); }
void StunMessage::setReflectedFrom(const rtc::SocketAddress& a) { setAddress(NatAttr::kReflectedFrom, a); }
bool StunMessage::getPeerAddress(rtc::SocketAddress* out) const { return getAddress(NatAttr::kPeerAddress, out); }
void StunMessage::setPeerAddress(const rtc::SocketAddress& a) { setAddress(NatAttr::kPeerAddress, a); }

bool StunMessage::getErrorCode(int* code, std::string* reason) const {
  const Value& v = at(NatAttr::kErrorCode);
  if (!v.present) return false;
  *code = static_cast<int>(v.number);
  *reason = v.text;
  return true;
}

void StunMessage::setErrorCode(int code, std::string_view reason) {
  Value& v = at(NatAttr::kErrorCode);
  v.present = true;
  // The class byte holds code / 100; codes beyond one byte of classes are cut.
  v.number = static_cast<uint32_t>(std::clamp(code, 0, 255 * 100 + 99));
  // The reason is cut to kNatMaxText bytes, so the encoded length stays bounded.
  v.text.assign(reason.substr(0, kNatMaxText));
}

// The flag is just the presence of the kXorOnly slot. WriteAttribute never writes it; it only
// shapes how the mapped address is encoded.
void StunMessage::setXorOnly(bool on) { at(NatAttr::kXorOnly).present = on; }

// Builds the ID from transaction ID bytes 8 to 11 with byte 8 as the least significant; e.g. bytes
// 01 02 03 04 give 0x04030201.
void StunMessage::setAllocationIdFromTransactionId() {
  const NatTransactionId& t = transactionId_;
  setAllocationId(static_cast<uint32_t>(t[11]) << 24 | static_cast<uint32_t>(t[10]) << 16 |
                  static_cast<uint32_t>(t[9]) << 8 | t[8]);
}

bool StunMessage::getNumber(NatAttr attr, uint32_t* out) const {
  const Value& v = at(attr);
  if (!v.present) return false;
  *out = v.number;
  return true;
}

void StunMessage::setNumber(NatAttr attr, uint32_t value) {
  Value& v = at(attr);
  v.present = true;
  v.number = value;
}

bool StunMessage::getText(NatAttr attr, std::string* out) const {
  const Value& v = at(attr);
  if (!v.present) return false;
  *out = v.text;
  return true;
}

// Like setErrorCode, text is cut to kNatMaxText bytes, which keeps its encoded length within 16
// bits.
void StunMessage::setText(NatAttr attr, std::string_view text) {
  Value& v = at(attr);
  v.present = true;
  v.text.assign(text.substr(0, kNatMaxText));
}

bool StunMessage::getBytes(NatAttr attr, std::vector<uint8_t>* out) const {
  const Value& v = at(attr);
  if (!v.present) return false;
  *out = v.bytes;
  return true;
}

// No size limit is applied here. Encode fails if a kData slot holds more than 0xFFFF bytes.
void StunMessage::setBytes(NatAttr attr, std::vector<uint8_t> bytes) {
  Value& v = at(attr);
  v.present = true;
  v.bytes = std::move(bytes);
}

}  // namespace tavrin
