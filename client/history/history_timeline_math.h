// Arithmetic of the history window's timeline, kept apart from the widgets so
// it can be checked on its own. Every division here is guarded: a control
// with no width, a range with max == min and a span of zero hours give a
// defined result instead of a division by zero. Times are int64 Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::history {

// A local wall-clock date and time (year 4 digits, month 1-12, day 1-31).
struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int SecondsOfDay() const { return hour * 3600 + minute * 60 + second; }
  bool SameDay(const LocalDateTime& o) const {
    return year == o.year && month == o.month && day == o.day;
  }
};

// Local time of a Unix time (localtime_r).
LocalDateTime ToLocal(int64_t unix_time);
// Unix time of a local wall-clock time, letting the C library decide
// daylight saving (tm_isdst -1), so DST-change days come out right.
int64_t ToUnix(const LocalDateTime& t);

// Value under mouse x on a control [left, right) with a thumb `thumb` wide.
int PositionFromX(int x, int left, int right, int thumb, int min, int max);
// Left edge of a thumb standing for `value`; max == min puts it at `left`.
int ThumbLeft(int left, int right, int thumb, int value, int min, int max);

// The filled stretch of a two-value progress bar, in pixels from its left.
struct Stretch {
  int x1 = 0, x2 = 0;
};
Stretch ProgressStretch(int min, int max, int value1, int value2, int width);

// One minute of time in slider units for a ruler of hours [first, last);
// 60 (the whole-day step) when the span is empty.
int MinuteStep(int first_hour, int last_hour);

// Pixel x of a range edge on the band.
int RangeX(int left, int right, int thumb, int value, int max);

// Ticks along the ruler: x, height and, for hour marks, the hour label.
struct Tick {
  int x = 0;
  int height = 0;
  std::optional<int> hour;
};
std::vector<Tick> RulerTicks(int left, int right, int thumb, int tick_space,
                             int first_hour, int last_hour);

// A recorded segment: its start as local time and as the device's Unix time,
// and its length.
struct Segment {
  LocalDateTime start;
  int64_t unix_start = 0;
  int duration = 0;  // seconds
};

// Whether `add` would overlap `existing` (same day; equal starts allowed).
bool SegmentsOverlap(const Segment& existing, const Segment& add);
// Index of the latest segment (latest day, then latest end); none if empty.
std::optional<size_t> LatestSegment(const std::vector<Segment>& segments);

struct HourSpan {
  int first = 0, last = 24;
};
// Hours shown by a day view: first start hour to last end hour + 1 (<= 24).
HourSpan DayViewHours(const std::vector<Segment>& segments,
                      const LocalDateTime& day);
// Hours of a day for the calendar pick: start hours only, evened out to an
// even span; 0..24 when the day has no segment (reported through `empty`).
HourSpan DayHourRange(const std::vector<Segment>& segments,
                      const LocalDateTime& day, bool* empty);

// Tick spacing and track width making the track a whole number of
// ten-minute ticks plus one pixel. A zero span keeps the track as it is.
struct Scale {
  int tick = 0;
  int track_width = 0;
};
Scale ScaleTrack(int track_width, int hours);

// Range of slider values for a segment of `day` in the window of `hours`
// hours from `first_hour`, clipped to the window; none when outside it.
struct ValueRange {
  int begin = 0, end = 0;
};
std::optional<ValueRange> SegmentValues(const Segment& s, int first_hour,
                                        int hours, int min, int max);

// Seconds after midnight under slider value v, as the ruler of hours
// [first_hour, last_hour) shows it.
int64_t SecondsUnderSlider(int first_hour, int last_hour, int value, int min, int max);
// Time under slider value v for the day starting at local midnight of `day`.
int64_t TimeUnderSlider(const LocalDateTime& day, int first_hour, int last_hour,
                        int value, int min, int max);
// Slider value of a time of day in the window of `hours` from `first_hour`.
int SliderValueOf(int seconds_of_day, int first_hour, int hours, int min,
                  int max);

// Whether a play report must be ignored while a seek is pending. `clears` is
// set when the report ends the seek.
struct SeekVerdict {
  bool ignore = false;
  bool clears_seek = false;
};
SeekVerdict JudgeReport(const std::vector<Segment>& segments,
                        const LocalDateTime& seek, int last_play_seconds,
                        int report_seconds);

// The "Loading" text's dots for waiting second `n`; none past the timeout.
enum class WaitText { kLoading, kLoading1, kLoading2, kTimeout };
WaitText WaitingText(int seconds);

}  // namespace tavrin::history
