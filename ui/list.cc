// List control: rows, selection, item notifications and scroll ends.
#include "ui/list.h"

#include "ui/list_container_element.h"
#include "ui/window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tavrin::ui {

// Builds an outer layout holding a frameless scroll area, whose content widget carries the row
// column. The column always ends in a stretch, so rows sit at the top and the row at column index
// i is rows_[i] while the column is in step.
List::List(QWidget* parent) : Skinned<QWidget>(parent) {
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  frame->addWidget(scroll_);
  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->addStretch(1);
  scroll_->setWidget(content_);
  // The list paints its own background; the scroll area stays see-through.
  content_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  setFocusPolicy(Qt::ClickFocus);
  // The viewport's wheel events reach eventFilter before the scroll area scrolls, which is what
  // lets it tell that the list was already resting at an end.
  scroll_->viewport()->installEventFilter(this);
  // Arrow clicks, page clicks and keys on the scroll bar arrive here as actions; dragging the
  // slider posts no scroll end.
  QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::actionTriggered,
                   [this](int action) { OnScrollAction(action); });
}

QScrollBar* List::GetVerticalScrollBar() const { return scroll_->verticalScrollBar(); }
QWidget* List::GetViewport() const { return scroll_->viewport(); }

List::~List() {
  // Rows go with the content widget; drop the filter's view of them first.
  rows_.clear();
}

// Only the names handled here are remembered. A colour that fails to parse returns false, keeps
// the previous colour and is not remembered. Any other name goes to Control.
bool List::SetAttribute(const std::string& name, const std::string& value) {
  const QString v = QString::fromStdString(value);
  if (name == "itemselectedbkcolor" || name == "itemhotbkcolor") {
    auto color = ParseColor(v);
    if (!color) return false;
    (name == "itemhotbkcolor" ? hotBk_ : selectedBk_) = *color;
  } else if (name == "menu") {
    contextMenu_ = ParseBool(v);
  } else if (name == "header") {
    // Any value other than "hidden" (after trimming) shows the header, an empty one included.
    headerVisible_ = v.trimmed() != "hidden";
  } else if (name == "vscrollbar") {
    scroll_->setVerticalScrollBarPolicy(ParseBool(v) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  } else if (name == "hscrollbar") {
    scroll_->setHorizontalScrollBarPolicy(ParseBool(v) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  } else {
    return Control::SetAttribute(name, value);
  }
  Remember(name, value);
  return true;
}

// Out-of-range indexes, -1 included, give nullptr, so callers can pass current_ unchecked when
// nothing is selected.
Control* List::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? rows_[index] : nullptr;
}

// Linear search; nullptr or a control that is not a row gives -1, which eventFilter uses to ignore
// non-rows.
int List::GetItemIndex(const Control* row) const {
  for (int i = 0; i < GetCount(); ++i)
    if (rows_[i] == row) return i;
  return -1;
}

// index must lie in 0..GetCount(). Example: with current_ 2, inserting at 2 or 1 moves it to 3
// because the selected row shifted down, while inserting at 3 leaves it at 2. With nothing
// selected (-1) it stays -1.
void List::InsertRow(Control* row, int index) {
  QWidget* widget = row->GetWidget();
  widget->setParent(content_);
  widget->installEventFilter(this);
  rows_.insert(rows_.begin() + index, row);
  if (current_ >= index) ++current_;
}

// The list owns the row even on failure: a bad index, such as 5 with three rows, deletes its
// widget.
bool List::AddAt(Control* row, int index) {
  if (!row) return false;
  if (index < 0 || index > GetCount()) {
    delete row->GetWidget();
    return false;
  }
  PlaceRow(row, index);
  // A row explicitly hidden (or shown) by its caller keeps that state; only untouched rows are
  // shown.
  if (!row->GetWidget()->testAttribute(Qt::WA_WState_ExplicitShowHide)) row->GetWidget()->show();
  return true;
}

// The same index works for both only because the closing stretch stays last and the column is in
// step.
void List::PlaceRow(Control* row, int index) {
  InsertRow(row, index);
  column_->insertWidget(index, row->GetWidget());
  ++rowPlacements_;
}

bool List::ColumnInStep() const {
  // The rows, then the closing stretch.
  if (column_->count() != GetCount() + 1) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (column_->itemAt(i)->widget() != rows_[i]->GetWidget()) return false;
  return true;
}

void List::HoldColumnLayout(bool hold) {
  column_->setEnabled(!hold);
  if (!hold) {
    column_->invalidate();
    column_->activate();
  }
}

void List::AdoptChildren() {
  // A copy: adopting a row moves it to the content widget, which changes
  // this widget's own child list.
  const QObjectList kids = children();
  for (QObject* child : kids) {
    auto* widget = qobject_cast<QWidget*>(child);
    Control* row = Control::FromWidget(widget);
    // Children already among the rows are skipped, so a second call adds nothing twice.
    if (row && GetItemIndex(row) < 0) {
      // Read before Add, which puts the widget into the column layout that sizes it.
      const QSize size = widget->size();
      Add(row);
      // A row drawn in Designer keeps its drawn height.
      if (row->GetFixedHeight() == 0 && size.height() > 0) row->SetFixedHeight(size.height());
    }
  }
}

// Example: three rows A, B, C with a column holding B, A, C and the stretch: the column is emptied
// and refilled as A, B, C and a new stretch, adding 3 to rowPlacements_.
void List::RelayoutRows() {
  if (ColumnInStep()) return;
  // Emptied from the back, which searches nothing, then filled in order:
  // linear in the rows, where moving each row to its place would not be.
  while (column_->count() > 0) delete column_->takeAt(column_->count() - 1);
  for (Control* row : rows_) {
    column_->addWidget(row->GetWidget());
    ++rowPlacements_;
  }
  column_->addStretch(1);
}

// Removing the current row clears the selection without an "itemselect" notification; a row below
// the current one shifts current_ up by one.
bool List::Remove(Control* row) {
  const int index = GetItemIndex(row);
  if (index < 0) return false;
  rows_.erase(rows_.begin() + index);
  if (current_ == index) current_ = -1;
  else if (current_ > index) --current_;
  delete row->GetWidget();
  return true;
}

void List::RemoveAll() {
  std::vector<Control*> rows;
  // rows_ is emptied before any widget is deleted, so events raised during deletion find no rows.
  rows.swap(rows_);
  current_ = -1;
  for (Control* row : rows) delete row->GetWidget();
}

// Any negative index clears the selection. Asking for the current index returns true at once
// without notifying, even -1 when nothing is selected.
bool List::SelectItem(int index, bool takeFocus, bool notify) {
  if (index >= GetCount()) return false;
  const int old = current_;
  if (index == old) return true;
  // Rows that are not ListContainerElement get no selected look; with old at -1 there is no
  // previous row.
  if (auto* previous = dynamic_cast<ListContainerElement*>(GetItemAt(old)))
    previous->SetSelectedState(false);
  current_ = index < 0 ? -1 : index;
  if (current_ >= 0) {
    if (auto* row = dynamic_cast<ListContainerElement*>(GetItemAt(current_))) row->SetSelectedState(true);
    EnsureVisible(current_);
    if (takeFocus) setFocus();
  }
  // Sent when clearing too, with wParam -1.
  if (notify) SendNotify("itemselect", WPARAM(current_), LPARAM(old));
  return current_ >= 0;
}

void List::EnsureVisible(int index) {
  if (Control* row = GetItemAt(index)) scroll_->ensureWidgetVisible(row->GetWidget(), 0, 0);
}

bool List::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport()) {
    if (event->type() == QEvent::Wheel) {
      QScrollBar* bar = scroll_->verticalScrollBar();
      const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
      // Seen before Qt scrolls: a wheel turn against the end the list rests at.
      const bool wasTop = bar->value() == bar->minimum();
      const bool wasBottom = bar->value() == bar->maximum();
      if (dy > 0 && wasTop) PostScrollEnd(SB_TOP);
      if (dy < 0 && wasBottom) PostScrollEnd(SB_BOTTOM);
    }
    return Skinned<QWidget>::eventFilter(watched, event);
  }
  // Any other watched object is a row widget. Presses and double clicks on an enabled row are
  // consumed here, so they do not also reach the list's mousePressEvent.
  auto* widget = qobject_cast<QWidget*>(watched);
  Control* row = Control::FromWidget(widget);
  const int index = GetItemIndex(row);
  if (index < 0 || !widget->isEnabled()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      RowPressed(index, row, static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::MouseButtonDblClick:
      RowDoubleClicked(index, row, static_cast<QMouseEvent*>(event));
      return true;
    default:
      return false;
  }
}

void List::RowPressed(int index, Control* row, QMouseEvent* mouse) {
  // Selecting first makes "itemselect" arrive before "itemclick". The point is in window
  // coordinates; other buttons only select.
  SelectItem(index);
  const QPoint point = row->GetWidget()->mapTo(window(), mouse->position().toPoint());
  if (mouse->button() == Qt::LeftButton) {
    row->SendNotify("itemclick", WPARAM(index), 0, false, point);
  } else if (mouse->button() == Qt::RightButton) {
    QPointer<QWidget> alive = row->GetWidget();  // a handler may remove the row
    row->SendNotify("itemrclick", WPARAM(index), 0, false, point);
    // The menu is asked for only if the row survived the "itemrclick" handlers.
    if (alive && contextMenu_) row->SendNotify("menu", 0, 0, false, point);
  }
}

// Only left double clicks notify; "itemactivate" follows only if the row still exists.
void List::RowDoubleClicked(int index, Control* row, QMouseEvent* mouse) {
  if (mouse->button() != Qt::LeftButton) return;
  const QPoint point = row->GetWidget()->mapTo(window(), mouse->position().toPoint());
  QPointer<QWidget> alive = row->GetWidget();  // a handler may remove the row
  row->SendNotify("itemdbclick", WPARAM(index), 0, false, point);
  if (alive) row->SendNotify("itemactivate", WPARAM(index), 0, false, point);
}

// A right press that reaches the list itself, not one consumed on a row, asks for the menu with no
// row.
void List::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && contextMenu_)
    SendNotify("menu", 0, 0, false, mapTo(window(), event->position().toPoint()));
  Skinned<QWidget>::mousePressEvent(event);
}

// Up does nothing on the first row or with no selection. Down with no selection selects row 0,
// since -1 + 1 is below the count. Enter with no selection does nothing.
void List::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
      if (current_ > 0) SelectItem(current_ - 1, true);
      return;
    case Qt::Key_Down:
      if (current_ + 1 < GetCount()) SelectItem(current_ + 1, true);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (Control* row = GetItemAt(current_)) row->SendNotify("itemactivate", WPARAM(current_));
      return;
    default:
      Skinned<QWidget>::keyPressEvent(event);
  }
}

void List::OnScrollAction(int action) {
  QScrollBar* bar = scroll_->verticalScrollBar();
  // sliderPosition already holds the position the action leads to.
  if ((action == QAbstractSlider::SliderSingleStepSub || action == QAbstractSlider::SliderPageStepSub) &&
      bar->sliderPosition() == bar->minimum())
    PostScrollEnd(SB_TOP);
  if ((action == QAbstractSlider::SliderSingleStepAdd || action == QAbstractSlider::SliderPageStepAdd) &&
      bar->sliderPosition() == bar->maximum())
    PostScrollEnd(SB_BOTTOM);
}

// Without a managing window nothing is posted.
void List::PostScrollEnd(WPARAM code) {
  if (Window* window = GetManager()) window->PostMessage(WM_VSCROLL, code, 0);
}

}  // namespace tavrin::ui
