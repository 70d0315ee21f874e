// The send table: turns one message array into what goes on the wire. A
// listed name becomes a datagram (header and body from the array's
// elements, strictly converted); the four file-transfer names are marked for
// the device table's address; any other name goes out as the array itself,
// re-encoded, with no header.
#pragma once

#include <cstdint>
#include <string>

#include <msgpack/object_fwd.hpp>

namespace tavrin {

struct LanOutgoing {
  enum class Route {
    kDestination,  // a datagram to the caller's destination
    kDeviceTable,  // a datagram to the address the device table holds for cid
    kRawMsgpack,   // the re-encoded array (to the TCP peer when one is connected)
  };
  Route route = Route::kDestination;
  std::string name;
  std::string cid;    // the converted cid (kDeviceTable)
  std::string bytes;  // datagram or msgpack bytes
};

// Throws MsgBadCast when obj is not an array, its name is not a string, or
// an element of a listed message has the wrong type or range.
LanOutgoing EncodeLocalMsg(const msgpack::object& obj);

}  // namespace tavrin

namespace tavrin {

// The direct-play requests to cid: f_play asks for media on `port`.
std::string EncodeFPlayDatagram(const std::string& cid, const std::string& mac, uint16_t port);
std::string EncodeFPlayStopDatagram(const std::string& cid, const std::string& mac);

}  // namespace tavrin
