// Helpers of the catalogue tests: fixture files, hex, decoding bytes into an
// object, and a dump of any record that follows its field list, in the form
// the fixture generator writes (ints, T/F, %.9g floats, 'hex' strings, [..]
// vectors, {..} records with the header first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include <msgpack/object.hpp>

#include "sdk/msg/msg_codec_fixtures.h"
#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_header.h"

namespace tavrin::testing {

// Lines of sdk/msg/testdata/<file>, split at spaces.
std::vector<std::vector<std::string>> LoadCatalogFixture(const std::string& file);
// Decodes exactly one complete value through the signalling stream unpacker.
msgpack::object_handle DecodeOne(const std::string& bytes);

template <class T>
struct IsStdVector : std::false_type {};
template <class E, class A>
struct IsStdVector<std::vector<E, A>> : std::true_type {};

template <class T>
void DumpValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "T" : "F";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    out += text;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += "'" + ToHex(value) + "'";
  } else if constexpr (IsStdVector<T>::value) {
    out += "[";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ",";
      DumpValue(out, value[i]);
    }
    out += "]";
  } else {
    out += "{";
    bool first = true;
    auto field = [&](const auto& f) {
      if (!first) out += ",";
      first = false;
      DumpValue(out, f);
    };
    if constexpr (std::is_base_of_v<MsgHeader, T>) {
      field(value.msgId);
      field(value.caller);
      field(value.callee);
    }
    if constexpr (!std::is_same_v<T, MsgHeader>) {
      T::Fields().ForEach([&](auto member) { field(value.*member); });
    }
    out += "}";
  }
}

template <class T>
std::string Dump(const T& value) {
  std::string out;
  DumpValue(out, value);
  return out;
}

}  // namespace tavrin::testing
