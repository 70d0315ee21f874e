// Printing messages for the log with their secrets hidden.
#include "sdk/signal/signal_object_text.h"

#include <msgpack/object.hpp>

#include <sstream>

#include "base/log_text.h"
#include "sdk/msg/msg_raw_list.h"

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

bool Full(std::ostream& out) { return out.tellp() > static_cast<std::streamoff>(kMaxObjectTextBytes); }

// Writes `object` as msgpack-c prints it, but stops once the text is longer
// than what is kept of it: a list of 100,000 entries costs a few of them.
// A raw list is written as the list it stands for.
void WriteObject(std::ostream& out, const msgpack::object& object) {
  switch (object.type) {
    case msgpack::type::ARRAY: {
      out << '[';
      const msgpack::object_array& array = object.via.array;
      for (uint32_t i = 0; i < array.size; ++i) {
        WriteObject(out, array.ptr[i]);
        if (i + 1 < array.size) out << ',';
        if (Full(out)) return;
      }
      out << ']';
      return;
    }
    case msgpack::type::BIN: {  // a raw list, built one element at a time
      out << '[';
      MsgRawListReader list(object);
      for (uint32_t i = 0; const msgpack::object* element = list.Next(); ++i) {
        WriteObject(out, *element);
        if (i + 1 < list.size()) out << ',';
        if (Full(out)) return;
      }
      out << ']';
      return;
    }
    case msgpack::type::MAP: {
      out << '{';
      const msgpack::object_map& map = object.via.map;
      for (uint32_t i = 0; i < map.size; ++i) {
        WriteObject(out, map.ptr[i].key);
        out << ':';
        WriteObject(out, map.ptr[i].val);
        if (i + 1 < map.size) out << ',';
        if (Full(out)) return;
      }
      out << '}';
      return;
    }
    default:
      out << object;
  }
}

}  // namespace

std::string SignalObjectText(const msgpack::object& object) {
  std::ostringstream out;
  if (object.type != msgpack::type::ARRAY || object.via.array.size == 0) {
    WriteObject(out, object);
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
        WriteObject(out, array.ptr[i]);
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
