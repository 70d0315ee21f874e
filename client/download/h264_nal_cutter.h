// Cuts frames of H.264 (NAL units behind 00 00 01 or 00 00 00 01) into
// whole NAL units for a FileWriter, which gathers them into pictures. The
// last unit of a frame is held back until the next frame shows where it
// ends, so a unit may span frame records; every unit is written once, whole,
// with its start code, in stream order. A unit the writer refuses (as it
// does before the first key frame) does not stop the cutting: the rest of
// the frame is still written. Shared by the conversion of downloaded
// segments and of SD-card recordings.
//
// Frames read into FrameBuffer(), or handed over as views that outlive the
// next frame, are cut in place: the held-back unit stays a view into that
// buffer while the caller reads the next frame, so no frame is copied unless
// a unit spans two of them. A frame
// is looked at once (ScanFrame): the units are cut at the start codes that
// pass found, and the caller takes the µ-law split and the lost-picture
// markers from the same pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/download/frame_scan.h"
#include "sdk/media/avi_file_writer.h"

namespace tavrin {

class H264NalCutter {
 public:
  // A held-back unit may not grow past this; a longer one fails the frame.
  static constexpr size_t kMaxHeldBack = 4u << 20;
  // Capacity of FrameBuffer().
  static constexpr size_t kFrameBufferSize = 1u << 20;

  // Where to read the next frame (kFrameBufferSize bytes); null when the
  // buffers could not be allocated.
  uint8_t* FrameBuffer();

  // Scans a frame once; the result stays for CutScanned. A frame outside
  // FrameBuffer() whose bytes stay in place until the next frame has been
  // cut (`keptThroughNextFrame`, a view into a reader's cache) is cut in
  // place too; any other is copied from where a unit runs on past it.
  const FrameScan& Scan(const uint8_t* data, size_t len, bool keptThroughNextFrame = false);
  // Cuts the scanned frame's bytes from `from` on (the video behind a µ-law
  // frame's audio bytes) and writes the units they complete. False when a
  // write failed or the held-back unit outgrew its bound.
  bool CutScanned(FileWriter& writer, size_t from);
  // Scan and CutScanned of a whole frame.
  bool findAndSaveH264(FileWriter& writer, const uint8_t* data, int len);
  // Writes the held-back unit, if any (the end of the stream). False when
  // that write failed.
  bool Flush(FileWriter& writer);

  bool HasHeldBack() const { return heldLen_ > 0; }
  // Units handed to the writer and accepted.
  int unitsWritten() const { return unitsWritten_; }

 private:
  // Start codes of a piece of a frame: codes[0, count), each `shift` bytes
  // further on in the frame than in the piece.
  struct Codes {
    const StartCode* codes = nullptr;
    size_t count = 0;
    size_t shift = 0;
    StartCode operator[](size_t k) const { return {codes[k].at - shift, codes[k].size}; }
    Codes From(size_t k) const { return {codes + k, count - k, shift}; }
  };

  bool WriteUnit(FileWriter& writer, const uint8_t* data, size_t len, const char* failText);
  // Writes every unit of data[codes[0].at, len) that ends inside it and
  // holds the last one back (as a view when `inPlace`). False when a write
  // failed.
  bool CutUnits(FileWriter& writer, const uint8_t* data, size_t len, Codes codes, bool inPlace);
  bool WriteHeldBack(FileWriter& writer, const char* failText);
  // The frame does not begin with a start code: it carries on the held unit.
  bool ContinueHeldBack(FileWriter& writer, const uint8_t* data, size_t size, Codes codes, bool inPlace);
  // A start code cut in two by the frame's start: the held unit and the
  // frame are joined and cut together.
  bool CutJoined(FileWriter& writer, const uint8_t* data, size_t size, size_t codeAt);
  void Hold(const uint8_t* data, size_t len, bool inPlace);

  std::unique_ptr<uint8_t[]> buffers_[2];
  int next_ = 0;  // which buffer FrameBuffer() hands out
  // The held-back unit: a view into a frame buffer, or owned_.
  const uint8_t* held_ = nullptr;
  size_t heldLen_ = 0;
  std::vector<uint8_t> owned_;
  std::vector<uint8_t> joined_;  // a held unit and a frame, when a start code spans both
  std::vector<StartCode> joinedCodes_;
  FrameScan scan_;  // of the frame scanned last
  const uint8_t* scanned_ = nullptr;
  size_t scannedLen_ = 0;
  bool scannedKept_ = false;
  int unitsWritten_ = 0;
};

// Offset of the first 00 00 00 01 in data[from, len), or -1.
long FindStartCodeFrom(const uint8_t* data, size_t len, size_t from);

// How many times the devices' lost-picture marker 68 AE 40 FF appears in
// data[0, len) (overlaps cannot occur).
int CountLossMarkers(const uint8_t* data, size_t len);

}  // namespace tavrin
