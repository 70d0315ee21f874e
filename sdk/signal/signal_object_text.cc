// Printing messages for the log with their secrets hidden.
#include "sdk/signal/signal_object_text.h"

#include <msgpack/object.hpp>

#include <sstream>

#include "base/log_text.h"

namespace tavrin {
namespace {

// Payload places of secrets, by message id: 1005, 1012 and 1014 carry the
// password hash at element 5 and the session at element 19; 1107 carries
// the password itself at element 5.
bool IsSecretElement(int64_t msgId, uint32_t index) {
  switch (msgId) {
    case 1005:
    case 1012:
    case 1014:
      return index == 5 || index == 19;
    case 1107:
      return index == 5;
    default:
      return false;
  }
}

}  // namespace

std::string SignalObjectText(const msgpack::object& object) {
  std::ostringstream out;
  if (object.type != msgpack::type::ARRAY || object.via.array.size == 0) {
    out << object;
  } else {
    const msgpack::object_array& array = object.via.array;
    int64_t msgId = -1;
    if (array.ptr[0].type == msgpack::type::POSITIVE_INTEGER && array.ptr[0].via.u64 < 1u << 31) {
      msgId = static_cast<int64_t>(array.ptr[0].via.u64);
    }
    out << '[';
    for (uint32_t i = 0; i < array.size; ++i) {
      if (i != 0) out << ", ";
      if (IsSecretElement(msgId, i)) {
        const msgpack::object& e = array.ptr[i];
        const bool empty = e.type == msgpack::type::STR && e.via.str.size == 0;
        out << '"' << (empty ? "" : kRedactedText) << '"';
      } else {
        out << array.ptr[i];
      }
      if (out.tellp() > static_cast<std::streamoff>(kMaxObjectTextBytes)) break;
    }
    out << ']';
  }
  std::string text = out.str();
  if (text.size() > kMaxObjectTextBytes) {
    text.resize(kMaxObjectTextBytes);
    text += "...";
  }
  return text;
}

}  // namespace tavrin
