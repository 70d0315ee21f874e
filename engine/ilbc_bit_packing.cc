/*
 * Packs and unpacks iLBC frame parameters using a bit allocation table for each mode.
 * ForEachParameter walks the parameters in bit-stream order, pairing each one with its Split.
 * PackFrame and UnpackFrame run that walk once per significance class, so all class-0 parts come
 * first, then class 1, then class 2. BitWriter and BitReader move most significant bit first
 * through a byte array, keeping a running bit position. The seven-bit helpers map between the
 * three allowed codebook ranges and the dense range 0..127.
 */
#include "engine/ilbc_bit_packing.h"

#include <cstring>

namespace tavrin::webrtc::ilbc {
namespace {

// Bits of one parameter in each of the three significance classes.
struct Split {
  // bits[0] is the most significant part and bits[2] the least, as BitsAfter places them.
  uint8_t bits[3];
};

// The allocation of RFC 3951 per mode; stages in order within each block.
struct Allocation {
  // The arrays are sized for the larger mode; in the 20 ms table the entries past its counts are
  // zero, and ForEachParameter stops at the mode's counts anyway.
  Split lsf[2 * kLsfSplits];
  Split start, stateFirst, scale, sample;
  Split extraIndex[kStages], extraGain[kStages];
  Split index[kMaxCodedSubblocks][kStages];
  Split gain[kMaxCodedSubblocks][kStages];
};

constexpr Allocation k20MsBits = {
    {{6, 0, 0}, {7, 0, 0}, {7, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {2, 0, 0}, {1, 0, 0}, {6, 0, 0}, {0, 1, 2},
    {{6, 0, 1}, {0, 0, 7}, {0, 0, 7}},
    {{2, 0, 3}, {1, 1, 2}, {0, 0, 3}},
    {{{7, 0, 1}, {0, 0, 7}, {0, 0, 7}}, {{0, 0, 8}, {0, 0, 8}, {0, 0, 8}}},
    {{{1, 2, 2}, {1, 1, 2}, {0, 0, 3}}, {{1, 1, 3}, {0, 2, 2}, {0, 0, 3}}},
};

constexpr Allocation k30MsBits = {
    {{6, 0, 0}, {7, 0, 0}, {7, 0, 0}, {6, 0, 0}, {7, 0, 0}, {7, 0, 0}},
    {3, 0, 0}, {1, 0, 0}, {6, 0, 0}, {0, 1, 2},
    {{4, 2, 1}, {0, 0, 7}, {0, 0, 7}},
    {{1, 1, 3}, {1, 1, 2}, {0, 0, 3}},
    {{{6, 1, 1}, {0, 0, 7}, {0, 0, 7}},
     {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}},
     {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}},
     {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}}},
    {{{1, 2, 2}, {1, 2, 1}, {0, 0, 3}},
     {{0, 2, 3}, {0, 2, 2}, {0, 0, 3}},
     {{0, 1, 4}, {0, 1, 3}, {0, 0, 3}},
     {{0, 1, 4}, {0, 1, 3}, {0, 0, 3}}},
};

const Allocation& AllocationOf(Mode mode) { return mode == Mode::k20Ms ? k20MsBits : k30MsBits; }

// Visits every parameter of a frame in bit-stream order with its split.
template <typename Params, typename Visit>
void ForEachParameter(Mode mode, Params& p, Visit&& visit) {
  const Allocation& a = AllocationOf(mode);
  const ModeLayout& layout = LayoutOf(mode);
  // The loop bounds come from the mode's layout, so entries past them, in the tables or in
  // FrameParameters, are neither written nor read.
  for (int k = 0; k < kLsfSplits * layout.lsfSets; ++k) visit(a.lsf[k], p.lsf[k]);
  visit(a.start, p.start);
  visit(a.stateFirst, p.stateFirst);
  visit(a.scale, p.scaleIndex);
  for (int k = 0; k < layout.stateShortLength; ++k) visit(a.sample, p.state[k]);
  for (int k = 0; k < kStages; ++k) visit(a.extraIndex[k], p.extraIndex[k]);
  for (int k = 0; k < kStages; ++k) visit(a.extraGain[k], p.extraGain[k]);
  for (int i = 0; i < layout.codedSubblocks; ++i)
    for (int k = 0; k < kStages; ++k) visit(a.index[i][k], p.index[i][k]);
  for (int i = 0; i < layout.codedSubblocks; ++i)
    for (int k = 0; k < kStages; ++k) visit(a.gain[i][k], p.gain[i][k]);
}

class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  void Write(unsigned value, int bits) {
    // Only set bits are ORed in, so the output must start zeroed; bit pos_ lands in byte pos_/8
    // under mask 0x80 >> pos_%8, so pos_ 10 is byte 1, mask 0x20.
    for (int b = bits - 1; b >= 0; --b, ++pos_)
      if ((value >> b) & 1u) out_[pos_ / 8] |= uint8_t(0x80u >> (pos_ % 8));
  }

 private:
  uint8_t* out_;
  size_t pos_ = 0;
};

class BitReader {
 public:
  explicit BitReader(const uint8_t* in) : in_(in) {}
  unsigned Read(int bits) {
    unsigned v = 0;
    // Reads in the order BitWriter writes, shifting earlier bits up so that the first bit read
    // ends up most significant.
    for (int b = 0; b < bits; ++b, ++pos_) v = (v << 1) | ((in_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return v;
  }

 private:
  const uint8_t* in_;
  size_t pos_ = 0;
};

// Bits of `split` below class `cls`, i.e. those of the later classes.
int BitsAfter(const Split& split, int cls) {
  int n = 0;
  // For the split {1, 2, 2} and class 0 this is 4, so the class-0 bit is bit 4 of the value.
  for (int c = cls + 1; c < 3; ++c) n += split.bits[c];
  return n;
}

}  // namespace

void PackFrame(Mode mode, const FrameParameters& params, uint8_t* out) {
  // Clearing is required because BitWriter only ever sets bits.
  std::memset(out, 0, LayoutOf(mode).frameBytes);
  BitWriter writer(out);
  for (int cls = 0; cls < 3; ++cls) {
    ForEachParameter(mode, params, [&](const Split& split, int value) {
      if (split.bits[cls] == 0) return;
      // Take the value 19 (10011) with the split {1, 2, 2}: class 0 sends 19>>4 & 1 = 1, class 1
      // sends 19>>2 & 3 = 0, and class 2 sends 19 & 3 = 3.
      const unsigned part = (unsigned(value) >> BitsAfter(split, cls)) & ((1u << split.bits[cls]) - 1);
      writer.Write(part, split.bits[cls]);
    });
  }
  writer.Write(0, 1);  // not an empty frame
}

bool UnpackFrame(Mode mode, const uint8_t* in, FrameParameters* params) {
  *params = FrameParameters{};
  // Zeroes every visited field, including start and stateFirst, whose defaults are 1, because the
  // passes below build each value by ORing its parts in.
  ForEachParameter(mode, *params, [](const Split&, int& value) { value = 0; });
  BitReader reader(in);
  for (int cls = 0; cls < 3; ++cls) {
    ForEachParameter(mode, *params, [&](const Split& split, int& value) {
      if (split.bits[cls] == 0) return;
      // Parts go back at the same shifts PackFrame used, so packing then unpacking restores every
      // value that fits in its split's total width.
      value |= int(reader.Read(split.bits[cls]) << BitsAfter(split, cls));
    });
  }
  // The flag bit follows every class; on a one, false is returned with the parameters already
  // filled in.
  return reader.Read(1) == 0;
}

int ToSevenBitIndex(int index) {
  // The three ranges hold 44 + 64 + 20 = 128 entries, exactly the values of 7 bits; 120 maps to 56
  // and 240 to 112.
  if (index >= 0 && index < 44) return index;
  if (index >= 108 && index < 172) return index - 64;
  if (index >= 236 && index < 256) return index - 128;
  return -1;
}

int FromSevenBitIndex(int sent) {
  // The inverse: 56 gives 120 and 112 gives 240; anything outside 0..127 gives -1.
  if (sent >= 0 && sent < 44) return sent;
  if (sent >= 44 && sent < 108) return sent + 64;
  if (sent >= 108 && sent < 128) return sent + 128;
  return -1;
}

}  // namespace tavrin::webrtc::ilbc
