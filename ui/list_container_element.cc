// List row control.
#include "ui/list_container_element.h"

#include "ui/list.h"

namespace tavrin::ui {

// WA_Hover makes Qt repaint the row as the mouse enters and leaves, so the hot colour appears and
// goes.
ListContainerElement::ListContainerElement(QWidget* parent) : Container(parent) {
  setAttribute(Qt::WA_Hover);
}

List* ListContainerElement::GetOwnerList() const {
  // Searches every ancestor, since the row's parent is the list's content widget inside its scroll
  // area, not the list.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* list = dynamic_cast<List*>(w)) return list;
  return nullptr;
}

void ListContainerElement::SetSelectedState(bool selected) {
  selected_ = selected;
  update();
}

void ListContainerElement::DoPaint(QPaintEvent*) {
  QPainter painter(this);
  if (List* list = GetOwnerList()) {
    // Selected takes precedence over hot; an invalid colour fills nothing.
    QColor color = selected_ ? list->GetSelectedBkColor() : (IsHot() ? list->GetHotBkColor() : QColor());
    if (color.isValid()) painter.fillRect(rect(), color);
  }
  // The list colour is painted first, so the row's own background draws over it.
  PaintBackground(painter);
  const std::string text = PaintsOwnText() ? GetText() : std::string();
  if (!text.empty()) {
    const QColor color = CurrentTextColor();
    painter.setPen(color.isValid() ? color : palette().color(QPalette::WindowText));
    const auto m = GetPadding();
    // The text is inset by the padding: left, top, right, bottom.
    painter.drawText(rect().adjusted(m[0], m[1], -m[2], -m[3]), int(GetTextAlign()) | Qt::TextSingleLine,
                     QString::fromStdString(text));
  }
}

}  // namespace tavrin::ui
