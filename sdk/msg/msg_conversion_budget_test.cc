// What one received message may cost once converted: lists of empty entries
// that would cost hundreds of MB are refused, full-sized real messages still
// convert, and lists the protocol fixes keep at most their length.
#include "sdk/msg/msg_conversion_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/msg/catalog_test_util.h"
#include "sdk/msg/msg_object_builder.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_answers.h"

namespace tavrin {
namespace {

using testing::DecodeOne;

// [id, "", "", <prefix>, [element x count]] where `prefix` packs
// `prefixCount` elements.
std::string ListMessage(int32_t id, const std::function<void(MsgPacker&)>& prefix, uint32_t prefixCount,
                        uint32_t count, const std::string& element) {
  MsgPacker packer;
  packer.PackArray(3 + prefixCount + 1);
  packer.PackInt(id);
  packer.PackString("");
  packer.PackString("");
  prefix(packer);
  packer.PackArray(count);
  std::string bytes = packer.Take();
  bytes.reserve(bytes.size() + element.size() * count);
  for (uint32_t i = 0; i < count; ++i) bytes += element;
  return bytes;
}

void RetAndText(MsgPacker& p) {
  p.PackInt(0);
  p.PackString("");
}

// Under the 1 MiB cap on the wire, each of these would convert into a
// million records of a few hundred bytes.
TEST(MsgConversionBudgetTest, MillionEmptyEntriesAreRefused) {
  const uint32_t kCount = 1000000;
  const std::string empty(1, '\x90');
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(const msgpack::object&)> unpack;
  } const cases[] = {
      {"1035 messages", ListMessage(kMsgMsgListRsp, RetAndText, 2, kCount, empty),
       [](const msgpack::object& o) { UnpackMsgListRsp(o); }},
      {"1029 groups",
       ListMessage(kMsgDevListRsp, [](MsgPacker& p) {
         RetAndText(p);
         p.PackInt(0);
       }, 3, kCount, empty),
       [](const msgpack::object& o) { UnpackDevListRsp(o); }},
      {"1029 devices of one group",
       [&] {
         // [1029, "", "", 0, "", 0, [[0, 0, 0, 0, "", 0, [[] x count]]]]
         MsgPacker p;
         p.PackArray(7);
         p.PackInt(kMsgDevListRsp);
         p.PackString("");
         p.PackString("");
         RetAndText(p);
         p.PackInt(0);
         p.PackArray(1);
         p.PackArray(7);
         for (int i = 0; i < 4; ++i) p.PackInt(0);
         p.PackString("");
         p.PackInt(0);
         p.PackArray(kCount);
         return p.Take() + std::string(kCount, '\x90');
       }(),
       [](const msgpack::object& o) { UnpackDevListRsp(o); }},
      {"1043 system messages", ListMessage(kMsgSysMsgRsp, [](MsgPacker& p) {
         RetAndText(p);
         p.PackString("");
       }, 3,
                                    kCount, empty),
       [](const msgpack::object& o) { UnpackSysMsgRsp(o); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), MsgStreamUnpacker::kMaxValueBytes);
    msgpack::object_handle handle = DecodeOne(c.bytes);
    EXPECT_THROW(c.unpack(handle.get()), MsgOverBudget);
    // The refusal is a type error, which every message path already drops.
    EXPECT_THROW(c.unpack(handle.get()), msgpack::type_error);
  }
}

// A real answer with many entries that carry their fields costs far more
// than the free bytes and still converts.
TEST(MsgConversionBudgetTest, FullEntriesOfALargeAnswerConvert) {
  MsgMsgListRsp rsp;
  MsgMsgEntry entry;
  entry.cid = "cid-0001";
  entry.title = "motion";
  entry.pictures = {"a.jpg"};
  rsp.messages.assign(12000, entry);
  const std::string bytes = PackMsg(rsp);
  ASSERT_LT(bytes.size(), MsgStreamUnpacker::kMaxValueBytes);
  ASSERT_GT(rsp.messages.size() * sizeof(MsgMsgEntry), MsgConversionBudget::kFreeBytes);
  msgpack::object_handle handle = DecodeOne(bytes);
  const MsgMsgListRsp back = UnpackMsgListRsp(handle.get());
  ASSERT_EQ(back.messages.size(), 12000u);
  EXPECT_EQ(back.messages.back().pictures, std::vector<std::string>{"a.jpg"});
}

// Candidate lists hold one entry per NetType and an address entry two
// records: longer lists keep that many, the rest ignored.
TEST(MsgConversionBudgetTest, ProtocolBoundedListsKeepTheirLength) {
  MsgIntList call;
  call.callId = 7;
  call.addrs.assign(5, MsgAddrEntry(4, MakeAddrRecord(0x4001, 0x7f000001, 5000)));
  msgpack::object_handle handle = DecodeOne(PackPeerMsg(call));
  const MsgIntList back = UnpackIntList(handle.get());
  ASSERT_EQ(back.addrs.size(), 3u);
  for (const MsgAddrEntry& e : back.addrs) EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(back.callId, 7u);

  MsgSdp sdp;
  sdp.sdp.entries.assign(6, MakeSdpEntry(0x7f000001, 5000));
  handle = DecodeOne(PackPeerMsg(sdp));
  EXPECT_EQ(UnpackSdp(handle.get()).sdp.entries.size(), 3u);
}

TEST(MsgConversionBudgetTest, WireSizeLowerBound) {
  // [1, "abc", [true, nil], {"k": 2}], written in its shortest forms: the
  // bound is exact.
  const std::string bytes("\x94\x01\xa3" "abc" "\x92\xc3\xc0\x81\xa1k\x02");
  ASSERT_EQ(bytes.size(), 13u);
  msgpack::object_handle handle = DecodeOne(bytes);
  EXPECT_EQ(MsgConversionBudget::WireBytesAtLeast(handle.get()), 13u);
  // The same with its list left raw: counted as the list it stands for.
  MsgObjectArena arena;
  MsgBuildReport report;
  ASSERT_EQ(MsgBuildObject(bytes.data(), bytes.size(), bytes.size(), arena, handle, 0, &report), 13u);
  ASSERT_EQ(report.rawLists, 1u);
  EXPECT_EQ(MsgConversionBudget::WireBytesAtLeast(handle.get()), 13u);
}

}  // namespace
}  // namespace tavrin
