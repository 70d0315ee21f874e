// The calendar popup's month grid: 31 day buttons, the month's days first
// (shown only for days with video), then the surplus buttons carrying the
// next month's first days, always hidden and disabled.
#pragma once

#include <string>
#include <vector>

namespace tavrin::history {

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
};

int DaysInMonth(int year, int month);
// (year, month) moved by `delta` months (-1 or +1), across year ends.
Date StepMonth(Date shown, int delta);

struct DayButton {
  std::string text;  // "MM-DD"
  Date date;
  bool visible = false;
  bool enabled = false;
  // Text colour when the button is today's day number: red in today's month,
  // black in others; empty for other days.
  std::string text_color;
};

std::vector<DayButton> BuildMonth(int year, int month,
                                  const std::vector<Date>& video_days,
                                  const Date& today);

}  // namespace tavrin::history
