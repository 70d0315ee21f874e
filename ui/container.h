// Containers: a plain container of child controls, horizontal and vertical
// layouts that line their children up, and the tab layout that shows one
// child at a time.
#pragma once

#include "ui/skinned.h"

#include <QStackedWidget>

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

class HorizontalLayout : public Container {
 public:
  explicit HorizontalLayout(QWidget* parent = nullptr);
  std::string GetClass() const override { return "HorizontalLayout"; }
};

class VerticalLayout : public Container {
 public:
  explicit VerticalLayout(QWidget* parent = nullptr);
  std::string GetClass() const override { return "VerticalLayout"; }
};

class TabLayout : public Skinned<QStackedWidget> {
 public:
  explicit TabLayout(QWidget* parent = nullptr);
  std::string GetClass() const override { return "TabLayout"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  int GetCount() const { return count(); }
  Control* GetItemAt(int index) const;
  bool Add(Control* item) { return AddAt(item, count()); }
  bool AddAt(Control* item, int index);
  bool Remove(Control* item);
  void RemoveAll();
  int GetCurSel() const { return currentIndex(); }
  bool SelectItem(int index);
};

}  // namespace tavrin::ui
