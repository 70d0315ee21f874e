// Feeds arbitrary bytes to the segment stream parser twice, whole and cut
// into pieces chosen by the input: both runs must give the same events and
// the same error, no frame may get more data than its Len, and nothing may
// crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/download/frame_stream_parser.h"

namespace {

class RecordingSink : public tavrin::FrameStreamSink {
 public:
  void OnFrameHeader(const tavrin::FrameHeader& header) override {
    events.push_back(1);
    len_ = header.record.Len;
    got_ = 0;
  }
  void OnFrameData(const uint8_t* data, size_t len) override {
    got_ += len;
    if (got_ > len_) abort();
    for (size_t i = 0; i < len; ++i) bytes.push_back(data[i]);
  }
  void OnFrameComplete() override {
    if (got_ != len_) abort();
    events.push_back(2);
  }
  void OnFrameAbandoned() override { events.push_back(3); }
  std::vector<int> events;
  std::vector<uint8_t> bytes;

 private:
  uint64_t len_ = 0;
  uint64_t got_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrin::FrameStreamParser whole, pieces;
  RecordingSink a, b;
  const tavrin::FrameStreamError errorWhole = whole.Feed(data, size, a);
  tavrin::FrameStreamError errorPieces = tavrin::FrameStreamError::kNone;
  size_t at = 0;
  size_t step = size > 0 ? 1 + data[0] % 41 : 1;
  while (at < size) {
    const size_t n = step < size - at ? step : size - at;
    errorPieces = pieces.Feed(data + at, n, b);
    at += n;
    step = 1 + (step * 7 + 3) % 53;
  }
  if (size > 0 && errorWhole != errorPieces) abort();
  if (a.events != b.events || a.bytes != b.bytes) abort();
  return 0;
}
