/*
 * Keeps the four per-fragment arrays of RTPFragmentationHeader the same length through deep copies
 * and through resizing that keeps the entries still in range.
 */
#include "engine/fragmentation_header.h"

#include <algorithm>

namespace tavrin::webrtc {
namespace {

// Builds a new zero-filled array of `size` entries holding the first min(oldSize, size) entries of
// `old`; size 0 gives null.
template <typename T>
std::unique_ptr<T[]> Resized(const std::unique_ptr<T[]>& old, size_t oldSize, size_t size) {
  if (size == 0) return nullptr;
  auto fresh = std::make_unique<T[]>(size);  // value-initialised: zero
  if (old) std::copy_n(old.get(), std::min(oldSize, size), fresh.get());
  return fresh;
}

}  // namespace

// Members start empty from their initialisers, so assignment alone makes the deep copy.
RTPFragmentationHeader::RTPFragmentationHeader(const RTPFragmentationHeader& other) {
  *this = other;
}

RTPFragmentationHeader& RTPFragmentationHeader::operator=(const RTPFragmentationHeader& other) {
  // Without this check the resets below would free the source's arrays before they were copied.
  if (this == &other) return *this;
  fragmentationVectorSize = 0;
  fragmentationOffset.reset();
  fragmentationLength.reset();
  fragmentationTimeDiff.reset();
  fragmentationPlType.reset();
  const size_t n = other.fragmentationVectorSize;
  fragmentationOffset = Resized(other.fragmentationOffset, n, n);
  fragmentationLength = Resized(other.fragmentationLength, n, n);
  fragmentationTimeDiff = Resized(other.fragmentationTimeDiff, n, n);
  fragmentationPlType = Resized(other.fragmentationPlType, n, n);
  fragmentationVectorSize = other.fragmentationVectorSize;
  return *this;
}

void RTPFragmentationHeader::VerifyAndAllocateFragmentationHeader(size_t size) {
  // Capped because fragmentationVectorSize is 16 bits wide: a request for 70000 entries gives
  // 65535.
  size = std::min<size_t>(size, UINT16_MAX);
  // The same size keeps the arrays and their contents untouched.
  if (size == fragmentationVectorSize) return;
  const size_t old = fragmentationVectorSize;
  fragmentationOffset = Resized(fragmentationOffset, old, size);
  fragmentationLength = Resized(fragmentationLength, old, size);
  fragmentationTimeDiff = Resized(fragmentationTimeDiff, old, size);
  fragmentationPlType = Resized(fragmentationPlType, old, size);
  fragmentationVectorSize = static_cast<uint16_t>(size);
}

}  // namespace tavrin::webrtc
