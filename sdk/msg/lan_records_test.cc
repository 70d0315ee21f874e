// LAN records: their packed forms and the four readers' rules.
#include <gtest/gtest.h>

#include "sdk/msg/catalog_test_util.h"
#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_packer.h"

namespace tavrin {
namespace {

using testing::ToHex;
using testing::DecodeOne;

// An array of strings followed by optional integers.
std::string Array(std::vector<std::string> texts, std::vector<int64_t> ints = {}) {
  // The integers always follow all the strings.
  MsgPacker packer;
  packer.PackArray(static_cast<uint32_t>(texts.size() + ints.size()));
  for (const auto& t : texts) packer.PackString(t);
  for (int64_t i : ints) packer.PackInt(i);
  return packer.Take();
}

// Passes only on a msgpack::type_error whose text is "bad cast". A call that returns normally is
// recorded as a failure, and any other exception escapes and fails the test.
void ExpectBadCast(const std::function<void()>& read, const char* what) {
  try {
    read();
    ADD_FAILURE() << what << " converted";
  } catch (const msgpack::type_error& e) {
    EXPECT_STREQ(e.what(), "bad cast") << what;
  }
}

TEST(LanRecordsTest, PackedForms) {
  LocalMsgHeader stop(kFileTransStopReq);
  stop.cid = "c1";
  // The mac field, left empty, is still packed as the third element.
  EXPECT_EQ(ToHex(PackLocalMsg(stop)), ToHex(Array({"file_trans_stop_req", "c1", ""})));
  FileTransReqMsg req(kFileTransReq);
  req.cid = "c1";
  req.first = 300;
  req.second = 4294967295u;
  const std::string hex = ToHex(PackLocalMsg(req));
  // 0x95 is the msgpack header of a five-element array.
  EXPECT_EQ(hex.substr(0, 2), "95");
  // In msgpack, cd 012c is 300 as a uint16 and ce ffffffff is 4294967295 as a uint32.
  EXPECT_EQ(hex.substr(hex.size() - 16), "cd012cceffffffff");
}

TEST(LanRecordsTest, ReadersFillWhatIsThereAndKeepThePresetName) {
  LocalMsgHeader ring = UnpackDoorbellRing(DecodeOne(Array({"doorbell_ring", "c1"})).get());
  EXPECT_EQ(ring.msg, "doorbell_ring");
  EXPECT_EQ(ring.cid, "c1");
  EXPECT_EQ(ring.mac, "");

  // Array({}) encodes an empty array, so every field keeps its preset or default value.
  FileTransRsp empty = UnpackFileTransRsp(DecodeOne(Array({})).get());
  EXPECT_EQ(empty.msg, "file_trans_rsp");
  EXPECT_EQ(empty.cid, "");
  EXPECT_EQ(empty.errorNo, 0);
  EXPECT_EQ(UnpackFileTransFinishRsp(DecodeOne(Array({})).get()).msg, "file_trans_finish_rsp");
  EXPECT_EQ(UnpackFileTransStopReq(DecodeOne(Array({})).get()).msg, "file_trans_stop_req");
}

TEST(LanRecordsTest, ErrorNoIsInt32) {
  FileTransRsp low = UnpackFileTransRsp(DecodeOne(Array({"file_trans_rsp", "c1", ""}, {-2147483648LL})).get());
  EXPECT_EQ(low.errorNo, INT32_MIN);
  // The element after errorNo is ignored.
  FileTransRsp extra = UnpackFileTransRsp(DecodeOne(Array({"file_trans_rsp", "c1", ""}, {4, 99})).get());
  EXPECT_EQ(extra.errorNo, 4);
  // Read from the wire, a value above the int32 range is rejected, unlike the MakeFileTransRsp
  // path, which keeps the bits.
  ExpectBadCast([] { UnpackFileTransRsp(DecodeOne(Array({"file_trans_rsp", "c1", ""}, {4294967295LL})).get()); },
                "errorNo 4294967295");

  // The LAN worker keeps a datagram's uint32 bits, so the reader accepts them.
  FileTransRsp made = MakeFileTransRsp(kFileTransRsp, "c1", 4294967295u);
  EXPECT_EQ(made.errorNo, -1);
  // The packed -1 survives a round trip through the reader.
  FileTransRsp read = UnpackFileTransRsp(DecodeOne(PackLocalMsg(made)).get());
  EXPECT_EQ(read.errorNo, -1);
  EXPECT_EQ(MakeFileTransRsp(kFileTransRsp, "c1", 0x80000000u).errorNo, INT32_MIN);
}

TEST(LanRecordsTest, ReadersRejectWrongTypes) {
  MsgPacker packer;
  packer.PackMap(0);
  const std::string map = packer.Take();
  packer.PackArray(2);
  packer.PackString("doorbell_ring");
  packer.PackInt(5);
  const std::string intCid = packer.Take();
  packer.PackArray(1);
  packer.PackNil();
  const std::string nilName = packer.Take();

  ExpectBadCast([&] { UnpackDoorbellRing(DecodeOne(map).get()); }, "map");
  // An integer where the cid string belongs.
  ExpectBadCast([&] { UnpackDoorbellRing(DecodeOne(intCid).get()); }, "int cid");
  // The string "4" where errorNo needs an integer.
  ExpectBadCast([&] { UnpackFileTransRsp(DecodeOne(Array({"file_trans_rsp", "c1", "", "4"})).get()); },
                "string errorNo");
  ExpectBadCast([&] { UnpackLocalMsgName(DecodeOne(map).get()); }, "name of a map");
  // A nil element where the name belongs.
  ExpectBadCast([&] { UnpackLocalMsgName(DecodeOne(nilName).get()); }, "nil name");
}

TEST(LanRecordsTest, NameIsElementZero) {
  EXPECT_EQ(UnpackLocalMsgName(DecodeOne(Array({"doorbell_ring", "c1"})).get()), "doorbell_ring");
  EXPECT_EQ(UnpackLocalMsgName(DecodeOne(Array({})).get()), "");
}

}  // namespace
}  // namespace tavrin
