// Writes signalling values in the wire's msgpack forms: integers and array
// headers in their shortest form, strings always as raw (0xa0-0xbf, 0xda,
// 0xdb; never 0xd9, bin or ext). Only msgpack-c's primitives are used, since
// its string, byte-vector and object packers write the forms the wire forbids.
// The buffer starts at 8192 bytes and doubles when a write does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <msgpack/object_fwd.hpp>
#include <msgpack/pack.hpp>
#include <msgpack/sbuffer.hpp>

namespace tavrin {

class MsgPacker {
 public:
  static constexpr size_t kInitialCapacity = 8192;

  MsgPacker();
  MsgPacker(const MsgPacker&) = delete;
  MsgPacker& operator=(const MsgPacker&) = delete;

  void PackArray(uint32_t count);
  void PackMap(uint32_t pairs);
  void PackInt(int64_t value);    // shortest form; non-negative values use 0xcc-0xcf
  void PackUint(uint64_t value);  // shortest unsigned form
  void PackBool(bool value);
  void PackNil();
  void PackFloat(float value);    // always 0xca, even for integral values
  void PackDouble(double value);  // always 0xcb
  void PackString(std::string_view bytes);  // raw form; over 4 GiB throws std::length_error

  // Re-encodes a received object in the same forms: strings (and any bin
  // object) as raw, integers shortest, floats as float 32/64 as received.
  // An ext object has no raw form and throws MsgBadCast.
  void PackObject(const msgpack::object& obj);

  const char* data() const { return buffer_.data(); }
  size_t size() const { return buffer_.size(); }

  // The bytes written so far; the packer is left empty for reuse.
  std::string Take();

 private:
  msgpack::sbuffer buffer_;
  msgpack::packer<msgpack::sbuffer> packer_;
};

// Re-encodes one received object (the LAN paths forward what they received).
std::string PackMsgObject(const msgpack::object& obj);

}  // namespace tavrin
