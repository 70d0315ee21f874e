// The history timeline: a slider over a day (values 0..86400) drawn as a
// ruler of hours [first, last) with coloured ranges for recorded segments.
// Invariant: stored ranges satisfy 0 <= begin <= end <= max and never
// overlap (touching is allowed); they are kept ordered by position.
#pragma once

#include <QColor>
#include <QString>
#include <set>
#include <string>
#include <vector>

#include "ui/slider.h"

namespace tavrin {

// A colour given as 0x00BBGGRR, the form the timeline's callers use.
QColor FromColorRef(int colour);

class MySlider : public ui::Slider {
 public:
  struct Range {
    int colour = 0;
    int end = 0;
    int begin = 0;
  };

  explicit MySlider(QWidget* parent = nullptr);
  std::string GetClass() const override { return "MySlider"; }

  int GetTrackWidth() const;
  void GetHourRange(int* first, int* last) const;
  void SetHourRange(int first, int last);
  void ResetScale();
  void SetTickSpace(int px);
  int GetTickSpace() const { return tickSpace_; }
  void AddRange(int begin, int end, int colour);
  void ClearRanges() { ranges_.clear(); }
  std::vector<Range> GetRanges() const { return {ranges_.begin(), ranges_.end()}; }
  void Widen(int n);
  void SetColor(int colour) { colour_ = colour; }
  void SetLabel(const std::string& text) { label_ = text; }
  const std::string& GetLabel() const { return label_; }
  QRect GetBand() const { return band_; }

 protected:
  void DoPaint(QPaintEvent* event) override;
  void PaintExtra(QPainter& painter) override;
  // It always paints a thumb (the skin's or a plain one) where the value is.
  bool TracksMouse() const override { return true; }
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // The time under the mouse as a tooltip.
  void enterEvent(QEnterEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QString TimeTextAt(int x, bool zeroPadded) const;

  struct Before {
    bool operator()(const Range& a, const Range& b) const {
      return a.begin < b.begin && a.end <= b.begin;
    }
  };
  int firstHour_ = 0;
  int lastHour_ = 24;
  int tickSpace_ = 14;
  QRect band_;
  std::set<Range, Before> ranges_;
  int colour_ = 0xEAEBE9;
  std::string label_;
  int lastTipX_ = -1;
};

}  // namespace tavrin
