// PlayPanelUI: the skin control "PlayPanel" that hosts the video widget. The
// widget fills the panel and follows its size and visibility; the window
// shows or hides the widget itself to show or hide the video.
#pragma once

#include "ui/skinned.h"

namespace tavrin {

class VideoRenderWidget;

class PlayPanelUI : public ui::Skinned<QWidget> {
 public:
  explicit PlayPanelUI(QWidget* parent = nullptr);
  std::string GetClass() const override { return "PlayPanel"; }
  VideoRenderWidget* GetVideo() const { return video_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  VideoRenderWidget* video_;  // child widget, owned by Qt
};

}  // namespace tavrin
