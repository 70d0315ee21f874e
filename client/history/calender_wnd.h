// The month calendar the history window opens at its date button. Only the
// days with video are shown; a click sends WM_HISTORY_DATE to the owner,
// and only while the owner's window still exists.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/history/calendar_month.h"
#include "ui/popup_window.h"

namespace tavrin {

class CalenderWnd : public ui::PopupWindow {
 public:
  using TodayFn = std::function<history::Date()>;
  // `today` defaults to the local date; tests inject one.
  CalenderWnd(ui::WindowHandle owner, int x, int y, TodayFn today = nullptr);

  std::string GetWindowClassName() const override { return "CalenderWnd"; }
  std::string GetSkinFile() const override { return "DateTime.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;

  void SetVideoDays(std::vector<history::Date> days) { videoDays_ = std::move(days); }
  history::Date GetShownMonth() const { return {year_, month_, 1}; }
  const std::vector<history::DayButton>& GetButtons() const { return buttons_; }

 private:
  void BuildMonth();

  ui::WindowHandle owner_;
  int x_, y_;
  TodayFn todayFn_;
  history::Date today_;
  int year_ = 0, month_ = 0;
  std::vector<history::Date> videoDays_;
  std::vector<history::DayButton> buttons_;
};

}  // namespace tavrin
