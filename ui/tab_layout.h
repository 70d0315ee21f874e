// Tab layout: shows one of its child pages at a time.
#pragma once

#include "ui/skinned.h"

#include <QStackedWidget>

namespace tavrin::ui {

// The pages are the widgets of Control items, and the stack owns them: Add and AddAt take them
// over, while Remove and RemoveAll delete them.
class TabLayout : public Skinned<QStackedWidget> {
 public:
  explicit TabLayout(QWidget* parent = nullptr);
  std::string GetClass() const override { return "TabLayout"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  int GetCount() const { return count(); }
  Control* GetItemAt(int index) const;
  // Appends as the last page.
  bool Add(Control* item) { return AddAt(item, count()); }
  bool AddAt(Control* item, int index);
  bool Remove(Control* item);
  void RemoveAll();
  // -1 when there are no pages.
  int GetCurSel() const { return currentIndex(); }
  bool SelectItem(int index);
};

}  // namespace tavrin::ui
