// The AVI layout every recording of this system uses. All numbers are
// little-endian; a FourCC is its four ASCII bytes in order.
//
//   0     "RIFF" <file length - 8> "AVI "
//   12    "LIST" <L> "hdrl" "avih"(56) [video "LIST" "strl" ...] [audio "LIST" "strl" ...]
//   20+L  "JUNK" <2008 - L> zero bytes            (pads the headers to 2036)
//   2036  "LIST" <movi size> "movi"
//   2048  data chunks: id, size (unpadded), data, one zero byte after odd data
//         "idx1" <16 x entries> {id, flags 0, offset from "movi", size} ...
//
// Video chunks are "00dc" and hold Annex-B H.264 NAL units with their start
// codes; audio chunks ("01wb", or "00wb" without video) hold 8-bit µ-law.
#pragma once

#include <cstdint>

namespace tavrin {

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The FourCCs of the layout.
inline constexpr uint32_t kRiff = MakeFourCC('R', 'I', 'F', 'F');
inline constexpr uint32_t kAvi = MakeFourCC('A', 'V', 'I', ' ');
inline constexpr uint32_t kList = MakeFourCC('L', 'I', 'S', 'T');
inline constexpr uint32_t kHdrl = MakeFourCC('h', 'd', 'r', 'l');
inline constexpr uint32_t kAvih = MakeFourCC('a', 'v', 'i', 'h');
inline constexpr uint32_t kStrl = MakeFourCC('s', 't', 'r', 'l');
inline constexpr uint32_t kStrh = MakeFourCC('s', 't', 'r', 'h');
inline constexpr uint32_t kMovi = MakeFourCC('m', 'o', 'v', 'i');
inline constexpr uint32_t kIdx1 = MakeFourCC('i', 'd', 'x', '1');
inline constexpr uint32_t kVids = MakeFourCC('v', 'i', 'd', 's');
inline constexpr uint32_t kAuds = MakeFourCC('a', 'u', 'd', 's');

inline constexpr uint32_t kAviMoviListOffset = 2036;  // "LIST" of the movi list
inline constexpr uint32_t kAviDataOffset = 2048;      // first data chunk
inline constexpr uint32_t kAviMaxHeaderList = 2008;   // the hdrl payload must stay below

inline constexpr uint32_t kAviFlagHasIndex = 0x10;
inline constexpr uint32_t kAviFlagMustUseIndex = 0x20;
inline constexpr uint32_t kAviFlagIsInterleaved = 0x100;
inline constexpr uint32_t kAviFlagTrustChunkType = 0x800;
inline constexpr uint32_t kAviFlagWasCaptureFile = 0x10000;

inline constexpr uint16_t kWaveFormatMuLaw = 7;
inline constexpr char kAviStreamName[] = "WebRtc.avi ";  // strn text, stored with its zero

struct AviMainHeader {
  uint32_t dwMicroSecPerFrame = 0;
  uint32_t dwMaxBytesPerSec = 0;
  uint32_t dwPaddingGranularity = 0;
  uint32_t dwFlags = 0;
  uint32_t dwTotalFrames = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwStreams = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwWidth = 0;
  uint32_t dwHeight = 0;
  uint32_t dwReserved[4] = {0, 0, 0, 0};
};
inline constexpr uint32_t kAviMainHeaderSize = 56;

struct AviStreamHeader {
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint16_t wPriority = 0;
  uint16_t wLanguage = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwQuality = 0;
  uint32_t dwSampleSize = 0;
  struct {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
  } rcFrame;
};
inline constexpr uint32_t kAviStreamHeaderSize = 56;

struct BitmapInfoHeader {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
inline constexpr uint32_t kBitmapInfoHeaderSize = 40;

struct WaveFormatEx {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};
inline constexpr uint32_t kWaveFormatExSize = 18;
inline constexpr uint32_t kWaveFormatBaseSize = 16;  // without cbSize

}  // namespace tavrin
