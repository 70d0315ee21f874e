/*
 * Implements the selection as a vector in selection order with linear lookups, and the wheel
 * easing: Step folds the speed still owed into a new speed, and Tick decays it quadratically.
 */
#include "client/sdcard/file_list_selection.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

bool FileListSelection::IsSelected(int row) const {
  return std::find(rows_.begin(), rows_.end(), row) != rows_.end();
}

void FileListSelection::Remove(int row) { rows_.erase(std::remove(rows_.begin(), rows_.end(), row), rows_.end()); }

bool FileListSelection::Select(int row, bool ctrl, bool* becameSelected) {
  if (becameSelected) *becameSelected = false;
  if (row < 0) {
    Clear();
    return false;
  }
  if (ctrl) {
    if (IsSelected(row)) {
      Remove(row);
      // A Ctrl click removing a row keeps it as current unless nothing remains.
      current_ = rows_.empty() ? -1 : row;
      return true;
    }
    // IsSelected was checked first, so no row is appended twice.
    rows_.push_back(row);
  } else {
    rows_.assign(1, row);
  }
  current_ = row;
  if (becameSelected) *becameSelected = true;
  return true;
}

void FileListSelection::RightClick(int row) {
  if (row < 0) return;
  if (!IsSelected(row)) rows_.assign(1, row);
  current_ = row;
}

void FileListSelection::CtrlSelectAll(int rowCount) {
  // current ends on the last row toggled.
  for (int row = 0; row < rowCount; ++row) Select(row, true);
}

void FileListSelection::Clear() {
  rows_.clear();
  current_ = -1;
}

void FileListSelection::SetBand(const std::vector<int>& rows) {
  rows_ = rows;
  current_ = rows_.empty() ? -1 : rows_.back();
}

int FileListWheel::Residual() const {
  if (steps == 0) return 0;
  const double f = static_cast<double>(remaining) / steps;
  // Truncated toward zero; speed 8 with 10 steps leaves 8 at the start and 2 after five ticks (8 *
  // 0.5 * 0.5).
  return static_cast<int>(speed * f * f);
}

bool FileListWheel::Step(bool up) {
  const int residual = Residual();
  if (up)
    speed = residual + (speed < 0 ? 12 : 8);
  else
    speed = residual - (speed > 0 ? 12 : 8);
  speed = std::clamp(speed, -100, 100);
  // Five ticks per whole square root of the speed: 8 gives 10 steps, 16 gives 20 and 100 gives 50;
  // a speed of 0 gives 0 steps and returns false.
  steps = remaining = 5 * static_cast<int>(std::floor(std::sqrt(std::abs(speed))));
  return steps > 0;
}

int FileListWheel::Tick() {
  if (remaining <= 0 || steps == 0) {
    *this = FileListWheel{};
    return 0;
  }
  --remaining;
  const double f = static_cast<double>(remaining) / steps;
  // Speed 16 over 20 steps moves 14 on the first tick (16 * 0.95 * 0.95 = 14.44); the ease often
  // ends when the truncated move reaches 0, before remaining does.
  const int move = static_cast<int>(speed * f * f);
  if (move == 0) *this = FileListWheel{};
  return move;
}

}  // namespace tavrin
