// Slider (value, range, step, thumb image). Moved by the user it notifies
// "valuechanged"; values set by code do not.
#pragma once

#include "ui/skinned.h"

#include <QSlider>

namespace tavrin::ui {

// With a thumb image ("thumbimage", "thumbhotimage", "thumbpushedimage",
// "thumbsize" "w,h", "foreimage" for the passed part) the slider paints and
// tracks the mouse itself: the value follows the mouse x over the track
// between half a thumb from each end.
class Slider : public Skinned<QSlider> {
 public:
  explicit Slider(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Slider"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  QSize GetThumbSize() const { return thumbSize_; }
  // The thumb's rectangle in control coordinates.
  QRect GetThumbRect() const;
  // The value a mouse x (control coordinates) stands for.
  int ValueFromX(int x) const;

  int GetValue() const { return value(); }
  void SetValue(int v);
  int GetMinValue() const { return minimum(); }
  int GetMaxValue() const { return maximum(); }
  void SetMinValue(int v) { setMinimum(v); }
  void SetMaxValue(int v) { setMaximum(v); }
  void SetChangeStep(int step) { setSingleStep(step); }
  int GetChangeStep() const { return singleStep(); }

 protected:
  void DoPaint(QPaintEvent* event) override;
  // Drawn over the background, under the thumb (rulers, ranges).
  virtual void PaintExtra(QPainter&) {}
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool OwnDrawn() const { return !thumb_.empty(); }
  // Whether the value follows the mouse over the track (else the style's
  // own slider handles it): a slider that draws its own thumb must track,
  // or a click lands elsewhere than the thumb it paints.
  virtual bool TracksMouse() const { return OwnDrawn(); }

 private:
  bool settingValue_ = false;
  bool dragging_ = false;
  QSize thumbSize_{10, 10};
  ImageSpec thumb_, thumbHot_, thumbPushed_, fore_;
};

}  // namespace tavrin::ui
