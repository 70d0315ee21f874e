// List: a scrolling column of rows (container rows with user data, tag and
// fixed height). Clicks on rows notify "itemselect" (wParam the new, lParam
// the old current index) when the selection moves, then "itemclick";
// double clicks "itemdbclick" then "itemactivate"; right clicks
// "itemrclick" and, with the context menu on, "menu". A user scroll that
// reaches the top or bottom posts WM_VSCROLL SB_TOP / SB_BOTTOM to the window.
#pragma once

#include "ui/skinned.h"

#include <vector>

class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace tavrin::ui {

// The rows scroll inside an inner scroll area; the list itself is a plain
// widget so that rows drawn inside it in Designer stay its own children.
class List : public Skinned<QWidget> {
 public:
  explicit List(QWidget* parent = nullptr);
  ~List() override;
  std::string GetClass() const override { return "List"; }
  // "itemselectedbkcolor", "itemhotbkcolor", "menu", "header", "vscrollbar",
  // "hscrollbar" besides the common ones.
  bool SetAttribute(const std::string& name, const std::string& value) override;

  int GetCount() const { return int(rows_.size()); }
  Control* GetItemAt(int index) const;
  int GetItemIndex(const Control* row) const;
  // Takes ownership of the row; false (row destroyed) for a bad index.
  bool Add(Control* row) { return AddAt(row, GetCount()); }
  virtual bool AddAt(Control* row, int index);
  virtual bool Remove(Control* row);
  bool RemoveAt(int index) { return Remove(GetItemAt(index)); }
  virtual void RemoveAll();

  // Takes the rows the skin put inside the list, in skin order.
  void AdoptChildren();

  int GetCurSel() const { return current_; }
  // Selects a row (-1 clears); never takes the keyboard focus unless asked.
  virtual bool SelectItem(int index, bool takeFocus = false, bool notify = true);
  void EnsureVisible(int index);

  QScrollBar* GetVerticalScrollBar() const;
  QWidget* GetViewport() const;

  QColor GetSelectedBkColor() const { return selectedBk_; }
  QColor GetHotBkColor() const { return hotBk_; }
  void SetContextMenuEnabled(bool on) { contextMenu_ = on; }
  void SetHeaderVisible(bool visible) { headerVisible_ = visible; }
  bool IsHeaderVisible() const { return headerVisible_; }
  // Row widgets put into the column so far: what building the rows cost.
  size_t GetRowPlacements() const { return rowPlacements_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Mouse presses and double clicks on a row; lists with their own
  // selection rules (multi-selection) override them.
  virtual void RowPressed(int index, Control* row, QMouseEvent* event);
  virtual void RowDoubleClicked(int index, Control* row, QMouseEvent* event);
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Puts the row widgets into the column in rows_ order; rows already in
  // order are left where they are.
  void RelayoutRows();
  void InsertRow(Control* row, int index);
  // InsertRow and its widget into the column at the same index; the column
  // must be in step with rows_ (ColumnInStep).
  void PlaceRow(Control* row, int index);
  // The column holds exactly the rows' widgets, in rows_ order.
  bool ColumnInStep() const;
  // While held, rows shown or hidden do not lay out the column (Qt lays out
  // a shown parent's layout at once for every child shown); released, the
  // column is laid out once.
  void HoldColumnLayout(bool hold);
  // The widget holding the rows.
  QWidget* GetContent() const { return content_; }
  std::vector<Control*> rows_;

 private:
  void OnScrollAction(int action);
  void PostScrollEnd(WPARAM code);
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* column_;
  int current_ = -1;
  QColor selectedBk_;
  QColor hotBk_;
  bool contextMenu_ = false;
  bool headerVisible_ = true;
  size_t rowPlacements_ = 0;
};

}  // namespace tavrin::ui
