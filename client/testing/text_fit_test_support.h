// Test support: the texts a window cuts off. For every visible control with
// a text, the width the text needs as the control paints it (its font, text
// padding, a check box's indicator, a plain button's frame and margin)
// against the width the control has; and a picture of the window for review.
#pragma once

#include <QDir>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QWidget>

#include <ostream>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/control.h"
#include "ui/tree_node.h"
#include "ui/window.h"
#include "ui/window_message.h"

namespace tavrin::testing {

// The languages every window is checked in: opt.ini's code and the id.
struct TestLanguage {
  const char* code;
  unsigned id;
};
inline constexpr TestLanguage kTestLanguages[] = {
    {"en", ui::kLangEnglish}, {"sp", ui::kLangSpanish}, {"cn", ui::kLangChinese}};

struct CutText {
  std::string control;
  std::string text;
  int need = 0;
  int have = 0;
  bool operator==(const CutText&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const CutText& cut) {
  return out << cut.control << " \"" << cut.text << "\" needs " << cut.need << " px, has " << cut.have;
}

// The width `control` needs to paint its text in one line.
inline int TextNeed(ui::Control* control, QWidget* widget) {
  const QString text = QString::fromStdString(control->GetText());
  const auto pad = control->GetPadding();
  int need = widget->fontMetrics().horizontalAdvance(text) + pad[0] + pad[2];
  QStyleOptionButton option;
  option.initFrom(widget);
  const bool drawnByStyle = control->GetBkImage().empty() && !control->GetBkColor().isValid() &&
                            control->GetAttribute("normalimage").empty();
  if (dynamic_cast<ui::CheckBox*>(control)) {
    if (drawnByStyle) need += widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, widget) + 4;
  } else if (dynamic_cast<ui::Button*>(control) && drawnByStyle) {
    need += widget->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, widget) +
            2 * widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, widget);
  }
  return need;
}

// Every visible control of the window whose one-line text is wider than the
// control. Edits (the user's own text) and tree items (device names) are
// left out.
inline std::vector<CutText> CutTexts(ui::Window& window) {
  std::vector<CutText> cut;
  QWidget* host = window.GetHostWidget();
  if (!host) return cut;
  for (QWidget* widget : host->findChildren<QWidget*>()) {
    auto* control = dynamic_cast<ui::Control*>(widget);
    if (!control || !widget->isVisibleTo(host) || widget->width() <= 0) continue;
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget)) continue;
    if (dynamic_cast<ui::TreeNode*>(control) || (widget->parentWidget() && dynamic_cast<ui::TreeNode*>(
                                                                              widget->parentWidget())))
      continue;
    // A label that ends a long text in "..." shows it whole in its tooltip.
    if (control->GetAttribute("endellipsis") == "true") continue;
    const std::string text = control->GetText();
    if (text.empty() || text.find('\n') != std::string::npos) continue;
    const int need = TextNeed(control, widget);
    if (need > widget->width()) cut.push_back({control->GetName(), text, need, widget->width()});
  }
  return cut;
}

// Saves the window's picture as TAVRIN_SCREENSHOT_DIR/name; true when written.
inline bool SaveWindowPicture(ui::Window& window, const std::string& name) {
  const QString path = QDir(TAVRIN_SCREENSHOT_DIR).filePath(QString::fromStdString(name));
  return window.GetHostWidget() && window.GetHostWidget()->grab().save(path);
}

}  // namespace tavrin::testing
