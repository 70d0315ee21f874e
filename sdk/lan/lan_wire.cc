// Field writers and bounded readers of the LAN datagram format.
#include "sdk/lan/lan_wire.h"

#include <cstring>

namespace tavrin {

// Big-endian: 0x4D4A goes out as 0x4D, then 0x4A.
void LanWriter::U16(uint16_t v) {
  out_.push_back(static_cast<char>(v >> 8));
  out_.push_back(static_cast<char>(v & 0xFF));
}

void LanWriter::U32(uint32_t v) {
  U16(static_cast<uint16_t>(v >> 16));
  U16(static_cast<uint16_t>(v & 0xFFFF));
}

// Cut or zero-filled to exactly width: "abc" at width 8 is three bytes and five zeros. A text of
// width bytes or more gets no zero byte at all.
void LanWriter::Text(std::string_view text, size_t width) {
  const size_t n = text.size() < width ? text.size() : width;
  out_.append(text.data(), n);
  out_.append(width - n, '\0');
}

// 20 bytes, or 38 when the id has the factory bit.
void LanWriter::Header(uint16_t id, std::string_view cid, std::string_view mac) {
  U16(LOCAL_MSG_MAGIC);
  U16(id);
  Text(cid, kLocalCidBytes);
  if (IsFactoryMsgId(id)) Text(mac, kLocalMacBytes);
}

// The bounds check comes first, so a failed read leaves pos_ unchanged.
bool LanReader::U16(uint16_t* v) {
  if (remaining() < 2) return false;
  *v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return true;
}

bool LanReader::U32(uint32_t* v) {
  if (remaining() < 4) return false;
  *v = (static_cast<uint32_t>(data_[pos_]) << 24) | (static_cast<uint32_t>(data_[pos_ + 1]) << 16) |
       (static_cast<uint32_t>(data_[pos_ + 2]) << 8) | data_[pos_ + 3];
  pos_ += 4;
  return true;
}

bool LanReader::Text(size_t width, std::string* out) {
  if (remaining() < width) return false;
  const uint8_t* start = data_ + pos_;
  // The text stops at its first zero byte, but the whole width is always consumed so the next
  // field stays aligned; a zero width gives an empty text.
  const void* zero = width ? std::memchr(start, 0, width) : nullptr;
  const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : width;
  out->assign(reinterpret_cast<const char*>(start), n);
  pos_ += width;
  return true;
}

bool LanReader::Raw(size_t width, std::string* out) {
  if (remaining() < width) return false;
  out->assign(reinterpret_cast<const char*>(data_ + pos_), width);
  pos_ += width;
  return true;
}

// "8080:8080" gives 8080, stopping at the colon; "70000" gives 4464, which is 70000 modulo 65536.
uint16_t LeadingDecimalU16(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = (value * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;  // modulo 65536 as it goes
  }
  return static_cast<uint16_t>(value);
}

}  // namespace tavrin
