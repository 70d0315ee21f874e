/*
 * Checks the timeline arithmetic case by case: the pixel-to-value mapping at the thumb margins,
 * progress stretches, ruler ticks, track scaling, segment overlap and clipping, and hour spans. It
 * also covers slider-to-time conversions under fixed time zones, including both daylight-saving
 * days, the stale-report rule after a seek, the loading text and the calendar month grid. The
 * time-zone tests set TZ through ScopedTz, so ToLocal and ToUnix give fixed results.
 */
#include "client/history/history_timeline_math.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/history/calendar_month.h"

namespace tavrin::history {
namespace {

TEST(HistoryTimelineMath, PositionRuleAndThumbs) {
  struct Case {
    int x, left, right, thumb, min, max, want;
  };
  // With left 0, right 110 and thumb 10, the track runs 100 px from x 5 to x 105, so the value is
  // x - 5 and 104 gives 99. At left 10, right 20 both edge tests meet at x 15, so 15 gives max and
  // 14 gives min.
  const Case cases[] = {
      {0, 0, 110, 10, 0, 100, 0},       // left of the first half thumb
      {5, 0, 110, 10, 0, 100, 0},       // on the edge
      {55, 0, 110, 10, 0, 100, 50},     // middle
      {104, 0, 110, 10, 0, 100, 99},    // just inside
      {105, 0, 110, 10, 0, 100, 100},   // right edge
      {500, 0, 110, 10, 0, 100, 100},   // far right
      {15, 10, 20, 10, 0, 100, 100},    // no wider than the thumb
      {14, 10, 20, 10, 0, 100, 0},      // ... never divides by zero
      {55, 0, 110, 10, 40, 40, 40},     // empty range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PositionFromX(c.x, c.left, c.right, c.thumb, c.min, c.max), c.want)
        << "x=" << c.x << " l=" << c.left << " r=" << c.right;
  }
  // 100 px of track × 50 / 100 = 50. Value 100 puts the thumb's left edge at right - thumb, which
  // is 100.
  EXPECT_EQ(ThumbLeft(0, 110, 10, 50, 0, 100), 50);
  EXPECT_EQ(ThumbLeft(0, 110, 10, 100, 0, 100), 100);
  EXPECT_EQ(ThumbLeft(7, 110, 10, 3, 5, 5), 7);  // max == min
}

TEST(HistoryTimelineMath, ProgressStretchOrderAndEmptyRange) {
  const Stretch a = ProgressStretch(0, 100, 70, 30, 200);
  const Stretch b = ProgressStretch(0, 100, 30, 70, 200);
  // 30 and 70 of 100 on 200 px give 60 and 140, whichever value comes first.
  EXPECT_EQ(a.x1, 60);
  EXPECT_EQ(a.x2, 140);
  EXPECT_EQ(b.x1, a.x1);
  EXPECT_EQ(b.x2, a.x2);
  // min == max paints as max = min + 1; values are clamped into it.
  const Stretch e = ProgressStretch(5, 5, 0, 9, 100);
  // max becomes 6, so 9 is clamped to 6 and 0 to 5, and the stretch covers all 100 px.
  EXPECT_EQ(e.x1, 0);
  EXPECT_EQ(e.x2, 100);
}

TEST(HistoryTimelineMath, RulerLabelsEvery84PxUpTo24) {
  // The first tick is at x 5 and an hour mark comes every six ticks of 14 px, so hour h sits at 5
  // + 84h. Hour 24 lands at 2021, well inside 5000, so the break after that label ends the ruler
  // with 25 labels.
  const auto ticks = RulerTicks(0, 5000, 10, 14, 0, 24);
  int labels = 0;
  for (const Tick& t : ticks) {
    if (!t.hour) continue;
    EXPECT_EQ(t.x, 5 + 84 * *t.hour);
    EXPECT_EQ(t.height, 9);
    ++labels;
  }
  EXPECT_EQ(labels, 25);
  ASSERT_TRUE(ticks.back().hour);
  EXPECT_EQ(*ticks.back().hour, 24);  // ticking stops after 24
  // Tick 3 lies halfway between hour marks and is 6 high; tick 1 is a plain 4-high tick.
  EXPECT_EQ(ticks[3].height, 6);
  EXPECT_EQ(ticks[1].height, 4);
  // A narrow control ends before 24; a zero spacing draws nothing.
  const auto narrow = RulerTicks(0, 300, 10, 14, 0, 24);
  // On 300 px the ticks stop before x reaches 295, the right half-thumb, long before hour 24.
  EXPECT_LT(narrow.back().x, 295);
  EXPECT_TRUE(RulerTicks(0, 300, 10, 0, 0, 24).empty());
}

TEST(HistoryTimelineMath, MinuteStepAndScale) {
  // 1440 / 4 = 360 slider units per minute on a 0..86400 slider.
  EXPECT_EQ(MinuteStep(8, 12), 360);
  EXPECT_EQ(MinuteStep(0, 24), 60);
  EXPECT_EQ(MinuteStep(5, 5), 60);  // zero span: the whole-day step
  struct Case {
    int width, hours, tick, track;
  };
  // 24 hours are 144 ten-minute units, and 865 = 144 × 6 + 1.
  const Case cases[] = {
      {865, 24, 6, 865},   // r == 1 keeps the track
      {870, 24, 6, 865},   // r == 6 trims to r == 1
      {864, 24, 6, 865},   // r == 0 grows by one pixel
      {241, 4, 10, 241},
      {865, 0, 6, 865},    // zero hours: scale of the whole day
  };
  for (const Case& c : cases) {
    const Scale s = ScaleTrack(c.width, c.hours);
    EXPECT_EQ(s.tick, c.tick) << c.width << "/" << c.hours;
    EXPECT_EQ(s.track_width, c.track) << c.width << "/" << c.hours;
  }
}

Segment Seg(int y, int mo, int d, int h, int mi, int s, int duration) {
  return {{y, mo, d, h, mi, s}, 0, duration};
}

TEST(HistoryTimelineMath, SegmentOverlapTable) {
  const Segment base = Seg(2024, 5, 1, 10, 0, 0, 600);  // 10:00-10:10
  struct Case {
    Segment add;
    bool overlaps;
  };
  // 9:55 for 600 s covers 10:00, while 9:50 for 600 s ends exactly at 10:00 and does not.
  const Case cases[] = {
      {Seg(2024, 5, 1, 10, 0, 0, 60), false},    // same start: allowed
      {Seg(2024, 5, 1, 10, 5, 0, 60), true},     // starts inside
      {Seg(2024, 5, 1, 9, 55, 0, 600), true},    // contains the start
      {Seg(2024, 5, 1, 10, 10, 0, 60), false},   // touches the end
      {Seg(2024, 5, 1, 9, 50, 0, 600), false},   // touches the start
      {Seg(2024, 5, 2, 10, 5, 0, 60), false},    // other day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentsOverlap(base, c.add), c.overlaps)
        << c.add.start.hour << ":" << c.add.start.minute;
  }
}

TEST(HistoryTimelineMath, LatestDayAndHourSpans) {
  const std::vector<Segment> segs = {
      Seg(2024, 5, 1, 23, 0, 0, 1800),  // later in the day, earlier day
      Seg(2024, 5, 2, 7, 0, 0, 600),
      Seg(2024, 5, 2, 10, 30, 0, 600),
      Seg(2024, 5, 2, 10, 35, 0, 60),  // ends earlier than the one above
  };
  // Index 2 ends at 10:40 and index 3 at 10:36. Day 1's 23:30 end loses because the day is
  // compared first.
  ASSERT_EQ(LatestSegment(segs), 2u);
  EXPECT_FALSE(LatestSegment({}).has_value());
  const LocalDateTime day2{2024, 5, 2};
  // 7:00 for 600 s gives end hour 8, and both 10:30 and 10:35 give 11, so the view is 7..11.
  const HourSpan view = DayViewHours(segs, day2);
  EXPECT_EQ(view.first, 7);
  EXPECT_EQ(view.last, 11);
  bool empty = true;
  HourSpan pick = DayHourRange(segs, day2, &empty);
  EXPECT_FALSE(empty);
  EXPECT_EQ(pick.first, 7);  // 7..11 is even already
  EXPECT_EQ(pick.last, 11);
  pick = DayHourRange(segs, {2024, 5, 1}, &empty);
  EXPECT_EQ(pick.first, 22);  // 23..24 is odd and cannot grow right
  EXPECT_EQ(pick.last, 24);
  // No segment falls on 9 May, so the whole day is returned and empty is set.
  pick = DayHourRange(segs, {2024, 5, 9}, &empty);
  EXPECT_TRUE(empty);
  EXPECT_EQ(pick.first, 0);
  EXPECT_EQ(pick.last, 24);
  // 23 + 0 + 1 = 24, which is within the cap.
  const HourSpan late = DayViewHours(segs, {2024, 5, 1});
  EXPECT_EQ(late.last, 24);
}

TEST(HistoryTimelineMath, SegmentValuesAreClippedToTheWindow) {
  struct Case {
    Segment seg;
    int first, hours;
    bool shown;
    int begin, end;
  };
  // On 0..86400, a 4-hour window of 14400 s scales by 6. In 22..24 the window is 7200 s and scales
  // by 12, so 23:30 is 5400 s, giving 64800, and its end is clipped to 86400.
  const Case cases[] = {
      {Seg(2024, 5, 1, 9, 0, 0, 3600), 8, 4, true, 21600, 43200},
      {Seg(2024, 5, 1, 11, 30, 0, 3600), 8, 4, true, 75600, 86400},  // crosses the end
      {Seg(2024, 5, 1, 7, 30, 0, 3600), 8, 4, true, 0, 10800},       // crosses the start
      {Seg(2024, 5, 1, 23, 30, 0, 3600), 22, 2, true, 64800, 86400}, // past midnight
      {Seg(2024, 5, 1, 13, 0, 0, 60), 8, 4, false, 0, 0},
      {Seg(2024, 5, 1, 6, 0, 0, 60), 8, 4, false, 0, 0},
      {Seg(2024, 5, 1, 9, 0, 0, 60), 8, 0, false, 0, 0},             // zero span
  };
  for (const Case& c : cases) {
    const auto r = SegmentValues(c.seg, c.first, c.hours, 0, 86400);
    ASSERT_EQ(r.has_value(), c.shown) << c.seg.start.hour;
    if (!r) continue;
    EXPECT_EQ(r->begin, c.begin) << c.seg.start.hour;
    EXPECT_EQ(r->end, c.end) << c.seg.start.hour;
    EXPECT_LE(0, r->begin);
    EXPECT_LE(r->end, 86400);
  }
}

class ScopedTz {
 public:
  // setenv may overwrite the string getenv returned, so the old value is copied into old_ first.
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library re-read TZ before localtime_r and mktime are used.
    tzset();
  }
  ~ScopedTz() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(HistoryTimelineMath, TimeUnderSliderAndBack) {
  ScopedTz tz("UTC");
  const LocalDateTime day{2024, 5, 1};
  const int64_t midnight = ToUnix(day);
  // 43200 is half of the 8..12 span, so the result is 10:00.
  EXPECT_EQ(TimeUnderSlider(day, 8, 12, 43200, 0, 86400), midnight + 8 * 3600 + 7200);
  // A zero span and an empty slider range both give the first hour.
  EXPECT_EQ(TimeUnderSlider(day, 8, 8, 43200, 0, 86400), midnight + 8 * 3600);
  EXPECT_EQ(TimeUnderSlider(day, 8, 12, 5, 5, 5), midnight + 8 * 3600);
  // 13:05 in the 12..16 window is 65 minutes of 4 hours.
  EXPECT_EQ(SliderValueOf(13 * 3600 + 300, 12, 4, 0, 86400), 86400 * 65 / 240);
  // 14:37:10 in 12..16.
  EXPECT_EQ(SliderValueOf(14 * 3600 + 37 * 60 + 10, 12, 4, 0, 86400),
            static_cast<int>(int64_t{2 * 3600 + 37 * 60 + 10} * 86400 / 14400));
  EXPECT_EQ(SliderValueOf(3600, 0, 0, 0, 86400), 0);
  // 5000000000 is beyond the signed 32-bit range, so the round trip needs a 64-bit time_t.
  EXPECT_EQ(ToUnix(ToLocal(int64_t{5'000'000'000})), 5'000'000'000);  // past 2038
}

TEST(HistoryTimelineMath, DstChangeDayPlaysTheTimeShown) {
  ScopedTz tz("Europe/Madrid");
  // 31 March 2024: clocks go from 02:00 to 03:00. 10:00 on the ruler must be
  // 10:00 local, not 11:00 as midnight + 10 h would give.
  const LocalDateTime day{2024, 3, 31};
  const int64_t t = TimeUnderSlider(day, 8, 12, 43200, 0, 86400);
  const LocalDateTime local = ToLocal(t);
  EXPECT_EQ(local.hour, 10);
  EXPECT_EQ(local.minute, 0);
  // The day lost an hour, so 10:00 local is only nine hours after midnight.
  EXPECT_EQ(t - ToUnix(day), 9 * 3600);
  // And the autumn change: 27 October 2024 has 25 hours.
  const LocalDateTime autumn{2024, 10, 27};
  // 20:00 on the ruler stays 20:00 local, even though the day gains an hour earlier on.
  EXPECT_EQ(ToLocal(TimeUnderSlider(autumn, 20, 24, 0, 0, 86400)).hour, 20);
}

TEST(HistoryTimelineMath, StaleReportsAfterASeek) {
  const std::vector<Segment> segs = {Seg(2024, 5, 1, 8, 0, 0, 4 * 3600)};
  const LocalDateTime fwd{2024, 5, 1, 10, 0, 0};
  const LocalDateTime back{2024, 5, 1, 8, 0, 0};
  const int nine = 9 * 3600;
  struct Case {
    const char* name;
    LocalDateTime seek;
    int last, report;
    bool ignore, clears;
  };
  // The last play is 9:00 inside an 8:00–12:00 segment. A forward seek to 10:00 waits for a report
  // at 10:00, and a seek back to 8:00 waits for a report before 9:00.
  const Case cases[] = {
      {"forward, stale", fwd, nine, nine + 5, true, false},
      {"forward, caught up", fwd, nine, 10 * 3600, false, true},
      {"back, stale", back, nine, nine, true, false},
      {"back, caught up", back, nine, 8 * 3600 + 2, false, true},
      // Outside any segment: the same rule when all three are known.
      {"gap forward", {2024, 5, 1, 14, 0, 0}, nine, nine + 5, true, false},
      {"gap, unknown last", {2024, 5, 1, 14, 0, 0}, 0, nine, false, false},
  };
  for (const Case& c : cases) {
    const SeekVerdict v = JudgeReport(segs, c.seek, c.last, c.report);
    EXPECT_EQ(v.ignore, c.ignore) << c.name;
    EXPECT_EQ(v.clears_seek, c.clears) << c.name;
  }
}

TEST(HistoryTimelineMath, WaitingTexts) {
  EXPECT_EQ(WaitingText(1), WaitText::kLoading1);
  EXPECT_EQ(WaitingText(2), WaitText::kLoading2);
  EXPECT_EQ(WaitingText(3), WaitText::kLoading);
  // 45 is the last loading second; 46 times out.
  EXPECT_EQ(WaitingText(45), WaitText::kLoading);
  EXPECT_EQ(WaitingText(46), WaitText::kTimeout);
}

TEST(CalendarMonth, GridTable) {
  const Date today{2016, 2, 14};
  const std::vector<Date> video = {{2016, 2, 3}, {2016, 2, 29}, {2016, 3, 14}};
  auto feb = BuildMonth(2016, 2, video, today);
  // February 2016 has 29 days, so cells 0–28 are its dates, and cells 29 and 30 show March days
  // that are expected hidden and disabled.
  for (int k = 1; k <= 29; ++k) EXPECT_EQ(feb[k - 1].date, (Date{2016, 2, k}));
  EXPECT_EQ(feb[29].text, "03-01");
  EXPECT_EQ(feb[30].text, "03-02");
  EXPECT_FALSE(feb[29].visible || feb[29].enabled || feb[30].visible);
  // Days with video are expected visible and enabled; the 1st, without video, is not.
  EXPECT_TRUE(feb[2].visible && feb[2].enabled);
  EXPECT_TRUE(feb[28].visible);
  EXPECT_FALSE(feb[0].visible);
  // Only the cell that is today gets the distinct color; day 14 of March does not.
  EXPECT_EQ(feb[13].text_color, "#FFFF0000");  // today, red
  auto mar = BuildMonth(2016, 3, video, today);
  EXPECT_EQ(mar[13].text_color, "#FF000000");  // same day number, black
  EXPECT_TRUE(mar[13].visible);
  // November has 30 days, so cell 30 is expected to read 12-01. December's cell 30 is its own
  // 31st.
  auto dec = BuildMonth(2016, 11, {}, today);
  EXPECT_EQ(dec[30].text, "12-01");
  auto december = BuildMonth(2016, 12, {}, today);
  EXPECT_EQ(december[30].text, "12-31");
  auto april = BuildMonth(2017, 4, {}, today);
  EXPECT_EQ(april[30].text, "05-01");
  auto dec2 = BuildMonth(2016, 12, {}, today);
  for (const DayButton& b : dec2) EXPECT_FALSE(b.visible);  // no video days
  // 1900 is a century year that is not a leap year; 2000 is divisible by 400 and is a leap year.
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  // February 2015 has 28 days, so cell 28 is expected to be the first March cell.
  auto jan_surplus = BuildMonth(2015, 2, {}, today);
  EXPECT_EQ(jan_surplus[28].text, "03-01");
  // StepMonth is expected to carry the year in both directions.
  const Date back = StepMonth({2017, 1, 1}, -1);
  EXPECT_EQ(back.year, 2016);
  EXPECT_EQ(back.month, 12);
  const Date fwd = StepMonth({2016, 12, 1}, +1);
  EXPECT_EQ(fwd.year, 2017);
  EXPECT_EQ(fwd.month, 1);
}

}  // namespace
}  // namespace tavrin::history
