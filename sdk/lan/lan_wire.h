// The LAN datagram format: a fixed header (magic 0x4D4A, message id, a
// 16-byte cid and, for ids with bit 0x1000, an 18-byte MAC text) followed by
// a body of fixed-width fields. Integers are big-endian; texts are fixed
// fields, zero-filled when shorter and cut when longer, read up to their
// first zero byte. There is no length field: a reader checks every field
// against the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/include/lan_settings.h"  // the protocol's ports

namespace tavrin {

inline constexpr uint16_t LOCAL_MSG_MAGIC = 0x4D4A;
inline constexpr uint16_t LOCAL_MSG_FACTORY_BIT = 0x1000;
inline constexpr int64_t LOCAL_ONLINE_WINDOW_MS = 10000;
inline constexpr int64_t LOCAL_BROADCAST_INTERVAL_MS = 2000;

inline constexpr size_t kLocalCidBytes = 16;
inline constexpr size_t kLocalMacBytes = 18;
inline constexpr size_t kLocalHeaderBytes = 4 + kLocalCidBytes;
inline constexpr size_t kLocalFactoryHeaderBytes = kLocalHeaderBytes + kLocalMacBytes;
inline constexpr size_t kLocalReceiveBufferBytes = 2048;

// Message ids (LocalMsgId).
enum LocalMsgId : uint16_t {
  kLocalPing = 0x0000,
  kLocalPingAck = 0x0001,
  kLocalWifiScanReq = 0x0002,
  kLocalWifiScanAck = 0x0003,
  kLocalDoSetWifi = 0x0004,
  kLocalDoSetWifiAck = 0x0005,
  kLocalApSet = 0x0006,
  kLocalDoSetWifiSwitch = 0x000A,
  kLocalDoSetWifiSwitchAck = 0x000B,  // also do_set_wifi_state_ack
  kLocalDoSetWifiState = 0x000C,
  kLocalSetServer = 0x000D,
  kLocalSetTimezone = 0x000E,
  kLocalSetLanguage = 0x0010,
  kLocalDoorbellRing = 0x0011,
  kLocalIgnored30 = 0x0012,
  kLocalFactory1 = 0x1001,
  kLocalFactory2 = 0x1002,
  kLocalFPing = 0x1004,
  kLocalFUpgrade = 0x1006,
  kLocalFPlay = 0x1007,
  kLocalFPlayStop = 0x1008,
  kLocalFPingAck = 0x100E,
  kLocal3gTest = 0x1012,
  kLocalFactory13 = 0x1013,
  kLocalFileTransReq = 0x1100,
  kLocalFileTransStopReq = 0x1101,
  kLocalFileTransRsp = 0x1102,
  kLocalRetransFileReq = 0x1103,
  kLocalFileTransFinishRsp = 0x1104,
  kLocalRefuseFilesTransReq = 0x1105,
};

inline constexpr bool IsFactoryMsgId(uint16_t id) { return (id & LOCAL_MSG_FACTORY_BIT) != 0; }

// Appends fields in wire form.
class LanWriter {
 public:
  void U16(uint16_t v);
  void U32(uint32_t v);
  // A fixed text field of `width` bytes.
  void Text(std::string_view text, size_t width);
  // The header: magic, id, cid and, for factory ids, the mac.
  void Header(uint16_t id, std::string_view cid, std::string_view mac);
  void Append(std::string_view bytes) { out_.append(bytes); }
  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads fields in order from a received datagram; every read checks the
// bytes left and fails (false, nothing consumed) when too few remain.
class LanReader {
 public:
  LanReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  // A fixed text field up to its first zero byte.
  bool Text(size_t width, std::string* out);
  // All `width` bytes, zero bytes included.
  bool Raw(size_t width, std::string* out);
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The decimal number at the start of `text`, modulo 65536; 0 without digits.
uint16_t LeadingDecimalU16(std::string_view text);

}  // namespace tavrin
