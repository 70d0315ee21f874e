// Field lists on the receiving side: records filled from reference bytes,
// short and long arrays, strict conversions at their range limits.
#include "sdk/msg/msg_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <msgpack.hpp>

#include "sdk/msg/msg_codec_fixtures.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "sdk/msg/msg_test_records.h"

namespace tavrin {
namespace {

using testing::CodecFixture;
using testing::FromHex;

msgpack::object_handle Decode(const std::string& bytes) { return testing::DecodeObject(bytes); }

TEST(MsgFields, UnpacksReferenceRecords) {
  const auto login = UnpackMsg<testing::LoginLikeReq>(Decode(CodecFixture("login_req_21")).get());
  EXPECT_EQ(login.msgId, 1012);
  EXPECT_EQ(login.user, "alice");
  EXPECT_EQ(login.password, "5f4dcc3b5aa765d61d8327deb882cf99");
  EXPECT_EQ(login.one, 1);
  EXPECT_EQ(login.version, "1.4.0.7");
  EXPECT_EQ(login.e20, "");

  const auto list = UnpackMsg<testing::DevListRsp>(Decode(CodecFixture("entry_list")).get());
  ASSERT_EQ(list.devs.size(), 2u);
  EXPECT_EQ(list.devs[0].cid, "dev-1");
  EXPECT_EQ(list.devs[0].os, 4);
  EXPECT_TRUE(list.devs[0].online);
  EXPECT_EQ(list.devs[0].level, 255);
  EXPECT_FLOAT_EQ(list.devs[0].ratio, 0.5f);
  EXPECT_EQ(list.devs[1].os, -7);
  EXPECT_FLOAT_EQ(list.devs[1].ratio, -1.0f);

  const auto header = UnpackMsgHeader(Decode(CodecFixture("header_2_caller_callee")).get());
  EXPECT_EQ(header.msgId, 2);
  EXPECT_EQ(header.caller, "caller-7");
  EXPECT_EQ(header.callee, "cid-0001");

  // Objects from msgpack-c's own unpack (an empty raw has a null pointer
  // there) convert the same way.
  const std::string bytes = CodecFixture("header_1028");
  const auto byMsgpackC = msgpack::unpack(bytes.data(), bytes.size());
  const auto empty = UnpackMsgHeader(byMsgpackC.get());
  EXPECT_EQ(empty.msgId, 1028);
  EXPECT_EQ(empty.caller, "");
}

TEST(MsgFields, ShortArraysKeepDefaultsAndExtraElementsAreIgnored) {
  struct Defaults : MsgHeader {
    Defaults() : MsgHeader(1017) {}
    int32_t ret = 42;
    std::string text = "preset";
    static constexpr auto Fields() { return MsgFields(&Defaults::ret, &Defaults::text); }
  };
  // Only the header: the payload keeps what the constructor set.
  auto r = UnpackMsg<Defaults>(Decode(FromHex("93 cd 03f9 a1 41 a0")).get());
  EXPECT_EQ(r.msgId, 1017);
  EXPECT_EQ(r.caller, "A");
  EXPECT_EQ(r.ret, 42);
  EXPECT_EQ(r.text, "preset");
  // Two elements only: msgId converted, caller and callee stay empty.
  r = UnpackMsg<Defaults>(Decode(FromHex("92 05 a1 42")).get());
  EXPECT_EQ(r.msgId, 5);
  EXPECT_EQ(r.caller, "B");
  EXPECT_EQ(r.callee, "");
  // An empty array keeps even the preset msgId.
  EXPECT_EQ(UnpackMsg<Defaults>(Decode(FromHex("90")).get()).msgId, 1017);
  // Extra trailing elements, of any type, are ignored.
  r = UnpackMsg<Defaults>(Decode(FromHex("97 01 a0 a0 07 a1 43 c0 81 01 02")).get());
  EXPECT_EQ(r.ret, 7);
  EXPECT_EQ(r.text, "C");
  // A short entry inside a list: a server setting that has only its name.
  struct Setting {
    std::string name;
    int32_t value = 0;
    static constexpr auto Fields() { return MsgFields(&Setting::name, &Setting::value); }
  };
  struct ServerConfig : MsgHeader {
    std::vector<Setting> settings;
    int32_t interval = 0;
    static constexpr auto Fields() {
      return MsgFields(&ServerConfig::settings, &ServerConfig::interval);
    }
  };
  const auto config = UnpackMsg<ServerConfig>(Decode(CodecFixture("mixed_stream_item")).get());
  ASSERT_EQ(config.settings.size(), 2u);
  EXPECT_EQ(config.settings[0].name, "k");
  EXPECT_EQ(config.settings[0].value, 5);
  EXPECT_EQ(config.settings[1].name, "only-name");
  EXPECT_EQ(config.settings[1].value, 0);
  EXPECT_EQ(config.interval, 30);
}

// The two declaration forms the header comment offers besides the plain one.
TEST(MsgFields, HeaderOnlyRecordsAndExtendedLayouts) {
  struct OtherClientAnswered : MsgHeader {
    OtherClientAnswered() : MsgHeader(26) {}
    static constexpr auto Fields() { return MsgFields(); }
  };
  EXPECT_EQ(testing::ToHex(PackMsg(OtherClientAnswered())), "931aa0a0");

  struct LanHead {
    std::string msg = "file_trans_rsp", cid, mac;
    static constexpr auto Fields() { return MsgFields(&LanHead::msg, &LanHead::cid, &LanHead::mac); }
  };
  struct LanRsp : LanHead {
    int32_t errorNo = 0;
    static constexpr auto Fields() {
      return MsgFieldsCat(LanHead::Fields(), MsgFields(&LanRsp::errorNo));
    }
  };
  LanRsp rsp;
  rsp.cid = "c";
  rsp.errorNo = -2;
  const std::string bytes = PackMsg(rsp);
  EXPECT_EQ(testing::ToHex(bytes), testing::ToHex(FromHex("94 ae") + "file_trans_rsp" +
                                                  FromHex("a1 63 a0 fe")));
  EXPECT_EQ(UnpackMsg<LanRsp>(Decode(bytes).get()).errorNo, -2);
  // An empty array keeps the preset name.
  EXPECT_EQ(UnpackMsg<LanRsp>(Decode(FromHex("90")).get()).msg, "file_trans_rsp");
}

TEST(MsgFields, RoundTripKeepsEveryField) {
  testing::DevListRsp rsp;
  rsp.caller = std::string("\0\x01\xfe", 3);
  rsp.ret = std::numeric_limits<int32_t>::min();
  rsp.text = std::string(300, 'q');
  rsp.devs.resize(40, {"d", 17, true, 9, 3.25f});
  const auto back = UnpackMsg<testing::DevListRsp>(Decode(PackMsg(rsp)).get());
  EXPECT_EQ(back.caller, rsp.caller);
  EXPECT_EQ(back.ret, rsp.ret);
  EXPECT_EQ(back.text, rsp.text);
  ASSERT_EQ(back.devs.size(), 40u);
  EXPECT_EQ(back.devs[39].os, 17);
  EXPECT_FLOAT_EQ(back.devs[39].ratio, 3.25f);
}

// The limits each strict conversion still accepts (the rejections are in
// msg_rejection_test.cc).
TEST(MsgFields, ConversionsAcceptTheirWholeRange) {
  auto one = [](const char* hex) { return Decode(FromHex(std::string("94 01 a0 a0 ") + hex)); };
  EXPECT_EQ(UnpackMsg<testing::OneField<int32_t>>(one("d2 80000000").get()).value,
            std::numeric_limits<int32_t>::min());
  EXPECT_EQ(UnpackMsg<testing::OneField<int32_t>>(one("ce 7fffffff").get()).value,
            std::numeric_limits<int32_t>::max());
  // A signed form holding a positive value is still an integer in range.
  EXPECT_EQ(UnpackMsg<testing::OneField<int32_t>>(one("d3 0000000000000005").get()).value, 5);
  EXPECT_EQ(UnpackMsg<testing::OneField<uint32_t>>(one("ce ffffffff").get()).value, 4294967295u);
  EXPECT_EQ(UnpackMsg<testing::OneField<uint16_t>>(one("cd ffff").get()).value, 65535);
  EXPECT_EQ(UnpackMsg<testing::OneField<uint8_t>>(one("cc ff").get()).value, 255);
  EXPECT_EQ(UnpackMsg<testing::OneField<int16_t>>(one("d1 8000").get()).value, -32768);
  EXPECT_EQ(UnpackMsg<testing::OneField<int64_t>>(one("cf 7fffffffffffffff").get()).value,
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(UnpackMsg<testing::OneField<int64_t>>(one("d3 8000000000000000").get()).value,
            std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(UnpackMsg<testing::OneField<bool>>(one("c3").get()).value);
  EXPECT_FLOAT_EQ(UnpackMsg<testing::OneField<float>>(one("cb 3ff8000000000000").get()).value, 1.5f);
  EXPECT_EQ(UnpackMsg<testing::OneField<float>>(one("cb 7fefffffffffffff").get()).value,
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(UnpackMsg<testing::OneField<std::string>>(one("da 0003 616263").get()).value, "abc");
}

// A record converted again keeps nothing of its earlier strings, whether the
// new one fits the old storage or needs more.
TEST(MsgFields, ReusedRecordTakesEachNewStringWhole) {
  testing::OneField<std::string> record;
  for (size_t length : {40u, 10u, 100u, 0u, 15u, 16u, 3u}) {
    const std::string text(length, static_cast<char>('a' + length % 26));
    testing::OneField<std::string> sent;
    sent.value = text;
    ConvertMsg(Decode(PackMsg(sent)).get(), record);
    EXPECT_EQ(record.value, text) << length;
  }
}

TEST(MsgFields, BadCastIsAMsgpackTypeErrorReadingBadCast) {
  try {
    UnpackMsgHeader(Decode(FromHex("c0")).get());
    FAIL() << "no exception";
  } catch (const msgpack::type_error& e) {
    EXPECT_STREQ(e.what(), "bad cast");
  }
}

}  // namespace
}  // namespace tavrin
