// A tree whose rows are data the view paints itself: no widget per row, so a
// tree of thousands of rows is built in one go and only the rows in view
// cost anything to draw. Rows sit in tree order with a depth; a row with
// deeper rows right after it is a folder, which folds them away. Clicks and
// keys notify as a list's rows do ("itemselect", "itemclick",
// "itemdbclick", "itemactivate"), sent by the tree with the row's index as
// wParam. Disabled rows take no clicks.
#pragma once

#include "ui/skinned.h"

#include <QAbstractScrollArea>

#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::ui {

struct TreeRow {
  std::string name;  // what callers find the row by
  std::string text;
  std::string toolTip;
  int depth = 0;
  bool enabled = true;
  bool expanded = true;  // for a folder: its deeper rows show
  QColor textColor;      // invalid: the tree's text colour
  QColor hotTextColor;   // invalid: the text colour
};

class VirtualTree : public Skinned<QAbstractScrollArea> {
 public:
  explicit VirtualTree(QWidget* parent = nullptr);
  std::string GetClass() const override { return "VirtualTree"; }
  // "itemselectedbkcolor", "itemhotbkcolor", "rowheight", "folderimage",
  // "folderopenimage" besides the common ones.
  bool SetAttribute(const std::string& name, const std::string& value) override;

  // Replaces every row; the selection is cleared.
  void SetRows(std::vector<TreeRow> rows);
  void RemoveAll() { SetRows({}); }
  int GetCount() const { return int(rows_.size()); }
  // nullptr for an index out of range.
  const TreeRow* GetRow(int index) const;
  // The first row of that name, -1 when none.
  int FindRow(const std::string& name) const;

  void SetRowText(int index, const std::string& text);
  void SetRowToolTip(int index, const std::string& tip);
  void SetRowEnabled(int index, bool enabled);
  void SetRowTextColor(int index, const QColor& color);
  void SetRowHotTextColor(int index, const QColor& color);
  bool IsFolder(int index) const;
  void SetExpand(int index, bool expand);

  int GetCurSel() const { return current_; }
  // Selects a row (-1 clears) and scrolls it into view; never takes the
  // keyboard focus unless asked.
  bool SelectItem(int index, bool takeFocus = false, bool notify = true);
  void EnsureVisible(int index);
  // The row's place in the viewport; empty while it is folded away.
  QRect VisualRect(int index) const;
  // The row under a point of the viewport, -1 when none.
  int RowAt(QPoint viewportPoint) const;

  QScrollBar* GetVerticalScrollBar() const { return verticalScrollBar(); }
  QWidget* GetViewport() const { return viewport(); }
  int GetRowHeight() const { return rowHeight_; }

 protected:
  void DoPaint(QPaintEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The rows not folded away, in order, and each row's place among them.
  void UpdateShownRows();
  void UpdateScrollRange();
  void UpdateRow(int index);
  // The folder button's place in a folder row's rectangle.
  QRect FolderRect(const QRect& row, int depth) const;
  void Notify(const char* type, int index, QMouseEvent* mouse);

  std::vector<TreeRow> rows_;
  std::unordered_map<std::string, int> byName_;
  std::vector<int> shown_;       // indexes of the rows shown, in order
  std::vector<int> shownPlace_;  // per row: its place in shown_, -1 when folded away
  int current_ = -1;
  int hot_ = -1;
  int rowHeight_ = 24;
  QColor selectedBk_;
  QColor hotBk_;
  std::string folderImage_;
  std::string folderOpenImage_;
};

}  // namespace tavrin::ui
