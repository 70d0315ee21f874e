// What is left of a recording when its index does not fit after its last
// chunk (a full disk): the longest run of chunks from the first whose
// index still ends within the room a failed write of it showed. Cutting the
// file back to the end of that run frees at least what the cut chunks held,
// so the shorter index fits where the whole one did not. Used by the
// writer's Close and by the recovery of left-over recordings alike.
#pragma once

#include <cstdint>

#include "sdk/media/avi_format.h"

namespace tavrin {

class AviIndexRoom {
 public:
  static constexpr uint64_t kIndexHeaderBytes = 8;
  static constexpr uint64_t kIndexEntryBytes = 16;

  // `roomEnd`: the file position the failed write of the index reached.
  explicit AviIndexRoom(uint64_t roomEnd) : roomEnd_(roomEnd) {}

  // The chunks in file order, each by its index entry's offset (from the
  // "movi" FourCC) and data size. Once one does not fit with its index, no
  // later one is taken.
  void Take(uint32_t offset, uint32_t size, bool video) {
    const uint64_t chunkEnd = kAviMoviListOffset + 8 + uint64_t{offset} + 8 + size + (size & 1);
    const uint64_t entries = uint64_t{video_} + audio_ + 1;
    if (full_ || chunkEnd + kIndexHeaderBytes + kIndexEntryBytes * entries > roomEnd_) {
      full_ = true;
      return;
    }
    end_ = chunkEnd;
    (video ? video_ : audio_)++;
  }

  // The run kept: where it ends and its chunks of each kind. A run
  // without a picture is no recording: nothing can be finished then.
  bool HoldsAPicture() const { return video_ > 0; }
  uint64_t end() const { return end_; }
  uint32_t video() const { return video_; }
  uint32_t audio() const { return audio_; }

 private:
  const uint64_t roomEnd_;
  bool full_ = false;
  uint64_t end_ = 0;
  uint32_t video_ = 0;
  uint32_t audio_ = 0;
};

}  // namespace tavrin
