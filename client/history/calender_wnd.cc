/*
 * The history window's calendar popup. It opens above the date button and takes today from the
 * injected function or the local clock. It rebuilds its 31 day buttons through history::BuildMonth
 * whenever the shown month changes, and sends a clicked day's date to its owner. SetVideoDays only
 * stores the days, and InitWindow builds the first month at once, so the days must be set before
 * the window is created for that month to show them.
 */
#include "client/history/calender_wnd.h"

#include <QColor>
#include <cstdio>
#include <ctime>

#include "client/history/history_messages.h"
#include "ui/control.h"
#include "ui/messages.h"
#include "ui/notification.h"

namespace tavrin {

namespace {
history::Date LocalToday() {
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted here.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}
}  // namespace

CalenderWnd::CalenderWnd(ui::WindowHandle owner, int x, int y, TodayFn today)
    : owner_(owner), x_(x), y_(y), todayFn_(today ? std::move(today) : LocalToday) {}

void CalenderWnd::InitWindow() {
  MoveWindow(x_, y_ - 205);  // opens above the date button
  // With the year buttons hidden, stepping the month across a year end is the way to change the
  // year; Notify still handles their clicks.
  for (const char* name : {"btnBeforeYear", "btnNextYear"}) {
    if (ui::Control* c = FindControl(name)) c->SetVisible(false);
  }
  today_ = todayFn_();
  year_ = today_.year;
  month_ = today_.month;
  BuildMonth();
}

void CalenderWnd::BuildMonth() {
  char title[32];
  std::snprintf(title, sizeof title, "%d-%02d", year_, month_);
  if (ui::Control* c = FindControl("btnYears")) c->SetText(title);
  // buttons_ is kept so that a later day click reads the date of the button that was clicked.
  buttons_ = history::BuildMonth(year_, month_, videoDays_, today_);
  for (int k = 1; k <= 31; ++k) {
    ui::Control* c = FindControl("btnDay" + std::to_string(k));
    if (!c) continue;
    const history::DayButton& b = buttons_[k - 1];
    c->SetText(b.text);
    c->SetVisible(b.visible);
    c->SetEnabled(b.enabled);
    if (!b.text_color.empty()) c->SetAttribute("textcolor", b.text_color);
  }
}

void CalenderWnd::Notify(ui::Notification& msg) {
  if (msg.type == "click" && msg.sender) {
    const std::string name = msg.sender->GetName();
    if (name == "btnBeforeYear" || name == "btnNextYear") {
      year_ += name == "btnNextYear" ? 1 : -1;
      BuildMonth();
    } else if (name == "btnBeforeMonth" || name == "btnNextMonth") {
      const history::Date d =
          history::StepMonth({year_, month_, 1}, name == "btnNextMonth" ? 1 : -1);
      year_ = d.year;
      month_ = d.month;
      BuildMonth();
    } else if (name.rfind("btnDay", 0) == 0) {
      // Reads the number after the 6-character "btnDay" prefix, so "btnDay14" gives 14. A result
      // outside 1..31 sends nothing.
      const int k = std::atoi(name.c_str() + 6);
      if (k >= 1 && k <= 31 && ui::IsWindow(owner_)) {
        const history::Date& d = buttons_[k - 1].date;
        // Packs the year into the low 16 bits of wParam and the month from bit 16 up, with the day
        // in lParam. For 2016-12-05, wParam is (12<<16)|2016 and lParam is 5.
        ui::SendMessage(owner_, WM_HISTORY_DATE,
                        static_cast<ui::WPARAM>((d.year & 0xFFFF) | (d.month << 16)),
                        static_cast<ui::LPARAM>(d.day));
      }
    }
  }
  // Every notification, whether handled above or not, is then passed to the base popup.
  ui::PopupWindow::Notify(msg);
}

}  // namespace tavrin
