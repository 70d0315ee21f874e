// Golden bytes: our packer against encodings made independently by
// python3-msgpack, and re-encoding of received objects.
#include "sdk/msg/msg_packer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <msgpack.hpp>

#include "sdk/msg/msg_codec_fixtures.h"
#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "sdk/msg/msg_test_records.h"

namespace tavrin {
namespace {

using testing::CodecFixture;
using testing::CodecFixtures;
using testing::ToHex;

// Caller and callee default to empty strings, which pack as a0 each.
MsgHeader Header(int32_t id, std::string caller = "", std::string callee = "") {
  MsgHeader h(id);
  h.caller = std::move(caller);
  h.callee = std::move(callee);
  return h;
}

// Runs `write` on a fresh packer and returns exactly the bytes it produced.
std::string Packed(const std::function<void(MsgPacker&)>& write) {
  MsgPacker packer;
  write(packer);
  return packer.Take();
}

TEST(MsgPacker, HeaderOnlyMessages) {
  // 93 opens an array of three; 1028 exceeds 255, so it takes the uint16 form cd 0404; the two
  // empty strings are a0 a0.
  EXPECT_EQ(ToHex(PackMsgHeader(Header(1028))), "93cd0404a0a0");
  // Ids 127, 128, 256 and 65536 are the first or last values of the fixint, 0xcc, 0xcd and 0xce
  // forms, so each form edge is checked against the reference.
  const struct {
    const char* fixture;
    MsgHeader header;
  } cases[] = {
      {"header_1028", Header(1028)},
      {"header_2_caller_callee", Header(2, "caller-7", "cid-0001")},
      {"header_id_127", Header(127)},
      {"header_id_128", Header(128)},
      {"header_id_256", Header(256)},
      {"header_id_65536", Header(65536)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(PackMsgHeader(c.header)), ToHex(CodecFixture(c.fixture))) << c.fixture;
  }
  // A derived record given to PackMsgHeader packs its header alone.
  testing::OneField<int32_t> withPayload;
  withPayload.msgId = 1028;
  withPayload.value = 5;
  EXPECT_EQ(ToHex(PackMsgHeader(withPayload)), "93cd0404a0a0");
}

TEST(MsgPacker, IntegersTakeTheShortestForm) {
  // Every int_* fixture, through the signed path and (for non-negative
  // values) the unsigned path: both must give python's bytes.
  int checked = 0;
  for (const auto& [name, bytes] : CodecFixtures()) {
    // Fixture names beginning "int_" spell the value they encode; int_msg_minus33 is a whole
    // record, not a bare integer, so it is skipped.
    if (name.rfind("int_", 0) != 0 || name == "int_msg_minus33") continue;
    // An 'm' after "int_" marks a negative: "int_m33" gives substr(5) = "33", then -33.
    const bool negative = name[4] == 'm';
    if (negative) {
      // The magnitude of the int64 minimum does not fit in int64_t, so that value comes from
      // numeric_limits instead of being negated.
      const int64_t value =
          name == "int_m9223372036854775808" ? std::numeric_limits<int64_t>::min()
                                             : -static_cast<int64_t>(std::stoull(name.substr(5)));
      EXPECT_EQ(ToHex(Packed([&](MsgPacker& p) { p.PackInt(value); })), ToHex(bytes)) << name;
    } else {
      const uint64_t value = std::stoull(name.substr(4));
      EXPECT_EQ(ToHex(Packed([&](MsgPacker& p) { p.PackUint(value); })), ToHex(bytes)) << name;
      // A non-negative value must get the same shortest bytes through PackInt as through PackUint;
      // values above the int64 maximum can only go through PackUint.
      if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        const auto signedValue = static_cast<int64_t>(value);
        EXPECT_EQ(ToHex(Packed([&](MsgPacker& p) { p.PackInt(signedValue); })), ToHex(bytes))
            << name;
      }
    }
    ++checked;
  }
  // A missing or unread fixture file would leave the loop empty and the test passing.
  EXPECT_GT(checked, 20);  // the fixture file was found and read
}

TEST(MsgPacker, FieldTypesMatchReference) {
  // Lengths sit on form edges: 31/32 strings switch from fixstr to 0xda and 65535/65536 to 0xdb,
  // while 255/256 confirm 0xd9 is never used; arrays switch at 15/16 and 65535/65536; integral
  // floats such as -1.0f and 2.0 keep the float forms.
  const struct {
    const char* fixture;
    std::function<void(MsgPacker&)> write;
  } cases[] = {
      {"str_0", [](MsgPacker& p) { p.PackString(""); }},
      {"str_1", [](MsgPacker& p) { p.PackString("x"); }},
      {"str_31", [](MsgPacker& p) { p.PackString(std::string(31, 'x')); }},
      {"str_32", [](MsgPacker& p) { p.PackString(std::string(32, 'x')); }},
      {"str_255", [](MsgPacker& p) { p.PackString(std::string(255, 'x')); }},
      {"str_256", [](MsgPacker& p) { p.PackString(std::string(256, 'x')); }},
      {"str_65535", [](MsgPacker& p) { p.PackString(std::string(65535, 'x')); }},
      {"str_65536", [](MsgPacker& p) { p.PackString(std::string(65536, 'x')); }},
      {"array_0", [](MsgPacker& p) { MsgPackField(p, std::vector<int32_t>()); }},
      {"array_15", [](MsgPacker& p) { MsgPackField(p, std::vector<int32_t>(15)); }},
      {"array_16", [](MsgPacker& p) { MsgPackField(p, std::vector<uint8_t>(16)); }},
      {"array_21", [](MsgPacker& p) { MsgPackField(p, std::vector<int64_t>(21)); }},
      {"array_65535", [](MsgPacker& p) { MsgPackField(p, std::vector<uint16_t>(65535)); }},
      {"array_65536", [](MsgPacker& p) { MsgPackField(p, std::vector<int32_t>(65536)); }},
      {"bool_true", [](MsgPacker& p) { MsgPackField(p, true); }},
      {"bool_false", [](MsgPacker& p) { MsgPackField(p, false); }},
      {"nil", [](MsgPacker& p) { p.PackNil(); }},
      {"float32_1_5", [](MsgPacker& p) { MsgPackField(p, 1.5f); }},
      {"float64_m2_25", [](MsgPacker& p) { MsgPackField(p, -2.25); }},
      {"float32_m1", [](MsgPacker& p) { MsgPackField(p, -1.0f); }},
      {"float64_2", [](MsgPacker& p) { MsgPackField(p, 2.0); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(Packed(c.write)), ToHex(CodecFixture(c.fixture))) << c.fixture;
  }
}

TEST(MsgPacker, RecordsMatchReference) {
  testing::OneField<int32_t> intMsg;
  intMsg.msgId = 1102;
  intMsg.value = -33;
  EXPECT_EQ(ToHex(PackMsg(intMsg)), ToHex(CodecFixture("int_msg_minus33")));
  // The first 12 hex digits are the header (94 cd 044e a0 a0); -33 lies below the negative fixint
  // range, so it takes d0 df.
  EXPECT_EQ(ToHex(PackMsg(intMsg)).substr(12), "d0df");

  testing::LoginLikeReq login;
  login.user = "alice";
  login.password = "5f933566e6a228758725650790720349";
  login.version = "1.4.0.7";
  EXPECT_EQ(ToHex(PackMsg(login)), ToHex(CodecFixture("login_req_21")));
  // 21 elements exceed the fixarray limit of 15, so the record opens with the array16 header dc
  // 0015.
  EXPECT_EQ(ToHex(PackMsg(login)).substr(0, 6), "dc0015");

  testing::DelMsgReq del;
  del.cid = "cid-1";
  del.deleteFlag = 1;
  EXPECT_EQ(ToHex(PackMsg(del)), ToHex(CodecFixture("del_msg_empty_list")));

  struct SetCameraLike : MsgHeader {
    SetCameraLike() : MsgHeader(1056) {}
    std::string cid = "cid-1";
    int32_t flag = 0;
    int64_t value1 = 5, value2 = -1;
    // Fields lists the members packed after the header, in this order.
    static constexpr auto Fields() {
      return MsgFields(&SetCameraLike::cid, &SetCameraLike::flag, &SetCameraLike::value1,
                       &SetCameraLike::value2);
    }
  };
  EXPECT_EQ(ToHex(PackMsg(SetCameraLike())), ToHex(CodecFixture("set_camera_neg")));

  testing::FileTransReq lan;
  lan.cid = "cid-9";
  // 300 and 70000 need the 0xcd and 0xce integer forms.
  lan.first = 300;
  lan.second = 70000;
  EXPECT_EQ(ToHex(PackMsg(lan)), ToHex(CodecFixture("file_trans_req_300")));

  testing::DevListRsp list;
  // Nested records pack as arrays inside the list; -1.0f still goes out as 0xca.
  list.devs = {{"dev-1", 4, true, 255, 0.5f}, {"dev-2", -7, false, 0, -1.0f}};
  EXPECT_EQ(ToHex(PackMsg(list)), ToHex(CodecFixture("entry_list")));
}

TEST(MsgPacker, StringsKeepEveryByte) {
  // The explicit length keeps the embedded NUL and the bytes above 0x7f inside the string.
  const std::string raw("a\0b\xff\x80\n", 6);
  MsgPacker packer;
  packer.PackString(raw);
  EXPECT_EQ(ToHex(packer.Take()), "a6610062ff800a");
}

TEST(MsgPacker, TakeLeavesThePackerEmptyForReuse) {
  MsgPacker packer;
  packer.PackString(std::string(20000, 'x'));  // grows past the first 8192 bytes
  // 20000 bytes need the 0xda header, three bytes, so the total is 20003.
  EXPECT_EQ(packer.Take().size(), 20003u);
  EXPECT_EQ(packer.size(), 0u);
  // After Take, new bytes start at offset zero, with nothing left over from before.
  packer.PackUint(1);
  EXPECT_EQ(ToHex(packer.Take()), "01");
}

// Every fixture, decoded and re-encoded, comes back byte for byte: the
// re-encoder keeps the raw string forms and the shortest integers.
TEST(MsgPacker, ReencodingReceivedObjectsKeepsTheirBytes) {
  for (const auto& [name, bytes] : CodecFixtures()) {
    MsgStreamUnpacker unpacker;
    unpacker.Feed(bytes.data(), bytes.size());
    msgpack::object_handle handle;
    // Each fixture must decode as one complete object before its re-encoding can be compared byte
    // for byte.
    ASSERT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject) << name;
    EXPECT_EQ(ToHex(PackMsgObject(handle.get())), ToHex(bytes)) << name;
  }
}

TEST(MsgPacker, ReencodingWritesBinAsRawAndRejectsExt) {
  msgpack::object bin;
  bin.type = msgpack::type::BIN;
  bin.via.bin.ptr = "ab";
  bin.via.bin.size = 2;
  EXPECT_EQ(ToHex(PackMsgObject(bin)), "a26162");

  msgpack::object ext;
  ext.type = msgpack::type::EXT;
  ext.via.ext.ptr = "\x01z";
  ext.via.ext.size = 1;
  // EXPECT_THROW also matches derived types, so the ThrowBadCast path must raise
  // msgpack::type_error or a subclass of it.
  EXPECT_THROW(PackMsgObject(ext), msgpack::type_error);
}

}  // namespace
}  // namespace tavrin
