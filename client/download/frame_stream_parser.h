// The device's recorded-segment stream, parsed incrementally: packets may be
// cut anywhere by TCP, so a header cut across reads is carried over. The
// stream is a sequence of packets, integers big-endian:
//   ML (38 bytes): "ML", kind u32 (1 = a new segment), 8 bytes ignored,
//       PTS u64 (µs), Len u32, Attr u32, Type u8, 7 bytes ignored.
//   MN (6 + nLen): "MN", nLen i32 > 0, then nLen bytes of the current frame.
// Invariants: a frame is in progress from its ML until its Len bytes have
// come; data never runs past Len; an ML that arrives while a frame is short
// abandons that frame. Anything else (unknown tag, nLen <= 0, data without a
// frame, data past Len, Len above kMaxFrameLen) is an error that ends the
// stream: there is no way to find the next packet again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/download/frame_record.h"

namespace tavrin {

inline constexpr size_t kMlPacketSize = 38;
inline constexpr size_t kMnHeaderSize = 6;

struct FrameHeader {
  uint32_t kind = 0;
  FrameRecord record;
};

class FrameStreamSink {
 public:
  virtual ~FrameStreamSink() = default;
  virtual void OnFrameHeader(const FrameHeader& header) = 0;
  virtual void OnFrameData(const uint8_t* data, size_t len) = 0;
  virtual void OnFrameComplete() = 0;
  // The frame begun by the last header will not be completed.
  virtual void OnFrameAbandoned() = 0;
};

enum class FrameStreamError {
  kNone,
  kUnknownTag,
  kBadPacketLength,
  kFrameTooLong,
  kDataPastFrame,
  kDataWithoutFrame,
};
const char* FrameStreamErrorText(FrameStreamError error);

class FrameStreamParser {
 public:
  // Parses `len` bytes, calling `sink` as packets complete. Returns kNone,
  // or the error that ended the stream; after an error every call returns
  // it again without reading.
  FrameStreamError Feed(const uint8_t* data, size_t len, FrameStreamSink& sink);

  bool frameInProgress() const { return inFrame_; }

 private:
  FrameStreamError Fail(FrameStreamError error) { return error_ = error; }
  FrameStreamError OnHeaderComplete(FrameStreamSink& sink);

  FrameStreamError error_ = FrameStreamError::kNone;
  uint8_t header_[kMlPacketSize];
  size_t headerFill_ = 0;
  bool inFrame_ = false;
  uint32_t expected_ = 0;
  uint32_t collected_ = 0;
  uint32_t packetLeft_ = 0;  // data bytes of the current MN still to come
};

}  // namespace tavrin
