// Strict conversions of received msgpack objects into record fields. Unlike
// msgpack-c's own converters these never coerce: no integer into a float, no
// 0/1 into a bool, no bool into an integer, and an integer out of the field's
// range fails. Every failure throws MsgBadCast.
#pragma once

#include <cstdint>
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

void MsgConvert(const msgpack::object& obj, int64_t& out);
void MsgConvert(const msgpack::object& obj, int32_t& out);
void MsgConvert(const msgpack::object& obj, int16_t& out);
void MsgConvert(const msgpack::object& obj, int8_t& out);
void MsgConvert(const msgpack::object& obj, uint64_t& out);
void MsgConvert(const msgpack::object& obj, uint32_t& out);
void MsgConvert(const msgpack::object& obj, uint16_t& out);
void MsgConvert(const msgpack::object& obj, uint8_t& out);  // never from a bool
void MsgConvert(const msgpack::object& obj, bool& out);     // true/false only
void MsgConvert(const msgpack::object& obj, float& out);    // float 32/64 only
void MsgConvert(const msgpack::object& obj, double& out);   // float 32/64 only
void MsgConvert(const msgpack::object& obj, std::string& out);  // raw only, not nil

}  // namespace tavrin
