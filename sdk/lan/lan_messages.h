// The LAN messages as message arrays: one record per array layout, each
// with its field list (msg_fields.h), so that the send path's strict
// conversion and the receive path's packing share one declaration. A send
// form and a delivered form share a record where their elements agree.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_fields.h"

namespace tavrin {

// [msg]: ping, f_ping.
struct LanNameMsg {
  std::string msg;
  static constexpr auto Fields() { return MsgFields(&LanNameMsg::msg); }
};

// [msg, cid]: do_set_wifi_state as sent.
struct LanCidMsg {
  std::string msg;
  std::string cid;
  static constexpr auto Fields() { return MsgFields(&LanCidMsg::msg, &LanCidMsg::cid); }
};

// [msg, cid, int32 value]: ping_ack, do_set_wifi_ack and the two 0x000B acks.
struct LanCidValueMsg {
  std::string msg;
  std::string cid;
  int32_t value = 0;
  static constexpr auto Fields() {
    return MsgFields(&LanCidValueMsg::msg, &LanCidValueMsg::cid, &LanCidValueMsg::value);
  }
};

// [msg, cid, mac, int32 value]: set_language; delivered wifi_switch, set_tz.
struct LanHeaderValueMsg : LocalMsgHeader {
  int32_t value = 0;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(), MsgFields(&LanHeaderValueMsg::value));
  }
};

// [msg, cid, mac, uint32 switch]: do_set_wifi_switch as sent.
struct LanWifiSwitchMsg : LocalMsgHeader {
  uint32_t wifiSwitch = 0;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(), MsgFields(&LanWifiSwitchMsg::wifiSwitch));
  }
};

// [msg, cid, uint16 a, uint16 b, int16 c, uint16 d, string t]: wifi_scan_ack.
struct LanWifiScanAckMsg {
  std::string msg;
  std::string cid;
  uint16_t a = 0;
  uint16_t b = 0;
  int16_t c = 0;
  uint16_t d = 0;
  std::string t;
  static constexpr auto Fields() {
    return MsgFields(&LanWifiScanAckMsg::msg, &LanWifiScanAckMsg::cid, &LanWifiScanAckMsg::a,
                     &LanWifiScanAckMsg::b, &LanWifiScanAckMsg::c, &LanWifiScanAckMsg::d,
                     &LanWifiScanAckMsg::t);
  }
};

// [msg, cid, mac, uint16 security, uint16 pad, ssid, key, account]: do_set_wifi.
struct LanDoSetWifiMsg : LocalMsgHeader {
  uint16_t security = 0;
  uint16_t pad = 0;
  std::string ssid;
  std::string key;
  std::string account;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(),
                          MsgFields(&LanDoSetWifiMsg::security, &LanDoSetWifiMsg::pad, &LanDoSetWifiMsg::ssid,
                                    &LanDoSetWifiMsg::key, &LanDoSetWifiMsg::account));
  }
};

// [msg, cid, mac, uint16 security, ssid, key, account]: wifi_set as delivered.
struct LanWifiSetMsg : LocalMsgHeader {
  uint16_t security = 0;
  std::string ssid;
  std::string key;
  std::string account;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(), MsgFields(&LanWifiSetMsg::security, &LanWifiSetMsg::ssid,
                                                              &LanWifiSetMsg::key, &LanWifiSetMsg::account));
  }
};

// [msg, cid, mac, address, uint16 packPort, uint16 port]: set_server.
struct LanSetServerMsg : LocalMsgHeader {
  std::string address;
  uint16_t packPort = 0;
  uint16_t port = 0;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(), MsgFields(&LanSetServerMsg::address,
                                                              &LanSetServerMsg::packPort, &LanSetServerMsg::port));
  }
};

// [msg, cid, mac, ip, uint16 firstPort, uint16 port]: f_play.
struct LanFPlayMsg : LocalMsgHeader {
  std::string ip;
  uint16_t firstPort = 0;
  uint16_t port = 0;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(),
                          MsgFields(&LanFPlayMsg::ip, &LanFPlayMsg::firstPort, &LanFPlayMsg::port));
  }
};

// [msg, cid, mac, info]: f_ping_ack as sent.
struct LanFPingAckMsg : LocalMsgHeader {
  std::string info;
  static constexpr auto Fields() { return MsgFieldsCat(LocalMsgHeader::Fields(), MsgFields(&LanFPingAckMsg::info)); }
};

// [msg, ip, uint16 port]: 3g_test; with url: f_upgrade (the sender's address).
struct LanSenderMsg {
  std::string msg;
  std::string ip;
  uint16_t port = 0;
  static constexpr auto Fields() { return MsgFields(&LanSenderMsg::msg, &LanSenderMsg::ip, &LanSenderMsg::port); }
};

struct LanUpgradeMsg : LanSenderMsg {
  std::string url;
  static constexpr auto Fields() { return MsgFieldsCat(LanSenderMsg::Fields(), MsgFields(&LanUpgradeMsg::url)); }
};

}  // namespace tavrin
