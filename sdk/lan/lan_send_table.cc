// The send table, in the order names are compared (the first equal name
// wins). Each entry converts the array into its record and writes the
// header and body fields in the table's order.
#include "sdk/lan/lan_send_table.h"

#include <string_view>

#include <msgpack/object.hpp>

#include "sdk/lan/lan_messages.h"
#include "sdk/lan/lan_wire.h"
#include "sdk/msg/msg_packer.h"

namespace tavrin {
namespace {

using Encoder = void (*)(const msgpack::object&, LanWriter&);

// Starts from a value-initialized record, so any member ConvertMsg does not set stays zero or
// empty, and returns the record by value.
template <class R>
R Convert(const msgpack::object& obj) {
  R record{};
  ConvertMsg(obj, record);
  return record;
}

// A uint16 as its decimal digits in a fixed 8-byte text.
void DecimalText(LanWriter& w, uint16_t value) { w.Text(std::to_string(value), 8); }

// None of the three ids used with this has the factory bit, so Header writes no mac: 20 header
// bytes plus the value as a big-endian uint32, 24 bytes in all.
template <uint16_t Id>
void CidValue(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanCidValueMsg>(obj);
  w.Header(Id, r.cid, {});
  w.U32(static_cast<uint32_t>(r.value));
}

template <uint16_t Id>
void HeaderOnly(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LocalMsgHeader>(obj);
  w.Header(Id, r.cid, r.mac);
}

// The converted record is discarded and only the conversion's check of the array is kept. The
// header is magic and id with cid (and, for f_ping's factory id, mac) all zero bytes: 20 bytes for
// ping, 38 for f_ping.
template <uint16_t Id>
void ZeroHeader(const msgpack::object& obj, LanWriter& w) {
  Convert<LanNameMsg>(obj);
  w.Header(Id, {}, {});
}

// All three ids that use this carry the factory bit, so the datagram is 38 header bytes, then
// first and second as big-endian uint32s: 46 bytes.
template <uint16_t Id>
void FileTransReq(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<FileTransReqMsg>(obj);
  w.Header(Id, r.cid, r.mac);
  w.U32(r.first);
  w.U32(r.second);
}

// A factory id: 38 header bytes and info cut or zero-filled to 16, always 54 bytes.
void FPingAck(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanFPingAckMsg>(obj);
  w.Header(kLocalFPingAck, r.cid, r.mac);
  w.Text(r.info, 16);
}

// A non-factory id, so no mac: 20 header bytes, two uint16s and three 32-byte texts make 120
// bytes.
void DoSetWifi(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanDoSetWifiMsg>(obj);
  w.Header(kLocalDoSetWifi, r.cid, {});
  w.U16(r.security);
  w.U16(r.pad);
  w.Text(r.ssid, 32);
  w.Text(r.key, 32);
  w.Text(r.account, 32);
}

// The id has no mac in its header, yet the mac text leads the body.
void DoSetWifiSwitch(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanWifiSwitchMsg>(obj);
  w.Header(kLocalDoSetWifiSwitch, r.cid, {});
  w.Text(r.mac, kLocalMacBytes);
  w.U32(r.wifiSwitch);
}

void DoSetWifiState(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanCidMsg>(obj);
  w.Header(kLocalDoSetWifiState, r.cid, {});
}

// 20 header bytes, four uint16s and one 32-byte text: 60 bytes.
void WifiScanAck(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanWifiScanAckMsg>(obj);
  w.Header(kLocalWifiScanAck, r.cid, {});
  w.U16(r.a);
  w.U16(r.b);
  w.U16(static_cast<uint16_t>(r.c));
  w.U16(r.d);
  w.Text(r.t, 32);
}

void SetLanguage(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanHeaderValueMsg>(obj);
  w.Header(kLocalSetLanguage, r.cid, {});
  w.U32(static_cast<uint32_t>(r.value));
}

// Port 8080, for example, goes out as "8080" followed by four zero bytes; the datagram is 68
// bytes.
void SetServer(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanSetServerMsg>(obj);
  w.Header(kLocalSetServer, r.cid, {});
  w.Text(r.address, 32);
  DecimalText(w, r.packPort);
  DecimalText(w, r.port);
}

// Goes through EncodeFPlayDatagram, so a table-driven f_play and a direct one are byte for byte
// the same.
void FPlay(const msgpack::object& obj, LanWriter& w) {
  const auto r = Convert<LanFPlayMsg>(obj);
  w.Append(EncodeFPlayDatagram(r.cid, r.mac, r.port));
}

struct SendEntry {
  std::string_view name;
  Encoder encode;
  LanOutgoing::Route route;
};

constexpr auto kDest = LanOutgoing::Route::kDestination;
constexpr auto kTable = LanOutgoing::Route::kDeviceTable;

// Only the four file-transfer entries take the device table's route. do_set_wifi_state_ack and
// do_set_wifi_switch_ack both encode with id 0x000B and the same layout.
constexpr SendEntry kSendTable[] = {
    {"ping_ack", &CidValue<kLocalPingAck>, kDest},
    {"ping", &ZeroHeader<kLocalPing>, kDest},
    {"f_ping_ack", &FPingAck, kDest},
    {"f_ping", &ZeroHeader<kLocalFPing>, kDest},
    {"do_set_wifi_ack", &CidValue<kLocalDoSetWifiAck>, kDest},
    {"do_set_wifi", &DoSetWifi, kDest},
    {"do_set_wifi_switch_ack", &CidValue<kLocalDoSetWifiSwitchAck>, kDest},
    {"do_set_wifi_switch", &DoSetWifiSwitch, kDest},
    {"do_set_wifi_state_ack", &CidValue<kLocalDoSetWifiSwitchAck>, kDest},
    {"do_set_wifi_state", &DoSetWifiState, kDest},
    {"wifi_scan_ack", &WifiScanAck, kDest},
    {"wifi_scan_req", &HeaderOnly<kLocalWifiScanReq>, kDest},
    {"set_language", &SetLanguage, kDest},
    {"set_server", &SetServer, kDest},
    {"f_play", &FPlay, kDest},
    {"f_play_stop", &HeaderOnly<kLocalFPlayStop>, kDest},
    {kFileTransReq, &FileTransReq<kLocalFileTransReq>, kTable},
    {kRetransFileReq, &FileTransReq<kLocalRetransFileReq>, kTable},
    {kRefuseFilesTransReq, &FileTransReq<kLocalRefuseFilesTransReq>, kTable},
    {kFileTransStopReq, &HeaderOnly<kLocalFileTransStopReq>, kTable},
};

}  // namespace

// The port twice, joined by a colon; the receiver reads the first.
std::string EncodeFPlayDatagram(const std::string& cid, const std::string& mac, uint16_t port) {
  // Port 554, for example, gives "554:554" zero-filled to 256 bytes after the 38-byte factory
  // header: 294 bytes.
  LanWriter w;
  w.Header(kLocalFPlay, cid, mac);
  const std::string text = std::to_string(port);
  w.Text(text + ":" + text, 256);
  return w.Take();
}

// Header only, 38 bytes, the same bytes as the table's f_play_stop entry.
std::string EncodeFPlayStopDatagram(const std::string& cid, const std::string& mac) {
  LanWriter w;
  w.Header(kLocalFPlayStop, cid, mac);
  return w.Take();
}

// A linear scan of kSendTable by exact name. A fresh writer is made for the match, so a throwing
// conversion returns nothing half-built.
LanOutgoing EncodeLocalMsg(const msgpack::object& obj) {
  LanOutgoing out;
  out.name = UnpackLocalMsgName(obj);
  for (const SendEntry& entry : kSendTable) {
    if (entry.name != out.name) continue;
    LanWriter w;
    entry.encode(obj, w);
    out.route = entry.route;
    // The array is converted a second time as a bare header only to pick up cid, which the caller
    // needs to find the device's address.
    if (entry.route == LanOutgoing::Route::kDeviceTable) out.cid = Convert<LocalMsgHeader>(obj).cid;
    out.bytes = w.Take();
    return out;
  }
  // The name is not listed: the whole array is re-encoded as msgpack with no LAN header, and cid
  // stays empty.
  out.route = LanOutgoing::Route::kRawMsgpack;
  out.bytes = PackMsgObject(obj);
  return out;
}

}  // namespace tavrin
