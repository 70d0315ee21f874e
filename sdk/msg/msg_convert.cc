// Strict scalar conversions; see msg_convert.h.
#include "sdk/msg/msg_convert.h"

#include <limits>

#include <msgpack.hpp>

namespace tavrin {
namespace {

// Range-checked integer conversion: positive integers arrive as u64,
// negative ones as i64 (msgpack-c normalises 0xd0-0xd3 holding a
// non-negative value to the positive type).
template <class I>
I ToInteger(const msgpack::object& obj) {
  if (obj.type == msgpack::type::POSITIVE_INTEGER) {
    if (obj.via.u64 > static_cast<uint64_t>(std::numeric_limits<I>::max())) ThrowBadCast();
    return static_cast<I>(obj.via.u64);
  }
  if (obj.type == msgpack::type::NEGATIVE_INTEGER) {
    if constexpr (std::numeric_limits<I>::is_signed) {
      if (obj.via.i64 < static_cast<int64_t>(std::numeric_limits<I>::min())) ThrowBadCast();
      return static_cast<I>(obj.via.i64);
    }
  }
  ThrowBadCast();
}

double ToFloat(const msgpack::object& obj) {
  if (obj.type != msgpack::type::FLOAT32 && obj.type != msgpack::type::FLOAT64) ThrowBadCast();
  return obj.via.f64;
}

}  // namespace

void ThrowBadCast() { throw MsgBadCast(); }

void MsgConvert(const msgpack::object& obj, int64_t& out) { out = ToInteger<int64_t>(obj); }
void MsgConvert(const msgpack::object& obj, int32_t& out) { out = ToInteger<int32_t>(obj); }
void MsgConvert(const msgpack::object& obj, int16_t& out) { out = ToInteger<int16_t>(obj); }
void MsgConvert(const msgpack::object& obj, int8_t& out) { out = ToInteger<int8_t>(obj); }
void MsgConvert(const msgpack::object& obj, uint64_t& out) { out = ToInteger<uint64_t>(obj); }
void MsgConvert(const msgpack::object& obj, uint32_t& out) { out = ToInteger<uint32_t>(obj); }
void MsgConvert(const msgpack::object& obj, uint16_t& out) { out = ToInteger<uint16_t>(obj); }
void MsgConvert(const msgpack::object& obj, uint8_t& out) { out = ToInteger<uint8_t>(obj); }

void MsgConvert(const msgpack::object& obj, bool& out) {
  if (obj.type != msgpack::type::BOOLEAN) ThrowBadCast();
  out = obj.via.boolean;
}

void MsgConvert(const msgpack::object& obj, float& out) {
  // A float 64 beyond the float range becomes an infinity, as IEEE narrowing
  // does; the explicit branch keeps the cast itself in range.
  const double v = ToFloat(obj);
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) {
    out = std::numeric_limits<float>::infinity();
  } else if (v < -kMax) {
    out = -std::numeric_limits<float>::infinity();
  } else {
    out = static_cast<float>(v);
  }
}
void MsgConvert(const msgpack::object& obj, double& out) { out = ToFloat(obj); }

void MsgConvert(const msgpack::object& obj, std::string& out) {
  if (obj.type != msgpack::type::STR) ThrowBadCast();
  out.assign(obj.via.str.ptr, obj.via.str.size);
}

}  // namespace tavrin
