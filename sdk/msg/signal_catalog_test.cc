// The request and answer catalogue against fixtures made by python3-msgpack:
// every request packs to the generator's bytes (header rule included), and
// every received message converts to the generator's expected record or
// fails whole with "bad cast".
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "sdk/msg/catalog_test_util.h"
#include "sdk/msg/history_messages.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_answers.h"
#include "sdk/msg/signal_requests.h"

namespace tavrin {
namespace {

using testing::ToHex;
using testing::DecodeOne;
using testing::Dump;
using testing::FromHex;
using testing::LoadCatalogFixture;

// kCaller and kCid go into the header of each request through WithHeader, and the same texts
// appear inside the decode fixtures (login's callerId, the devices' and camera settings' cid), so
// changing either breaks both fixture files.
const std::string kCaller = "caller-7";
const std::string kCid = "cid-0001";
// The packed register and login requests contain this text unchanged, so it has to stay equal to
// what the fixtures hold.
const std::string kPasswordMd5 = "5eb65d433a752f20d1da4eb86c784c8a";  // MD5 of "secret"

// Fills the header by the request's rule, as the operations do.
template <class T>
T WithHeader(T msg, const std::string& party = kCid) {
  // A failed rule lookup is reported with the id but the message is still returned, so the packed
  // bytes then lack the header the fixture expects; msg is taken by value, so the caller's record
  // stays untouched.
  EXPECT_TRUE(SetRequestHeader(msg, kCaller, party)) << msg.msgId;
  return msg;
}

LoginInfo FullLogin() {
  // Fills user, password, version and all the extra texts and numbers shown, so the packed login
  // covers the long form; number2 is negative to reach a signed encoding.
  LoginInfo l;
  l.user = "alice";
  l.password = "secret";
  l.version = "1.4.0.7";
  l.text1 = "a1";
  l.number1 = 7;
  l.text2 = "a2";
  l.text3 = "a3";
  l.text4 = "a4";
  l.text5 = "a5";
  l.number2 = -2;
  l.text6 = "a6";
  return l;
}

std::string HeaderOnly(int32_t id, const std::string& party = kCid) {
  // For requests without payload: the packed bytes are the header alone.
  return PackMsgHeader(WithHeader(MsgHeader(id), party));
}

// 0x4001 lies in the range 0x4000 to 0x7FFF that ParseChannelText accepts.
MsgAddrEntry Entry(uint32_t ipv4, uint16_t port) { return MakeAddrEntry(0x4001, ipv4, port); }
std::vector<MsgAddrEntry> Entries() {
  return {Entry(0xC0A80001, 1025), Entry(0x01020304, 5000), Entry(0x0A00000A, 8000)};
}
MsgSdpRecord Sdp() {
  MsgSdpRecord sdp;
  sdp.netType = 1;
  sdp.entries = {MakeSdpEntry(0xC0A80001, 1025), MakeSdpEntry(0x01020304, 5000),
                 MakeSdpEntry(0x0A00000A, 8000)};
  return sdp;
}
template <class T>
T Peer(T msg) {
  // Peer and camera messages set their parties directly rather than through SetRequestHeader; the
  // header-rule test skips their fixture names.
  msg.caller = "me";
  msg.callee = "dev";
  return msg;
}

// Row per fixture of catalog_pack.txt.
std::map<std::string, std::function<std::string()>> PackCases() {
  // Keys are the fixture names; the pack test checks both that each fixture row has a case here
  // and that each case has a row.
  std::map<std::string, std::function<std::string()>> c;
  c["9_audio"] = [] {
    MsgAudioSetting m;
    m.speaker = true;
    m.mike = false;
    m.reserved = {1, 2};  // never packed
    return PackRequest(WithHeader(m));
  };
  c["11_play_by_time"] = [] {
    MsgTimeReq m(kMsgPlayVideoByTime);
    m.time = 1700000000;
    return PackRequest(WithHeader(m));
  };
  c["14_video_list"] = [] { return HeaderOnly(kMsgGetVideoList); };
  c["20_relay_mask"] = [] { return HeaderOnly(kMsgGetRelayMask); };
  c["100_camera_login"] = [] {
    CameraLoginInfo i{"cid-0001", "t1", "t2", "t3", -5, "t4", 300};
    return PackRequest(WithHeader(MakeCameraLoginReq(i)));
  };
  c["106_check_version"] = [] { return PackRequest(WithHeader(MakeCheckVersionReq("1.4.0.7", ""))); };
  c["111_camera_settings_v2"] = [] { return HeaderOnly(kMsgGetCameraSettingsV2); };
  c["118_format_sdcard"] = [] { return HeaderOnly(kMsgFormatSdcard); };
  c["1001_register_code"] = [] {
    RegisterCodeInfo i{86, "13800000000", 2, "en"};
    return PackRequest(WithHeader(MakeRegisterCodeReq(i)));
  };
  c["1005_user_register"] = [] { return PackRequest(WithHeader(MakeUserRegisterReq(FullLogin(), kPasswordMd5))); };
  c["1012_user_login"] = [] { return PackRequest(WithHeader(MakeUserLoginReq(FullLogin(), kPasswordMd5))); };
  c["1012_user_login_minimal"] = [] {
    LoginInfo l;
    l.user = "alice";
    l.password = "secret";
    l.version = "1.4.0.7";
    return PackRequest(WithHeader(MakeUserLoginReq(l, kPasswordMd5)));
  };
  c["1014_login_with_session"] = [] {
    return PackRequest(WithHeader(MakeLoginWithSessionReq("sess-9", 3, "s1", "1.4.0.7", "s2")));
  };
  c["1016_bind_dev"] = [] {
    MsgBindDevReq m;
    m.cid = kCid;
    m.force = 1;
    m.timezone = "+08:00";
    // A 40-character alias is longer than 31 bytes, so msgpack needs its str8 form instead of a
    // fixstr, which this case exercises.
    m.alias = std::string(40, 'a');
    m.mac = "00:11:22:33:44:55";
    return PackRequest(WithHeader(m));
  };
  c["1018_unbind_dev"] = [] {
    MsgCidReq m(kMsgUnbindDev);
    m.cid = kCid;
    return PackRequest(WithHeader(m));
  };
  c["1024_account"] = [] { return HeaderOnly(kMsgGetAccount); };
  c["1028_dev_list"] = [] { return HeaderOnly(kMsgRefreshDevList); };
  c["1034_msg_contents"] = [] { return HeaderOnly(kMsgGetMsgContents); };
  c["1036_msgs_by_time"] = [] {
    MsgCidTimeReq m;
    m.cid = kCid;
    // 4294967296 is 2^32, one past the largest uint32, so the time needs a 64-bit msgpack integer.
    m.time = 4294967296;
    return PackRequest(WithHeader(m));
  };
  c["1038_clear_msg"] = [] {
    MsgCidReq m(kMsgClearMsgByCid);
    m.cid = kCid;
    return PackRequest(WithHeader(m));
  };
  c["1040_ignore_msg"] = [] { return HeaderOnly(kMsgIgnoreMsg); };
  c["1042_sys_msgs"] = [] { return HeaderOnly(kMsgGetSysMsgs); };
  c["1044_del_msg"] = [] {
    // The times cover a 32-bit value, one larger than 2^32 (5000000000) and a negative one; the
    // empty case below checks an empty list and a false flag.
    DelMsgInfo i{kCid, {1700000000, 5000000000, -1}, true};
    return PackRequest(WithHeader(MakeDelMsgReq(i)));
  };
  c["1044_del_msg_empty"] = [] {
    DelMsgInfo i{kCid, {}, false};
    return PackRequest(WithHeader(MakeDelMsgReq(i)));
  };
  c["1056_set_camera"] = [] {
    CameraSettings s;
    s.cid = kCid;
    s.flag0 = true;
    // value1 100000 needs more than 16 bits, and value2 -1 and value10 -300 are negative, so
    // several integer widths and signs are packed.
    s.value1 = 100000;
    s.value2 = -1;
    s.value3 = 3;
    s.value4 = 4;
    s.value5 = 5;
    s.value6 = 6;
    s.text = "night";
    s.value7 = 7;
    s.value8 = 8;
    s.value9 = 9;
    s.flag1 = false;
    s.flag2 = true;
    s.value10 = -300;
    return PackRequest(WithHeader(MakeSetCameraReq(s)));
  };
  c["1058_camera_settings"] = [] {
    MsgCidReq m(kMsgGetCameraSettings);
    m.cid = kCid;
    return PackRequest(WithHeader(m));
  };
  c["1069_caller_list"] = [] {
    MsgTimeRangeReq m;
    m.begin = 1700000000;
    m.end = 1700086400;
    return PackRequest(WithHeader(m));
  };
  c["1085_del_caller"] = [] {
    MsgTimeReq m(kMsgDelDoorBellCaller);
    m.time = 1700000000;
    return PackRequest(WithHeader(m));
  };
  c["1091_logout"] = [] { return HeaderOnly(kMsgUserLogout); };
  c["1102_door_sensor"] = [] {
    MsgInt m(kMsgSetDoorSensor);
    m.value = 1;
    return PackRequest(WithHeader(m));
  };
  c["1104_door_sensor_settings"] = [] {
    MsgCidReq m(kMsgGetDoorSensorSettings);
    m.cid = kCid;
    return PackRequest(WithHeader(m));
  };
  c["1107_login_v2"] = [] {
    LoginInfoV2 i{2, "v1", "v2", "v3", "v4", "v5", -9, "v6", "v7", "v8", "bob"};
    return PackRequest(WithHeader(MakeLoginV2Req(i)));
  };
  c["20000_robot"] = [] {
    RobotMsg r{{"u1", "u2"}, true, 42, "hi"};
    return PackRequest(WithHeader(MakeRobotMsg(r)));
  };
  c["20001_robot_ack"] = [] {
    MsgInt m(kMsgRobotAck);
    m.value = 42;
    // Uses the party "caller-9" instead of the default kCid.
    return PackRequest(WithHeader(m, "caller-9"));
  };
  // Peer messages.
  c["peer_4_call"] = [] {
    MsgIntList m(kMsgCallRequest);
    m.addrs = Entries();
    m.callId = 7;
    return PackPeerMsg(Peer(m));
  };
  c["peer_12_call_history"] = [] {
    MsgIntList m(kMsgCallRequestHistory);
    m.addrs = Entries();
    // 4294967295 is the largest uint32 call id.
    m.callId = 4294967295u;
    return PackPeerMsg(Peer(m));
  };
  c["peer_6_connect"] = [] {
    MsgIntList m(kMsgConnect);
    m.netType = 1;
    m.addrs = Entries();
    m.callId = 99;  // not carried by CONNECT
    return PackPeerMsg(Peer(m));
  };
  c["peer_8_net_check_complete"] = [] {
    MsgIntList m(kMsgNetCheckComplete);
    m.netType = 2;
    m.addrs = Entries();
    return PackPeerMsg(Peer(m));
  };
  c["peer_5_setup_rsp"] = [] { return PackMsgHeader(Peer(MsgHeader(kMsgSetupRsp))); };
  c["peer_7_disconnect"] = [] {
    MsgDisconnect m;
    m.cause = kHangUpCause;
    m.callId = 123456;
    return PackPeerMsg(Peer(m));
  };
  c["peer_22_setup_v2"] = [] {
    MsgSetupV2 m;
    m.callId = 99;
    m.audioCodec = "opus";
    m.videoCodec = "h264";
    m.channel = 0x4001;
    m.sdp = Sdp();
    m.localId = "local-1";
    return PackPeerMsg(Peer(m));
  };
  c["peer_23_setup_v2_history"] = [] {
    MsgSetupV2 m(kMsgSetupV2History);
    m.callId = 99;
    m.audioCodec = "g729";
    m.videoCodec = "vp8";
    m.channel = 0x7FFF;
    m.sdp = Sdp();
    return PackPeerMsg(Peer(m));
  };
  c["peer_24_sdp"] = [] {
    MsgSdp m;
    m.callId = 99;
    m.sdp = Sdp();
    return PackPeerMsg(Peer(m));
  };
  c["peer_10_reverse_call"] = [] {
    MsgReverseCall m;
    m.history = true;
    m.flag = true;
    m.value = 5;
    m.natType = 3;
    // 70000 is above 65535, so the mask list needs 32-bit entries.
    m.relayMask = {1, 0, 70000};
    return PackPeerMsg(Peer(m));
  };
  c["peer_25_reverse_call_fast"] = [] {
    MsgIntPairList m;
    m.callId = 5;
    m.relayMask = {1, 2};
    return PackPeerMsg(Peer(m));
  };
  c["peer_21_nat_check"] = [] {
    MsgRelayMaskList m(kMsgNatCheckResult);
    // Only the caller is set; callee stays empty in the packed bytes.
    m.caller = "me";
    m.list = {1, 0, 4294967295u};
    return PackPeerMsg(m);
  };
  c["camera_13_position"] = [] { return PackHistoryStatus("cam", "client", 1700000030, kHistoryPosition); };
  // Only a position carries a time: any other code sends 0 whatever it is given.
  c["camera_13_no_recording"] = [] { return PackHistoryStatus("cam", "client", 1700000030, kHistoryNoRecording); };
  c["camera_15_video_list"] = [] {
    MsgVideoList m(kMsgVideoList);
    m.caller = "cam";
    m.callee = "client";
    m.list = {{1700000000, 60}, {1700003600, 3600}};
    return PackVideoList(m);
  };
  // No segments: checks the packed form with an empty list.
  c["camera_15_video_list_empty"] = [] {
    MsgVideoList m(kMsgVideoList);
    m.caller = "cam";
    m.callee = "client";
    return PackVideoList(m);
  };
  return c;
}

TEST(SignalCatalogTest, EveryRequestPacksToTheReferenceBytes) {
  // Fixture rows are name and hex; an unknown name stops the test through ASSERT, a byte mismatch
  // only marks that row.
  auto cases = PackCases();
  std::set<std::string> seen;
  for (const auto& row : LoadCatalogFixture("catalog_pack.txt")) {
    ASSERT_EQ(row.size(), 2u);
    const std::string& name = row[0];
    seen.insert(name);
    auto it = cases.find(name);
    ASSERT_NE(it, cases.end()) << "no case for fixture " << name;
    EXPECT_EQ(ToHex(it->second()), row[1]) << name;
  }
  // This loop catches cases whose fixture row was removed or renamed.
  for (const auto& [name, unused] : cases) EXPECT_TRUE(seen.count(name)) << "no fixture for " << name;
}

TEST(SignalCatalogTest, EveryRequestIdHasAHeaderRuleAndAFixture) {
  std::set<int32_t> fixtureIds;
  for (const auto& row : LoadCatalogFixture("catalog_pack.txt")) {
    // Names outside the peer_ and camera_ groups start with the request id, and std::stoi reads
    // only the leading digits, so "1012_user_login_minimal" gives 1012; the set keeps one entry
    // for the two 1012 rows and the two 1044 rows.
    if (row[0].rfind("peer_", 0) != 0 && row[0].rfind("camera_", 0) != 0) fixtureIds.insert(std::stoi(row[0]));
  }
  // Each request id found in the fixture file must have a header rule.
  for (int32_t id : fixtureIds) EXPECT_NE(FindRequestRule(id), nullptr) << id;
  // The expected request ids; one missing from the fixture file fails here even if its case was
  // dropped from both sides.
  for (int32_t id : {9, 11, 14, 20, 100, 106, 111, 118, 1001, 1005, 1012, 1014, 1016, 1018, 1024, 1028,
                     1034, 1036, 1038, 1040, 1042, 1044, 1056, 1058, 1069, 1085, 1091, 1102, 1104, 1107,
                     20000, 20001}) {
    EXPECT_TRUE(fixtureIds.count(id)) << "request " << id << " has no fixture";
  }
  MsgHeader notRequest(kMsgDevListRsp);
  // An answer id has no request rule, so SetRequestHeader refuses it and returns false.
  EXPECT_FALSE(SetRequestHeader(notRequest, kCaller, kCid));
  // The rule also names the answer: the user login request maps to 1013.
  EXPECT_EQ(FindRequestRule(kMsgUserLogin)->answerId, kMsgUserLoginRsp);
}

// A template so each decoder lambda returns the Dump text of whatever record its unpack function
// gives.
template <class T>
std::string DumpOf(const T& record) {
  return Dump(record);
}

// The unpack function for each received id, dumping what it returned.
std::map<int32_t, std::function<std::string(const msgpack::object&)>> Decoders() {
  // Keyed by the id parsed from the fixture name; shared records capture their id so the preset
  // matches what that id would get.
  std::map<int32_t, std::function<std::string(const msgpack::object&)>> d;
  for (int32_t id : {3, 26, 27}) d[id] = [](const msgpack::object& o) { return DumpOf(UnpackMsgHeader(o)); };
  d[13] = [](const msgpack::object& o) { return DumpOf(UnpackInt2Msg(o)); };
  d[15] = [](const msgpack::object& o) { return DumpOf(UnpackVideoList(o)); };
  // The id is captured by value in each lambda, so each map entry presets its own id.
  for (int32_t id : {16, 1017}) d[id] = [id](const msgpack::object& o) { return DumpOf(UnpackRetString(o, id)); };
  d[18] = [](const msgpack::object& o) { return DumpOf(UnpackServerConfig(o)); };
  d[19] = [](const msgpack::object& o) { return DumpOf(UnpackRelayServers(o)); };
  d[21] = [](const msgpack::object& o) { return DumpOf(UnpackRelayList(o)); };
  d[107] = [](const msgpack::object& o) { return DumpOf(UnpackVersionRsp(o)); };
  for (int32_t id : {114, 119}) d[id] = [id](const msgpack::object& o) { return DumpOf(UnpackSdcardState(o, id)); };
  d[1002] = [](const msgpack::object& o) { return DumpOf(UnpackReportSmsPhoneRsp(o)); };
  for (int32_t id : {1006, 1013, 1015}) d[id] = [id](const msgpack::object& o) { return DumpOf(UnpackLoginRsp(o, id)); };
  for (int32_t id : {1009, 20001}) d[id] = [id](const msgpack::object& o) { return DumpOf(UnpackIntMsg(o, id)); };
  d[1019] = [](const msgpack::object& o) { return DumpOf(UnpackUnbindRsp(o)); };
  d[1025] = [](const msgpack::object& o) { return DumpOf(UnpackAccountRsp(o)); };
  d[1029] = [](const msgpack::object& o) { return DumpOf(UnpackDevListRsp(o)); };
  d[1035] = [](const msgpack::object& o) { return DumpOf(UnpackMsgListRsp(o)); };
  d[1037] = [](const msgpack::object& o) { return DumpOf(UnpackGetMsgByTimeRsp(o)); };
  d[1039] = [](const msgpack::object& o) { return DumpOf(UnpackClearMsgRsp(o)); };
  d[1041] = [](const msgpack::object& o) { return DumpOf(UnpackIgnoreMsgRsp(o)); };
  d[1043] = [](const msgpack::object& o) { return DumpOf(UnpackSysMsgRsp(o)); };
  d[1045] = [](const msgpack::object& o) { return DumpOf(UnpackDelMsgByCidRsp(o)); };
  for (int32_t id : {1057, 1059}) d[id] = [id](const msgpack::object& o) { return DumpOf(UnpackCameraSettingsRsp(o, id)); };
  d[1064] = [](const msgpack::object& o) { return DumpOf(UnpackDevUpdate(o)); };
  d[1065] = [](const msgpack::object& o) { return DumpOf(UnpackCidMsg(o)); };
  d[1066] = [](const msgpack::object& o) { return DumpOf(UnpackPushRsp(o)); };
  d[1067] = [](const msgpack::object& o) { return DumpOf(UnpackDevStatus(o)); };
  d[1070] = [](const msgpack::object& o) { return DumpOf(UnpackGetBoorBellCallListRsp(o)); };
  d[1086] = [](const msgpack::object& o) { return DumpOf(UnpackDelDoorBellCallInfoRsp(o)); };
  d[1105] = [](const msgpack::object& o) { return DumpOf(UnpackClientMagGetWarnRsp(o)); };
  d[20000] = [](const msgpack::object& o) { return DumpOf(UnpackRobot(o)); };
  // Peer message ids are received too; 4, 6, 8 and 12 share the list record and pass no id.
  for (int32_t id : {4, 6, 8, 12}) d[id] = [](const msgpack::object& o) { return DumpOf(UnpackIntList(o)); };
  d[7] = [](const msgpack::object& o) { return DumpOf(UnpackDisconnect(o)); };
  for (int32_t id : {22, 23}) d[id] = [](const msgpack::object& o) { return DumpOf(UnpackSetupV2(o)); };
  d[24] = [](const msgpack::object& o) { return DumpOf(UnpackSdp(o)); };
  d[10] = [](const msgpack::object& o) { return DumpOf(UnpackReverseCall(o)); };
  d[25] = [](const msgpack::object& o) { return DumpOf(UnpackIntPairList(o)); };
  // Requests 9, 11 and 14 appear here as received messages too, read with their own unpack
  // functions.
  d[9] = [](const msgpack::object& o) { return DumpOf(UnpackAudioSetting(o)); };
  d[11] = [](const msgpack::object& o) { return DumpOf(UnpackPlayVideoByTime(o)); };
  d[14] = [](const msgpack::object& o) { return DumpOf(UnpackGetVideoList(o)); };
  return d;
}

TEST(SignalCatalogTest, EveryReceivedMessageConvertsAsTheReferenceSays) {
  auto decoders = Decoders();
  std::set<int32_t> fullIds;
  // Each row holds the name, the message hex and either the expected Dump text or "badcast".
  for (const auto& row : LoadCatalogFixture("catalog_decode.txt")) {
    ASSERT_EQ(row.size(), 3u);
    const std::string& name = row[0];
    // std::stoi takes the leading digits of the name, so "1013_full" maps to decoder 1013.
    const int32_t id = std::stoi(name);
    if (name.find("_full") != std::string::npos) fullIds.insert(id);
    auto it = decoders.find(id);
    ASSERT_NE(it, decoders.end()) << "no decoder for " << name;
    msgpack::object_handle handle = DecodeOne(FromHex(row[1]));
    // A badcast row must throw msgpack::type_error whose text is "bad cast"; if it converts
    // instead, the produced dump is reported as the failure.
    if (row[2] == "badcast") {
      try {
        std::string got = it->second(handle.get());
        ADD_FAILURE() << name << " converted to " << got;
      } catch (const msgpack::type_error& e) {
        EXPECT_STREQ(e.what(), "bad cast") << name;
      }
    } else {
      std::string got;
      // got stays empty if the call throws, so the equality check below fails too.
      EXPECT_NO_THROW(got = it->second(handle.get())) << name;
      EXPECT_EQ(got, row[2]) << name;
    }
  }
  // Each decoder needs a row with "_full" in its name, giving a complete example of its layout.
  for (const auto& [id, unused] : decoders) EXPECT_TRUE(fullIds.count(id)) << "no full example of " << id;
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// The fields other code reads by name sit where the layout puts them.
msgpack::object_handle Fixture(const std::string& name) {
  // Reads the whole fixture file on each call and returns the first row with that exact name.
  for (const auto& row : LoadCatalogFixture("catalog_decode.txt")) {
    if (row[0] == name) return DecodeOne(FromHex(row[1]));
  }
  // On a missing name the test is marked failed and an empty handle is returned.
  ADD_FAILURE() << "no fixture " << name;
  return msgpack::object_handle();
}

// The expected values come from the full examples in catalog_decode.txt; each check ties a member
// name to a wire position.
TEST(SignalCatalogTest, NamedFieldsOfTheFullExamples) {
  // No id passed, so the default 1013 is preset, matching the fixture.
  MsgLoginRsp login = UnpackLoginRsp(Fixture("1013_full").get());
  EXPECT_EQ(login.callerId, "caller-7");
  EXPECT_EQ(login.localId, "local-9");
  EXPECT_EQ(login.number, 6);
  ASSERT_EQ(login.groups.size(), 1u);
  const MsgDevGroup& group = login.groups[0];
  EXPECT_EQ(group.value1, 1);
  EXPECT_EQ(group.name, "home");
  EXPECT_EQ(group.value4, 4);
  ASSERT_EQ(group.devices.size(), 2u);
  const MsgDevEntry& dev = group.devices[0];
  EXPECT_EQ(dev.cid, kCid);
  EXPECT_EQ(dev.text4, "x");
  EXPECT_EQ(dev.os, 17);
  EXPECT_EQ(dev.netType, 1);
  EXPECT_EQ(dev.netName, "wifi");
  EXPECT_EQ(dev.version, "1.2.3");
  EXPECT_EQ(dev.hasSdcard, 1);
  EXPECT_EQ(dev.number, 9);
  EXPECT_EQ(dev.value17, 255);
  // The second device carries a negative float, -1.25, which converts exactly.
  EXPECT_EQ(group.devices[1].float12, -1.25f);

  MsgCameraSettingsRsp cam = UnpackCameraSettingsRsp(Fixture("1059_full").get());
  EXPECT_EQ(cam.msgId, 1059);
  EXPECT_EQ(cam.cid, kCid);
  EXPECT_EQ(cam.text, "night");
  EXPECT_EQ(cam.flag0, 1);
  // value1 -1 fits the int64 field unchanged, and value2 keeps all of (1 << 33) + 5 in the record.
  EXPECT_EQ(cam.value1, -1);
  EXPECT_EQ(cam.value2, (int64_t{1} << 33) + 5);
  EXPECT_EQ(cam.value3, 3);
  EXPECT_EQ(cam.value6, 6);
  EXPECT_EQ(cam.value7, 7);
  EXPECT_EQ(cam.value9, 9);
  EXPECT_EQ(cam.flag2, 2);
  EXPECT_EQ(cam.value10, -10);

  MsgDevStatus status = UnpackDevStatus(Fixture("1067_full").get());
  // The device's cid arrives as the header's caller, not as a payload field.
  EXPECT_EQ(status.caller, kCid);
  EXPECT_EQ(status.sysVersion, "sys-3");
  // The full 64-bit value stays in the record; its lower 32 bits are 7.
  EXPECT_EQ(status.value1, (int64_t{1} << 32) + 7);
  EXPECT_EQ(status.total, int64_t{1} << 34);
  EXPECT_EQ(status.used, int64_t{1} << 30);
  EXPECT_EQ(status.floatValue, 0.75f);
  EXPECT_EQ(status.mac, "00:11:22:33:44:55");

  MsgAccountRsp account = UnpackAccountRsp(Fixture("1025_full").get());
  EXPECT_EQ(account.text4, "t4");
  EXPECT_EQ(account.text2, "t2");
  EXPECT_EQ(account.text3, "t3");
  // The flags are compared as zero or non-zero rather than as exact values.
  EXPECT_EQ(account.flag1 != 0, true);
  EXPECT_EQ(account.flag2 != 0, false);

  MsgVersionRsp version = UnpackVersionRsp(Fixture("107_full").get());
  EXPECT_EQ(version.hasNewVersion, 1);
  EXPECT_EQ(version.url, "http://dl/v2");
  EXPECT_EQ(version.version, "1.4.0.8");
  EXPECT_EQ(version.extraValue, 3);
  EXPECT_EQ(version.extraText, "note");

  MsgPushRsp push = UnpackPushRsp(Fixture("1066_full").get());
  // The entry fields sit in the MsgMsgEntry base, reached through this reference.
  const MsgMsgEntry& entry = push;
  EXPECT_EQ(entry.msgType, 11);
  EXPECT_EQ(entry.title, "title");
  // An empty picture name keeps its slot in the list.
  EXPECT_EQ(entry.pictures, (std::vector<std::string>{"p1.jpg", "p2.jpg", ""}));
  EXPECT_EQ(entry.number2, 6);
  EXPECT_EQ(entry.os, 17);
  EXPECT_EQ(entry.float19, 3.0f);

  MsgSdcardState card = UnpackSdcardState(Fixture("114_full").get());
  EXPECT_EQ(card.present, 1);
  EXPECT_EQ(card.total, int64_t{1} << 36);
  EXPECT_EQ(card.used, int64_t{1} << 35);

  MsgServerConfig config = UnpackServerConfig(Fixture("18_full").get());
  EXPECT_EQ(config.keepAlive, 60);
  ASSERT_EQ(config.settings.size(), 3u);
  EXPECT_EQ(config.settings[0].name, "upload");

  // ToRobotMsg turns the unpacked record into the RobotMsg that MakeRobotMsg takes for sending.
  RobotMsg robot = ToRobotMsg(UnpackRobot(Fixture("20000_full").get()));
  EXPECT_TRUE(robot.ack);
  EXPECT_EQ(robot.sn, 42);
  EXPECT_EQ(robot.text, "hello");
}

}  // namespace
}  // namespace tavrin
