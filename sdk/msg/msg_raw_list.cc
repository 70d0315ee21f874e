// Reading raw lists; see msg_raw_list.h.
#include "sdk/msg/msg_raw_list.h"

#include <algorithm>

#include "sdk/msg/msg_wire_format.h"

namespace tavrin {

// Throws through ThrowBadCast unless the object is a non-empty BIN whose first byte is an array
// lead with its whole header present. The declared length becomes size_, and reading starts just
// past the header.
MsgRawListReader::MsgRawListReader(const msgpack::object& rawList) {
  using namespace msg_wire;
  if (!IsMsgRawList(rawList) || rawList.via.bin.size == 0) ThrowBadCast();
  const auto* p = reinterpret_cast<const unsigned char*>(rawList.via.bin.ptr);
  const Lead lead = kLeads[p[0]];
  if (lead.kind != kArray || rawList.via.bin.size < lead.headerBytes) ThrowBadCast();
  size_ = static_cast<uint32_t>(DeclaredLength(lead, p));
  pos_ = rawList.via.bin.ptr + lead.headerBytes;
  end_ = rawList.via.bin.ptr + rawList.via.bin.size;
}

const msgpack::object* MsgRawListReader::Next() {
  if (read_ == size_) return nullptr;
  // The previous element's zone goes back to the arena before the next element is built, which is
  // why a returned element lasts only until the next call.
  if (element_.zone()) arena_.Give(std::move(element_.zone()));
  const size_t n = MsgBuildObject(pos_, static_cast<size_t>(end_ - pos_), msg_wire::kMaxValueBytes, arena_, element_);
  if (n == 0) ThrowBadCast();
  pos_ += n;
  ++read_;
  return &element_.get();
}

uint32_t MsgListSize(const msgpack::object& list) {
  if (list.type == msgpack::type::ARRAY) return list.via.array.size;
  return MsgRawListReader(list).size();
}

// Counts one per item header plus each raw body, cut to the bytes present, and stops at a
// forbidden lead or a cut header. An entry 92 a8 "abcdefgh" ce xxxx gives 3 items plus 8 bytes, so
// 11.
size_t MsgRawListWireBytesAtLeast(const msgpack::object& rawList) {
  using namespace msg_wire;
  // Items follow one another in the bytes, containers' elements after
  // their headers: one pass counts them all.
  const auto* p = reinterpret_cast<const unsigned char*>(rawList.via.bin.ptr);
  const size_t size = rawList.via.bin.size;
  size_t bytes = 0;
  size_t pos = 0;
  while (pos < size) {
    const Lead lead = kLeads[p[pos]];
    if (lead.kind == kForbidden || size - pos < lead.headerBytes) break;
    const uint64_t length = DeclaredLength(lead, p + pos);
    ++bytes;
    pos += lead.headerBytes;
    if (lead.kind == kRaw) {
      const size_t body = static_cast<size_t>(std::min<uint64_t>(length, size - pos));
      bytes += body;
      pos += body;
    }
  }
  return bytes;
}

}  // namespace tavrin
