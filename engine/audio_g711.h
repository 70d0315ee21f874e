// G.711 µ-law and A-law companding, computed from the segment definitions of
// the standard (no library): 16-bit linear in, 8-bit code out, and back.
#pragma once

#include <cstdint>

namespace tavrin::webrtc {

enum class G711Law { kUlaw, kAlaw };

uint8_t LinearToUlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
uint8_t LinearToAlaw(int16_t sample);
int16_t AlawToLinear(uint8_t code);

}  // namespace tavrin::webrtc
