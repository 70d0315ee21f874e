// PlaceholderWindow: fills in the data folder; closing is the toolkit's
// default ("closebtn", Escape).
#include "client/app/placeholder_window.h"

#include <utility>

#include "ui/control.h"

namespace tavrin {

PlaceholderWindow::PlaceholderWindow(std::string workingDirectory)
    : workingDirectory_(std::move(workingDirectory)) {}

void PlaceholderWindow::InitWindow() {
  if (ui::Control* folder = FindControl("folder")) folder->SetText(workingDirectory_);
}

}  // namespace tavrin
