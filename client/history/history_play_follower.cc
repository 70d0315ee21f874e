/*
 * Keeps the history window's segment list and turns each device play report into the ruler span,
 * selected date and slider value to show. Seek records a pending jump. Report asks JudgeReport
 * whether a report still predates that jump. Only applied reports become the last play time that
 * the next seek is judged against.
 */
#include "client/history/history_play_follower.h"

#include <algorithm>

#include "client/common/client_log.h"

namespace tavrin::history {

bool SegmentList::Add(const Segment& s) {
  // Each new segment is checked against every held one, so a segment is refused if it overlaps any
  // earlier segment of its day.
  for (const Segment& e : segments_) {
    if (SegmentsOverlap(e, s)) {
      ClientLog(ClientLogSeverity::kError, __FILE__, " Exist error video time ");
      return false;
    }
  }
  segments_.push_back(s);
  return true;
}

std::vector<Date> SegmentList::VideoDays() const {
  std::vector<Date> days;
  for (const Segment& s : segments_) {
    const Date d{s.start.year, s.start.month, s.start.day};
    // A linear search keeps each date once, in the order its first segment arrived.
    if (std::find(days.begin(), days.end(), d) == days.end()) days.push_back(d);
  }
  return days;
}

void PlayFollower::Seek(const LocalDateTime& time) {
  seeking_ = true;
  seek_ = time;
}

FollowResult PlayFollower::Report(int64_t unix_time, const std::vector<Segment>& segments,
                                  const LocalDateTime& selected, int first, int last,
                                  int min, int max) {
  FollowResult r;
  // Zero means no play time. Nothing is applied, and the last play time stays as it was.
  if (unix_time == 0) return r;
  const LocalDateTime st = ToLocal(unix_time);
  if (seeking_) {
    const SeekVerdict v =
        JudgeReport(segments, seek_, lastPlay_.SecondsOfDay(), st.SecondsOfDay());
    if (v.ignore) return r;
    if (v.clears_seek) {
      seeking_ = false;
      seek_ = {};
    }
  }
  r.applied = true;
  r.first_hour = first;
  r.last_hour = last;
  r.day = selected;
  // A report outside the shown hours moves the ruler to the four-hour block that holds it, so
  // 13:05 gives 12..16. A [first, first) ruler holds no hour and is always replaced, which keeps
  // the slider's span nonzero.
  if (st.hour >= last || st.hour < first) {
    const int b = st.hour / 4 * 4;
    r.first_hour = b;
    r.last_hour = b + 4;
    r.hours_changed = true;
  }
  if (st.day != selected.day) {
    // The new date keeps only year, month and day; its time fields stay zero.
    r.day = {st.year, st.month, st.day};
    r.day_changed = true;
  }
  r.slider_value = SliderValueOf(st.SecondsOfDay(), r.first_hour,
                                 r.last_hour - r.first_hour, min, max);
  lastPlay_ = st;
  return r;
}

}  // namespace tavrin::history
