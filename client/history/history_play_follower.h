// The history window's segment list and how it follows the device's play
// time: segments refused on overlap, the days with video in arrival order,
// and the play reports after a seek, stale ones ignored until the device
// has caught up with the jump. UI-free; the window applies the results.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "client/history/calendar_month.h"
#include "client/history/history_timeline_math.h"

namespace tavrin::history {

class SegmentList {
 public:
  // Appends the segment unless it overlaps one of the same day (logged).
  bool Add(const Segment& s);
  void Clear() { segments_.clear(); }
  const std::vector<Segment>& Get() const { return segments_; }
  // Each day with video once, in the order the segments arrived.
  std::vector<Date> VideoDays() const;

 private:
  std::vector<Segment> segments_;
};

// What the window does with one play report.
struct FollowResult {
  bool applied = false;            // false: ignored, nothing changes
  bool hours_changed = false;      // the ruler now shows [first, last)
  bool day_changed = false;        // the selected date is now `day`
  int first_hour = 0, last_hour = 0;
  LocalDateTime day;
  int slider_value = 0;
};

class PlayFollower {
 public:
  // The user moved the timeline to `time` (local).
  void Seek(const LocalDateTime& time);
  bool Seeking() const { return seeking_; }
  // A play report (Unix seconds) while the ruler shows [first, last) of
  // `selected`; slider values run from min to max.
  FollowResult Report(int64_t unix_time, const std::vector<Segment>& segments,
                      const LocalDateTime& selected, int first, int last, int min,
                      int max);
  void Reset() { *this = PlayFollower(); }

 private:
  bool seeking_ = false;
  LocalDateTime seek_;
  LocalDateTime lastPlay_;
};

}  // namespace tavrin::history
