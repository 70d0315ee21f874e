// Where the pieces of an encoded image lie in its buffer: for H.264 one
// fragment per NAL unit, its offset just past the start code and its length
// up to the next start code. A packetizer sends each fragment on its own.
// Invariant: the four arrays always hold fragmentationVectorSize entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrin::webrtc {

class RTPFragmentationHeader {
 public:
  RTPFragmentationHeader() = default;
  RTPFragmentationHeader(const RTPFragmentationHeader& other);
  RTPFragmentationHeader& operator=(const RTPFragmentationHeader& other);

  // Resizes the arrays to `size` entries; new entries are zero, existing
  // entries below `size` are kept.
  void VerifyAndAllocateFragmentationHeader(size_t size);

  uint16_t fragmentationVectorSize = 0;
  std::unique_ptr<size_t[]> fragmentationOffset;
  std::unique_ptr<size_t[]> fragmentationLength;
  std::unique_ptr<uint16_t[]> fragmentationTimeDiff;
  std::unique_ptr<uint8_t[]> fragmentationPlType;
};

}  // namespace tavrin::webrtc
