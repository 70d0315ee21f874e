// The server-message dispatcher, fed with messages packed by the fixture
// generator (testdata/gen_api_fixtures.py): the event each message id gives,
// the device list and its follow-up requests (one background batch, which
// the connection paces), the login step, and the state the messages change.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/api/api_test_fixture.h"
#include "sdk/api/device_type_codes.h"
#include "sdk/api/sdk_record_mapping.h"
#include "sdk/msg/msg_object_builder.h"
#include "sdk/msg/msg_packer.h"

namespace tavrin::testing {
namespace {

// One row of the table below: the fixture to feed and the exact event lines it must produce, in
// order. An empty list means that message must report nothing.
struct MessageCase {
  // The packed fixture's name. It is passed to Feed and also used as the SCOPED_TRACE label, so a
  // failing row names itself.
  const char* fixture;
  // Compared whole against events.Take(), so an extra event fails as surely as a missing one.
  std::vector<std::string> events;
};

// After LogIn(): kCid, cid-0002, cid-0003 and cid-0004 are listed.
TEST_F(ApiTest, EveryMessageIdGivesItsEvent) {
  // LogIn fills the device list the rows rely on. The rows naming cid-none depend on that cid not
  // being listed.
  LogIn();
  // The 1067 row's expected line. Unlike the 119, 1064 and 1065 rows, it carries non-zero trailing
  // values (v1 2, f 0.5 1).
  const std::string status1067 = "OnUpdateDevStatus cid-0001 net 1 wifi sd 1 400/1000 err 0 v1 2 f 0.5 1";
  // The rows run in order against one logged-in state. Suffixed fixture names such as _fail,
  // _unknown or _none feed other inputs under the same message id.
  const std::vector<MessageCase> cases = {
      {"3", {}},
      {"13_code", {"OnUpdateHistoryErrorCode -100 7"}},
      {"13_zero", {}},
      {"15", {"OnUpdateHistoryVideoList 1700000000+60 -5+2"}},
      {"16", {"OnDoorBellCall cid-0001 1700000000 'http://pic/1.jpg' 0"}},
      {"16_not_web", {"OnDoorBellCall cid-0001 1700000000 '' 0"}},
      {"16_no_callee", {}},
      {"16_unknown", {}},
      {"18_three", {"OnServerConfig a 1"}},
      {"18_none", {}},
      {"19", {}},
      {"21", {}},
      {"26", {"OnOtherClientAnswerCall"}},
      {"27", {"OnMustReLogin"}},
      {"107", {"OnCheckVersionResult 3 2.0 https://up/x extra"}},
      {"107_ftp", {}},
      {"107_fail", {}},
      {"107_none", {}},
      {"107_no_url", {}},
      {"114", {"OnSdcardStatus cid-0001 1 2 600"}},
      {"119", {"OnUpdateDevStatus cid-0001 net 1 net sd 1 400/1000 err 2 v1 0 f 0 0"}},
      {"1002", {"OnReprotSmsPhone 13800001234"}},
      {"1002_13", {"OnError 18"}},
      {"1002_5", {"OnError 3"}},
      {"1009_1007", {"OnLogoutByServer 12"}},
      {"1009_other", {"OnLogoutByServer 0"}},
      {"1017", {"OnBindResult 4"}},
      {"1019_fail", {"OnError 3"}},
      {"1019_unknown", {}},
      {"1025", {"OnUpdateAccount 77 local-9 a2 a3 a4 caller-7 101"}},
      {"1025_fail", {"OnError 3"}},
      {"1029_fail", {"OnError 3"}},
      {"1035",
       {"OnUpdateMessage {1 1700000000 cid-0001 0 1 8 'e1'} {10 1700000000 cid-0001 1 0 8 'e2'}"
        " {3 1700000000 system 0 0 8 'sys-title'}"}},
      {"1035_fail", {}},
      {"1037",
       {"OnUpdateMessageInfoByCid cid-0001 {6 cid-0001 user 1700000000 e1 e2 6 e3 title http://p/1; e4 13 3}"}},
      {"1037_fail", {"OnError 3"}},
      {"1039_fail", {"OnError 3"}},
      {"1043", {"OnUpdateSysMessage {14 sys  9   0  title http://p;  0 6}"}},
      {"1043_fail", {"OnError 3"}},
      {"1045", {"OnUpdateDelMsg cid-0001 1 5000000000 1"}},
      {"1045_fail", {"OnError 3"}},
      {"1057", {"OnUpdateCameraSettings cid-0001 1 1 -1 3 6 night 7 9 01 -300"}},
      {"1059_unknown", {}},
      {"1064", {"OnUpdateDevStatus cid-0001 net 2 wifi sd 1 400/1000 err 2 v1 0 f 0 0"}},
      {"1065", {"OnUpdateDevStatus cid-0001 net 0 wifi sd 1 400/1000 err 2 v1 0 f 0 0"}},
      {"1066", {"OnServerPushMessage {11 cid-0001 user 1700000000 e1 e2 6 e3 title http://p/1; e4 13 5}"}},
      {"1067", {status1067}},
      {"1067_unknown", {}},
      {"1070", {"OnUpdateCallerInfos {cid-0001 5 'http://p/1' 1} {cid-0001 7 '' 0}"}},
      {"1070_fail", {"OnError 3"}},
      {"1086", {"OnUpdateDelCallerInfo"}},
      {"1086_fail", {"OnError 3"}},
      {"1105", {"OnUpdateDoorSensorSettings cid-0001 1"}},
      {"1105_fail", {"OnError 3"}},
      {"20000", {"OnRobotTransmitMsg u1, 1 42 hi"}},
      {"20001", {"OnRobotMsgAck 42"}},
      {"999", {}},
  };
  // Take is called after every Feed, and each row expects only its own events, so nothing from an
  // earlier row may be left over.
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    Feed(c.fixture);
    EXPECT_EQ(callback_.events.Take(), c.events);
  }
  // The log checks run after the whole table, so each asserts only that some row wrote the line,
  // here the cid-none rows.
  EXPECT_TRUE(Logged("QZTAPI|dev:cid-none not exist"));
  EXPECT_TRUE(Logged("QZTAPI|dev for:cid-none not found"));
  // The unhandled id 999 gives no event but is logged with its header written as a packed array.
  EXPECT_TRUE(Logged("QZTAPI|not handled:[999, \"\", \"\", 1]"));
  // The 1002 row logs its phone number masked down to the last four digits. The next line checks
  // that the full number is never logged.
  EXPECT_TRUE(Logged("QZTAPI|get smsPhone , ret=0 ,phone=*******1234"));
  EXPECT_FALSE(Logged("13800001234"));
  // Written by one of the 107 rows that give no event.
  EXPECT_TRUE(Logged("QZTAPI|no url or version info."));
  // A message that does not convert leaves as a type error, for the
  // signalling connection to log and drop; nothing is reported.
  EXPECT_THROW(Feed("1013_bad_cast"), msgpack::type_error);
  EXPECT_TRUE(callback_.events.Take().empty());
}

// Messages whose effect is a conductor call or an outgoing send, checked through the recorded
// calls and sent texts.
TEST_F(ApiTest, MessagesThatTalkBackToTheConductorOrServer) {
  LogIn();
  Feed("18_three");
  Feed("18_none");
  // The relay addresses are bracketed whatever their host, including IPv6 and an empty host.
  Feed("19");
  EXPECT_EQ(conductor_->calls.Take(),
            (std::vector<std::string>{"SetHeartbeatInterval 45", "SetHeartbeatInterval 30",
                                      "SetRelayList [127.0.0.5]:8000 [::1]:8001 []:8002"}));
  Feed("19_many");  // a relay list past the bound is cut to it
  // The cut list still arrives as one SetRelayList call. The entry ending :9063 is kept and the
  // one ending :9064 is gone, which places the cut between them.
  const std::vector<std::string> many = conductor_->calls.Take();
  ASSERT_EQ(many.size(), 1u);
  EXPECT_NE(many[0].find("[127.0.0.64]:9063"), std::string::npos);
  EXPECT_EQ(many[0].find(":9064"), std::string::npos);
  Feed("20000");  // asks for an acknowledgement
  Feed("20000_no_ack");
  // Only 20000 sends anything: an acknowledgement with id 20001 to caller-9 carrying message
  // number 42. The _no_ack variant sends nothing.
  EXPECT_EQ(SentTexts(), std::vector<std::string>{"[20001,\"\",\"caller-9\",42]"});
  Feed("1039");  // the message contents are asked again
  Feed("1041");
  // SentTexts returns only the sends made since its previous call, which is why 1039 and 1041 show
  // just their two 1034 requests.
  EXPECT_EQ(SentTexts(), (std::vector<std::string>{"[1034,\"caller-7\",\"\"]", "[1034,\"caller-7\",\"\"]"}));
}

// Logs in by hand rather than through LogIn, so the device list is not yet fed when 21 arrives.
TEST_F(ApiTest, DeviceListKeepsTheFirstOfACidAndAsksOnlineDevicesForDetails) {
  Event(SERVER_CONNECTED);
  Feed("login_ok");
  Feed("21");  // masks from before the list are dropped by it
  // Clear discards what login and 21 recorded, so the checks below see only what 1029 gives.
  Clear();
  Feed("1029");
  // Each cid is reported once in the device part. The groups list their members afterwards, so
  // cid-0001 appears under both home and office.
  EXPECT_EQ(callback_.events.Take(),
            std::vector<std::string>{"OnReprotQztDevices cid-0001 cid-0002 cid-0003 cid-0004 |"
                                     " home:cid-0001,cid-0002, office:cid-0001,cid-0003,cid-0004,"});
  const auto devices = callback_.devices();
  // kCid sits in both groups. Its entry keeps the values of the first one met, the home group's
  // number 11.
  const DeviceInfo& first = devices.at(kCid);
  EXPECT_EQ(first.number, 11);  // the home group's entry, not the office one's
  EXPECT_EQ(first.type, 1);
  EXPECT_EQ(first.os, 0);
  EXPECT_EQ(first.status.netType, 1);
  EXPECT_TRUE(first.status.hasSdcard);
  EXPECT_TRUE(first.status.hasText);
  // The camera-settings and door-sensor records of a listed device carry its cid.
  EXPECT_EQ(first.cameraSettings.cid, kCid);
  EXPECT_EQ(first.doorSensor.cid, kCid);
  EXPECT_EQ(devices.at("cid-0004").os, 17);
  EXPECT_EQ(devices.at("cid-0003").os, 6);
  // The home group's four values keep their order from the list.
  const DevListEntry home = callback_.groups().front();
  EXPECT_EQ((std::vector<int32_t>{home.value1, home.value2, home.value3, home.value4}),
            (std::vector<int32_t>{1, 2, 3, 4}));
  // cid-0002 is offline (0) and cid-0003 of net type 3: no follow-ups.
  EXPECT_EQ(SentTexts(), (std::vector<std::string>{
                             "[20,\"caller-7\",\"cid-0001\"]",
                             "[1058,\"caller-7\",\"cid-0001\",\"cid-0001\"]",
                             "[111,\"caller-7\",\"cid-0001\"]",
                             "[20,\"caller-7\",\"cid-0004\"]",
                             "[1058,\"caller-7\",\"cid-0004\",\"cid-0004\"]",
                             "[111,\"caller-7\",\"cid-0004\"]",
                         }));
  // One batch, which waits behind the user's requests and which the next
  // list's batch replaces.
  EXPECT_EQ(conductor_->background.Take(), std::vector<std::string>{"6 requests"});
  // The masks fed in 21 before the list are gone, so the connection config carries an empty relay
  // mask.
  ASSERT_EQ(api_->ConnectCamera(kCid, false), QZT_ERROR_NONE);
  EXPECT_TRUE(conductor_->lastConfig().relayMask.empty());

  Feed("1029_none");  // only os codes the client skips
  // A list with no kept devices still gives a report, with group g and no members.
  EXPECT_EQ(callback_.events.Take(), std::vector<std::string>{"OnReprotQztDevices | g:"});
  EXPECT_TRUE(Logged("QZTAPI|qztdevices.size : 0"));
}

// The 1019 fixture removes kCid from the device part and from both groups, after which GetDevByCid
// no longer finds it.
TEST_F(ApiTest, UnbindAnswerRemovesTheDeviceFromListAndGroups) {
  LogIn();
  Feed("1019");
  EXPECT_EQ(callback_.events.Take(),
            std::vector<std::string>{"OnReprotQztDevices cid-0002 cid-0003 cid-0004 |"
                                     " home:cid-0002, office:cid-0003,cid-0004,"});
  DeviceInfo device;
  EXPECT_EQ(api_->GetDevByCid(kCid, &device), QZT_ERROR_DEV_NOT_FOUND);
}

// A large account's summary answer is kept whole: a device whose summaries
// all come late in it is still reported.
TEST_F(ApiTest, EverySummaryOfALargeAnswerIsReported) {
  // 5000 summaries: 4500 for cid-0001, then 500 for cid-0004, with times 1700000000 plus the
  // index.
  LogIn();
  MsgMsgListRsp answer;
  for (int i = 0; i < 5000; ++i) {
    MsgMsgEntry entry;
    entry.msgType = 1;
    entry.cid = i < 4500 ? "cid-0001" : "cid-0004";
    entry.time = 1700000000 + i;
    answer.messages.push_back(entry);
  }
  msgpack::object_handle handle = Decode(PackMsg(answer));
  // The packed answer goes straight to the entry object's OnMessage, skipping the named fixtures.
  impl_->OnMessage(impl_, handle.get());
  const std::vector<std::string> events = callback_.events.Take();
  ASSERT_EQ(events.size(), 1u);
  size_t reported = 0;
  // Each summary in the event text starts with " {", so counting occurrences counts summaries. The
  // search restarts one past each match.
  for (size_t at = events[0].find(" {"); at != std::string::npos; at = events[0].find(" {", at + 1)) ++reported;
  EXPECT_EQ(reported, 5000u);
  // The last entry, time 1700004999, must be present, so nothing at the tail was dropped.
  EXPECT_NE(events[0].find("1700004999 cid-0004"), std::string::npos);
}

// Summaries converted entry by entry are the ones the full records give,
// and an answer the full conversion refuses is refused the same way.
TEST(MessageSummaries, SameAsFromTheFullRecords) {
  MsgMsgListRsp answer;
  // Each entry's time is its position in the list, so order shows in the text. Every entry carries
  // a non-ASCII userName and value8 7.
  const auto add = [&](int32_t type, const char* cid, int32_t os, const char* text1, const char* text2) {
    MsgMsgEntry entry;
    entry.msgType = type;
    entry.cid = cid;
    entry.os = os;
    entry.time = 1700000000 + static_cast<int32_t>(answer.messages.size());
    entry.text1 = text1;
    entry.text2 = text2;
    entry.value8 = 7;
    entry.userName = "Κάμερα σαλονιού δίπλα στη βιβλιοθήκη";
    answer.messages.push_back(entry);
  };
  // Four message types with varied os codes, including -1, and text in either text1 or text2.
  add(1, "cid-0001", 2, "Motion detected in the garden by the gate", "");
  add(10, "cid-0002", 4, "", "Someone rang");
  add(11, "system", 0, "a system text", "b");
  add(14, "cid-0003", -1, "no device", "");
  const std::string whole = PackMsg(answer);
  // The same entries with ret 5, which both conversions must turn into "refused".
  MsgMsgListRsp refused = answer;
  refused.ret = 5;
  const std::string refusedBytes = PackMsg(refused);

  // Renders one summary per line, so comparing two strings compares every summary field.
  const auto text = [](const std::vector<MessageSummary>& list) {
    std::string out;
    for (const MessageSummary& s : list)
      out += std::to_string(s.msgType) + " " + std::to_string(s.time) + " " + s.cid + " " + std::to_string(s.noDevice) +
             " " + std::to_string(s.deviceType) + " " + std::to_string(s.number) + " " + s.text + "\n";
    return out;
  };
  // change edits the decoded object before conversion; bytes picks which packed answer is decoded.
  struct Case {
    const char* name;
    std::function<void(msgpack::object&)> change;
    const std::string* bytes;
  };
  // A positive integer (3) put where a record or a list is expected.
  msgpack::object notAList;
  notAList.type = msgpack::type::POSITIVE_INTEGER;
  notAList.via.u64 = 3;
  msgpack::object emptyEntry;
  emptyEntry.type = msgpack::type::ARRAY;
  emptyEntry.via.array = {0, nullptr};
  // 100000 empty entries, passed as the list in the budget case.
  std::vector<msgpack::object> emptyEntries(100000, emptyEntry);
  const Case cases[] = {
      {"every kind of entry", [](msgpack::object&) {}, &whole},
      {"refused by the server", [](msgpack::object&) {}, &refusedBytes},
      {"no list", [](msgpack::object& o) { o.via.array.size -= 1; }, &whole},
      {"an entry that is not a record",
       [&](msgpack::object& o) { o.via.array.ptr[o.via.array.size - 1].via.array.ptr[2] = notAList; }, &whole},
      {"a list that is not a list", [&](msgpack::object& o) { o.via.array.ptr[o.via.array.size - 1] = notAList; },
       &whole},
      {"more empty entries than the budget admits",
       [&](msgpack::object& o) {
         // The list is pointed at emptyEntries' buffer, so that vector must outlive the loop that
         // converts it.
         o.via.array.ptr[o.via.array.size - 1].via.array = {static_cast<uint32_t>(emptyEntries.size()),
                                                            emptyEntries.data()};
       },
       &whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoded afresh per case: a copied object shares its array memory with the handle, so edits
    // through ptr would reach the next case.
    msgpack::object_handle handle = Decode(*c.bytes);
    msgpack::object object = handle.get();
    c.change(object);
    // The full records, then their summaries.
    const auto viaRecords = [&](const msgpack::object& answer) {
      std::string result = "threw";
      try {
        const MsgMsgListRsp full = UnpackMsgListRsp(answer);
        std::vector<MessageSummary> list;
        for (const MsgMsgEntry& e : full.messages) list.push_back(ToMessageSummary(e));
        result = full.ret == 0 ? text(list) : "refused";
      } catch (...) {
      }
      return result;
    };
    const std::string expected = viaRecords(object);
    const auto convert = [&](const msgpack::object& answer) {
      std::string actual = "threw";
      try {
        std::vector<MessageSummary> list;
        // ToMessageSummaries returns false for a refused answer and may throw; both outcomes must
        // match the reference.
        actual = ToMessageSummaries(answer, list) ? text(list) : "refused";
      } catch (...) {
      }
      return actual;
    };
    EXPECT_EQ(convert(object), expected);
    // The same answer with its list raw, as a large one arrives.
    const std::string bytes = PackMsgObject(object);
    MsgObjectArena arena;
    msgpack::object_handle raw;
    MsgBuildReport report;
    // The return value is the byte count consumed, which must be the whole buffer.
    ASSERT_EQ(MsgBuildObject(bytes.data(), bytes.size(), bytes.size(), arena, raw, 0, &report), bytes.size());
    const msgpack::object& last = object.via.array.ptr[object.via.array.size - 1];
    // Exactly one raw list is expected when the last element is a non-empty array; otherwise none.
    EXPECT_EQ(report.rawLists, last.type == msgpack::type::ARRAY && last.via.array.size > 0 ? 1u : 0u);
    EXPECT_EQ(convert(raw.get()), expected);
    // Both conversion paths must handle the raw form and agree with the decoded one.
    EXPECT_EQ(viaRecords(raw.get()), expected);
  }
}

// A successful login answer reports caller-7 and hands the local and caller ids to the conductor.
// The failed answers 22 and 5 then report 8 and 9.
TEST_F(ApiTest, LoginAnswerSetsTheLoginAndAFailedOneKeepsTheCallerId) {
  Event(SERVER_CONNECTED);
  Clear();
  Feed("login_ok");
  EXPECT_EQ(callback_.events.Take(), std::vector<std::string>{"OnLoginResult 0 'caller-7'"});
  EXPECT_EQ(conductor_->calls.Take(), std::vector<std::string>{"SetLocalID local-9 caller-7"});
  DeviceInfo device;
  // The login answer's own device does not enter the device list.
  EXPECT_EQ(api_->GetDevByCid("cid-login", &device), QZT_ERROR_DEV_NOT_FOUND);  // the list comes from 1029 only

  Feed("login_22");
  EXPECT_EQ(callback_.events.Take(), std::vector<std::string>{"OnLoginResult 8 ''"});
  Feed("login_5");
  EXPECT_EQ(callback_.events.Take(), std::vector<std::string>{"OnLoginResult 9 ''"});
  // Failed answers make no conductor call.
  EXPECT_TRUE(conductor_->calls.Take().empty());
  // Still logged in, and the requests still name this client.
  EXPECT_EQ(api_->GetAccount(), QZT_ERROR_NONE);
  // The request still names caller-7, so the failed answers kept the caller id.
  EXPECT_EQ(SentTexts(), std::vector<std::string>{"[1024,\"caller-7\",\"\"]"});
  Feed("1025");  // the account was emptied by the failed answers
  // Compared with the 1025 row earlier, the account number, local id and caller id are now empty.
  EXPECT_EQ(callback_.events.Take(), std::vector<std::string>{"OnUpdateAccount 0  a2 a3 a4  101"});

  Feed("1009_1007");  // the server's logout leaves the login flags alone
  // The login flags are untouched, so a request needing login still succeeds.
  EXPECT_EQ(api_->GetMsgContents(), QZT_ERROR_NONE);
  for (const char* answer : {"1006_ok", "1015_ok"}) {
    Feed(answer);
    // back() is used because the 1006 and 1015 answers may report other events before the login
    // result.
    EXPECT_EQ(callback_.events.Take().back(), "OnLoginResult 0 'caller-8'");
  }
}

TEST(DeviceTypeCodesTest, TablesMapEveryCode) {
  // os codes missing from the table (0, 9, -1, 21) map to device type 0.
  const std::vector<std::pair<int32_t, int32_t>> osToType = {
      {5, 1}, {7, 1}, {13, 1}, {18, 1}, {19, 1}, {20, 1}, {4, 2}, {17, 2}, {16, 3},
      {6, 4}, {14, 4}, {15, 5}, {8, 6}, {0, 0}, {9, 0}, {-1, 0}, {21, 0}};
  for (const auto& [os, type] : osToType) EXPECT_EQ(OsToDeviceType(os), type) << os;
  const std::vector<std::pair<int32_t, int32_t>> push = {
      {2, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {9, 9}, {11, 1}, {13, 6}, {14, 10},
      {16, 11}, {17, 12}, {18, 13}, {19, 14}, {1, 0}, {6, 0}, {10, 0}, {12, 0}, {15, 0}, {20, 0}};
  for (const auto& [type, mapped] : push) EXPECT_EQ(MapPushType(type), mapped) << type;
  const std::vector<std::pair<int32_t, int32_t>> callOs = {
      {1, 5}, {2, 6}, {3, 16}, {4, 6}, {5, 15}, {6, 8}, {7, 11}, {0, 5}, {99, 5}};
  for (const auto& [type, os] : callOs) EXPECT_EQ(CallOsForDeviceType(type), os) << type;
}

}  // namespace
}  // namespace tavrin::testing
