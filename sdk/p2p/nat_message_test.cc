// NAT message codec: byte fixtures (integrity and CRC values computed
// independently with Python's hashlib and zlib), the two modes' padding
// rules, strict decoding and the probes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/message_digest.h"
#include "sdk/p2p/nat_probe.h"
#include "sdk/p2p/turn_message.h"

namespace tavrin {
namespace {

using rtc::SocketAddress;

// Turns each pair of hex digits into one byte, so "0a1b" gives {0x0a, 0x1b}. The loop needs i + 1
// < size, so an odd trailing digit is dropped, and std::stoi throws std::invalid_argument on a
// pair with no hex digit.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Encodes into a 2048-byte stack buffer and returns the bytes as hex, which the fixtures below
// compare as strings. A failed Encode is reported through EXPECT_TRUE, but the test still goes on
// with whatever n holds.
std::string Encoded(StunMessage& m) {
  uint8_t buf[2048];
  size_t n = 0;
  EXPECT_TRUE(m.Encode(buf, sizeof(buf), &n));
  return rtc::HexEncode(buf, n);
}

const NatTransactionId kTx = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Header hex for a private message of `type` with `length` and kTx.
std::string PrivateHeader(const std::string& type, const std::string& length) {
  // 2 type bytes, 2 length bytes, the 4 cookie bytes 8bb80ee8 and kTx's 12 bytes make 20 bytes,
  // which is 40 hex digits. That is why attributes start at hex offset 40.
  return type + length + "8bb80ee8" + "0102030405060708090a0b0c";
}

TEST(NatMessageTest, ReleaseRequestMatchesIndependentIntegrity) {
  TurnMessage m;
  m.setType(kTurnReleaseRequest);
  m.setTransactionId(kTx);
  m.setAllocationIdFromTransactionId();
  // Length 0x0020 = 32 bytes: an 8-byte 0x000F attribute, whose value 0c0b0a09 is kTx's last four
  // bytes in reverse, plus a 0x0008 attribute of 4 header and 20 value bytes.
  EXPECT_EQ(Encoded(m),
            "000900208bb80ee80102030405060708090a0b0c000f00040c0b0a09"
            "00080014e53c14c583e2ab9d1ff078b5fcf8304962917f9f");
  // The binding family never carries integrity: a 20-byte request.
  StunMessage b;
  b.setType(kStunBindingRequest);
  b.setTransactionId(kTx);
  EXPECT_EQ(Encoded(b), PrivateHeader("0001", "0000"));
}

TEST(NatMessageTest, StandardAnswerWithCrcFromAnotherEncoder) {
  // Body 0x20 = 32 bytes: a 12-byte 0x0001 address, a 12-byte 0x0020 address and a final 8-byte
  // 0x0023 attribute. The XOR port 0x3326 ^ 0x2112 = 0x1234 = 4660, and e112a643 ^ 2112a442 =
  // c0000201, the plain copy's 192.0.2.1.
  const auto bytes = Hex(
      "010100202112a4420102030405060708090a0b0c0001000800011234c0000201"
      "0020000800013326e112a64300230004693097b0");
  // The standard cookie sends the probe into its CRC branch. The last 8 bytes must start with the
  // CRC type, declare length 4 and hold the CRC-32 of the 44 bytes before them.
  EXPECT_TRUE(IsStunPacket(bytes.data(), bytes.size()));
  StunMessage m;
  ASSERT_TRUE(m.Decode(bytes.data(), bytes.size()));
  // Decoding a standard-cookie header switches the message to standard mode, although a default
  // StunMessage starts out private.
  EXPECT_FALSE(m.privateMode());
  SocketAddress mapped;
  ASSERT_TRUE(m.getMappedAddress(&mapped));
  EXPECT_EQ(mapped.ToString(), "192.0.2.1:4660");
  // Encoding the same content in standard mode reproduces the CRC.
  StunMessage again(false);
  again.setType(kStunBindingResponse);
  again.setTransactionId(kTx);
  again.setMappedAddress(mapped);
  EXPECT_EQ(Encoded(again), rtc::HexEncode(bytes.data(), bytes.size()));
  // A wrong CRC fails the probe.
  auto bad = bytes;
  bad.back() ^= 1;
  EXPECT_FALSE(IsStunPacket(bad.data(), bad.size()));
}

TEST(NatMessageTest, TextPaddingFollowsTheMode) {
  struct Case {
    bool privateMode;
    std::string attribute;
  } cases[] = {{true, "0006000461626320"}, {false, "0006000361626300"}};
  for (const Case& c : cases) {
    StunMessage m(c.privateMode);
    m.setType(kStunBindingRequest);
    m.setText(NatAttr::kUsername, "abc");
    const std::string hex = Encoded(m);
    // Offset 40 skips the 20-byte header; the 16 hex digits are the 4-byte attribute header plus
    // the 4 padded value bytes.
    EXPECT_EQ(hex.substr(40, 16), c.attribute) << c.privateMode;
    const auto bytes = Hex(hex);
    StunMessage back;
    ASSERT_TRUE(back.Decode(bytes.data(), bytes.size()));
    std::string text;
    ASSERT_TRUE(back.getText(NatAttr::kUsername, &text));
    EXPECT_EQ(text, "abc");
  }
}

TEST(NatMessageTest, ErrorCodeLayout) {
  TurnMessage m;
  m.setType(kTurnChannelResponse);
  m.setTransactionId(kTx);
  m.setErrorCode(600, "Global error");
  const std::string hex = Encoded(m);
  // Length 0x0014 = 20 = a 4-byte attribute header, 4 code bytes and 12 reason bytes. 600 is split
  // as hundreds 06 in the third code byte and remainder 00 in the fourth. The 12-byte reason needs
  // no padding.
  EXPECT_EQ(hex, PrivateHeader("010a", "0014") + "00090010" + "00000600" + rtc::HexEncode("Global error", 12));
  const auto bytes = Hex(hex);
  TurnMessage back;
  ASSERT_TRUE(back.Decode(bytes.data(), bytes.size()));
  int code = 0;
  std::string reason;
  ASSERT_TRUE(back.getErrorCode(&code, &reason));
  EXPECT_EQ(code, 600);
  EXPECT_EQ(reason, "Global error");
}

TEST(NatMessageTest, XorAddressUsesTheMessagesOwnCookie) {
  StunMessage m;
  m.setType(kStunBindingResponse);
  m.setTransactionId(kTx);
  m.setMappedAddress(SocketAddress("10.1.2.3", 5000));
  m.setXorOnly(true);  // leaves plain MAPPED-ADDRESS out
  EXPECT_EQ(Encoded(m), PrivateHeader("0101", "000c") + "00200008" + "0001983081b90ceb");
}

TEST(NatMessageTest, XorMappedWinsInEitherOrder) {
  const std::string plain = "0001000800010001c0000201";      // 192.0.2.1:1
  const std::string xored = "0020000800019830" "81b90ceb";   // 10.1.2.3:5000
  // Length 0x0018 = 24 fits both 12-byte attributes; whichever comes first, the 0x0020 one
  // supplies the address.
  for (const std::string& body : {plain + xored, xored + plain}) {
    const auto bytes = Hex(PrivateHeader("0101", "0018") + body);
    StunMessage m;
    ASSERT_TRUE(m.Decode(bytes.data(), bytes.size()));
    SocketAddress mapped;
    ASSERT_TRUE(m.getMappedAddress(&mapped));
    EXPECT_EQ(mapped.ToString(), "10.1.2.3:5000");
  }
}

// Messages that must not decode, each a private binding or relay message.
TEST(NatMessageTest, StrictDecodingRefuses) {
  // "three stray bytes" declares 3 bytes, too few for a 4-byte attribute header. In "attribute
  // past the end", the attribute claims 8 value bytes where the length field leaves 4 for the
  // whole attribute.
  struct Case {
    const char* what;
    std::string hex;
  } cases[] = {
      {"shorter than a header", "000100008bb80ee8"},
      {"length does not add up", PrivateHeader("0001", "0004")},
      {"unknown attribute 0x0030", PrivateHeader("0001", "0008") + "0030000400000000"},
      {"empty USERNAME", PrivateHeader("0001", "0004") + "00060000"},
      {"empty REALM", PrivateHeader("0001", "0004") + "00140000"},
      {"empty NONCE", PrivateHeader("0001", "0004") + "00150000"},
      {"empty SOFTWARE", PrivateHeader("0001", "0004") + "80220000"},
      {"empty DATA", PrivateHeader("0003", "0004") + "00130000"},
      {"address of 4 bytes", PrivateHeader("0001", "0008") + "0002000400000000"},
      {"attribute past the end", PrivateHeader("0001", "0004") + "00060008"},
      {"ERROR-CODE of 4 bytes", PrivateHeader("0111", "0008") + "0009000400000400"},
      {"three stray bytes", PrivateHeader("0001", "0003") + "000000"},
      {"relay type in a binding message", PrivateHeader("000a", "0000")},
      {"media datagram", "4001010080000000" "000000000000000000000000"},
  };
  for (const Case& c : cases) {
    const auto bytes = Hex(c.hex);
    StunMessage m;
    EXPECT_FALSE(m.Decode(bytes.data(), bytes.size())) << c.what;
  }
  // A relay message knows the relay types, and 0x0022 is an address there.
  const auto relay = Hex(PrivateHeader("000a", "000c") + "00220008" + "0001000a7f000001");
  TurnMessage t;
  EXPECT_TRUE(t.Decode(relay.data(), relay.size()));
}

TEST(NatMessageTest, PrivateRoundTripOfEveryWrittenAttribute) {
  TurnMessage m;
  m.setType(kTurnBindRequest);
  m.setRandomTransactionId();
  m.setAllocationId(0x01020304);
  m.setChannelNumber(0x4ABC);
  m.setPeerAddress(SocketAddress("127.0.0.9", 40000));
  m.setBytes(NatAttr::kData, {1, 2, 3, 4, 5});
  m.setMappedAddress(SocketAddress("127.0.0.5", 1234));
  m.setSourceAddress(SocketAddress("127.0.0.6", 1235));
  m.setResponseAddress(SocketAddress("127.0.0.7", 1236));
  m.setReflectedFrom(SocketAddress("127.0.0.8", 1237));
  m.setText(NatAttr::kSoftware, "stand-in relay");
  m.setText(NatAttr::kRealm, std::string(200, 'r'));  // kept to 128 bytes
  m.setErrorCode(437, "Allocation Mismatch");
  uint8_t buf[2048];
  size_t n = 0;
  ASSERT_TRUE(m.Encode(buf, sizeof(buf), &n));
  // The type is in the relay family and the message exceeds 28 bytes, so only the relay probe
  // accepts it.
  EXPECT_TRUE(IsTurnPacket(buf, n));
  EXPECT_FALSE(IsStunPacket(buf, n));

  TurnMessage back;
  ASSERT_TRUE(back.Decode(buf, n));
  EXPECT_EQ(back.type(), kTurnBindRequest);
  EXPECT_EQ(back.transactionId(), m.transactionId());
  EXPECT_EQ(back.cookie(), kNatCookiePrivate);
  uint32_t v = 0;
  EXPECT_TRUE(back.getAllocationId(&v));
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_TRUE(back.getChannelNumber(&v));
  EXPECT_EQ(v, 0x4ABCu);
  SocketAddress a;
  EXPECT_TRUE(back.getPeerAddress(&a));
  EXPECT_EQ(a.ToString(), "127.0.0.9:40000");
  EXPECT_TRUE(back.getMappedAddress(&a));
  EXPECT_EQ(a.ToString(), "127.0.0.5:1234");
  EXPECT_TRUE(back.getSourceAddress(&a));
  EXPECT_EQ(a.ToString(), "127.0.0.6:1235");
  EXPECT_TRUE(back.getResponseAddress(&a));
  EXPECT_EQ(a.ToString(), "127.0.0.7:1236");
  EXPECT_TRUE(back.getReflectedFrom(&a));
  EXPECT_EQ(a.ToString(), "127.0.0.8:1237");
  std::vector<uint8_t> data;
  EXPECT_TRUE(back.getBytes(NatAttr::kData, &data));
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  std::string text;
  EXPECT_TRUE(back.getText(NatAttr::kSoftware, &text));
  EXPECT_EQ(text, "stand-in relay");
  EXPECT_TRUE(back.getText(NatAttr::kRealm, &text));
  EXPECT_EQ(text, std::string(128, 'r'));
  int code = 0;
  EXPECT_TRUE(back.getErrorCode(&code, &text));
  EXPECT_EQ(code, 437);
  EXPECT_EQ(text, "Allocation Mismatch");
  EXPECT_FALSE(back.has(NatAttr::kMessageIntegrity));  // 0x000B needs none

  // An answer copies the request's cookie and stays private.
  StunMessage answer;
  // Decode picks the mode from the cookie, but setCookie changes only the cookie field.
  answer.setCookie(kNatCookieStandard);
  EXPECT_TRUE(answer.privateMode());
  EXPECT_EQ(answer.cookie(), kNatCookieStandard);
}

TEST(NatMessageTest, EncodeFailsWhenTheBufferIsShort) {
  TurnMessage m;
  m.setType(kTurnReleaseRequest);
  m.setAllocationId(7);
  uint8_t buf[2048];
  size_t n = 0;
  // The full message is 52 bytes: a 20-byte header, the 8-byte 0x000F attribute and the 24-byte
  // 0x0008 one, as in the first fixture. 0 and 19 fall short of the header, 20 and 27 of the first
  // attribute, and 51 of the last byte.
  for (size_t size : {size_t{0}, size_t{19}, size_t{20}, size_t{27}, size_t{51}}) {
    EXPECT_FALSE(m.Encode(buf, size, &n)) << size;
  }
  EXPECT_TRUE(m.Encode(buf, 52, &n));
  EXPECT_EQ(n, 52u);
}

TEST(NatMessageTest, ProbesSortDatagrams) {
  struct Case {
    const char* what;
    std::string hex;
    bool stun;
    bool turn;
  } cases[] = {
      {"private binding request, no attributes", PrivateHeader("0001", "0000"), true, false},
      {"standard binding request without CRC", "000100002112a4420102030405060708090a0b0c", false, false},
      {"standard binding request with CRC", "000100082112a4420102030405060708090a0b0c002300040874ac82", true, false},
      {"standard binding answer ending in another attribute",
       "0101000c2112a4420102030405060708090a0b0c0001000800011234c0000201", true, false},
      {"standard binding request ending in another attribute",
       "0001000c2112a4420102030405060708090a0b0c0001000800011234c0000201", false, false},
      {"standard request, CRC of 8 bytes",
       "000100082112a4420102030405060708090a0b0c0023000800000000", false, false},
      {"private channel request", PrivateHeader("000a", "0008") + "000f000401020304", false, true},
      {"relay message of 20 bytes", PrivateHeader("000a", "0000"), false, false},
      {"length one short", PrivateHeader("000a", "0009") + "000f000401020304", false, false},
      {"unknown type 0x0005", PrivateHeader("0005", "0000"), false, false},
      {"shorter than a header", "0001", false, false},
  };
  // A datagram fails both probes if it is under 20 bytes or its length field differs from size −
  // 20; 0x0009 claims 29 bytes for 28. The relay probe also needs 28 bytes, so a bare 20-byte
  // relay header fails. A standard-cookie binding message needs 28 bytes and then a final
  // attribute of CRC type, length 4 and a matching CRC-32. Failing that, it needs type bit 0x0100,
  // which 0x0101 has and 0x0001 lacks. Because the length check comes first, the 2-byte input is
  // never read past its end.
  for (const Case& c : cases) {
    const auto bytes = Hex(c.hex);
    EXPECT_EQ(IsStunPacket(bytes.data(), bytes.size()), c.stun) << c.what;
    EXPECT_EQ(IsTurnPacket(bytes.data(), bytes.size()), c.turn) << c.what;
  }
}

// Media datagrams start with their channel 0x4000..0x7FFF: whatever follows,
// even a length field that adds up, neither probe takes them.
TEST(NatMessageTest, MediaDatagramsNeverPassAProbe) {
  // 16384 channels × 2 cookies = 32768 datagrams of 48 bytes whose length field adds up, so only
  // the type check can reject them. ASSERT_FALSE stops at the first acceptance instead of
  // reporting thousands.
  for (uint32_t channel = 0x4000; channel <= 0x7FFF; ++channel) {
    std::vector<uint8_t> d(48, 0);
    d[0] = static_cast<uint8_t>(channel >> 8);
    d[1] = static_cast<uint8_t>(channel);
    d[3] = 28;  // length field 28 = 48 - 20
    for (uint32_t cookie : {kNatCookiePrivate, kNatCookieStandard}) {
      d[4] = static_cast<uint8_t>(cookie >> 24);
      d[5] = static_cast<uint8_t>(cookie >> 16);
      d[6] = static_cast<uint8_t>(cookie >> 8);
      d[7] = static_cast<uint8_t>(cookie);
      ASSERT_FALSE(IsStunPacket(d.data(), d.size())) << channel;
      ASSERT_FALSE(IsTurnPacket(d.data(), d.size())) << channel;
    }
  }
}

}  // namespace
}  // namespace tavrin
