#include "client/download/h264_nal_cutter.h"

#include <cstring>
#include <new>

#include "base/qzt_log.h"
#include "sdk/codec/annexb.h"

namespace tavrin {
namespace {

constexpr uint8_t kLossMarker[4] = {0x68, 0xAE, 0x40, 0xFF};
constexpr const char* kLastFailText = "Write false(last)! Maybe  create file is error!";
constexpr const char* kFailText = "Write false! Maybe  create file is error!";

}  // namespace

long FindStartCodeFrom(const uint8_t* data, size_t len, size_t from) {
  return FindFourByteStartCode(data, len, from);
}

int CountLossMarkers(const uint8_t* data, size_t len) {
  int count = 0;
  const uint8_t* at = data;
  const uint8_t* const end = data + len;
  while (at != nullptr && end - at >= 4) {
    at = static_cast<const uint8_t*>(memmem(at, static_cast<size_t>(end - at), kLossMarker, 4));
    if (at != nullptr) {
      ++count;
      at += 4;
    }
  }
  return count;
}

uint8_t* H264NalCutter::FrameBuffer() {
  if (!buffers_[0]) {
    buffers_[0].reset(new (std::nothrow) uint8_t[kFrameBufferSize]);
    buffers_[1].reset(new (std::nothrow) uint8_t[kFrameBufferSize]);
    if (!buffers_[0] || !buffers_[1]) {
      buffers_[0].reset();
      buffers_[1].reset();
      return nullptr;
    }
  }
  return buffers_[next_].get();
}

bool H264NalCutter::WriteUnit(FileWriter& writer, const uint8_t* data, size_t len,
                              const char* failText) {
  len = TrimTrailingZeros(data, len);
  const StartCode code = FindAnnexBStartCode(data, len, 0);
  if (code.size == 0 || len <= code.size) return true;  // an empty unit
  // Every caller passes one unit: from a start code to just before the next
  // one the frame's scan (or a search of joined bytes) found, so the writer
  // need not search it again.
  if (writer.WriteVideoUnit(data, static_cast<int>(len)) < 0) {
    QZT_LOG(2) << failText;
    return false;
  }
  ++unitsWritten_;
  return true;
}

void H264NalCutter::Hold(const uint8_t* data, size_t len, bool inPlace) {
  if (inPlace) {
    held_ = data;
  } else {
    owned_.assign(data, data + len);
    held_ = owned_.data();
  }
  heldLen_ = len;
}

bool H264NalCutter::WriteHeldBack(FileWriter& writer, const char* failText) {
  const uint8_t* unit = held_;
  const size_t len = heldLen_;
  held_ = nullptr;
  heldLen_ = 0;
  return WriteUnit(writer, unit, len, failText);
}

bool H264NalCutter::CutUnits(FileWriter& writer, const uint8_t* data, size_t len, Codes codes,
                             bool inPlace) {
  if (codes.count == 0) return true;  // bytes before any start code, nothing held: dropped
  bool ok = true;
  StartCode code = codes[0];
  for (size_t k = 1; k < codes.count; ++k) {
    const StartCode next = codes[k];
    ok = WriteUnit(writer, data + code.at, next.at - code.at, kFailText) && ok;
    code = next;
  }
  Hold(data + code.at, len - code.at, inPlace);
  return ok;
}

bool H264NalCutter::CutJoined(FileWriter& writer, const uint8_t* data, size_t size, size_t codeAt) {
  // Rare: join the two and cut the joined bytes, searching them afresh.
  joined_.assign(held_, held_ + heldLen_);
  joined_.insert(joined_.end(), data, data + size);
  held_ = nullptr;
  heldLen_ = 0;
  const bool wrote = WriteUnit(writer, joined_.data(), codeAt, kLastFailText);
  joinedCodes_.clear();
  for (StartCode code = FindAnnexBStartCode(joined_.data(), joined_.size(), codeAt); code.size != 0;
       code = FindAnnexBStartCode(joined_.data(), joined_.size(), code.at + code.size)) {
    joinedCodes_.push_back(code);
  }
  const Codes codes{joinedCodes_.data(), joinedCodes_.size(), 0};
  return CutUnits(writer, joined_.data(), joined_.size(), codes, false) && wrote;
}

bool H264NalCutter::ContinueHeldBack(FileWriter& writer, const uint8_t* data, size_t size, Codes codes,
                                     bool inPlace) {
  // A start code may be cut in two by the frame boundary: look at the held
  // unit's last bytes and the frame's first ones together.
  const size_t tail = heldLen_ < 3 ? heldLen_ : 3;
  const size_t head = size < 3 ? size : 3;
  uint8_t edge[6];
  std::memcpy(edge, held_ + heldLen_ - tail, tail);
  std::memcpy(edge + tail, data, head);
  const StartCode cut = FindAnnexBStartCode(edge, tail + head, 0);
  const bool straddles = cut.size != 0 && cut.at < tail && cut.at + cut.size > tail;
  // Where the held unit ends in the frame (size: it does not end here).
  const size_t end = straddles || codes.count == 0 ? size : codes[0].at;
  const size_t grown = straddles ? heldLen_ : heldLen_ + end;
  if (grown > kMaxHeldBack) {
    QZT_LOG(2) << "Covert2AVI: NAL unit too long, dropped";
    held_ = nullptr;
    heldLen_ = 0;
    return false;
  }
  if (straddles) return CutJoined(writer, data, size, heldLen_ - tail + cut.at);
  if (held_ != owned_.data()) owned_.assign(held_, held_ + heldLen_);
  owned_.insert(owned_.end(), data, data + end);
  held_ = owned_.data();
  heldLen_ = owned_.size();
  if (end == size) return true;  // the unit goes on into the next frame
  const bool wrote = WriteHeldBack(writer, kLastFailText);
  return CutUnits(writer, data, size, codes, inPlace) && wrote;
}

const FrameScan& H264NalCutter::Scan(const uint8_t* data, size_t len, bool keptThroughNextFrame) {
  ScanFrame(data, len, &scan_);
  scanned_ = data;
  scannedLen_ = len;
  scannedKept_ = keptThroughNextFrame;
  return scan_;
}

bool H264NalCutter::CutScanned(FileWriter& writer, size_t from) {
  if (scanned_ == nullptr || from >= scannedLen_) return true;
  const uint8_t* data = scanned_ + from;
  const size_t size = scannedLen_ - from;
  const size_t first = scan_.FirstCodeFrom(from);
  const Codes codes{scan_.codes.data() + first, scan_.codes.size() - first, from};
  // Cut in place frames read into the buffer handed out last (the caller
  // reads the next frame into the other one) and views kept that long.
  const uint8_t* buffer = buffers_[next_].get();
  const bool inBuffer = buffer != nullptr && data >= buffer && data + size <= buffer + kFrameBufferSize;
  const bool inPlace = inBuffer || scannedKept_;
  bool ok = true;
  const bool beginsWithCode = codes.count > 0 && codes[0].at == 0;
  if (heldLen_ > 0 && beginsWithCode) ok = WriteHeldBack(writer, kLastFailText);
  if (heldLen_ == 0) {
    ok = CutUnits(writer, data, size, codes, inPlace) && ok;
  } else {
    ok = ContinueHeldBack(writer, data, size, codes, inPlace) && ok;
  }
  if (inBuffer) next_ ^= 1;
  return ok;
}

bool H264NalCutter::findAndSaveH264(FileWriter& writer, const uint8_t* data, int len) {
  if (data == nullptr || len <= 0) return true;
  Scan(data, static_cast<size_t>(len));
  return CutScanned(writer, 0);
}

bool H264NalCutter::Flush(FileWriter& writer) {
  if (heldLen_ == 0) return true;
  return WriteHeldBack(writer, kLastFailText);
}

}  // namespace tavrin
