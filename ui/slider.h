// Slider (value, range, step, thumb image) and progress bar. A slider moved
// by the user notifies "valuechanged"; values set by code do not.
#pragma once

#include "ui/skinned.h"

#include <QProgressBar>
#include <QSlider>

namespace tavrin::ui {

class Slider : public Skinned<QSlider> {
 public:
  explicit Slider(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Slider"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  int GetValue() const { return value(); }
  void SetValue(int v);
  int GetMinValue() const { return minimum(); }
  int GetMaxValue() const { return maximum(); }
  void SetMinValue(int v) { setMinimum(v); }
  void SetMaxValue(int v) { setMaximum(v); }
  void SetChangeStep(int step) { setSingleStep(step); }
  int GetChangeStep() const { return singleStep(); }

 private:
  bool settingValue_ = false;
};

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
