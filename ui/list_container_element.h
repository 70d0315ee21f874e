// A list row that holds other controls (built from an item file or in
// code); it paints the list's hot and selected colours behind them, and its
// own text when it has one (a menu item).
#pragma once

#include "ui/container.h"

namespace tavrin::ui {

class List;

class ListContainerElement : public Container {
 public:
  explicit ListContainerElement(QWidget* parent = nullptr);
  std::string GetClass() const override { return "ListContainerElement"; }

  // The list holding this row; nullptr before it is added.
  List* GetOwnerList() const;
  bool IsSelected() const { return selected_; }
  void SetSelectedState(bool selected);

 protected:
  void DoPaint(QPaintEvent* event) override;
  // Rows that show their text through a child label say no.
  virtual bool PaintsOwnText() const { return true; }

 private:
  bool selected_ = false;
};

}  // namespace tavrin::ui
