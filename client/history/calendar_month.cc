/*
 * Computes the calendar popup's month grid. DaysInMonth gives the length of a month and StepMonth
 * moves the shown month across year ends. BuildMonth fills 31 buttons with dates, texts,
 * visibility and today's colour, and the popup copies these onto its day controls.
 */
#include "client/history/calendar_month.h"

#include <algorithm>
#include <cstdio>

namespace tavrin::history {

int DaysInMonth(int year, int month) {
  switch (month) {
    case 2: {
      // Gregorian rule: 2000 is a leap year (divisible by 400), 1900 is not (divisible by 100
      // only), and 2016 is (divisible by 4).
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      return leap ? 29 : 28;
    }
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

Date StepMonth(Date shown, int delta) {
  // Counting months from year 0 lets one division split year and month again. December 2016 plus 1
  // gives 2016*12 + 11 + 1 = 24204, which is year 24204/12 = 2017 and month 24204%12 + 1 = 1.
  int index = shown.year * 12 + (shown.month - 1) + delta;
  return {index / 12, index % 12 + 1, 1};
}

namespace {
std::string MonthDay(int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d", month, day);
  return text;
}
}  // namespace

std::vector<DayButton> BuildMonth(int year, int month,
                                  const std::vector<Date>& video_days,
                                  const Date& today) {
  std::vector<DayButton> buttons(31);
  const int n = DaysInMonth(year, month);
  for (int k = 1; k <= 31; ++k) {
    DayButton& b = buttons[k - 1];
    if (k <= n) {
      b.text = MonthDay(month, k);
      b.date = {year, month, k};
      const bool has_video =
          std::find(video_days.begin(), video_days.end(), b.date) != video_days.end();
      b.visible = b.enabled = has_video;
      // Only the day number is compared here; the year and month test below picks between red and
      // black.
      if (k == today.day) {
        b.text_color = (year == today.year && month == today.month) ? "#FFFF0000"
                                                                    : "#FF000000";
      }
    } else {
      // Surplus button k carries day k - n of the next month. In a 30-day April, button 31 holds
      // "05-01" and the date May 1.
      const int c = k - n;
      const int next_month = month == 12 ? 1 : month + 1;
      b.text = MonthDay(next_month, c);
      b.date = {month == 12 ? year + 1 : year, next_month, c};
    }
  }
  return buttons;
}

}  // namespace tavrin::history
