// LAN protocol test helpers.
#include "sdk/lan/lan_test_util.h"

#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin::testing {

std::string PackArray(std::initializer_list<El> elements) {
  MsgPacker packer;
  packer.PackArray(static_cast<uint32_t>(elements.size()));
  for (const El& e : elements) {
    if (const auto* s = std::get_if<std::string>(&e)) {
      packer.PackString(*s);
    } else {
      packer.PackInt(std::get<int64_t>(e));
    }
  }
  return packer.Take();
}

const msgpack::object& Unpack(const std::string& bytes, msgpack::object_handle& handle) {
  MsgStreamUnpacker unpacker;
  unpacker.Feed(bytes.data(), bytes.size());
  unpacker.Next(handle);
  return handle.get();
}

std::string Be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string Be32(uint32_t v) { return Be16(static_cast<uint16_t>(v >> 16)) + Be16(static_cast<uint16_t>(v)); }

std::string Fixed(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, '\0');
  return out;
}

std::string Head(uint16_t id, const std::string& cid, const std::string& mac) {
  std::string out = "\x4D\x4A" + Be16(id) + Fixed(cid, 16);
  if (id & 0x1000) out += Fixed(mac, 18);
  return out;
}

}  // namespace tavrin::testing
