/*
 * Converts between Unix seconds and local wall-clock fields through the C library, and maps times,
 * slider values and pixels onto one another for a ruler that shows a span of hours of one day. A
 * slider value spans the whole shown span, so the same value means a different time when the span
 * changes. SecondsUnderSlider and SliderValueOf go in opposite directions. The segment helpers
 * decide overlap, the latest segment and the hours a day view or calendar pick shows. JudgeReport
 * and WaitingText serve the play follower and the loading text.
 */
#include "client/history/history_timeline_math.h"

#include <algorithm>
#include <ctime>
#include <tuple>

namespace tavrin::history {

LocalDateTime ToLocal(int64_t unix_time) {
  const time_t t = static_cast<time_t>(unix_time);
  struct tm tm {};
  // localtime_r fills a caller-owned tm, so concurrent callers never share the C library's static
  // result.
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
          tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

int64_t ToUnix(const LocalDateTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  // mktime also normalises out-of-range fields, so an hour of 24 from TimeUnderSlider becomes
  // midnight of the next day.
  return static_cast<int64_t>(mktime(&tm));
}

int PositionFromX(int x, int left, int right, int thumb, int min, int max) {
  // The half-thumb margin at each end maps to the extremes. Between the margins, the value grows
  // linearly across the track.
  if (x >= right - thumb / 2) return max;
  if (x <= left + thumb / 2) return min;
  const int64_t track = right - left - thumb;
  if (track <= 0) return min;  // a control no wider than its thumb
  // The product is taken in 64 bits because, for example, 86400 times a 30000-pixel offset would
  // overflow int.
  return static_cast<int>(min + int64_t{max - min} * (x - left - thumb / 2) / track);
}

int ThumbLeft(int left, int right, int thumb, int value, int min, int max) {
  if (max <= min) return left;
  // value min puts the thumb at left and value max puts it at right - thumb, so the thumb never
  // runs past the control.
  return static_cast<int>(left + int64_t{right - left - thumb} * (value - min) /
                                     (max - min));
}

Stretch ProgressStretch(int min, int max, int value1, int value2, int width) {
  // An empty range is widened to one unit. Both values are clamped into it and taken in either
  // order, so (0, 100, 70, 30, 200) gives 60..140.
  if (min >= max) max = min + 1;
  const int high = std::min(std::max(value1, value2), max);
  const int low = std::max(std::min(value1, value2), min);
  const int64_t range = int64_t{max} - min;
  return {static_cast<int>((low - int64_t{min}) * width / range),
          static_cast<int>((high - int64_t{min}) * width / range)};
}

int MinuteStep(int first_hour, int last_hour) {
  const int span = last_hour - first_hour;
  // 1440 / span is one minute of a 0..86400 slider spread over span hours, so 8..12 gives 360.
  return span > 0 ? 1440 / span : 60;
}

int RangeX(int left, int right, int thumb, int value, int max) {
  const int start = left + thumb / 2;
  // Values here run from 0 to max. A max of zero or less puts every edge at the first half-thumb
  // position.
  if (max <= 0) return start;
  return static_cast<int>(start + int64_t{right - left - thumb} * value / max);
}

std::vector<Tick> RulerTicks(int left, int right, int thumb, int tick_space,
                             int first_hour, int last_hour) {
  std::vector<Tick> ticks;
  if (tick_space <= 0) return ticks;
  int i = 0;
  // A tick every tick_space pixels from the first half-thumb stands for ten minutes. Every sixth
  // tick is a 9-high hour mark labelled first_hour + i / 6, and the one halfway between marks is 6
  // high. Ticking stops right after the last_hour label, or earlier at the right half-thumb.
  for (int x = left + thumb / 2; x < right - thumb / 2; x += tick_space, ++i) {
    if (i % 6 == 0) {
      const int hour = i / 6 + first_hour;
      ticks.push_back({x, 9, hour});
      if (hour >= last_hour) break;
    } else {
      ticks.push_back({x, i % 3 == 0 ? 6 : 4, std::nullopt});
    }
  }
  return ticks;
}

bool SegmentsOverlap(const Segment& existing, const Segment& add) {
  if (!existing.start.SameDay(add.start)) return false;
  const int64_t s = add.start.SecondsOfDay(), d = add.duration;
  const int64_t e = existing.start.SecondsOfDay(), c = existing.duration;
  // Strict comparisons mean equal starts, or a segment that only touches the other's start or end,
  // never count as overlap. Only start days are compared.
  return (s < e && e < s + d) || (e < s && s < e + c);
}

std::optional<size_t> LatestSegment(const std::vector<Segment>& segments) {
  std::optional<size_t> best;
  auto key = [](const Segment& s) {
    // The tuple compares day first, then end second, so any segment of a later day wins. Strict >
    // keeps the earlier index on ties.
    return std::make_tuple(s.start.year, s.start.month, s.start.day,
                           int64_t{s.start.SecondsOfDay()} + s.duration);
  };
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!best || key(segments[i]) > key(segments[*best])) best = i;
  }
  return best;
}

namespace {
// First start hour and largest end hour (given by `end_hour`) of the day's
// segments; none when the day has no segment.
template <typename EndHour>
std::optional<HourSpan> SpanOfDay(const std::vector<Segment>& segments,
                                  const LocalDateTime& day, EndHour end_hour) {
  std::optional<HourSpan> span;
  for (const Segment& s : segments) {
    if (!s.start.SameDay(day)) continue;
    // The first segment of the day seeds 24..0 so that min and max take its own hours.
    if (!span) span = HourSpan{24, 0};
    span->first = std::min(span->first, s.start.hour);
    span->last = std::max(span->last, end_hour(s));
  }
  return span;
}
}  // namespace

HourSpan DayViewHours(const std::vector<Segment>& segments,
                      const LocalDateTime& day) {
  const auto span = SpanOfDay(segments, day, [](const Segment& s) {
    // End hour is the start hour plus the whole hours of the duration plus one, capped at 24. So
    // 23:00 for 1800 s gives 24, and 10:30 for 600 s gives 11.
    return std::min(24, s.start.hour + s.duration / 3600 + 1);
  });
  return span.value_or(HourSpan{0, 24});
}

HourSpan DayHourRange(const std::vector<Segment>& segments,
                      const LocalDateTime& day, bool* empty) {
  auto found = SpanOfDay(segments, day,
                         [](const Segment& s) { return s.start.hour + 1; });
  if (empty) *empty = !found;
  if (!found) return {0, 24};
  HourSpan span = *found;
  // An odd span grows by one hour at the right, or at the left when it already ends at 24, so
  // 23..24 becomes 22..24.
  if ((span.last - span.first) % 2 != 0) {
    if (span.last < 24) {
      ++span.last;
    } else {
      --span.first;
    }
  }
  return span;
}

Scale ScaleTrack(int track_width, int hours) {
  if (hours <= 0) hours = 24;  // an empty span shows the whole day
  // Units are ten-minute ticks, and the track is cut or grown until one pixel is left over. For 24
  // hours that is 144 units, so a width of 870 leaves 6 and becomes 865, and 864 leaves 0 and
  // becomes 865.
  const int units = 6 * hours;
  const int tick = track_width / units;
  const int rest = track_width % units;
  return {tick, rest != 1 ? track_width - (rest - 1) : track_width};
}

std::optional<ValueRange> SegmentValues(const Segment& s, int first_hour,
                                        int hours, int min, int max) {
  if (hours <= 0) return std::nullopt;
  const int64_t window = int64_t{hours} * 3600;
  // a is the start's offset in seconds from first_hour; it is negative for a start before the
  // window.
  const int64_t a = int64_t{s.start.hour - first_hour} * 3600 +
                    s.start.minute * 60 + s.start.second;
  const int64_t begin = std::max<int64_t>(a, 0);
  const int64_t end = std::min<int64_t>(a + s.duration, window);
  // None when the segment starts after the window or ends before it. Otherwise, 11:30 for an hour
  // in 8..12 is clipped to 12600..14400 s, which scales to 75600..86400 of 0..86400.
  if (begin > end || a > window || a + s.duration < 0) return std::nullopt;
  const int64_t range = int64_t{max} - min;
  return ValueRange{static_cast<int>(range * begin / window),
                    static_cast<int>(range * end / window)};
}

int64_t SecondsUnderSlider(int first_hour, int last_hour, int value, int min, int max) {
  int64_t seconds = int64_t{first_hour} * 3600;
  if (max > min) {
    // With 8..12 and value 43200 of 0..86400, this adds 4 × 0.5 × 3600 = 7200 s, giving 10:00.
    // When max <= min, nothing is added.
    seconds += static_cast<int64_t>((last_hour - first_hour) * double(value) *
                                    3600.0 / (max - min));
  }
  return seconds;
}

int64_t TimeUnderSlider(const LocalDateTime& day, int first_hour, int last_hour,
                        int value, int min, int max) {
  const int64_t seconds = SecondsUnderSlider(first_hour, last_hour, value, min, max);
  // Wall-clock time of the day, converted as a whole so that a DST change
  // earlier in the day is taken into account.
  LocalDateTime t{day.year, day.month, day.day, 0, 0, 0};
  // A value of max with last_hour 24 gives hour 24 here, which ToUnix carries into the next day.
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds % 3600 / 60);
  t.second = static_cast<int>(seconds % 60);
  return ToUnix(t);
}

int SliderValueOf(int seconds_of_day, int first_hour, int hours, int min,
                  int max) {
  if (hours <= 0) return 0;
  // The inverse of SecondsUnderSlider: 13:05 in 12..16 is 3900 s × 86400 / 14400 = 23400. A time
  // before first_hour gives a negative value.
  return static_cast<int>((int64_t{seconds_of_day} - int64_t{first_hour} * 3600) *
                          (int64_t{max} - min) / (int64_t{hours} * 3600));
}

SeekVerdict JudgeReport(const std::vector<Segment>& segments,
                        const LocalDateTime& seek, int last_play_seconds,
                        int report_seconds) {
  const int s = seek.SecondsOfDay(), p = last_play_seconds, n = report_seconds;
  auto verdict = [&](bool forward) {
    const bool ignore = forward ? n < s : n >= p;
    return SeekVerdict{ignore, !ignore};
  };
  for (const Segment& seg : segments) {
    if (!seg.start.SameDay(seek) || seg.start.hour > seek.hour) continue;
    const int start = seg.start.SecondsOfDay();
    // This applies only when the seek falls inside a segment of its day that started at or before
    // the seek hour. The seek counts as forward when it is not behind the last play. A forward
    // seek ignores reports until they reach the seek time. A backward seek ignores them while they
    // are still at or past the last play.
    if (start <= s && s < int64_t{start} + seg.duration) return verdict(s >= p);
  }
  // Outside any segment, the same rule holds, but only when all three times are nonzero. Otherwise
  // the default verdict applies the report and leaves the seek pending.
  if (s != 0 && p != 0 && n != 0) return verdict(s > p);
  return {};
}

WaitText WaitingText(int seconds) {
  if (seconds > 45) return WaitText::kTimeout;
  // The dots cycle with the second modulo 3, so 45 still shows kLoading and only 46 onward times
  // out.
  switch (seconds % 3) {
    case 1:
      return WaitText::kLoading1;
    case 2:
      return WaitText::kLoading2;
    default:
      return WaitText::kLoading;
  }
}

}  // namespace tavrin::history
