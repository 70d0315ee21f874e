// SnapShot: the picture QztApi::TakeSnapShot returns. The caller owns the
// record and its pixel buffer; FreeSnapShot releases both.
#pragma once

#include <cstdint>

namespace tavrin {

struct SnapShot {
  uint8_t* data = nullptr;  // width*height pixels, blue, green, red, alpha in memory, rows top down
  uint32_t size = 0;        // width * height * 4
  int32_t width = 0;
  int32_t height = 0;
};

// Frees a snapshot made by the SDK (pixel buffer with new[], record with new).
inline void FreeSnapShot(SnapShot* shot) {
  if (shot == nullptr) return;
  delete[] shot->data;
  delete shot;
}

}  // namespace tavrin
