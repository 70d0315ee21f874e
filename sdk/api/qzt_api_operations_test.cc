// The entry object's operations: the bytes each request puts on the wire
// (against the catalogue's independently generated fixtures), the guards of
// every state, the login rules, the LAN file-transfer operations, the call
// entry's two roads, the conductor events and the process-wide object.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/message_digest.h"
#include "sdk/api/api_test_fixture.h"
#include "sdk/api/split_string.h"

namespace tavrin::testing {
namespace {

// Fills every LoginInfo field with its own value, so a packed request built from it shows each
// field's place in the fixture; number2 is negative so that the sign is packed as well. The
// register case and the login guards use it.
LoginInfo FullLogin() {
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

// Pairs a catalogue fixture name with the one operation that must put exactly that fixture's bytes
// on the wire.
struct RequestCase {
  const char* fixture;
  std::function<int32_t(QztApi&)> call;
};

// Logging in and then connecting to kCid makes kCid the current peer, which the remote-audio case
// packs. Clear then drops the login and call traffic, so each case's Take sees only its own
// request.
TEST_F(ApiTest, EveryRequestPacksAsTheCatalogueSays) {
  LogIn();
  ASSERT_EQ(api_->ConnectCamera(kCid, false), QZT_ERROR_NONE);  // makes kCid the current peer
  Clear();
  CameraSettings camera;
  camera.cid = kCid;
  camera.flag0 = true;
  // A value this large and the negative value10 below make the compared bytes cover wider integer
  // encodings, not only small positive ones.
  camera.value1 = 100000;
  camera.value2 = -1;
  camera.value3 = 3;
  camera.value4 = 4;
  camera.value5 = 5;
  camera.value6 = 6;
  camera.text = "night";
  camera.value7 = 7;
  camera.value8 = 8;
  camera.value9 = 9;
  camera.flag2 = true;
  camera.value10 = -300;
  // The cases run in this order on one login. GetMsgsByTime passes 4294967296, one past the 32-bit
  // range, so the fixture shows whether the whole 64-bit time is packed. The 40-character alias
  // has the same role for BindDev's text length.
  const std::vector<RequestCase> cases = {
      {"9_audio", [](QztApi& a) { return a.SetAudio(false, false, true); }},
      {"11_play_by_time", [](QztApi& a) { return a.PlayVideoByTime(kCid, 1700000000); }},
      {"14_video_list", [](QztApi& a) { return a.GetVideoList(kCid); }},
      {"100_camera_login",
       [](QztApi& a) { return a.CameraLogin(CameraLoginInfo{kCid, "t1", "t2", "t3", -5, "t4", 300}); }},
      {"106_check_version", [](QztApi& a) { return a.CheckVersion("1.4.0.7", ""); }},
      {"111_camera_settings_v2", [](QztApi& a) { return a.GetCameraSettingsV2(kCid); }},
      {"118_format_sdcard", [](QztApi& a) { return a.FomartCameraSdcard(kCid); }},
      {"1001_register_code", [](QztApi& a) { return a.GetRegisterCode(RegisterCodeInfo{86, "13800000000", 2, "en"}); }},
      {"1005_user_register", [](QztApi& a) { return a.UserRegister(FullLogin()); }},
      {"1014_login_with_session", [](QztApi& a) { return a.LoginWithSession("sess-9", 3, "s1", "1.4.0.7", "s2"); }},
      {"1016_bind_dev",
       [](QztApi& a) { return a.BindDev(kCid, true, "+08:00", std::string(40, 'a'), "00:11:22:33:44:55"); }},
      {"1018_unbind_dev", [](QztApi& a) { return a.UnbindDev(kCid); }},
      {"1024_account", [](QztApi& a) { return a.GetAccount(); }},
      {"1028_dev_list", [](QztApi& a) { return a.RefreshDevList(); }},
      {"1034_msg_contents", [](QztApi& a) { return a.GetMsgContents(); }},
      {"1036_msgs_by_time", [](QztApi& a) { return a.GetMsgsByTime(kCid, 4294967296); }},
      {"1038_clear_msg", [](QztApi& a) { return a.ClearMsgByCid(kCid); }},
      {"1040_ignore_msg", [](QztApi& a) { return a.IgnoreMsg(); }},
      {"1042_sys_msgs", [](QztApi& a) { return a.GetSysMsgs(); }},
      {"1044_del_msg", [](QztApi& a) { return a.DelMsgByCid(DelMsgInfo{kCid, {1700000000, 5000000000, -1}, true}); }},
      {"1056_set_camera", [camera](QztApi& a) { return a.SetCamera(camera); }},
      {"1058_camera_settings", [](QztApi& a) { return a.GetCameraSettings(kCid); }},
      {"1069_caller_list", [](QztApi& a) { return a.GetDoorBellCallerListByTime(kCid, 1700000000, 1700086400); }},
      {"1085_del_caller", [](QztApi& a) { return a.DelDoorBellCallerByTime(kCid, 1700000000); }},
      {"1102_door_sensor", [](QztApi& a) { return a.SetDoorSensor(DoorSensorSettings{kCid, true}); }},
      {"1104_door_sensor_settings", [](QztApi& a) { return a.GetDoorSensorSettings(kCid); }},
      {"20000_robot", [](QztApi& a) { return a.RobotSendMsg(RobotMsg{{"u1", "u2"}, true, 42, "hi"}); }},
      {"1091_logout", [](QztApi& a) { return a.UserLogout(); }},  // last: it ends the login
  };
  // Each case must answer QZT_ERROR_NONE and send exactly one request. The Text forms are compared
  // before the raw bytes, so a mismatch is also reported in that form.
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(c.call(*api_), QZT_ERROR_NONE);
    const std::vector<std::string> sent = conductor_->sent.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Text(sent[0]), Text(CatalogRequest(c.fixture)));
    EXPECT_EQ(sent[0], CatalogRequest(c.fixture));
  }
}

// Only SERVER_CONNECTED has arrived, so the login guard sees a connection and no login. The
// minimal login sets just user, password and version, and must match its own fixture.
TEST_F(ApiTest, LoginSendsThePasswordsDigestOnceAndNeverLogsIt) {
  Event(SERVER_CONNECTED);
  LoginInfo login;
  login.user = "alice";
  login.password = "secret";
  login.version = "1.4.0.7";
  EXPECT_EQ(api_->UserLogin(login), QZT_ERROR_NONE);
  const std::vector<std::string> sent = conductor_->sent.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], CatalogRequest("1012_user_login_minimal"));
  // The plain password must not reach the log.
  EXPECT_FALSE(Logged("secret"));
  // Nor may its MD5 hex digest, which is the form the login request carries.
  EXPECT_FALSE(Logged(rtc::HexEncode(rtc::ComputeMd5(std::string("secret")))));

  LoginInfoV2 v2;
  v2.number1 = 2;
  v2.text1 = "v1";
  v2.text2 = "v2";
  v2.text3 = "v3";
  v2.text4 = "v4";
  v2.text5 = "v5";
  v2.number2 = -9;
  v2.text6 = "v6";
  v2.text7 = "v7";
  v2.text8 = "v8";
  v2.text9 = "bob";
  // No login reply was fed after the first login, so the session is still not logged in and the
  // second-form login is not refused with QZT_ERROR_ALREADY_LOGIN.
  EXPECT_EQ(api_->UserLoginV2(v2), QZT_ERROR_NONE);
  EXPECT_EQ(conductor_->sent.Take(), std::vector<std::string>{CatalogRequest("1107_login_v2")});
}

// Guards in their order: login before device; connection only where asked.
TEST_F(ApiTest, GuardsFailWithTheirCodesAndSendNothing) {
  // One guard case: state brings a freshly created object into a connection or login state, call
  // runs one operation, and code is the answer it must give.
  struct Case {
    const char* what;
    std::function<void(ApiTest&)> state;
    std::function<int32_t(QztApi&)> call;
    int32_t code;
  };
  auto disconnected = [](ApiTest&) {};
  auto connectedOnly = [](ApiTest& t) { t.Event(SERVER_CONNECTED); };
  auto loggedIn = [](ApiTest& t) { t.LogIn(); };
  // A disconnection after login must end the login, so guarded requests answer QZT_ERROR_NOT_LOGIN
  // again.
  auto loggedInThenDropped = [](ApiTest& t) {
    t.LogIn();
    t.Event(SERVER_DISCONNECTED);
  };
  auto reconnected = [](ApiTest& t) {
    t.LogIn();
    t.Event(SERVER_CONNECTED);  // a new connection needs a new login
  };
  // Some cases pin down the guard order. An unknown cid without a login answers
  // QZT_ERROR_NOT_LOGIN, not QZT_ERROR_DEV_NOT_FOUND, so the login guard runs first. ConnectCamera
  // to an unknown cid with no connection answers QZT_ERROR_DEV_NOT_FOUND, because that operation
  // has no login guard ahead of its device lookup. GetDevByCid into null passes the login guard
  // and then fails on its argument.
  const std::vector<Case> cases = {
      {"video list, not logged in", connectedOnly, [](QztApi& a) { return a.GetVideoList(kCid); }, QZT_ERROR_NOT_LOGIN},
      {"video list, unknown cid", loggedIn, [](QztApi& a) { return a.GetVideoList("cid-none"); },
       QZT_ERROR_DEV_NOT_FOUND},
      {"video list, unknown cid, no login", connectedOnly, [](QztApi& a) { return a.GetVideoList("cid-none"); },
       QZT_ERROR_NOT_LOGIN},
      {"remote audio, no login", connectedOnly, [](QztApi& a) { return a.SetAudio(false, true, true); },
       QZT_ERROR_NOT_LOGIN},
      {"account after reconnection", reconnected, [](QztApi& a) { return a.GetAccount(); }, QZT_ERROR_NOT_LOGIN},
      {"messages after disconnection", loggedInThenDropped, [](QztApi& a) { return a.GetMsgContents(); },
       QZT_ERROR_NOT_LOGIN},
      {"login, not connected", disconnected, [](QztApi& a) { return a.UserLogin(FullLogin()); },
       QZT_ERROR_NOT_CONNECTED},
      {"login while logged in", loggedIn, [](QztApi& a) { return a.UserLogin(FullLogin()); },
       QZT_ERROR_ALREADY_LOGIN},
      {"second-form login while logged in", loggedIn, [](QztApi& a) { return a.UserLoginV2(LoginInfoV2()); },
       QZT_ERROR_ALREADY_LOGIN},
      {"register, not connected", disconnected, [](QztApi& a) { return a.UserRegister(FullLogin()); },
       QZT_ERROR_NOT_CONNECTED},
      {"version check, not connected", disconnected, [](QztApi& a) { return a.CheckVersion("1", ""); },
       QZT_ERROR_NOT_CONNECTED},
      {"camera login, not connected", disconnected, [](QztApi& a) { return a.CameraLogin(CameraLoginInfo()); },
       QZT_ERROR_NOT_CONNECTED},
      {"register code, not connected", disconnected, [](QztApi& a) { return a.GetRegisterCode(RegisterCodeInfo()); },
       QZT_ERROR_NOT_CONNECTED},
      {"unbind unknown", loggedIn, [](QztApi& a) { return a.UnbindDev("cid-none"); }, QZT_ERROR_DEV_NOT_FOUND},
      {"camera settings of unknown", loggedIn,
       [](QztApi& a) {
         CameraSettings s;
         s.cid = "cid-none";
         return a.SetCamera(s);
       },
       QZT_ERROR_DEV_NOT_FOUND},
      {"device copy, no login", connectedOnly,
       [](QztApi& a) {
         DeviceInfo d;
         return a.GetDevByCid(kCid, &d);
       },
       QZT_ERROR_NOT_LOGIN},
      {"device copy into null", loggedIn, [](QztApi& a) { return a.GetDevByCid(kCid, nullptr); },
       QZT_ERROR_INVALID_ARGUMENT},
      {"call to unknown device, no login", disconnected, [](QztApi& a) { return a.ConnectCamera("cid-none", true); },
       QZT_ERROR_DEV_NOT_FOUND},
      {"file transfer, not on the LAN", loggedIn, [](QztApi& a) { return a.FileTransReq(kCid, 1, 2); },
       QZT_ERROR_NOT_IN_LAN},
      {"file transfer stop, not on the LAN", loggedIn, [](QztApi& a) { return a.FileTransStopReq(kCid); },
       QZT_ERROR_NOT_IN_LAN},
      {"media from a device not heard on the LAN", loggedIn, [](QztApi& a) { return a.StartRecvMedia(kCid, 5000); },
       QZT_ERROR_NOT_IN_LAN},
      {"recording in the client role", loggedIn, [](QztApi& a) { return a.StartRecord("/tmp", 0); },
       QZT_ERROR_NOT_SUPPORTED},
  };
  // Release and Create give each case a new object, so no login or peer carries over from the case
  // before. Clear runs after the state is set up, so only the call itself is checked. A refused
  // call must neither send a request nor call the conductor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api_->Release();
    Create();
    c.state(*this);
    Clear();
    EXPECT_EQ(c.call(*api_), c.code);
    EXPECT_TRUE(conductor_->sent.Take().empty());
    EXPECT_TRUE(conductor_->calls.Take().empty());
    if (c.code == QZT_ERROR_NOT_LOGIN) {
      // The login guard's warning must be logged with exactly this text whenever the guard
      // refuses.
      EXPECT_TRUE(Logged("QZTAPI|It't not login !"));
    }
  }
}

// With acceptSends false the fake conductor refuses every send. A refused logout answers
// QZT_ERROR_INTERNAL and leaves the login and the device list in place, as the GetDevByCid that
// follows shows.
TEST_F(ApiTest, RefusedSendsGiveInternalErrorAndChangeNothing) {
  LogIn();
  conductor_->acceptSends = false;
  EXPECT_EQ(api_->UserLogout(), QZT_ERROR_INTERNAL);
  DeviceInfo device;
  EXPECT_EQ(api_->GetDevByCid(kCid, &device), QZT_ERROR_NONE);  // still logged in, list kept
  EXPECT_EQ(device.cid, kCid);
  EXPECT_EQ(api_->GetVideoList(kCid), QZT_ERROR_INTERNAL);
  // The unguarded requests report the refusal too; the audio settings never do.
  EXPECT_EQ(api_->RefreshDevList(), QZT_ERROR_INTERNAL);
  EXPECT_EQ(api_->LoginWithSession("s", 1, "", "", ""), QZT_ERROR_INTERNAL);
  EXPECT_EQ(api_->RobotSendMsg(RobotMsg()), QZT_ERROR_INTERNAL);
  // Both audio setters answer QZT_ERROR_NONE even when their remote message is refused.
  EXPECT_EQ(api_->SetAudio(false, true, true), QZT_ERROR_NONE);
  EXPECT_EQ(api_->ClientSetAudio(true, false, true, true), QZT_ERROR_NONE);

  // With sends accepted again, the logout succeeds and ends the login. The device list goes with
  // it: a new connection and a successful login still leave kCid unknown, because nothing has
  // refilled the list.
  conductor_->acceptSends = true;
  EXPECT_EQ(api_->UserLogout(), QZT_ERROR_NONE);
  EXPECT_EQ(api_->GetDevByCid(kCid, &device), QZT_ERROR_NOT_LOGIN);
  Event(SERVER_CONNECTED);
  Feed("login_ok");
  EXPECT_EQ(api_->GetDevByCid(kCid, &device), QZT_ERROR_DEV_NOT_FOUND);  // the list went with the logout
}

// In the client role, recording is refused before the conductor is touched. The object is then
// rebuilt with flag false, which gives mode 1. In that role CameraLogin makes the camera's cid the
// local id in both positions. StartRecord with 0 seconds reaches the conductor as 3600, and only
// after the video directory is set.
TEST_F(ApiTest, CameraRoleSignsInUnderItsCidAndRecordsThroughTheHistory) {
  EXPECT_EQ(api_->StartRecord("/rec", 0), QZT_ERROR_NOT_SUPPORTED);  // client role
  EXPECT_FALSE(api_->IsRecording());
  EXPECT_TRUE(conductor_->calls.Take().empty());

  api_->Release();
  api_ = CreateQztApiWith(false, dir_.path(), settings_, FakeDeps(&conductor_));
  impl_ = static_cast<QztApiImpl*>(api_);
  api_->SetCallback(&callback_);
  Event(SERVER_CONNECTED);
  Clear();
  EXPECT_EQ(api_->CameraLogin(CameraLoginInfo{kCid, "t1", "t2", "t3", 1, "t4", 2}), QZT_ERROR_NONE);
  EXPECT_EQ(conductor_->calls.Take(), std::vector<std::string>{std::string("SetLocalID ") + kCid + " " + kCid});
  EXPECT_EQ(api_->StartRecord("/rec", 0), QZT_ERROR_NONE);
  EXPECT_TRUE(api_->IsRecording());
  EXPECT_EQ(api_->StopRecord(), QZT_ERROR_NONE);
  EXPECT_FALSE(api_->IsRecording());
  EXPECT_EQ(conductor_->calls.Take(),
            (std::vector<std::string>{"SetVideoDir /rec", "StartRecord /rec 3600", "StopRecord"}));
}

// Local audio needs no login and sends nothing; it becomes two conductor calls, mike then speaker.
// After ConnectCamera to cid-0004, ClientSetAudio applies its local pair the same way and sends
// its remote pair as one type-9 message. That message carries the caller id and cid-0004, the last
// camera connected.
TEST_F(ApiTest, LocalAudioWorksWithoutLoginAndRemoteGoesToTheLastCall) {
  EXPECT_EQ(api_->SetAudio(true, true, false), QZT_ERROR_NONE);
  EXPECT_EQ(conductor_->calls.Take(), (std::vector<std::string>{"EnableMike 1", "EnableSpeaker 0"}));
  EXPECT_TRUE(conductor_->sent.Take().empty());

  LogIn();
  api_->ConnectCamera("cid-0004", false);
  Clear();
  EXPECT_EQ(api_->ClientSetAudio(false, true, true, false), QZT_ERROR_NONE);
  EXPECT_EQ(conductor_->calls.Take(), (std::vector<std::string>{"EnableMike 0", "EnableSpeaker 1"}));
  EXPECT_EQ(SentTexts(), std::vector<std::string>{"[9,\"caller-7\",\"cid-0004\",false,true]"});
}

// Announce makes kCid heard on the LAN. The first value, 2^32 + 5, goes out as the 32-bit
// big-endian 5, so only its low 32 bits survive. The requests go straight to the device's LAN
// address, and none passes through the conductor.
TEST_F(ApiTest, FileTransferGoesToTheDevicesLanAddressWithLow32Bits) {
  Announce(kCid);
  EXPECT_TRUE(api_->IsLanOnline(kCid));
  EXPECT_EQ(api_->FileTransReq(kCid, (int64_t{1} << 32) + 5, 7), QZT_ERROR_NONE);
  EXPECT_EQ(api_->RefuseFilesTransReq(kCid, 1, 2), QZT_ERROR_NONE);
  const std::vector<std::string> got = AtDevice();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Head(0x1100, kCid, "") + Be32(5) + Be32(7));
  EXPECT_TRUE(conductor_->sent.Take().empty());
  // Once the fake clock has advanced 10000 ms without the device being heard again, it no longer
  // counts as on the LAN and the transfer is refused.
  clock_.AdvanceMs(10000);
  EXPECT_EQ(api_->FileTransReq(kCid, 1, 2), QZT_ERROR_NOT_IN_LAN);
}

// Media is taken from a heard device's LAN address (a device not heard is
// refused among the guards).
TEST_F(ApiTest, MediaIsReceivedFromTheHeardDevicesLanAddress) {
  // The receive call names the address the device was heard from, not an address given by the
  // caller.
  Announce(kCid);
  EXPECT_EQ(api_->StartRecvMedia(kCid, 5000), QZT_ERROR_NONE);
  EXPECT_EQ(conductor_->calls.Take(), std::vector<std::string>{"StartFactoryMediaRecv cid-0001 from 127.0.0.2"});
}

// The fake binds port 40000 instead of the port drawn from 1025 to 2024. The LAN message must
// carry the bound port, written as "40000:40000" in a 256-byte fixed field, so the device sends to
// where the connection really listens.
TEST_F(ApiTest, LiveViewOfALanDeviceTakesTheLanRoadWithTheBoundPort) {
  LogIn();
  Announce(kCid);
  conductor_->boundPort = 40000;  // the drawn port was taken; the connection bound another
  EXPECT_EQ(api_->ConnectCamera(kCid, true), QZT_ERROR_NONE);
  const uint16_t drawn = conductor_->lastDrawnPort;
  EXPECT_GE(drawn, 1025);
  EXPECT_LE(drawn, 2024);
  EXPECT_EQ(conductor_->calls.Take(), (std::vector<std::string>{"StartFactoryMediaRecv cid-0001 from 127.0.0.2", "GetLocalPort cid-0001"}));
  const std::vector<std::string> got = AtDevice();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Head(0x1007, kCid, "") + Fixed("40000:40000", 256));

  // Playback never takes the LAN road; the peer-to-peer road sets the peer.
  EXPECT_EQ(api_->ConnectCamera(kCid, false), QZT_ERROR_NONE);
  EXPECT_EQ(conductor_->calls.Take(), std::vector<std::string>{"ConnectToPeer cid-0001"});
  EXPECT_TRUE(conductor_->lastConfig().history);

  // Closing a view stops the LAN play as well, whatever road it took.
  EXPECT_EQ(api_->DisconnectCamera(kCid), QZT_ERROR_NONE);
  // One message still reaches the device: the stop of the LAN play, sent even though this view
  // went peer to peer.
  EXPECT_EQ(conductor_->calls.Take(), std::vector<std::string>{"DisconnectPeer cid-0001"});
  ASSERT_EQ(AtDevice().size(), 1u);
}

// Feeding "21" supplies relay masks for cid-0001 only, so only that device's config carries masks.
// For every device type, relay is on and history is off, because each call is realtime. os and
// fastp2p change with the device type.
TEST_F(ApiTest, PeerToPeerCallParametersFollowTheDeviceType) {
  LogIn();
  Feed("21");  // relay masks of cid-0001
  struct Case {
    const char* cid;
    int32_t os;
    bool fastp2p;
    std::vector<uint32_t> masks;
  };
  const std::vector<Case> cases = {
      {"cid-0001", 5, false, {1, 0, 7}},  // type 1
      {"cid-0002", 16, true, {}},         // type 3
      {"cid-0003", 6, true, {}},          // type 4
      {"cid-0004", 6, true, {}},          // type 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cid);
    EXPECT_EQ(api_->ConnectCamera(c.cid, true), QZT_ERROR_NONE);
    const PeerConfig config = conductor_->lastConfig();
    EXPECT_EQ(config.callee, c.cid);
    EXPECT_EQ(config.caller, kCaller);
    EXPECT_TRUE(config.relay);
    EXPECT_FALSE(config.history);
    EXPECT_EQ(config.os, c.os);
    EXPECT_EQ(config.fastp2p, c.fastp2p);
    EXPECT_EQ(config.relayMask, c.masks);
  }
}

// Events with malformed data raise no callback. RECV_DISCONN needs exactly two comma-separated
// fields, so "cam1" and "cam1,3,4" are dropped. NOTIFY_RESOLUTION needs three fields, and a short
// one is logged as an invalid resolution. TRANSPORT_FAILED with null data is dropped. The events
// left unhandled, such as NAT_CHECK_RESULT and MD_ALARM, produce no callback.
TEST_F(ApiTest, ConductorEventsBecomeCallbacks) {
  struct Case {
    int event;
    const char* data;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {SERVER_CONNECTED, nullptr, {"OnServerConnected"}},
      {SERVER_RESOLVE_FAILED, nullptr, {"OnServerDisconnected"}},
      {SERVER_CONNECT_FAILED, nullptr, {"OnServerDisconnected"}},
      {SERVER_DISCONNECTED, nullptr, {"OnServerDisconnected"}},
      {RECV_CALL, "cam1,local-3", {"OnRecvCall cam1,local-3"}},
      {RECV_DISCONN, "cam1,3", {"OnRecvDisconnect cam1 3"}},
      {RECV_DISCONN, "cam1", {}},
      {RECV_DISCONN, "cam1,3,4", {}},
      {NOTIFY_RESOLUTION, "cam1,640,480", {"OnNotifyResolution cam1 640x480"}},
      {NOTIFY_RESOLUTION, "cam1,640", {}},
      {TRANSPORT_READY, "cam1,5000", {"OnTransportReady 9"}},
      {TRANSPORT_FAILED, "cam1,7", {"OnTransportFailed cam1 7"}},
      {TRANSPORT_FAILED, nullptr, {}},
      {NAT_CHECK_RESULT, "x", {}},
      {MD_ALARM, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.event) + " " + (c.data ? c.data : "null"));
    Event(c.event, c.data);
    EXPECT_EQ(callback_.events.Take(), c.events);
  }
  EXPECT_TRUE(Logged("QZTAPI|msg_id:4 not handled"));
  EXPECT_TRUE(Logged("QZTAPI|invalid resolution:cam1,640"));
  // The RTCP stats reach the callback as four values in the order given.
  impl_->OnNotifyRtcp(impl_, RtcpStats{25, 512, 9000, 1700000000});
  EXPECT_EQ(callback_.events.Take(), std::vector<std::string>{"OnNotifyRtcp 25 512 9000 1700000000"});
}

// While an object exists, CreateQztApiWith returns it, ignores its arguments and never calls the
// conductor factory. After Release the next call builds a new object with exactly one factory
// call, and its conductor starts with no recorded calls.
TEST_F(ApiTest, TheProcessWideObjectIsMadeOnceAndAfreshAfterRelease) {
  int made = 0;
  QztApiDeps counting = FakeDeps(&conductor_);
  auto make = counting.createConductor;
  counting.createConductor = [&made, make](auto&&... args) {
    ++made;
    return make(args...);
  };
  EXPECT_EQ(CreateQztApiWith(false, "/elsewhere", settings_, counting), api_);
  EXPECT_EQ(made, 0);
  api_->Release();
  api_ = CreateQztApiWith(true, dir_.path(), settings_, counting);
  impl_ = static_cast<QztApiImpl*>(api_);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(conductor_->calls.Take().empty());  // a fresh conductor
  EXPECT_EQ(api_->Reserved(5, 6), 1);
  EXPECT_EQ(api_->GetSdkVersion(), "2.4.6-16d0cfb45de06ae685666abeb40642932968832a");
}

// A request path may carry the session id (the feedback upload's does): the
// entry object's own lines show the path with it masked. Nothing listens on
// the port, so the requests fail at once.
TEST_F(ApiTest, HttpRequestLinesMaskTheSessionIdOfThePath) {
  // The sessid value appears in the request path. The log lines of both requests must show it as
  // "***", and the id itself must appear nowhere in the log.
  const std::string path = "/index.php?mod=client&act=feedback&sessid=s3ss-9917&content=hello";
  const std::string file = dir_.File("log.zip");
  // HttpPostFile is given a file that exists, so its request is attempted and its line is logged.
  std::ofstream(file) << "zip";
  api_->HttpGet("127.0.0.1", 1, path);
  api_->HttpPostFile("127.0.0.1", 1, path, file);
  EXPECT_TRUE(Logged("HttpGet host:127.0.0.1, port:1, reqPath:/index.php?mod=client&act=feedback&sessid=***&content=hello"));
  EXPECT_TRUE(Logged("HttpPostFile host:127.0.0.1, port:1, reqPath:/index.php?mod=client&act=feedback&sessid=***"));
  EXPECT_FALSE(Logged("s3ss-9917"));
}

// Empty text yields no pieces. Leading and doubled delimiters keep empty pieces, but a trailing
// delimiter adds none, so "," yields one empty piece and "a," yields just "a".
TEST(SplitStringTest, KeepsEmptyPiecesButNotAfterATrailingDelimiter) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {",", {""}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(SplitString(text, ','), pieces) << text;
}

}  // namespace
}  // namespace tavrin::testing
