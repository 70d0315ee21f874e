/*
 * Checks the fixed 2048-byte header block of a recording in two ways. ParseAviHeaderBlock takes a
 * finished block and checks its fixed FourCCs. It keeps the hdrl list and each chunk in it within
 * bounds, and records the frame duration, each stream list's type and where each video and audio
 * stream header's dwLength lies. IsWriterHeaderStart takes a prefix that may be short. It asks
 * whether the prefix matches, byte for byte as far as it goes, what the writer lays down before
 * its first chunk, including the sizes left 0 until the finish.
 */
#include "sdk/media/avi_header_block.h"

#include <algorithm>

#include "sdk/media/avi_bytes.h"

namespace tavrin {
namespace {

// Offsets in the block: the hdrl list's size field, the avih FourCC, and the main header's first
// field just past avih's own size.
constexpr uint64_t kHdrlSizeAt = 16;
constexpr uint64_t kAvihAt = 24;
constexpr uint64_t kMainHeaderAt = 32;
// The fields before dwLength take 32 bytes: seven 4-byte fields and two 2-byte ones.
constexpr uint64_t kStreamLengthInHeader = 32;  // dwLength within a stream header
constexpr uint32_t kJunk = MakeFourCC('J', 'U', 'N', 'K');


}  // namespace

bool ParseAviHeaderBlock(const uint8_t* h, AviHeaderBlock* out) {
  if (AviGet32(h) != kRiff || AviGet32(h + 8) != kAvi || AviGet32(h + 12) != kList || AviGet32(h + 20) != kHdrl ||
      AviGet32(h + kAvihAt) != kAvih || AviGet32(h + kAviMoviListOffset) != kList ||
      AviGet32(h + kAviMoviListOffset + 8) != kMovi) {
    return false;
  }
  // The hdrl list ends after its size field and its padded payload. For example, a payload of 200
  // ends it at 220, which must not pass the movi LIST at 2036. The sums are 64-bit, so a large
  // size read cannot wrap them.
  const uint64_t hdrlEnd = kHdrlSizeAt + 4 + AviPadded(AviGet32(h + kHdrlSizeAt));
  const uint32_t avihSize = AviGet32(h + kAvihAt + 4);
  if (hdrlEnd > kAviMoviListOffset || avihSize < kAviMainHeaderSize) return false;
  out->microsPerFrame = AviGet32(h + kMainHeaderAt);
  // Steps over each chunk after avih while a 12-byte list header (id, size, type) still fits. A
  // chunk reaching past hdrlEnd fails the whole block; chunks that are not strl lists are stepped
  // over.
  for (uint64_t pos = kMainHeaderAt + AviPadded(avihSize); pos + 12 <= hdrlEnd;) {
    const uint64_t listEnd = pos + 8 + AviPadded(AviGet32(h + pos + 4));
    if (listEnd > hdrlEnd) return false;
    if (AviGet32(h + pos) == kList && AviGet32(h + pos + 8) == kStrl) {
      const uint64_t strh = pos + 12;
      // The strh chunk must open the strl list and hold a full 56-byte stream header, so the
      // dwLength offset recorded lies inside the list.
      if (strh + 8 + kAviStreamHeaderSize > listEnd || AviGet32(h + strh) != kStrh ||
          AviGet32(h + strh + 4) < kAviStreamHeaderSize) {
        return false;
      }
      const uint32_t type = AviGet32(h + strh + 8);
      out->streamTypes.push_back(type);
      const uint64_t lengthAt = strh + 8 + kStreamLengthInHeader;
      if (type == kVids) out->videoLengthAt.push_back(lengthAt);
      if (type == kAuds) out->audioLengthAt.push_back(lengthAt);
    }
    pos = listEnd;
  }
  return true;
}

bool IsWriterHeaderStart(const uint8_t* h, uint64_t n) {
  // Bytes past the block are never looked at, however long the input.
  n = std::min<uint64_t>(n, kAviDataOffset);
  // A field is compared as far as it lies within the n bytes; one whose
  // value is needed further on ends the check when it is not all there,
  // since all that follows lies past the n bytes too.
  const auto is = [h, n](uint64_t at, uint32_t value) {
    for (uint64_t i = 0; i < 4; ++i) {
      if (at + i < n && h[at + i] != static_cast<uint8_t>(value >> (8 * i))) return false;
    }
    return true;
  };
  const auto present = [n](uint64_t at) { return at + 4 <= n; };
  if (!is(0, kRiff) || !is(kAviRiffSizeAt, 0) || !is(8, kAvi) || !is(12, kList) || !is(20, kHdrl) ||
      !is(kAvihAt, kAvih) || !is(kAvihAt + 4, kAviMainHeaderSize)) {
    return false;
  }
  // A prefix ending before the hdrl size matches as far as it goes. For example, 10 bytes need
  // only "RIFF", four zero bytes and "AV".
  if (!present(kHdrlSizeAt)) return true;
  const uint64_t hdrlEnd = kHdrlSizeAt + 4 + AviGet32(h + kHdrlSizeAt);
  // The writer's sizes are exact and unpadded. The hdrl payload must hold the 56-byte avih and
  // leave 8 bytes for the JUNK header before 2036.
  if (hdrlEnd < kMainHeaderAt + kAviMainHeaderSize || hdrlEnd + 8 > kAviMoviListOffset) return false;
  uint64_t pos = kMainHeaderAt + kAviMainHeaderSize;
  // Each stream list must follow the last with no gap. A size that jumps past hdrlEnd ends the
  // loop and fails the pos != hdrlEnd test below.
  while (pos < hdrlEnd) {
    if (!is(pos, kList) || !is(pos + 8, kStrl) || !is(pos + 12, kStrh) || !is(pos + 16, kAviStreamHeaderSize)) {
      return false;
    }
    if (!present(pos + 4)) return true;
    pos += 8 + uint64_t{AviGet32(h + pos + 4)};
  }
  const uint64_t headerList = hdrlEnd - kHdrlSizeAt - 4;
  // JUNK fills up to the movi list. With a payload of 200, hdrlEnd is 220 and JUNK holds 1808
  // bytes from 228 to 2036. The check above keeps headerList at most 2008, so the subtraction does
  // not wrap.
  if (pos != hdrlEnd || !is(hdrlEnd, kJunk) || !is(hdrlEnd + 4, static_cast<uint32_t>(kAviMaxHeaderList - headerList))) {
    return false;
  }
  for (uint64_t at = hdrlEnd + 8; at < std::min<uint64_t>(n, kAviMoviListOffset); ++at) {
    if (h[at] != 0) return false;
  }
  return is(kAviMoviListOffset, kList) && is(kAviMoviListOffset + 4, 0) && is(kAviMoviListOffset + 8, kMovi);
}

}  // namespace tavrin
