// Stream splitting and structure check of received msgpack; see
// msg_stream_unpacker.h.
//
// A value that is already whole when Next() looks at it is built in one pass
// by MsgBuildObject, which applies the same checks as the scan. Only when
// that fails does the resumable scan run, to tell an incomplete value (wait
// for more) from an error; from then on it follows each feed, so a bad
// header is refused before what follows it is buffered. Values the scan has
// found complete are then built from their bytes.
#include "sdk/msg/msg_stream_unpacker.h"

#include <algorithm>

#include "sdk/msg/msg_object_builder.h"
#include "sdk/msg/msg_wire_format.h"

namespace tavrin {
namespace {

// While scanning, Feed() appends in slices of this size so a bad header is
// caught before a large chunk behind it is buffered.
constexpr size_t kFeedSlice = 64 * 1024;

}  // namespace

MsgStreamUnpacker::MsgStreamUnpacker(size_t maxValueBytes, OverCap overCap, LargeLists largeLists)
    : maxValueBytes_(maxValueBytes), overCap_(overCap), largeLists_(largeLists) {}

bool MsgStreamUnpacker::Scanning() const {
  // A value partly scanned or being skipped, or bytes fed earlier that no
  // Next() has looked at.
  return skipping_ || scanPos_ > valueStart_ || scanPos_ < buffer_.size();
}

void MsgStreamUnpacker::Feed(const char* data, size_t size) {
  ReleaseReturned();
  if (failed()) return;
  // The rest of a skipped raw body never reaches the buffer.
  auto dropSkippedBody = [&] {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(discardAhead_, size));
    discardAhead_ -= n;
    dropped_ += n;
    data += n;
    size -= n;
  };
  dropSkippedBody();
  if (size == 0) return;
  if (!Scanning()) {
    Compact();
    buffer_.insert(buffer_.end(), data, data + size);
    return;
  }
  while (size > 0) {
    Scan();
    if (failed()) return;
    dropSkippedBody();
    if (size == 0) break;
    Compact();
    const size_t n = std::min(size, kFeedSlice);
    buffer_.insert(buffer_.end(), data, data + n);
    data += n;
    size -= n;
  }
  Scan();
}

void MsgStreamUnpacker::Compact() {
  // Drop returned bytes once they are at least half of the buffer, so the
  // move costs no more than the appends that led to it.
  if (begin_ == 0 || begin_ < buffer_.size() / 2) return;
  DropReturned();
}

void MsgStreamUnpacker::DropReturned() {
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
  dropped_ += begin_;
  scanPos_ -= begin_;
  valueStart_ -= begin_;
  for (size_t& end : readyEnds_) end -= begin_;
  begin_ = 0;
}

void MsgStreamUnpacker::ShrinkAfterLargeValue() {
  // A message of several MiB (a long message list) would otherwise keep
  // twice its size here while it is handled, and for as long as the stream
  // lives.
  if (buffer_.capacity() <= kKeptBufferBytes || buffered() > kKeptBufferBytes / 2) return;
  DropReturned();
  Buffer(buffer_.begin(), buffer_.end()).swap(buffer_);
}

void MsgStreamUnpacker::Discard(size_t from, size_t to) {
  if (to <= from) return;
  buffer_.erase(buffer_.begin() + static_cast<std::ptrdiff_t>(from), buffer_.begin() + static_cast<std::ptrdiff_t>(to));
  dropped_ += to - from;
}

void MsgStreamUnpacker::Fail(MsgDecodeStatus status, size_t at) {
  error_ = status;
  errorOffset_ = dropped_ + at;
  // The partial value is never returned; keep only the complete ones.
  buffer_.resize(valueStart_);
  buffer_.shrink_to_fit();
}

void MsgStreamUnpacker::Scan() {
  using namespace msg_wire;
  // The hot loop works on locals; members are written back on every exit.
  const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
  size_t size = buffer_.size();
  size_t pos = scanPos_;
  size_t start = valueStart_;
  size_t depth = depth_;
  uint64_t* remaining = remaining_.data();
  // Throws away what has been read of a skipped value, up to `pos`; a raw
  // body that passes the end is dropped as it arrives.
  auto discardSkipped = [&] {
    const size_t end = std::min(pos, size);
    // Only a body that passes the end sets what later feeds drop: a scan
    // that starts again while they are dropping must not cancel it.
    if (pos > end) discardAhead_ = pos - end;
    Discard(start, end);
    size = buffer_.size();
    pos = start;
  };
  auto save = [&] {
    if (skipping_) discardSkipped();
    scanPos_ = pos;
    valueStart_ = start;
    depth_ = depth;
  };
  // A value over the cap: the stream's end, or only this value's.
  auto overCap = [&] {
    if (overCap_ == OverCap::kFail) {
      save();
      Fail(MsgDecodeStatus::kParseError, pos);
      return true;
    }
    skipping_ = true;
    CountSkipped(start);
    return false;
  };
  // One item is done: close every container it completes; a value that
  // closes at depth 0 is complete.
  auto complete = [&] {
    while (depth > 0) {
      if (--remaining[depth - 1] > 0) return;
      --depth;
    }
    if (skipping_) {
      discardSkipped();
      skipping_ = false;
      return;
    }
    readyEnds_.push_back(pos);
    start = pos;
  };
  while (pos < size && !failed()) {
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
    const uint64_t length = DeclaredLength(lead, data + pos);
    const uint64_t used = pos + lead.headerBytes - start;
    if (container) {
      const uint64_t elements = lead.kind == kMap ? 2 * length : length;
      // Every element takes at least one byte.
      if (!skipping_ && used + elements > maxValueBytes_ && overCap()) return;
      pos += lead.headerBytes;
      if (elements == 0) {
        complete();
      } else {
        remaining[depth++] = elements;
      }
      continue;
    }
    const uint64_t body = lead.kind == kRaw ? length : 0;
    if (!skipping_ && used + body > maxValueBytes_ && overCap()) return;
    pos += lead.headerBytes + body;  // may pass the end: the body is still to come
    complete();
  }
  save();
}

size_t MsgStreamUnpacker::Build(size_t start, size_t size, msgpack::object_handle& out, bool& overCost) {
  const char* bytes = buffer_.data() + start;
  MsgBuildReport report;
  size_t n = 0;
  if (largeLists_ == LargeLists::kBuilt || size <= kRawValueBytes) {
    n = MsgBuildObject(bytes, size, maxValueBytes_, arena_, out, UINT32_MAX, &report);
  } else {
    n = MsgBuildObject(bytes, size, maxValueBytes_, arena_, out, kRawListElements, &report);
    if (n > kRawValueBytes && report.rawLists > 0) {
      held_ = true;
      heldStart_ = start;
      heldSize_ = n;
      return n;
    }
    if (n > 0 && report.rawLists > 0) {
      // Not a large value after all: returned built, as any small one.
      GiveBack(out);
      n = MsgBuildObject(bytes, n, maxValueBytes_, arena_, out, UINT32_MAX, &report);
    }
  }
  overCost = report.overCost;
  return n;
}

void MsgStreamUnpacker::ReleaseReturned() {
  if (!held_) return;
  held_ = false;
  ShrinkAfterLargeValue();
}

bool MsgStreamUnpacker::BuildWhole(msgpack::object_handle& out) {
  if (!held_) return true;
  GiveBack(out);
  MsgBuildReport report;
  const bool built = MsgBuildObject(buffer_.data() + heldStart_, heldSize_, maxValueBytes_, arena_, out,
                                    UINT32_MAX, &report) == heldSize_;
  if (!built) CountSkipped(heldStart_);
  ReleaseReturned();
  return built;
}

void MsgStreamUnpacker::CountSkipped(size_t start) {
  ++skippedValues_;
  lastSkippedOffset_ = dropped_ + start;
}

MsgDecodeStatus MsgStreamUnpacker::Next(msgpack::object_handle& out) {
  ReleaseReturned();
  // Each turn returns an object or an error, or skips a value too costly to
  // build and looks at what follows it.
  for (;;) {
    bool overCost = false;
    if (readyEnds_.empty() && !failed() && !skipping_ && scanPos_ == begin_ && begin_ < buffer_.size()) {
      // Nothing scanned ahead: try the value in one pass.
      const size_t start = begin_;
      const size_t n = Build(start, buffer_.size() - start, out, overCost);
      if (n > 0) {
        begin_ += n;
        scanPos_ = valueStart_ = begin_;
        if (!held_) ShrinkAfterLargeValue();
        return MsgDecodeStatus::kObject;
      }
      if (overCost) {
        // Read through it, as through a value over the size cap.
        CountSkipped(start);
        skipping_ = true;
        Scan();
        ShrinkAfterLargeValue();
        continue;
      }
    }
    if (readyEnds_.empty() && !failed()) Scan();
    if (readyEnds_.empty() || readyEnds_.front() > buffer_.size())
      return failed() ? error_ : MsgDecodeStatus::kNeedMore;
    const size_t end = readyEnds_.front();
    readyEnds_.pop_front();
    const size_t start = begin_;
    begin_ = end;
    if (Build(start, end - start, out, overCost) == end - start) {
      if (!held_) ShrinkAfterLargeValue();
      return MsgDecodeStatus::kObject;
    }
    held_ = false;
    if (overCost) {
      CountSkipped(start);
      ShrinkAfterLargeValue();
      continue;
    }
    // The scan accepted what the builder refused: the two checks disagree.
    // Never expected; treated as a parse error rather than trusted.
    error_ = MsgDecodeStatus::kParseError;
    errorOffset_ = dropped_ + start;
    readyEnds_.clear();
    buffer_.clear();
    buffer_.shrink_to_fit();
    begin_ = scanPos_ = valueStart_ = depth_ = 0;
    return error_;
  }
}

void MsgStreamUnpacker::Recycle(msgpack::object_handle& handle) {
  GiveBack(handle);
  ReleaseReturned();
}

void MsgStreamUnpacker::GiveBack(msgpack::object_handle& handle) {
  arena_.Give(std::move(handle.zone()));
  handle.set(msgpack::object());
}

}  // namespace tavrin
