// The receive handlers of the common set (ids without bit 0x1000) and the
// factory set. Log lines start with the tag "FactoryWorker|" or with the
// name of the worker's function that handles the message, so a line shows
// where in the worker it was written.
#include "sdk/lan/lan_receive_handlers.h"

#include "base/log_sampler.h"
#include "sdk/lan/lan_messages.h"
#include "sdk/lan/lan_wire.h"
#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_fields.h"

namespace tavrin {
namespace {

constexpr char kTag[] = "FactoryWorker|";
constexpr uint16_t kFPlayFirstPort = 8880;

// Holds what the header gave: the id, the cid and, for factory ids only, the mac. from and sink
// point at HandleLocalDatagram's arguments and are valid only during that call.
struct Datagram {
  uint16_t id = 0;
  std::string cid;
  std::string mac;
  const rtc::SocketAddress* from = nullptr;
  LanReceiveSink* sink = nullptr;

  template <class R>
  void Deliver(const R& record) const {
    // Packs the record and hands it to the sink together with the sender's address.
    sink->DeliverLocalMsg(*from, PackMsg(record));
  }
  // Builds a header record from this datagram's cid and mac; the mac stays empty for common ids,
  // which never read it.
  LocalMsgHeader Head(const char* name) const {
    LocalMsgHeader h(name);
    h.cid = cid;
    h.mac = mac;
    return h;
  }
};

template <class R>
R WithHead(const Datagram& d, const char* name) {
  // R is value-initialized, then its LocalMsgHeader base is overwritten with the datagram's
  // header, so R must derive from LocalMsgHeader.
  R r{};
  static_cast<LocalMsgHeader&>(r) = d.Head(name);
  return r;
}

// Any LAN host can send every kind of datagram short at will: each failed
// read is logged through a sampler of its own (`failureLog`), so that a
// flood of one kind hides no other.
void CidValue(const Datagram& d, LanReader& in, const char* name, const char* failure, LogSampler& failureLog) {
  uint32_t value = 0;
  if (!in.U32(&value)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, failureLog) << kTag << failure;
    return;
  }
  // The 32-bit field is reinterpreted as signed, so FFFFFFFF is delivered as -1.
  d.Deliver(LanCidValueMsg{name, d.cid, static_cast<int32_t>(value)});
}

// Works like CidValue, but the record carries the full header, mac included, and the failure line
// names the worker function instead of the tag.
void HeaderValue(const Datagram& d, LanReader& in, const char* name, const char* function, const char* failure,
                 LogSampler& failureLog) {
  uint32_t value = 0;
  if (!in.U32(&value)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, failureLog) << function << ": " << failure;
    return;
  }
  auto r = WithHead<LanHeaderValueMsg>(d, name);
  r.value = static_cast<int32_t>(value);
  d.Deliver(r);
}

void WifiScanAck(const Datagram& d, LanReader& in) {
  // The cid stays empty, because this record never takes the datagram's cid.
  LanWifiScanAckMsg r{"wifi_scan_ack", "", 0, 0, 0, 0, {}};
  uint16_t c = 0;
  // Reads stop at the first short field. c is read unsigned and cast below, so FFFD becomes -3; t
  // is taken raw, NUL padding included.
  if (!in.U16(&r.a) || !in.U16(&r.b) || !in.U16(&c) || !in.U16(&r.d) || !in.Raw(32, &r.t)) {
    static LogSampler failureLog;
    TAVRIN_LOG_SAMPLED(LS_ERROR, failureLog) << kTag << "invalid wifi scan rsp";
    return;
  }
  r.c = static_cast<int16_t>(c);
  d.Deliver(r);
}

void SetWifi(const Datagram& d, LanReader& in) {
  constexpr char kFn[] = "FactoryWorker::OnSetWifiReq: ";
  auto r = WithHead<LanWifiSetMsg>(d, "wifi_set");
  // pad is read only to step past it; the record has no field for it.
  uint16_t pad = 0;
  const char* failure = nullptr;
  // Only the first short field is named, and one sampler serves all five failures.
  if (!in.U16(&r.security)) {
    failure = "failed to read security";
  } else if (!in.U16(&pad)) {
    failure = "failed to read pad";
  } else if (!in.Text(32, &r.ssid)) {
    failure = "failed to read ssid";
  } else if (!in.Text(32, &r.key)) {
    failure = "failed to read key";
  } else if (!in.Text(32, &r.account)) {
    failure = "failed to read account";
  }
  if (failure) {
    static LogSampler failureLog;
    TAVRIN_LOG_SAMPLED(LS_ERROR, failureLog) << kFn << failure;
    return;
  }
  d.Deliver(r);
}

void SetServer(const Datagram& d, LanReader& in) {
  constexpr char kFn[] = "FactoryWorker::HandleCommMsg: ";
  // One sampler per field, so a flood of short addresses does not hide short ports.
  static LogSampler addressLog, packPortLog, portLog;
  auto r = WithHead<LanSetServerMsg>(d, "set_server");
  std::string text;
  if (!in.Text(32, &r.address)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, addressLog) << kFn << "failed to read server address";
    return;
  }
  if (!in.Text(8, &text)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, packPortLog) << kFn << "failed to read server pack port";
    return;
  }
  // Only the leading digits count: "80:x" gives 80, and the test expects "99999" to give 34463.
  r.packPort = LeadingDecimalU16(text);
  if (!in.Text(8, &text)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, portLog) << kFn << "failed to read server port";
    return;
  }
  r.port = LeadingDecimalU16(text);
  d.Deliver(r);
}

void HandleCommMsg(const Datagram& d, LanReader& in) {
  // One sampler per failing id, each a function-local static shared by every call.
  static LogSampler pongLog, setWifiAckLog, switchLog, timeZoneLog, languageLog;
  switch (d.id) {
    case kLocalPing:
      // The ping record carries only its name, so any cid that was read is dropped.
      return d.Deliver(LanNameMsg{"ping"});
    case kLocalPingAck:
      return CidValue(d, in, "ping_ack", "failed to read pong.net", pongLog);
    case kLocalWifiScanReq:
      return d.Deliver(d.Head("wifi_scan_req"));
    case kLocalWifiScanAck:
      return WifiScanAck(d, in);
    case kLocalDoSetWifi:
      return SetWifi(d, in);
    case kLocalDoSetWifiAck:
      return CidValue(d, in, "do_set_wifi_ack", "invalid setwifi rsp message", setWifiAckLog);
    case kLocalApSet:
      return d.Deliver(d.Head("ap_set"));
    case kLocalDoSetWifiSwitch:
      return HeaderValue(d, in, "wifi_switch", "FactoryWorker::OnWifiSwitchReq", "failed to read switch", switchLog);
    case kLocalDoSetWifiState:
      return d.Deliver(d.Head("wifi_state"));
    case kLocalSetServer:
      return SetServer(d, in);
    case kLocalSetTimezone:
      return HeaderValue(d, in, "set_tz", "FactoryWorker::OnSetTimezone", "failed to read time zone", timeZoneLog);
    case kLocalSetLanguage:
      return HeaderValue(d, in, "set_language", "FactoryWorker::OnSetLanguage", "failed to read language",
                         languageLog);
    case kLocalDoorbellRing:
      return d.Deliver(d.Head(kDoorbellRing));
    case kLocalIgnored30: {
      static LogSampler ignoredLog;
      TAVRIN_LOG_SAMPLED(LS_INFO, ignoredLog) << "FactoryWorker::HandleCommMsg: ignore3.0 msg:" << d.id;
      return;
    }
    default: {
      static LogSampler unknownIdLog;
      TAVRIN_LOG_SAMPLED(LS_ERROR, unknownIdLog) << "FactoryWorker::HandleCommMsg:  err id:" << d.id;
    }
  }
}

// f_upgrade and f_play carry a 256-byte text.
bool ReadUrl(LanReader& in, std::string* text) {
  if (in.Text(256, text)) return true;
  // Shared by f_upgrade and f_play, so both count against one limit.
  static LogSampler shortUrlLog;
  TAVRIN_LOG_SAMPLED(LS_ERROR, shortUrlLog) << kTag << "failed to read url";
  return false;
}

// file_trans_stop_req, file_trans_rsp and file_trans_finish_rsp: only from
// the address the last file request for the cid went to.
bool FromDeviceAddress(const Datagram& d, const char* name) {
  // Only the ip is compared, not the port.
  const std::string ip = d.from->ipaddr().ToString();
  if (d.sink->IsFileRequestAddress(d.cid, ip)) return true;
  static LogSampler notFromDeviceLog;  // any LAN host can forge these at will
  TAVRIN_LOG_SAMPLED(LS_WARNING, notFromDeviceLog) << kTag << "drop " << name << " of cid " << d.cid << " from " << ip
                         << ": not where the file request went";
  return false;
}

// The sender is checked before the body is read: a host the request did not
// go to is refused as such, whatever it sent.
void FileTransAnswer(const Datagram& d, LanReader& in, const char* name) {
  if (!FromDeviceAddress(d, name)) return;
  uint32_t errorNo = 0;
  if (!in.U32(&errorNo)) {
    static LogSampler failureLog;
    TAVRIN_LOG_SAMPLED(LS_ERROR, failureLog) << kTag << "failed to read error NO.";
    return;
  }
  d.Deliver(MakeFileTransRsp(name, d.cid, errorNo));
}

void HandleFactoryMsg(const Datagram& d, LanReader& in) {
  const std::string ip = d.from->ipaddr().ToString();
  std::string text;
  switch (d.id) {
    // These ids end with neither a delivery nor a log line.
    case kLocalFactory1:
    case kLocalFactory2:
    case kLocalFactory13:
      return;
    case kLocalFPing:
      return d.Deliver(LanNameMsg{"f_ping"});
    case kLocalFUpgrade:
      if (!ReadUrl(in, &text)) return;
      // f_upgrade and 3g_test carry the sender's ip and port, not cid and mac.
      return d.Deliver(LanUpgradeMsg{{"f_upgrade", ip, d.from->port()}, text});
    case kLocalFPlay: {
      if (!ReadUrl(in, &text)) return;
      auto r = WithHead<LanFPlayMsg>(d, "f_play");
      r.ip = ip;
      // firstPort is always this constant. Only port comes from the text, by its leading digits:
      // "1234:1234" gives 1234 and ":1234" gives 0.
      r.firstPort = kFPlayFirstPort;
      r.port = LeadingDecimalU16(text);
      return d.Deliver(r);
    }
    case kLocalFPlayStop:
      return d.Deliver(d.Head("f_play_stop"));
    case kLocalFPingAck:
      // The body is not read and nothing is delivered; an empty cid is refreshed too.
      return d.sink->RefreshDevice(d.cid, ip);
    case kLocal3gTest:
      return d.Deliver(LanSenderMsg{"3g_test", ip, d.from->port()});
    case kLocalFileTransStopReq: {
      if (!FromDeviceAddress(d, kFileTransStopReq)) return;
      // Only the cid is set, so the mac stays empty.
      LocalMsgHeader h(kFileTransStopReq);
      h.cid = d.cid;
      return d.Deliver(h);
    }
    case kLocalFileTransRsp:
      return FileTransAnswer(d, in, kFileTransRsp);
    case kLocalFileTransFinishRsp:
      return FileTransAnswer(d, in, kFileTransFinishRsp);
    default: {
      static LogSampler unknownIdLog;
      TAVRIN_LOG_SAMPLED(LS_ERROR, unknownIdLog) << "FactoryWorker::HandleFactoryMsg: unhandle msg id:" << d.id;
    }
  }
}

}  // namespace

void HandleLocalDatagram(const uint8_t* data, size_t size, const rtc::SocketAddress& from, LanReceiveSink& sink) {
  constexpr char kFn[] = "FactoryWorker::OnUDPMessage: ";
  // Any host on the LAN can send junk at will: sampled.
  static LogSampler noMagicLog, noIdLog, noCidLog, badMagicLog, noMacLog;
  LanReader in(data, size);
  uint16_t magic = 0;
  Datagram d;
  d.from = &from;
  d.sink = &sink;
  if (!in.U16(&magic)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, noMagicLog) << kFn << "failed to read magic";
    return;
  }
  if (!in.U16(&d.id)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, noIdLog) << kFn << "failed to read msgid";
    return;
  }
  // A ping may come without its cid.
  if (!in.Text(kLocalCidBytes, &d.cid) && d.id != kLocalPing) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, noCidLog) << kFn << "failed to read cid";
    return;
  }
  if (magic != LOCAL_MSG_MAGIC) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, badMagicLog) << kFn << "invalid magic:" << magic;
    return;
  }
  // Common ids never read a mac, so a 20-byte header is complete for them.
  if (!IsFactoryMsgId(d.id)) return HandleCommMsg(d, in);
  if (!in.Text(kLocalMacBytes, &d.mac)) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, noMacLog) << kFn << "failed to read mac";
    return;
  }
  HandleFactoryMsg(d, in);
}

}  // namespace tavrin
