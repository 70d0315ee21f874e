// Container control.
#include "ui/container.h"

#include <QBoxLayout>

namespace tavrin::ui {

Container::Container(QWidget* parent) : Skinned<QWidget>(parent) {}

// Null when this container has no layout or its layout is not a box; items are then placed by
// position, and the box-only attributes and slot handling are skipped.
QBoxLayout* Container::Box() const { return qobject_cast<QBoxLayout*>(layout()); }

bool Container::SetAttribute(const std::string& name, const std::string& value) {
  // Without a box, "childpadding" and "inset" fall through to Control::SetAttribute, which does
  // not know them and reports false.
  if (name == "childpadding" && Box()) {
    bool ok = false;
    int n = QString::fromStdString(value).toInt(&ok);
    if (!ok) return false;
    Box()->setSpacing(n);
  } else if (name == "inset" && Box()) {
    auto four = ParseFour(QString::fromStdString(value));
    if (!four) return false;
    Box()->setContentsMargins((*four)[0], (*four)[1], (*four)[2], (*four)[3]);
  } else if (name == "mousechild") {
    SetMouseChildEnabled(ParseBool(QString::fromStdString(value)));
  } else {
    return Control::SetAttribute(name, value);
  }
  // Only attributes handled here are recorded here; Control::SetAttribute records the ones it
  // handles itself.
  Remember(name, value);
  return true;
}

QSize Container::sizeHint() const {
  if (layout()) return Skinned<QWidget>::sizeHint();
  // Children placed by position: big enough to show them all.
  const QRect used = childrenRect();
  // A child at (10,5) sized 20x10 has right 29 and bottom 14, giving 30x15.
  return QSize(std::max(0, used.right() + 1), std::max(0, used.bottom() + 1));
}

// Stretches and spacers in the box are not items, so only widget slots count; without a box, only
// children that are controls count.
int Container::GetCount() const {
  if (QBoxLayout* box = Box()) {
    int n = 0;
    for (int i = 0; i < box->count(); ++i)
      if (box->itemAt(i)->widget()) ++n;
    return n;
  }
  int n = 0;
  for (QObject* child : children())
    if (Control::FromWidget(qobject_cast<QWidget*>(child))) ++n;
  return n;
}

// Walks the same sequence GetCount counts, counting index down on each item, so indices
// 0..GetCount()-1 match.
Control* Container::GetItemAt(int index) const {
  if (index < 0) return nullptr;
  if (QBoxLayout* box = Box()) {
    for (int i = 0; i < box->count(); ++i) {
      QWidget* widget = box->itemAt(i)->widget();
      if (widget && index-- == 0) return Control::FromWidget(widget);
    }
    return nullptr;
  }
  for (QObject* child : children()) {
    Control* control = Control::FromWidget(qobject_cast<QWidget*>(child));
    if (control && index-- == 0) return control;
  }
  return nullptr;
}

// Each GetItemAt walks from the start, so this costs count squared.
int Container::GetItemIndex(const Control* item) const {
  for (int i = 0, n = GetCount(); i < n; ++i)
    if (GetItemAt(i) == item) return i;
  return -1;
}

bool Container::Add(Control* item) { return AddAt(item, GetCount()); }

bool Container::AddAt(Control* item, int index) {
  if (!item) return false;
  QWidget* widget = item->GetWidget();
  // Ownership is taken even on failure: an out-of-range index destroys the item; index ==
  // GetCount() appends.
  if (index < 0 || index > GetCount()) {
    delete widget;
    return false;
  }
  // Read before reparenting, so the new widget is not yet counted.
  Control* before = GetItemAt(index);
  widget->setParent(this);
  if (QBoxLayout* box = Box()) {
    // Layout positions count spacers too; find the slot of the index-th widget.
    int slot = box->count();
    // With slots [A, stretch, B], index 1 gives slot 2 (before B); index 2 finds no widget and
    // appends after B.
    for (int i = 0, seen = 0; i < box->count(); ++i) {
      if (!box->itemAt(i)->widget()) continue;
      if (seen++ == index) {
        slot = i;
        break;
      }
    }
    box->insertWidget(slot, widget);
  } else if (before) {
    widget->stackUnder(before->GetWidget());  // child order is item order
  }
  // A new item takes the container's current mouse-child setting.
  widget->setAttribute(Qt::WA_TransparentForMouseEvents, !mouseChildEnabled_);
  // Reparenting leaves a widget hidden; an item that code hid before adding stays hidden, others
  // are shown.
  if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->show();
  return true;
}

bool Container::Remove(Control* item) {
  if (!item || GetItemIndex(item) < 0) return false;
  // Deleting the widget takes it out of the layout and the child list, so the count drops by one.
  delete item->GetWidget();
  return true;
}

bool Container::RemoveAt(int index) { return Remove(GetItemAt(index)); }

void Container::RemoveAll() {
  while (GetCount() > 0) RemoveAt(0);
}

void Container::AdoptChildren() {
  QBoxLayout* box = Box();
  if (!box) return;
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // Only controls not already in the box are appended, in child-list order; calling it again
    // adds nothing twice.
    if (widget && Control::FromWidget(widget) && box->indexOf(widget) < 0) box->addWidget(widget);
  }
}

void Container::SetMouseChildEnabled(bool enabled) {
  mouseChildEnabled_ = enabled;
  // Every child widget is affected, not only controls.
  for (QObject* child : children()) {
    if (auto* widget = qobject_cast<QWidget*>(child))
      widget->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
  }
}

}  // namespace tavrin::ui
