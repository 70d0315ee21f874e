// The export list's selection, without the widget: rows in the order they
// were selected, and the current row (-1 none). Ctrl toggles a row; without
// Ctrl a row becomes the only one; a right click keeps a selection that
// already holds the row.
#pragma once

#include <vector>

namespace tavrin {

class FileListSelection {
 public:
  // False when row < 0 (the selection is cleared then).
  // `becameSelected` tells whether the row is selected afterwards.
  bool Select(int row, bool ctrl, bool* becameSelected = nullptr);
  // A right button press on a row.
  void RightClick(int row);
  // Ctrl+A: every row passes through a Ctrl select, in order.
  void CtrlSelectAll(int rowCount);
  void Clear();
  // The rubber band's result: exactly these rows, in row order.
  void SetBand(const std::vector<int>& rows);

  const std::vector<int>& rows() const { return rows_; }  // in selection order
  bool IsSelected(int row) const;
  int current() const { return current_; }

 private:
  void Remove(int row);
  std::vector<int> rows_;
  int current_ = -1;
};

// The eased wheel: a step adds speed; each 50 ms tick scrolls by
// speed * (remaining / steps)^2 until it comes to rest.
struct FileListWheel {
  int speed = 0;  // -100 .. 100; positive scrolls up
  int steps = 0;
  int remaining = 0;

  // A wheel step up (true) or down; true when the timer must run.
  bool Step(bool up);
  // One tick: the move in pixels (positive up); 0 ends the easing (and the
  // state is reset).
  int Tick();
  int Residual() const;
};

}  // namespace tavrin
