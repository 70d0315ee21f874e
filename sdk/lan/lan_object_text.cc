// Printing LAN message arrays with their Wi-Fi keys hidden.
#include "sdk/lan/lan_object_text.h"

#include <msgpack/object.hpp>

#include <sstream>
#include <string_view>

#include "base/log_text.h"

namespace tavrin {
namespace {

// The loop checks this limit before each element, so the text can run past it by one element; the
// cut below then trims to 4096 bytes and adds "...".
constexpr size_t kMaxTextBytes = 4096;

// The element holding the Wi-Fi key, by message name; 0 for none.
uint32_t KeyElement(const msgpack::object& name) {
  if (name.type != msgpack::type::STR) return 0;
  const std::string_view text(name.via.str.ptr, name.via.str.size);
  // Index 6 of the sent array [name, cid, mac, security, pad, ssid, key, account].
  if (text == "do_set_wifi") return 6;
  // Index 5 of the received array [name, cid, mac, security, ssid, key, account], which has no
  // pad.
  if (text == "wifi_set") return 5;
  return 0;
}

}  // namespace

std::string LanObjectText(const msgpack::object& object) {
  std::ostringstream out;
  if (object.type != msgpack::type::ARRAY || object.via.array.size == 0) {
    out << object;
  } else {
    const msgpack::object_array& array = object.via.array;
    const uint32_t key = KeyElement(array.ptr[0]);
    out << '[';
    // If one long element takes the text past the limit, the cut below also drops the closing
    // bracket.
    for (uint32_t i = 0; i < array.size && out.tellp() <= static_cast<std::streamoff>(kMaxTextBytes); ++i) {
      if (i != 0) out << ", ";
      const msgpack::object& e = array.ptr[i];
      if (key != 0 && i == key) {
        // A string key goes through Redacted. Any other type is replaced whole by kRedactedText,
        // so neither its type nor its value reaches the text.
        out << '"' << (e.type == msgpack::type::STR ? Redacted({e.via.str.ptr, e.via.str.size}) : kRedactedText) << '"';
      } else {
        out << e;
      }
    }
    out << ']';
  }
  std::string text = out.str();
  if (text.size() > kMaxTextBytes) {
    text.resize(kMaxTextBytes);
    text += "...";
  }
  return text;
}

}  // namespace tavrin
