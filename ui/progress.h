// Progress bar: a value between min and max, shown with a fore colour or a
// fore image over the background.
#pragma once

#include "ui/skinned.h"

#include <QProgressBar>

namespace tavrin::ui {

class Progress : public Skinned<QProgressBar> {
 public:
  explicit Progress(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Progress"; }
  // "min", "max", "value", "foreimage", "forecolor".
  bool SetAttribute(const std::string& name, const std::string& value) override;
  int GetValue() const { return value(); }
  void SetValue(int v) { setValue(v); }

 protected:
  void DoPaint(QPaintEvent* event) override;

 private:
  ImageSpec fore_;
  QColor foreColor_;
};

}  // namespace tavrin::ui
