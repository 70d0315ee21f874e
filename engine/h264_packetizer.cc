/*
 * Turns NAL units into RTP payloads and locates the NAL units of an Annex-B buffer. FindNalUnits
 * yields (offset, length) pairs that a caller passes one at a time to PacketizeNalUnit, which
 * appends one whole payload or a run of FU-A fragments.
 */
#include "engine/h264_packetizer.h"

namespace tavrin::webrtc {

bool H264Packetizer::PacketizeNalUnit(const uint8_t* nal, size_t len, size_t maxPayload,
                                      std::vector<std::vector<uint8_t>>* out) {
  if (len == 0) return false;
  if (len <= maxPayload) {
    out->emplace_back(nal, nal + len);
    return true;
  }
  // With no room past the two FU-A header bytes the chunk would be 0 and the count below would
  // divide by it.
  if (maxPayload <= kFuAHeaderSize) return false;
  const uint8_t header = nal[0];
  const size_t chunk = maxPayload - kFuAHeaderSize;
  // Even fragment sizes: the last one is never a sliver.
  const size_t body = len - 1;
  const size_t count = (body + chunk - 1) / chunk;
  // Spreads the body evenly: 5000 bytes under a budget of 1388 give a chunk of 1386, a body of
  // 4999, 4 fragments, and sizes 1250, 1250, 1250, 1249.
  const size_t base = body / count;
  size_t extra = body % count;
  // The unit's own header byte is not sent as data; its bits travel in the FU indicator and FU
  // header.
  size_t offset = 1;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = base + (extra > 0 ? 1 : 0);
    if (extra > 0) --extra;
    std::vector<uint8_t> packet;
    packet.reserve(size + kFuAHeaderSize);
    // FU indicator: the F and NRI bits of the unit's header with type 28.
    packet.push_back(static_cast<uint8_t>((header & 0xE0) | 28));
    uint8_t fu = header & 0x1F;
    // S bit on the first fragment, E bit on the last.
    if (i == 0) fu |= 0x80;
    if (i + 1 == count) fu |= 0x40;
    packet.push_back(fu);
    packet.insert(packet.end(), nal + offset, nal + offset + size);
    offset += size;
    out->push_back(std::move(packet));
  }
  return true;
}

std::vector<std::pair<size_t, size_t>> H264Packetizer::FindNalUnits(const uint8_t* data,
                                                                    size_t len) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t i = 0;
  // SIZE_MAX means no start code seen yet, so bytes before the first start code belong to no unit.
  size_t start = SIZE_MAX;
  while (i + 3 <= len) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        // For 0 0 0 1 0x67 1 2 0 0 1 0x68 3 0 0 0 1 0x65 4 5, the code at 13 ends the unit begun
        // at 10; byte 12 is that code's leading zero, so the unit is (10, 2).
        if (end > start && data[end - 1] == 0) --end;  // the 4-byte form's zero
        if (end > start) units.emplace_back(start, end - start);
      }
      i += 3;
      start = i;
      continue;
    }
    ++i;
  }
  // The last unit runs to the end of the buffer; a start code at the very end adds nothing.
  if (start != SIZE_MAX && start < len) units.emplace_back(start, len - start);
  return units;
}

}  // namespace tavrin::webrtc
