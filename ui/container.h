// Container: child controls placed by the skin or lined up by a box layout
// (the horizontal and vertical layouts derive from it).
#pragma once

#include "ui/skinned.h"

class QBoxLayout;

namespace tavrin::ui {

class Container : public Skinned<QWidget> {
 public:
  explicit Container(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Container"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;
  QSize sizeHint() const override;

  int GetCount() const;
  Control* GetItemAt(int index) const;
  int GetItemIndex(const Control* item) const;
  // Takes ownership; false (and the item destroyed) when it cannot be placed.
  bool Add(Control* item);
  bool AddAt(Control* item, int index);
  // Removes and destroys an item.
  bool Remove(Control* item);
  bool RemoveAt(int index);
  void RemoveAll();
  // Lines up child widgets the skin put in this container, in skin order.
  void AdoptChildren();
  // While false, mouse input goes to this container, not to its children.
  void SetMouseChildEnabled(bool enabled);
  bool IsMouseChildEnabled() const { return mouseChildEnabled_; }

 protected:
  QBoxLayout* Box() const;

 private:
  bool mouseChildEnabled_ = true;
};

}  // namespace tavrin::ui
