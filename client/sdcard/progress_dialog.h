// ProgressDialog ("OutputProgress.xml"): the export's modal progress window.
// Shows "current/total" and the running record's percent; closing it cancels
// the export through its owner.
#pragma once

#include "ui/window.h"

namespace tavrin {

class OutputDialog;

class ProgressDialog : public ui::Window {
 public:
  explicit ProgressDialog(OutputDialog* owner) : owner_(owner) {}

  std::string GetWindowClassName() const override { return "ProgressDialog"; }
  std::string GetSkinFile() const override { return "OutputProgress.xml"; }
  void InitWindow() override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  void OnClose(int result, bool& handled) override;

  void SetTotal(int total) { total_ = total; }
  int current() const { return current_; }
  // Applies one percent of the running record.
  void OnProgress(int percent);

 private:
  void ShowCount();
  OutputDialog* owner_;
  int total_ = 1;
  int current_ = 1;
};

}  // namespace tavrin
