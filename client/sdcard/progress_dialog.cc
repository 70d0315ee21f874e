/*
 * Shows an export's record counter as "current/total" and a percentage bar, fed through
 * WM_TRANSFER_PROGRESS or OnProgress. InitWindow resets the count to 1 and shows it, so the total
 * is set before Create, as both callers do. Closing the window calls the owner's Cancel.
 */
#include "client/sdcard/progress_dialog.h"

#include <string>

#include "client/sdcard/output_dialog.h"
#include "client/common/window_messages.h"
#include "ui/control.h"
#include "ui/progress.h"
#include "ui/string_table.h"

namespace tavrin {

void ProgressDialog::InitWindow() {
  current_ = 1;
  if (ui::Control* c = FindControl("tittle")) c->SetText(ui::LoadString(251));
  if (ui::Control* c = FindControl("exporting")) c->SetText(ui::LoadString(252));
  ShowCount();
}

void ProgressDialog::ShowCount() {
  if (ui::Control* c = FindControl("progress")) c->SetText(std::to_string(current_) + "/" + std::to_string(total_));
}

void ProgressDialog::OnProgress(int percent) {
  if (auto* bar = FindControl<ui::Progress>("OutputProgress")) bar->SetValue(percent);
  // This holds only at the last record: total 3 needs count 3 and 100, giving 300. An earlier 100
  // instead advances the count, and the finished branch leaves the count as it is.
  if (percent * current_ >= total_ * 100) {
    if (ui::Control* c = FindControl("exporting")) c->SetText(ui::LoadString(271));
  } else if (percent >= 100) {
    ++current_;
    ShowCount();
  }
}

ui::LRESULT ProgressDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
  if (msg == WM_TRANSFER_PROGRESS) {
    OnProgress(static_cast<int>(lParam));
    handled = true;
    return 0;
  }
  return ui::Window::HandleCustomMessage(msg, wParam, lParam, handled);
}

void ProgressDialog::OnClose(int result, bool& handled) {
  if (owner_) owner_->Cancel();
  ui::Window::OnClose(result, handled);
}

}  // namespace tavrin
