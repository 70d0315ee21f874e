// A stand-in for the history window in tests of its popups: it records the
// messages they send or post.
#pragma once

#include <string>
#include <vector>

#include "client/history/calendar_month.h"
#include "client/history/history_messages.h"
#include "ui/window.h"

namespace tavrin {

class HistoryTestOwner : public ui::Window {
 public:
  std::string GetWindowClassName() const override { return "Owner"; }
  std::string GetSkinFile() const override { return "DateTime.xml"; }
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l,
                                  bool& handled) override {
    if (msg == WM_HISTORY_DATE) dates.push_back({int(w & 0xFFFF), int(w >> 16), int(l)});
    messages.push_back(msg);
    handled = true;
    return 0;
  }
  std::vector<history::Date> dates;
  std::vector<ui::UINT> messages;
};

}  // namespace tavrin
