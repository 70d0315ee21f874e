// Strict conversions of received msgpack objects into record fields. Unlike
// msgpack-c's own converters these never coerce: no integer into a float, no
// 0/1 into a bool, no bool into an integer, and an integer out of the field's
// range fails. Every failure throws MsgBadCast. Inline: they run once per
// received element.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <msgpack/object_fwd.hpp>

namespace tavrin {

// The type error of every failed conversion. It is a msgpack::type_error, so
// message paths catch that; its text is "bad cast".
class MsgBadCast : public msgpack::type_error {
 public:
  const char* what() const noexcept override { return "bad cast"; }
};

[[noreturn]] void ThrowBadCast();

namespace msg_internal {

// Range-checked integer conversion: positive integers arrive as u64,
// negative ones as i64 (msgpack-c normalises 0xd0-0xd3 holding a
// non-negative value to the positive type).
template <class I>
inline I ToInteger(const msgpack::object& obj) {
  if (obj.type == msgpack::type::POSITIVE_INTEGER) {
    if (obj.via.u64 > static_cast<uint64_t>(std::numeric_limits<I>::max())) ThrowBadCast();
    return static_cast<I>(obj.via.u64);
  }
  if constexpr (std::numeric_limits<I>::is_signed) {
    if (obj.type == msgpack::type::NEGATIVE_INTEGER) {
      if (obj.via.i64 < static_cast<int64_t>(std::numeric_limits<I>::min())) ThrowBadCast();
      return static_cast<I>(obj.via.i64);
    }
  }
  ThrowBadCast();
}

inline double ToFloat(const msgpack::object& obj) {
  if (obj.type != msgpack::type::FLOAT32 && obj.type != msgpack::type::FLOAT64) ThrowBadCast();
  return obj.via.f64;
}

}  // namespace msg_internal

inline void MsgConvert(const msgpack::object& obj, int64_t& out) {
  out = msg_internal::ToInteger<int64_t>(obj);
}
inline void MsgConvert(const msgpack::object& obj, int32_t& out) {
  out = msg_internal::ToInteger<int32_t>(obj);
}
inline void MsgConvert(const msgpack::object& obj, int16_t& out) {
  out = msg_internal::ToInteger<int16_t>(obj);
}
inline void MsgConvert(const msgpack::object& obj, int8_t& out) {
  out = msg_internal::ToInteger<int8_t>(obj);
}
inline void MsgConvert(const msgpack::object& obj, uint64_t& out) {
  out = msg_internal::ToInteger<uint64_t>(obj);
}
inline void MsgConvert(const msgpack::object& obj, uint32_t& out) {
  out = msg_internal::ToInteger<uint32_t>(obj);
}
inline void MsgConvert(const msgpack::object& obj, uint16_t& out) {
  out = msg_internal::ToInteger<uint16_t>(obj);
}
// Never from a bool.
inline void MsgConvert(const msgpack::object& obj, uint8_t& out) {
  out = msg_internal::ToInteger<uint8_t>(obj);
}

// msgpack true/false only.
inline void MsgConvert(const msgpack::object& obj, bool& out) {
  if (obj.type != msgpack::type::BOOLEAN) ThrowBadCast();
  out = obj.via.boolean;
}

// Float 32 or 64, narrowed; beyond the float range it becomes an infinity,
// as IEEE narrowing does (the branch keeps the cast itself in range).
inline void MsgConvert(const msgpack::object& obj, float& out) {
  const double v = msg_internal::ToFloat(obj);
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) {
    out = std::numeric_limits<float>::infinity();
  } else if (v < -kMax) {
    out = -std::numeric_limits<float>::infinity();
  } else {
    out = static_cast<float>(v);
  }
}

inline void MsgConvert(const msgpack::object& obj, double& out) { out = msg_internal::ToFloat(obj); }

// Raw only (not nil, not bin); the bytes are copied unchanged.
inline void MsgConvert(const msgpack::object& obj, std::string& out) {
  if (obj.type != msgpack::type::STR) ThrowBadCast();
  // clear + append rather than assign: no overlap to allow for, so the
  // shorter append path does the copy. msgpack-c leaves ptr null for an
  // empty raw, hence no append then.
  out.clear();
  if (obj.via.str.size != 0) out.append(obj.via.str.ptr, obj.via.str.size);
}

}  // namespace tavrin
