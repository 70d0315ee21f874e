/*
 * Turns a stream of ML and MN packets, cut at arbitrary points, into sink calls. Feed switches
 * between two jobs: it copies header bytes into header_ until the header is whole, and it passes
 * MN payload straight to the sink as it arrives. OnHeaderComplete then decodes each finished
 * header. The state that lets a packet span reads is headerFill_, packetLeft_ and the
 * expected_/collected_ pair of the current frame. error_ is sticky: once it is set, the loop in
 * Feed no longer runs.
 */
#include "client/download/frame_stream_parser.h"

#include <algorithm>
#include <cstring>

namespace tavrin {
namespace {

uint64_t Be(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

const char* FrameStreamErrorText(FrameStreamError error) {
  switch (error) {
    case FrameStreamError::kNone: return "none";
    case FrameStreamError::kUnknownTag: return "error head!.";
    case FrameStreamError::kBadPacketLength: return "nLen is wrong.";
    case FrameStreamError::kFrameTooLong: return "frame too long";
    case FrameStreamError::kDataPastFrame: return "data past the frame";
    case FrameStreamError::kDataWithoutFrame: return "data without a frame";
  }
  return "?";
}

FrameStreamError FrameStreamParser::Feed(const uint8_t* data, size_t len, FrameStreamSink& sink) {
  while (len > 0 && error_ == FrameStreamError::kNone) {
    if (packetLeft_ > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(packetLeft_, len));
      sink.OnFrameData(data, n);
      data += n;
      len -= n;
      packetLeft_ -= n;
      collected_ += n;
      // OnHeaderComplete refuses data past expected_, so collected_ reaching expected_ means
      // exactly Len bytes have come. The frame completes only when the MN carrying its last byte
      // ends.
      if (packetLeft_ == 0 && collected_ == expected_) {
        inFrame_ = false;
        sink.OnFrameComplete();
      }
      continue;
    }
    // A packet header, possibly carried over from the last read.
    const size_t want = headerFill_ < 2 ? 2 : (header_[1] == 'L' ? kMlPacketSize : kMnHeaderSize);
    const size_t n = std::min(want - headerFill_, len);
    std::memcpy(header_ + headerFill_, data, n);
    headerFill_ += n;
    data += n;
    len -= n;
    if (headerFill_ == 2 && !(header_[0] == 'M' && (header_[1] == 'L' || header_[1] == 'N')))
      return Fail(FrameStreamError::kUnknownTag);
    if (headerFill_ == want && want > 2) {
      headerFill_ = 0;
      if (OnHeaderComplete(sink) != FrameStreamError::kNone) return error_;
    }
  }
  return error_;
}

FrameStreamError FrameStreamParser::OnHeaderComplete(FrameStreamSink& sink) {
  if (header_[1] == 'L') {
    if (inFrame_) sink.OnFrameAbandoned();
    inFrame_ = false;
    FrameHeader header;
    header.kind = static_cast<uint32_t>(Be(header_ + 2, 4));
    header.record.PTS = Be(header_ + 14, 8);
    header.record.Len = static_cast<uint32_t>(Be(header_ + 22, 4));
    header.record.Attr = static_cast<uint32_t>(Be(header_ + 26, 4));
    header.record.Type = header_[30];
    if (header.record.Len > kMaxFrameLen) return Fail(FrameStreamError::kFrameTooLong);
    sink.OnFrameHeader(header);
    expected_ = header.record.Len;
    collected_ = 0;
    if (expected_ == 0) {
      sink.OnFrameComplete();
    } else {
      inFrame_ = true;
    }
    return error_;
  }
  // Read as signed, so a length with its top bit set counts as negative and is refused along with
  // 0.
  const int32_t nLen = static_cast<int32_t>(Be(header_ + 2, 4));
  if (nLen <= 0) return Fail(FrameStreamError::kBadPacketLength);
  if (!inFrame_) return Fail(FrameStreamError::kDataWithoutFrame);
  // Summed in 64 bits so that a large nLen cannot wrap around and slip under expected_.
  if (static_cast<uint64_t>(collected_) + static_cast<uint64_t>(nLen) > expected_)
    return Fail(FrameStreamError::kDataPastFrame);
  packetLeft_ = static_cast<uint32_t>(nLen);
  return error_;
}

}  // namespace tavrin
