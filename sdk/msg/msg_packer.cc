// Packer of signalling values; see msg_packer.h.
#include "sdk/msg/msg_packer.h"

#include <bit>
#include <limits>
#include <stdexcept>

#include <msgpack.hpp>

#include "sdk/msg/msg_convert.h"

namespace tavrin {

// buffer_ is declared before packer_, so it is built first and packer_ is bound to a live buffer
// that starts with room for kInitialCapacity bytes.
MsgPacker::MsgPacker() : buffer_(kInitialCapacity), packer_(buffer_) {}

void MsgPacker::PackArray(uint32_t count) { packer_.pack_array(count); }
void MsgPacker::PackMap(uint32_t pairs) { packer_.pack_map(pairs); }
void MsgPacker::PackInt(int64_t value) { packer_.pack_int64(value); }
void MsgPacker::PackUint(uint64_t value) { packer_.pack_uint64(value); }
void MsgPacker::PackBool(bool value) {
  if (value) {
    packer_.pack_true();
  } else {
    packer_.pack_false();
  }
}
void MsgPacker::PackNil() { packer_.pack_nil(); }
// msgpack-c 4's pack_float/pack_double write a float with an integral value
// (1.0, -7.0) as an integer, which a strict float field on the other side
// rejects; so the float forms are written here, always 0xca / 0xcb.
void MsgPacker::PackFloat(float value) {
  // The initializer sets the lead 0xca and zeroes the rest; the loop then writes the bits most
  // significant byte first, so 1.5f (bits 3fc00000) becomes ca 3f c0 00 00.
  char bytes[5] = {static_cast<char>(0xca)};
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<char>(bits >> (24 - 8 * i));
  buffer_.write(bytes, sizeof bytes);
}

void MsgPacker::PackDouble(double value) {
  char bytes[9] = {static_cast<char>(0xcb)};
  // Same big-endian layout as PackFloat over eight bytes behind the lead 0xcb.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  buffer_.write(bytes, sizeof bytes);
}

void MsgPacker::PackString(std::string_view bytes) {
  // The raw header carries at most a 32-bit length, so a longer view is refused before any byte
  // reaches the buffer.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("msgpack raw longer than 4 GiB");
  }
  const auto size = static_cast<uint32_t>(bytes.size());
  // This writes only the raw header for `size`; the body is written separately below.
  packer_.pack_v4raw(size);
  // An empty raw may come with a null pointer (msgpack-c objects): no body.
  if (size > 0) packer_.pack_v4raw_body(bytes.data(), size);
}

void MsgPacker::PackObject(const msgpack::object& obj) {
  switch (obj.type) {
    case msgpack::type::NIL:
      PackNil();
      return;
    case msgpack::type::BOOLEAN:
      PackBool(obj.via.boolean);
      return;
    case msgpack::type::POSITIVE_INTEGER:
      PackUint(obj.via.u64);
      return;
    case msgpack::type::NEGATIVE_INTEGER:
      PackInt(obj.via.i64);
      return;
    case msgpack::type::FLOAT32:
      // A FLOAT32 object holds its value widened into f64, so narrowing it back gives the received
      // 32-bit value and the 0xca form again.
      PackFloat(static_cast<float>(obj.via.f64));
      return;
    case msgpack::type::FLOAT64:
      PackDouble(obj.via.f64);
      return;
    case msgpack::type::STR:
      PackString(std::string_view(obj.via.str.ptr, obj.via.str.size));
      return;
    case msgpack::type::BIN:
      // BIN has no form of its own here: its bytes go out as a raw string, so "ab" becomes a2 61
      // 62.
      PackString(std::string_view(obj.via.bin.ptr, obj.via.bin.size));
      return;
    case msgpack::type::ARRAY:
      PackArray(obj.via.array.size);
      // Elements are packed recursively in order after the header, so the output nests exactly as
      // the object does.
      for (uint32_t i = 0; i < obj.via.array.size; ++i) PackObject(obj.via.array.ptr[i]);
      return;
    case msgpack::type::MAP:
      PackMap(obj.via.map.size);
      for (uint32_t i = 0; i < obj.via.map.size; ++i) {
        PackObject(obj.via.map.ptr[i].key);
        PackObject(obj.via.map.ptr[i].val);
      }
      return;
    default:
      // Every other type, EXT included, has no raw form and is refused here.
      ThrowBadCast();
  }
}

std::string MsgPacker::Take() {
  // The bytes are copied out before clearing, so the returned string stays valid while the packer
  // is reused.
  std::string out(buffer_.data(), buffer_.size());
  buffer_.clear();
  return out;
}

// Each call uses a fresh packer, so nothing carries over between objects.
std::string PackMsgObject(const msgpack::object& obj) {
  MsgPacker packer;
  packer.PackObject(obj);
  return packer.Take();
}

}  // namespace tavrin
