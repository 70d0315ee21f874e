// The camera role's recording and history interface, which the media agent
// hands out with GetHistory. Every operation but SetVideoDir belongs to the
// camera role: in the client role it logs and does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

class MediaHistory {
 public:
  virtual ~MediaHistory() = default;
  // The folder whose recordings are listed and played.
  virtual void SetVideoDir(const std::string& dir) = 0;
  // Records the encoder's output into `dir`, a new file at the latest every
  // `durationSeconds`.
  virtual void StartRecord(const std::string& dir, int durationSeconds) = 0;
  virtual void StopRecord() = 0;
  virtual void StartReadHistory() = 0;
  virtual void StopReadHistory() = 0;
  virtual bool IsRecording() = 0;
  // Whether a recording plays over the call in place of live video.
  virtual bool IsReading() = 0;
  // Plays `file` from `offsetSeconds`; `endTime` is its length in seconds.
  // The reader's result, or -1 while no playback runs.
  virtual int OpenHistoryFile(const std::string& file, int offsetSeconds, int endTime) = 0;
  // (start, seconds) of every recording, the latest first; 0 or -1.
  virtual int GetVideoList(std::vector<std::pair<int32_t, int32_t>>* out) = 0;
};

}  // namespace tavrin
