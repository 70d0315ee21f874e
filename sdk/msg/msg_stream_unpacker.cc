// Stream splitting and structure check of received msgpack; see
// msg_stream_unpacker.h.
#include "sdk/msg/msg_stream_unpacker.h"

#include <algorithm>
#include <cstring>

#include <msgpack.hpp>

namespace tavrin {
namespace {

// Feed() scans in slices of this size so a bad header is caught before a
// large chunk behind it is buffered.
constexpr size_t kFeedSlice = 64 * 1024;

uint64_t ReadBig(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

enum Kind : uint8_t { kScalar, kRaw, kArray, kMap, kForbidden };

struct Lead {
  Kind kind;
  uint8_t headerBytes;   // lead byte included
  uint8_t lengthBytes;   // big-endian length/count after the lead byte (0: in the lead)
  uint8_t inlineLength;  // length/count carried by the lead byte itself
};

constexpr Lead Classify(unsigned b) {
  if (b <= 0x7f || b >= 0xe0) return {kScalar, 1, 0, 0};
  if (b <= 0x8f) return {kMap, 1, 0, static_cast<uint8_t>(b & 0x0f)};
  if (b <= 0x9f) return {kArray, 1, 0, static_cast<uint8_t>(b & 0x0f)};
  if (b <= 0xbf) return {kRaw, 1, 0, static_cast<uint8_t>(b & 0x1f)};
  switch (b) {
    case 0xc0: case 0xc2: case 0xc3: return {kScalar, 1, 0, 0};
    case 0xcc: case 0xd0: return {kScalar, 2, 0, 0};
    case 0xcd: case 0xd1: return {kScalar, 3, 0, 0};
    case 0xca: case 0xce: case 0xd2: return {kScalar, 5, 0, 0};
    case 0xcb: case 0xcf: case 0xd3: return {kScalar, 9, 0, 0};
    case 0xda: return {kRaw, 3, 2, 0};
    case 0xdb: return {kRaw, 5, 4, 0};
    case 0xdc: return {kArray, 3, 2, 0};
    case 0xdd: return {kArray, 5, 4, 0};
    case 0xde: return {kMap, 3, 2, 0};
    case 0xdf: return {kMap, 5, 4, 0};
    default: return {kForbidden, 1, 0, 0};  // 0xc1, 0xc4-0xc9, 0xd4-0xd9
  }
}

constexpr std::array<Lead, 256> MakeLeadTable() {
  std::array<Lead, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = Classify(b);
  return table;
}

constexpr std::array<Lead, 256> kLeads = MakeLeadTable();

}  // namespace

MsgStreamUnpacker::MsgStreamUnpacker(size_t maxValueBytes) : maxValueBytes_(maxValueBytes) {}

void MsgStreamUnpacker::Feed(const char* data, size_t size) {
  while (size > 0 && !failed()) {
    Compact();
    const size_t n = std::min(size, kFeedSlice);
    buffer_.insert(buffer_.end(), data, data + n);
    data += n;
    size -= n;
    Scan();
  }
}

void MsgStreamUnpacker::Compact() {
  // Drop returned bytes once they are at least half of the buffer, so the
  // move costs no more than the appends that led to it.
  if (begin_ == 0 || begin_ < buffer_.size() / 2) return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
  dropped_ += begin_;
  scanPos_ -= begin_;
  valueStart_ -= begin_;
  for (size_t& end : readyEnds_) end -= begin_;
  begin_ = 0;
}

void MsgStreamUnpacker::Fail(MsgDecodeStatus status, size_t at) {
  error_ = status;
  errorOffset_ = dropped_ + at;
  // The partial value is never returned; keep only the complete ones.
  buffer_.resize(valueStart_);
  buffer_.shrink_to_fit();
}

void MsgStreamUnpacker::Scan() {
  // The hot loop works on locals; members are written back on every exit.
  const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
  const size_t size = buffer_.size();
  size_t pos = scanPos_;
  size_t start = valueStart_;
  size_t depth = depth_;
  uint64_t* remaining = remaining_.data();
  auto save = [&] {
    scanPos_ = pos;
    valueStart_ = start;
    depth_ = depth;
  };
  // One item is done: close every container it completes; a value that
  // closes at depth 0 is ready.
  auto complete = [&] {
    while (depth > 0) {
      if (--remaining[depth - 1] > 0) return;
      --depth;
    }
    readyEnds_.push_back(pos);
    start = pos;
  };
  while (pos < size) {
    const Lead lead = kLeads[data[pos]];
    if (lead.kind == kForbidden) {
      save();
      return Fail(MsgDecodeStatus::kParseError, pos);
    }
    const bool container = lead.kind == kArray || lead.kind == kMap;
    if (container && depth == kMaxDepth) {
      save();
      return Fail(MsgDecodeStatus::kDepthError, pos);
    }
    if (size - pos < lead.headerBytes) break;  // header incomplete
    const uint64_t length =
        lead.lengthBytes ? ReadBig(data + pos + 1, lead.lengthBytes) : lead.inlineLength;
    const uint64_t used = pos + lead.headerBytes - start;
    if (container) {
      const uint64_t elements = lead.kind == kMap ? 2 * length : length;
      // Every element takes at least one byte.
      if (used + elements > maxValueBytes_) {
        save();
        return Fail(MsgDecodeStatus::kParseError, pos);
      }
      pos += lead.headerBytes;
      if (elements == 0) {
        complete();
      } else {
        remaining[depth++] = elements;
      }
      continue;
    }
    const uint64_t body = lead.kind == kRaw ? length : 0;
    if (used + body > maxValueBytes_) {
      save();
      return Fail(MsgDecodeStatus::kParseError, pos);
    }
    pos += lead.headerBytes + body;  // may pass the end: the body is still to come
    complete();
  }
  save();
}

MsgDecodeStatus MsgStreamUnpacker::Next(msgpack::object_handle& out) {
  if (readyEnds_.empty() || readyEnds_.front() > buffer_.size()) {
    return failed() ? error_ : MsgDecodeStatus::kNeedMore;
  }
  const size_t end = readyEnds_.front();
  readyEnds_.pop_front();
  const size_t start = begin_;
  begin_ = end;
  // The scan has already bounded lengths and depth; msgpack-c's own limits
  // are a second line of defence.
  const msgpack::unpack_limit limit(maxValueBytes_, maxValueBytes_, maxValueBytes_, 0, 0,
                                    kMaxDepth);
  std::size_t offset = 0;
  try {
    out = msgpack::unpack(buffer_.data() + start, end - start, offset, nullptr, nullptr, limit);
  } catch (const msgpack::unpack_error&) {
    error_ = MsgDecodeStatus::kParseError;
    errorOffset_ = dropped_ + start;
    readyEnds_.clear();
    buffer_.clear();
    buffer_.shrink_to_fit();
    begin_ = scanPos_ = valueStart_ = 0;
    return error_;
  }
  return MsgDecodeStatus::kObject;
}

}  // namespace tavrin
