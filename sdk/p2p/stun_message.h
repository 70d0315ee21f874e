// StunMessage: one NAT message of the binding family, read and written by
// one attribute table (stun_message.cc) that drives both directions, so an
// attribute's wire type, value form and reading rule live in one place.
// TurnMessage (turn_message.h) adds the relay family's types and
// attributes to the same object.
//
// Decoding is strict: a length that does not add up, a type the object does
// not accept, an unknown attribute or a value that breaks its rule fails the
// whole message. MESSAGE-INTEGRITY is read but never verified; when written
// (relay messages of the types that need it) it is the SHA-1 of the message
// before it, zero-padded to a multiple of 64 bytes, without a key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/socket_address.h"
#include "sdk/p2p/nat_message_format.h"

namespace tavrin {

using NatTransactionId = std::array<uint8_t, kNatTransactionIdSize>;

// Every attribute a message can hold, of both families.
enum class NatAttr : uint8_t {
  kMappedAddress,  // MAPPED-ADDRESS or XOR-MAPPED-ADDRESS
  kResponseAddress,
  kChangeRequest,
  kSourceAddress,
  kChangedAddress,
  kUsername,
  kPassword,
  kMessageIntegrity,
  kErrorCode,
  kUnknownAttributes,
  kReflectedFrom,
  kAlternateServer,
  kRealm,
  kNonce,
  kXorOnly,
  kSoftware,
  kCrc,
  kChannelNumber,
  kLifetime,
  kAllocationId,
  kBandwidth,
  kPeerAddress,
  kPeerAddress2,
  kData,
  kRelayedAddress,
  kIgnored0018,
  kRequestedTransport,
  kAddress0022,
  kCount,
};

class StunMessage {
 public:
  // A cleared message; the cookie follows the mode. Everything this program
  // sends is created in private mode.
  explicit StunMessage(bool privateMode = true);
  virtual ~StunMessage() = default;

  // Clears header and attributes; the CRC is due exactly in standard mode.
  void Reset();

  bool Decode(const void* data, size_t size);
  // Writes into `buffer` (at least the 20-byte header); false when anything
  // does not fit. `*outLength` is the message's size.
  bool Encode(void* buffer, size_t size, size_t* outLength);

  bool privateMode() const { return privateMode_; }
  uint16_t type() const { return type_; }
  void setType(uint16_t type) { type_ = type; }
  uint32_t cookie() const { return cookie_; }
  // Independent of the mode: an answer copies its request's cookie.
  void setCookie(uint32_t cookie) { cookie_ = cookie; }
  const NatTransactionId& transactionId() const { return transactionId_; }
  void setTransactionId(const NatTransactionId& id) { transactionId_ = id; }
  // 12 bytes from the operating system's random source.
  void setRandomTransactionId();

  // Addresses: IPv4 only on the wire; a non-IPv4 address is not set.
  bool getMappedAddress(rtc::SocketAddress* out) const;
  void setMappedAddress(const rtc::SocketAddress& address);
  bool getResponseAddress(rtc::SocketAddress* out) const;
  void setResponseAddress(const rtc::SocketAddress& address);
  bool getSourceAddress(rtc::SocketAddress* out) const;
  void setSourceAddress(const rtc::SocketAddress& address);
  bool getReflectedFrom(rtc::SocketAddress* out) const;
  void setReflectedFrom(const rtc::SocketAddress& address);
  bool getPeerAddress(rtc::SocketAddress* out) const;
  void setPeerAddress(const rtc::SocketAddress& address);

  bool getErrorCode(int* code, std::string* reason) const;
  // Stores class code / 100 and number code % 100; at most 128 reason bytes.
  void setErrorCode(int code, std::string_view reason);

  // Asks for an answer with XOR-MAPPED-ADDRESS only (read from a request's
  // XOR-ONLY; on an answer it leaves MAPPED-ADDRESS out).
  bool xorOnly() const { return has(NatAttr::kXorOnly); }
  void setXorOnly(bool on);

  bool getChannelNumber(uint32_t* out) const { return getNumber(NatAttr::kChannelNumber, out); }
  void setChannelNumber(uint32_t channel) { setNumber(NatAttr::kChannelNumber, channel); }
  bool getAllocationId(uint32_t* out) const { return getNumber(NatAttr::kAllocationId, out); }
  void setAllocationId(uint32_t id) { setNumber(NatAttr::kAllocationId, id); }
  // ALLOCATION-ID from the transaction id: its bytes 11, 10, 9, 8 big-endian.
  void setAllocationIdFromTransactionId();

  // Generic access, for the attributes without a named accessor.
  bool has(NatAttr attr) const { return attrs_[Index(attr)].present; }
  bool getNumber(NatAttr attr, uint32_t* out) const;
  void setNumber(NatAttr attr, uint32_t value);
  bool getText(NatAttr attr, std::string* out) const;
  void setText(NatAttr attr, std::string_view text);
  bool getBytes(NatAttr attr, std::vector<uint8_t>* out) const;
  void setBytes(NatAttr attr, std::vector<uint8_t> bytes);
  bool getAddress(NatAttr attr, rtc::SocketAddress* out) const;
  void setAddress(NatAttr attr, const rtc::SocketAddress& address);

  // The last bytes encoded or decoded.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // One attribute's value; which members count depends on its form.
  struct Value {
    bool present = false;
    uint32_t number = 0;  // numbers, IPv4 addresses (host order), error code
    uint16_t port = 0;
    std::string text;     // texts, the error reason
    std::vector<uint8_t> bytes;  // DATA, MESSAGE-INTEGRITY, the CRC value
    std::vector<uint16_t> types;  // UNKNOWN-ATTRIBUTES
  };

 protected:
  // TurnMessage: also the relay family's types and attributes.
  explicit StunMessage(bool privateMode, bool relayFamily);

 private:
  static constexpr size_t Index(NatAttr a) { return static_cast<size_t>(a); }
  bool AcceptsType(uint16_t type) const;
  bool ReadAttribute(uint16_t wireType, const uint8_t* value, size_t length);
  Value& at(NatAttr a) { return attrs_[Index(a)]; }
  const Value& at(NatAttr a) const { return attrs_[Index(a)]; }

  bool relayFamily_;
  bool privateMode_;
  bool crcDue_ = false;
  bool mappedFromXor_ = false;
  uint16_t type_ = 0;
  uint32_t cookie_;
  NatTransactionId transactionId_{};
  std::array<Value, static_cast<size_t>(NatAttr::kCount)> attrs_;
  std::vector<uint8_t> bytes_;
};

}  // namespace tavrin
