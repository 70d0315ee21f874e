/*
 * Implements G.711 companding. Encoding finds the segment and mantissa from the sample's magnitude
 * with bit arithmetic. Decoding looks up 256-entry tables that the constexpr decoders fill at
 * compile time.
 */
#include "engine/audio_g711.h"

#include <array>

namespace tavrin::webrtc {
namespace {

constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;

constexpr int16_t DecodeUlaw(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  // After complementing, bits 4-6 give the segment and the low 4 bits the mantissa. Code 0xFF
  // complements to 0, giving 132 << 0 = 132, then 132 minus the bias is 0.
  int magnitude = (((code & 0x0F) << 3) + kUlawBias) << ((code & 0x70) >> 4);
  return static_cast<int16_t>((code & 0x80) ? kUlawBias - magnitude : magnitude - kUlawBias);
}

constexpr int16_t DecodeAlaw(uint8_t code) {
  code ^= 0x55;
  int magnitude = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    magnitude += 0x108;
    magnitude <<= segment - 1;
  }
  // A set sign bit means positive. For example, code 0xD5 becomes 0x80: segment 0, magnitude 8, so
  // the result is +8.
  return static_cast<int16_t>((code & 0x80) ? magnitude : -magnitude);
}

template <int16_t (*Decode)(uint8_t)>
constexpr std::array<int16_t, 256> MakeTable() {
  std::array<int16_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = Decode(static_cast<uint8_t>(i));
  return table;
}

constexpr auto kUlawTable = MakeTable<DecodeUlaw>();
constexpr auto kAlawTable = MakeTable<DecodeAlaw>();

// Index of the highest set bit of `value` (value > 0).
int HighestBit(int value) { return 31 - __builtin_clz(static_cast<unsigned>(value)); }

}  // namespace

uint8_t LinearToUlaw(int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (value < 0) value = -value;
  if (value > kUlawClip) value = kUlawClip;
  value += kUlawBias;  // now 0x84..0x7FFF: the top bit lies at 7..14
  // Clipping keeps value plus bias at most 32767. For sample 1000, the value is 1132, whose top
  // bit is 10, so the exponent is 3. The mantissa is (1132 >> 6) & 15 = 1, and the code is ~0x31 =
  // 0xCE.
  const int exponent = HighestBit(value) - 7;
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t UlawToLinear(uint8_t code) { return kUlawTable[code]; }

uint8_t LinearToAlaw(int16_t sample) {
  int value = sample;
  int mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    value = -value - 1;
  }
  value >>= 3;  // 13-bit magnitude
  if (value >= 0x1000) return static_cast<uint8_t>(0x7F ^ mask);
  // For sample 1000, the value is 125, whose top bit is 6, so the segment is 2. The mantissa is
  // (125 >> 2) & 15 = 15, and the code is 0x2F ^ 0xD5 = 0xFA.
  const int segment = value < 0x20 ? 0 : HighestBit(value) - 4;
  int code = segment << 4;
  code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

int16_t AlawToLinear(uint8_t code) { return kAlawTable[code]; }

}  // namespace tavrin::webrtc
