// The server-message dispatcher: a table from signalling message id to one
// handler each, which converts the message, updates the entry object's state
// under its lock and raises the QztCallback event after the lock is released.
#include "sdk/api/server_message_dispatcher.h"

#include <msgpack/object.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "base/http_url.h"
#include "base/ip_address.h"
#include "base/logging.h"
#include "sdk/api/device_type_codes.h"
#include "sdk/api/request_send.h"
#include "sdk/api/sdk_record_mapping.h"
#include "sdk/msg/msg_conversion_budget.h"
#include "sdk/msg/signal_answers.h"

namespace tavrin {

namespace {

// Prefix of every log line the dispatcher writes.
constexpr char kTag[] = "QZTAPI|";

// All but the last four characters of a phone number hidden.
std::string MaskPhone(const std::string& phone) {
  // The output keeps the input's length. Only numbers longer than four characters show their last
  // four: "12345678" gives "****5678", while "1234" gives "****" and an empty number gives an
  // empty string.
  std::string masked(phone.size(), '*');
  for (size_t i = phone.size() > 4 ? phone.size() - 4 : phone.size(); i < phone.size(); ++i) masked[i] = phone[i];
  return masked;
}

// Clamps into 0..65535 before narrowing: -5 gives 0 and 70000 gives 65535.
uint16_t HeartbeatSeconds(int32_t value) {
  return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, std::numeric_limits<uint16_t>::max()));
}

}  // namespace

// Holds references only, so the state, conductor and callback slot must outlive the dispatcher.
// The callback slot is atomic, so another thread may swap the receiver while messages are handled.
ServerMessageDispatcher::ServerMessageDispatcher(SdkState& state, Conductor& conductor,
                                                 const std::atomic<QztCallback*>& callback)
    : state_(state), conductor_(conductor), callback_(callback) {}

// A message that does not convert throws a msgpack type error out of here:
// the signalling connection catches it and logs the message it dropped.
bool ServerMessageDispatcher::OnServerMessage(const MsgHeader& header, const msgpack::object& object) {
  // The budget lives for the whole Handle call, so each unpack a handler makes for this message is
  // made while it exists.
  MsgConversionBudget budget(object);
  return Handle(header, object);
}

bool ServerMessageDispatcher::KnownDevice(const std::string& cid) {
  // Only the yes or no leaves the lock; another device list may remove the device right after, so
  // callers get a snapshot.
  const bool known = state_.Locked([&](SdkStateFields& s) { return s.devices.count(cid) != 0; });
  if (!known) TAVRIN_LOG(LS_ERROR) << kTag << "dev:" << cid << " not exist";
  return known;
}

void ServerMessageDispatcher::AnswerFailed(const char* what, int32_t ret) {
  TAVRIN_LOG(LS_WARNING) << kTag << what << ret;
  // The receiver gets kErrorAnswerFailed only; the server's ret appears in the log alone.
  if (QztCallback* cb = callback()) cb->OnError(kErrorAnswerFailed);
}

void ServerMessageDispatcher::ReportDevices() {
  // Both containers are copied under the lock and handed over after release, so a later list
  // rebuild cannot change what the receiver holds.
  auto [devices, groups] = state_.Locked([](SdkStateFields& s) { return std::make_pair(s.devices, s.deviceGroups); });
  TAVRIN_LOG(LS_INFO) << kTag << "OnReprotQztDevices";
  if (QztCallback* cb = callback()) cb->OnReprotQztDevices(std::move(devices), std::move(groups));
}

void ServerMessageDispatcher::ReportStatus(const DeviceStatus& status, const char* line) {
  TAVRIN_LOG(LS_INFO) << kTag << line;
  if (QztCallback* cb = callback()) cb->OnUpdateDevStatus(status);
}

void ServerMessageDispatcher::OnLoginResult(const MsgLoginRsp& answer) {
  AccountInfo fresh;
  int32_t code = kLoginSuccess;
  if (answer.ret == 0) {
    fresh.number = answer.number;
    fresh.text1 = answer.localId;
    fresh.callerId = answer.callerId;
  } else {
    // Ret 22 gets its own result code; any other nonzero ret gives kLoginFailed.
    code = answer.ret == 22 ? kLoginServerResult22 : kLoginFailed;
  }
  // A failed answer keeps the last good one: its caller id still names this
  // client in the requests of a login that stays up.
  state_.Locked([&](SdkStateFields& s) {
    if (answer.ret == 0) {
      s.loggedIn = true;
      s.loginAnswer = answer;
    }
    // The account is replaced on every login answer: on failure with an empty record, so fields an
    // earlier account answer filled are cleared either way.
    s.account = fresh;
  });
  if (answer.ret == 0) {
    TAVRIN_LOG(LS_INFO) << kTag << "SetLocalID: " << answer.localId;
    // The conductor is told outside the lock, and only on success.
    conductor_.SetLocalID(answer.localId, answer.callerId);
  }
  TAVRIN_LOG(LS_INFO) << kTag << "OnLoginResult";
  // A failed login reports an empty caller id.
  if (QztCallback* cb = callback()) cb->OnLoginResult(code, fresh.callerId);
}

void ServerMessageDispatcher::RequestDeviceDetails() {
  std::string callerId;
  std::vector<std::string> online;
  state_.Locked([&](SdkStateFields& s) {
    // Masks are cleared in the same lock hold that reads the device list, so masks kept from the
    // previous list are dropped before the new batch is built.
    s.relayMasks.clear();
    callerId = s.callerId();
    for (const auto& [cid, device] : s.devices) {
      // Devices with netType 0 or 3 are not asked; 0 is also what an offline message sets.
      if (device.status.netType != 0 && device.status.netType != 3) online.push_back(cid);
    }
  });
  std::vector<std::string> requests;
  // Three packed requests per online device: 10 online devices give a batch of 30.
  requests.reserve(online.size() * 3);
  for (const std::string& cid : online) {
    MsgHeader relayMask(kMsgGetRelayMask);
    requests.push_back(PackWithHeader(relayMask, callerId, cid));
    MsgCidReq settings(kMsgGetCameraSettings);
    settings.cid = cid;
    requests.push_back(PackWithHeader(settings, callerId, cid));
    MsgHeader settingsV2(kMsgGetCameraSettingsV2);
    requests.push_back(PackWithHeader(settingsV2, callerId, cid));
  }
  // They wait behind the user's own requests; a newer list's batch replaces them.
  conductor_.SendBackground(requests);
}

// One handler per server message id; ids that share a layout share a handler.
bool ServerMessageDispatcher::Handle(const MsgHeader& header, const msgpack::object& object) {
  using Handler = void (ServerMessageDispatcher::*)(const MsgHeader&, const msgpack::object&, QztCallback*);
  struct Entry {
    int32_t msgId;
    Handler handler;
  };
  // Handlers are found by a linear search in table order; an id absent from the table returns
  // false and no handler runs.
  static constexpr Entry kHandlers[] = {
      {kMsgKeepAliveRsp, &ServerMessageDispatcher::OnKeepAlive},
      {kMsgHistoryError, &ServerMessageDispatcher::OnHistoryError},
      {kMsgVideoList, &ServerMessageDispatcher::OnVideoList},
      {kMsgDoorBellCall, &ServerMessageDispatcher::OnDoorBellCall},
      {kMsgServerConfig, &ServerMessageDispatcher::OnServerConfig},
      {kMsgRelayServers, &ServerMessageDispatcher::OnRelayServers},
      {kMsgRelayMask, &ServerMessageDispatcher::OnRelayMask},
      {kMsgOtherClientAnswer, &ServerMessageDispatcher::OnOtherClientAnswer},
      {kMsgMustReLogin, &ServerMessageDispatcher::OnMustReLogin},
      {kMsgVersionRsp, &ServerMessageDispatcher::OnVersion},
      {kMsgSdcardChanged, &ServerMessageDispatcher::OnSdcardChanged},
      {kMsgFormatSdcardRsp, &ServerMessageDispatcher::OnFormatSdcard},
      {kMsgRegisterCodeRsp, &ServerMessageDispatcher::OnRegisterCode},
      {kMsgUserRegisterRsp, &ServerMessageDispatcher::OnLoginAnswer},
      {kMsgUserLoginRsp, &ServerMessageDispatcher::OnLoginAnswer},
      {kMsgLoginWithSessionRsp, &ServerMessageDispatcher::OnLoginAnswer},
      {kMsgLogoutByServer, &ServerMessageDispatcher::OnLogoutByServer},
      {kMsgBindDevRsp, &ServerMessageDispatcher::OnBindDev},
      {kMsgUnbindDevRsp, &ServerMessageDispatcher::OnUnbindDev},
      {kMsgAccountRsp, &ServerMessageDispatcher::OnAccount},
      {kMsgDevListRsp, &ServerMessageDispatcher::OnDevList},
      {kMsgMsgListRsp, &ServerMessageDispatcher::OnMsgList},
      {kMsgMsgsByTimeRsp, &ServerMessageDispatcher::OnMsgsByTime},
      {kMsgClearMsgRsp, &ServerMessageDispatcher::OnClearOrIgnoreMsg},
      {kMsgIgnoreMsgRsp, &ServerMessageDispatcher::OnClearOrIgnoreMsg},
      {kMsgSysMsgRsp, &ServerMessageDispatcher::OnSysMsg},
      {kMsgDelMsgByCidRsp, &ServerMessageDispatcher::OnDelMsgByCid},
      {kMsgSetCameraRsp, &ServerMessageDispatcher::OnCameraSettings},
      {kMsgCameraSettingsRsp, &ServerMessageDispatcher::OnCameraSettings},
      {kMsgDevUpdate, &ServerMessageDispatcher::OnDevUpdateOrOffline},
      {kMsgDevOffline, &ServerMessageDispatcher::OnDevUpdateOrOffline},
      {kMsgServerPush, &ServerMessageDispatcher::OnServerPush},
      {kMsgDevStatus, &ServerMessageDispatcher::OnDevStatus},
      {kMsgCallerListRsp, &ServerMessageDispatcher::OnCallerList},
      {kMsgDelCallerRsp, &ServerMessageDispatcher::OnDelCaller},
      {kMsgDoorSensorRsp, &ServerMessageDispatcher::OnDoorSensor},
      {kMsgRobotSend, &ServerMessageDispatcher::OnRobotSend},
      {kMsgRobotAck, &ServerMessageDispatcher::OnRobotAck},
  };
  const auto* entry = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                   [&](const Entry& e) { return e.msgId == header.msgId; });
  // The callback is read once per message and passed to the handler, but AnswerFailed and
  // ReportDevices read the slot again when they run.
  if (entry == std::end(kHandlers)) return false;
  (this->*entry->handler)(header, object, callback());
  return true;
}

void ServerMessageDispatcher::OnKeepAlive(const MsgHeader&, const msgpack::object&, QztCallback*) {
  // A heartbeat answer: known, nothing to do.
}

void ServerMessageDispatcher::OnHistoryError(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const MsgInt2 m = UnpackInt2Msg(object);
  // A value2 of 0 raises no event.
  if (m.value2 == 0) return;
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateHistoryErrorCode : " << m.value2;
  if (cb) cb->OnUpdateHistoryErrorCode(HistoryError{m.value1, m.value2});
}

void ServerMessageDispatcher::OnVideoList(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  MsgVideoList m = UnpackVideoList(object);
  // Cut before conversion, so at most 65536 segments are copied.
  CapList(m.list, kMaxVideoSegments, "video segment");
  std::vector<VideoSegment> segments;
  segments.reserve(m.list.size());
  for (const MsgVideoSegment& s : m.list) segments.push_back(VideoSegment{s.start, s.length});
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateHistoryVideoList";
  if (cb) cb->OnUpdateHistoryVideoList(std::move(segments));
}

void ServerMessageDispatcher::OnDoorBellCall(const MsgHeader& header, const msgpack::object& object, QztCallback* cb) {
  // A doorbell with an empty callee is dropped before its body is unpacked; the caller must also
  // be a listed device.
  if (header.callee.empty()) return;
  const MsgRetString m = UnpackRetString(object, kMsgDoorBellCall);
  if (!KnownDevice(header.caller)) return;
  DoorBellCallerInfo info;
  info.cid = header.caller;
  info.time = m.ret;
  // The picture is kept only as an http address; other text is dropped with a warning, and an
  // empty text is dropped silently.
  if (rtc::IsHttpUrl(m.text)) {
    info.picture = m.text;
  } else if (!m.text.empty()) {
    TAVRIN_LOG(LS_WARNING) << kTag << "doorbell picture dropped: not a web address";
  }
  TAVRIN_LOG(LS_INFO) << kTag << "OnDoorBellCall: " << info.cid;
  if (cb) cb->OnDoorBellCall(std::move(info));
}

void ServerMessageDispatcher::OnServerConfig(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const MsgServerConfig m = UnpackServerConfig(object);
  // The heartbeat is set even when no settings came; only the first setting is reported.
  conductor_.SetHeartbeatInterval(HeartbeatSeconds(m.keepAlive));
  if (!m.settings.empty()) {
    TAVRIN_LOG(LS_INFO) << kTag << "OnServerConfig";
    if (cb) cb->OnServerConfig(m.settings.front().name, m.settings.front().value);
  }
}

void ServerMessageDispatcher::OnRelayServers(const MsgHeader&, const msgpack::object& object, QztCallback*) {
  MsgRelayServers m = UnpackRelayServers(object);
  CapList(m.addresses, kMaxRelayServers, "relay address");
  CapList(m.ports, kMaxRelayServers, "relay port");
  std::vector<std::string> addresses;
  for (const std::string& text : m.addresses) {
    rtc::IPAddress ip;
    // An address that does not parse leaves an empty string, so addresses stay matched to ports by
    // index. Each list is cut to 64 on its own, so unequal counts from the server stay unequal.
    addresses.push_back(rtc::IPFromString(text, &ip) ? ip.ToString() : std::string());
  }
  TAVRIN_LOG(LS_INFO) << kTag << "UpdateRelayServer";
  conductor_.SetRelayList(addresses, m.ports);
}

void ServerMessageDispatcher::OnRelayMask(const MsgHeader& header, const msgpack::object& object, QztCallback*) {
  MsgRelayMaskList m = UnpackRelayList(object);
  CapList(m.list, kMaxRelayMasks, "relay mask");
  state_.Locked([&](SdkStateFields& s) {
    // Masks for a new cid are refused once 4096 cids hold masks; a cid already held is
    // overwritten. The cid is not checked against the device list.
    if (s.relayMasks.size() >= kMaxListedDevices && s.relayMasks.count(header.caller) == 0) return;
    s.relayMasks[header.caller] = std::move(m.list);
  });
}

void ServerMessageDispatcher::OnOtherClientAnswer(const MsgHeader&, const msgpack::object&, QztCallback* cb) {
  TAVRIN_LOG(LS_INFO) << kTag << "OnOtherClientAnswerCall";
  if (cb) cb->OnOtherClientAnswerCall();
}

void ServerMessageDispatcher::OnMustReLogin(const MsgHeader&, const msgpack::object&, QztCallback* cb) {
  TAVRIN_LOG(LS_INFO) << kTag << "OnMustReLogin";
  if (cb) cb->OnMustReLogin();
}

void ServerMessageDispatcher::OnVersion(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const MsgVersionRsp m = UnpackVersionRsp(object);
  // Only a successful answer that has a new version, a version text and an http url raises the
  // event; each other case only logs.
  if (m.ret != 0) {
    TAVRIN_LOG(LS_ERROR) << kTag << "Check Version Fail.";
  } else if (m.hasNewVersion == 0) {
    TAVRIN_LOG(LS_INFO) << kTag << "no new version available.";
  } else if (m.url.empty() || m.version.empty() || !rtc::IsHttpUrl(m.url)) {
    TAVRIN_LOG(LS_ERROR) << kTag << "no url or version info.";
  } else {
    TAVRIN_LOG(LS_INFO) << kTag << "new version:" << m.version;
    const VersionInfo info{m.extraValue, m.version, m.url, m.extraText};
    if (cb) cb->OnCheckVersionResult(&info);
  }
}

void ServerMessageDispatcher::OnSdcardChanged(const MsgHeader& header, const msgpack::object& object, QztCallback* cb) {
  const MsgSdcardState m = UnpackSdcardState(object, kMsgSdcardChanged);
  TAVRIN_LOG(LS_INFO) << kTag << "SDCard Error:" << m.error << "  " << header.caller;
  // The subtraction is unsigned, so a used value above total wraps: total 100 and used 150 give
  // -50.
  const int64_t freeBytes = static_cast<int64_t>(static_cast<uint64_t>(m.total) - static_cast<uint64_t>(m.used));
  // Unlike a format answer, this message changes no device state and is reported even for an
  // unlisted device.
  if (cb) cb->OnSdcardStatus(header.caller, m.present, m.error, freeBytes);
}

void ServerMessageDispatcher::OnFormatSdcard(const MsgHeader& header, const msgpack::object& object, QztCallback* cb) {
  const MsgSdcardState m = UnpackSdcardState(object, kMsgFormatSdcardRsp);
  DeviceStatus status;
  // The device's status is updated and copied in one lock hold; the copy is reported after
  // release.
  const bool known = state_.Locked([&](SdkStateFields& s) {
    auto it = s.devices.find(header.caller);
    if (it == s.devices.end()) return false;
    DeviceStatus& st = it->second.status;
    st.hasSdcard = m.present != 0;
    st.used = m.used;
    st.total = m.total;
    st.sdcardError = m.error;
    status = st;
    return true;
  });
  if (!known) {
    TAVRIN_LOG(LS_ERROR) << kTag << "dev:" << header.caller << " not exist";
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateDevStatus:" << header.caller;
  if (cb) cb->OnUpdateDevStatus(std::move(status));
}

void ServerMessageDispatcher::OnRegisterCode(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  TAVRIN_LOG(LS_ERROR) << kTag << "MsgReportSmsPhoneRsp";
  const MsgReportSmsPhoneRsp m = UnpackReportSmsPhoneRsp(object);
  TAVRIN_LOG(LS_INFO) << kTag << "get smsPhone , ret=" << m.ret << " ,phone=" << MaskPhone(m.phone);
  // Ret 13 has its own error code and any other nonzero ret gives kErrorAnswerFailed; only ret 0
  // reports the phone.
  if (m.ret == 13) {
    if (cb) cb->OnError(kErrorRegisterCodeResult13);
  } else if (m.ret != 0) {
    if (cb) cb->OnError(kErrorAnswerFailed);
  } else if (cb) {
    cb->OnReprotSmsPhone(m.phone);
  }
}

void ServerMessageDispatcher::OnLoginAnswer(const MsgHeader& header, const msgpack::object& object, QztCallback*) {
  MsgLoginRsp m = UnpackLoginRsp(object, header.msgId);
  m.groups.clear();  // the device list comes only from 1029
  m.settings.clear();
  OnLoginResult(m);
}

void ServerMessageDispatcher::OnLogoutByServer(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const int32_t reason = UnpackIntMsg(object, kMsgLogoutByServer).value;
  // Reasons other than 200, 1007 and 1010 are reported as 0.
  const int32_t code = reason == 200    ? kLogoutReason200
                       : reason == 1007 ? kLogoutReason1007
                       : reason == 1010 ? kLogoutReason1010
                                        : 0;
  TAVRIN_LOG(LS_INFO) << kTag << "OnLogoutByServer";
  if (cb) cb->OnLogoutByServer(code);
}

void ServerMessageDispatcher::OnBindDev(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const MsgRetString m = UnpackRetString(object, kMsgBindDevRsp);
  TAVRIN_LOG(LS_INFO) << kTag << "OnBindResult:";
  if (cb) cb->OnBindResult(m.ret);
}

void ServerMessageDispatcher::OnUnbindDev(const MsgHeader&, const msgpack::object& object, QztCallback*) {
  const MsgUnbindRsp m = UnpackUnbindRsp(object);
  // An unlisted cid is dropped before ret is checked, so a failed answer for it raises no error
  // event.
  if (!KnownDevice(m.cid)) return;
  if (m.ret != 0) {
    AnswerFailed("unBindCid  failed:", m.ret);
    return;
  }
  state_.Locked([&](SdkStateFields& s) {
    for (DevListEntry& group : s.deviceGroups) {
      // Every occurrence of the cid is removed from every group before the device record is
      // erased.
      group.cids.erase(std::remove(group.cids.begin(), group.cids.end(), m.cid), group.cids.end());
    }
    s.devices.erase(m.cid);
  });
  ReportDevices();
}

void ServerMessageDispatcher::OnAccount(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const MsgAccountRsp m = UnpackAccountRsp(object);
  if (m.ret != 0) {
    AnswerFailed("AccountInfo failed:", m.ret);
    return;
  }
  // These fields are merged into the account the last login answer set, which replaces them all
  // again on the next login answer.
  AccountInfo account = state_.Locked([&](SdkStateFields& s) {
    s.account.text2 = m.text2;
    s.account.text4 = m.text4;
    s.account.text3 = m.text3;
    s.account.flag1 = m.flag1 != 0;
    s.account.flag2 = m.flag2 != 0;
    s.account.flag3 = m.flag3 != 0;
    return s.account;
  });
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateAccount";
  if (cb) cb->OnUpdateAccount(std::move(account));
}

void ServerMessageDispatcher::OnDevList(const MsgHeader&, const msgpack::object& object, QztCallback*) {
  const MsgDevListRsp m = UnpackDevListRsp(object);
  if (m.ret != 0) {
    AnswerFailed("OnError: ", m.ret);
    return;
  }
  DeviceMap devices;
  std::list<DevListEntry> groups;
  // The list is built outside the lock and only moved in under it, so the lock is held just for
  // the swap.
  BuildDeviceList(m, devices, groups);
  state_.Locked([&](SdkStateFields& s) {
    s.devices = std::move(devices);
    s.deviceGroups = std::move(groups);
  });
  // Details are requested for the new list before it is reported; RequestDeviceDetails reads it
  // back from the state.
  RequestDeviceDetails();
  ReportDevices();
}

void ServerMessageDispatcher::OnMsgList(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  std::vector<MessageSummary> list;
  // A nonzero ret returns silently here, with no error event, unlike the other answers.
  if (!ToMessageSummaries(object, list)) return;
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateMessage";
  if (cb) cb->OnUpdateMessage(std::move(list));
}

void ServerMessageDispatcher::OnMsgsByTime(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  MsgGetMsgByTimeRsp m = UnpackGetMsgByTimeRsp(object);
  if (m.ret != 0) {
    AnswerFailed("MsgGetMsgByTimeRsp: ", m.ret);
    return;
  }
  CapList(m.messages, kMaxListedMessages, "message");
  std::vector<PushMessage> list;
  list.reserve(m.messages.size());
  for (const MsgMsgEntry& e : m.messages) list.push_back(ToPushMessage(e));
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateMessageInfoByCid :" << m.cid;
  if (cb) cb->OnUpdateMessageInfoByCid(m.cid, list);
}

void ServerMessageDispatcher::OnClearOrIgnoreMsg(const MsgHeader& header, const msgpack::object& object, QztCallback*) {
  // Clear and ignore answers are unpacked by their own layouts and differ only in the log text.
  const int32_t ret = header.msgId == kMsgClearMsgRsp ? UnpackClearMsgRsp(object).ret
                                                      : UnpackIgnoreMsgRsp(object).ret;
  if (ret != 0) {
    AnswerFailed(header.msgId == kMsgClearMsgRsp ? "MsgClearMsgRsp: " : "MsgIgnoreMsgRsp: ", ret);
    return;
  }
  std::string callerId;
  // The caller id and the login check come from one lock hold, so the request is built only while
  // connected and logged in.
  if (!state_.Locked([&](SdkStateFields& s) {
        callerId = s.callerId();
        return s.LoginGuard();
      })) {
    TAVRIN_LOG(LS_WARNING) << kTag << "It't not login !";
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "GetMsgContents";
  MsgHeader request(kMsgGetMsgContents);
  // The send's result is not checked, and the request names no party.
  SendRequest(conductor_, request, callerId, std::string());
}

void ServerMessageDispatcher::OnSysMsg(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  MsgSysMsgRsp m = UnpackSysMsgRsp(object);
  if (m.ret != 0) {
    AnswerFailed("GetSysMsgs: ", m.ret);
    return;
  }
  CapList(m.messages, kMaxListedMessages, "system message");
  std::vector<PushMessage> list;
  list.reserve(m.messages.size());
  // Every system entry takes the answer's cid.
  for (const MsgSysMsgEntry& e : m.messages) list.push_back(ToSysPushMessage(e, m.cid));
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateSysMessage :";
  if (cb) cb->OnUpdateSysMessage(list);
}

void ServerMessageDispatcher::OnDelMsgByCid(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  MsgDelMsgByCidRsp m = UnpackDelMsgByCidRsp(object);
  if (m.ret != 0) {
    AnswerFailed("MsgDelMsgByCidRsp: ", m.ret);
    return;
  }
  CapList(m.times, kMaxListedMessages, "deleted message");
  // Only a deleteFlag of exactly 1 counts as true.
  DelMsgInfo info{m.cid, std::move(m.times), m.deleteFlag == 1};
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateDelMsg: " << info.cid;
  if (cb) cb->OnUpdateDelMsg(std::move(info));
}

void ServerMessageDispatcher::OnCameraSettings(const MsgHeader& header, const msgpack::object& object, QztCallback* cb) {
  const MsgCameraSettingsRsp m = UnpackCameraSettingsRsp(object, header.msgId);
  CameraSettings settings;
  const bool known = state_.Locked([&](SdkStateFields& s) {
    auto it = s.devices.find(m.cid);
    if (it == s.devices.end()) return false;
    ApplyCameraSettings(m, it->second.cameraSettings);
    settings = it->second.cameraSettings;
    return true;
  });
  if (!known) {
    TAVRIN_LOG(LS_ERROR) << kTag << "dev:" << m.cid << " not exist";
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateCameraSettings";
  if (cb) cb->OnUpdateCameraSettings(std::move(settings));
}

void ServerMessageDispatcher::OnDevUpdateOrOffline(const MsgHeader& header, const msgpack::object& object, QztCallback*) {
  std::string cid;
  MsgDevUpdate update;
  // Only a device update carries version and network; an offline message carries the cid alone.
  if (header.msgId == kMsgDevUpdate) {
    update = UnpackDevUpdate(object);
    cid = update.cid;
  } else {
    cid = UnpackCidMsg(object, kMsgDevOffline).cid;
  }
  DeviceStatus status;
  const bool known = state_.Locked([&](SdkStateFields& s) {
    auto it = s.devices.find(cid);
    if (it == s.devices.end()) return false;
    DeviceInfo& d = it->second;
    d.status.cid = cid;
    if (header.msgId == kMsgDevUpdate) {
      d.version = update.version;
      d.status.netType = update.netType;
      d.status.netName = update.netName;
    } else {
      // An offline device gets netType 0, which also leaves it out of the next round of detail
      // requests.
      d.status.netType = 0;
    }
    status = d.status;
    return true;
  });
  if (!known) {
    TAVRIN_LOG(LS_ERROR) << kTag << "dev:" << cid << " not exist";
    return;
  }
  ReportStatus(status, "OnUpdateDevStatus");
}

void ServerMessageDispatcher::OnServerPush(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const PushMessage message = ToPushMessage(UnpackPushRsp(object));
  TAVRIN_LOG(LS_INFO) << kTag << "OnServerPushMessage: " << message.cid;
  if (cb) cb->OnServerPushMessage(message);
}

void ServerMessageDispatcher::OnDevStatus(const MsgHeader& header, const msgpack::object& object, QztCallback*) {
  const MsgDevStatus m = UnpackDevStatus(object);
  DeviceStatus status;
  // The device is found by the header's caller, not by a cid in the body.
  const bool known = state_.Locked([&](SdkStateFields& s) {
    auto it = s.devices.find(header.caller);
    if (it == s.devices.end()) return false;
    ApplyDevStatus(m, it->second);
    status = it->second.status;
    return true;
  });
  if (!known) {
    TAVRIN_LOG(LS_ERROR) << kTag << "dev for:" << header.caller << " not found";
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << " mac:" << m.mac;
  TAVRIN_LOG(LS_INFO) << kTag << " sysVersion:" << m.sysVersion;
  ReportStatus(status, " OnUpdateDevStatus");
}

void ServerMessageDispatcher::OnCallerList(const MsgHeader& header, const msgpack::object& object, QztCallback* cb) {
  MsgGetBoorBellCallListRsp m = UnpackGetBoorBellCallListRsp(object);
  // An unlisted caller is dropped before ret is checked, so its failed answer raises no error
  // event.
  if (!KnownDevice(header.caller)) return;
  if (m.ret != 0) {
    AnswerFailed("MsgGetBoorBellCallListRsp: ", m.ret);
    return;
  }
  CapList(m.callers, kMaxListedMessages, "doorbell caller");
  std::vector<DoorBellCallerInfo> callers;
  callers.reserve(m.callers.size());
  for (const MsgCallerEntry& e : m.callers) {
    DoorBellCallerInfo info;
    info.cid = header.caller;
    // Low 32 bits, read as signed, as for system message times.
    info.time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(e.time)));
    // Non-http pictures are dropped here without a warning.
    if (rtc::IsHttpUrl(e.picture)) info.picture = e.picture;
    info.answered = e.answered == 1;
    callers.push_back(std::move(info));
  }
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateCallerInfos: ";
  if (cb) cb->OnUpdateCallerInfos(std::move(callers));
}

void ServerMessageDispatcher::OnDelCaller(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const MsgDelDoorBellCallInfoRsp m = UnpackDelDoorBellCallInfoRsp(object);
  if (m.ret != 0) {
    AnswerFailed("MsgDelDoorBellCallInfoRsp: ", m.ret);
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateDelCallerInfo";
  if (cb) cb->OnUpdateDelCallerInfo();
}

void ServerMessageDispatcher::OnDoorSensor(const MsgHeader& header, const msgpack::object& object, QztCallback* cb) {
  const MsgClientMagGetWarnRsp m = UnpackClientMagGetWarnRsp(object);
  if (m.ret != 0) {
    AnswerFailed("MsgClientMagGetWarnRsp: ", m.ret);
    return;
  }
  DoorSensorSettings settings;
  const bool known = state_.Locked([&](SdkStateFields& s) {
    auto it = s.devices.find(header.caller);
    if (it == s.devices.end()) return false;
    it->second.doorSensor.enabled = m.alarm != 0;
    settings = it->second.doorSensor;
    return true;
  });
  if (!known) {
    TAVRIN_LOG(LS_ERROR) << kTag << "dev:" << header.caller << " not exist";
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "OnUpdateDoorSensorSettings";
  if (cb) cb->OnUpdateDoorSensorSettings(std::move(settings));
}

void ServerMessageDispatcher::OnRobotSend(const MsgHeader& header, const msgpack::object& object, QztCallback* cb) {
  MsgRobot m = UnpackRobot(object);
  // Targets are cut by the relay-mask bound of 1024.
  CapList(m.targets, kMaxRelayMasks, "robot target");
  TAVRIN_LOG(LS_INFO) << kTag << "Robot recv msg ,sn: " << m.sn;
  // When asked, the ack goes back to the sender before the event is raised; its send result is not
  // checked.
  if (m.ack == 1) {
    MsgInt ack(kMsgRobotAck);
    ack.value = m.sn;
    // The caller id is copied under the lock and the send runs after release.
    const std::string callerId = state_.Locked([](SdkStateFields& s) { return s.callerId(); });
    SendRequest(conductor_, ack, callerId, header.caller);
  }
  if (cb) cb->OnRobotTransmitMsg(ToRobotMsg(m));
}

void ServerMessageDispatcher::OnRobotAck(const MsgHeader&, const msgpack::object& object, QztCallback* cb) {
  const int32_t sn = UnpackIntMsg(object, kMsgRobotAck).value;
  TAVRIN_LOG(LS_INFO) << kTag << "Robot recv ack ,sn: " << sn;
  if (cb) cb->OnRobotMsgAck(sn);
}

}  // namespace tavrin
