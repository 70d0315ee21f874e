// Tab layout control.
#include "ui/tab_layout.h"

namespace tavrin::ui {

TabLayout::TabLayout(QWidget* parent) : Skinned<QStackedWidget>(parent) {}

bool TabLayout::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectedid") {
    bool ok = false;
    int n = QString::fromStdString(value).toInt(&ok);
    // A non-numeric id or an index outside the pages rejects the attribute, and it is not
    // remembered.
    if (!ok || !SelectItem(n)) return false;
    Remember(name, value);
    return true;
  }
  return Control::SetAttribute(name, value);
}

Control* TabLayout::GetItemAt(int index) const { return Control::FromWidget(widget(index)); }

bool TabLayout::AddAt(Control* item, int index) {
  if (!item) return false;
  // Index equal to count() appends; for an out-of-range index the item's widget is deleted, so the
  // call consumes the item whether or not it succeeds.
  if (index < 0 || index > count()) {
    delete item->GetWidget();
    return false;
  }
  insertWidget(index, item->GetWidget());
  return true;
}

bool TabLayout::Remove(Control* item) {
  // An item that is not a page here is left untouched.
  if (!item || indexOf(item->GetWidget()) < 0) return false;
  QWidget* widget = item->GetWidget();
  removeWidget(widget);
  // The page's widget is deleted, so the item pointer must not be used afterwards.
  delete widget;
  return true;
}

void TabLayout::RemoveAll() {
  // Always takes page 0 until none are left.
  while (count() > 0) {
    QWidget* w = widget(0);
    removeWidget(w);
    delete w;
  }
}

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= count()) return false;
  setCurrentIndex(index);
  return true;
}

}  // namespace tavrin::ui
