// The history window's two-value bar ("ProgressEx") and the two-thumb range
// selector built on it ("RangeSelect"). Invariant: painting treats
// min >= max as max = min + 1 and the larger value as the right end, so any
// stored values paint without dividing by zero; the thumbs may cross.
#pragma once

#include <QRect>
#include <string>

#include "ui/attribute_text.h"
#include "ui/label.h"
#include "ui/window_message.h"

namespace tavrin {

class ProgressUIEx : public ui::Label {
 public:
  explicit ProgressUIEx(QWidget* parent = nullptr);
  std::string GetClass() const override { return "ProgressUIEx"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int GetValue1() const { return value1_; }
  int GetValue2() const { return value2_; }
  void SetMin(int v) { min_ = v; update(); }
  void SetMax(int v) { max_ = v; update(); }
  void SetValue1(int v) { value1_ = v; update(); }
  void SetValue2(int v) { value2_ = v; update(); }

 protected:
  void DoPaint(QPaintEvent* event) override;
  void PaintStretch(QPainter& painter);

 private:
  bool stretch_ = true;
  int max_ = 100, min_ = 0, value1_ = 0, value2_ = 100;
  ui::ImageSpec fore_;
};

class SliderUIEx : public ProgressUIEx {
 public:
  explicit SliderUIEx(QWidget* parent = nullptr);
  std::string GetClass() const override { return "SliderUIEx"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  QRect GetThumb1Rect() const { return ThumbRect(GetValue1()); }
  QRect GetThumb2Rect() const { return ThumbRect(GetValue2()); }
  bool Thumb2Pushed() const { return pushed2_; }
  // The window the right-click menu reports to.
  void SetOwner(ui::WindowHandle owner) { owner_ = owner; }

 protected:
  void DoPaint(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QRect ThumbRect(int value) const;
  int ValueAt(int x) const;
  void PaintBand(QPainter& painter);
  void PaintThumb(QPainter& painter, const QRect& rect, bool pushed, bool hot,
                  ui::ImageSpec& normal, ui::ImageSpec& hotImage,
                  ui::ImageSpec& pushedImage);

  ui::WindowHandle owner_ = 0;
  QSize thumb_{10, 10};
  bool pushed1_ = false, pushed2_ = false;
  ui::ImageSpec thumb1_, thumb2_, thumb1Hot_, thumb2Hot_, thumb1Pushed_, thumb2Pushed_;
};

}  // namespace tavrin
