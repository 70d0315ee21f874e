// Splits a received byte stream into msgpack-c objects, one per complete
// value, checking the structure as it goes: lead bytes the wire never uses
// (0xc1, 0xc4-0xc9, 0xd4-0xd9: bin, ext, fixext, 8-bit-length strings) are a
// parse error at that byte; a value that declares or reaches more than
// maxValueBytes is a parse error as soon as its header is seen, before its
// body is buffered (or, made with OverCap::kSkip, is read through and thrown
// away as it arrives, and the values after it are returned); nesting deeper
// than 32 arrays/maps is a depth error. A value whose objects would cost
// more than msg_wire::kMaxObjectBytes to build is read through and thrown
// away, whatever OverCap says, and the values after it are returned. The
// result is the same however the
// stream is split into Feed() calls. A stream cannot be resynchronised after
// an error, so errors are final: the caller closes the connection.
//
// Call Next() until it stops returning kObject after every Feed(), as below;
// bytes fed but never looked at are checked by the next Feed().
//
//   MsgStreamUnpacker unpacker;
//   unpacker.Feed(data, size);
//   msgpack::object_handle handle;
//   while (unpacker.Next(handle) == MsgDecodeStatus::kObject) {
//     Handle(handle.get());
//     unpacker.Recycle(handle);  // optional: the next object reuses its memory
//   }
//   if (unpacker.failed()) Close();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include <msgpack/object.hpp>

#include "base/own_mapping_allocator.h"

#include "sdk/msg/msg_object_builder.h"
#include "sdk/msg/msg_wire_format.h"

namespace tavrin {

enum class MsgDecodeStatus {
  kObject,      // an object was returned
  kNeedMore,    // no complete value buffered yet
  kParseError,  // forbidden lead byte, or a value over the size cap
  kDepthError,  // arrays/maps nested deeper than kMaxDepth
};

// What a value over the size cap costs: the stream, or only that value.
enum class OverCap { kFail, kSkip };

// How the long lists of a large value are returned: built, or as raw lists
// (msg_raw_list.h) for a caller that converts them one element at a time.
enum class LargeLists { kBuilt, kRaw };

class MsgStreamUnpacker {
 public:
  static constexpr size_t kMaxValueBytes = msg_wire::kMaxValueBytes;
  static constexpr size_t kMaxDepth = msg_wire::kMaxDepth;
  // Buffer room kept between values; more is given back once not needed.
  static constexpr size_t kKeptBufferBytes = 1 << 20;
  // With LargeLists::kRaw, a value over kRawValueBytes returns its arrays of
  // more than kRawListElements elements (below the top level) as raw lists.
  static constexpr size_t kRawValueBytes = 1 << 20;
  static constexpr uint32_t kRawListElements = 1024;
  // The receive buffer. A long message list grows it to many MiB: each
  // block it outgrows goes back to the system at once.
  using Buffer = std::vector<char, LargeBufferAllocator<char>>;

  explicit MsgStreamUnpacker(size_t maxValueBytes = kMaxValueBytes, OverCap overCap = OverCap::kFail,
                             LargeLists largeLists = LargeLists::kBuilt);

  // Appends received bytes. After an error further bytes are dropped.
  void Feed(const char* data, size_t size);

  // Returns the next complete object, in stream order. Objects completed
  // before an error are still returned; then the error is returned for good.
  // The object owns its memory (the handle's zone), independent of later
  // feeds; only its raw lists, if any, point into the buffer, and are valid
  // until the next Feed(), Next() or Recycle().
  MsgDecodeStatus Next(msgpack::object_handle& out);
  // The object Next() returned last holds raw lists.
  bool returnedRawLists() const { return held_; }
  // Rebuilds that object with its lists built, as LargeLists::kBuilt returns
  // it, in `out` (the handle Next() filled). Only while returnedRawLists().
  // False (`out` left empty, the value counted as skipped) when building
  // its lists would cost more than msg_wire::kMaxObjectBytes.
  bool BuildWhole(msgpack::object_handle& out);
  // Takes back the memory of an object from Next() that is no longer used
  // (the handle is left empty), for the next objects to be built in; its
  // raw lists are done with too.
  void Recycle(msgpack::object_handle& handle);

  bool failed() const { return error_ != MsgDecodeStatus::kNeedMore; }
  // kParseError or kDepthError once failed, else kNeedMore.
  MsgDecodeStatus error() const { return error_; }
  // Offset in the whole stream of the lead byte that caused the error.
  uint64_t errorOffset() const { return errorOffset_; }
  // Bytes held: complete values not yet taken plus a partial value.
  size_t buffered() const { return buffer_.size() - begin_; }
  // Some of a value has arrived but not all of it (bytes after the last
  // complete value, or a skipped value still being read through).
  bool InsideValue() const {
    const size_t lastEnd = readyEnds_.empty() ? begin_ : readyEnds_.back();
    return skipping_ || discardAhead_ > 0 || lastEnd != buffer_.size();
  }
  // Bytes the buffer has room for: after a large value is returned it goes
  // back to about what is still buffered.
  size_t bufferCapacity() const { return buffer_.capacity(); }
  // Values skipped so far, and the stream offset of the last one's first
  // byte: over the size cap (with OverCap::kSkip), or whose objects would
  // cost more than msg_wire::kMaxObjectBytes (always skipped: the stream
  // stays in step).
  uint64_t skippedValues() const { return skippedValues_; }
  uint64_t lastSkippedOffset() const { return lastSkippedOffset_; }

 private:
  bool Scanning() const;
  // Builds the value buffer_[start, start + size) in `out` (size: the bytes
  // at hand when its end is not known yet); returns its length, 0 when the
  // bytes do not hold a whole acceptable value, with `overCost` set when
  // what refused it is the cost of its objects.
  size_t Build(size_t start, size_t size, msgpack::object_handle& out, bool& overCost);
  void CountSkipped(size_t start);
  // The raw lists of the last object are done with: the buffer may move.
  void ReleaseReturned();
  // Recycle without releasing the raw lists' bytes.
  void GiveBack(msgpack::object_handle& handle);
  void Scan();
  void Fail(MsgDecodeStatus status, size_t at);
  void Compact();
  // Drops the returned bytes at the front of the buffer.
  void DropReturned();
  // Once a large value is returned (its bytes copied into its object), the
  // buffer that grew for it is given back before the caller uses the object.
  void ShrinkAfterLargeValue();
  // Removes buffer_[from, to) from the middle of the buffer: bytes of a
  // value being skipped.
  void Discard(size_t from, size_t to);

  const size_t maxValueBytes_;
  const OverCap overCap_;
  const LargeLists largeLists_;
  bool held_ = false;     // the last object's raw lists point into buffer_
  size_t heldStart_ = 0;  // that object's bytes in buffer_
  size_t heldSize_ = 0;
  Buffer buffer_;
  size_t begin_ = 0;       // first byte not yet returned
  size_t scanPos_ = 0;     // next item header (past the end while skipping a raw body)
  size_t valueStart_ = 0;  // first byte of the value being scanned
  uint64_t dropped_ = 0;   // stream bytes before buffer_[0], skipped ones included
  bool skipping_ = false;  // the value at valueStart_ is over the cap and thrown away
  uint64_t discardAhead_ = 0;  // bytes still to come of a skipped raw body
  uint64_t skippedValues_ = 0;
  uint64_t lastSkippedOffset_ = 0;
  size_t depth_ = 0;
  std::array<uint64_t, kMaxDepth> remaining_{};  // elements left per open container
  std::deque<size_t> readyEnds_;                 // ends of complete values
  MsgObjectArena arena_;
  MsgDecodeStatus error_ = MsgDecodeStatus::kNeedMore;
  uint64_t errorOffset_ = 0;
};

}  // namespace tavrin
