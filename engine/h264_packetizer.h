// Splits the H.264 NAL units of one encoder output into RTP payloads
// (RFC 6184): a unit that fits goes out as a single NAL unit packet, a
// larger one as FU-A fragments of at most `maxPayload` bytes each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::webrtc {

class H264Packetizer {
 public:
  // FU indicator and FU header.
  static constexpr size_t kFuAHeaderSize = 2;

  // Appends the payloads of `nal` (no start code, `len` bytes) to `out`.
  // False (nothing appended) for an empty unit or a budget too small for a
  // fragment.
  static bool PacketizeNalUnit(const uint8_t* nal, size_t len, size_t maxPayload,
                               std::vector<std::vector<uint8_t>>* out);

  // Locates the NAL units of an Annex-B buffer (3- or 4-byte start codes);
  // each entry is (offset, length) of a unit without its start code.
  static std::vector<std::pair<size_t, size_t>> FindNalUnits(const uint8_t* data, size_t len);
};

}  // namespace tavrin::webrtc
