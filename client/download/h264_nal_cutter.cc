#include "client/download/h264_nal_cutter.h"

#include <algorithm>
#include <cstring>

#include "base/qzt_log.h"

namespace tavrin {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kLossMarker[4] = {0x68, 0xAE, 0x40, 0xFF};

long FindPattern(const uint8_t* data, size_t len, size_t from, const uint8_t pattern[4]) {
  if (len < 4) return -1;
  for (size_t i = from; i + 4 <= len; ++i) {
    if (data[i] == pattern[0] && std::memcmp(data + i, pattern, 4) == 0) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

long FindStartCodeFrom(const uint8_t* data, size_t len, size_t from) {
  return FindPattern(data, len, from, kStartCode);
}

bool H264NalCutter::WriteUnit(FileWriter& writer, const uint8_t* data, size_t len,
                              const char* failText) {
  if (writer.WriteVideo(data, static_cast<int>(len), 0) < 0) {
    QZT_LOG(2) << failText;
    return false;
  }
  ++unitsWritten_;
  return true;
}

bool H264NalCutter::findAndSaveH264(FileWriter& writer, const uint8_t* data, int len) {
  if (data == nullptr || len <= 0) return true;
  const size_t size = static_cast<size_t>(len);
  int lossCount = 0;
  for (long at = FindPattern(data, size, 0, kLossMarker); at >= 0;
       at = FindPattern(data, size, static_cast<size_t>(at) + 1, kLossMarker)) {
    QZT_LOG(2) << "uH264Lost: " << ++lossCount;
  }

  // The held-back unit always begins with a start code; new bytes are
  // appended to it, so a start code cut across two frames is still found.
  size_t scanFrom = 4;
  if (heldBack_.empty()) {
    const long first = FindStartCodeFrom(data, size, 0);
    if (first < 0) return true;  // bytes before any start code, nothing held: dropped
    heldBack_.assign(data + first, data + size);
  } else {
    if (heldBack_.size() + size > kMaxHeldBack) {
      QZT_LOG(2) << "Covert2AVI: NAL unit too long, dropped";
      heldBack_.clear();
      return false;
    }
    scanFrom = std::max<size_t>(4, heldBack_.size() >= 3 ? heldBack_.size() - 3 : 0);
    heldBack_.insert(heldBack_.end(), data, data + size);
  }
  size_t begin = 0;
  bool ok = true;
  for (;;) {
    const long next = FindStartCodeFrom(heldBack_.data(), heldBack_.size(), begin + scanFrom);
    if (next < 0) break;
    const char* failText = begin == 0 ? "Write false(last)! Maybe  create file is error!"
                                      : "Write false! Maybe  create file is error!";
    if (!WriteUnit(writer, heldBack_.data() + begin, static_cast<size_t>(next) - begin, failText)) {
      ok = false;
      begin = static_cast<size_t>(next);
      break;
    }
    begin = static_cast<size_t>(next);
    scanFrom = 4;
  }
  heldBack_.erase(heldBack_.begin(), heldBack_.begin() + static_cast<long>(begin));
  return ok;
}

bool H264NalCutter::Flush(FileWriter& writer) {
  if (heldBack_.empty()) return true;
  std::vector<uint8_t> unit;
  unit.swap(heldBack_);
  return WriteUnit(writer, unit.data(), unit.size(), "Write false(last)! Maybe  create file is error!");
}

}  // namespace tavrin
