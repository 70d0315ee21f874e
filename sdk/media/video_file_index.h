// The recordings of a camera's recording directory. A recording is named
// "<start>-<seconds>.avi": the Unix second it began and its length, both
// plain decimal numbers that fit an int32 (the name is split at the last
// "/" and the last "-"). Names that do not parse, that overflow, or whose
// length is 0 are not recordings. The index sorts by the numbers, never by
// the text, so 999-5.avi comes before 1000-5.avi.
//
// The list is read again from the directory by every lookup, so recordings
// finished since the last one are found; indexLock_ guards it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

class VideoFileIndex {
 public:
  struct Recording {
    std::string path;
    int32_t start = 0;    // Unix seconds
    int32_t seconds = 0;  // length, above 0
  };

  explicit VideoFileIndex(const std::string& dir);

  // Reads the directory; false when it cannot be listed (the list is then
  // empty).
  bool Refresh();
  // (start, seconds) of every recording, the latest first. 0, or -1 when
  // the directory cannot be listed.
  int GetVideoList(std::vector<std::pair<int32_t, int32_t>>* out);
  // The recording that holds `time` (start <= time < start + seconds), or
  // an empty path with both outputs 0.
  std::string FindFileOfTime(int32_t time, int32_t* start, int32_t* seconds);
  // The first recording that starts after `time`, or an empty path.
  std::string GetFirstFileAfter(int32_t time, int32_t* start, int32_t* seconds);
  // The first recording that starts after the one at `currentPath`, or an
  // empty path (also when `currentPath` is not a recording's name).
  std::string GetNextFile(const std::string& currentPath, int32_t* start, int32_t* seconds);

  // Parses a path's last component as "<start>-<seconds>.avi".
  static bool ParseName(const std::string& path, int32_t* start, int32_t* seconds);

 private:
  std::vector<Recording> Snapshot();

  const std::string dir_;
  std::mutex indexLock_;  // guards recordings_
  std::vector<Recording> recordings_;  // by start, then length
};

}  // namespace tavrin
