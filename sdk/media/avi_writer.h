// Turns a stream of H.264 NAL units (and optional µ-law audio) into AVI
// files with one video chunk per picture: the units of one access unit (SEI
// and every slice), each behind a four-byte start code, access unit
// delimiters and filler dropped. A picture ends where the next begins: at an
// AUD, SPS, PPS or SEI after a slice, or at a slice whose first_mb_in_slice
// is 0; so the last picture is written when the next arrives, or at Stop.
// Until a file's first IDR picture only parameter sets (and the SEI of a key
// picture) are taken; the first SPS and PPS are kept for the writer's life
// and lead the chunk of every IDR picture. A chunk holds at most as many
// units as the reader cuts a chunk into (webrtc::kMaxStartCodeFragments, with
// room for every slice of a picture cut one slice per macroblock row), so a
// picture is one chunk and the reader sees all its units; only a picture past
// that bound (or 16 MiB) goes on in further chunks. At an IDR the file is
// finished and a new one begun
// when the file has been open longer than the maximum duration or the wall
// clock has reached the next full UTC hour (that split can be turned off).
//
// Files in progress are named by the wall-clock second they began, without
// extension; a finished file is renamed to "<start>-<end>.avi" with both
// times in local time, fourteen digits each. A recording that was never
// split takes its name from SetTimeRange (or, without a range, from its
// wall-clock span); when it was split, every part is named from its own span
// on the recording's time line, so parts never replace each other. The
// camera role names its recordings "<start>-<seconds>.avi" instead, the form
// its recording index reads: without a range, start is the Unix second of
// the part's first picture and seconds the length its pictures play at the
// header's rate (the file's own duration, to the nearest second, at least
// 1), so a seek into the part lands on the picture of that time. A file
// without a key frame, or stopped less than 5 s after the range start, is
// deleted instead.
//
// A name made from the pictures never replaces a file already there (a
// clock set back, two writers sharing a folder): a part whose name is
// taken is named "<start + k>-<seconds>.avi" instead, with the smallest k
// whose name is free and that lies within its own length (k < seconds;
// recording_part_name.h), so it is listed, k seconds late. Only when every
// such name is taken does the finished file keep its working name (never
// listed), the recording go on into its next part, and Stop answer -1
// (WriteError is EEXIST). A name from a time range replaces its earlier
// file: a range recorded again takes its place.
//
// A file only gets its final name when it is whole. After a write fails
// (a full disk) the file takes nothing more; at Stop a file named from a
// range is removed, since its name would promise the whole range, while a
// file named from its pictures is finished with the pictures it holds and
// named by their length, and a new part begins at the next key picture.
// When its index does not fit after the last picture (a disk full to its
// last block), the pictures at its end are cut until the index of the
// rest fits, and the file is named by the length of what is left. A file
// whose finish cannot be written even so keeps its working name (never
// listed) with what it holds. Stop answers -1 in each of these cases.
//
// A working file is locked (flock) from its creation until it has its
// final name, so a recovery of left-over recordings (avi_recovery.h) in
// another process leaves it alone; a working name whose lock another
// holds is never taken.
//
// Start, Stop, WriteVideo, WriteVideoUnit and IsStarted run under the writer's lock
// (writerLock_); WriteAudio relies on the AviFile's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/codec/start_code.h"
#include "sdk/media/avi_file.h"
#include "sdk/media/avi_file_writer.h"
#include "sdk/media/avi_wall_clock.h"

namespace tavrin {

class AVIWriter : public FileWriter {
 public:
  AVIWriter(bool audio, bool video, AviWallClock* clock = SystemAviWallClock());
  ~AVIWriter() override;

  // Microseconds since 1970; names the finished file. Call before Start.
  void SetTimeRange(int64_t startTime, int64_t endTime);
  // Whether a file ends at the next full hour (on by default). Conversions
  // of old recordings turn it off: the wall clock says nothing about them.
  void SetHourSplit(bool on);
  // How finished files are named; local time stamps unless told otherwise.
  enum class FinalNames { kLocalTimeStamps, kUnixStartAndSeconds };
  void SetFinalNames(FinalNames names);

  // 0, or -1 when already started or the file cannot be created. A
  // maxDurationSeconds above 0 becomes the limit; until then there is none.
  int Start(const std::string& dir, int maxDurationSeconds, int width, int height, int fps,
            int bitrate) override;
  // `stopTime`: seconds since 1970. 0, or -1 when a file of this recording
  // could not be written whole or named (see above; WriteError says why).
  int Stop(int64_t stopTime) override;
  // One NAL unit with its start code (three or four bytes); `frameType` is
  // not used. Several units in one buffer are taken one by one (logged
  // once). -1 for a unit refused while waiting for the first key frame, or
  // when writing the picture this unit ended failed.
  int WriteVideo(const uint8_t* data, int length, int frameType) override;
  // As WriteVideo for a buffer of one unit, with the same checks and
  // answers, but the unit is taken whole: nothing in it is searched for
  // further start codes.
  int WriteVideoUnit(const uint8_t* data, int length) override;
  int WriteAudio(const uint8_t* data, int length) override;
  bool IsStarted() override;
  int WriteError() override;

  // The directory's final file names are built from these; for tests.
  std::string WorkingPathForTesting();

 private:
  int StartFileLocked(const std::string& dir, int maxDurationSeconds, int width, int height,
                      int fps, int bitrate);
  // Finishes the current file and names it from [startUs, endUs] (a Unix
  // name without a range takes its length from the pictures instead).
  // 0, -1, or kNameTaken when the file was finished but its name is
  // another's (it keeps its working name).
  static constexpr int kNameTaken = -2;
  int StopFileLocked(int64_t stopTime, int64_t startUs, int64_t endUs);
  // The current file's length in whole seconds as its header states it:
  // chunks times the header's frame time, rounded to the nearest second.
  int64_t PicturesSecondsLocked() const;
  bool NamedByPicturesLocked() const {
    return finalNames_ == FinalNames::kUnixStartAndSeconds && !RangeSet();
  }
  // A wall-clock second mapped onto the recording's time line (µs).
  int64_t RecordingTimeUs(int64_t wallSeconds) const;
  // The checks every video write begins with: started, video on, and a
  // buffer that begins with a start code and holds more than it. The size
  // of that start code, or 0 when the buffer is refused.
  size_t CheckVideoWriteLocked(const uint8_t* data, int length);
  // One NAL unit without its start code.
  int TakeUnitLocked(const uint8_t* nal, size_t len);
  // Writes the gathered picture as one chunk (behind SPS and PPS when key).
  int FlushPictureLocked();
  void ClearPictureLocked();
  // At an IDR picture: a new file when the current one is long enough.
  int RotateIfDueLocked();
  static void AppendUnit(std::vector<uint8_t>& out, const uint8_t* nal, size_t len);
  bool RangeSet() const { return rangeStart_ != 0 || rangeEnd_ != 0; }

  AviWallClock* const clock_;
  const bool audio_;
  const bool video_;
  const std::unique_ptr<AviFile> aviFile_;

  std::mutex writerLock_;  // guards every field below
  int64_t rangeStart_ = 0;
  int64_t rangeEnd_ = 0;
  bool hourSplit_ = true;
  FinalNames finalNames_ = FinalNames::kLocalTimeStamps;
  std::string dir_;
  bool started_ = false;
  bool waitingForKeyFrame_ = false;
  int64_t fileStart_ = 0;  // wall-clock seconds
  int64_t nextHour_ = 0;
  int width_ = 0, height_ = 0, fps_ = 0, bitrate_ = 0;
  static constexpr size_t kMaxUnitsPerChunk = webrtc::kMaxStartCodeFragments;
  static constexpr size_t kMaxChunkBytes = 16u << 20;
  // The picture being gathered: its units behind four-byte start codes.
  std::vector<uint8_t> picture_;
  size_t pictureUnits_ = 0;
  bool pictureHasSlice_ = false;
  bool pictureIsKey_ = false;
  bool pictureDropped_ = false;  // refused or without parameter sets
  bool splitLogged_ = false;
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  std::string workingPath_;
  int64_t maxDuration_;
  // Chunks written into the current file, and the wall-clock second the
  // picture being gathered began.
  int64_t chunksInFile_ = 0;
  int64_t pictureStartSeconds_ = 0;
  // The recording's time line: where it began (µs), on the wall clock, and
  // where its current part began (its first picture's second, for Unix
  // names without a range).
  int64_t originUs_ = 0;
  int64_t recordingStartWall_ = 0;
  int64_t partStartUs_ = 0;
  bool split_ = false;
  // The first write error of this recording (errno), 0 while none.
  int writeError_ = 0;
};

}  // namespace tavrin
