// Peer messages: the byte forms peers rely on, round trips, and how channel
// texts and SDP addresses from a peer are read.
#include <gtest/gtest.h>

#include "sdk/msg/catalog_test_util.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/peer_messages.h"

namespace tavrin {
namespace {

using testing::ToHex;
using testing::DecodeOne;
using testing::Dump;

// Three address entries on channel 0x4001 with the all-zero candidate in the middle, so layout and
// round-trip checks see a zero entry packed between two real ones and not only at the end.
std::vector<MsgAddrEntry> ThreeEntries() {
  return {MakeAddrEntry(0x4001, 0xC0A80001, 1025), MakeAddrEntry(0x4001, 0, 0),
          MakeAddrEntry(0x4001, 0x0A00000A, 8000)};
}

// Pins only the array prefix, the last byte and one candidate's run of bytes, not the whole
// message.
TEST(PeerMessagesTest, CallRequestLayout) {
  MsgIntList call(kMsgCallRequest);
  call.addrs = ThreeEntries();
  call.callId = 7;
  const std::string hex = ToHex(PackPeerMsg(call));
  // 6 elements, id 4, empty parties, int32 0, three entries of two records.
  EXPECT_EQ(hex.substr(0, 16), "9604a0a000939293");
  // The call id is the array's last element, and 7 fits a msgpack positive fixint, so it packs as
  // the single byte 07.
  EXPECT_EQ(hex.substr(hex.size() - 2), "07");
  // The candidate 192.168.0.1:1025 on channel 0x4001, then its zero twin.
  EXPECT_NE(hex.find("93a53136333835ce0100a8c0ce0104000093a531363338350000"), std::string::npos);
}

// Each case compares a whole packed message, so an extra, missing or reordered element fails it;
// the name streamed in the loop tells which case broke.
TEST(PeerMessagesTest, FixedByteForms) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* hex;
  };
  MsgDisconnect bye;
  bye.cause = kHangUpCause;
  bye.callId = 7;
  MsgSdp sdp;
  sdp.callId = 7;
  sdp.sdp.netType = 2;
  // Zero entries from MakeSdpEntry(0, 0) carry empty address text, so the first two entries pack
  // with an empty string and port 0 while only the third holds an address.
  sdp.sdp.entries = {MakeSdpEntry(0, 0), MakeSdpEntry(0, 0), MakeSdpEntry(0x01020304, 5000)};
  // Neither CONNECT nor NET CHECK COMPLETE gets candidates here, so their address lists pack
  // empty; CONNECT's call id of 5 is set only to show that it is left out.
  MsgIntList connect(kMsgConnect);
  connect.netType = 1;
  connect.callId = 5;  // CONNECT carries no call id
  MsgIntList done(kMsgNetCheckComplete);
  done.netType = 2;
  const Case cases[] = {
      {"disconnect", PackPeerMsg(bye), "9507a0a00b07"},
      {"setup response", PackMsgHeader(MsgHeader(kMsgSetupRsp)), "9305a0a0"},
      {"sdp", PackPeerMsg(sdp),
       "9518a0a00792029392a00092a000" "92a7312e322e332e34cd1388"},
      {"connect", PackPeerMsg(connect), "9506a0a00190"},
      {"net check complete", PackPeerMsg(done), "9508a0a00290"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(c.bytes), c.hex) << c.name;
}

// Worked trace: channel 0x4001 becomes the decimal text "16385"; address 0xC0A80001 is stored with
// its four bytes reversed as 0x0100A8C0; port 1025 is 0x0401, whose two bytes swap to 0x0104 and
// sit in the upper half of the 32-bit word, giving 0x01040000.
TEST(PeerMessagesTest, AddressRecordIsByteSwapped) {
  MsgAddrRecord rec = MakeAddrRecord(0x4001, 0xC0A80001, 1025);
  EXPECT_EQ(rec.channel, "16385");
  EXPECT_EQ(rec.addr, 0x0100A8C0u);
  EXPECT_EQ(rec.port, 0x01040000u);
  // Both swapped words exceed 16 bits, so msgpack writes each as a uint32 with the ce marker; this
  // is the run the layout test searches for.
  MsgPacker packer;
  packer.PackUint(rec.addr);
  packer.PackUint(rec.port);
  EXPECT_EQ(ToHex(packer.Take()), "ce0100a8c0ce01040000");
  // AddrFromWire undoes the byte reversal and returns the host-order address given to
  // MakeAddrRecord.
  EXPECT_EQ(AddrFromWire(rec.addr), 0xC0A80001u);
  uint16_t port = 0;
  ASSERT_TRUE(PortFromWire(rec.port, &port));
  EXPECT_EQ(port, 1025);
  // Reversing all four bytes of 0x01040001 gives 0x01000401, which is above 0xFFFF, so
  // PortFromWire returns false.
  EXPECT_FALSE(PortFromWire(0x01040001u, &port));  // swaps to more than 16 bits
}

// Each check packs a record, decodes the bytes, unpacks them and compares Dump texts, so a field
// that is packed but not read back, or read from the wrong element, shows as a difference; values
// sit at type edges such as 0xFFFFFFFF, 0x7FFF, 65535, 255 and -1.
TEST(PeerMessagesTest, RoundTripsKeepEveryField) {
  MsgIntList call(kMsgCallRequestHistory);
  call.caller = "me";
  call.callee = "dev";
  call.addrs = ThreeEntries();
  call.callId = 0xFFFFFFFF;
  EXPECT_EQ(Dump(UnpackIntList(DecodeOne(PackPeerMsg(call)).get())), Dump(call));

  MsgSetupV2 setup(kMsgSetupV2History);
  setup.callId = 3;
  setup.audioCodec = "pcmu";
  setup.videoCodec = "vp8";
  setup.channel = 0x7FFF;
  setup.sdp.netType = 0;
  setup.sdp.entries = {MakeSdpEntry(0x7F000001, 1), MakeSdpEntry(0, 0), MakeSdpEntry(0xFFFFFFFF, 65535)};
  setup.localId = "local";
  EXPECT_EQ(Dump(UnpackSetupV2(DecodeOne(PackPeerMsg(setup)).get())), Dump(setup));

  MsgReverseCall reverse;
  reverse.history = true;
  reverse.flag = true;
  reverse.value = 9;
  reverse.natType = 255;
  reverse.relayMask = {0, 4294967295u};
  EXPECT_EQ(Dump(UnpackReverseCall(DecodeOne(PackPeerMsg(reverse)).get())), Dump(reverse));

  MsgIntPairList fast;
  fast.callId = 8;
  fast.history = true;
  fast.relayMask = {7};
  EXPECT_EQ(Dump(UnpackIntPairList(DecodeOne(PackPeerMsg(fast)).get())), Dump(fast));

  MsgDisconnect bye;
  bye.cause = -1;
  bye.callId = 1;
  EXPECT_EQ(Dump(UnpackDisconnect(DecodeOne(PackPeerMsg(bye)).get())), Dump(bye));
}

// Short arrays are accepted: fields after the last element present are not touched by unpacking.
TEST(PeerMessagesTest, ShortMessagesKeepDefaults) {
  // A CONNECT cut after its NetType: no candidates, call id 0.
  MsgIntList connect = UnpackIntList(DecodeOne(testing::FromHex("9406a0a001")).get());
  EXPECT_EQ(connect.msgId, kMsgConnect);
  EXPECT_EQ(connect.netType, 1);
  EXPECT_TRUE(connect.addrs.empty());
  EXPECT_EQ(connect.callId, 0u);
  // A set-up V2 without SDP and local id keeps NetType 2 and three empty entries.
  MsgSetupV2 setup = UnpackSetupV2(DecodeOne(testing::FromHex("9716a0a007a46f707573a46832363403")).get());
  // The call id 7 and channel 3 are read from the message; the codec texts between them are not
  // checked here.
  EXPECT_EQ(setup.callId, 7u);
  EXPECT_EQ(setup.channel, 3);
  EXPECT_EQ(setup.sdp.netType, 2);
  EXPECT_EQ(setup.sdp.entries.size(), 3u);
}

// ParseChannelText accepts only unsigned decimal digits whose value lies from 16384 to 32767
// (0x4000 to 0x7FFF), leading zeros included; any sign, space, letter, empty text or out-of-range
// value gives 0. 4294983681 is 2^32 + 16385, so its expected 0 shows the range is checked before
// any wrap to 32 bits, and the twenty-digit case is beyond even 64 bits.
TEST(PeerMessagesTest, ChannelTextNeedsPlainDigitsInTheRelayRange) {
  struct Case {
    const char* text;
    uint16_t channel;
  } cases[] = {
      {"16385", 0x4001},     {"16384", 0x4000},   {"32767", 0x7FFF},      {"0016385", 0x4001},
      {"16383", 0},          {"32768", 0},        {"0", 0},               {"", 0},
      {"abc", 0},            {"+16385", 0},       {" 16385", 0},          {"16385 ", 0},
      {"16385x", 0},         {"-16385", 0},       {"4294983681", 0},      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseChannelText(c.text), c.channel) << '"' << c.text << '"';
}

// An out-of-range channel text is not a conversion error: the message unpacks, the entry keeps its
// address, and only ParseChannelText reports no relay channel.
TEST(PeerMessagesTest, OutOfRangeChannelDoesNotFailTheMessage) {
  MsgIntList call(kMsgCallRequest);
  MsgAddrRecord rec = MakeAddrRecord(0, 0x01020304, 80);
  rec.channel = "70000";
  call.addrs = {{rec, MsgAddrRecord{}}};
  MsgIntList got = UnpackIntList(DecodeOne(PackPeerMsg(call)).get());
  ASSERT_EQ(got.addrs.size(), 1u);
  EXPECT_EQ(ParseChannelText(got.addrs[0][0].channel), kNoRelayChannel);
  EXPECT_EQ(AddrFromWire(got.addrs[0][0].addr), 0x01020304u);
}

// ParseSdpEntry returns true only for a four-part dotted IPv4 literal with each part up to 255 and
// a non-zero port; names are not looked up, and IPv6 text or a trailing space fails it.
TEST(PeerMessagesTest, SdpAddressIsOnlyAnIpv4Literal) {
  struct Case {
    std::string ip;
    uint16_t port;
    bool present;
  } cases[] = {
      {"1.2.3.4", 5000, true},
      {"255.255.255.255", 1, true},
      {"1.2.3.4", 0, false},
      {"", 5000, false},
      {"localhost", 5000, false},
      {"relay.example", 5000, false},
      {"1.2.3", 5000, false},
      {"256.1.1.1", 5000, false},
      {"::1", 5000, false},
      {"1.2.3.4 ", 5000, false},
      {std::string("1.2.3.4\0.evil", 13), 5000, false},
  };
  // The last case's text is 13 bytes long with a NUL after the literal; its false result shows the
  // whole length is checked, not only the bytes before the NUL.
  for (const Case& c : cases) {
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(ParseSdpEntry(MsgSdpEntry{c.ip, c.port}, &ip, &port), c.present) << c.ip;
  }
  uint32_t ip = 0;
  uint16_t port = 0;
  // Unlike address records, an SDP entry keeps host order: the parse returns exactly the
  // 0xC0A80001 and 1025 given to MakeSdpEntry.
  ASSERT_TRUE(ParseSdpEntry(MakeSdpEntry(0xC0A80001, 1025), &ip, &port));
  EXPECT_EQ(ip, 0xC0A80001u);
  EXPECT_EQ(port, 1025);
  // A zero address makes empty text, which ParseSdpEntry treats as absent, so zero entries read
  // back as missing.
  EXPECT_EQ(MakeSdpEntry(0, 0).ip, "");

  // A name where a literal belongs converts; the entry is just not present.
  MsgSdp sdp;
  // A default MsgSdp already holds at least three entries, which this write to index 2 relies on.
  sdp.sdp.entries[2] = MsgSdpEntry{"relay.example", 3478};
  MsgSdp got = UnpackSdp(DecodeOne(PackPeerMsg(sdp)).get());
  EXPECT_EQ(got.sdp.entries[2].ip, "relay.example");
  EXPECT_FALSE(ParseSdpEntry(got.sdp.entries[2], &ip, &port));
}

}  // namespace
}  // namespace tavrin
