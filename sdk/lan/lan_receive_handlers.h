// Parsing and dispatch of one received LAN datagram: the header checks,
// then one handler per message id that reads its body fields in order and
// delivers the message array. Every read is bounded by the datagram's size;
// a short or unknown datagram is dropped with its log line. The handlers
// keep no state: the device table and delivery belong to the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/socket_address.h"

namespace tavrin {

class LanReceiveSink {
 public:
  virtual ~LanReceiveSink() = default;
  // One message array, encoded, with the datagram's sender.
  virtual void DeliverLocalMsg(const rtc::SocketAddress& from, const std::string& packed) = 0;
  // An f_ping_ack: cid was heard from ip now.
  virtual void RefreshDevice(const std::string& cid, const std::string& ip) = 0;
  // Whether ip is the address last heard for cid. File-transfer answers
  // from any other sender are dropped, so a host on the LAN cannot speak
  // for a device it is not.
  virtual bool IsFileRequestAddress(const std::string& cid, const std::string& ip) = 0;
};

// Handles one datagram of `size` bytes from `from`.
void HandleLocalDatagram(const uint8_t* data, size_t size, const rtc::SocketAddress& from, LanReceiveSink& sink);

}  // namespace tavrin
